// The import of a Standard MIDI File into the document: one music track per
// channel on the default template, with the pedal, the channels' volume and
// the file's tempo.
//
// The devices play while the document is filled, so the tracks are built
// aside: what the file makes of the track list is worked out first, the
// lists that change are taken out of their tracks and filled, sorted and
// moved to the start of the song with the lock free, and the lock is held
// only to take them out and to put them and the new track list in.
#include "engine/Arith.h"
#include "engine/AudioSettings.h"
#include "engine/EngineUnits.h"
#include "engine/MidiFile.h"
#include "engine/Music.h"
#include "engine/MusicObject.h"
#include "engine/Tracks.h"
#include "routines/PathRoutines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonaria {

namespace {

constexpr int32_t MidiDrumChannel = 9; // channel 10 as players count
constexpr int32_t DrumInstrument = 1;
constexpr int32_t MelodyInstrument = 2;
constexpr int32_t PedalKey = 32;
constexpr uint8_t SustainController = 64;
constexpr uint8_t VolumeController = 7;
constexpr uint8_t ExpressionController = 11;
constexpr int32_t FullLevel = 127; // each level until the file sets it

// A note-on that makes a note: in the song, with a velocity, and with data
// bytes that are no damage (no key or velocity has 128 or more).
bool MakesNote(const TMidiEvent& E) {
  return (E.Status & 0xF0) == 0x90 && E.Ticks >= 0 && E.Data2 != 0 && E.Data1 <= 127 &&
         E.Data2 <= 127;
}

bool FitsInt32(int64_t V) {
  return V >= std::numeric_limits<int32_t>::min() && V <= std::numeric_limits<int32_t>::max();
}

__extension__ using TWide = unsigned __int128;

// N / D rounded to the nearest integer, halves to the even one; N >= 0, D > 0.
TWide RoundDiv(TWide N, TWide D) {
  TWide Q = N / D, R = N % D;
  if (2 * R > D || (2 * R == D && (Q & 1))) ++Q;
  return Q;
}

// Ticks of the file as song units. A file of one tempo keeps the song's bar
// grid: a quarter of the file is 250 units, whatever its tempo, and the tempo
// goes to the song. A file whose tempo changes plays at the speed of its
// first notes, each tick where the file's tempo map puts it in time; a file
// timed in SMPTE frames plays its seconds at tempo 50.
class TTimeScale {
public:
  explicit TTimeScale(const TMidiFile& Midi) {
    if (Midi.SmpteFrames() > 0) {
      Mode = mSmpte;
      // 29 stands for 29.97 frames a second.
      Num = Midi.SmpteFrames() == 29 ? 50000 : 500;
      Den = int64_t(Midi.SmpteFrames() == 29 ? 2997 : Midi.SmpteFrames()) * Midi.TicksPerFrame();
      Tempo = 50;
      return;
    }
    const std::vector<TMidiTempo>& Tempos = Midi.Tempos();
    Tpq = Midi.TicksPerQuarter() < 1 ? 480 : Midi.TicksPerQuarter();
    bool Changes = false;
    for (const TMidiTempo& T : Tempos)
      Changes = Changes || T.Microseconds != Tempos.front().Microseconds;
    if (!Changes) {
      Factor = Midi.TicksPerQuarter() < 1
                   ? double(UnitsPerBar) / 480.0
                   : double(UnitsPerBar) / double(Midi.TicksPerQuarter() * 4);
      Tempo = static_cast<int32_t>(std::nearbyint(double(Midi.Bpm()) / 2.4));
      return;
    }
    Mode = mMap;
    // The tempo in force at tick 0, then where it changes after it; of the
    // events on one tick the one read last.
    std::vector<TMidiTempo> Sorted(Tempos);
    std::stable_sort(Sorted.begin(), Sorted.end(),
                     [](const TMidiTempo& A, const TMidiTempo& B) { return A.Ticks < B.Ticks; });
    Segments.push_back({0, 500000, 0});
    for (const TMidiTempo& T : Sorted) {
      TSegment& Last = Segments.back();
      const int64_t At = std::max<int64_t>(T.Ticks, 0);
      if (At == Last.Start) {
        Last.Us = T.Microseconds;
      } else {
        Segments.push_back({At, T.Microseconds, Last.Sum + (At - Last.Start) * int64_t{Last.Us}});
      }
    }
  }

