// "Default.Template" as the build writes it: what a first start, a new song
// and a MIDI import find in it, and that its sections play, follow the chord
// and hand over to each other.

#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "engine/WaveExport.h"
#include "platform/DevicePath.h"
#include "platform/Streams.h"
#include "platform/WaveAudio.h"
#include "routines/PathRoutines.h"
#include "tests/engine/MidiTestFiles.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tonaria {
namespace {

std::string ProgramFile(const std::string& Name) {
  return NativeToDevice(std::string(TONARIA_PROGRAM_DIR) + "/" + Name);
}

const std::string TemplateFile = std::string(TONARIA_PROGRAM_DIR) + "/Default.Template";

constexpr int32_t Metronome = 0, Drums = 1, Piano = 2;

class DefaultTemplate : public ::testing::Test {
protected:
  void SetUp() override {
    // Rendering follows the output format; the template's samples are made
    // for the highest one.
    SavedRate = SampleRate;
    SavedFrames = FramesPerBlock;
    SampleRate = 48000;
    FramesPerBlock = 480;
    M = std::make_unique<TMusic>();
    ASSERT_EQ(M->LoadFromFile(TemplateFile), "Default");
  }
  void TearDown() override {
    M.reset();
    SampleRate = SavedRate;
    FramesPerBlock = SavedFrames;
  }

  TPart* PartOfKey(int32_t FKey) {
    for (int32_t I = 0; I < M->Tracks.PartCount; ++I)
      if (M->Tracks.Parts[I].FKey == FKey) return &M->Tracks.Parts[I];
    return nullptr;
  }
  // What the function key F<N> of the main window does with the parts.
  void PressFunctionKey(int N) {
    std::lock_guard<std::mutex> G(M->Lock);
    TPart* P = PartOfKey(111 + N);
    ASSERT_NE(P, nullptr) << "F" << N;
    M->Tracks.RhythmEvent(EventPart, P->Id);
  }
  void Key(int32_t Kind, int32_t Key, int32_t Octave) {
    std::lock_guard<std::mutex> G(M->Lock);
    M->Tracks.KeyEvent(Kind, Key, Key, Octave, Kind == EventNoteOn ? 250 : -1);
  }
  // One output block as the audio loop renders it; returns its peak.
  int Block() {
    std::lock_guard<std::mutex> G(M->Lock);
    M->Clock += 10;
    M->RenderBlock(Out, FramesPerBlock);
    int Peak = 0;
    for (int I = 0; I < 2 * FramesPerBlock; ++I)
      Peak = std::max(Peak, std::abs(int(Out[I])));
    return Peak;
  }
  TTrack* TrackNamed(const std::string& Name) {
    for (int32_t I = 0; I < M->Tracks.CountInGroup(-1); ++I)
      if (M->Tracks.Get(I)->Name == Name) return M->Tracks.Get(I);
    return nullptr;
  }
  const TPart* CurrentSection() { return M->Tracks.PartQueues[0].Current; }
  // Imports a MIDI file of these bytes into M as the import command does:
  // on the template beside the program, the devices closed afterwards.
  void Import(const std::string& Bytes) {
    const std::string Native = ::testing::TempDir() + "/template_import.mid";
    std::ofstream(Native, std::ios::binary) << Bytes;
    const std::string SavedProgram = ProgramFileName;
    ProgramFileName = NativeToDevice(std::string(TONARIA_PROGRAM_DIR) + "/tonaria");
    SetWaveBackend(TWaveBackend::wbManual);
    M->ImportMidi(NativeToDevice(Native));
    M->CloseAudio();
    ProgramFileName = SavedProgram;
  }
  // Peaks of the blocks of a piano note on the armed track, played as a key
  // of the keyboard: held HoldBlocks blocks after a pedal-up, then let go.
  std::vector<int> HeldNote(int32_t Note, int32_t Velocity, int HoldBlocks, int Blocks) {
    {
      std::lock_guard<std::mutex> G(M->Lock);
      M->Tracks.KeyEvent(EventPedalUp, 0, 32, 0, 0);
      M->Tracks.KeyEvent(EventNoteOn, Note, Note, 0, Velocity);
    }
    std::vector<int> Peaks;
    for (int I = 0; I < Blocks; ++I) {
      if (I == HoldBlocks) {
        std::lock_guard<std::mutex> G(M->Lock);
        M->Tracks.KeyEvent(EventNoteOff, Note, Note, 0, -1);
      }
      Peaks.push_back(Block());
    }
    return Peaks;
  }

