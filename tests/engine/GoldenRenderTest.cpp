// The golden renders: a few seconds of the sections of "Default.Template" as
// the build writes it, and of a small MIDI file imported onto it, exported to
// a wave file by the program's own export and pinned by a hash of their
// samples. Every differential test agrees with a change that moves both of
// its sides; these do not, so a changed sample anywhere in the render fails
// here. Each render is made twice, with the AVX2 mix routines and without
// them, and the MIDI file is imported with two different seeds of the random
// note ids: every variant must give the stored hash, so the pinned values
// hold on any processor, compiler, optimisation level and sanitizer.
//
// After a change that is meant to change the sound (and only then):
//   TONARIA_GOLDEN_PRINT=1 build/tests/engine/golden_render_tests
// prints each render's line of GoldenRenders below (name, frames, hash);
// paste them over the old lines, and say in the commit why the render moved.
// With the variable set the stored values are not compared; the variants
// still have to agree with each other.
#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"
#include "engine/Music.h"
#include "engine/SoundMix.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "engine/WaveExport.h"
#include "platform/DevicePath.h"
#include "platform/WaveAudio.h"
#include "routines/PathRoutines.h"
#include "tests/engine/MidiTestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tonaria;
using namespace tonaria::miditest;

namespace {

struct TGolden {
  const char* Name;
  int64_t Frames;
  uint64_t Hash;
};

constexpr TGolden GoldenRenders[] = {
    {"TemplateSections", 504000, 0xf07838baf0c6937c},
    {"MidiFile", 427770, 0x4c5a5db87b088046},
};

// FNV-1a over the 16-bit samples, one sample a step: each step is a bijection
// of the state for a given sample, so two renders that differ in one sample
// never share a hash.
uint64_t SampleHash(const std::vector<int16_t>& Samples) {
  uint64_t H = 14695981039346656037u;
  for (int16_t S : Samples)
    H = (H ^ static_cast<uint16_t>(S)) * 1099511628211u;
  return H;
}

std::string Hex(uint64_t V) {
  char S[19];
  std::snprintf(S, sizeof S, "0x%016" PRIx64, V);
  return S;
}

bool Regenerating() {
  const char* V = std::getenv("TONARIA_GOLDEN_PRINT");
  return V && *V && std::string(V) != "0";
}

// The samples of a wave file as the export writes them: the 44-byte header
// describes them, then they follow, little-endian.
std::vector<int16_t> WaveSamples(const std::string& DeviceName) {
  std::ifstream F(DeviceToNative(DeviceName), std::ios::binary);
  const std::string Bytes{std::istreambuf_iterator<char>(F), {}};
  EXPECT_GE(Bytes.size(), size_t{WaveFileHeaderSize});
  if (Bytes.size() < size_t{WaveFileHeaderSize}) return {};
  const auto Header = WaveFileHeader(static_cast<int64_t>(Bytes.size()));
  EXPECT_EQ(Bytes.substr(0, WaveFileHeaderSize), std::string(Header.begin(), Header.end()));
  std::vector<int16_t> Samples((Bytes.size() - WaveFileHeaderSize) / 2);
  for (size_t I = 0; I < Samples.size(); ++I) {
    const size_t At = WaveFileHeaderSize + 2 * I;
    Samples[I] = static_cast<int16_t>(static_cast<uint8_t>(Bytes[At]) |
                                      static_cast<uint8_t>(Bytes[At + 1]) << 8);
  }
  return Samples;
}

class GoldenRender : public ::testing::Test {
protected:
  void SetUp() override {
    SavedBackend = WaveBackend();
    SetWaveBackend(TWaveBackend::wbManual);
    SavedProgram = ProgramFileName;
    ProgramFileName = NativeToDevice(std::string(TONARIA_PROGRAM_DIR) + "/tonaria");
    SavedRate = SampleRate;
    SavedFrames = FramesPerBlock;
    SavedCount = BufferCount;
    BufferCount = 1; // the export's device close and open take a few milliseconds
  }
  void TearDown() override {
    AllowAvx2(true);
    SampleRate = SavedRate;
    FramesPerBlock = SavedFrames;
    BufferCount = SavedCount;
    ProgramFileName = SavedProgram;
    SetWaveBackend(SavedBackend);
  }

