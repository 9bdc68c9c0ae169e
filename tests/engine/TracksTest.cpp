// The tracks collection: numbering, the part table and its stored form, the
// part queues, live key events and the sequencer.
#include "engine/Tracks.h"
#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "platform/DevicePath.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/engine/TempoCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tonaria;

// The counting heap checks that "a sequencer step allocates nothing" rather
// than hoping so. Its allocation hook, while set, sees the size of every
// allocation not made from within it: a test acts there as another thread
// would, at a point the code under test reaches with its lock free. The
// address sanitizer's build does without the count.
#if defined(TONARIA_ADDRESS_SANITIZER)
constexpr bool AllocationsCounted = false;
#else
constexpr bool AllocationsCounted = true;
#endif

namespace {

struct Announcement {
  TMusicObject* Sender;
  int32_t State;
};

struct TracksTest : ::testing::Test {
  std::unique_ptr<TMusic> M = std::make_unique<TMusic>();
  TTracks& T = M->Tracks;
  std::vector<Announcement> Announced;

  void Listen() {
    M->OnStateChange = [this](TMusicObject* Sender, int32_t State) {
      Announced.push_back({Sender, State});
    };
  }
  TTrack& NewTrack(int32_t Group, int32_t Kind = tkMusic) {
    TTrack* Tr = T.Get(T.AddNew(Group));
    Tr->Kind = static_cast<uint16_t>(Kind);
    return *Tr;
  }
  TPart& NewPart(int32_t Id, uint8_t Kind, uint8_t Loop = 0, int32_t Next = 0) {
    T.SetPart(Id, -1, "part " + std::to_string(Id));
    TPart* P = T.FindPart(Id);
    P->Kind = Kind;
    P->Loop = Loop;
    P->Next = Next;
    return *P;
  }
  // One output block: the clock moves 10 ms and the sequencer steps.
  void Step(int32_t Blocks = 1) {
    for (int32_t I = 0; I < Blocks; ++I) {
      M->Clock += 10;
      T.Sequence();
    }
  }
  std::string SavedTracks() {
    TMemoryStream S;
    T.SaveToStream(S);
    return S.Bytes();
  }
};

} // namespace

// ---- the collection and its parts ----------------------------------------------

TEST_F(TracksTest, NewTracksAreNumberedSkippingNine) {
  ASSERT_EQ(T.Count(), 1); // the default item
  EXPECT_EQ(T.Get(0)->Name, "-");
  for (int32_t I = 1; I <= 8; ++I)
    EXPECT_EQ(T.AddNew(0), I);
  EXPECT_EQ(T.Get(8)->Number, 8);
  EXPECT_EQ(T.AddNew(5), 9);
  EXPECT_EQ(T.Get(9)->Number, 10);
  EXPECT_EQ(T.Get(9)->Group, 5);
  EXPECT_EQ(T.TypeName(), "Tracks");
}

TEST_F(TracksTest, ClearResetsTheSongAndAnnouncesTheStateOnce) {
  Listen();
  M->State = msPlaying;
  T.Position = 500;
  T.FollowClock = 0;
  T.ChordKeys = 7;
  NewPart(3, 0);
  T.QueuePart(4, T.FindPart(3));
  T.LastBar = 9;
  T.Clear();
  ASSERT_EQ(Announced.size(), 1u);
  EXPECT_EQ(Announced[0].Sender, &T);
  EXPECT_EQ(Announced[0].State, msPlaying);
  EXPECT_EQ(T.Count(), 0);
  EXPECT_EQ(T.Position, 0);
  EXPECT_EQ(T.FollowClock, 1);
  EXPECT_EQ(T.PartCount, 0);
  EXPECT_EQ(T.ChordKeys, 0);
  EXPECT_EQ(T.PartQueues[4].Count, 1); // the queues and bar counters stay
  EXPECT_EQ(T.LastBar, 9);
}

TEST_F(TracksTest, SetPartNamesAndRelinksButNeverOverflowsTheTable) {
  T.SetPart(10, -1, std::string(40, 'x'));
  ASSERT_EQ(T.PartCount, 1);
  EXPECT_EQ(T.Parts[0].NameText(), std::string(31, 'x'));
  T.Parts[0].Kind = 1;
  T.Parts[0].Loop = 1;
  T.SetPart(10, 77, "again");
  EXPECT_EQ(T.PartCount, 1);
  EXPECT_EQ(T.Parts[0].Link, 77);
  EXPECT_EQ(T.Parts[0].NameText(), "again");
  EXPECT_EQ(T.Parts[0].Kind, 1);
  EXPECT_EQ(T.FindPart(11), nullptr);

  for (int32_t Id = 100; T.PartCount < MaxParts - 1; ++Id)
    T.SetPart(Id, -1, "p");
  T.SetPart(99999, -1, "one too many");
  EXPECT_EQ(T.PartCount, MaxParts - 1);
  EXPECT_EQ(T.FindPart(99999), nullptr);
}

TEST_F(TracksTest, NewPartIdStaysWithinItsRange) {
  for (int I = 0; I < 2000; ++I) {
    uint16_t Id = NewPartId();
    EXPECT_GE(Id, 1);
    EXPECT_LE(Id, 9999 * 6 + 1);
  }
}

TEST_F(TracksTest, StoredFormCarriesThePartTableByteForByte) {
  NewTrack(7).AddEvent(EventNoteOn, 1, 60, 100, 0, 100);
  TPart& P = NewPart(7, 1, 1, -1);
  P.Reserved40 = 0xEE;
  P.Bounded = 1;
  P.Start = 250;
  P.Length = 2000;
  P.Reserved56[3] = 0x42;
  P.FKey = 0x70;
  P.Reserved68[0] = 9;
  P.Name[20] = 0x77; // a byte past the name's length goes back as read
  T.Name = "Song";
  const std::string Bytes = SavedTracks();
  ASSERT_EQ(Bytes.substr(Bytes.size() - 76, 4), std::string("\x01\0\0\0", 4));
  const std::string Record = Bytes.substr(Bytes.size() - 72);
  EXPECT_EQ(static_cast<uint8_t>(Record[40]), 0xEE);
  EXPECT_EQ(static_cast<uint8_t>(Record[41]), 1);
  EXPECT_EQ(static_cast<uint8_t>(Record[43]), 1);
  EXPECT_EQ(static_cast<uint8_t>(Record[44]), 250);
  EXPECT_EQ(static_cast<uint8_t>(Record[52]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(Record[59]), 0x42);
  EXPECT_EQ(static_cast<uint8_t>(Record[64]), 0x70);

  auto Other = std::make_unique<TMusic>();
  std::vector<Announcement> Seen;
  int32_t SeenCount = -1, SeenPosition = -1;
  Other->OnStateChange = [&](TMusicObject* S, int32_t State) {
    Seen.push_back({S, State});
    SeenCount = Other->Tracks.Count();
    SeenPosition = Other->Tracks.Position;
  };
  Other->Tracks.Position = 300;
  TMemoryStream S(Bytes);
  Other->Tracks.LoadFromStream(S);
  EXPECT_EQ(Other->Tracks.Count(), 2);
  EXPECT_EQ(Other->Tracks.PartCount, 1);
  EXPECT_EQ(Other->Tracks.Position, 0);
  EXPECT_EQ(Other->Tracks.Name, "Song");
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Sender, &Other->Tracks);
  // Announced before the load read anything: the handler saw the old song.
  EXPECT_EQ(SeenCount, 1);
  EXPECT_EQ(SeenPosition, 300);
  TMemoryStream Again;
  Other->Tracks.SaveToStream(Again);
  EXPECT_EQ(Again.Bytes(), Bytes);
}

