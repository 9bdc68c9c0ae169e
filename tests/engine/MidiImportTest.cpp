#include "engine/AudioSettings.h"
#include "engine/Instrument.h"
#include "engine/MidiFile.h"
#include "engine/Music.h"
#include "engine/Tracks.h"
#include "engine/WaveExport.h"
#include "platform/DevicePath.h"
#include "platform/WaveAudio.h"
#include "routines/PathRoutines.h"
#include "tests/engine/MidiTestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

using namespace tonaria;
using namespace tonaria::miditest;
using namespace std::string_literals;

namespace {

struct Ev {
  int Kind, Key, Velocity, Time, Duration;
  bool operator==(const Ev&) const = default;
};
std::ostream& operator<<(std::ostream& O, const Ev& E) {
  return O << "{" << E.Kind << " key " << E.Key << " vel " << E.Velocity << " @" << E.Time
           << " dur " << E.Duration << "}";
}

struct TrackView {
  std::string Name;
  int Instrument;
  std::vector<Ev> Events;
  bool operator==(const TrackView&) const = default;
};
std::ostream& operator<<(std::ostream& O, const TrackView& T) {
  O << "\n  track \"" << T.Name << "\" instrument " << T.Instrument << ":";
  for (const Ev& E : T.Events)
    O << " " << E;
  return O;
}

// A program folder with a small template: instruments "-", "Drums", "Piano"
// and the default track, renamed so that the tests see where it went.
class MidiImport : public ::testing::Test {
protected:
  void SetUp() override {
    SavedProgram = ProgramFileName;
    ProgramFileName = NativeToDevice(Native + "/tonaria");
    BuildSineSample();
    SetWaveBackend(TWaveBackend::wbManual);
  }
  void TearDown() override {
    SetWaveBackend(TWaveBackend::wbSDL);
    ProgramFileName = SavedProgram;
  }

  // Events: the extra tracks hold events of their own, out of time order.
  void MakeTemplate(int ExtraTracks = 0, bool Events = false) {
    TMusic T;
    T.Name = "Template";
    T.Instruments.Get(T.Instruments.AddNew(-1))->Name = "Drums";
    T.Instruments.Get(T.Instruments.AddNew(-1))->Name = "Piano";
    T.Tracks.Get(0)->Name = "first";
    for (int I = 0; I < ExtraTracks; ++I) {
      TTrack* Extra = T.Tracks.Get(T.Tracks.AddNew(0));
      Extra->Name = "extra";
      if (!Events) continue;
      Extra->AddEvent(EventNoteOn, 7, 50 + I, 90, 3500 + 100 * I, 200);
      Extra->AddEvent(EventPedalDown, 0, 32, 0, 2100, -1);
    }
    T.Save(AppPath("Default.Template"));
  }

  // The template with a second of a steady tone on keys 36 and 60 of both
  // instruments, so that notes make voices that ring as long as they may,
  // and a track for each of the channels 0 to 10 that follows the pedal, as
  // those of the program's own template do.
  void MakeSampledTemplate() {
    TMusic T;
    for (int I = 0; I <= 10; ++I) {
      TTrack* Track = T.Tracks.Get(I == 0 ? 0 : T.Tracks.AddNew(0));
      Track->Name = std::to_string(I);
      Track->Kind = tkMusic;
      Track->InstrumentIndex = 2;
      Track->SustainMode = smFollowPedal;
    }
    std::vector<int16_t> Tone(2 * size_t(SampleRate));
    for (size_t I = 0; I < Tone.size(); ++I)
      Tone[I] = int16_t((I / 2) % 40 < 20 ? 8000 : -8000);
    for (int N = 0; N < 2; ++N) {
      TInstrument* Inst = T.Instruments.Get(T.Instruments.AddNew(-1));
      for (int Key : {36, 60}) {
        Inst->SetKeySample(uint8_t(Key), Tone.data(), int32_t(Tone.size() / 2));
        Inst->Samples.Edit(Key).Chunk.Rate = uint16_t(SampleRate);
        Inst->Samples.Edit(Key).Chunk.Bits = 16;
        Inst->Samples.Edit(Key).Chunk.Channels = 2;
      }
    }
    T.Tracks.SetPart(0, -1, "Song"); // the tracks of group 0 play with the song
    T.Save(AppPath("Default.Template"));
  }

