#include "engine/AudioSettings.h"
#include "engine/MidiFile.h"
#include "engine/Music.h"
#include "engine/Tracks.h"
#include "platform/DevicePath.h"
#include "platform/WaveAudio.h"
#include "routines/PathRoutines.h"
#include "tests/engine/MidiTestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <vector>

using namespace tonaria;
using namespace tonaria::miditest;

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
  void Import(std::initializer_list<std::string> TrackEvents, int Division = 480) {
    std::string F = Header(1, int(TrackEvents.size()), Division);
    for (const std::string& T : TrackEvents)
      F += Track(T + EndOfTrack());
    Music.ImportMidi(WriteFile("song.mid", F));
  }

  test::TTempFolder Folder{"import"};
  std::string Native = Folder.Native, SavedProgram;
  TMusic Music;
};

constexpr int On = EventNoteOn, Off = EventNoteOff;

} // namespace

TEST_F(MidiImport, ChannelsBecomeTracksOnTheTemplate) {
  MakeTemplate();
  // Notes on channels 0 and 2: tracks 0 to 3 are set up, 1 and the spare 3
  // stay empty and go.
  Import({Bytes({0, 0x90, 60, 50, 0x83, 0x60, 0x80, 60, 0, 0, 0x92, 40, 100})});
  EXPECT_EQ(Tracks(), (std::vector<TrackView>{
                          {"0", 2, {{On, 60, 100, 0, 250}, {Off, 60, -1, 250, -1}}},
                          {"2", 2, {{On, 40, 200, 250, 1}, {Off, 40, -1, 251, -1}}},
                      }));
  EXPECT_EQ(Music.Name, "song");
  EXPECT_EQ(Music.Tempo, 50);
  EXPECT_EQ(Music.Instruments.CountInGroup(-1), 3);
  EXPECT_EQ(Music.Instruments.Get(2)->Name, "Piano");
  EXPECT_TRUE(Music.Modified);
  // The note-off of a note-on carries its id; the two notes drew their own.
  TTrack* T0 = Music.Tracks.Get(0);
  EXPECT_EQ(T0->GetEvent(0)->Id, T0->GetEvent(1)->Id);
  EXPECT_GE(T0->GetEvent(0)->Id, 0);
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
    ASSERT_FALSE(Tracks()[0].Events.empty()) << C.Division;
    EXPECT_EQ(Tracks()[0].Events[0], C.Expected) << C.Division;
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
      // pedal values on channel 1: only 0 and 127 count
      Bytes({0, 0x91, 50, 20, 0x83, 0x60, 0xB1, 64, 127, 0, 64, 64, 0, 7, 100, 0x83, 0x60, 64, 0}),
  });
  std::vector<TrackView> T = Tracks();
  ASSERT_EQ(T.size(), 3u) << testing::PrintToString(T);
  // The first note set up track 0 as well, although it came on channel 10.
  EXPECT_EQ(T[0].Name, "0");
  EXPECT_EQ(T[0].Instrument, 2);
  EXPECT_EQ(T[1], (TrackView{"1",
                             2,
                             {{On, 50, 40, 0, 1},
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
  EXPECT_EQ(Tracks()[0].Events, (std::vector<Ev>{{On, 60, 20, 0, 1}, {Off, 60, -1, 1, -1}}));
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
  EXPECT_EQ(T[1].Events.size(), 2u);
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
  EXPECT_EQ(T[0].Events.size(), 2u);
}

TEST_F(MidiImport, TimesBeyondThirtyTwoBitsAreDropped) {
  MakeTemplate();
  // One tick a quarter makes a tick 250 units: the second note would start
  // past 2^31 units.
  Import({Bytes({0, 0x90, 60, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 62, 1})}, 1);
  EXPECT_EQ(Tracks()[0].Events, (std::vector<Ev>{{On, 60, 2, 0, 250}, {Off, 60, -1, 250, -1}}));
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
      {"song, template of 17 tracks", 17, GeneratedSong(8), "b9111ac481ebe79f"},
      {"song, small template", 1, GeneratedSong(3), "67fc1b0a4a7f3687"},
      {"song, template with events", 4, GeneratedSong(3), "3ae21f649a288443", true},
      {"channels 0 and 2", 1,
       Header(1, 1, 480) +
           Track(Bytes({0, 0x90, 60, 50, 0x83, 0x60, 0x80, 60, 0, 0, 0x92, 40, 100}) +
                 EndOfTrack()),
       "198c307c2c04794b"},
      {"drums, pedal, programs", 1,
       Header(1, 2, 480) + Track(Bytes({0, 0x99, 36, 100, 60, 0x89, 36, 0}) + EndOfTrack()) +
           Track(Bytes({0,  0xC3, 5, 0, 0x91, 50,   20,   0x83, 0x60, 0xB1, 64,   127, 0,
                        64, 64,   0, 7, 100,  0x83, 0x60, 64,   0,    0,    0xB7, 64,  0}) +
                 EndOfTrack()),
       "43097eeccebf7bd0"},
      {"start blank", 1,
       Header(1, 1, 480) +
           Track(VarLength(5760) + Bytes({0x90, 60, 10, 0, 61, 0, 0, 0x80, 60, 0}) + EndOfTrack()),
       "5d445d11e3e01545"},
      {"template tracks", 4,
       Header(1, 1, 96) + Track(Bytes({0, 0xC9, 0, 0, 0x91, 60, 1, 0, 0x95, 62, 1}) + EndOfTrack()),
       "6650daa97349099e"},
      {"no template", -1, Header(0, 1, 480) + Track(Notes(0x93, 200, 2) + EndOfTrack()),
       "1bf3dddd39972948"},
      {"running notes", 1, Header(0, 1, 480) + Track(Notes(0x90, 1000, 0) + EndOfTrack()),
       "aac7514320c6732a"},
      {"sixteen channels", 17, Header(0, 1, 120) + Track(Channels(2000) + EndOfTrack()),
       "b65d32dea09e9277"},
      {"pedal", 1, Header(0, 1, 480) + Track(Pedal + EndOfTrack()), "ffd9c2abbf1b0db3"},
      {"no notes", 1, Header(0, 1, 480) + Track(Bytes({0, 0xC0, 1}) + EndOfTrack()),
       "f02d4a780b7b181e"},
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
