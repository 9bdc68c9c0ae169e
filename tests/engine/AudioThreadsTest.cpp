// The user-interface thread plays live keys and drives the transport while a
// device thread renders and records: under ThreadSanitizer nothing races.
#include "engine/Music.h"
#include "platform/DevicePath.h"
#include "routines/PathRoutines.h"
#include "tests/engine/MidiTestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tonaria;

namespace {

// A device thread of the manual back end that plays and records a block,
// then waits Pace (a device's pace, faster than real time, so that a
// recording stays small), until Run turns false. Recorded, when given,
// counts the input blocks handed back to the document.
std::thread PacedDevice(TMusic& M, std::atomic<bool>& Run, std::chrono::microseconds Pace,
                        std::atomic<int>* Recorded = nullptr) {
  const THWave Out = M.WaveOut.Handle, In = M.WaveIn.Handle;
  return std::thread([Out, In, &Run, Pace, Recorded] {
    std::vector<int16_t> Buf(FramesPerBlock * 2, 123);
    while (Run) {
      ManualWaveOutPlay(Out, Buf.data(), static_cast<uint32_t>(Buf.size() * 2));
      const int Done = ManualWaveInRecord(In, Buf.data(), static_cast<uint32_t>(Buf.size() * 2));
      if (Recorded) *Recorded += Done;
      std::this_thread::sleep_for(Pace);
    }
  });
}

TTrack* ArmedWaveTrack(TMusic& M) {
  std::lock_guard L(M.Lock);
  TTrack* Wave = M.Tracks.Get(M.Tracks.AddNew(0));
  Wave->Kind = tkWave;
  Wave->Armed = 1;
  return Wave;
}

} // namespace