  std::unique_ptr<TMusic> M;
  int16_t Out[2 * MaxFramesPerBlock] = {};
  uint16_t SavedRate = 0;
  int32_t SavedFrames = 0;
};

TEST_F(DefaultTemplate, InstrumentsCoverTheKeyboard) {
  ASSERT_EQ(M->Instruments.Count(), 5);
  EXPECT_EQ(M->Tempo, 50);
  TInstrument* Click = M->Instruments.Get(Metronome);
  // The metronome plays key 0 in octaves 5 and 4.
  EXPECT_TRUE(Click->HasData(60));
  EXPECT_TRUE(Click->HasData(48));
  EXPECT_NE(M->Instruments.Get(Drums)->NoTranspose, 0);
  // The live piano rings on its loops and decays while held; every note of a
  // piano's range is near a sampled key.
  TInstrument* P = M->Instruments.Get(Piano);
  EXPECT_EQ(P->NoTranspose, 0);
  EXPECT_NE(P->DecayHeld, 0);
  EXPECT_GT(P->Decay, 100);
  for (int Note = 21; Note <= 108; ++Note) {
    int Nearest = 128;
    for (int K = 0; K < KeyCount; ++K)
      if (P->HasData(K)) Nearest = std::min(Nearest, std::abs(Note - K));
    EXPECT_LE(Nearest, 3) << "note " << Note;
  }
  // Blow mode's pad keeps its level while held.
  TInstrument* Pad = M->Instruments.Get(4);
  EXPECT_EQ(Pad->DecayHeld, 0);
  EXPECT_TRUE(Pad->Sustains());
  // Looping samples loop within their chunks; velocity alone sets loudness.
  for (int32_t I = 0; I < M->Instruments.Count(); ++I) {
    EXPECT_EQ(M->Instruments.Get(I)->Volume, 0);
    for (int K = 1; K < KeyCount; ++K) {
      const TKeySample& S = M->Instruments.Get(I)->Samples[K];
      if (!S.Chunk.Data) continue;
      SCOPED_TRACE("instrument " + std::to_string(I) + " key " + std::to_string(K));
      EXPECT_EQ(S.Volume, 0);
      EXPECT_GT(S.Chunk.Rate, 0);
      if (S.LoopMode) {
        EXPECT_GE(S.LoopStart, 0);
        EXPECT_LT(S.LoopStart, S.LoopEnd);
        EXPECT_LE(S.LoopEnd, S.Chunk.Frames);
      }
    }
  }
}

// Every key of the drum channel's map, 35 to 81, plays a sound of its own,
// not a neighbour's shifted in pitch.
TEST_F(DefaultTemplate, EveryDrumKeyHasItsOwnSound) {
  const TInstrument& Kit = *M->Instruments.Get(Drums);
  std::set<std::vector<int16_t>> Sounds;
  for (int K = 35; K <= 81; ++K) {
    ASSERT_TRUE(Kit.HasData(K)) << "drum key " << K;
    const TWaveChunk& C = Kit.Samples[K].Chunk;
    std::vector<int16_t> Frames(C.Data.get(), C.Data.get() + 2 * C.Frames);
    Frames.push_back(int16_t(C.Rate)); // a sound pitched by its rate is another sound
    EXPECT_TRUE(Sounds.insert(Frames).second) << "drum key " << K << " repeats another key";
  }
}

TEST_F(DefaultTemplate, HoldsOnlyWhatItsTracksUse) {
  // The tracks window's clean-up removes every instrument and music system
  // that no track uses, and marks the song modified when it does.
  auto UsedBy = [this](int32_t Index, int32_t TTrack::*Field) {
    for (int32_t T = 0; T < M->Tracks.CountInGroup(-1); ++T)
      if (M->Tracks.Get(T)->*Field == Index) return true;
    return false;
  };
  for (int32_t I = 0; I < M->Instruments.Count(); ++I)
    EXPECT_TRUE(UsedBy(I, &TTrack::InstrumentIndex)) << M->Instruments.Get(I)->Name;
  ASSERT_EQ(M->Systems.Count(), 1);
  EXPECT_TRUE(UsedBy(0, &TTrack::SystemIndex));
  for (double O : M->Systems.Get(0)->Offsets)
    EXPECT_EQ(O, 0.0);
}

TEST_F(DefaultTemplate, InstrumentsLieBesideItAsFiles) {
  for (int32_t I = 0; I < M->Instruments.Count(); ++I) {
    const TInstrument& Built = *M->Instruments.Get(I);
    SCOPED_TRACE(Built.Name);
    TMusic Other;
    const std::string Name = Other.Instruments.ImportItem(ProgramFile(Built.Name + ".Instrument"));
    ASSERT_EQ(Name, Built.Name);
    const TInstrument& Shipped = *Other.Instruments.Get(Other.Instruments.Count() - 1);
    EXPECT_EQ(Shipped.NoTranspose, Built.NoTranspose);
    for (int K = 1; K < KeyCount; ++K)
      EXPECT_EQ(Shipped.HasData(K), Built.HasData(K)) << "key " << K;
  }
}

TEST(MusicSystemFiles, AreEqualTemperamentAndTunings) {
  std::map<std::string, TSystem*> ByName;
  TMusic Other;
  for (const char* File : {"Equal Temperament", "Just Intonation (C)", "Pure Fifths (C)",
                           "Quarter-Comma Meantone (C)", "Well Temperament (C)"}) {
    const std::string Name = Other.Systems.ImportItem(ProgramFile(std::string(File) + ".System"));
    ASSERT_EQ(Name, File);
    TSystem* S = Other.Systems.Get(Other.Systems.Count() - 1);
    ByName[S->Name] = S;
    EXPECT_EQ(S->Offsets[0], 0.0) << S->Name;
    for (int D = 0; D < 12; ++D)
      EXPECT_EQ(S->Offsets[D], S->Offsets[D + 12]) << S->Name;
  }
  for (double O : ByName["Equal Temperament"]->Offsets)
    EXPECT_EQ(O, 0.0);
  // A pure fifth and a pure major third where the tuning promises them.
  EXPECT_NEAR(7 + ByName["Pure Fifths (C)"]->Offsets[7], 12 * std::log2(1.5), 1e-3);
  EXPECT_NEAR(4 + ByName["Just Intonation (C)"]->Offsets[4], 12 * std::log2(1.25), 1e-3);
}

TEST_F(DefaultTemplate, SongTracksAndSections) {
  TTracks& T = M->Tracks;
  // The song's own part: without it no recorded track would ever play.
  const TPart* Song = T.FindPart(0);
  ASSERT_NE(Song, nullptr);
  EXPECT_EQ(Song->Kind, 0);
  // Tracks 0..15 are where a MIDI import writes channels 0..15.
  ASSERT_GT(T.CountInGroup(-1), 16);
  for (int32_t C = 0; C < 16; ++C) {
    TTrack* Tr = T.Get(C);
    SCOPED_TRACE("track " + std::to_string(C));
    EXPECT_EQ(Tr->Group, 0);
    EXPECT_EQ(Tr->Kind, tkMusic);
    EXPECT_EQ(Tr->InstrumentIndex, C == 9 ? Drums : Piano);
    EXPECT_EQ(Tr->EventCount(), 0);
    EXPECT_EQ(Tr->Armed != 0, C == 0);
  }
  // One armed rhythm track takes the chords and the function keys; nothing in
  // a section is armed (it would sound every key played).
  int ArmedRhythm = 0;
  std::set<int32_t> Used;
  for (int32_t I = 0; I < T.CountInGroup(-1); ++I) {
    TTrack* Tr = T.Get(I);
    Used.insert(Tr->InstrumentIndex);
    if (Tr->Kind == tkRhythm && Tr->Armed) {
      ++ArmedRhythm;
      EXPECT_EQ(Tr->Group, 0);
    }
    if (Tr->Group != 0) {
      EXPECT_EQ(Tr->Armed, 0) << Tr->Name;
    }
  }
  EXPECT_EQ(ArmedRhythm, 1);
  // Closing the tracks window removes instruments no track uses.
  for (int32_t I = 0; I < M->Instruments.Count(); ++I)
    EXPECT_TRUE(Used.count(I)) << "instrument " << I;

  struct TSection {
    int FKey;
    const char* Name;
    bool Loop;
    int NextFKey; // 0: nothing follows; -1: back to the last looping section
  };
  const TSection Sections[] = {{2, "Intro", false, 3},
                               {3, "Main A", true, 0},
                               {4, "Main B", true, 0},
                               {5, "Fill", false, -1},
                               {6, "Ending", false, 0}};
  for (const auto& S : Sections) {
    SCOPED_TRACE(S.Name);
    TPart* P = PartOfKey(111 + S.FKey);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->NameText(), S.Name);
    EXPECT_EQ(P->Kind, 1);
    EXPECT_EQ(P->Loop != 0, S.Loop);
    EXPECT_NE(P->Bounded, 0);
    EXPECT_EQ(P->Length % 1000, 0);
    if (!S.Loop) {
      if (S.NextFKey > 0) {
        EXPECT_EQ(T.FindPart(P->Next), PartOfKey(111 + S.NextFKey));
      } else {
        EXPECT_EQ(P->Next, S.NextFKey);
      }
    }
    // Its drums play at once; its other tracks wait for a chord and are
    // written so that the chord's lowest note moves them from C.
    int Untransposed = 0, Transposed = 0;
    for (int32_t I = 0; I < T.CountInGroup(-1); ++I) {
      TTrack* Tr = T.Get(I);
      if (Tr->Group != P->Id) continue;
      if (M->Instruments.Get(Tr->InstrumentIndex)->NoTranspose) {
        ++Untransposed;
      } else {
        ++Transposed;
        EXPECT_EQ(Tr->LowestKey % 24, 12) << Tr->Name;
      }
    }
    EXPECT_GT(Untransposed, 0);
    EXPECT_GT(Transposed, 0);
  }
}

