// One track: event ids and slots, the scale transposition, recording of keys,
// audio and part choices, performing events, playback and the stored form.
#include "engine/Track.h"
#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/Tracks.h"

#include "EngineTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace tonaria;

namespace {

struct TrackTest : ::testing::Test {
  std::unique_ptr<TMusic> M = std::make_unique<TMusic>();

  TTrack& NewTrack(int32_t Group = 0, int32_t Kind = tkMusic) {
    TTrack* T = M->Tracks.Get(M->Tracks.AddNew(Group));
    T->Kind = static_cast<uint16_t>(Kind);
    return *T;
  }
  TPart& NewPart(int32_t Id, uint8_t Kind) {
    M->Tracks.SetPart(Id, -1, "part");
    TPart* P = M->Tracks.FindPart(Id);
    P->Kind = Kind;
    return *P;
  }
  static std::string Saved(TTrack& T) {
    TMemoryStream S;
    T.SaveToStream(S);
    return S.Bytes();
  }
  // Releases and renders until the engine has no voice left (or gives up).
  static int32_t TicksUntilSilent(TSoundEngine& E, int32_t Limit) {
    for (int32_t Tick = 0; Tick < Limit; ++Tick) {
      if (E.VoiceCount == 0) return Tick;
      E.Render(FramesPerBlock);
    }
    return -1;
  }
};

std::vector<int16_t> Block(int32_t Frames, int16_t Base) {
  std::vector<int16_t> B(static_cast<size_t>(Frames) * 2);
  for (size_t I = 0; I < B.size(); ++I)
    B[I] = static_cast<int16_t>(Base + static_cast<int>(I));
  return B;
}

} // namespace