  static void SetRate(uint16_t Rate) {
    SampleRate = Rate;
    FramesPerBlock = Rate / 100;
  }
  std::string TemplateFile() const { return AppPath("Default.Template"); }

  // The song of Music exported as the export command does, its samples.
  std::vector<int16_t> Export(TMusic& Music, bool Avx2) {
    AllowAvx2(Avx2);
    const std::string Name = ExportWave(Music, NativeToDevice(Dir.Path("golden.wav")), {});
    AllowAvx2(true);
    std::vector<int16_t> Samples = WaveSamples(Name);
    std::remove(DeviceToNative(Name).c_str());
    return Samples;
  }

  // Compares a render with its stored line, or prints the line.
  static void ExpectGolden(const std::string& Name, const std::vector<int16_t>& Samples) {
    const int64_t Frames = static_cast<int64_t>(Samples.size() / 2);
    const uint64_t Hash = SampleHash(Samples);
    if (Regenerating()) {
      std::printf("    {\"%s\", %" PRId64 ", %s},\n", Name.c_str(), Frames, Hex(Hash).c_str());
      return;
    }
    const auto* G = std::find_if(std::begin(GoldenRenders), std::end(GoldenRenders),
                                 [&](const TGolden& E) { return E.Name == Name; });
    ASSERT_NE(G, std::end(GoldenRenders)) << Name;
    EXPECT_EQ(Frames, G->Frames) << Name;
    EXPECT_EQ(Hex(Hash), Hex(G->Hash))
        << Name << ": the render changed; if that was meant, regenerate the hashes as the "
        << "header comment of GoldenRenderTest.cpp says";
  }

  // The variants of one render agree sample for sample; the first difference
  // says where they part.
  static void ExpectSameRender(const std::vector<int16_t>& A, const std::vector<int16_t>& B,
                               const std::string& What) {
    ASSERT_EQ(A.size(), B.size()) << What;
    const auto Diff = std::mismatch(A.begin(), A.end(), B.begin());
    EXPECT_TRUE(Diff.first == A.end())
        << What << ": first difference at sample " << (Diff.first - A.begin());
  }

  // That one changed sample changes the hash, shown on a copy.
  static void ExpectOneSampleShows(const std::vector<int16_t>& Samples) {
    ASSERT_FALSE(Samples.empty());
    std::vector<int16_t> Changed = Samples;
    Changed[Changed.size() / 2] ^= 1;
    EXPECT_NE(SampleHash(Changed), SampleHash(Samples));
  }

  // A pinned render of silence would catch little: every second of the song
  // up to its end (at Tempo units a millisecond / 100) holds sound.
  static void ExpectSoundUntil(const std::vector<int16_t>& Samples, int32_t EndUnits,
                               int32_t Tempo) {
    const int64_t Second = 2 * int64_t{SampleRate};
    const int64_t Until = int64_t{EndUnits} * 100 / Tempo * Second / 1000;
    for (int64_t From = 0; From + Second <= Until; From += Second) {
      int Peak = 0;
      for (int64_t I = From; I < From + Second; ++I)
        Peak = std::max(Peak, std::abs(int{Samples[static_cast<size_t>(I)]}));
      EXPECT_GT(Peak, 1000) << "second " << From / Second << " is silent";
    }
  }