// The metronome plays the template's first instrument: the bar click and
// the beat click each sound their own sample, not a shifted sine.
TEST_F(DefaultTemplate, MetronomeClicksOnItsOwnSamples) {
  M->MetronomeLong = 1;
  M->MetronomeShort = 1;
  std::set<int32_t> Keys;
  int Peak = 0;
  for (int I = 0; I < 220; ++I) { // a little over a bar at tempo 50
    Peak = std::max(Peak, Block());
    for (int32_t V = 0; V < M->Engine.VoiceCount; ++V)
      Keys.insert(M->Engine.Voices[V].SampledKey);
  }
  EXPECT_EQ(Keys, (std::set<int32_t>{48, 60}));
  EXPECT_GT(Peak, 4000);
}

// Main A while stopped: the drums start at once, the bass waits; an A minor
// chord on the keyboard (octave 5 of the strip sends octave 4) brings in the
// bass, moved from C to A along the white keys.
TEST_F(DefaultTemplate, AccompanimentFollowsTheChord) {
  PressFunctionKey(3);
  TTrack* Drum = TrackNamed("Main A Drums");
  TTrack* Bass = TrackNamed("Main A Bass");
  ASSERT_NE(Drum, nullptr);
  ASSERT_NE(Bass, nullptr);
  int DrumPeak = 0;
  for (int I = 0; I < 60; ++I) {
    Block();
    for (int F = 0; F < 2 * FramesPerBlock; ++F)
      DrumPeak = std::max(DrumPeak, int(std::abs(Drum->Engine.Block[F])));
    EXPECT_EQ(Bass->Engine.VoiceCount, 0);
  }
  EXPECT_GT(DrumPeak, 1000);

  Key(EventNoteOn, 9, 4);  // A
  Key(EventNoteOn, 12, 4); // C
  Key(EventNoteOn, 16, 4); // E
  EXPECT_EQ(M->Tracks.PartQueues[0].Chord, (1 << 9) | (1 << 12) | (1 << 16));
  EXPECT_EQ(M->Tracks.Get(0)->Engine.VoiceCount, 3); // the piano sounds the chord

  std::set<int32_t> BassNotes;
  int MixPeak = 0;
  for (int I = 0; I < 400; ++I) { // two bars at tempo 50
    MixPeak = std::max(MixPeak, Block());
    for (int32_t V = 0; V < Bass->Engine.VoiceCount; ++V)
      BassNotes.insert(Bass->Engine.Voices[V].Note);
  }
  EXPECT_GT(MixPeak, 3000);
  // C, G, C, A, B of the bass line become A, E, A, F, G.
  EXPECT_TRUE(BassNotes.count(33));
  for (int32_t N : BassNotes)
    EXPECT_TRUE((std::set<int32_t>{33, 40, 41, 43, 45}).count(N)) << "bass note " << N;

  Key(EventNoteOff, 9, 4);
  Key(EventNoteOff, 12, 4);
  Key(EventNoteOff, 16, 4);
  EXPECT_NE(M->Tracks.PartQueues[0].Chord, 0); // letting go keeps the chord
}