TEST(EventIds, SlotOfAnIdIsItsLowWordLessOneOver256) {
  struct Case {
    int32_t Id, Slot;
  } Cases[] = {
      {0, 0},   // a played, unrecorded event
      {1, 0},   // recorded on track 0
      {257, 1}, // recorded on track 1
      {5 * 256 + 1 + 3 * 65536, 5},
      {0x7FFF, 127},  // the highest slot a recording track can address
      {0x8001, -128}, // a low word read as negative: outside the queues
      {static_cast<int32_t>(0xFFFF), 0},
      {static_cast<int32_t>(0xFF01), -1},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(EventSlot(C.Id), C.Slot) << C.Id;
  EXPECT_EQ(LiveEventId(2, 7), 520);
  EXPECT_EQ(RecordedEventId(10, 1), 10 * 65536 + 257);
  // A long recording's event count wraps the id instead of overflowing; the
  // slot stays that of the track.
  EXPECT_EQ(EventSlot(RecordedEventId(40000, 3)), 3);
}

TEST(TransposeInScale, MovesWhiteKeysByDegreesAndBlackKeysBySemitones) {
  struct Case {
    int32_t Key, Steps;
    bool InScale;
    int32_t Result;
  } Cases[] = {
      {60, 2, true, 62},  {64, 2, true, 65},   {71, 2, true, 72},  {60, 1, true, 62},
      {60, 3, true, 64},  {60, -1, true, 59},  {65, -2, true, 64}, {61, 3, true, 64},
      {60, 5, false, 65}, {127, 2, true, 127}, {1, -4, true, 0},   {2, -6, true, 0},
      {60, 0, true, 60},  {-5, 2, true, 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TransposeInScale(C.Key, C.Steps, C.InScale), C.Result)
        << C.Key << " by " << C.Steps << (C.InScale ? " in scale" : "");
}

TEST_F(TrackTest, NewAndClearedTracksStartWithPedalDownAndNoKeyRange) {
  TTrack& T = NewTrack();
  EXPECT_EQ(T.Kind, tkMusic);
  EXPECT_EQ(T.KeyLow, 0);
  EXPECT_EQ(T.KeyHigh, 127);
  EXPECT_EQ(T.SustainMode, 1);
  EXPECT_EQ(T.PedalDown, 1);
  EXPECT_EQ(T.LowestKey, 127);
  EXPECT_EQ(T.HighestKey, 0);
  EXPECT_EQ(T.TypeName(), "Track");

  T.AddEvent(EventNoteOn, 1, 50, 100, 0, -1);
  T.AddEvent(EventNoteOn, 2, 70, 100, 0, -1);
  T.AddEvent(EventNoteOff, 2, 90, -1, 5, -1); // only note-ons widen the range
  EXPECT_EQ(T.LowestKey, 50);
  EXPECT_EQ(T.HighestKey, 70);
  T.PlayEvent(EventPedalUp, 0, 32, 0, -1, -1);
  T.PlayEvent(EventTranspose, 0, 5, 0, -1, -1);
  M->Modified = 0;
  T.ClearEvents();
  EXPECT_EQ(T.EventCount(), 0);
  EXPECT_EQ(T.LowestKey, 127);
  EXPECT_EQ(T.HighestKey, 0);
  EXPECT_EQ(T.PedalDown, 1);
  EXPECT_EQ(T.Transposition, 0);
  EXPECT_EQ(M->Modified, 1);
}

TEST_F(TrackTest, RecordKeyGivesHeldNotesAtLeast100UnitsAndOneFreshId) {
  struct Case {
    int32_t Gap, Duration;
  } Cases[] = {{30, 100}, {101, 100}, {102, 101}, {250, 249}};
  for (const Case& C : Cases) {
    TTrack& T = NewTrack();
    T.RecordKey(1000, EventNoteOn, 520, 4, 5, 90);
    T.RecordKey(1000 + C.Gap, EventNoteOff, 520, 4, 5, -1);
    ASSERT_EQ(T.EventCount(), 2);
    const TTrackEvent& On = *T.GetEvent(0);
    const TTrackEvent& Off = *T.GetEvent(1);
    EXPECT_EQ(On.Key, 64);
    EXPECT_EQ(On.Duration, C.Duration) << C.Gap;
    EXPECT_EQ(Off.Kind, EventNoteOff);
    EXPECT_EQ(Off.Time, 1000 + C.Gap);
    EXPECT_EQ(Off.Duration, -1);
    EXPECT_EQ(On.Id, Off.Id);
    EXPECT_NE(On.Id, 520);
  }
}

TEST_F(TrackTest, RecordKeyLeavesOutWhatHasNothingToBelongTo) {
  TTrack& T = NewTrack();
  T.RecordKey(10, EventNoteOff, 520, 4, 5, -1); // key held before recording began
  T.RecordKey(20, EventLevel, 1, 0, 0, 70);     // no voice sounds
  EXPECT_EQ(T.EventCount(), 0);

  T.PlayEvent(EventNoteOn, 9, 60, 0, 100, -1);
  T.RecordKey(30, EventLevel, 1, 0, 0, 70);
  T.RecordKey(40, EventPedalDown, 1, 32, 0, -1);
  ASSERT_EQ(T.EventCount(), 2);
  EXPECT_EQ(T.GetEvent(0)->Kind, EventLevel);
  EXPECT_EQ(T.GetEvent(1)->Key, 32);
  EXPECT_GE(T.GetEvent(1)->Id, 0);
}

// A level event gives the newest voice, while it is a held note, the levels
// of a note of that velocity on its own sampled key; its start levels (the
// base of Repeat strikes) and every other voice stay.
TEST_F(TrackTest, ALevelEventChangesOnlyTheNewestHeldNoteVoice) {
  TTrack& T = NewTrack();
  TInstrument* I = M->Instruments.Get(0); // the sine on key 0 only
  I->Volume = 20;
  I->Samples.Edit(0).Volume = 7;
  I->Samples.Edit(60).Volume = 1000; // the note's key, which has no sample
  T.Engine.Volume = 64;
  T.Engine.Pan = 10;
  M->Engine.Pan = 5; // pans 15 in all; loudness velocity + 27
  TSoundEngine& E = T.Engine;
  T.PlayEvent(EventNoteOn, 1, 60, 0, 100, -1);
  T.PlayEvent(EventNoteOn, 2, 60, 0, 200, -1);
  ASSERT_EQ(E.VoiceCount, 2);
  ASSERT_EQ(E.Voices[1].SampledKey, 0);
  EXPECT_EQ(E.Voices[1].LevelL, 106); // 64 * (227 - 15) div 128
  struct Case {
    int32_t Velocity, Left, Right;
  } Cases[] = {{300, 156, 171}, {-39, -13, 1}}; // -1728 div 128 truncates to -13
  for (const Case& C : Cases) {
    T.PlayEvent(EventLevel, 0, 0, 0, C.Velocity, -1);
    EXPECT_EQ(E.Voices[1].LevelL, C.Left) << C.Velocity;
    EXPECT_EQ(E.Voices[1].LevelR, C.Right) << C.Velocity;
    EXPECT_EQ(E.Voices[1].StartL, 106);
    EXPECT_EQ(E.Voices[1].StartR, 121);
    EXPECT_EQ(E.Voices[0].LevelL, 56);
    EXPECT_EQ(E.Voices[0].LevelR, 71);
  }
  // A released newest voice, or a wave voice, keeps its levels.
  T.PlayEvent(EventNoteOff, 2, 60, 0, -1, -1);
  T.PlayEvent(EventLevel, 0, 0, 0, 300, -1);
  EXPECT_EQ(E.Voices[1].LevelL, -13);
  EXPECT_EQ(E.Voices[0].LevelL, 56);
  TVoiceStart Wave = test::UnityWaveVoice(3);
  Wave.LevelL = Wave.LevelR = 90;
  Wave.Effects = 1;
  E.AddVoice(Wave);
  T.PlayEvent(EventLevel, 0, 0, 0, 300, -1);
  EXPECT_EQ(E.Voices[2].LevelL, 90);
  EXPECT_EQ(E.Voices[0].LevelL, 56);
}

TEST_F(TrackTest, RecordWaveGrowsOneChunkAndCutsItPastTheLimit) {
  TTrack& T = NewTrack(0, tkWave);
  T.RecordWave(5, EventNoteOff, 77, nullptr, 0, 128); // nothing to close yet
  EXPECT_EQ(T.EventCount(), 0);

  const int32_t F = 480;
  std::vector<int16_t> A = Block(F, 0), B = Block(F, 1000);
  T.RecordWave(100, EventWave, 1, A.data(), F, 128);
  ASSERT_EQ(T.EventCount(), 1);
  EXPECT_EQ(T.GetEvent(0)->Kind, EventWave);
  EXPECT_EQ(T.GetEvent(0)->Duration, -1);
  EXPECT_EQ(T.GetEvent(0)->Velocity, 128);
  TWaveChunk& C = *T.GetEvent(0)->Chunk;
  EXPECT_EQ(C.Rate, SampleRate);
  EXPECT_EQ(C.Frames, F);

  T.RecordWave(110, EventWave, 65537, B.data(), F, 128);
  ASSERT_EQ(T.EventCount(), 1);
  EXPECT_EQ(C.Frames, 2 * F);
  EXPECT_EQ(T.GetEvent(0)->Duration, 10);
  EXPECT_EQ(C.Data[0], A[0]);
  EXPECT_EQ(C.Data[2 * F - 1], A[2 * F - 1]);
  EXPECT_EQ(C.Data[2 * F], B[0]);
  EXPECT_EQ(C.Data[4 * F - 1], B[2 * F - 1]);

  int32_t Time = 110;
  while (C.Frames <= WaveCutFrames)
    T.RecordWave(Time += 10, EventWave, 3, A.data(), F, 128);
  ASSERT_EQ(T.EventCount(), 1);
  const int32_t CutAt = Time + 10;
  T.RecordWave(CutAt, EventWave, 5 * 65536 + 1, B.data(), F, 128);
  ASSERT_EQ(T.EventCount(), 3);
  EXPECT_EQ(T.GetEvent(0)->Duration, CutAt - 100);
  EXPECT_EQ(T.GetEvent(1)->Kind, EventNoteOff);
  EXPECT_EQ(T.GetEvent(1)->Id, 1); // closes the wave event it follows
  EXPECT_EQ(T.GetEvent(1)->Key, 0);
  EXPECT_EQ(T.GetEvent(2)->Kind, EventWave);
  EXPECT_EQ(T.GetEvent(2)->Time, CutAt);
  EXPECT_EQ(T.GetEvent(2)->Chunk->Frames, F);

  T.RecordWave(CutAt + 5, EventNoteOff, 0, nullptr, 0, 128);
  T.RecordWave(CutAt + 6, EventNoteOff, 0, nullptr, 0, 128); // already closed
  EXPECT_EQ(T.EventCount(), 4);
  EXPECT_EQ(T.GetEvent(3)->Id, 5 * 65536 + 1);
}

// The audio thread appends every input block to the take, which must not
// copy the whole take each time: the take's data moves a handful of times in
// all, and never gets more room than the largest take fills (the cut plus one
// largest block). Blocks of a whole take, of sizes that end it just past the
// cut and exactly at its most.
TEST_F(TrackTest, ATakeGrowsInPlaceAndMovesAFewTimesInAll) {
  constexpr int32_t MostFrames = WaveCutFrames + MaxFramesPerBlock;
  struct {
    int32_t Frames; // of each block but the one that passes the cut
    int32_t Largest;
  } Cases[] = {{MaxFramesPerBlock, (WaveCutFrames / MaxFramesPerBlock + 1) * MaxFramesPerBlock},
               {256, MostFrames},
               {1, MostFrames}};
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.Frames);
    TTrack& T = NewTrack(0, tkWave);
    std::vector<int16_t> Take;
    int32_t Time = 0, Moves = 0, MostRoom = 0;
    bool RoomForAll = true;
    const int16_t* Seen = nullptr;
    TWaveChunk* C = nullptr;
    do {
      const int32_t Frames =
          C && C->Frames + Case.Frames > WaveCutFrames ? MaxFramesPerBlock : Case.Frames;
      const std::vector<int16_t> B = Block(Frames, static_cast<int16_t>(Time));
      T.RecordWave(Time += 10, EventWave, 1, B.data(), Frames, 128);
      Take.insert(Take.end(), B.begin(), B.end());
      C = T.GetEvent(0)->Chunk.get();
      if (C->Data.get() != Seen) ++Moves;
      Seen = C->Data.get();
      MostRoom = std::max(MostRoom, C->Capacity);
      RoomForAll = RoomForAll && C->Capacity >= C->Frames;
    } while (C->Frames <= WaveCutFrames);
    ASSERT_EQ(T.EventCount(), 1);
    EXPECT_EQ(C->Frames, Case.Largest);
    EXPECT_EQ(std::memcmp(C->Data.get(), Take.data(), Take.size() * 2), 0);
    EXPECT_LE(Moves, 8);
    EXPECT_LE(MostRoom, MostFrames);
    EXPECT_TRUE(RoomForAll);
    // The next block starts a new take; the full one stays where it is.
    T.RecordWave(Time += 10, EventWave, 1, Take.data(), 1, 128);
    EXPECT_EQ(T.EventCount(), 3);
    EXPECT_EQ(C->Data.get(), Seen);
  }
}