  test::TTempFolder Dir{"golden"};
  TWaveBackend SavedBackend = TWaveBackend::wbSDL;
  std::string SavedProgram;
  uint16_t SavedRate = 0;
  int32_t SavedFrames = 0, SavedCount = 0;
};

int32_t PartNamed(TMusic& M, const std::string& Name) {
  for (int32_t I = 0; I < M.Tracks.PartCount; ++I)
    if (M.Tracks.Parts[I].NameText() == Name) return M.Tracks.Parts[I].Id;
  ADD_FAILURE() << "no part \"" << Name << "\"";
  return -1;
}

// The set of a chord's notes as a rhythm track holds it: bit note mod 24.
int32_t ChordOf(std::initializer_list<int32_t> Notes) {
  int32_t Set = 0;
  for (int32_t N : Notes)
    Set |= 1 << (N % 24);
  return Set;
}

// The template's rhythm track with a recorded performance, as recording with
// the function keys and chords leaves it: Intro, then Main A (what follows the
// intro), Main B, Fill and Ending, queued while the one before plays, under
// four chords, at tempo 100, a bar a second.
TEST_F(GoldenRender, TemplateSectionsPlayAsRecorded) {
  SetRate(48000);
  // Each variant renders a document of its own: an engine's tick count goes
  // on from one render to the next, and a slow decay steps by it.
  auto Performed = [this](TMusic& M) {
    ASSERT_EQ(M.LoadFromFile(TemplateFile()), "Default");
    M.Tempo = 100;
    int32_t RhythmIndex = -1;
    for (int32_t I = 0; I < M.Tracks.Count(); ++I)
      if (M.Tracks.Get(I)->Kind == tkRhythm && M.Tracks.IsSongTrack(*M.Tracks.Get(I)))
        RhythmIndex = I;
    ASSERT_GE(RhythmIndex, 0);
    TTrack& Rhythm = *M.Tracks.Get(RhythmIndex);
    struct TChoice {
      int32_t Time, Kind, Key;
    };
    // The song ends with the last event in list order, the Ending's choice,
    // which lasts as long as the Ending's tracks.
    const TChoice Performance[] = {
        {0, EventChord, ChordOf({60, 64, 67})},    {0, EventPart, PartNamed(M, "Intro")},
        {2500, EventPart, PartNamed(M, "Main B")}, {3000, EventChord, ChordOf({57, 60, 64})},
        {4500, EventPart, PartNamed(M, "Fill")},   {5000, EventChord, ChordOf({55, 59, 62})},
        {6500, EventChord, ChordOf({60, 64, 67})}, {6500, EventPart, PartNamed(M, "Ending")},
    };
    for (const TChoice& C : Performance)
      Rhythm.RecordPartEvent(C.Time, C.Kind, Rhythm.EventCount() * 65536 + RhythmIndex * 256 + 1,
                             C.Key);
  };
  TMusic WithAvx2, Without;
  Performed(WithAvx2);
  Performed(Without);
  if (HasFatalFailure()) return;

  const std::vector<int16_t> Avx2 = Export(WithAvx2, true);
  const std::vector<int16_t> Plain = Export(Without, false);
  ExpectSameRender(Avx2, Plain, "with and without AVX2");
  ExpectSoundUntil(Plain, Without.Tracks.EndTime(-1), Without.Tempo);
  ExpectOneSampleShows(Plain);
  ExpectGolden("TemplateSections", Plain);
}

// Two channels and the drum channel, the pedal on the first, a short note, a
// note ended by a note-on of velocity 0, running status and a tempo change:
// two bars at 120 beats a minute, one at 150.
std::string GoldenMidiFile() {
  // Each track lists its events in time order, at absolute ticks.
  struct TTimed {
    std::string Body;
    int Last = 0;
    TTimed& At(int Tick, std::initializer_list<int> Event) {
      Body += VarLength(uint32_t(Tick - Last)) + Bytes(Event);
      Last = Tick;
      return *this;
    }
    std::string Done() { return Track(Body + EndOfTrack()); }
  };
  constexpr int Q = 480, Bar = 4 * Q;
  TTimed Conductor, Piano, Bass, Drums;
  Conductor.At(0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}).At(2 * Bar, {0xFF, 0x51, 3, 0x06, 0x1A, 0x80});
  Piano.At(0, {0xB0, 64, 127}).At(0, {0x90, 60, 100}).At(Q, {0x80, 60, 0}).At(Q, {0x90, 64, 90});
  Piano.At(2 * Q, {0x80, 64, 0}).At(2 * Q, {0x90, 67, 80}).At(3 * Q, {0x80, 67, 0});
  Piano.At(3 * Q, {0x90, 72, 110}).At(Bar - 20, {0xB0, 64, 0}).At(Bar, {0x80, 72, 0});
  Piano.At(Bar, {0x90, 60, 80}).At(Bar, {64, 80}).At(Bar, {67, 80}); // running status
  Piano.At(Bar + 2 * Q, {0x80, 60, 0}).At(Bar + 2 * Q, {64, 0}).At(Bar + 2 * Q, {67, 0});
  Piano.At(Bar + 2 * Q, {0x90, 71, 96}).At(Bar + 2 * Q + 10, {0x80, 71, 0}); // a short note
  for (int I = 0; I < 4; ++I) {
    const int Key = std::array{72, 76, 79, 84}[size_t(I)];
    Piano.At(2 * Bar + I * Q, {0x90, Key, 100}).At(2 * Bar + (I + 1) * Q, {0x80, Key, 0});
  }
  Bass.At(0, {0xC1, 33}).At(0, {0x91, 36, 112}).At(2 * Q - 60, {0x81, 36, 0});
  Bass.At(2 * Q, {0x91, 43, 106}).At(Bar - 60, {0x91, 43, 0}); // velocity 0 ends it
  Bass.At(Bar, {0x91, 41, 112}).At(2 * Bar - 60, {0x81, 41, 0});
  Bass.At(2 * Bar, {0x91, 36, 120}).At(3 * Bar, {0x81, 36, 0});
  for (int Tick = 0; Tick < 3 * Bar; Tick += Q / 2) {
    const int Beat = Tick / Q % 4;
    Drums.At(Tick, {0x99, 42, Tick % Q ? 70 : 96});
    if (Tick % Q == 0) Drums.At(Tick, {0x99, Beat % 2 ? 38 : 36, 110});
    Drums.At(Tick + 60, {0x89, 42, 0});
    if (Tick % Q == 0) Drums.At(Tick + 60, {0x89, Beat % 2 ? 38 : 36, 0});
  }
  return Header(1, 4, Q) + Conductor.Done() + Piano.Done() + Bass.Done() + Drums.Done();
}