TEST_F(TracksTest, MergeAppendsTracksAndLinksUnlinkedPartsToANewOne) {
  auto Source = std::make_unique<TMusic>();
  TTracks& ST = Source->Tracks;
  ST.Get(ST.AddNew(7))->Name = "drums";
  ST.Get(ST.AddNew(8))->Name = "bass";
  ST.SetPart(7, -1, "A");
  ST.SetPart(8, 7, "B");
  ST.SetPart(9, 7, "C");
  TMemoryStream S;
  ST.SaveToStream(S);

  T.Name = "Mine";
  NewPart(1, 0);
  const int32_t TracksBefore = T.Count();
  S.SetPosition(0);
  T.MergeFromStream(S);
  EXPECT_EQ(S.Remaining(), 0);
  ASSERT_EQ(T.Count(), TracksBefore + 2); // the stream's default item is dropped
  EXPECT_EQ(T.Get(TracksBefore)->Name, "drums");
  EXPECT_EQ(T.Get(TracksBefore)->Group, 7);
  EXPECT_EQ(T.Get(TracksBefore + 1)->Group, 8);
  EXPECT_EQ(T.Name, "Mine");
  ASSERT_EQ(T.PartCount, 5);
  const TPart& Merge = T.Parts[1];
  EXPECT_EQ(Merge.Link, -1);
  EXPECT_EQ(Merge.NameText(), "Mine");
  EXPECT_EQ(Merge.Kind, 0);
  EXPECT_GE(Merge.Id, 1);
  EXPECT_EQ(T.Parts[2].Id, 7);
  EXPECT_EQ(T.Parts[2].Link, Merge.Id);
  EXPECT_EQ(T.Parts[3].Link, 7);
  EXPECT_EQ(T.Parts[4].Link, 7);
  EXPECT_EQ(T.Parts[4].NameText(), "C");
}

TEST_F(TracksTest, DamagedTracksStreamsChangeNothing) {
  NewTrack(7).AddEvent(EventNoteOn, 1, 60, 100, 0, 100);
  NewPart(7, 1);
  const std::string Good = SavedTracks();
  auto WithPartCount = [&](int32_t N, size_t Records) {
    std::string B = Good.substr(0, Good.size() - 76);
    B.append(reinterpret_cast<const char*>(&N), 4);
    B.append(Records * 72, '\0');
    return B;
  };
  struct Case {
    const char* What;
    std::string Bytes;
  } Cases[] = {
      {"more parts than the table holds", WithPartCount(MaxParts + 1, MaxParts + 1)},
      {"part count beyond the bytes left", WithPartCount(3, 2)},
      {"negative part count", WithPartCount(-1, 0)},
      {"ends in a part record", Good.substr(0, Good.size() - 10)},
      {"ends before the part count", Good.substr(0, Good.size() - 74)},
      {"ends in a track", Good.substr(0, Good.size() - 200)},
      {"track count beyond the bytes left",
       [&] {
         std::string B = Good;
         // The item count follows a name string of one CR and the two header
         // words; its second byte makes it claim some 32000 tracks.
         B[9 + 1] = 0x7F;
         return B;
       }()},
  };
  auto Target = std::make_unique<TMusic>();
  TTracks& U = Target->Tracks;
  U.Get(U.AddNew(3))->Name = "keep";
  U.SetPart(3, -1, "kept");
  for (int32_t I = 0; I < 1000; ++I)
    U.SetPart(1000 + I, -1, "filler");
  int Calls = 0;
  Target->OnStateChange = [&](TMusicObject*, int32_t) { ++Calls; };
  Target->Modified = 0;
  TMemoryStream Before;
  U.SaveToStream(Before);
  for (const Case& C : Cases) {
    TMemoryStream S(C.Bytes);
    EXPECT_THROW(U.LoadFromStream(S), EStreamError) << C.What;
    TMemoryStream M2(C.Bytes);
    EXPECT_THROW(U.MergeFromStream(M2), EStreamError) << C.What;
    TMemoryStream After;
    U.SaveToStream(After);
    EXPECT_EQ(After.Bytes(), Before.Bytes()) << C.What;
  }
  // A sound stream whose parts would not fit behind the 1001 already there.
  std::string Many = WithPartCount(30, 30);
  TMemoryStream S(Many);
  EXPECT_THROW(U.MergeFromStream(S), EFormatError);
  TMemoryStream After;
  U.SaveToStream(After);
  EXPECT_EQ(After.Bytes(), Before.Bytes());
  // Each load announced the state before it read; no merge announces.
  EXPECT_EQ(Calls, static_cast<int>(std::size(Cases)));
  EXPECT_EQ(Target->Modified, 0);
}

// ---- part queues --------------------------------------------------------------

TEST_F(TracksTest, QueuePartKeepsALoopingPartOnceInLine) {
  TPart& Loop = NewPart(1, 1, 1);
  TPart& Once = NewPart(2, 1, 0);
  TPartQueue& Q = T.PartQueues[3];
  Q.Current = &Loop;
  T.QueuePart(3, &Loop); // current with an empty queue
  EXPECT_EQ(Q.Count, 0);
  T.QueuePart(3, &Once);
  T.QueuePart(3, &Once);
  EXPECT_EQ(Q.Count, 2);
  T.QueuePart(3, &Loop);
  T.QueuePart(3, &Loop); // already last in line
  EXPECT_EQ(Q.Count, 3);
  T.QueuePart(3, nullptr);
  T.QueuePart(3, nullptr);
  EXPECT_EQ(Q.Count, 5);
  while (Q.Count < MaxQueuedParts)
    T.QueuePart(3, &Once);
  T.QueuePart(3, &Once);
  EXPECT_EQ(Q.Count, MaxQueuedParts);
  T.QueuePart(-1, &Once); // slots outside the table are never used
  T.QueuePart(256, &Once);
  T.SetChord(256, 5);
  T.NextPart(300, 0);
}

TEST_F(TracksTest, NextPartTakesTheQueueThenFollowsNext) {
  TPart& P = NewPart(1, 1, 0);
  TPart& Q2 = NewPart(2, 1, 0);
  TPart& L = NewPart(3, 1, 1);
  TTrack& Member = NewTrack(1);
  Member.AddEvent(EventNoteOn, 1, 60, 100, 50, 10);
  Member.AddEvent(EventNoteOn, 1, 60, 100, 0, 10);
  TPartQueue& Q = T.PartQueues[0];
  T.QueuePart(0, &P);
  T.QueuePart(0, &Q2);
  T.NextPart(0, 480);
  EXPECT_EQ(Q.Current, &P);
  ASSERT_EQ(Q.Count, 1);
  EXPECT_EQ(Q.Items[0], &Q2);
  EXPECT_EQ(Member.StartOffset, 480); // the current part's tracks are sought
  EXPECT_EQ(Member.GetEvent(0)->Time, 0);

  struct Case {
    int32_t Next;
    TPart* Expected;
  } Cases[] = {{-1, &L}, {0, nullptr}, {3, &L}, {4242, nullptr}};
  for (const Case& C : Cases) {
    Q = TPartQueue{};
    Q.LastLoop = &L;
    Q.Current = &P;
    Q.Chord = 0x91;
    P.Next = C.Next;
    T.NextPart(0, 0);
    EXPECT_EQ(Q.Current, C.Expected) << C.Next;
    EXPECT_EQ(Q.Chord, C.Expected ? 0x91 : 0) << C.Next;
  }

  // A looping part stays current; an empty entry stops the slot.
  Q = TPartQueue{};
  Q.Current = &L;
  Q.Chord = 5;
  T.NextPart(0, 0);
  EXPECT_EQ(Q.Current, &L);
  EXPECT_EQ(Q.LastLoop, &L);
  T.QueuePart(0, T.FindPart(777));
  T.NextPart(0, 0);
  EXPECT_EQ(Q.Current, nullptr);
  EXPECT_EQ(Q.Chord, 0);
  EXPECT_EQ(Q.LastLoop, &L);

  TPart& Negative = NewPart(-5, 1, 1);
  T.QueuePart(0, &Negative);
  T.NextPart(0, 0);
  EXPECT_EQ(Q.Current, nullptr);
}