  std::string WriteFile(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Native + "/" + Name, std::ios::binary) << Bytes;
    return NativeToDevice(Native + "/" + Name);
  }

  std::vector<TrackView> Tracks() {
    std::vector<TrackView> V;
    for (int I = 0; I < Music.Tracks.CountInGroup(-1); ++I) {
      TTrack* T = Music.Tracks.Get(I);
      TrackView TV{T->Name, T->InstrumentIndex, {}};
      for (int J = 0; J < T->EventCount(); ++J) {
        TTrackEvent* E = T->GetEvent(J);
        TV.Events.push_back({E->Kind, E->Key, E->Velocity, E->Time, E->Duration});
      }
      V.push_back(TV);
    }
    return V;
  }

  // A format-1 file of one MTrk chunk per entry.
  void Import(const std::vector<std::string>& TrackEvents, int Division = 480) {
    std::string F = Header(1, int(TrackEvents.size()), Division);
    for (const std::string& T : TrackEvents)
      F += Track(T + EndOfTrack());
    Music.ImportMidi(WriteFile("song.mid", F));
  }

  test::TTempFolder Folder{"import"};
  std::string Native = Folder.Native, SavedProgram;
  TMusic Music;
};

constexpr int On = EventNoteOn, Off = EventNoteOff, Up = EventPedalUp, Down = EventPedalDown;

} // namespace

TEST_F(MidiImport, ChannelsBecomeTracksOnTheTemplate) {
  MakeTemplate();
  // Notes on channels 0 and 2: tracks 0 to 3 are set up, 1 and the spare 3
  // stay empty and go.
  Import({Bytes({0, 0x90, 60, 50, 0x83, 0x60, 0x80, 60, 0, 0, 0x92, 40, 100})});
  EXPECT_EQ(Tracks(),
            (std::vector<TrackView>{
                {"0", 2, {{Up, 32, 0, 0, -1}, {On, 60, 100, 0, 250}, {Off, 60, -1, 250, -1}}},
                {"2", 2, {{Up, 32, 0, 250, -1}, {On, 40, 200, 250, 1}, {Off, 40, -1, 251, -1}}},
            }));
  EXPECT_EQ(Music.Name, "song");
  EXPECT_EQ(Music.Tempo, 50);
  EXPECT_EQ(Music.Instruments.CountInGroup(-1), 3);
  EXPECT_EQ(Music.Instruments.Get(2)->Name, "Piano");
  EXPECT_TRUE(Music.Modified);
  // The note-off of a note-on carries its id; the two notes drew their own.
  TTrack* T0 = Music.Tracks.Get(0);
  ASSERT_EQ(T0->EventCount(), 3);
  EXPECT_EQ(T0->GetEvent(1)->Id, T0->GetEvent(2)->Id);
  EXPECT_GE(T0->GetEvent(1)->Id, 0);
}

TEST_F(MidiImport, TimeFactor) {
  MakeTemplate();
  struct Case {
    int Division;
    std::string Events;
    Ev Expected;
  } Cases[] = {
      // a note at tick 96 of 48 ticks, at 96 ticks a quarter
      {96, Bytes({96, 0x90, 60, 64, 48, 0x80, 60, 0}), {On, 60, 128, 250, 125}},
      // 0 ticks a quarter is read as 480
      {0, Bytes({48, 0x90, 60, 64, 48, 0x80, 60, 0}), {On, 60, 128, 100, 100}},
      // halves go to the even neighbour: 3 ticks at 1000 / 1200 = 2.5 units
      {300, Bytes({3, 0x90, 60, 64, 3, 0x80, 60, 0}), {On, 60, 128, 2, 2}},
  };
  for (const Case& C : Cases) {
    Import({C.Events}, C.Division);
    ASSERT_FALSE(Tracks().empty());
    ASSERT_EQ(Tracks()[0].Events.size(), 3u) << C.Division;
    EXPECT_EQ(Tracks()[0].Events[1], C.Expected) << C.Division;
  }
}

