// Writes what the program's folder holds for new songs, with the engine itself,
// so that everything has the stored form the program reads:
// "Default.Template", the document every new song, template start and MIDI
// import begins from; each of its instruments as "<name>.Instrument"; and the
// music systems as "<name>.System", equal temperament and four historical
// tunings. The file browsers open in the program's folder, so the tracks
// window offers these at once.
//
//   MakeTemplate <folder> <sound font>
//
// What the template holds (and only what its tracks use, so that the tracks
// window's clean-up finds nothing to remove from a new song):
// - instruments: 0 the metronome (the clicks of the bar and the beat; the
//   sine that every first instrument gets stays on key 0); then, sampled
//   from the General MIDI sound font: 1 the standard drum kit for MIDI
//   channel 10 (not transposed), 2 the grand piano, 3 a fingered bass, 4 a
//   slow string ensemble as the pad;
// - one music system, "-" (equal temperament);
// - the song: part 0 plays the tracks of group 0. Tracks 0 to 15 stand where
//   a MIDI import puts channels 0 to 15 (it writes channel c into track c and
//   drops what stays empty): 0 is the armed piano, 9 the drums, the others a
//   piano each. Track 16 is the armed rhythm track that takes chords and
//   function keys;
// - sections (parts of kind 1) on F2 to F6: Intro, Main A, Main B, Fill and
//   Ending, each a group of drum, bass and chord tracks behind the song's
//   tracks. They are written in C; the sequencer moves every transposable
//   track along the white keys by the held chord's lowest note against the
//   track's lowest key modulo 24, so each such track's lowest note is a C
//   with note mod 24 = 12 (36 or 60), the C that a chord played around the
//   middle of the keyboard leaves where it is.