// A bounded part's tracks are sought to the position less its Start, an
// unbounded part's to the position: by NextPart when a section becomes
// current, and by PlayPart when a looping bounded part ends and starts again
// (a song part, which no NextPart follows, and a section that waits for a
// chord).
TEST(BoundedParts, AreSoughtToThePositionLessTheirStart) {
  struct Case {
    const char* Road;
    uint8_t Kind, Bounded;
    int32_t Start, Offset;
  } Cases[] = {
      {"next part", 1, 1, 300, 700},       {"next part", 1, 0, 300, 1000},
      {"next part", 1, 1, -200, 1200},     {"looping song part", 0, 1, 300, 700},
      {"looping section", 1, 1, 250, 750},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Road) + " bounded " + std::to_string(C.Bounded) + " start " +
                 std::to_string(C.Start));
    auto M = std::make_unique<TMusic>();
    TTracks& T = M->Tracks;
    TTrack* Member = T.Get(T.AddNew(4));
    Member->AddEvent(EventNoteOn, 1, 60, 100, 5000, 10); // keeps the song from ending
    T.SetPart(4, -1, "p");
    TPart* P = T.FindPart(4);
    P->Kind = C.Kind;
    P->Bounded = C.Bounded;
    P->Start = C.Start;
    P->Length = 100; // a bounded part has ended by position 1000
    P->Loop = std::string(C.Road) != "next part";
    if (!P->Loop) {
      T.QueuePart(0, P);
      T.NextPart(0, 1000);
    } else {
      // One 10 ms step at tempo 100 from 990: playing for a song part,
      // stopped (the free-running position) for a section.
      if (C.Kind == pkSong) {
        M->State = msPlaying;
        T.Position = 990;
      } else {
        T.PartQueues[0].Current = P;
        T.FreePosition = 990;
      }
      M->Clock = 10;
      T.Sequence();
    }
    EXPECT_EQ(Member->StartOffset, C.Offset);
  }
}

// ---- live key events ----------------------------------------------------------

TEST_F(TracksTest, KeysReachArmedTracksWhoseRangeHoldsThem) {
  TTrack& Low = NewTrack(0);
  Low.Armed = 1;
  Low.KeyHigh = 59;
  T.KeyEvent(EventNoteOn, 0, 0, 5, 100);
  EXPECT_EQ(Low.Engine.VoiceCount, 0);
  EXPECT_TRUE(M->PressedKeys.none());

  TTrack& Unarmed = NewTrack(0);
  TTrack& Mid = NewTrack(0); // index 3
  Mid.Armed = 1;
  T.KeyEvent(EventNoteOn, 7, 7, 4, 100);
  ASSERT_EQ(Mid.Engine.VoiceCount, 1);
  EXPECT_EQ(Mid.Engine.Voices[0].Id, 3 * 256 + 7 + 1);
  EXPECT_EQ(Mid.Engine.Voices[0].Note, 55);
  EXPECT_EQ(Low.Engine.VoiceCount, 1);
  EXPECT_EQ(Unarmed.Engine.VoiceCount, 0);
  EXPECT_TRUE(M->PressedKeys.test(55));
  T.KeyEvent(EventNoteOff, 7, 7, 4, -1);
  EXPECT_EQ(Mid.Engine.Voices[0].Released, 1);
  EXPECT_FALSE(M->PressedKeys.test(55));
}

TEST_F(TracksTest, ThePedalReachesEveryArmedTrack) {
  TTrack& Low = NewTrack(0);
  Low.KeyHigh = 40;
  TTrack& High = NewTrack(0);
  High.KeyLow = 80;
  TTrack& Rhythm = NewTrack(0, tkRhythm);
  TTrack& Wave = NewTrack(0, tkWave);
  TTrack& Unarmed = NewTrack(0);
  for (TTrack* Tr : {&Low, &High, &Rhythm, &Wave})
    Tr->Armed = 1;
  M->State = msRecording;
  T.Position = 1234;
  T.KeyEvent(EventPedalUp, 0, -1, 0, -1);
  EXPECT_EQ(Low.PedalDown, 0);
  EXPECT_EQ(High.PedalDown, 0);
  EXPECT_EQ(Rhythm.PedalDown, 1);
  EXPECT_EQ(Wave.PedalDown, 1);
  EXPECT_EQ(Unarmed.PedalDown, 1);
  for (TTrack* Tr : {&Low, &High}) {
    ASSERT_EQ(Tr->EventCount(), 1);
    EXPECT_EQ(Tr->GetEvent(0)->Kind, EventPedalUp);
    EXPECT_EQ(Tr->GetEvent(0)->Key, 32);
    EXPECT_EQ(Tr->GetEvent(0)->Time, 1234);
  }
  EXPECT_EQ(Rhythm.EventCount(), 0);
  EXPECT_TRUE(M->PressedKeys.none());
}

TEST_F(TracksTest, ThreeOrFourHeldKeysSetTheChordOfSlotZero) {
  TTrack& R = NewTrack(0, tkRhythm);
  R.Armed = 1;
  struct Press {
    int32_t Key;
    int32_t Chord; // of slot 0 after the key went down
  } Presses[] = {
      {0, 0}, {4, 0}, {7, 0x91}, {11, 0x891}, {14, 0x891}, // a fifth key changes nothing
  };
  for (const Press& P : Presses) {
    T.KeyEvent(EventNoteOn, P.Key, P.Key, 0, 100);
    EXPECT_EQ(T.PartQueues[0].Chord, P.Chord) << P.Key;
  }
  EXPECT_EQ(T.ChordKeys, 0x4891);
  T.KeyEvent(EventNoteOff, 14, 14, 0, -1); // releasing never changes the chord
  EXPECT_EQ(T.PartQueues[0].Chord, 0x891);
  EXPECT_EQ(T.ChordKeys, 0x891);
  T.KeyEvent(EventNoteOn, 26, 2, 2, 100); // note 26 folds onto bit 2
  EXPECT_EQ(T.PartQueues[0].Chord, 0x891);
  EXPECT_EQ(R.Engine.VoiceCount, 0);
}

TEST_F(TracksTest, WhileRecordingChordsAndPartsAreRecordedNotPerformed) {
  NewTrack(0);
  TTrack& R = NewTrack(0, tkRhythm); // index 2
  R.Armed = 1;
  for (int32_t I = 0; I < 10; ++I)
    R.AddEvent(EventTranspose, 1, 0, -1, 0, -1);
  M->State = msRecording;
  T.Position = 700;
  for (int32_t Key : {0, 4, 7})
    T.KeyEvent(EventNoteOn, Key, Key, 0, 100);
  ASSERT_EQ(R.EventCount(), 11);
  const TTrackEvent& C = *R.GetEvent(10);
  EXPECT_EQ(C.Kind, EventChord);
  EXPECT_EQ(C.Id, 10 * 65536 + 2 * 256 + 1);
  EXPECT_EQ(C.Key, 0x91);
  EXPECT_EQ(C.Duration, 25);
  EXPECT_EQ(C.Time, 700);
  EXPECT_EQ(T.PartQueues[0].Chord, 0);
  T.RhythmEvent(EventPart, -2);
  ASSERT_EQ(R.EventCount(), 12);
  EXPECT_EQ(R.GetEvent(11)->Id, 11 * 65536 + 2 * 256 + 1);
  EXPECT_EQ(R.GetEvent(11)->Duration, 100);
  EXPECT_EQ(T.PartQueues[0].Count, 0);
}

TEST_F(TracksTest, FunctionKeysQueuePartsOnBehalfOfEachArmedRhythmTrack) {
  TPart& P = NewPart(12, 1);
  for (int I = 0; I < 2; ++I)
    NewTrack(0, tkRhythm).Armed = 1;
  NewTrack(0, tkRhythm);
  NewTrack(0, tkMusic).Armed = 1;
  T.RhythmEvent(EventPart, -2);
  ASSERT_EQ(T.PartQueues[0].Count, 2);
  EXPECT_EQ(T.PartQueues[0].Items[0], nullptr);
  T.RhythmEvent(EventPart, 12);
  ASSERT_EQ(T.PartQueues[0].Count, 4);
  EXPECT_EQ(T.PartQueues[0].Items[3], &P);
}

