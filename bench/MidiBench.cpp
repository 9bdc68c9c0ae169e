// Reading and importing a three-minute, nine-track MIDI song, a track of
// unpaired note-offs, files of a real and a hostile shape, the render of the
// imported song at 48000 Hz, alone and through the wave export into a file,
// and the whole road from opening "Default.Template" to the exported file;
// what an import costs the audio callback (its longest wait for the lock) and
// memory (its peak per byte of the file, for the densest files).
#include "bench/LockProbe.h"
#include "engine/AudioSettings.h"
#include "engine/MidiFile.h"
#include "engine/Music.h"
#include "engine/WaveExport.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "platform/WaveAudio.h"
#include "routines/PathRoutines.h"
#include "tests/engine/MidiTestFiles.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <new>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tonaria;
using namespace tonaria::miditest;

namespace {

int64_t CountEvents(TMidiFile& M) {
  int64_t N = 0;
  for (int32_t T = 0; T < M.NumberOfTracks(); ++T)
    N += M.GetTrack(T)->EventCount();
  return N;
}

void BM_ReadSong(benchmark::State& State) {
  const std::string File = GeneratedSong(90);
  int64_t Events = 0;
  for (auto _ : State) {
    TMemoryStream S(File);
    TMidiFile M;
    M.ReadFromStream(S);
    Events += CountEvents(M);
  }
  State.SetItemsProcessed(Events);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(File.size()));
}
BENCHMARK(BM_ReadSong)->Unit(benchmark::kMillisecond);

// Note-offs that find no note-on, on every key and channel: the pairing must
// stay flat however many events came before.
void BM_ReadUnpairedNoteOffs(benchmark::State& State) {
  std::string Events = Bytes({0, 0x90, 0, 1});
  for (int I = 0; I < 200000; ++I)
    Events += Bytes({0, 0x80 | (I & 15), (I >> 4) & 0x7F, 0});
  const std::string File = Header(0, 1, 480) + Track(Events);
  int64_t N = 0;
  for (auto _ : State) {
    TMemoryStream S(File);
    TMidiFile M;
    M.ReadFromStream(S);
    N += CountEvents(M);
  }
  State.SetItemsProcessed(N);
}
BENCHMARK(BM_ReadUnpairedNoteOffs)->Unit(benchmark::kMillisecond);

// Files of 8 MB read from disk as the import reads them: a real song, and
// 1000000 empty track chunks behind a header. Bytes a second (goal: the
// empty chunks within a factor of 4 of the song); "heap_per_byte" is the
// memory the read tracks keep per byte of the file.
void ReadMidiShape(benchmark::State& State, const std::function<std::string()>& Make) {
  const std::string Bytes = Make();
  char Templ[] = "/tmp/tonaria-bench-XXXXXX";
  const std::string Native = ::mkdtemp(Templ);
  std::ofstream(Native + "/shape.mid", std::ios::binary) << Bytes;
  const std::string File = NativeToDevice(Native + "/shape.mid");
  double Heap = 0;
  for (auto _ : State) {
    const size_t Before = mallinfo2().uordblks + mallinfo2().hblkhd;
    TMidiFile M;
    M.SetFilename(File);
    M.ReadFile();
    Heap = double(mallinfo2().uordblks + mallinfo2().hblkhd - Before);
    benchmark::DoNotOptimize(M.NumberOfTracks());
  }
  std::filesystem::remove_all(Native);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes.size()));
  State.counters["heap_per_byte"] = Heap / double(Bytes.size());
  State.counters["MB"] = double(Bytes.size()) / 1e6;
}

const int RegisteredShapes = [] {
  benchmark::RegisterBenchmark("BM_ReadMidiFile/song", ReadMidiShape, [] {
    return GeneratedSong(16000);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReadMidiFile/empty_chunks", ReadMidiShape, [] {
    std::string B = Header(1, 0, 480);
    const std::string Empty = Chunk("MTrk", "");
    B.reserve(B.size() + 1000000 * Empty.size());
    for (int I = 0; I < 1000000; ++I)
      B += Empty;
    return B;
  })->Unit(benchmark::kMillisecond);
  return 0;
}();

} // namespace

// ---- import and render ------------------------------------------------------

namespace {

// A program folder with a template of a drum kit (instrument 1) and a piano
// tone (instrument 2) at 48000 Hz, the song written beside it, and the audio
// settings of a 48000 Hz export. Made once for all the benchmarks below.
struct TImportSetup {
  std::string Native, Song;
  int64_t Notes = 0;

