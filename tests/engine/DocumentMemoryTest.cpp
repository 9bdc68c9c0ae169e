// What a document costs in memory: an instrument holds room only for the
// keys it has, so a load takes memory in proportion to its file, and the
// default template's samples are read once, straight into their memory. A
// load, a MIDI read and a MIDI import that cannot get the memory they need
// call the file damaged.
#include "engine/AudioSettings.h"
#include "engine/MidiFile.h"
#include "engine/Music.h"
#include "platform/DevicePath.h"
#include "platform/WaveAudio.h"
#include "routines/PathRoutines.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/engine/MidiTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

// Every allocation of this test program is counted (the counting heap),
// with the bytes held and the most held at once; one of RefuseFrom bytes or
// more fails as when the memory has run out. The address sanitizer's build
// does without the count.
namespace {
// One block whose freeing is watched, and the engine lock that should be
// free as it goes: FreedLocked is -1 while it lives, then 1 if it went with
// the lock held (by any thread), 0 if with the lock free.
std::atomic<const void*> Watched{nullptr};
std::mutex* WatchedLock = nullptr;
std::atomic<int> FreedLocked{-1};

void WatchFree(void* P) {
  if (P != Watched.load()) return;
  Watched = nullptr;
  // A try of a held mutex fails, whoever holds it.
  pthread_mutex_t* Lock = WatchedLock->native_handle();
  const bool Free = pthread_mutex_trylock(Lock) == 0;
  if (Free) pthread_mutex_unlock(Lock);
  FreedLocked = Free ? 0 : 1;
}
} // namespace

#if defined(TONARIA_ADDRESS_SANITIZER)
constexpr bool AllocationsCounted = false;
#else
constexpr bool AllocationsCounted = true;
#endif