TEST_F(TracksTest, InputAudioIsRecordedOnlyWhileRecording) {
  NewTrack(0);
  TTrack& W = NewTrack(0, tkWave); // index 2
  W.Armed = 1;
  TTrack& Off = NewTrack(0, tkWave);
  std::vector<int16_t> Block(960, 5);
  M->State = msPlaying;
  T.RecordWave(EventWave, Block.data(), 480, 128);
  EXPECT_EQ(W.EventCount(), 0);
  M->State = msRecording;
  T.Position = 40;
  T.RecordWave(EventWave, Block.data(), 480, 128);
  ASSERT_EQ(W.EventCount(), 1);
  EXPECT_EQ(W.GetEvent(0)->Id, 2 * 256 + 1);
  EXPECT_EQ(W.GetEvent(0)->Time, 40);
  EXPECT_EQ(Off.EventCount(), 0);
}

// ---- the sequencer ------------------------------------------------------------

TEST_F(TracksTest, PositionFollowsClockTimesTempo) {
  NewTrack(0).AddEvent(EventNoteOn, 1, 60, 100, 100000, 10); // a long song
  for (const tempotest::TTempoCase& C : tempotest::TempoCases) {
    SCOPED_TRACE(C.Tempo);
    M->Tempo = C.Tempo;
    M->State = msPlaying;
    T.SetPosition(0);
    T.LastClock = M->Clock;
    Step(C.Blocks);
    EXPECT_EQ(T.Position, C.Position);
    EXPECT_EQ(T.FreeClock, M->Clock);
    // Stopped, the free-running position keeps the same pace. Every case
    // ends on a whole unit, so none leaves a fraction to the next.
    M->State = msStopped;
    const int32_t Free = T.FreePosition;
    Step(C.Blocks);
    EXPECT_EQ(T.FreePosition - Free, C.Position);
  }
  // Paused: nothing moves but the clock it follows.
  M->State = msPlayPaused;
  const int32_t Held = T.Position;
  Step(5);
  EXPECT_EQ(T.Position, Held);
  EXPECT_EQ(T.LastClock, M->Clock);
  M->State = msPlaying;
  Step();
  EXPECT_EQ(T.Position, Held + 50);
  // The wave export moves the position itself.
  T.FollowClock = 0;
  Step();
  EXPECT_EQ(T.Position, Held + 50);
}

TEST_F(TracksTest, APositionSetAnewCarriesNoFractionOfAUnit) {
  // At tempo 59 a block leaves nine tenths of a unit over, and the next block
  // would then move 6 units. A position set other than by the clock starts
  // afresh: its next block moves 5.
  NewTrack(0).AddEvent(EventNoteOn, 1, 60, 100, 0, 2000);
  const std::string Song = SavedTracks();
  auto Load = [&] {
    TMemoryStream S(Song);
    T.LoadFromStream(S);
  };
  struct Case {
    const char* Name;
    bool Free; // the free-running position rather than the song's
    std::function<void()> Set;
  };
  const Case Cases[] = {
      {"set position", false, [&] { T.SetPosition(300); }},
      {"rewind", false, [&] { T.Rewind(); }},
      {"go to the end", false, [&] { T.GoEnd(); }},
      {"play", false, [&] { M->Play(); }},
      {"record", false, [&] { M->Record(); }},
      {"stop", false, [&] { M->Stop(); }},
      {"the end of the song", false,
       [&] {
         M->State = msPlaying;
         Step();
       }},
      {"load", false, Load},
      {"load", true, Load},
  };
  M->Tempo = 59;
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + (C.Free ? ", stopped" : ""));
    const int32_t State = C.Free ? msStopped : msRecording; // recording runs past the end
    int32_t& Position = C.Free ? T.FreePosition : T.Position;
    T.SetPosition(1990);
    M->State = State;
    T.LastClock = T.FreeClock = M->Clock;
    const int32_t Before = Position;
    Step(); // leaves 0.9 over
    ASSERT_EQ(Position, Before + 5);
    C.Set();
    M->State = State;
    T.LastClock = T.FreeClock = M->Clock;
    const int32_t Set = Position;
    Step();
    EXPECT_EQ(Position, Set + 5);
  }
}

TEST_F(TracksTest, MetronomeClicksAtBarAndBeatLines) {
  NewTrack(0).AddEvent(EventNoteOn, 1, 60, 100, 100000, 10);
  struct Case {
    uint8_t Long, Short;
    std::vector<int32_t> Notes;
  } Cases[] = {
      {1, 0, {60}},
      {0, 1, {48}},
      {1, 1, {60, 48}},
      {0, 0, {}},
  };
  M->State = msPlaying;
  for (const Case& C : Cases) {
    M->MetronomeLong = C.Long;
    M->MetronomeShort = C.Short;
    T.Position = 995;
    T.LastClock = M->Clock;
    T.LastBar = 0;
    T.LastBeat = 3;
    M->Engine.ClearVoices();
    Step(); // 995 -> 1005
    std::vector<int32_t> Notes;
    for (int32_t I = 0; I < M->Engine.VoiceCount; ++I) {
      Notes.push_back(M->Engine.Voices[I].Note);
      EXPECT_EQ(M->Engine.Voices[I].Released, 1);
    }
    EXPECT_EQ(Notes, C.Notes) << int(C.Long) << int(C.Short);
    EXPECT_EQ(T.LastBar, 1);
    EXPECT_EQ(T.LastBeat, 4);
    Step(); // 1015: no line crossed
    EXPECT_EQ(M->Engine.VoiceCount, static_cast<int32_t>(C.Notes.size()));
  }
  // A bar click is louder than a beat click.
  M->MetronomeLong = M->MetronomeShort = 1;
  T.Position = 1995;
  M->Engine.ClearVoices();
  Step();
  ASSERT_EQ(M->Engine.VoiceCount, 2);
  EXPECT_GT(M->Engine.Voices[0].LevelL, M->Engine.Voices[1].LevelL);
}

TEST_F(TracksTest, TheSongEndsWhenPlayingReachesItsEnd) {
  Listen();
  M->State = msPlaying;
  Step();
  EXPECT_EQ(M->State, msStopped);
  ASSERT_EQ(Announced.size(), 1u);
  EXPECT_EQ(Announced[0].Sender, &T);
  EXPECT_EQ(Announced[0].State, msStopped);

  // A queued entry holds the song open for the step that takes it.
  Announced.clear();
  M->State = msPlaying;
  T.QueuePart(9, nullptr);
  Step();
  EXPECT_EQ(M->State, msPlaying);
  Step();
  EXPECT_EQ(M->State, msStopped);

  // A song of 505 units stops at its end, voices released, queues emptied.
  TTrack& Tr = NewTrack(0);
  NewPart(0, 0);
  Tr.AddEvent(EventNoteOn, 1, 60, 100, 0, 505);
  Tr.Seek(0);
  TPart& Section = NewPart(40, 1, 1);
  T.PartQueues[5].Current = &Section;
  T.Position = 0;
  T.LastClock = M->Clock;
  M->State = msPlaying;
  Step(50);
  EXPECT_EQ(M->State, msPlaying);
  EXPECT_EQ(Tr.Engine.VoiceCount, 1);
  Step();
  EXPECT_EQ(M->State, msStopped);
  EXPECT_EQ(T.Position, 505);
  EXPECT_EQ(Tr.Engine.Voices[0].Released, 1);
  EXPECT_EQ(T.PartQueues[5].Current, nullptr);

  // Recording never ends by itself.
  T.Position = 0;
  M->State = msRecording;
  Step(100);
  EXPECT_EQ(M->State, msRecording);
  EXPECT_EQ(T.Position, 1000);
}