TEST(AudioThreads, LiveKeysAndTransportWhileTheDeviceRenders) {
  SetWaveBackend(TWaveBackend::wbManual);
  BufferCount = 4;
  TMusic M;
  {
    std::lock_guard L(M.Lock);
    TTrack* Keys = M.Tracks.Get(0);
    Keys->Armed = 1;
    Keys->AddEvent(EventNoteOn, 1, 60, 100, 0, 300);
    TTrack* Wave = M.Tracks.Get(M.Tracks.AddNew(0));
    Wave->Kind = tkWave;
    Wave->Armed = 1;
    M.MetronomeLong = 1;
  }
  M.OpenAudio();
  const THWave Out = M.WaveOut.Handle, In = M.WaveIn.Handle;
  std::atomic<bool> Run{true};
  std::atomic<int> Blocks{0};
  std::thread Device([&] {
    std::vector<int16_t> Buf(FramesPerBlock * 2, 123);
    while (Run) {
      ManualWaveOutPlay(Out, Buf.data(), static_cast<uint32_t>(Buf.size() * 2));
      ManualWaveInRecord(In, Buf.data(), static_cast<uint32_t>(Buf.size() * 2));
      ++Blocks;
      std::this_thread::yield();
    }
  });

  uint8_t Display[AudioBlockBytes];
  for (int I = 0; I < 600; ++I) {
    {
      std::lock_guard L(M.Lock);
      M.Tracks.KeyEvent(EventNoteOn, I % 12, 60 + I % 12, 0, 100);
      M.Tracks.KeyEvent(I % 3 ? EventNoteOff : EventPedalDown, I % 12, 60 + I % 12, 0, 0);
    }
    switch (I % 60) {
    case 0:
      M.Play();
      break;
    case 10:
      M.Pause();
      break;
    case 20:
      M.Record();
      break;
    case 30:
      M.Pause();
      break;
    case 40: {
      std::lock_guard L(M.Lock);
      M.Tracks.SetPosition(I);
      break;
    }
    case 50:
      M.Stop();
      break;
    }
    M.CopyOutBuffer(Display);
    M.CopyInBuffer(Display);
    if (I % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Closing while the device thread still delivers blocks.
  M.CloseAudio();
  Run = false;
  Device.join();
  EXPECT_GT(Blocks.load(), 0);
  EXPECT_EQ(M.AudioOpen, 0);
  SetWaveBackend(TWaveBackend::wbSDL);
}

// Saving, exporting and copying a track while the device thread records into
// it and plays an armed song track, whose list a save copies with the lock
// free: the engine lock is free while the body is written (the save's
// handler finds it free from another thread), and every file written loads
// whole.
TEST(AudioThreads, SavesWhileTheDeviceRecords) {
  SetWaveBackend(TWaveBackend::wbManual);
  BufferCount = 4;
  test::TTempFolder Dir("threads");
  const std::string File = Dir.Path("saved.Music");
  TMusic M;
  TTrack* Wave = ArmedWaveTrack(M);
  TTrack* Song = M.Tracks.Get(0);
  constexpr int32_t SongNotes = 2000;
  {
    std::lock_guard L(M.Lock);
    M.Tracks.SetPart(1, -1, "song");
    Song->Group = 1;
    Song->Armed = 1;
    for (int32_t I = 0; I < SongNotes; ++I)
      Song->AddEvent(EventNoteOn, I + 1, 60 + I % 12, 100, I * 2, 1);
    std::vector<int16_t> Big(2 * 200000, 77);
    M.Instruments.Get(M.Instruments.AddNew(-1))->SetKeySample(60, Big.data(), 200000);
  }
  M.OpenAudio();
  M.Record();
  std::atomic<bool> Run{true};
  std::thread Device = PacedDevice(M, Run, std::chrono::microseconds(500));
  int Free = 0, Handled = 0;
  M.OnSave = [&](TMusicObject*, TStream&) {
    ++Handled;
    std::thread([&] {
      // The callback holds the lock for a block at a time; a save that held
      // it across the body would keep it for the whole of this time-out.
      const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (std::chrono::steady_clock::now() < Until) {
        if (M.Lock.try_lock()) {
          ++Free;
          M.Lock.unlock();
          return;
        }
        std::this_thread::yield();
      }
    }).join();
  };
  for (int I = 0; I < 20; ++I) {
    {
      // A key played between the saves, recorded by this thread as the
      // window records it.
      std::lock_guard L(M.Lock);
      M.Tracks.KeyEvent(EventNoteOn, 1, 60, 0, 100);
      M.Tracks.KeyEvent(EventNoteOff, 1, 60, 0, -1);
    }
    M.Save(File);
    TMemoryStream Track;
    M.WriteObjectFile(*Wave, Track);
    TMusic Loaded;
    TLoadResult Result = TLoadResult::Missing;
    Loaded.LoadFromFile(File, &Result);
    ASSERT_EQ(Result, TLoadResult::Loaded);
    ASSERT_EQ(Loaded.Tracks.Count(), 2);
    EXPECT_GE(Loaded.Tracks.Get(0)->EventCount(), SongNotes);
    const TTrack* W = Loaded.Tracks.Get(1);
    for (int32_t E = 0; E < W->EventCount(); ++E) {
      const TTrackEvent& Ev = W->Events[static_cast<size_t>(E)];
      if (!Ev.Chunk) continue;
      const TWaveChunk& C = *Ev.Chunk;
      ASSERT_GT(C.Frames, 0);
      EXPECT_NE(C.Data, nullptr);
    }
    TTrack Copy(nullptr, 0);
    Track.SetPosition(FileHeaderSize);
    Copy.LoadFromStream(Track);
    EXPECT_EQ(Track.Remaining(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int32_t Played;
  {
    std::lock_guard L(M.Lock);
    Played = Song->Cursor;
  }
  M.CloseAudio();
  Run = false;
  Device.join();
  EXPECT_EQ(Handled, 20);
  EXPECT_EQ(Free, 20);
  EXPECT_GT(Wave->EventCount(), 0);
  EXPECT_GT(Played, 0) << "the device thread played the song";
  SetWaveBackend(TWaveBackend::wbSDL);
}

// The windows' edits that free or sort outside the lock, and the question
// whether to save, while the device thread records into a song track: under
// ThreadSanitizer nothing races, and every event stays whole.
TEST(AudioThreads, WindowEditsWhileTheDeviceRecords) {
  SetWaveBackend(TWaveBackend::wbManual);
  BufferCount = 4;
  TMusic M;
  TTrack* Wave = ArmedWaveTrack(M);
  {
    std::lock_guard L(M.Lock);
    TTrack* Keys = M.Tracks.Get(0);
    for (int32_t I = 0; I < 2000; ++I) // out of time order, after a bar of silence
      Keys->AddEvent(EventNoteOn, I, 60, 100, 1000 + (I * 7919) % 5000, 10);
    M.Instruments.AddNew(-1);
  }
  M.OpenAudio();
  M.Record();
  std::atomic<bool> Run{true};
  std::thread Device = PacedDevice(M, Run, std::chrono::microseconds(200));
  int Asked = 0;
  for (int I = 0; I < 30; ++I) {
    M.Tracks.RemoveStartBlank(M.Lock);
    M.Modified = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Asked += M.Modified ? 1 : 0; // what closing would ask
    if (I % 10 == 9) M.Tracks.ClearTrack(*Wave, M.Lock);
  }
  TTrack* Spare;
  {
    std::lock_guard L(M.Lock);
    Spare = M.Tracks.Get(M.Tracks.AddNew(0));
  }
  EXPECT_TRUE(M.Tracks.RemoveTrack(Spare, M.Lock));
  M.Tracks.RemoveUnusedItems(M.Lock);
  M.CloseAudio();
  Run = false;
  Device.join();
  EXPECT_GT(Asked, 0) << "the recording marks the document";
  const TTrack* Keys = M.Tracks.Get(0);
  ASSERT_EQ(Keys->EventCount(), 2000);
  for (int32_t I = 1; I < Keys->EventCount(); ++I)
    ASSERT_LE(Keys->Events[size_t(I) - 1].Time, Keys->Events[size_t(I)].Time);
  EXPECT_EQ(M.Instruments.Count(), 1);
  SetWaveBackend(TWaveBackend::wbSDL);
}

// A MIDI import while the device thread records: without a template the
// document being recorded takes the song, the import's lists built while the
// device thread renders and records into one of the tracks they come from.
// What it recorded stays: the takes hold every block the device handed back,
// also those that came while the track's list was taken out.
TEST(AudioThreads, AnImportWhileTheDeviceRecords) {
  using namespace miditest;
  SetWaveBackend(TWaveBackend::wbManual);
  BufferCount = 4;
  test::TTempFolder Dir("threads");
  const std::string SavedProgram = ProgramFileName;
  ProgramFileName = NativeToDevice(Dir.Path("tonaria")); // no template beside it
  // Enough notes that the device hands back blocks while the lists are out.
  constexpr int SongNotes = 2000;
  std::string Notes;
  for (int N = 0; N < SongNotes; ++N)
    Notes += Bytes({0, 0x90, 60 + N % 12, 90, 10, 0x91, 48 + N % 12, 90, 10, 0x80, 60 + N % 12, 0,
                    10, 0x81, 48 + N % 12, 0});
  const std::string File = Dir.Path("song.mid");
  std::ofstream(File, std::ios::binary) << Header(0, 1, 96) + Track(Notes);
  TMusic M;
  TTrack* Wave = ArmedWaveTrack(M);
  M.OpenAudio();
  M.Record();
  std::atomic<bool> Run{true};
  std::atomic<int> Recorded{0};
  std::thread Device = PacedDevice(M, Run, std::chrono::microseconds(200), &Recorded);
  // The import begins once a take is under way.
  for (bool Recorded = false; !Recorded;
       std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    std::lock_guard L(M.Lock);
    Recorded = Wave->EventCount() > 0;
  }
  constexpr int Imports = 5;
  for (int I = 0; I < Imports; ++I) {
    {
      // A track behind the wave track, so that the import sets up none
      // again (the one it leaves empty goes).
      std::lock_guard L(M.Lock);
      M.Tracks.AddNew(0);
    }
    M.ImportMidi(NativeToDevice(File));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The device stops before the document closes it, so that every block it
  // handed back was recorded.
  Run = false;
  Device.join();
  M.CloseAudio();
  int Notes0 = 0, Notes1 = 0, Takes = 0;
  int64_t Frames = 0;
  for (int32_t T = 0; T < 2; ++T)
    for (int32_t I = 0; I < M.Tracks.Get(T)->EventCount(); ++I) {
      const TTrackEvent& E = *M.Tracks.Get(T)->GetEvent(I);
      (T == 0 ? Notes0 : Notes1) += E.Kind == EventNoteOn;
      Takes += E.Kind == EventWave;
      if (E.Kind == EventWave && E.Chunk) Frames += E.Chunk->Frames;
    }
  EXPECT_EQ(Notes0, SongNotes * Imports);
  EXPECT_EQ(Notes1, SongNotes * Imports);
  EXPECT_GT(Takes, 0);
  EXPECT_EQ(Wave->Kind, tkWave);
  EXPECT_EQ(Frames, int64_t(Recorded.load()) * FramesPerBlock);
  ProgramFileName = SavedProgram;
  SetWaveBackend(TWaveBackend::wbSDL);
}