// Intro leads into Main A; the fill goes back to it; the ending ends the rhythm.
TEST_F(DefaultTemplate, SectionsHandOver) {
  // Blocks until slot 0 plays something else, and what that is ("" for none).
  auto Next = [&](int& Blocks) {
    const TPart* Was = CurrentSection();
    for (Blocks = 1; Blocks <= 2000; ++Blocks) {
      Block();
      if (CurrentSection() != Was) break;
    }
    return CurrentSection() ? CurrentSection()->NameText() : std::string();
  };
  const int Bar = 200; // blocks: a bar is 2 s at tempo 50
  int Blocks = 0;
  PressFunctionKey(2);
  EXPECT_EQ(Next(Blocks), "Intro");
  EXPECT_EQ(Blocks, 1);
  EXPECT_EQ(Next(Blocks), "Main A");
  EXPECT_NEAR(Blocks, 2 * Bar, 1);

  PressFunctionKey(5); // waits for the end of Main A's two bars
  EXPECT_EQ(Next(Blocks), "Fill");
  EXPECT_NEAR(Blocks, 2 * Bar, 1);
  EXPECT_EQ(Next(Blocks), "Main A");
  EXPECT_NEAR(Blocks, Bar, 1);

  PressFunctionKey(6);
  EXPECT_EQ(Next(Blocks), "Ending");
  EXPECT_EQ(Next(Blocks), "");
  EXPECT_NEAR(Blocks, 2 * Bar, 1);
}