TEST_F(TracksTest, SoloAndMuteActOnSongPartsButNotOnSections) {
  NewPart(0, 0);
  NewPart(40, 1, 1);
  M->Instruments.Get(0)->NoTranspose = 1; // sections play without a chord
  auto Member = [&](int32_t Group) -> TTrack& {
    TTrack& Tr = NewTrack(Group);
    Tr.AddEvent(EventNoteOn, 1, 60, 100, 0, 5000);
    Tr.AddEvent(EventNoteOn, 2, 62, 100, 100000, 10);
    return Tr;
  };
  TTrack& Plain = Member(0);
  TTrack& Muted = Member(0);
  Muted.Mute = 1;
  Muted.PlayEvent(EventNoteOn, 9, 70, 0, 100, -1); // sounding before: silenced
  TTrack& MutedInSection = Member(40);
  MutedInSection.Mute = 1;
  T.QueuePart(1, T.FindPart(40));
  M->State = msPlaying;
  Step();
  EXPECT_EQ(Plain.Engine.VoiceCount, 1);
  EXPECT_EQ(Muted.Engine.VoiceCount, 0);
  EXPECT_EQ(MutedInSection.Engine.VoiceCount, 1);

  TTrack& Soloed = Member(0);
  Soloed.Solo = 1;
  Step();
  EXPECT_EQ(Soloed.Engine.VoiceCount, 1);
  EXPECT_EQ(Plain.Engine.VoiceCount, 0);
  EXPECT_EQ(MutedInSection.Engine.VoiceCount, 1);
}

TEST_F(TracksTest, SectionsRunFreeWhileStopped) {
  TPart& P = NewPart(40, 1, 1);
  M->Instruments.Get(0)->NoTranspose = 1;
  TTrack& Tr = NewTrack(40);
  Tr.AddEvent(EventNoteOn, 1, 60, 100, 0, 0);
  Tr.AddEvent(EventNoteOn, 2, 64, 100, 500, 0);
  T.QueuePart(2, &P);
  M->State = msStopped;
  Step();
  EXPECT_EQ(T.FreePosition, 10);
  EXPECT_EQ(T.Position, 0);
  EXPECT_EQ(T.PartQueues[2].Current, &P);
  EXPECT_EQ(Tr.StartOffset, 10);
  EXPECT_EQ(Tr.Engine.VoiceCount, 1);
  Step(50);
  EXPECT_EQ(T.FreePosition, 510);
  EXPECT_EQ(Tr.Engine.VoiceCount, 2);
  EXPECT_EQ(M->State, msStopped);

  // A pause holds the free position; the next stopped step catches up.
  M->State = msPlayPaused;
  Step(3);
  EXPECT_EQ(T.FreePosition, 510);
  M->State = msStopped;
  Step();
  EXPECT_EQ(T.FreePosition, 550);
}

TEST_F(TracksTest, ASectionWaitsForAChordThenPlaysFromItsStart) {
  TPart& P = NewPart(40, 1, 1);
  TTrack& Tr = NewTrack(40);
  Tr.AddEvent(EventNoteOn, 1, 60, 100, 0, 0);
  T.QueuePart(0, &P);
  M->State = msStopped;
  Step(20);
  EXPECT_EQ(Tr.Engine.VoiceCount, 0);
  EXPECT_EQ(T.PartQueues[0].Current, &P);
  T.SetChord(0, (1 << 12) | (1 << 16) | (1 << 19)); // C major over the track's own root
  Step();
  ASSERT_EQ(Tr.Engine.VoiceCount, 1);
  EXPECT_EQ(Tr.Engine.Voices[0].Note, 60);
}

// A slot with no part, current or queued, keeps no chord: the next block
// drops it, playing or stopped, so that a section queued there later waits
// for a chord of its own rather than sounding one held long before.
TEST_F(TracksTest, AnIdleSlotDropsItsChordAtTheNextBlock) {
  TPart& P = NewPart(40, 1, 1);
  TTrack& Tr = NewTrack(40);
  Tr.AddEvent(EventNoteOn, 1, 60, 100, 0, 0);
  NewTrack(0).AddEvent(EventNoteOn, 1, 60, 100, 100000, 10); // a song that plays on
  const int32_t CMajor = (1 << 12) | (1 << 16) | (1 << 19);
  for (int32_t State : {msPlaying, msStopped}) {
    M->State = State;
    for (int32_t S : {0, PartQueueSlots - 1})
      T.SetChord(S, CMajor);
    Step();
    for (int32_t S : {0, PartQueueSlots - 1})
      EXPECT_EQ(T.PartQueues[static_cast<size_t>(S)].Chord, 0)
          << "state " << State << " slot " << S;
  }
  M->State = msStopped;
  T.QueuePart(0, &P);
  Step(3);
  EXPECT_EQ(T.PartQueues[0].Current, &P);
  EXPECT_EQ(Tr.Engine.VoiceCount, 0);
}

TEST_F(TracksTest, PositionOperationsStayWithinTheSong) {
  NewPart(40, 1);
  TTrack& Song = NewTrack(0);
  Song.AddEvent(EventNoteOn, 1, 60, 100, 0, 1200);
  TTrack& Rhythm = NewTrack(0, tkRhythm);
  Rhythm.AddEvent(EventPart, 1, 40, -1, 0, 100);
  Rhythm.AddEvent(EventPart, 1, 40, -1, 500, 100);
  TTrack& Section = NewTrack(40);
  Section.AddEvent(EventNoteOn, 1, 60, 100, 0, 9000);
  EXPECT_EQ(T.EndTime(-1), 1200);
  EXPECT_EQ(T.EndTime(40), 9000);
  EXPECT_EQ(T.EndTime(41), 0);

  struct Case {
    int32_t Asked, Set;
  } Cases[] = {{-5, 0}, {5000, 1200}, {300, 300}};
  for (const Case& C : Cases) {
    Song.PlayEvent(EventNoteOn, 5, 60, 0, 100, -1);
    Song.Cursor = 1;
    T.SetPosition(C.Asked);
    EXPECT_EQ(T.Position, C.Set) << C.Asked;
    EXPECT_EQ(Song.Engine.VoiceCount, 0);
    EXPECT_EQ(Song.Cursor, 0);
  }
  EXPECT_EQ(Rhythm.Cursor, 1); // the first part event at or after 300
  T.GoEnd();
  EXPECT_EQ(T.Position, 1200);
  EXPECT_EQ(Rhythm.Cursor, 2);
  T.Rewind();
  EXPECT_EQ(T.Position, 0);
}