  // The song's tempo; for a tempo map the speed at the earliest note's tick.
  int32_t SongTempo(int64_t FirstNoteTicks) {
    if (Mode == mMap) {
      const int64_t Bpm = 60000000 / SegmentAt(FirstNoteTicks).Us;
      Tempo = static_cast<int32_t>(std::max<TWide>(RoundDiv(TWide(Bpm) * 5, 12), 1));
    }
    return Tempo;
  }

  // The song time of tick Ticks (>= 0), or false when an event's 32-bit time
  // cannot hold it (a damaged file's running time can reach there).
  bool Time(int64_t Ticks, int64_t& Units) const {
    Units = Convert(Ticks);
    return FitsInt32(Units);
  }
  // The units of Length ticks from tick Ticks on.
  bool Length(int64_t Ticks, int64_t LengthTicks, int64_t& Units) const {
    Units = Mode == mMap ? Convert(Ticks + LengthTicks) - Convert(Ticks) : Convert(LengthTicks);
    return FitsInt32(Units);
  }

private:
  enum { mFactor, mSmpte, mMap } Mode = mFactor;
  double Factor = 0;
  int64_t Num = 0, Den = 1;
  int32_t Tpq = 480;
  int32_t Tempo = 50;
  // From tick Start on, Us microseconds a quarter; Sum is the ticks times
  // microseconds of the segments before it.
  struct TSegment {
    int64_t Start;
    int32_t Us;
    int64_t Sum;
  };
  std::vector<TSegment> Segments;

  const TSegment& SegmentAt(int64_t Ticks) const {
    auto It = std::upper_bound(Segments.begin(), Segments.end(), Ticks,
                               [](int64_t T, const TSegment& S) { return T < S.Start; });
    return *(It - 1);
  }
  // A value far outside 32 bits where the result would not fit 64.
  int64_t Convert(int64_t Ticks) const {
    constexpr int64_t Outside = int64_t{1} << 40;
    switch (Mode) {
    case mFactor: {
      const double R = std::nearbyint(double(Ticks) * Factor);
      return R >= -double(Outside) && R <= double(Outside) ? static_cast<int64_t>(R) : Outside;
    }
    case mSmpte:
      return Ticks < 0 ? -Outside : int64_t(RoundDiv(TWide(Ticks) * TWide(Num), TWide(Den)));
    case mMap: {
      if (Ticks < 0) return -Outside;
      const TSegment& S = SegmentAt(Ticks);
      const TWide Sum = TWide(S.Sum) + TWide(Ticks - S.Start) * TWide(S.Us);
      const TWide U = RoundDiv(Sum * TWide(Tempo), TWide(100000) * TWide(Tpq));
      return U > TWide(Outside) ? Outside : int64_t(U);
    }
    }
    return Outside;
  }
};

// The time and duration of the note a note-on makes, or false when it makes
// none: before the song, without velocity, or with damaged data bytes (no key
// or velocity has 128 or more).
bool NoteTimes(const TMidiEvent& E, const TTimeScale& Scale, int32_t& Time, int32_t& Duration) {
  if (!MakesNote(E)) return false;
  int64_t T, D;
  if (!Scale.Time(E.Ticks, T) || !Scale.Length(E.Ticks, E.Length, D) || !FitsInt32(T + D))
    return false;
  Time = static_cast<int32_t>(T);
  Duration = static_cast<int32_t>(D);
  return true;
}

// What TTracks::RemoveStartBlank does to the song tracks, on lists that no
// other thread reaches: each sorted by time, then all moved earlier by the
// whole bars before the first event of any.
void RemoveStartBlank(const std::vector<std::vector<TTrackEvent>*>& Songs) {
  int32_t Earliest = 2147483647;
  for (std::vector<TTrackEvent>* Events : Songs) {
    if (!std::is_sorted(Events->begin(), Events->end(), EarlierThan))
      std::stable_sort(Events->begin(), Events->end(), EarlierThan);
    Earliest = std::min(Earliest, Events->front().Time);
  }
  if (Songs.empty()) return;
  const int32_t Shift = (Earliest / UnitsPerBar) * UnitsPerBar;
  for (std::vector<TTrackEvent>* Events : Songs)
    for (TTrackEvent& E : *Events)
      E.Time = Sub32(E.Time, Shift);
}

// Each channel's volume and expression as the file sets them over time: a
// note sounds at the levels in force at its note-on's tick, whichever track
// set them, so that a channel the file fades or silences is heard so.
class TChannelLevels {
public:
  // From the controller events of every track, in the order read.
  explicit TChannelLevels(TMidiFile& Midi) {
    for (int32_t T = 0; T < Midi.NumberOfTracks(); ++T)
      for (const TMidiEvent& E : Midi.GetTrack(T)->Events) {
        if ((E.Status & 0xF0) != 0xB0 || E.Data2 > 127) continue;
        if (E.Data1 == VolumeController || E.Data1 == ExpressionController)
          Changes[Index(E.Status & 0x0F, E.Data1)].push_back({E.Ticks, E.Data2});
      }
    // Of two on one tick the one read later stays behind the other.
    for (std::vector<TChange>& C : Changes)
      std::stable_sort(C.begin(), C.end(),
                       [](const TChange& A, const TChange& B) { return A.Ticks < B.Ticks; });
  }