// A MIDI import starts from the template and writes channel c into track c:
// channels land in the song's ready tracks, the empty ones go, and the
// sections are left as they were.
TEST_F(DefaultTemplate, MidiImportFillsTheSongsTracks) {
  std::map<int32_t, int32_t> SectionEvents; // group -> events
  for (int32_t I = 0; I < M->Tracks.CountInGroup(-1); ++I)
    if (M->Tracks.Get(I)->Group != 0)
      SectionEvents[M->Tracks.Get(I)->Group] += M->Tracks.Get(I)->EventCount();

  // One track, 96 ticks a quarter: a quarter note each on channels 0, 1 and 9.
  // clang-format off
  const uint8_t Bytes[] = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
      'M', 'T', 'r', 'k', 0, 0, 0, 28,
      0x00, 0x90, 60, 100,  0x00, 0x91, 64, 100,  0x00, 0x99, 36, 100,
      0x60, 0x80, 60, 0,    0x00, 0x81, 64, 0,    0x00, 0x89, 36, 0,
      0x00, 0xFF, 0x2F, 0x00};
  // clang-format on
  Import(std::string(reinterpret_cast<const char*>(Bytes), sizeof Bytes));

  std::lock_guard<std::mutex> G(M->Lock);
  std::map<std::string, TTrack*> Song;
  std::map<int32_t, int32_t> After;
  for (int32_t I = 0; I < M->Tracks.CountInGroup(-1); ++I) {
    TTrack* T = M->Tracks.Get(I);
    if (T->Group == 0)
      Song[T->Name] = T;
    else
      After[T->Group] += T->EventCount();
  }
  ASSERT_EQ(Song.size(), 3u);
  for (const auto& [Name, Instrument] :
       std::map<std::string, int32_t>{{"0", Piano}, {"1", Piano}, {"9", Drums}}) {
    ASSERT_TRUE(Song.count(Name)) << "track " << Name;
    EXPECT_EQ(Song[Name]->InstrumentIndex, Instrument) << "track " << Name;
    // A note, and ahead of it the pedal-up an imported track starts with;
    // the drums ring.
    EXPECT_EQ(Song[Name]->EventCount(), Name == "9" ? 2 : 3) << "track " << Name;
  }
  EXPECT_EQ(M->Tracks.Get(0), Song["0"]);
  EXPECT_EQ(After, SectionEvents);
}