  TImportSetup() {
    SampleRate = 48000;
    FramesPerBlock = 480;
    BuildSineSample();
    SetWaveBackend(TWaveBackend::wbManual);
    BufferCount = 1; // the device waits of Open stay short; CPU time excludes them
    char Templ[] = "/tmp/tonaria-bench-XXXXXX";
    Native = ::mkdtemp(Templ);
    ProgramFileName = NativeToDevice(Native + "/tonaria");

    TMusic T;
    TInstrument* Drums = T.Instruments.Get(T.Instruments.AddNew(-1));
    TInstrument* Piano = T.Instruments.Get(T.Instruments.AddNew(-1));
    std::mt19937 Noise(7);
    for (int Key : {36, 38, 42}) {
      std::vector<int16_t> F(2 * 9600);
      for (size_t I = 0; I < F.size(); I += 2)
        F[I] = F[I + 1] = int16_t(int(Noise() % 16000 - 8000) * int(9600 - I / 2) / 9600);
      SetSample(*Drums, Key, F);
    }
    std::vector<int16_t> F(2 * 96000); // two seconds of a decaying tone at key 60
    for (size_t I = 0; I < F.size(); I += 2) {
      double T = double(I / 2) / 48000.0;
      F[I] = F[I + 1] =
          int16_t(12000.0 * std::exp(-2.0 * T) *
                  (std::sin(2 * M_PI * 261.63 * T) + 0.3 * std::sin(4 * M_PI * 261.63 * T)));
    }
    SetSample(*Piano, 60, F);
    T.Tracks.SetPart(0, -1, "Song"); // the tracks of group 0 play with the song
    T.Save(AppPath("Default.Template"));

    std::string File = GeneratedSong(90);
    std::ofstream(Native + "/song.mid", std::ios::binary) << File;
    if (const char* Out = std::getenv("TONARIA_BENCH_SONG"))
      std::ofstream(Out, std::ios::binary) << File;
    Song = NativeToDevice(Native + "/song.mid");
    TMemoryStream S(File);
    TMidiFile M;
    M.ReadFromStream(S);
    for (int32_t I = 0; I < M.NumberOfTracks(); ++I)
      for (int32_t J = 0; J < M.GetTrack(I)->EventCount(); ++J) {
        PMidiEvent E = M.GetTrack(I)->GetEvent(J);
        Notes += (E->Status & 0xF0) == 0x90 && E->Data2 != 0;
      }
  }
  ~TImportSetup() { std::filesystem::remove_all(Native); }