  // The velocity a note-on's Data2 becomes: scaled by both levels in force
  // at its tick, and doubled to the track's range; 0 when it is not heard.
  int32_t Velocity(const TMidiEvent& E) const {
    const int32_t Channel = E.Status & 0x0F;
    const int32_t Scaled = E.Data2 * Level(Channel, VolumeController, E.Ticks) *
                           Level(Channel, ExpressionController, E.Ticks) / (FullLevel * FullLevel);
    return 2 * Scaled;
  }

private:
  struct TChange {
    int32_t Ticks;
    int32_t Value;
  };
  std::array<std::vector<TChange>, 32> Changes; // channel x (volume, expression)

  static size_t Index(int32_t Channel, uint8_t Controller) {
    return size_t(Channel) * 2 + (Controller == ExpressionController);
  }
  // The value of the last change at or before Ticks.
  int32_t Level(int32_t Channel, uint8_t Controller, int32_t Ticks) const {
    const std::vector<TChange>& C = Changes[Index(Channel, Controller)];
    auto It = std::upper_bound(C.begin(), C.end(), Ticks,
                               [](int32_t T, const TChange& Ch) { return T < Ch.Ticks; });
    return It == C.begin() ? FullLevel : (It - 1)->Value;
  }
};

// One track of the document as the import leaves it.
struct TSlot {
  TTrack* Track = nullptr;       // a track of the document, or Fresh
  std::unique_ptr<TTrack> Fresh; // one the import appends
  bool SetUp = false;            // made a channel's track: its kind, name and instrument
  std::string Name;              // the name it ends with
  int32_t Instrument = 0;        // the instrument it ends with
  int64_t Added = 0;             // events the file gives it
  // Its events as it ends with them: taken out of a track of the document
  // (Rebuilt), or a fresh track's.
  bool Rebuilt = false;
  std::vector<TTrackEvent> Events;
  bool InOrder = true;                     // whether Events are in time order
  int32_t LowestKey = 127, HighestKey = 0; // of the notes added
  bool Receives = false;                   // the file gives it events
  // The pedal-up the import puts ahead of its events, and the earliest time
  // among them, where that pedal-up goes; -1 without one.
  int64_t Lead = -1;
  int32_t Earliest = std::numeric_limits<int32_t>::max();
};

class TMidiImport {
public:
  TMidiImport(TMusic& Music, TMidiFile& Midi, const std::string& FileName)
      : M(Music), Midi(Midi), FileName(FileName), Scale(Midi), Levels(Midi) {}