namespace {

// A song track of a few hundred events as recordings and imports leave them:
// notes of up to 3000 units, or where asked of every length (open ones, long
// ones, Duration 0), their note-offs,
// pedal, transposition and level events, and where asked part and chord
// events and a take. Recorded over, its list is out of time order: what was
// played over the song's first half follows the rest.
void FillSong(TTrack& Tr, uint32_t Seed, bool RecordedOver, bool AnyLength, bool Extras) {
  std::vector<TEventFields> E;
  auto Next = [&Seed](uint32_t N) {
    Seed = Seed * 1103515245u + 12345u;
    return static_cast<int32_t>((Seed >> 8) % N);
  };
  for (int32_t I = 0; I < 160; ++I) {
    const int32_t Time = Next(60000), Key = 36 + Next(48), Id = 1000 + I;
    const int32_t Lengths[] = {100, 250, 900, 3000, 20000, -1, 0};
    const int32_t Duration = Lengths[Next(AnyLength && I % 9 == 0 ? 7 : 4)];
    E.push_back({EventNoteOn, Id, Key, 100, Time, Duration});
    if (Duration >= 0) E.push_back({EventNoteOff, Id, Key, -1, Time + Duration + Next(2), -1});
  }
  for (int32_t Time = 700; Time < 60000; Time += 1900)
    E.push_back({Time % 3 ? EventPedalDown : EventPedalUp, 0, 32, -1, Time, -1});
  for (int32_t Time = 5000; Time < 60000; Time += 17000)
    E.push_back({EventTranspose, 0, Time % 5 - 2, -1, Time, -1});
  for (int32_t Time = 300; Time < 60000; Time += 4100)
    E.push_back({EventLevel, 0, 0, 40 + Time % 80, Time, -1});
  if (Extras) {
    E.push_back({EventPart, RecordedEventId(1, 2), 40, -1, 33000, 100});
    E.push_back({EventChord, RecordedEventId(2, 2), 0x91, -1, 41000, 25});
    E.push_back({EventWave, 5, 0, 128, 52000, 600});
    E.push_back({EventNoteOff, 5, 0, -1, 52600, -1});
  }
  auto ByTime = [](const TEventFields& A, const TEventFields& B) { return A.Time < B.Time; };
  std::stable_sort(E.begin(), E.end(), ByTime);
  if (RecordedOver) // the first half recorded again, after the rest
    std::rotate(E.begin(), E.begin() + static_cast<std::ptrdiff_t>(E.size() / 2), E.end());
  for (const TEventFields& F : E) {
    Tr.AddEvent(F.Kind, F.Id, F.Key, F.Velocity, F.Time, F.Duration);
    if (F.Kind != EventWave) continue;
    auto C = std::make_unique<TWaveChunk>();
    C->Rate = static_cast<uint16_t>(SampleRate);
    C->Frames = 64;
    C->Data = std::make_unique<int16_t[]>(128);
    Tr.Events.back().Chunk = std::move(C);
  }
}

// What a track leaves behind for the blocks that follow: its cursor, the
// event it fetched, its pedal and transposition, and its voices.
std::string PlaybackState(const TTrack& Tr) {
  std::string S = std::to_string(Tr.Cursor) + " pending " + std::to_string(Tr.Pending.Kind) + "/" +
                  std::to_string(Tr.Pending.Id) + "/" + std::to_string(Tr.Pending.Key) + "/" +
                  std::to_string(Tr.Pending.Time) + " pedal " + std::to_string(Tr.PedalDown) +
                  " transposition " + std::to_string(Tr.Transposition) + " voices";
  for (int32_t V = 0; V < Tr.Engine.VoiceCount; ++V) {
    const TVoice& X = Tr.Engine.Voices[V];
    for (int32_t F : {X.Id, X.Kind, X.Note, X.Step, X.Duration, X.LevelL, X.LevelR, X.Pedal,
                      int32_t{X.Released}, X.Position})
      S += " " + std::to_string(F);
    S += ";";
  }
  return S;
}

std::string QueueState(const TTracks& T) {
  std::string S;
  for (int32_t Q = 0; Q < 4; ++Q) {
    const TPartQueue& P = T.PartQueues[static_cast<size_t>(Q)];
    S += std::to_string(P.Count) + "/" + std::to_string(P.Chord) + " ";
  }
  return S;
}

} // namespace

// Playback from the middle starts each track near the position rather than
// performing every event before it; what it sounds must be what performing
// them all from the first event sounds. Two documents hold the same song:
// in one the track starts from its index, in the other the index is out of
// date, so the track walks from its first event. They are compared after each
// of the first blocks.
TEST_F(TracksTest, PlayingFromTheMiddleSoundsAsTheWalkFromTheStart) {
  // Advance is how far each block moved the position: 0 as after a jump, 10
  // as a block at tempo 100 moves it, 35 at tempo 350.
  struct Case {
    bool RecordedOver, AnyLength, Extras;
    int32_t Chord, Advance;
  } Lists[] = {{false, false, false, 0, 0},     {false, true, false, 0, 0},
               {false, true, true, 0, 0},       {false, false, false, 0x214, 0},
               {false, true, false, 0x214, 0},  {true, false, false, 0, 0},
               {true, true, true, 0, 0},        {false, true, true, 0, 10},
               {false, true, false, 0x214, 10}, {true, true, true, 0, 10},
               {false, true, true, 0, 35}};
  const int32_t Positions[] = {0, 5, 690, 1000, 12345, 29999, 33000, 41010, 52300, 59990, 70000};
  for (const Case& L : Lists) {
    for (int32_t Seed = 1; Seed <= 3; ++Seed) {
      TMusic Walked;
      TTrack* Tracks[2];
      for (int32_t D = 0; D < 2; ++D) {
        TMusic& Doc = D ? Walked : *M;
        if (!Doc.Tracks.FindPart(40)) Doc.Tracks.SetPart(40, -1, "section");
        Tracks[D] = Doc.Tracks.Get(Doc.Tracks.AddNew(0));
        FillSong(*Tracks[D], static_cast<uint32_t>(Seed), L.RecordedOver, L.AnyLength, L.Extras);
        Tracks[D]->SustainMode = smFollowPedal;
      }
      // Every note's end is a position where a note is struck or not.
      std::vector<int32_t> At(std::begin(Positions), std::end(Positions));
      for (const TTrackEvent& E : Tracks[0]->Events)
        if (E.Kind == EventNoteOn && E.Duration >= 0 && At.size() < 60)
          At.insert(At.end(),
                    {E.Time + E.Duration, E.Time + E.Duration + 1, E.Time + E.Duration + L.Advance,
                     E.Time + E.Duration + L.Advance + 1});
      const TPart Song{};
      for (int32_t P : At) {
        for (int32_t D = 0; D < 2; ++D) {
          TTracks& Ts = D ? Walked.Tracks : T;
          Ts.ClearQueues();
          Ts.SetPosition(P);
          if (D) Tracks[D]->EventsChanged();
        }
        for (int32_t B = 0; B < 4; ++B) {
          const bool Fast = Tracks[0]->PlayUntil(P + 10 * B, Song, L.Chord, L.Advance);
          EXPECT_EQ(Tracks[1]->PlayUntil(P + 10 * B, Song, L.Chord, L.Advance), Fast);
          for (TTrack* Tr : Tracks)
            Tr->Engine.Render(FramesPerBlock);
          ASSERT_EQ(PlaybackState(*Tracks[0]), PlaybackState(*Tracks[1]))
              << "seed " << Seed << " position " << P << " block " << B << " out of order "
              << L.RecordedOver << " any length " << L.AnyLength << " extras " << L.Extras
              << " chord " << L.Chord << " advance " << L.Advance;
          EXPECT_EQ(QueueState(T), QueueState(Walked.Tracks)) << P;
        }
      }
      T.RemoveTrack(Tracks[0], M->Lock);
    }
  }
}

// The song's parts and tracks are counted once, and again wherever something
// they rest on changed: after each change below the song's end, and whether
// the section's track plays with the song, are what they would be were the
// song counted afresh.
TEST_F(TracksTest, TheSongFollowsEveryChangeOfItsPartsAndTracks) {
  NewPart(1, 0);
  NewPart(2, 1);
  TTrack& A = NewTrack(1);
  A.AddEvent(EventNoteOn, 1, 60, 100, 0, 1000);
  TTrack& B = NewTrack(2);
  B.AddEvent(EventNoteOn, 2, 60, 100, 0, 5000);
  B.AddEvent(EventNoteOn, 3, 64, 100, 0, 5000);
  TTrack& A2 = NewTrack(1); // the song part's second track, behind the section's
  A2.AddEvent(EventNoteOn, 6, 60, 100, 0, 900);
  TTrack* Extra = nullptr;
  struct Case {
    const char* What;
    std::function<void()> Change;
    int32_t End;
    bool SectionPlays;
    bool SongPlays = true;
  } Cases[] = {
      {"as built", [] {}, 1000, false},
      {"the section's track joins the song part", [&] { B.Group = 1; }, 5000, true},
      {"and goes back", [&] { B.Group = 2; }, 1000, false},
      {"the section becomes a song part", [&] { T.FindPart(2)->Kind = 0; }, 5000, true},
      {"and a section again", [&] { T.FindPart(2)->Kind = 1; }, 1000, false},
      {"its id changes", [&] { T.FindPart(2)->Id = 3; }, 5000, false},
      {"and back", [&] { T.FindPart(3)->Id = 2; }, 1000, false},
      {"a track of no part",
       [&] {
         Extra = &NewTrack(9);
         Extra->AddEvent(EventNoteOn, 4, 60, 100, 0, 7000);
       },
       7000, false},
      {"is removed", [&] { T.RemoveTrack(Extra, M->Lock); }, 1000, false},
      {"a song event later on", [&] { A.AddEvent(EventNoteOn, 5, 60, 100, 2000, 500); }, 2500,
       false},
      {"a part added for the section's group",
       [&] {
         T.Parts[0].Id = 7; // the song part now names no track: A counts on
         T.SetPart(2, -1, "");
       },
       2500, false, false},
      {"the table cleared", [&] { T.PartCount = 0; }, 5000, false, false},
  };
  for (const Case& C : Cases) {
    C.Change();
    EXPECT_EQ(T.EndTime(-1), C.End) << C.What;
    // A block while playing: a song part's tracks fetch their first event.
    for (TTrack* Tr : {&A, &B, &A2})
      Tr->Seek(0);
    M->State = msPlaying;
    T.Position = 0;
    Step();
    M->State = msStopped;
    EXPECT_EQ(B.Cursor > 0, C.SectionPlays) << C.What;
    EXPECT_EQ(A.Cursor > 0, C.SongPlays) << C.What;
    EXPECT_EQ(A2.Cursor > 0, C.SongPlays) << C.What;
  }
}