TEST_F(MidiImport, TempoFromTheFile) {
  MakeTemplate();
  struct Case {
    std::string Tempo;
    int Expected;
  } Cases[] = {
      {"", 50},
      {Bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20}), 50},
      {Bytes({0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40}), 25},
      {Bytes({0, 0xFF, 0x51, 3, 0x09, 0x27, 0xC0}), 42}, // 100 beats a minute
  };
  for (const Case& C : Cases) {
    Import({C.Tempo + Bytes({0, 0x90, 60, 1})});
    EXPECT_EQ(Music.Tempo, C.Expected);
  }
}

TEST_F(MidiImport, DrumsPedalAndProgramChanges) {
  MakeTemplate();
  Import({
      // drums on channel 10, without a program change
      Bytes({0, 0x99, 36, 100, 60, 0x89, 36, 0}),
      // pedal on channel 1: down, down again (64), up
      Bytes({0, 0x91, 50, 20, 0x83, 0x60, 0xB1, 64, 127, 0, 64, 64, 0, 7, 100, 0x83, 0x60, 64, 0}),
  });
  std::vector<TrackView> T = Tracks();
  ASSERT_EQ(T.size(), 3u) << testing::PrintToString(T);
  // The first note set up track 0 as well, although it came on channel 10.
  EXPECT_EQ(T[0].Name, "0");
  EXPECT_EQ(T[0].Instrument, 2);
  EXPECT_EQ(T[1], (TrackView{"1",
                             2,
                             {{Up, 32, 0, 0, -1},
                              {On, 50, 40, 0, 1},
                              {Off, 50, -1, 1, -1},
                              {EventPedalDown, 32, 0, 250, -1},
                              {EventPedalUp, 32, 0, 500, -1}}}));
  EXPECT_EQ(T[2], (TrackView{"9", 1, {{On, 36, 200, 0, 31}, {Off, 36, -1, 31, -1}}}));
}

TEST_F(MidiImport, StartBlankIsRemovedAndDroppedNotes) {
  MakeTemplate();
  // First note at the start of bar 4 (tick 4 * 480 * 3); a note-on of
  // velocity 0 adds nothing; keys of 128 and more are damage.
  Import({VarLength(5760) + Bytes({0x90, 60, 10, 0, 61, 0, 0, 0x80, 60, 0, 0, 0x90, 0x85, 10})});
  EXPECT_EQ(Tracks()[0].Events,
            (std::vector<Ev>{{Up, 32, 0, 0, -1}, {On, 60, 20, 0, 1}, {Off, 60, -1, 1, -1}}));
}