TEST_F(TrackTest, RecordPartEventTakesThePartsLengthAsDuration) {
  TTrack& Song = NewTrack(0, tkRhythm);
  TTrack& Section = NewTrack(40, tkMusic);
  NewPart(40, 1);
  Section.AddEvent(EventNoteOn, 1, 60, 100, 0, 1500);
  Song.RecordPartEvent(0, EventPart, 1, 40);
  Song.RecordPartEvent(0, EventPart, 1, -2);
  Song.RecordPartEvent(0, EventPart, 1, 41); // no such part: its end is 0
  Song.RecordPartEvent(0, EventChord, 1, 0x91);
  ASSERT_EQ(Song.EventCount(), 4);
  EXPECT_EQ(Song.GetEvent(0)->Duration, 1500);
  EXPECT_EQ(Song.GetEvent(1)->Duration, 100);
  EXPECT_EQ(Song.GetEvent(2)->Duration, 100);
  EXPECT_EQ(Song.GetEvent(3)->Duration, 25);
  EXPECT_EQ(Song.GetEvent(3)->Key, 0x91);
  EXPECT_EQ(Song.GetEvent(3)->Velocity, -1);
}

TEST_F(TrackTest, CursorAndEndTime) {
  TTrack& T = NewTrack();
  EXPECT_FALSE(T.CursorToTime(50));
  EXPECT_EQ(T.Cursor, 0);
  EXPECT_EQ(T.EndTime(), 0);
  EXPECT_EQ(T.GetEvent(0), nullptr);
  EXPECT_EQ(T.GetEvent(-1), nullptr);

  T.AddEvent(EventNoteOn, 1, 60, 100, 0, 300);
  T.AddEvent(EventNoteOn, 2, 62, 100, 200, 100);
  T.AddEvent(EventNoteOff, 1, 60, -1, 400, -1);
  EXPECT_EQ(T.EndTime(), 399); // the last event in list order, not the longest
  EXPECT_TRUE(T.CursorToTime(150));
  EXPECT_EQ(T.Cursor, 1);
  EXPECT_FALSE(T.CursorToTime(401));
  EXPECT_EQ(T.Cursor, 2);
  T.CursorToEnd();
  EXPECT_EQ(T.Cursor, 3);

  T.AddEvent(EventNoteOn, 3, 64, 100, 100, 10);
  T.Seek(250);
  EXPECT_EQ(T.Cursor, 0);
  EXPECT_EQ(T.StartOffset, 250);
  std::vector<int32_t> Times;
  for (const TTrackEvent& E : T.Events)
    Times.push_back(E.Time);
  EXPECT_EQ(Times, (std::vector<int32_t>{0, 100, 200, 400}));
}