// A key held on the keyboard rings on the piano's loop for as long as it is
// held, decaying as the sampled piano does, and a key let go with the pedal
// up is damped.
TEST_F(DefaultTemplate, AHeldPianoNoteRingsUntilItIsLetGo) {
  for (int32_t Note : {60, 84}) {
    SCOPED_TRACE("note " + std::to_string(Note));
    const std::vector<int> Peaks = HeldNote(Note, 200, 400, 600); // 4 s held, 2 s after
    for (int I = 300; I < 400; ++I)
      ASSERT_GT(Peaks[size_t(I)], 0) << "silent " << I * 10 << " ms into the hold";
    EXPECT_LT(Peaks[399], Peaks[300]);
    for (int I = 550; I < 600; ++I)
      ASSERT_EQ(Peaks[size_t(I)], 0) << "still sounding " << I * 10 - 4000 << " ms after release";
  }
}

// Velocity alone sets a note's level: the softest and the loudest notes of a
// MIDI file (velocities 10 and 124, imported twice as large) lie more than
// 20 dB apart.
TEST_F(DefaultTemplate, VelocityKeepsItsRange) {
  auto Peak = [&](int32_t Velocity) {
    std::vector<int> P = HeldNote(60, Velocity, 50, 100);
    return *std::max_element(P.begin(), P.end());
  };
  const int Soft = Peak(2 * 10), Loud = Peak(2 * 124);
  ASSERT_GT(Soft, 0);
  EXPECT_GE(20 * std::log10(double(Loud) / Soft), 20.0) << Soft << " " << Loud;
}

// Sixteen channels of chords at the highest velocity, drums among them,
// exported: the master, tracks and instruments leave room for it all, so no
// two samples in a row are clamped at full scale.
TEST_F(DefaultTemplate, ALoudSongExportsWithoutClipping) {
  using namespace miditest;
  std::vector<TNote> Notes;
  for (int Bar = 0; Bar < 4; ++Bar)
    for (int C = 0; C < 16; ++C) {
      if (C == 9) {
        for (int Beat = 0; Beat < 8; ++Beat)
          for (int Key : {36, 42, Beat % 2 ? 38 : 49})
            Notes.push_back({Bar * 1920 + Beat * 240, 9, Key, 127, 60});
        continue;
      }
      const int Root = 40 + (C % 6) * 4 + (Bar % 2) * 5;
      for (int K : {0, 4, 7})
        Notes.push_back({Bar * 1920, C, Root + K, 127, 1900});
    }
  Import(Header(0, 1, 480) + NotesTrack(Notes));

  SampleRate = 44100;
  FramesPerBlock = 441;
  M->Tracks.FollowClock = 0;
  TSongRender Render(*M);
  int16_t Out[2 * MaxFramesPerBlock];
  int Runs = 0, Loudest = 0;
  while (!Render.Done()) {
    const int32_t F = Render.Next(Out);
    for (int Ch = 0; Ch < 2; ++Ch)
      for (int32_t I = 0; I < F; ++I) {
        const int V = std::abs(int(Out[2 * I + Ch]));
        Loudest = std::max(Loudest, V);
        Runs += I > 0 && V >= 32767 && std::abs(int(Out[2 * (I - 1) + Ch])) >= 32767;
      }
  }
  EXPECT_EQ(Runs, 0);
  EXPECT_GT(Loudest, 8000); // loud all the same
}

} // namespace
} // namespace tonaria