TEST_F(TracksTest, RemoveStartBlankShiftsTheSongByWholeBars) {
  NewPart(40, 1);
  struct Case {
    int32_t Earliest, Shift;
  } Cases[] = {{2350, 2000}, {999, 0}, {1000, 1000}};
  for (const Case& C : Cases) {
    auto Doc = std::make_unique<TMusic>();
    TTracks& U = Doc->Tracks;
    U.SetPart(40, -1, "section");
    U.Parts[0].Kind = 1;
    TTrack& A = *U.Get(U.AddNew(0));
    A.AddEvent(EventNoteOn, 1, 60, 100, C.Earliest + 500, 10);
    A.AddEvent(EventNoteOn, 1, 60, 100, C.Earliest + 100, 10);
    TTrack& B = *U.Get(U.AddNew(0));
    B.AddEvent(EventNoteOn, 1, 60, 100, C.Earliest, 10);
    TTrack& S = *U.Get(U.AddNew(40));
    S.AddEvent(EventNoteOn, 1, 60, 100, 3000, 10);
    U.Position = 4000;
    U.RemoveStartBlank(Doc->Lock);
    EXPECT_EQ(A.GetEvent(0)->Time, C.Earliest + 100 - C.Shift) << C.Earliest; // sorted
    EXPECT_EQ(A.GetEvent(1)->Time, C.Earliest + 500 - C.Shift);
    EXPECT_EQ(B.GetEvent(0)->Time, C.Earliest - C.Shift);
    EXPECT_EQ(S.GetEvent(0)->Time, 3000);
    EXPECT_EQ(U.Position, 4000);
  }
  T.RemoveStartBlank(M->Lock); // no song events: nothing to do
}

// The transport sorts a list out of time order before it takes the lock,
// stably, a list with recorded audio keeping each take's chunk, and leaves
// sorted lists as they are.
TEST_F(TracksTest, SortEventsSortsStablyAndLeavesSortedListsAlone) {
  TTrack& A = NewTrack(0);
  TTrack& W = NewTrack(0, tkWave);
  TTrack& B = NewTrack(0);
  const int32_t Times[] = {50, 10, 50, 10, 30};
  for (int32_t I = 0; I < 5; ++I) {
    A.AddEvent(EventNoteOn, I + 1, 60, 100, Times[I], 5);
    W.AddEvent(EventWave, I + 1, 0, 128, Times[I], 5);
    B.AddEvent(EventNoteOn, I + 1, 60, 100, I * 10, 5);
  }
  W.Events[2].Chunk = std::make_unique<TWaveChunk>();
  const TWaveChunk* Take = W.Events[2].Chunk.get();
  const TTrackEvent* Kept = B.Events.data();
  T.SortEvents(M->Lock);
  for (TTrack* Tr : {&A, &W}) {
    std::vector<int32_t> Ids;
    for (const TTrackEvent& E : Tr->Events)
      Ids.push_back(E.Id);
    EXPECT_EQ(Ids, (std::vector<int32_t>{2, 4, 5, 1, 3}));
  }
  EXPECT_EQ(W.Events[4].Chunk.get(), Take);
  EXPECT_EQ(B.Events.data(), Kept);
}

// Thirty seconds of input recorded as the audio thread records it into
// one, five or eight armed wave tracks: a sequencer step and the input
// block, every 10 ms. With the window's thread keeping the stock (every
// 100 ms, as its idle timer does) the audio thread neither allocates nor
// frees, however many tracks record; with that thread stalled it allocates
// rather than drop audio. Either way the takes hold every frame in order,
// cut where they were, around an event recorded earlier that lies within
// the input's time.
namespace {
std::atomic<bool> OnAudioThread{false};
std::atomic<int64_t> AudioFrees{0};
} // namespace

TEST_F(TracksTest, RecordingAllocatesAndFreesNothingOnTheAudioThread) {
  constexpr int32_t Blocks = 3000, Frames = 480;
  auto Sample = [](int64_t At) { return static_cast<int16_t>(At * 7 % 30011); };
  for (const int32_t Takes : {1, 5, 8}) {
    for (const bool Kept : {true, false}) {
      SCOPED_TRACE(std::to_string(Takes) + (Kept ? " takes, stock kept" : " takes, stalled"));
      TMusic Doc;
      std::vector<TTrack*> W;
      for (int32_t I = 0; I < Takes; ++I) {
        W.push_back(Doc.Tracks.Get(Doc.Tracks.AddNew(0)));
        W.back()->Kind = tkWave;
        W.back()->Armed = 1;
      }
      W[0]->AddEvent(EventNoteOn, 9, 60, 100, 12000, 100);
      Doc.Record();
      std::vector<int16_t> In(2 * Frames);
      int64_t Allocated = 0;
      AudioFrees = 0;
      test::heap::OnFree = [](void*) {
        if (OnAudioThread) ++AudioFrees;
      };
      for (int32_t B = 0; B < Blocks; ++B) {
        for (size_t I = 0; I < In.size(); ++I)
          In[I] = Sample(int64_t{B} * 2 * Frames + static_cast<int64_t>(I));
        const int64_t Before = test::heap::Allocations;
        OnAudioThread = true;
        Doc.Clock += 10;
        Doc.Tracks.Sequence();
        Doc.Tracks.RecordWave(EventWave, In.data(), Frames, 128);
        OnAudioThread = false;
        Allocated += test::heap::Allocations - Before;
        if (Kept && B % 10 == 9) Doc.KeepRecordingRoom();
      }
      test::heap::OnFree = nullptr;
      if (AllocationsCounted && Kept) {
        EXPECT_EQ(Allocated, 0);
        EXPECT_EQ(AudioFrees, 0);
      }
      for (TTrack* T : W) {
        ASSERT_TRUE(std::is_sorted(T->Events.begin(), T->Events.end(),
                                   [](const auto& A, const auto& B) { return A.Time < B.Time; }));
        int64_t Got = 0, Cut = 0;
        bool InOrder = true;
        for (const TTrackEvent& E : T->Events) {
          if (E.Kind != EventWave) continue;
          ++Cut;
          for (int64_t I = 0; I < int64_t{E.Chunk->Frames} * 2; ++I)
            InOrder = InOrder && E.Chunk->Data[static_cast<size_t>(I)] == Sample(Got * 2 + I);
          Got += E.Chunk->Frames;
        }
        EXPECT_EQ(Got, int64_t{Blocks} * Frames);
        EXPECT_TRUE(InOrder);
        // A take is cut once it holds more than the cut: 274 blocks each.
        EXPECT_EQ(Cut, (Blocks + 273) / 274);
      }
      // Stopped, the stock and what the takes outgrew are let go.
      Doc.Stop();
      Doc.KeepRecordingRoom();
      EXPECT_EQ(Doc.Tracks.Reserve.GivenBack(), 0);
      EXPECT_EQ(Doc.Tracks.Reserve.SpareChunks(), 0);
      for (int32_t S = 0; S < TTakeReserve::Sizes; ++S)
        EXPECT_EQ(Doc.Tracks.Reserve.InStock(S), 0);
    }
  }
}