// The lists stay in time order where events come in, so that Seek finds
// them sorted: a key recorded over earlier material goes where its time
// puts it (after events of the same time; one put behind the cursor moves
// the cursor along, so that nothing is played twice), and a load sorts what
// it read before the track takes it.
// Events of equal time keep the order they came in (pedal events rely on
// it).
TEST_F(TrackTest, EventsStayInTimeOrderWhereTheyComeIn) {
  auto Ids = [](const TTrack& T) {
    std::vector<int32_t> R;
    for (const TTrackEvent& E : T.Events)
      R.push_back(E.Id);
    return R;
  };
  TTrack& T = NewTrack();
  T.AddEvent(EventNoteOn, 1, 60, 100, 0, 100);
  T.AddEvent(EventNoteOn, 2, 62, 100, 1000, 100);
  T.AddEvent(EventNoteOn, 3, 64, 100, 2000, 100);
  T.Cursor = 2; // the event at 1000 is pending, the one at 2000 next
  T.RecordKey(500, EventNoteOn, 4, 50, 0, 90);
  T.RecordKey(1000, EventNoteOn, 5, 52, 0, 90);
  EXPECT_EQ(Ids(T), (std::vector<int32_t>{1, 4, 2, 5, 3}));
  EXPECT_EQ(T.Cursor, 3);
  EXPECT_EQ(T.LowestKey, 50);

  TTrack& U = NewTrack();
  const int32_t Times[] = {50, 10, 50, 10, 30};
  for (int32_t I = 0; I < 5; ++I)
    U.AddEvent(I == 2 ? EventPedalUp : EventNoteOn, I + 1, 60, 100, Times[I], 5);
  const std::string Bytes = Saved(U);
  TTrack& L = NewTrack();
  TMemoryStream S(Bytes);
  L.LoadFromStream(S);
  EXPECT_EQ(Ids(L), (std::vector<int32_t>{2, 4, 5, 1, 3}));
  TMemoryStream Again(Bytes); // appended to a sorted list, merged into it
  L.LoadFromStream(Again);
  EXPECT_EQ(Ids(L), (std::vector<int32_t>{2, 4, 2, 4, 5, 5, 1, 3, 1, 3}));
}

TEST_F(TrackTest, PlayEventByKind) {
  TTrack& Dead = NewTrack(0, 0);
  Dead.PlayEvent(EventNoteOn, 5, 60, 0, 100, -1);
  EXPECT_EQ(Dead.Engine.VoiceCount, 0);

  TTrack& T = NewTrack();
  T.PlayEvent(EventNoteOn, 5, 0, 5, 100, -1);
  ASSERT_EQ(T.Engine.VoiceCount, 1);
  EXPECT_EQ(T.Engine.Voices[0].Id, 5);
  EXPECT_EQ(T.Engine.Voices[0].Note, 60);
  EXPECT_EQ(T.Engine.Voices[0].Pedal, 1);

  T.PlayEvent(EventPedalUp, 0, 32, 0, -1, -1); // sustain mode 1: the pedal only
  EXPECT_EQ(T.PedalDown, 0);
  EXPECT_EQ(T.Engine.Voices[0].Pedal, 1);
  T.SustainMode = smFollowPedal;
  T.PlayEvent(EventPedalDown, 0, 32, 0, -1, -1);
  T.PlayEvent(EventPedalUp, 0, 32, 0, -1, -1);
  EXPECT_EQ(T.Engine.Voices[0].Pedal, 0);

  T.PlayEvent(EventTranspose, 0, 3, 0, -1, -1);
  T.PlayEvent(EventNoteOn, 6, 60, 0, 100, -1);
  EXPECT_EQ(T.Engine.Voices[1].Note, 63);
  T.PlayEvent(EventNoteOff, 5, 0, 0, -1, -1);
  EXPECT_EQ(T.Engine.Voices[0].Released, 1);
  EXPECT_EQ(T.Engine.Voices[1].Released, 0);
  T.PlayEvent(999, 5, 0, 0, -1, -1); // unknown kinds do nothing
}

TEST_F(TrackTest, PartAndChordEventsAddressTheSlotOfTheirId) {
  TTrack& T = NewTrack(0, tkRhythm);
  TPart& P = NewPart(40, 1);
  TTracks& C = M->Tracks;
  T.PlayEvent(EventChord, 0, 0x91, 0, -1, -1);
  EXPECT_EQ(C.PartQueues[0].Chord, 0x91);
  T.PlayEvent(EventChord, 5 * 256 + 1 + 3 * 65536, 0x85, 0, -1, -1);
  EXPECT_EQ(C.PartQueues[5].Chord, 0x85);
  T.PlayEvent(EventPart, 257, 40, 0, -1, -1);
  T.PlayEvent(EventPart, 257, -2, 0, -1, -1);
  ASSERT_EQ(C.PartQueues[1].Count, 2);
  EXPECT_EQ(C.PartQueues[1].Items[0], &P);
  EXPECT_EQ(C.PartQueues[1].Items[1], nullptr);
  // A low word read as negative names no slot: nothing changes.
  T.PlayEvent(EventPart, 0x8001, 40, 0, -1, -1);
  T.PlayEvent(EventChord, 0xFF01, 7, 0, -1, -1);
  for (int32_t S = 0; S < PartQueueSlots; ++S)
    if (S != 1) {
      EXPECT_EQ(C.PartQueues[static_cast<size_t>(S)].Count, 0) << S;
    }
  EXPECT_EQ(C.PartQueues[0].Chord, 0x91);
}