#include "engine/AudioSettings.h"
#include "engine/EngineUnits.h"
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "engine/Tracks.h"
#include "tools/FontSounds.h"
#include "tools/SoundFont.h"
#include "tools/Synth.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonaria {
namespace {

// Instruments by index.
constexpr int32_t Metronome = 0, Drums = 1, Piano = 2, Bass = 3, Pad = 4;
// The keys of the drum channel's key map, each a sound of the kit.
constexpr int FirstDrumKey = 35, LastDrumKey = 81;

// Part ids and their function keys (virtual key codes: F1 is 112).
constexpr int32_t SongPart = 0, IntroPart = 1, MainAPart = 2, MainBPart = 3, FillPart = 4,
                  EndingPart = 5;
constexpr int32_t KeyF2 = 113;

// The tracks window's colours by kind.
constexpr int32_t MusicColour = 0x808000, RhythmColour = 0x008080;

void SetSound(TInstrument& I, int Key, const synth::TSound& S) {
  if (S.Frames.empty()) throw std::runtime_error("no sound for key " + std::to_string(Key));
  TKeySample& K = I.Samples.Edit(Key);
  K.Chunk.Rate = uint16_t(S.ChunkRate);
  K.Chunk.Bits = 16;
  K.Chunk.Channels = 2;
  I.SetKeySample(uint8_t(Key), S.Frames.data(), S.FrameCount());
  K.Tune = S.Tune;
  K.LoopMode = S.LoopMode;
  K.LoopStart = S.LoopStart;
  K.LoopEnd = S.LoopEnd;
}

TInstrument& NewInstrument(TMusic& M, const std::string& Name) {
  TInstrument* I = M.Instruments.Get(M.Instruments.AddNew(-1));
  I->Name = Name;
  return *I;
}

const sf2::TPreset& PresetOf(const sf2::TSoundFont& Font, int32_t Bank, int32_t Program) {
  const sf2::TPreset* P = Font.Find(Bank, Program);
  if (!P)
    throw std::runtime_error("the sound font has no preset " + std::to_string(Bank) + ":" +
                             std::to_string(Program));
  return *P;
}

// Every instrument's notes add the velocity alone (no volume offsets), so
// velocity keeps its whole range, and the song's tracks scale it by
// TrackVolume. The integer envelope of a decaying voice loses at least 1
// every few ticks, so that factor keeps even a soft note's level high
// enough to ring for seconds; the font's points are scaled down to match.
constexpr int32_t TrackVolume = 1024;
// One gain for the points of every instrument, so that they keep the
// font's balance. With MasterVolume a piano note at the highest velocity
// peaks about 25 dB below full scale, near a General MIDI synthesiser's
// level, which leaves room for a loud song's many voices: sixteen channels
// of chords at the highest velocity mix without clipping. The master
// volume takes half of that headroom after the tracks' sum, so that a
// track's own block (clamped before the mix) keeps room for a big chord
// and the samples keep their resolution.
constexpr double FontGain = 0.078;
constexpr int32_t MasterVolume = 64;
// The velocity whose layer is sampled (within 0..127).
constexpr int SampledVelocity = 100;

// Sampled at one key in each of the preset's key zones over Lo..Hi, looping
// as the font loops; the voices decay while held as the font's envelope
// decays at key DecayKey.
void SampleZones(TInstrument& I, const sf2::TSoundFont& Font, const sf2::TPreset& P, int Lo, int Hi,
                 int DecayKey) {
  sf2::TKeySoundOptions O;
  O.Loop = true;
  O.Gain = FontGain;
  for (int Key : sf2::ZoneKeys(P, SampledVelocity, Lo, Hi))
    SetSound(I, Key, sf2::KeySound(Font, P, Key, SampledVelocity, O));
  if (DecayKey >= 0) {
    I.DecayHeld = 1;
    I.Decay = uint16_t(sf2::EngineDecay(P, DecayKey, SampledVelocity, false));
  }
}

void BuildInstruments(TMusic& M, const sf2::TSoundFont& Font) {
  // Instrument 0 exists already (the collection's default item with the sine
  // on key 0). The metronome plays key 0 in octaves 5 and 4: notes 60 and 48.
  TInstrument& Click = *M.Instruments.Get(Metronome);
  Click.Name = "Metronome";
  Click.NoTranspose = 1;
  SetSound(Click, 48, synth::Click(false));
  SetSound(Click, 60, synth::Click(true));

  // The standard kit: every key of the drum channel's map its own sound,
  // played out as sampled (its envelope in the frames) however short the
  // note: the slow decay leaves a released hit ringing.
  TInstrument& Kit = NewInstrument(M, "Drums");
  Kit.NoTranspose = 1;
  Kit.Decay = 3000;
  const sf2::TPreset& Standard = PresetOf(Font, 128, 0);
  sf2::TKeySoundOptions Hit;
  Hit.Envelope = true;
  Hit.MaxSeconds = 4.0;
  Hit.Gain = FontGain;
  Hit.Quiet = 4;
  for (int Key = FirstDrumKey; Key <= LastDrumKey; ++Key)
    SetSound(Kit, Key, sf2::KeySound(Font, Standard, Key, SampledVelocity, Hit));

  // The grand piano over a piano's keys: a held note rings on its loop and
  // decays as the font's middle C does.
  SampleZones(NewInstrument(M, "Piano"), Font, PresetOf(Font, 0, 0), 21, 108, 60);
  // The sections' bass (fingered), decaying while held like the piano.
  SampleZones(NewInstrument(M, "Bass"), Font, PresetOf(Font, 0, 33), 24, 72, 36);
  // A slow string ensemble for the sections' chords and blow mode: it holds
  // its level while the key is held (so that the breath can swell and fade
  // it) and dies away over the font's release once let go.
  TInstrument& S = NewInstrument(M, "Pad");
  const sf2::TPreset& Strings = PresetOf(Font, 0, 49);
  SampleZones(S, Font, Strings, 36, 96, -1);
  S.Decay = uint16_t(sf2::EngineDecay(Strings, 60, SampledVelocity, true));
}

void NewSystem(TMusic& M, const std::string& Name, const std::array<double, 12>& Cents) {
  TSystem* S = M.Systems.Get(M.Systems.AddNew(-1));
  S->Name = Name;
  auto Offsets = synth::TuningOffsets(Cents);
  std::copy(Offsets.begin(), Offsets.end(), S->Offsets);
}

// The systems shipped beside the template; the first is the collection's
// default item, equal temperament.
void BuildSystems(TMusic& M) {
  M.Systems.Get(0)->Name = "Equal Temperament";
  NewSystem(M, "Just Intonation (C)",
            {0, 111.73, 203.91, 315.64, 386.31, 498.04, 590.22, 701.96, 813.69, 884.36, 1017.60,
             1088.27});
  NewSystem(
      M, "Pure Fifths (C)",
      {0, 90.22, 203.91, 294.13, 407.82, 498.04, 611.73, 701.96, 792.18, 905.87, 996.09, 1109.78});
  NewSystem(
      M, "Quarter-Comma Meantone (C)",
      {0, 76.05, 193.16, 310.26, 386.31, 503.42, 579.47, 696.58, 772.63, 889.74, 1006.84, 1082.89});
  NewSystem(M, "Well Temperament (C)",
            {0, 90.225, 192.18, 294.135, 390.225, 498.045, 588.27, 696.09, 792.18, 888.27, 996.09,
             1092.18});
}

TTrack& NewTrack(TMusic& M, int32_t Group, const std::string& Name, int32_t Kind,
                 int32_t Instrument) {
  TTrack* T = M.Tracks.Get(M.Tracks.AddNew(Group));
  T->Name = Name;
  T->Kind = uint16_t(Kind);
  T->InstrumentIndex = Instrument;
  T->Colour = Kind == tkRhythm ? RhythmColour : MusicColour;
  T->Engine.Volume = TrackVolume;
  return *T;
}

struct TNote {
  int32_t Time, Key, Length, Velocity;
};

// Appends each note as a note-on with its length and the matching note-off,
// in time order. Every pair gets an id of its own within the track.
void AddNotes(TTrack& T, std::vector<TNote> Notes) {
  struct TEv {
    int32_t Time, Kind, Id, Key, Velocity, Duration;
  };
  std::vector<TEv> Events;
  int32_t Id = T.EventCount() + 1;
  for (const TNote& N : Notes) {
    Events.push_back({N.Time, EventNoteOn, Id, N.Key, N.Velocity, N.Length});
    Events.push_back({N.Time + N.Length, EventNoteOff, Id, N.Key, -1, -1});
    ++Id;
  }
  std::stable_sort(Events.begin(), Events.end(),
                   [](const TEv& A, const TEv& B) { return A.Time < B.Time; });
  for (const TEv& E : Events)
    T.AddEvent(E.Kind, E.Id, E.Key, E.Velocity, E.Time, E.Duration);
}

std::vector<TNote> Chord(int32_t Time, std::initializer_list<int32_t> Keys, int32_t Length,
                         int32_t Velocity) {
  std::vector<TNote> Out;
  for (int32_t K : Keys)
    Out.push_back({Time, K, Length, Velocity});
  return Out;
}

std::vector<TNote> operator+(std::vector<TNote> A, const std::vector<TNote>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The drum keys the sections play.
constexpr int32_t Kick = 36, Stick = 37, Snare = 38, Clap = 39, FloorLow = 41, ClosedHat = 42,
                  FloorHigh = 43, OpenHat = 46, TomMid = 47, TomHighMid = 48, Crash = 49,
                  TomHigh = 50, Ride = 51, Crash2 = 57;

constexpr int32_t Beat = UnitsPerQuarter, Eighth = UnitsPerQuarter / 2;
int32_t Sixteenth(int32_t N) {
  return N * Eighth / 2;
}

std::vector<TNote> Hats(int32_t From, int32_t To, int32_t Key, int32_t Strong, int32_t Weak) {
  std::vector<TNote> Out;
  for (int32_t T = From; T < To; T += Eighth)
    Out.push_back({T, Key, 60, T % Beat == 0 ? Strong : Weak});
  return Out;
}

std::vector<TNote> Hits(int32_t Key, std::initializer_list<int32_t> Times, int32_t Velocity) {
  std::vector<TNote> Out;
  for (int32_t T : Times)
    Out.push_back({T, Key, 60, Velocity});
  return Out;
}

// One section: a part of kind pkSection and its tracks.
struct TSectionTracks {
  TTrack *DrumTrack, *BassTrack, *PadTrack;
};

TSectionTracks NewSection(TMusic& M, int32_t Id, const std::string& Name, int32_t Bars, bool Loop,
                          int32_t Next) {
  M.Tracks.SetPart(Id, -1, Name);
  TPart& P = *M.Tracks.FindPart(Id);
  P.Kind = pkSection;
  P.Loop = Loop ? 1 : 0;
  // Bounded: the section ends after exactly its bars, however long its last
  // notes ring, so that it loops and hands over in time.
  P.Bounded = 1;
  P.Start = 0;
  P.Length = Bars * UnitsPerBar;
  P.Next = Next;
  P.FKey = KeyF2 + Id - IntroPart;
  TSectionTracks S;
  S.DrumTrack = &NewTrack(M, Id, Name + " Drums", tkMusic, Drums);
  S.BassTrack = &NewTrack(M, Id, Name + " Bass", tkMusic, Bass);
  // The bass decays while held; a note let go stops, so the line stays dry.
  S.BassTrack->SustainMode = smDamp;
  S.PadTrack = &NewTrack(M, Id, Name + " Chords", tkMusic, Pad);
  return S;
}

// The sections one after another, each a block of its notes: long as the
// template is, but read top to bottom it is the accompaniment as it plays.
void BuildSections(TMusic& M) {
  // Intro: a bar of count-in clicks, then a lead-in bar; Main A follows.
  {
    TSectionTracks S = NewSection(M, IntroPart, "Intro", 2, false, MainAPart);
    TTrack& Clicks = NewTrack(M, IntroPart, "Intro Count-in", tkMusic, Metronome);
    AddNotes(Clicks,
             {{0, 60, 60, 700}, {250, 48, 60, 520}, {500, 48, 60, 520}, {750, 48, 60, 520}});
    std::vector<TNote> Roll;
    for (int32_t N = 0; N < 8; ++N)
      Roll.push_back({1500 + Sixteenth(N), Snare, 50, 120 + N * 16});
    AddNotes(*S.DrumTrack, Hats(1000, 1500, ClosedHat, 160, 120) + Hits(Kick, {1000, 1375}, 250) +
                               Hits(Snare, {1250}, 230) + Roll + Hits(Kick, {1500, 1750}, 230));
    AddNotes(
        *S.BassTrack,
        {{1000, 36, 230, 220}, {1250, 40, 230, 220}, {1500, 43, 230, 220}, {1750, 47, 230, 220}});
    AddNotes(*S.PadTrack, Chord(1000, {60, 64, 67}, 980, 110));
  }
  // Main A: a plain eighth-note groove over two bars.
  {
    TSectionTracks S = NewSection(M, MainAPart, "Main A", 2, true, 0);
    AddNotes(*S.DrumTrack, Hats(0, 1875, ClosedHat, 170, 115) + Hits(OpenHat, {1875}, 150) +
                               Hits(Kick, {0, 500, 625, 1000, 1375, 1500}, 250) +
                               Hits(Snare, {250, 750, 1250, 1750}, 230) + Hits(Stick, {1875}, 90));
    AddNotes(*S.BassTrack, {{0, 36, 240, 220},
                            {375, 36, 115, 200},
                            {500, 43, 240, 220},
                            {750, 48, 115, 200},
                            {875, 43, 115, 200},
                            {1000, 36, 240, 220},
                            {1375, 36, 115, 200},
                            {1500, 43, 240, 220},
                            {1750, 45, 115, 200},
                            {1875, 47, 115, 200}});
    AddNotes(*S.PadTrack, Chord(0, {60, 64, 67}, 980, 120) + Chord(1000, {60, 64, 67}, 980, 120));
  }
  // Main B: ride, driving octave bass and piano stabs over the pad.
  {
    TSectionTracks S = NewSection(M, MainBPart, "Main B", 2, true, 0);
    AddNotes(*S.DrumTrack, Hits(Crash, {0}, 200) + Hats(0, 2000, Ride, 160, 110) +
                               Hits(Kick, {0, 375, 500, 875, 1000, 1375, 1500, 1750}, 255) +
                               Hits(Snare, {250, 750, 1250, 1750}, 235) +
                               Hits(Clap, {250, 750, 1250, 1750}, 140) + Hits(Snare, {1875}, 140));
    std::vector<TNote> Bass;
    for (int32_t N = 0; N < 12; ++N)
      Bass.push_back({N * Eighth, N % 2 ? 48 : 36, 110, 210});
    for (int32_t N = 0; N < 4; ++N)
      Bass.push_back({1500 + N * Eighth, std::array<int32_t, 4>{43, 43, 45, 47}[N], 110, 210});
    AddNotes(*S.BassTrack, Bass);
    AddNotes(*S.PadTrack, Chord(0, {60, 64, 67}, 980, 90) + Chord(1000, {60, 64, 67}, 980, 90));
    TTrack& Stabs = NewTrack(M, MainBPart, "Main B Piano", tkMusic, Piano);
    Stabs.SustainMode = 0; // the stabs stop when their note ends
    Stabs.Engine.Pan = 40;
    std::vector<TNote> Comp;
    for (int32_t T : {0, 375, 750, 1000, 1375, 1625, 1750})
      Comp = Comp + Chord(T, {60, 64, 67, 72}, T % 1000 == 0 ? 200 : 110, 150);
    AddNotes(Stabs, Comp);
  }
  // Fill: one bar that rolls over the toms, then back to the groove it left.
  {
    TSectionTracks S = NewSection(M, FillPart, "Fill", 1, false, -1);
    const int32_t Toms[] = {Snare,      Snare,  TomHigh,   TomHigh,
                            TomHighMid, TomMid, FloorHigh, FloorLow};
    std::vector<TNote> Roll;
    for (int32_t N = 0; N < 8; ++N)
      Roll.push_back({500 + Sixteenth(N), Toms[N], 60, 170 + N * 10});
    AddNotes(*S.DrumTrack, Hats(0, 500, ClosedHat, 170, 115) + Hits(Kick, {0, 500, 750, 875}, 250) +
                               Hits(Snare, {250}, 230) + Roll);
    AddNotes(*S.BassTrack, {{0, 36, 240, 220},
                            {250, 36, 115, 200},
                            {500, 40, 115, 210},
                            {625, 43, 115, 210},
                            {750, 45, 115, 210},
                            {875, 47, 115, 210}});
    AddNotes(*S.PadTrack, Chord(0, {60, 64, 67}, 480, 110));
  }
  // Ending: a last bar of groove with a fill, then the final chord.
  {
    TSectionTracks S = NewSection(M, EndingPart, "Ending", 2, false, 0);
    AddNotes(*S.DrumTrack, Hits(Crash, {0}, 200) + Hats(0, 750, ClosedHat, 170, 115) +
                               Hits(Kick, {0, 500, 625}, 250) + Hits(Snare, {250}, 230) +
                               Hits(Snare, {750, 812, 875, 937}, 200) + Hits(Crash, {1000}, 240) +
                               Hits(Crash2, {1000}, 200) + Hits(Kick, {1000}, 255));
    AddNotes(*S.BassTrack, {{0, 36, 240, 220},
                            {250, 36, 115, 200},
                            {375, 43, 115, 200},
                            {500, 36, 240, 220},
                            {750, 43, 115, 200},
                            {875, 47, 115, 200},
                            {1000, 36, 900, 230}});
    AddNotes(*S.PadTrack,
             Chord(0, {60, 64, 67}, 980, 120) + Chord(1000, {60, 64, 67, 72}, 950, 130));
    TTrack& Final = NewTrack(M, EndingPart, "Ending Piano", tkMusic, Piano);
    AddNotes(Final, Chord(1000, {60, 64, 67, 72}, 950, 170));
  }
}

void BuildTracks(TMusic& M) {
  // The song's own part record (SongPart), without which no recorded track
  // would ever play.
  M.Tracks.SetPart(SongPart, -1, "Song");
  // Track 0 exists already (the collection's default item): the armed piano.
  TTrack& First = *M.Tracks.Get(0);
  First.Name = "0";
  First.Kind = tkMusic;
  First.InstrumentIndex = Piano;
  First.Colour = MusicColour;
  First.Engine.Volume = TrackVolume;
  First.SustainMode = smFollowPedal;
  First.Armed = 1;
  for (int32_t Channel = 1; Channel < 16; ++Channel) {
    TTrack& T =
        NewTrack(M, SongPart, std::to_string(Channel), tkMusic, Channel == 9 ? Drums : Piano);
    // The drums ring out as sampled whatever the pedal does.
    T.SustainMode = Channel == 9 ? smSustain : smFollowPedal;
  }
  // The rhythm track plays no notes; it keeps the metronome's instrument in
  // use, so that the tracks window's clean-up never removes it.
  TTrack& Rhythm = NewTrack(M, SongPart, "Rhythm", tkRhythm, Metronome);
  Rhythm.SustainMode = smFollowPedal;
  Rhythm.Armed = 1;
  BuildSections(M);
}

// Each item of a collection in a file of its own, named after the item.
void SaveItems(const TMusicCollection& Items, const std::string& Folder, const std::string& Ext) {
  for (int32_t I = 0; I < Items.Count(); ++I) {
    TMusicObject& Item = *Items.Get(I);
    Item.SaveToFile(Folder + "/" + Item.Name + Ext);
  }
}

int Run(const std::string& Folder, const std::string& FontFile) {
  // The sine that the instrument collection gives instrument 0 on key 0.
  BuildSineSample();
  TMusic M;
  M.Name = "Default";
  M.Comment = "The song every new song starts from";
  M.Tempo = 50; // 120 quarter notes a minute
  M.Engine.Volume = MasterVolume;
  BuildInstruments(M, sf2::TSoundFont(FontFile));
  BuildTracks(M);
  M.Save(Folder + "/Default.Template");
  SaveItems(M.Instruments, Folder, ".Instrument");
  TMusic Tunings;
  BuildSystems(Tunings);
  SaveItems(Tunings.Systems, Folder, ".System");
  return 0;
}

} // namespace
} // namespace tonaria

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: MakeTemplate <folder> <sound font>\n");
    return 2;
  }
  if (!std::filesystem::is_regular_file(argv[2])) {
    std::fprintf(stderr,
                 "MakeTemplate: %s is missing: the instruments are taken from the sound font of "
                 "the Debian package fluid-soundfont-gm (bash scripts/setup installs it)\n",
                 argv[2]);
    return 1;
  }
  try {
    return tonaria::Run(argv[1], argv[2]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "MakeTemplate: %s\n", E.what());
    return 1;
  }
}