  static void SetSample(TInstrument& I, int Key, const std::vector<int16_t>& Frames) {
    I.SetKeySample(uint8_t(Key), Frames.data(), int32_t(Frames.size() / 2));
    I.Samples.Edit(Key).Chunk.Rate = 48000;
    I.Samples.Edit(Key).Chunk.Bits = 16;
    I.Samples.Edit(Key).Chunk.Channels = 2;
  }
};

TImportSetup& Setup() {
  static TImportSetup S;
  return S;
}

// Argument 0: the benchmark's own template; 1: the "Default.Template" that the
// build writes into the program folder.
bool UseTemplate(benchmark::State& State) {
  TImportSetup& S = Setup();
  std::string Folder = State.range(0) == 0 ? S.Native : std::string(TONARIA_PROGRAM_DIR);
  if (!std::filesystem::exists(Folder + "/Default.Template")) {
    State.SkipWithError("no Default.Template in the program folder");
    return false;
  }
  ProgramFileName = NativeToDevice(Folder + "/tonaria");
  return true;
}

// The "Default.Template" that the build writes into the program folder, that
// folder made the program's; "" (the benchmark skipped) when there is none.
std::string ProgramTemplate(benchmark::State& State) {
  ProgramFileName = NativeToDevice(std::string(TONARIA_PROGRAM_DIR) + "/tonaria");
  const std::string Template = AppPath("Default.Template");
  if (FileExists(Template)) return Template;
  State.SkipWithError("no Default.Template in the program folder");
  return "";
}

// Notes a second: the file read, the template opened, the tracks filled.
void BM_ImportSong(benchmark::State& State) {
  TImportSetup& S = Setup();
  if (!UseTemplate(State)) return;
  TMusic Music;
  for (auto _ : State)
    Music.ImportMidi(S.Song);
  Music.CloseAudio();
  State.SetItemsProcessed(int64_t(State.iterations()) * S.Notes);
}
BENCHMARK(BM_ImportSong)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole imported song rendered by the wave export's own render, without
// the file: devices closed, the position stepped per 10 ms block. "realtime" is
// seconds of audio per second of CPU, the multiple of real time; "samples_hash"
// a hash of every rendered sample.
void BM_RenderImportedSong(benchmark::State& State) {
  TImportSetup& S = Setup();
  if (!UseTemplate(State)) return;
  TMusic Music;
  Music.ImportMidi(S.Song);
  Music.CloseAudio();
  std::vector<int16_t> Block(MaxFramesPerBlock * 2);
  int64_t Frames = 0;
  uint32_t Hash = 2166136261u; // FNV-1a of the samples of every block
  for (auto _ : State) {
    Music.Tracks.FollowClock = 0;
    TSongRender Render(Music);
    Hash = 2166136261u;
    while (!Render.Done()) {
      const int32_t N = Render.Next(Block.data());
      Frames += N;
      for (int32_t I = 0; I < 2 * N; ++I)
        Hash = (Hash ^ static_cast<uint16_t>(Block[I])) * 16777619u;
    }
    Music.Stop();
    Music.Tracks.FollowClock = 1;
    benchmark::DoNotOptimize(Block.data());
  }
  State.SetItemsProcessed(Frames);
  State.counters["realtime"] =
      benchmark::Counter(double(Frames) / 48000.0, benchmark::Counter::kIsRate);
  State.counters["song_s"] = double(Frames) / 48000.0 / double(State.iterations());
  // Equal before and after a change to the mix when every sample is.
  State.counters["samples_hash"] = Hash;
}
BENCHMARK(BM_RenderImportedSong)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same song through the export command's own loop, file and all: the
// devices closed and opened again, every block written, the header filled
// in, the file committed. Measured in wall time, since writing the file is
// part of the work; "realtime" is seconds of audio per second (goal: 240).
void BM_ExportImportedSong(benchmark::State& State) {
  TImportSetup& S = Setup();
  if (!UseTemplate(State)) return;
  TMusic Music;
  Music.ImportMidi(S.Song);
  const std::string Wanted = NativeToDevice(S.Native + "/export.wav");
  int64_t Frames = 0;
  for (auto _ : State) {
    const std::string Name = ExportWave(Music, Wanted, [] {});
    State.PauseTiming();
    Frames += (FileSizeOf(Name) - WaveFileHeaderSize) / 4;
    DeleteFile(Name);
    State.ResumeTiming();
  }
  Music.CloseAudio();
  State.SetItemsProcessed(Frames);
  State.counters["realtime"] =
      benchmark::Counter(double(Frames) / 48000.0, benchmark::Counter::kIsRate);
  State.counters["song_s"] = double(Frames) / 48000.0 / double(State.iterations());
}
BENCHMARK(BM_ExportImportedSong)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole road a user takes: "Default.Template" opened as the program's
// start does, the three-minute, nine-track song imported onto it, and the
// song exported to a file at 48000 Hz. Wall time, the device waits of the
// opens and closes included (one block in flight); "realtime" is seconds of
// audio per second, the multiple of real time. Measured as the process's
// CPU time instead (kernel time included: the template's reads, the wave's
// writes), "realtime" is seconds of audio per CPU second: the figure to hold
// against another renderer's CPU time for the same song, which
// TONARIA_BENCH_SONG=file writes as a MIDI file for it.
void BM_TemplateImportExport(benchmark::State& State) {
  TImportSetup& S = Setup();
  const std::string Template = ProgramTemplate(State);
  if (Template.empty()) return;
  const std::string Wanted = NativeToDevice(S.Native + "/road.wav");
  int64_t Frames = 0;
  for (auto _ : State) {
    TMusic Music;
    Music.Open(Template);
    Music.ImportMidi(S.Song);
    const std::string Name = ExportWave(Music, Wanted, [] {});
    Music.CloseAudio();
    State.PauseTiming();
    Frames += (FileSizeOf(Name) - WaveFileHeaderSize) / 4;
    DeleteFile(Name);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(Frames);
  State.counters["realtime"] =
      benchmark::Counter(double(Frames) / 48000.0, benchmark::Counter::kIsRate);
  State.counters["song_s"] = double(Frames) / 48000.0 / double(State.iterations());
}
BENCHMARK(BM_TemplateImportExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemplateImportExport)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What the audio callback suffers while a 30-minute song of 82 000 notes is
// imported with the devices open, onto either template: a thread that takes
// the engine lock every 0.5 to 1 ms, as the callback takes it for every
// block, and the longest it waited for it ("wait_max_ms"; goal: under 2).
void BM_LockWaitDuringImport(benchmark::State& State) {
  TImportSetup& S = Setup();
  if (!UseTemplate(State)) return;
  const std::string Song = NativeToDevice(S.Native + "/long.mid");
  std::ofstream(S.Native + "/long.mid", std::ios::binary) << GeneratedSong(1414);
  TMusic Music;
  Music.OpenAudio();
  double LongestMs = 0;
  {
    bench::TLockProbe Probe(Music.Lock);
    for (auto _ : State)
      Music.ImportMidi(Song);
    LongestMs = Probe.LongestMs();
  }
  Music.CloseAudio();
  int64_t Notes = 0;
  for (int32_t I = 0; I < Music.Tracks.Count(); ++I)
    Notes += Music.Tracks.Get(I)->EventCount() / 2;
  State.counters["wait_max_ms"] = LongestMs;
  State.counters["notes"] = double(Notes);
}
BENCHMARK(BM_LockWaitDuringImport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Files of 10 MB of the densest events there are, each imported onto the
// "Default.Template" of the program folder and saved: "peak_per_byte" is the
// most heap the import and the save held beyond what the document held before
// (the template open, as after the program's start), per byte of the file
// (goal: 20); "rss_per_byte" the same as the peak resident size of a process
// that does only that (goal: 30), the allocator's own costs and the pages of
// the file's bytes included.
std::string DenseFile(int Kind) {
  constexpr size_t Size = 10000000;
  std::string Body;
  Body.reserve(Size + 8);
  switch (Kind) {
  case 0: // data bytes without any status byte
    Body.assign(Size, '\0');
    break;
  case 1: // notes on and off (velocity 0) under running status
    Body = Bytes({0, 0x90, 60, 64});
    for (int I = 0; Body.size() < Size; ++I)
      Body += Bytes({0, I % 128, 0, 0, (I + 1) % 128, 64});
    break;
  case 2: // a note on and off on each of the 16 channels in turn
    for (int I = 0; Body.size() < Size; ++I)
      Body +=
          Bytes({0, 0x90 | (I & 15), (I >> 4) % 128, 64, 0, 0x80 | (I & 15), (I >> 4) % 128, 0});
    break;
  default: // the sustain pedal down and up under running status
    Body = Bytes({0, 0xB0, 64, 127});
    for (int I = 0; Body.size() < Size; ++I)
      Body += Bytes({0, 64, I % 2 ? 127 : 0});
    break;
  }
  return Header(0, 1, 480) + Track(Body);
}

// A kernel's figure of this process from /proc/self/status, in bytes.
int64_t StatusBytes(const char* Key) {
  std::ifstream In("/proc/self/status");
  std::string Line;
  const std::string Want = std::string(Key) + ":";
  while (std::getline(In, Line))
    if (Line.compare(0, Want.size(), Want) == 0)
      return std::atoll(Line.c_str() + Want.size()) * 1024;
  return -1;
}

// The peak resident size that importing Song onto Template and saving it
// adds to a fresh process that opened the template: a child of this one, so
// that nothing this process held before counts; -1 when it cannot be told.
int64_t ImportPeakResident(const std::string& Template, const std::string& Song,
                           const std::string& Saved) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return -1;
  const pid_t Child = ::fork();
  if (Child < 0) return -1;
  if (Child == 0) {
    ::close(Pipe[0]);
    int64_t Peak = -1;
    {
      TMusic Music;
      Music.Open(Template);
      const int64_t Before = StatusBytes("VmRSS");
      // From here on the kernel's peak starts at what is resident now.
      const bool Reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
      Music.ImportMidi(Song);
      Music.Save(Saved);
      if (Reset && Before >= 0) Peak = StatusBytes("VmHWM") - Before;
      Music.CloseAudio();
    }
    const bool Ok = ::write(Pipe[1], &Peak, sizeof Peak) == ssize_t(sizeof Peak);
    ::_exit(Ok ? 0 : 1);
  }
  ::close(Pipe[1]);
  int64_t Peak = -1;
  if (::read(Pipe[0], &Peak, sizeof Peak) != ssize_t(sizeof Peak)) Peak = -1;
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  return Peak;
}

void BM_ImportDenseFile(benchmark::State& State) {
  TImportSetup& S = Setup();
  const std::string Template = ProgramTemplate(State);
  if (Template.empty()) return;
  const std::string Bytes = DenseFile(int(State.range(0)));
  const std::string Song = NativeToDevice(S.Native + "/dense.mid");
  const std::string Saved = NativeToDevice(S.Native + "/dense.Music");
  std::ofstream(S.Native + "/dense.mid", std::ios::binary) << Bytes;
  double PerByte = 0;
  for (auto _ : State) {
    TMusic Music;
    Music.Open(Template);
    // The heap this program holds, and the most it held during the import.
    const int64_t Before = test::heap::HeldBytes;
    test::heap::PeakBytes = Before;
    Music.ImportMidi(Song);
    Music.Save(Saved);
    PerByte = double(test::heap::PeakBytes - Before) / double(Bytes.size());
    Music.CloseAudio();
  }
  const int64_t Resident = ImportPeakResident(Template, Song, Saved);
  DeleteFile(Saved);
  State.counters["peak_per_byte"] = PerByte;
  State.counters["rss_per_byte"] = double(Resident) / double(Bytes.size());
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes.size()));
}
BENCHMARK(BM_ImportDenseFile)
    ->ArgName("zeros_runningnotes_16channels_pedal")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