TEST_F(TrackTest, WaveEventsPlayTheirChunkAtTheTracksPitch) {
  TTrack& T = NewTrack(0, tkWave);
  std::vector<int16_t> A = Block(480, 0);
  T.RecordWave(0, EventWave, 1, A.data(), 480, 128);
  TWaveChunk* C = T.GetEvent(0)->Chunk.get();
  T.PlayEvent(EventWave, 1, 0, 0, 128, -1, C);
  ASSERT_EQ(T.Engine.VoiceCount, 1);
  EXPECT_EQ(T.Engine.Voices[0].Kind, EventWave);
  EXPECT_EQ(T.Engine.Voices[0].Chunk, C);
  EXPECT_EQ(T.Engine.Voices[0].BaseStep, 2048); // recorded at the output rate
  EXPECT_EQ(T.Engine.Voices[0].LevelL, 128);
  T.Engine.Key = 12;
  T.Engine.Pan = 28;
  T.PlayEvent(EventWave, 2, 0, 0, 128, -1, C);
  EXPECT_EQ(T.Engine.Voices[1].Note, 12);
  EXPECT_EQ(T.Engine.Voices[1].BaseStep, 4096);
  EXPECT_EQ(T.Engine.Voices[1].LevelL, 100);
  EXPECT_EQ(T.Engine.Voices[1].LevelR, 156);
  // The pitch base 2048 + the tunes is a 32-bit sum: tunes past 2^31 wrap it
  // to -2147481599, which at half the output rate gives the step
  // Round(-1073740799.5), halves to even.
  ASSERT_EQ(SampleRate % 2, 0);
  C->Rate = static_cast<uint16_t>(SampleRate / 2);
  T.Engine.Key = 0;
  T.Engine.Tune = INT32_MAX;
  M->Engine.Tune = 2;
  T.PlayEvent(EventWave, 4, 0, 0, 128, -1, C);
  EXPECT_EQ(T.Engine.Voices[2].BaseStep, -1073740800);
  // Deleting the event stops the voices that play its audio before it goes.
  T.DeleteEvent(0);
  EXPECT_EQ(T.Engine.VoiceCount, 0);
  T.PlayEvent(EventWave, 3, 0, 0, 128, -1, nullptr);
  EXPECT_EQ(T.Engine.VoiceCount, 0);
}

TEST_F(TrackTest, PlayUntilSkipsNotesThatEndedBeforeTheBlock) {
  const TPart Song{};
  // The note lasts from 0 to Duration (0: a hit shorter than a song unit);
  // the block began Advance units before the position (0 after a jump).
  struct Case {
    int32_t Duration, FirstCall, Advance;
    bool Struck;
  } Cases[] = {{100, 150, 0, false},  {100, 101, 0, false},  {100, 100, 0, true},
               {100, 0, 0, true},     {100, 105, 10, true},  {100, 110, 10, true},
               {100, 111, 10, false}, {100, 150, 10, false}, {0, 0, 0, true},
               {0, 0, 10, true},      {0, 10, 10, true},     {0, 11, 10, false},
               {0, 1, 0, false},      {0, 5000, 0, false}};
  for (const Case& C : Cases) {
    TTrack& T = NewTrack();
    T.AddEvent(EventNoteOn, 9, 60, 100, 0, C.Duration);
    T.AddEvent(EventNoteOff, 9, 60, -1, C.Duration + 1, -1);
    T.Seek(0);
    EXPECT_TRUE(T.PlayUntil(C.FirstCall, Song, 0, C.Advance));
    EXPECT_EQ(T.Engine.VoiceCount, C.Struck ? 1 : 0)
        << C.Duration << " " << C.FirstCall << " " << C.Advance;
    T.PlayUntil(6000, Song, 0); // the note-off is still performed
    if (C.Struck) {
      EXPECT_EQ(T.Engine.Voices[0].Released, 1);
    }
  }
  TTrack& Open = NewTrack();
  Open.AddEvent(EventNoteOn, 1, 60, 100, 0, -1); // still open in a recording
  Open.AddEvent(EventNoteOn, 2, 62, 100, 0, 0);  // no length: struck within its block
  Open.Seek(0);
  Open.PlayUntil(0, Song, 0, 10);
  Open.PlayUntil(0, Song, 0, 10);
  ASSERT_EQ(Open.Engine.VoiceCount, 1);
  EXPECT_EQ(Open.Engine.Voices[0].Id, 2);
}

// A song of hits shorter than a song unit, as imported: played from its
// middle, the first block strikes only the hits within it, and starts past
// the earlier ones without walking them.
TEST_F(TrackTest, PlayingFromTheMiddleOfHitsStrikesOnlyThoseOfTheBlock) {
  const TPart Song{};
  TTrack& T = NewTrack();
  for (int32_t I = 0; I < 2000; ++I) {
    T.AddEvent(EventNoteOn, I + 1, 36 + I % 48, 100, I * 5, 0);
    T.AddEvent(EventNoteOff, I + 1, 36 + I % 48, -1, I * 5, -1);
  }
  T.Seek(0);
  T.PlayUntil(5000, Song, 0, 10); // the block 4990 .. 5000: hits at 4990, 4995, 5000
  EXPECT_EQ(T.Engine.VoiceCount, 3);
  EXPECT_GT(T.Cursor, 1900);
}

TEST_F(TrackTest, PlayUntilAnswersWhetherTheTrackStillSounds) {
  TPart Song{};
  TTrack& Empty = NewTrack();
  EXPECT_FALSE(Empty.PlayUntil(0, Song, 0));
  EXPECT_FALSE(Empty.PlayUntil(10, Song, 0));

  TTrack& T = NewTrack();
  T.AddEvent(EventNoteOn, 3, 60, 100, 0, 50);
  T.AddEvent(EventNoteOff, 3, 60, -1, 60, -1);
  T.Seek(0);
  EXPECT_TRUE(T.PlayUntil(0, Song, 0));
  EXPECT_TRUE(T.PlayUntil(30, Song, 0)); // before the pending note-off: nothing
  EXPECT_TRUE(T.PlayUntil(60, Song, 0)); // released, still dying away
  EXPECT_EQ(T.Engine.Voices[0].Released, 1);
  ASSERT_GT(TicksUntilSilent(T.Engine, 5000), 0);
  EXPECT_FALSE(T.PlayUntil(70, Song, 0));

  TPart Bounded{};
  Bounded.Bounded = 1;
  Bounded.Length = 1000;
  TTrack& B = NewTrack();
  B.AddEvent(EventNoteOn, 4, 60, 100, 0, 5000);
  B.Seek(0);
  EXPECT_TRUE(B.PlayUntil(999, Bounded, 0));
  EXPECT_FALSE(B.PlayUntil(1000, Bounded, 0));
  ASSERT_EQ(B.Engine.VoiceCount, 1);
  EXPECT_EQ(B.Engine.Voices[0].Released, 1);
}