  // What the file makes of the track list: the tracks set up or appended
  // for the channels that play notes, each track's instrument and the
  // events it is given. Nothing changes yet.
  void Plan();
  // Takes out the lists that change, with the room for what the file adds;
  // fills, sorts and moves them with the lock free. The reader's events go
  // track by track as they are used. A build that fails puts back what it
  // took and changes nothing.
  void Build();
  // Puts the lists, the tracks' settings and the new track list in.
  void SwapIn();

private:
  TMusic& M;
  TMidiFile& Midi;
  const std::string& FileName;
  TTimeScale Scale;
  TChannelLevels Levels;
  int32_t Tempo = 50;
  std::vector<TSlot> Slots;
  // Each channel's sustain pedal as the events read so far leave it.
  std::array<bool, 16> PedalDown{};
  int32_t Count = 0; // the tracks there are at this point of the walk
  // Room for the track list and for the tracks that go, taken before the lock.
  std::vector<std::unique_ptr<TMusicObject>> Items, Gone;
  std::string Name;
  std::vector<std::vector<TTrackEvent>*> Songs; // the lists of song tracks

  // The walk over one MIDI track's events, planning or filling.
  template <bool Fill> void Walk(TMidiTrack& MidiTrack);
  template <bool Fill> void SetUpChannel(int32_t Channel);
  // Where an event that the import adds goes: the first one a track
  // receives brings the pedal-up that the track starts with.
  template <bool Fill> TSlot& Receiving(TSlot& S);
  // The track of a channel for a pedal or a program: past the end of the
  // list, index 0 as the collection gives it.
  TSlot& ChannelSlot(int32_t Channel) { return Slots[Channel < Count ? Channel : 0]; }
  void Reserve();
  void Fill();
  void PutBack(TSlot& S);
};

template <bool Fill> void TMidiImport::SetUpChannel(int32_t Channel) {
  // Channel tracks are set up as their notes arrive, always one beyond;
  // the last track that was there is set up again.
  if (Count - 1 > Channel) return;
  if constexpr (!Fill) {
    for (int32_t J = Count - 1; J <= Channel; ++J) {
      Slots.emplace_back();
      TSlot& S = Slots[static_cast<size_t>(J)];
      S.SetUp = true;
      S.Name = std::to_string(J);
      S.Instrument = MelodyInstrument;
    }
  }
  Count = Channel + 2;
}

template <bool Fill> TSlot& TMidiImport::Receiving(TSlot& S) {
  if (S.Receives) return S;
  S.Receives = true;
  // The drum channel's hits ring out as sampled.
  if (&S - Slots.data() == MidiDrumChannel) return S;
  if constexpr (Fill) {
    S.Lead = static_cast<int64_t>(S.Events.size());
    S.Events.push_back({{EventPedalUp, 0, PedalKey, 0, 0, -1}, nullptr});
  } else {
    S.Added += 1;
  }
  return S;
}

template <bool Fill> void TMidiImport::Walk(TMidiTrack& MidiTrack) {
  for (TMidiEvent& E : MidiTrack.Events) {
    const int32_t Channel = E.Status & 0x0F;
    switch (E.Status & 0xF0) {
    case 0x80:
      SetUpChannel<Fill>(Channel);
      break;
    case 0x90: {
      SetUpChannel<Fill>(Channel);
      // Every note-on draws its id, also one that makes no note.
      const int32_t Id = Fill ? RandomInt(2147483647) : 0;
      if (E.Length < 1) E.Length = 1;
      int32_t Time, Duration;
      if (!NoteTimes(E, Scale, Time, Duration)) break;
      // A note that its channel's levels silence adds nothing, its note-off
      // neither.
      const int32_t Velocity = Levels.Velocity(E);
      if (Velocity == 0) break;
      TSlot& S = Receiving<Fill>(Slots[static_cast<size_t>(Channel)]);
      if constexpr (Fill) {
        S.Earliest = std::min(S.Earliest, Time);
        S.Events.push_back({{EventNoteOn, Id, E.Data1, Velocity, Time, Duration}, nullptr});
        S.Events.push_back({{EventNoteOff, Id, E.Data1, -1, Time + Duration, -1}, nullptr});
        S.LowestKey = std::min<int32_t>(S.LowestKey, E.Data1);
        S.HighestKey = std::max<int32_t>(S.HighestKey, E.Data1);
      } else {
        S.Added += 2;
      }
      break;
    }
    case 0xB0: {
      // Values 64 to 127 hold the pedal down, 0 to 63 let it up; only a
      // change of the channel's pedal makes an event.
      if (E.Data1 != SustainController || E.Data2 > 127) break;
      const bool Down = E.Data2 >= 64;
      int64_t Time;
      if (Down == PedalDown[static_cast<size_t>(Channel)] || E.Ticks < 0 ||
          !Scale.Time(E.Ticks, Time))
        break;
      PedalDown[static_cast<size_t>(Channel)] = Down;
      TSlot& S = Receiving<Fill>(ChannelSlot(Channel));
      if constexpr (Fill) {
        S.Earliest = std::min(S.Earliest, static_cast<int32_t>(Time));
        S.Events.push_back(
            {{Down ? EventPedalDown : EventPedalUp, 0, PedalKey, 0, static_cast<int32_t>(Time), -1},
             nullptr});
      } else {
        S.Added += 1;
      }
      break;
    }
    case 0xC0:
      // The program number is not used: drums or melody by the channel.
      if constexpr (!Fill)
        ChannelSlot(Channel).Instrument =
            Channel == MidiDrumChannel ? DrumInstrument : MelodyInstrument;
      break;
    default:
      break;
    }
  }
}

void TMidiImport::Plan() {
  // The track list and the tracks' names and instruments change on this
  // thread alone.
  Count = M.Tracks.Count();
  Slots.resize(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) {
    TSlot& S = Slots[static_cast<size_t>(I)];
    S.Track = M.Tracks.Get(I);
    S.Name = S.Track->Name;
    S.Instrument = S.Track->InstrumentIndex;
  }
  // A tempo map plays the song at the speed of its first note heard.
  int64_t FirstNote = std::numeric_limits<int64_t>::max();
  for (int32_t T = 0; T < Midi.NumberOfTracks(); ++T)
    for (const TMidiEvent& E : Midi.GetTrack(T)->Events)
      if (MakesNote(E) && Levels.Velocity(E) > 0) FirstNote = std::min<int64_t>(FirstNote, E.Ticks);
  Tempo = Scale.SongTempo(FirstNote == std::numeric_limits<int64_t>::max() ? 0 : FirstNote);
  PedalDown.fill(false);
  for (int32_t T = 0; T < Midi.NumberOfTracks(); ++T)
    Walk<false>(*Midi.GetTrack(T));
  for (size_t I = 0; I < Slots.size(); ++I) {
    if (Slots[I].Added > std::numeric_limits<int32_t>::max())
      throw EMidiFileError(DamagedFileMessage(
          FileName, "track " + std::to_string(I) + " would hold more events than a track can"));
  }
}

void TMidiImport::PutBack(TSlot& S) {
  // The list the track holds now has what the audio thread recorded into it
  // meanwhile; it follows the events it was recorded after.
  const bool MeanwhileInOrder = S.Track->InOrder();
  S.Track->Events.swap(S.Events);
  std::vector<TTrackEvent>& Events = S.Track->Events;
  const bool InOrder =
      S.InOrder && MeanwhileInOrder &&
      (Events.empty() || S.Events.empty() || Events.back().Time <= S.Events.front().Time);
  for (TTrackEvent& E : S.Events)
    Events.push_back(std::move(E));
  S.Events.clear();
  S.Track->EventsReplaced(InOrder);
}

void TMidiImport::Reserve() {
  for (size_t I = 0; I < Slots.size(); ++I) {
    TSlot& S = Slots[I];
    if (!S.Track) {
      // As the collection appends a track, but reachable by no other thread.
      S.Fresh = std::make_unique<TTrack>(nullptr, 0);
      S.Fresh->Owner = &M;
      S.Fresh->Engine.Init(&M);
      S.Fresh->Number = static_cast<int16_t>(I < 9 ? I : I + 1);
      S.Track = S.Fresh.get();
    }
    S.Events.reserve(S.Events.size() + static_cast<size_t>(S.Added));
  }
  Items.reserve(Slots.size());
  Gone.reserve(Slots.size());
  Songs.reserve(Slots.size());
  Name = PathNameOnly(FileName, 0);
}

void TMidiImport::Fill() {
  Count = M.Tracks.Count();
  PedalDown.fill(false);
  for (TSlot& S : Slots)
    S.Receives = false;
  for (int32_t T = 0; T < Midi.NumberOfTracks(); ++T) {
    TMidiTrack& MidiTrack = *Midi.GetTrack(T);
    Walk<true>(MidiTrack);
    MidiTrack.ReleaseEvents();
  }
  for (TSlot& S : Slots)
    if (S.Lead >= 0) S.Events[static_cast<size_t>(S.Lead)].Time = S.Earliest;
  // Track 0 keeps its instrument; a channel 10 track behind it plays drums.
  for (size_t I = 1; I < Slots.size(); ++I)
    if (Slots[I].Name == "9") Slots[I].Instrument = DrumInstrument;
  for (TSlot& S : Slots)
    if (!S.Events.empty() && M.Tracks.IsSongTrack(*S.Track)) Songs.push_back(&S.Events);
  RemoveStartBlank(Songs);
  for (TSlot& S : Slots)
    S.InOrder = std::is_sorted(S.Events.begin(), S.Events.end(), EarlierThan);
}

void TMidiImport::Build() {
  {
    // A list changes when the file adds to it, and a song track's list
    // with events as the song moves to its start.
    std::lock_guard L(M.Lock);
    for (TSlot& S : Slots) {
      if (!S.Track) continue;
      if (S.Added == 0 && (S.Track->Events.empty() || !M.Tracks.IsSongTrack(*S.Track))) continue;
      S.Rebuilt = true;
      S.InOrder = S.Track->InOrder();
      S.Events.swap(S.Track->Events);
      S.Track->EventsReplaced(true);
    }
  }
  try {
    Reserve();
  } catch (...) {
    std::lock_guard L(M.Lock);
    for (TSlot& S : Slots)
      if (S.Rebuilt) PutBack(S);
    throw;
  }
  // Nothing below needs memory it could fail to get (the sort does without
  // its buffer when it has none).
  Fill();
}

void TMidiImport::SwapIn() {
  bool Changed = false;
  for (TSlot& S : Slots) {
    Changed = Changed || S.Fresh || S.Added > 0;
    if (S.Fresh) {
      S.Fresh->Events.swap(S.Events);
      S.Fresh->EventsReplaced(S.InOrder);
      S.Fresh->IndexEvents(); // reachable by no other thread yet
    }
  }
  std::lock_guard L(M.Lock);
  for (size_t I = 0; I < Slots.size(); ++I) {
    TSlot& S = Slots[I];
    TTrack& T = *S.Track;
    std::unique_ptr<TMusicObject> Item =
        S.Fresh ? std::move(S.Fresh) : std::move(M.Tracks.Items[I]);
    if (S.Rebuilt) PutBack(S);
    if (S.SetUp) {
      T.Kind = tkMusic;
      T.Name.swap(S.Name);
    }
    T.InstrumentIndex = S.Instrument;
    T.LowestKey = std::min(T.LowestKey, S.LowestKey);
    T.HighestKey = std::max(T.HighestKey, S.HighestKey);
    // Track 0 always stays; the empty tracks behind it go.
    (I > 0 && T.Events.empty() ? Gone : Items).push_back(std::move(Item));
  }
  Changed = Changed || !Gone.empty();
  M.Tracks.Items.swap(Items);
  M.Name.swap(Name);
  M.Tempo = Tempo;
  if (Changed) M.Modified = 1;
  // The former list and the tracks that went are freed after the lock.
}

} // namespace

void TMusic::ImportMidi(const std::string& FileName) {
  try {
    ImportMidiFile(FileName);
  } catch (const std::bad_alloc&) {
    throw EMidiFileError(DamagedFileMessage(FileName, OutOfMemoryReason));
  } catch (const std::length_error&) {
    throw EMidiFileError(DamagedFileMessage(FileName, OutOfMemoryReason));
  }
}

void TMusic::ImportMidiFile(const std::string& FileName) {
  // Read first: a file that cannot be read ends the import before the
  // document is touched.
  TMidiFile Midi;
  Midi.SetFilename(FileName);
  Midi.ReadFile();

  // The template becomes the document; when it is missing the current
  // document takes the import. Open closes and reopens the devices itself.
  Open(AppPath("Default.Template"));

  TMidiImport Import(*this, Midi, FileName);
  Import.Plan();
  Import.Build();
  Import.SwapIn();
}

} // namespace tonaria