// Remove Start Blank and the order the transport puts a list in find the
// list's time order with the engine lock free. When the audio thread
// meanwhile records into that list or sorts it, the order found no longer
// fits: the edit starts over, so that the recorded event stays and the list
// ends in time order.
namespace {
struct TChangeMeanwhile {
  TMusic* Doc = nullptr;
  TTrack* Track = nullptr;
  std::size_t AtSize = 0; // the allocation made while the order is found
  bool Grow = false;      // record an event, or sort the list
  int Done = 0, LockHeld = 0;
};
TChangeMeanwhile Meanwhile;
} // namespace

TEST_F(TracksTest, AListEditStartsOverWhenTheListChangesMeanwhile) {
  if (!AllocationsCounted) GTEST_SKIP() << "not counted under the address sanitizer";
  constexpr int32_t N = 1000;
  constexpr int32_t RecordedId = 777777;
  for (const bool Blank : {true, false}) {
    for (const bool Grow : {true, false}) {
      SCOPED_TRACE(std::string(Blank ? "Remove Start Blank" : "the transport's sort") +
                   (Grow ? ", recorded into" : ", sorted"));
      auto Doc = std::make_unique<TMusic>();
      TTrack& A = *Doc->Tracks.Get(Doc->Tracks.AddNew(0));
      A.Events.reserve(N + 8);        // what is recorded meanwhile needs no new room
      for (int32_t I = 0; I < N; ++I) // out of time order, the earliest at 1000
        A.AddEvent(EventNoteOn, I, 60, 100, 1000 + (I * 7919) % 5000, 10);
      // The room for the list in its new order is taken once the order is
      // known, between the copy and the move.
      Meanwhile = {Doc.get(), &A, N * sizeof(TTrackEvent), Grow, 0, 0};
      test::heap::OnAllocate = [](std::size_t Size) {
        TChangeMeanwhile& C = Meanwhile;
        if (Size != C.AtSize || C.Done) return;
        ++C.Done;
        if (!C.Doc->Lock.try_lock()) {
          ++C.LockHeld;
          return;
        }
        if (C.Grow)
          C.Track->InsertEvent(EventNoteOn, RecordedId, 61, 100, 5000, 10);
        else
          C.Track->Seek(0); // as a section's start on the audio thread sorts it
        C.Doc->Lock.unlock();
      };
      if (Blank)
        Doc->Tracks.RemoveStartBlank(Doc->Lock);
      else
        Doc->Tracks.SortEvents(Doc->Lock);
      test::heap::OnAllocate = nullptr;
      ASSERT_EQ(Meanwhile.Done, 1) << "the order is no longer found in room of its own";
      ASSERT_EQ(Meanwhile.LockHeld, 0);
      ASSERT_EQ(A.EventCount(), N + (Grow ? 1 : 0));
      int32_t Recorded = -1;
      for (int32_t I = 0; I < A.EventCount(); ++I) {
        ASSERT_LE(A.GetEvent(I > 0 ? I - 1 : 0)->Time, A.GetEvent(I)->Time) << "at " << I;
        if (A.GetEvent(I)->Id == RecordedId) Recorded = A.GetEvent(I)->Time;
      }
      EXPECT_TRUE(A.InOrder());
      EXPECT_EQ(A.GetEvent(0)->Time, Blank ? 0 : 1000); // one bar of blank went
      EXPECT_EQ(Recorded, Grow ? (Blank ? 4000 : 5000) : -1);
    }
  }
}

// A save while the document records copies the lists it may see change
// meanwhile: that of an armed music track, into which only the window's
// thread records (a key let go), with the engine lock free, however long;
// that of an armed wave track, which the audio thread records into, under
// it.
namespace {
struct TCopyWatch {
  std::mutex* Lock = nullptr;
  std::size_t SongCopy = 0, TakeCopy = 0;
  int SongSeen = 0, SongLocked = 0, TakeSeen = 0, TakeLocked = 0;
};
TCopyWatch CopyWatch;
} // namespace

TEST_F(TracksTest, ASaveWhileRecordingCopiesASongListWithTheLockFree) {
  if (!AllocationsCounted) GTEST_SKIP() << "not counted under the address sanitizer";
  constexpr int32_t Events = 1237, TakeEvents = 3;
  test::TTempFolder Folder("save");
  TMusic Doc;
  TTrack& Song = *Doc.Tracks.Get(0);
  Song.Armed = 1;
  for (int32_t I = 0; I < Events; ++I)
    Song.AddEvent(EventNoteOn, I, 60, 100, I * 10, 5);
  TTrack& Take = *Doc.Tracks.Get(Doc.Tracks.AddNew(0));
  Take.Kind = tkWave;
  Take.Armed = 1;
  for (int32_t I = 0; I < TakeEvents; ++I)
    Take.AddEvent(EventPedalDown, I, 32, -1, I, -1);
  Doc.Record();
  CopyWatch = {&Doc.Lock, Events * sizeof(TSavedEvent), TakeEvents * sizeof(TSavedEvent)};
  test::heap::OnAllocate = [](std::size_t Size) {
    TCopyWatch& W = CopyWatch;
    if (Size != W.SongCopy && Size != W.TakeCopy) return;
    const bool Free = W.Lock->try_lock();
    if (Free) W.Lock->unlock();
    (Size == W.SongCopy ? W.SongSeen : W.TakeSeen)++;
    if (!Free) (Size == W.SongCopy ? W.SongLocked : W.TakeLocked)++;
  };
  Doc.Save(NativeToDevice(Folder.Path("song.Music")));
  test::heap::OnAllocate = nullptr;
  EXPECT_EQ(CopyWatch.SongSeen, 1);
  EXPECT_EQ(CopyWatch.SongLocked, 0);
  EXPECT_EQ(CopyWatch.TakeSeen, 1);
  EXPECT_EQ(CopyWatch.TakeLocked, 1);
}

TEST_F(TracksTest, ASequencerStepAllocatesNothing) {
  if (!AllocationsCounted) GTEST_SKIP() << "not counted under the address sanitizer";
  NewPart(0, 0);
  for (int32_t Id = 1; Id <= 4; ++Id)
    NewPart(100 + Id, 1, 1);
  M->Instruments.Get(0)->NoTranspose = 1;
  for (int32_t I = 0; I < 12; ++I) {
    TTrack& Tr = NewTrack(I < 4 ? 0 : 100 + (I % 4) + 1);
    for (int32_t E = 0; E < 40; ++E) {
      Tr.AddEvent(EventNoteOn, E, 48 + E % 24, 100, E * 125, 100);
      Tr.AddEvent(EventNoteOff, E, 48 + E % 24, -1, E * 125 + 101, -1);
    }
    Tr.AddEvent(EventPedalUp, 0, 32, -1, 5000, -1);
  }
  for (int32_t S = 0; S < 4; ++S) {
    T.QueuePart(S, T.FindPart(101 + S));
    T.SetChord(S, 0x91);
  }
  M->State = msPlaying;
  Step(); // the first step sorts nothing but takes the queues
  const int64_t Before = test::heap::Allocations;
  for (int32_t I = 0; I < 1000; ++I) {
    Step();
    for (int32_t K = 0; K < T.Count(); ++K)
      T.Get(K)->Engine.Render(FramesPerBlock);
  }
  M->State = msStopped;
  Step(200);
  EXPECT_EQ(test::heap::Allocations - Before, 0);
}