TEST_F(TrackTest, PlayUntilTransposesNotesAlongTheChord) {
  struct Case {
    int32_t Chord;
    bool KeepKeys;
    int32_t First, Second;
  } Cases[] = {
      {(1 << 0) | (1 << 4) | (1 << 7), false, 48, 52}, // the track's own root: unchanged
      {(1 << 2) | (1 << 6) | (1 << 9), false, 50, 53}, // one degree up
      {(1 << 2) | (1 << 6) | (1 << 9), true, 48, 52},  // drums keep their keys
      {0, false, 48, 52},
  };
  TPart Section{};
  Section.Kind = 1;
  for (const Case& C : Cases) {
    M->Instruments.Get(0)->NoTranspose = C.KeepKeys ? 1 : 0;
    TTrack& T = NewTrack(0);
    T.AddEvent(EventNoteOn, 1, 48, 100, 0, 0);
    T.AddEvent(EventNoteOn, 2, 52, 100, 0, 0);
    T.AddEvent(EventNoteOff, 3, 0, -1, 10, -1);
    T.Seek(0);
    T.PlayUntil(0, Section, C.Chord);
    T.PlayUntil(0, Section, C.Chord);
    ASSERT_EQ(T.Engine.VoiceCount, 2);
    EXPECT_EQ(T.Engine.Voices[0].Note, C.First) << C.Chord;
    EXPECT_EQ(T.Engine.Voices[1].Note, C.Second) << C.Chord;
    EXPECT_EQ(T.GetEvent(0)->Key, 48); // the stored event keeps its key
  }
}

TEST_F(TrackTest, ChordsMoveNotesButNeitherAudioNorPartChoices) {
  TPart Section{};
  Section.Kind = 1;
  TPart& P = NewPart(7, 1);
  const int32_t Chord = (1 << 2) | (1 << 6) | (1 << 9);

  TTrack& R = NewTrack(0, tkRhythm);
  R.AddEvent(EventNoteOn, 1, 0, 100, 0, 0); // LowestKey 0
  R.AddEvent(EventPart, 1, 7, -1, 0, 100);
  R.AddEvent(EventChord, 1, 0x91, -1, 0, 25);
  R.Seek(0);
  for (int I = 0; I < 3; ++I)
    R.PlayUntil(0, Section, Chord);
  ASSERT_EQ(M->Tracks.PartQueues[0].Count, 1);
  EXPECT_EQ(M->Tracks.PartQueues[0].Items[0], &P);
  EXPECT_EQ(M->Tracks.PartQueues[0].Chord, 0x91);

  TTrack& W = NewTrack(0, tkWave);
  std::vector<int16_t> A = Block(480, 0);
  W.RecordWave(0, EventWave, 1, A.data(), 480, 128);
  W.Seek(0);
  W.PlayUntil(0, Section, Chord);
  W.PlayUntil(0, Section, Chord);
  ASSERT_EQ(W.Engine.VoiceCount, 1);
  EXPECT_EQ(W.Engine.Voices[0].Chunk, W.GetEvent(0)->Chunk.get());
  EXPECT_EQ(W.Engine.Voices[0].BaseStep, 2048);
}

// ---- the stored form ----------------------------------------------------------

namespace {

void FillTrack(TTrack& T) {
  T.Name = "Bass";
  T.Comment = "two\r\nlines";
  T.Kind = tkRhythm;
  T.Number = 12;
  T.SystemIndex = 3;
  T.InstrumentIndex = 4;
  T.Reserved12 = 0xAB;
  T.Solo = 1;
  T.Mute = 0;
  T.Armed = 1;
  T.FKey = 0x71;
  T.Reserved20 = 0x12345678;
  T.Colour = 0x00FF00;
  for (size_t I = 0; I < T.Reserved28.size(); ++I)
    T.Reserved28[I] = static_cast<uint8_t>(I + 1);
  T.SustainMode = smFollowPedal;
  T.ExtraDecay = 7;
  T.KeyLow = 20;
  T.KeyHigh = 100;
  T.Engine.Volume = 99;
  T.AddEvent(EventNoteOn, 11, 40, 90, 0, 120);
  T.AddEvent(EventNoteOff, 11, 40, -1, 121, -1);
  T.AddEvent(EventNoteOn, 12, 75, 90, 200, 100);
  std::vector<int16_t> A = Block(3, 7);
  T.RecordWave(300, EventWave, 5, A.data(), 3, 128);
  T.GetEvent(3)->Chunk->Reserved[2] = 0x5A;
}

} // namespace