namespace {

// Allocations and bytes from its start, and the most held above the start.
struct TCount {
  TCount() { heap::PeakBytes = Held0 = heap::HeldBytes.load(); }
  int64_t Count() const { return heap::Allocations - Count0; }
  int64_t Held() const { return heap::HeldBytes - Held0; }
  int64_t Peak() const { return heap::PeakBytes - Held0; }
  int64_t Count0 = heap::Allocations, Held0;
};

// Allocations of Bytes or more fail while it lives.
struct TRefuseLarge {
  explicit TRefuseLarge(size_t Bytes) { heap::RefuseFrom = Bytes; }
  ~TRefuseLarge() { heap::RefuseFrom = std::numeric_limits<size_t>::max(); }
};

class DocumentMemory : public ::testing::Test {
protected:
  void SetUp() override {
    if (!AllocationsCounted) GTEST_SKIP() << "not counted under the address sanitizer";
    heap::OnFree = WatchFree;
  }
  void TearDown() override { heap::OnFree = nullptr; }
};

TEST_F(DocumentMemory, AnInstrumentHoldsRoomOnlyForItsKeys) {
  {
    TCount C;
    auto Empty = std::make_unique<TInstrument>(nullptr, 0);
    EXPECT_EQ(C.Count(), 1); // the instrument itself
    EXPECT_LT(C.Held(), 1024);
  }

  // Beyond its samples, a load takes a slot and a sample for each key the
  // stream holds, and a few allocations besides (the list of the slots): its
  // cost follows the keys present. Room for all 128 keys breaks the bound
  // for every count below, by allocations and by bytes.
  constexpr int32_t Frames = 100;
  constexpr int64_t PerKey = sizeof(TKeySample) + 64; // the slot, its list entry, rounding
  const std::vector<int16_t> Data(2 * Frames, 7);
  for (int32_t Keys : {1, 2, 16, 64}) {
    SCOPED_TRACE(std::to_string(Keys) + " keys");
    TInstrument Source(nullptr, 0);
    for (int32_t K = 0; K < Keys; ++K)
      Source.SetKeySample(static_cast<uint8_t>(2 * K), Data.data(), Frames);
    TMemoryStream S;
    Source.SaveToStream(S);
    S.SetPosition(0);
    TInstrument Loaded(nullptr, 0);
    {
      TCount C;
      Loaded.LoadFromStream(S);
      EXPECT_LE(C.Count(), 2 * Keys + 4);
      EXPECT_LE(C.Held() - Keys * Frames * 4, Keys * PerKey + 512);
    }
    // Every other key reads as it always did: empty, every field 0.
    for (int32_t K = 0; K < KeyCount; ++K) {
      const TKeySample& E = Loaded.Samples[K];
      if (K % 2 == 0 && K < 2 * Keys) {
        EXPECT_EQ(E.Chunk.Frames, Frames);
        EXPECT_EQ(E.Chunk.Data[1], 7);
        continue;
      }
      EXPECT_FALSE(Loaded.HasData(K));
      EXPECT_EQ(E.Chunk.Frames, 0);
      EXPECT_EQ(E.Chunk.Rate, 0);
      EXPECT_EQ(E.Volume, 0);
      EXPECT_EQ(E.LoopEnd, 0);
    }
  }
}

// A voice points at the chunk of a key slot: the slot stays where it is
// while other keys get theirs and while the instrument loads anew.
TEST_F(DocumentMemory, AKeySlotKeepsItsPlace) {
  std::vector<int16_t> Frames(2 * 16, 1);
  TInstrument I(nullptr, 0);
  I.SetKeySample(60, Frames.data(), 16);
  const TWaveChunk* Played = &I.Samples[60].Chunk;
  for (uint8_t K = 0; K < KeyCount; ++K)
    I.SetKeySample(K, Frames.data(), 16);
  EXPECT_EQ(&I.Samples[60].Chunk, Played);
  EXPECT_TRUE(I.Samples.Owns(Played));

  TInstrument Other(nullptr, 0);
  Other.SetKeySample(60, Frames.data(), 8);
  TMemoryStream S;
  Other.SaveToStream(S);
  S.SetPosition(0);
  I.LoadFromStream(S);
  EXPECT_EQ(&I.Samples[60].Chunk, Played);
  EXPECT_EQ(Played->Frames, 8);
  EXPECT_FALSE(I.HasData(61)); // keys the stream lacks are empty again
  EXPECT_EQ(I.Samples[61].Chunk.Frames, 0);
}

// A valid document of 20 000 empty instruments: its load costs memory in
// proportion to its file, the old document held aside while it loads
// included.
TEST_F(DocumentMemory, ALoadCostsAtMostTwentyBytesAFileByte) {
  TTempFolder Dir;
  const std::string File = Dir.Path("many.Music");
  {
    TMusic M;
    for (int32_t I = 0; I < 20000; ++I)
      M.Instruments.AddNew(-1);
    M.Save(File);
  }
  const int64_t FileBytes = static_cast<int64_t>(std::filesystem::file_size(File));
  ASSERT_GT(FileBytes, 2'000'000);
  TMusic L;
  TCount C;
  ASSERT_TRUE(L.LoadFromFile(File).empty());
  ASSERT_EQ(L.Instruments.Count(), 20001);
  EXPECT_LE(C.Peak(), 20 * FileBytes) << C.Peak() / FileBytes << " bytes a file byte";
}

// The default template's samples are copied once, from the file into the
// memory that keeps them: nothing reads them into a buffer first.
TEST_F(DocumentMemory, TheTemplateLoadsWithoutASecondCopy) {
  const std::string File = std::string(TONARIA_PROGRAM_DIR) + "/Default.Template";
  if (!std::filesystem::exists(File)) GTEST_SKIP() << "no Default.Template in the program folder";
  const int64_t FileBytes = static_cast<int64_t>(std::filesystem::file_size(File));
  TMusic M;
  TCount C;
  ASSERT_EQ(M.LoadFromFile(File), "Default");
  EXPECT_LT(C.Peak(), FileBytes + FileBytes / 8);
}

// Each reader that takes memory in proportion to its file turns an
// allocation that fails into the damaged-file message, and the document
// stays as it was: a document whose sample needs 800 KB, a MIDI file of
// 600 KB, and the import of 10 000 notes whose events need 640 KB (their
// file of 60 KB and its read events of 320 KB get theirs), each while no
// allocation of 512 KB or more succeeds.
TEST_F(DocumentMemory, ReadsWithoutTheMemoryTheyNeedCallTheFileDamaged) {
  using namespace miditest;
  TTempFolder Dir;
  SetWaveBackend(TWaveBackend::wbManual);
  const std::string SavedProgram = ProgramFileName;
  ProgramFileName = NativeToDevice(Dir.Path("tonaria"));
  auto Damaged = [](const std::string& File) {
    return "The file " + File +
           " is damaged (it needs more memory than there is); nothing was "
           "loaded.";
  };
  {
    TMusic Big;
    TInstrument* I = Big.Instruments.Get(Big.Instruments.AddNew(-1));
    const std::vector<int16_t> Frames(2 * 200000, 7);
    I->SetKeySample(60, Frames.data(), 200000);
    Big.Save(Dir.Path("big.Music"));
    TMusic Template;
    Template.Name = "Template";
    Template.Tracks.Get(0)->Name = "first";
    // Events of its own, which the import takes out of the track to fill:
    // a failed import puts them back.
    Template.Tracks.Get(0)->AddEvent(EventNoteOn, 7, 50, 90, 100, 200);
    Template.Tracks.Get(0)->AddEvent(EventNoteOff, 7, 50, -1, 300, -1);
    Template.Save(AppPath("Default.Template"));
  }
  std::string Notes = Bytes({0, 0x90, 60, 64});
  for (int N = 0; N < 10000; ++N)
    Notes += Bytes({0, N % 128, 0, 0, (N + 1) % 128, 64});
  std::ofstream(Dir.Path("notes.mid"), std::ios::binary) << Header(0, 1, 480) + Track(Notes);
  std::ofstream(Dir.Path("long.mid"), std::ios::binary)
      << Header(0, 1, 480) + Track(std::string(600000, '\0'));

  TMusic M;
  M.Name = "mine";
  {
    TMessageCatcher Messages;
    TRefuseLarge Refuse(512 * 1024);
    M.Open(Dir.Path("big.Music"));
    EXPECT_EQ(Shown(), std::vector<std::string>{Damaged(Dir.Path("big.Music"))});
  }
  EXPECT_EQ(M.Name, "mine");
  EXPECT_EQ(M.Instruments.Count(), 1);

  TMidiFile Midi;
  Midi.SetFilename(NativeToDevice(Dir.Path("long.mid")));
  std::string Said;
  try {
    TRefuseLarge Refuse(512 * 1024);
    Midi.ReadFile();
  } catch (const EMidiFileError& E) {
    Said = E.what();
  }
  EXPECT_EQ(Said, Damaged(Dir.Path("long.mid")));

  Said.clear();
  try {
    TRefuseLarge Refuse(512 * 1024);
    M.ImportMidi(NativeToDevice(Dir.Path("notes.mid")));
  } catch (const EMidiFileError& E) {
    Said = E.what();
  }
  EXPECT_EQ(Said, Damaged(Dir.Path("notes.mid")));
  // The template was opened; nothing of the file reached it.
  EXPECT_EQ(M.Name, "Template");
  EXPECT_EQ(M.Tracks.Count(), 1);
  EXPECT_EQ(M.Tracks.Get(0)->Name, "first");
  ASSERT_EQ(M.Tracks.Get(0)->EventCount(), 2);
  EXPECT_EQ(M.Tracks.Get(0)->GetEvent(0)->Time, 100);
  EXPECT_EQ(M.Tracks.Get(0)->GetEvent(1)->Kind, EventNoteOff);
  M.CloseAudio();
  ProgramFileName = SavedProgram;
  SetWaveBackend(TWaveBackend::wbSDL);
}

// What the windows' edits free goes once the engine lock is released, so
// that the audio callback never waits for it: the take of a removed track or
// of a cleared one, the samples of an instrument and a music system the
// clean-up removes, and the block a take moved out of while a save read it.
TEST_F(DocumentMemory, WhatAnEditFreesGoesWithTheLockFree) {
  TTempFolder Dir;
  const std::vector<int16_t> Block(2 * 480, 9);
  auto Record = [&Block](TMusic& M, int32_t Blocks) {
    std::lock_guard L(M.Lock);
    for (int32_t B = 0; B < Blocks; ++B)
      M.Tracks.RecordWave(EventWave, Block.data(), 480, 128);
  };
  auto TakeData = [](TTrack& T) -> const void* { return T.GetEvent(0)->Chunk->Data.get(); };
  const struct {
    const char* What;
    std::function<const void*(TMusic&, TTrack&)> Watch; // what goes
    std::function<void(TMusic&, TTrack&)> Edit;
  } Cases[] = {
      {"Remove Track", [&](TMusic&, TTrack& T) { return TakeData(T); },
       [](TMusic& M, TTrack& T) { EXPECT_TRUE(M.Tracks.RemoveTrack(&T, M.Lock)); }},
      {"Clear Data", [&](TMusic&, TTrack& T) { return TakeData(T); },
       [](TMusic& M, TTrack& T) { M.Tracks.ClearTrack(T, M.Lock); }},
      {"clean-up",
       [&](TMusic& M, TTrack&) -> const void* {
         TInstrument* I = M.Instruments.Get(M.Instruments.AddNew(-1));
         I->SetKeySample(60, Block.data(), 480);
         return I->Samples[60].Chunk.Data.get();
       },
       [](TMusic& M, TTrack&) { M.Tracks.RemoveUnusedItems(M.Lock); }},
      {"clean-up of a music system",
       [](TMusic& M, TTrack&) -> const void* { return M.Systems.Get(M.Systems.AddNew(-1)); },
       [](TMusic& M, TTrack&) { M.Tracks.RemoveUnusedItems(M.Lock); }},
      {"save while recording", [&](TMusic&, TTrack& T) { return TakeData(T); },
       [&](TMusic& M, TTrack&) {
         M.OnSave = [&](TMusicObject*, TStream&) { Record(M, 20); };
         M.Save(Dir.Path("take.Music"));
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TMusic M;
    TTrack& Take = *M.Tracks.Get(M.Tracks.AddNew(0));
    Take.Kind = tkWave;
    Take.Armed = 1;
    M.State = msRecording;
    Record(M, 10);
    WatchedLock = &M.Lock;
    FreedLocked = -1;
    Watched = C.Watch(M, Take);
    C.Edit(M, Take);
    EXPECT_EQ(FreedLocked, 0) << (FreedLocked == 1 ? "freed under the lock" : "still held");
    Watched = nullptr;
  }
}

} // namespace