TEST_F(MidiImport, ChannelVolumeAndExpressionScaleVelocities) {
  MakeTemplate();
  // A note of key 60 lasting a quarter, Delta ticks after the event before.
  auto Note = [](uint32_t Delta, int Velocity) {
    return VarLength(Delta) + Bytes({0x90, 60, Velocity, 0x83, 0x60, 0x80, 60, 0});
  };
  auto Control = [](uint32_t Delta, int Status, int Controller, int Value) {
    return VarLength(Delta) + Bytes({Status, Controller, Value});
  };
  // Track 0 with one note at tick 480 of this velocity, or none heard.
  auto Heard = [](int Velocity) {
    return std::vector<TrackView>{
        {"0", 2, {{Up, 32, 0, 250, -1}, {On, 60, Velocity, 250, 250}, {Off, 60, -1, 500, -1}}}};
  };
  const std::vector<TrackView> Silent{{"0", 2, {}}};
  struct Case {
    const char* Name;
    std::vector<std::string> Tracks;
    std::vector<TrackView> Expected;
  };
  const std::vector<Case> Cases = {
      {"no controllers", {Note(480, 100)}, Heard(200)},
      {"volume 0 drops the note and its note-off",
       {Control(0, 0xB0, 7, 0) + Note(480, 100) + Control(0, 0xB0, 7, 127) + Note(0, 90)},
       {{"0", 2, {{Up, 32, 0, 500, -1}, {On, 60, 180, 500, 250}, {Off, 60, -1, 750, -1}}}}},
      {"a channel whose notes are all silenced gets no track",
       {Note(480, 100), Control(0, 0xB2, 7, 0) + Bytes({0x83, 0x60, 0x92, 60, 100})},
       Heard(200)},
      {"volume 64 halves Data2, rounding down",
       {Control(0, 0xB0, 7, 64) + Note(480, 101)},
       Heard(100)},
      {"expression combines with volume",
       {Control(0, 0xB0, 7, 64) + Control(0, 0xB0, 11, 64) + Note(480, 100)},
       Heard(50)},
      {"expression 0 silences", {Control(0, 0xB0, 11, 0) + Note(480, 100)}, Silent},
      {"a controller in another track at an earlier tick applies",
       {Control(0, 0xB0, 7, 64), Note(480, 100)},
       Heard(100)},
      {"a controller at the note's tick applies, read after it",
       {Note(480, 100), Control(480, 0xB0, 7, 64)},
       Heard(100)},
      {"later ticks, other channels and other controllers do not apply",
       {Control(0, 0xB1, 7, 0) + Control(0, 0xB0, 10, 0) + Control(481, 0xB0, 7, 0),
        Note(480, 100)},
       Heard(200)},
      {"two on one tick: the one read later wins",
       {Control(480, 0xB0, 7, 0), Control(480, 0xB0, 7, 64) + Note(0, 100)},
       Heard(100)},
      {"two on one tick: the later wins, also silencing",
       {Control(480, 0xB0, 7, 64), Control(480, 0xB0, 7, 0) + Note(0, 100)},
       Silent},
      {"two on one tick within a track",
       {Control(480, 0xB0, 7, 0) + Control(0, 0xB0, 7, 64) + Note(0, 100)},
       Heard(100)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Import(C.Tracks);
    EXPECT_EQ(Tracks(), C.Expected);
  }
}

TEST_F(MidiImport, TemplateTracksAreKeptWhenTheyGetEvents) {
  MakeTemplate(3); // tracks "first", "extra" x3 at indexes 0..3
  // A program change of channel 10 before its track exists lands on track 0.
  Import({Bytes({0, 0xC9, 0, 0, 0x91, 60, 1, 0, 0x95, 62, 1})});
  std::vector<TrackView> T = Tracks();
  ASSERT_EQ(T.size(), 3u) << testing::PrintToString(T);
  EXPECT_EQ(T[0].Name, "first"); // index 0 stays, events or not
  EXPECT_EQ(T[0].Instrument, 1);
  EXPECT_EQ(T[1].Name, "extra"); // channel 1 went into the template's track
  EXPECT_EQ(T[1].Events.size(), 3u);
  EXPECT_EQ(T[2].Name, "5");
}

TEST_F(MidiImport, UnreadableFileLeavesTheDocument) {
  MakeTemplate();
  Music.Name = "mine";
  Music.Modified = 0;
  std::string Bad = WriteFile("bad.mid", Header(1, 1, 480) + Chunk("MTrk", "", 100));
  EXPECT_THROW(Music.ImportMidi(Bad), EReadError);
  EXPECT_THROW(Music.ImportMidi(WriteFile("empty.mid", "")), EMidiFileError);
  EXPECT_THROW(Music.ImportMidi(NativeToDevice(Native + "/none.mid")), EFOpenError);
  EXPECT_EQ(Music.Name, "mine");
  EXPECT_EQ(Music.Modified, 0);
  EXPECT_EQ(Music.Tracks.CountInGroup(-1), 1);
}

TEST_F(MidiImport, WithoutTemplateTheCurrentDocumentTakesTheSong) {
  Music.Tracks.Get(0)->Name = "current";
  Import({Bytes({0, 0x90, 60, 1})});
  std::vector<TrackView> T = Tracks();
  ASSERT_EQ(T.size(), 1u);
  EXPECT_EQ(T[0].Name, "0");
  EXPECT_EQ(T[0].Events.size(), 3u);
}

TEST_F(MidiImport, TimesBeyondThirtyTwoBitsAreDropped) {
  MakeTemplate();
  // One tick a quarter makes a tick 250 units: the second note would start
  // past 2^31 units.
  Import({Bytes({0, 0x90, 60, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 62, 1})}, 1);
  EXPECT_EQ(Tracks()[0].Events,
            (std::vector<Ev>{{Up, 32, 0, 0, -1}, {On, 60, 2, 0, 250}, {Off, 60, -1, 250, -1}}));
}

// What an import makes, as the saved document holds it, is the same from
// release to release: each file of the table imported onto its template and
// saved gives the bytes it gave when the import was first measured (their
// FNV-1a hash), the random event ids drawn from a fixed seed.
TEST_F(MidiImport, SavedDocumentsAreAsBefore) {
  auto Notes = [](int Status, int Count, int Delta) {
    std::string B = Bytes({0, Status, 60, 64});
    for (int I = 0; I < Count; ++I)
      B += Bytes({Delta, (I * 7) % 128, I % 3 ? 70 : 0});
    return B;
  };
  auto Channels = [](int Count) {
    std::string B;
    for (int I = 0; I < Count; ++I)
      B += Bytes(
          {I % 5, 0x90 | (I & 15), (I >> 4) % 128, 64, 3, 0x80 | (I & 15), (I >> 4) % 128, 0});
    return B;
  };
  std::string Pedal = Bytes({0, 0xB0, 64, 127});
  for (int I = 0; I < 300; ++I)
    Pedal += Bytes({I % 4, 64, I % 2 ? 127 : 0});
  struct Case {
    const char* Name;
    // -1 none, n: the template with n - 1 extra tracks, which hold events
    // when Events is set
    int Template;
    std::string File;
    const char* Saved; // the hash of the saved document
    bool Events = false;
  };
  const std::vector<Case> Cases = {
      {"song, template of 17 tracks", 17, GeneratedSong(8), "d14f77aeadecb281"},
      {"song, small template", 1, GeneratedSong(3), "08831a92d181389d"},
      {"song, template with events", 4, GeneratedSong(3), "213f6a0c99437c71", true},
      {"channels 0 and 2", 1,
       Header(1, 1, 480) +
           Track(Bytes({0, 0x90, 60, 50, 0x83, 0x60, 0x80, 60, 0, 0, 0x92, 40, 100}) +
                 EndOfTrack()),
       "940f0ee383ee0acd"},
      {"drums, pedal, programs", 1,
       Header(1, 2, 480) + Track(Bytes({0, 0x99, 36, 100, 60, 0x89, 36, 0}) + EndOfTrack()) +
           Track(Bytes({0,  0xC3, 5, 0, 0x91, 50,   20,   0x83, 0x60, 0xB1, 64,   127, 0,
                        64, 64,   0, 7, 100,  0x83, 0x60, 64,   0,    0,    0xB7, 64,  0}) +
                 EndOfTrack()),
       "e3a5a217cce107c4"},
      {"start blank", 1,
       Header(1, 1, 480) +
           Track(VarLength(5760) + Bytes({0x90, 60, 10, 0, 61, 0, 0, 0x80, 60, 0}) + EndOfTrack()),
       "463e53e9a4307f3b"},
      {"template tracks", 4,
       Header(1, 1, 96) + Track(Bytes({0, 0xC9, 0, 0, 0x91, 60, 1, 0, 0x95, 62, 1}) + EndOfTrack()),
       "20a6f92294305472"},
      {"no template", -1, Header(0, 1, 480) + Track(Notes(0x93, 200, 2) + EndOfTrack()),
       "b18ea00369672ad2"},
      {"running notes", 1, Header(0, 1, 480) + Track(Notes(0x90, 1000, 0) + EndOfTrack()),
       "fa757982f928a7d0"},
      {"sixteen channels", 17, Header(0, 1, 120) + Track(Channels(2000) + EndOfTrack()),
       "9899d923dfcf12bc"},
      {"pedal", 1, Header(0, 1, 480) + Track(Pedal + EndOfTrack()), "f696d6b3efa8d087"},
      {"no notes", 1, Header(0, 1, 480) + Track(Bytes({0, 0xC0, 1}) + EndOfTrack()),
       "f02d4a780b7b181e"},
      // One tempo, given twice, on a template whose tracks hold events: the
      // drum channel's notes, programs and pedal changes, short and long,
      // with a bar of silence before them, convert as they always have.
      {"one tempo, drums", 4,
       Header(1, 2, 96) +
           Track(Bytes({0, 0xFF, 0x51, 3, 0x09, 0x27, 0xC0, 0x81, 0x48, 0xFF, 0x51, 3, 0x09, 0x27,
                        0xC0}) +
                 EndOfTrack()) +
           Track(Bytes({0, 0xC9, 3, 0, 0x83, 40, 0}) + VarLength(773) +
                 Bytes({0x99, 36,  100, 1,    42, 90,  1,    0x89, 36, 0, 2,    42,   0,  0,  0xB9,
                        64,   127, 3,   64,   0,  0,   0x99, 38,   80, 1, 0x89, 38,   0,  47, 0x99,
                        46,   70,  0,   0xB9, 64, 127, 95,   0x89, 46, 0, 9,    0xB9, 64, 0}) +
                 EndOfTrack()),
       "443720cb315674fa", true},
      {"one tempo, 0 ticks a quarter", 1,
       Header(0, 1, 0) +
           Track(Bytes({0,    0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 7,          0x99, 36, 100, 5,
                        0x89, 36,   0,    1, 0x99, 37,   1,    333 & 0x7F, 0x89, 37, 0}) +
                 EndOfTrack()),
       "61809c77d35b6fee"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove(Native + "/Default.Template");
    if (C.Template > 0) MakeTemplate(C.Template - 1, C.Events);
    TMusic M;
    M.Tracks.Get(0)->Name = "current";
    MusicRandom.seed(1);
    M.ImportMidi(WriteFile("song.mid", C.File));
    const std::string Saved = NativeToDevice(Native + "/song.Music");
    M.Save(Saved);
    std::ifstream In(Native + "/song.Music", std::ios::binary);
    const std::string Got((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    uint64_t Hash = 14695981039346656037ull;
    for (unsigned char B : Got)
      Hash = (Hash ^ B) * 1099511628211ull;
    std::ostringstream Hex;
    Hex << std::hex << std::setw(16) << std::setfill('0') << Hash;
    EXPECT_EQ(Hex.str(), C.Saved);
  }
}

TEST_F(MidiImport, PedalFollowsItsChangesPerChannel) {
  MakeTemplate();
  // Controller 64 on channel 0: 0 and 63 (up already), 64 (down), 100 and
  // 127 (down already), 0 (up), 63, then 100 (down). On channel 2 the pedal
  // goes down at the time of the first note: the pedal-up the track starts
  // with stays in front of it. Channel 10 rings.
  Import({Bytes({0,    0x90, 60,   50,   0x83, 0x60, 0x80, 60,   0,    0,    0xB0, 64,   0,
                 0x83, 0x60, 64,   63,   0,    64,   64,   0x83, 0x60, 64,   100,  0x83, 0x60,
                 64,   127,  0x83, 0x60, 64,   0,    0,    64,   63,   0x83, 0x60, 64,   100}),
          Bytes({0, 0x92, 40, 100, 0, 0xB2, 64, 127, 60, 0x82, 40, 0}),
          Bytes({0, 0x99, 36, 100, 60, 0x89, 36, 0, 0, 0xB9, 64, 127})});
  std::vector<TrackView> T = Tracks();
  ASSERT_EQ(T.size(), 3u) << testing::PrintToString(T);
  EXPECT_EQ(T[0].Events, (std::vector<Ev>{{Up, 32, 0, 0, -1},
                                          {On, 60, 100, 0, 250},
                                          {Off, 60, -1, 250, -1},
                                          {Down, 32, 0, 500, -1},
                                          {Up, 32, 0, 1250, -1},
                                          {Down, 32, 0, 1500, -1}}));
  EXPECT_EQ(
      T[1].Events,
      (std::vector<Ev>{
          {Up, 32, 0, 0, -1}, {On, 40, 200, 0, 31}, {Down, 32, 0, 0, -1}, {Off, 40, -1, 31, -1}}));
  EXPECT_EQ(
      T[2],
      (TrackView{"9", 1, {{On, 36, 200, 0, 31}, {Off, 36, -1, 31, -1}, {Down, 32, 0, 31, -1}}}));
}

TEST_F(MidiImport, TempoMapPlaysEachTickWhenTheFileSaysSo) {
  MakeTemplate();
  const std::string Slow = Bytes({0xFF, 0x51, 3, 0x16, 0xE3, 0x60});    // 1500000 us: 40 bpm
  const std::string Fast = Bytes({0xFF, 0x51, 3, 0x03, 0xD0, 0x90});    // 250000 us: 240 bpm
  const std::string Normal = Bytes({0xFF, 0x51, 3, 0x07, 0xA1, 0x20});  // 500000 us
  const std::string Near = Bytes({0xFF, 0x51, 3, 0x07, 0x53, 0x00});    // 480000 us
  const std::string Third = Bytes({0xFF, 0x51, 3, 0x0B, 0x71, 0xB0});   // 750000 us: 80 bpm
  const std::string Slowest = Bytes({0xFF, 0x51, 3, 0x0F, 0x42, 0x40}); // 1000000 us: 60 bpm
  auto Quarters = [](int Count) { // a quarter note on every beat
    std::string B;
    for (int I = 0; I < Count; ++I)
      B += Bytes({0, 0x90, 60, 64, 0x83, 0x60, 0x80, 60, 0});
    return B;
  };
  struct Case {
    const char* Name;
    std::vector<std::string> Tracks;
    int Tempo;
    std::vector<Ev> Notes; // the note-ons of track 0, in order
    size_t From = 0;       // the first of them compared
  } Cases[] = {
      // 15 beats at 120 and a ritardando on the last: only the last quarter
      // is slow, three times as long.
      {"slow last beat",
       {"\0"s + Normal + VarLength(15 * 480) + Slow, Quarters(16)},
       50,
       {{On, 60, 128, 3500, 250}, {On, 60, 128, 3750, 750}},
       14},
      // 120 and 240 bpm in turn on every beat.
      {"every beat",
       {"\0"s + Normal + VarLength(480) + Fast + VarLength(480) + Normal + VarLength(480) + Fast,
        Quarters(4)},
       50,
       {{On, 60, 128, 0, 250},
        {On, 60, 128, 250, 125},
        {On, 60, 128, 375, 250},
        {On, 60, 128, 625, 125}}},
      // After 960 ticks at 500000, 480000: tick 961 is 500.5 units (to the
      // even 500), tick 963 501.5 (to 502).
      {"halves to even",
       {"\0"s + Normal + VarLength(960) + Near,
        Bytes({0, 0x90, 62, 64, 1, 0x80, 62, 0, 0x87, 0x40, 0x90, 60, 64, 2, 0x80, 60, 0})},
       50,
       {{On, 60, 128, 500, 2}},
       1},
      // Three on tick 0, across tracks: the last read (80 bpm) is the speed
      // there and 33 the song's tempo; 247.5 units go to the even 248.
      {"one tick",
       {"\0"s + Slowest + "\0"s + Normal,
        "\0"s + Third + Bytes({0x83, 0x60, 0x90, 60, 64, 2, 0x80, 60, 0})},
       33,
       {{On, 60, 128, 248, 1}}},
      // The speed of the first note sets the song's tempo.
      {"first note later",
       {"\0"s + Normal + VarLength(480) + Slowest,
        Bytes({0x87, 0x40, 0x90, 60, 64, 1, 0x80, 60, 0})},
       25,
       {{On, 60, 128, 375, 1}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Import(C.Tracks);
    EXPECT_EQ(Music.Tempo, C.Tempo);
    std::vector<Ev> Notes;
    const std::vector<TrackView> Imported = Tracks();
    for (const Ev& E : Imported[0].Events)
      if (E.Kind == On) Notes.push_back(E);
    ASSERT_GE(Notes.size(), C.From + C.Notes.size());
    EXPECT_EQ(std::vector<Ev>(Notes.begin() + long(C.From),
                              Notes.begin() + long(C.From + C.Notes.size())),
              C.Notes);
  }
}

TEST_F(MidiImport, SmpteDivisionIsTime) {
  MakeTemplate();
  // Division bytes, a note's tick and length, and what they become at
  // tempo 50 (500 units a second); the file's tempo is not used.
  struct Case {
    int High, Low, Tick, Length;
    Ev Note;
  } Cases[] = {
      {0xE8, 4, 48, 3, {On, 60, 128, 250, 16}},     // 24 frames of 4 ticks
      {0xE8, 1, 9, 3, {On, 60, 128, 188, 62}},      // 187.5 to 188, 62.5 to 62
      {0xE7, 40, 1000, 40, {On, 60, 128, 500, 20}}, // 25 frames of 40 ticks
      {0xE3, 30, 899, 1, {On, 60, 128, 500, 1}},    // 29.97 frames: 499.94
      {0xE2, 80, 2400, 2, {On, 60, 128, 500, 0}},   // 30 frames
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.High);
    std::string F = Chunk("MThd", Bytes({0, 0, 0, 1, C.High, C.Low})) +
                    Track(Bytes({0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40}) +
                          VarLength(uint32_t(C.Tick)) + Bytes({0x90, 60, 64}) +
                          VarLength(uint32_t(C.Length)) + Bytes({0x80, 60, 0}) + EndOfTrack());
    Music.ImportMidi(WriteFile("song.mid", F));
    EXPECT_EQ(Music.Tempo, 50);
    // No start blank: the notes start within the first bar.
    ASSERT_EQ(Tracks()[0].Events.size(), 3u);
    EXPECT_EQ(Tracks()[0].Events[1], C.Note);
  }
  // Frame codes other than 24, 25, 29 and 30, and no ticks a frame, are
  // damage: the document stays.
  Music.Name = "mine";
  for (int Division : {0xE600, 0xE700, 0x8001, 0xFF28}) {
    std::string F = Chunk("MThd", Bytes({0, 0, 0, 1, Division >> 8, Division & 0xFF})) +
                    Track(Bytes({0, 0x90, 60, 64}) + EndOfTrack());
    EXPECT_THROW(Music.ImportMidi(WriteFile("bad.mid", F)), EMidiFileError) << Division;
  }
  EXPECT_EQ(Music.Name, "mine");
}

// The program's own wave export of an import, watched between its blocks:
// every note that any block struck on the track named Name, by its id.
std::set<int32_t> StruckInExport(TMusic& M, const std::string& Folder, const std::string& Name,
                                 const std::function<void(TTrack&, int32_t Block)>& Watch = {}) {
  TTrack* T = nullptr;
  for (int32_t I = 0; I < M.Tracks.Count(); ++I)
    if (M.Tracks.Get(I)->Name == Name) T = M.Tracks.Get(I);
  std::set<int32_t> Ids;
  if (!T) return Ids;
  int32_t Block = 0;
  ExportWave(M, NativeToDevice(Folder + "/song.wav"), [&] {
    for (int32_t V = 0; V < T->Engine.VoiceCount; ++V)
      Ids.insert(T->Engine.Voices[V].Id);
    if (Watch) Watch(*T, Block);
    ++Block;
  });
  return Ids;
}

TEST_F(MidiImport, ShortNotesBetweenBlocksSoundInTheExport) {
  MakeSampledTemplate();
  // Eight drum hits of two ticks (one unit), every other one three ticks
  // (two units) after the beat: at five units a block, those start and end
  // between two block positions.
  std::string Hits;
  for (int I = 0, Last = 0; I < 8; ++I) {
    const int Tick = I * 480 + (I % 2 ? 3 : 0);
    Hits += VarLength(uint32_t(Tick - Last)) + Bytes({0x99, 36, 100, 2, 0x89, 36, 0});
    Last = Tick + 2;
  }
  Import({Hits});
  ASSERT_EQ(Music.Tempo, 50);
  EXPECT_EQ(StruckInExport(Music, Native, "9").size(), 8u);
}

TEST_F(MidiImport, StaccatoNotesDecayWithThePedalUpDrumsRing) {
  MakeSampledTemplate();
  // A note of 60 ms on channel 1 and a drum hit as short, both of the same
  // tone and velocity; half a second later the note has fallen by more than
  // 40 dB, the drum still rings.
  Import({Bytes({0, 0x91, 60, 100, 58, 0x81, 60, 0}), Bytes({0, 0x99, 60, 100, 58, 0x89, 60, 0})});
  TTrack* Drums = Music.Tracks.Get(2);
  ASSERT_EQ(Drums->Name, "9");
  auto Level = [](const TTrack& T) { return T.Engine.VoiceCount ? T.Engine.Voices[0].LevelL : 0; };
  int32_t Note = -1, Drum = -1, Start = -1;
  StruckInExport(Music, Native, "1", [&](TTrack& T, int32_t Block) {
    if (Block == 1) Start = Level(T);
    if (Block != 50) return;
    Note = Level(T);
    Drum = Level(*Drums);
  });
  ASSERT_GT(Start, 0);
  EXPECT_LT(Note * 100, Start) << Note << " of " << Start;
  EXPECT_GT(Drum * 4, Start) << Drum << " of " << Start;
}