TEST_F(TrackTest, StoredFormIsByteExactAndKeepsReservedBytes) {
  TTrack& T = NewTrack();
  FillTrack(T);
  std::string Bytes = Saved(T);
  const size_t Body = 4 + std::string("Bass\rtwo\r\nlines").size() + 4;
  ASSERT_EQ(Bytes.size(), Body + 2284 + 3 * 24 + 24 + 16 + 3 * 4);
  auto I32 = [&](size_t Off) {
    int32_t V;
    std::memcpy(&V, Bytes.data() + Body + Off, 4);
    return V;
  };
  EXPECT_EQ(static_cast<uint8_t>(Bytes[Body + 0]), tkRhythm);
  EXPECT_EQ(static_cast<uint8_t>(Bytes[Body + 12]), 0xAB);
  EXPECT_EQ(static_cast<uint8_t>(Bytes[Body + 13]), 1);
  EXPECT_EQ(I32(20), 0x12345678);
  EXPECT_EQ(static_cast<uint8_t>(Bytes[Body + 28]), 1);
  EXPECT_EQ(I32(152), -1);
  EXPECT_EQ(I32(164), 100);
  EXPECT_EQ(I32(168 + 24), 99); // the engine's volume in its parameter area
  EXPECT_EQ(I32(2280), 4);
  EXPECT_EQ(I32(2284 + 3 * 24 + 8), 0);  // a wave event's key slot carries nothing
  EXPECT_EQ(I32(2284 + 4 * 24 + 12), 3); // its chunk's frame count

  TTrack& U = NewTrack();
  TMemoryStream S(Bytes);
  U.LoadFromStream(S);
  EXPECT_EQ(S.Remaining(), 0);
  EXPECT_EQ(U.Name, "Bass");
  EXPECT_EQ(U.Comment, "two\r\nlines");
  EXPECT_EQ(U.LowestKey, 40);
  EXPECT_EQ(U.HighestKey, 75);
  EXPECT_EQ(Saved(U), Bytes);

  // A load appends to the events already there.
  TMemoryStream Again(Bytes);
  U.LoadFromStream(Again);
  EXPECT_EQ(U.EventCount(), 8);
}

// A load, a copy and a take keep every stored field; a clear resets each of
// them but the reserved byte and the 124 reserved bytes, which go back as
// they came.
TEST_F(TrackTest, EveryStoredFieldSurvivesALoadACopyAndATake) {
  TTrack& T = NewTrack();
  FillTrack(T);
  const std::string Bytes = Saved(T);
  TTrack& Loaded = NewTrack();
  TMemoryStream S(Bytes);
  Loaded.LoadFromStream(S);
  EXPECT_TRUE(Loaded.Fields() == T.Fields());

  TTrack& Copied = NewTrack();
  Copied.CopyStored(T);
  EXPECT_EQ(Saved(Copied), Bytes);
  EXPECT_EQ(Copied.LowestKey, 40);
  EXPECT_EQ(Copied.HighestKey, 75);
  EXPECT_NE(Copied.GetEvent(3)->Chunk->Data.get(), T.GetEvent(3)->Chunk->Data.get());

  TTrack& Taken = NewTrack();
  Taken.AdoptContents(Loaded);
  EXPECT_TRUE(Taken.Fields() == T.Fields());
  EXPECT_EQ(Saved(Taken), Bytes);

  Taken.Clear();
  TTrackFields Cleared;
  Cleared.Reserved12 = T.Reserved12;
  Cleared.Reserved28 = T.Reserved28;
  EXPECT_TRUE(Taken.Fields() == Cleared);
}

// A copy that runs out of memory at any of its allocations leaves the track
// it copies into as it was: into a track with events of its own, whose list
// grows, and into a new one; a long name, whose text needs memory of its
// own.
namespace {
std::atomic<int32_t> AllocationsLeft{0};
}

TEST_F(TrackTest, ACopyThatRunsOutOfMemoryLeavesTheTrackAsItWas) {
  if (!test::heap::Counted) GTEST_SKIP() << "not counted under the address sanitizer";
  TTrack& Source = NewTrack();
  FillTrack(Source);
  Source.Name = "The bass line of the second verse";
  for (const bool Filled : {true, false}) {
    SCOPED_TRACE(Filled ? "into a track with events" : "into a new track");
    bool Copied = false;
    for (int32_t Fail = 0; !Copied && Fail < 100; ++Fail) {
      TTrack& Into = NewTrack();
      if (Filled) {
        Into.Name = "Lead";
        Into.KeyLow = 30;
        Into.AddEvent(EventNoteOn, 1, 90, 100, 0, 100);
        Into.Events.shrink_to_fit();
      }
      const std::string Before = Saved(Into);
      const int32_t Low = Into.LowestKey, High = Into.HighestKey;
      AllocationsLeft = Fail + 1;
      test::heap::OnAllocate = [](std::size_t) {
        if (--AllocationsLeft == 0) test::heap::RefuseFrom = 0;
      };
      try {
        Into.CopyStored(Source);
        Copied = true;
      } catch (const std::bad_alloc&) {
      }
      test::heap::OnAllocate = nullptr;
      test::heap::RefuseFrom = std::numeric_limits<std::size_t>::max();
      if (Copied) {
        EXPECT_GT(Fail, 0);
        EXPECT_EQ(Into.Name, Source.Name);
        EXPECT_EQ(Into.EventCount(), Source.EventCount() + (Filled ? 1 : 0));
        continue;
      }
      EXPECT_EQ(Saved(Into), Before) << "failing allocation " << Fail;
      EXPECT_EQ(Into.LowestKey, Low);
      EXPECT_EQ(Into.HighestKey, High);
    }
    EXPECT_TRUE(Copied);
  }
}

// Whether a list is in time order is known without a look at it, through
// every way a list changes; an append out of order is the one way to lose
// it, and Seek's sort gets it back.
TEST_F(TrackTest, TheTimeOrderOfAListIsKnownWithoutALookAtIt) {
  auto Fill = [](TTrack& Tr, const std::vector<int32_t>& Times) {
    for (int32_t Time : Times)
      Tr.AddEvent(EventNoteOn, 1, 60, 100, Time, 10);
  };
  TTrack& T = NewTrack();
  EXPECT_TRUE(T.InOrder());
  Fill(T, {10, 10});
  EXPECT_TRUE(T.InOrder());
  Fill(T, {5});
  EXPECT_FALSE(T.InOrder());
  T.Seek(0);
  EXPECT_TRUE(T.InOrder());
  EXPECT_EQ(T.GetEvent(0)->Time, 5);
  T.InsertEvent(EventNoteOn, 4, 60, 100, 7, 5);
  T.DeleteEvent(0);
  EXPECT_TRUE(T.InOrder());
  T.ClearEvents();
  EXPECT_TRUE(T.InOrder());

  // A list another track's events join: loaded (a stored list comes in
  // order), taken over, or copied.
  struct Case {
    const char* How;
    std::vector<int32_t> Into, Joining;
    bool InOrder;
  } Cases[] = {{"after", {10, 20}, {20, 30}, true},
               {"before", {10, 20}, {5}, false},
               {"into none", {}, {5, 6}, true},
               {"out of order", {}, {6, 5}, false}};
  for (const Case& C : Cases) {
    for (const char* Way : {"load", "take", "copy"}) {
      TTrack& Into = NewTrack();
      Fill(Into, C.Into);
      TTrack From(M.get(), 0);
      Fill(From, C.Joining);
      if (Way[0] == 'l') {
        TMemoryStream S(Saved(From));
        Into.LoadFromStream(S);
      } else if (Way[0] == 't') {
        Into.AdoptContents(From);
      } else {
        Into.CopyStored(From);
      }
      const bool Sorted = std::is_sorted(Into.Events.begin(), Into.Events.end(), EarlierThan);
      EXPECT_EQ(Into.InOrder(), Sorted) << C.How << " " << Way;
      EXPECT_EQ(Sorted, C.InOrder || Way[0] == 'l') << C.How << " " << Way;
    }
  }
}