// The MIDI file imported onto the template as the import command does, and
// exported at 44100 frames a second, where no sample plays at its own rate.
// The import draws every note's id at random: two seeds give other ids and
// the same sound.
TEST_F(GoldenRender, MidiFilePlaysAsImported) {
  SetRate(44100);
  const std::string File = Dir.Path("golden.mid");
  std::ofstream(File, std::ios::binary) << GoldenMidiFile();
  struct TVariant {
    uint32_t Seed;
    bool Avx2;
  };
  std::vector<std::vector<int32_t>> Ids;
  std::vector<std::vector<int16_t>> Renders;
  int32_t End = 0, Tempo = 0;
  for (const TVariant& V : {TVariant{1, true}, TVariant{2, false}}) {
    MusicRandom.seed(V.Seed);
    TMusic M;
    M.ImportMidi(NativeToDevice(File));
    Ids.emplace_back();
    for (int32_t T = 0; T < M.Tracks.Count(); ++T)
      for (int32_t E = 0; E < M.Tracks.Get(T)->EventCount(); ++E)
        Ids.back().push_back(M.Tracks.Get(T)->GetEvent(E)->Id);
    End = M.Tracks.EndTime(-1);
    Tempo = M.Tempo;
    Renders.push_back(Export(M, V.Avx2));
    M.CloseAudio();
  }
  EXPECT_NE(Ids[0], Ids[1]) << "the seeds should have given other note ids";
  ExpectSameRender(Renders[0], Renders[1], "seed 1 with AVX2, seed 2 without");
  ExpectSoundUntil(Renders[1], End, Tempo);
  ExpectOneSampleShows(Renders[1]);
  ExpectGolden("MidiFile", Renders[1]);
}

} // namespace