TEST_F(TrackTest, DamagedStreamsLoadNothing) {
  TTrack& Source = NewTrack();
  FillTrack(Source);
  const std::string Good = Saved(Source);
  const size_t Body = Good.size() - (2284 + 3 * 24 + 24 + 16 + 3 * 4);
  auto Patched = [&](size_t Off, int32_t V) {
    std::string B = Good;
    std::memcpy(B.data() + Body + Off, &V, 4);
    return B;
  };
  std::string BigChunk = Patched(2284 + 4 * 24 + 12, MaxChunkFrames);
  BigChunk.append(static_cast<size_t>(MaxChunkFrames) * 4, '\0'); // the bytes are there
  struct Case {
    const char* What;
    std::string Bytes;
  } Cases[] = {
      {"event count beyond the bytes left", Patched(2280, 5)},
      {"huge event count", Patched(2280, 0x7FFFFFFF)},
      {"negative event count", Patched(2280, -1)},
      {"chunk longer than the stream", Patched(2284 + 4 * 24 + 12, 4)},
      {"negative chunk", Patched(2284 + 4 * 24 + 12, -3)},
      {"chunk of 1048576 frames", BigChunk},
      {"ends in the header", Good.substr(0, 6)},
      {"ends in the body", Good.substr(0, Body + 100)},
      {"ends in the engine areas", Good.substr(0, Body + 1000)},
      {"ends in an event", Good.substr(0, Body + 2284 + 30)},
      {"ends in a chunk", Good.substr(0, Good.size() - 2)},
  };
  TTrack& T = NewTrack();
  T.Name = "Keep";
  T.AddEvent(EventNoteOn, 1, 60, 100, 0, 10);
  const std::string Before = Saved(T);
  for (const Case& C : Cases) {
    TMemoryStream S(C.Bytes);
    EXPECT_THROW(T.LoadFromStream(S), EStreamError) << C.What;
    EXPECT_EQ(Saved(T), Before) << C.What;
  }
}

TEST_F(TrackTest, DamagedTrackFileGivesAMessageAndKeepsTheTrack) {
  test::TMessageCatcher Catch;
  const std::vector<std::string>& Messages = test::Shown();
  TTrack& Source = NewTrack();
  FillTrack(Source);
  std::string File = testing::TempDir() + "damaged.Track";
  Source.SaveToFile(File);
  {
    TMemoryStream S;
    S.LoadFromFile(File);
    std::string B = S.Bytes().substr(0, S.Bytes().size() - 5);
    TMemoryStream Cut(B);
    Cut.SaveToFile(File);
  }
  TTrack& T = NewTrack();
  T.Name = "Keep";
  EXPECT_EQ(T.LoadFromFile(File), "Keep");
  EXPECT_EQ(T.EventCount(), 0);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find(File), std::string::npos);
  std::remove(File.c_str());
}

// A save that runs while the audio thread records: what BeginSave saw is
// what the save writes, however the take grows meanwhile, and the data block
// the take moved out of stays alive until EndSave hands it over.
TEST_F(TrackTest, ASaveWritesTheTrackAsItWasWhenItBegan) {
  TTrack& T = NewTrack(0, tkWave);
  T.Armed = 1;
  const std::vector<int16_t> A = Block(480, 1), B = Block(480, 5000);
  T.RecordWave(0, EventWave, 1, A.data(), 480, 128);
  T.RecordWave(10, EventWave, 1, A.data(), 480, 128);
  const std::string Before = Saved(T);
  const int16_t* Block0 = T.GetEvent(0)->Chunk->Data.get();

  T.BeginSave();
  // Enough blocks to move the take to larger data and cut it into a second.
  for (int32_t I = 0; I < 300; ++I)
    T.RecordWave(20 + 10 * I, EventWave, 1, B.data(), 480, 128);
  ASSERT_GT(T.EventCount(), 1);
  ASSERT_NE(T.GetEvent(0)->Chunk->Data.get(), Block0);
  EXPECT_EQ(Saved(T), Before);
  TTrack& Copy = NewTrack(); // a duplicate made meanwhile is the same
  Copy.CopyStored(T);
  EXPECT_EQ(Saved(Copy), Before);
  std::unique_ptr<int16_t[]> Kept = T.EndSave();
  EXPECT_EQ(Kept.get(), Block0);
  EXPECT_NE(Saved(T), Before);

  // A list out of time order, which playback sorts: the save keeps the order
  // it began with.
  TTrack& U = NewTrack();
  U.AddEvent(EventNoteOn, 1, 60, 100, 500, 10);
  U.AddEvent(EventNoteOn, 2, 62, 100, 100, 10);
  const std::string Unsorted = Saved(U);
  U.BeginSave();
  U.Seek(0);
  ASSERT_EQ(U.GetEvent(0)->Time, 100);
  EXPECT_EQ(Saved(U), Unsorted);
  EXPECT_EQ(U.EndSave(), nullptr);
}
