#include "engine/Tracks.h"

#include "engine/Arith.h"
#include "engine/AudioSettings.h"
#include "engine/EngineUnits.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "routines/StringRoutines.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace tonaria {

namespace {

// Position advance of a clock step: Elapsed milliseconds at Tempo / 100
// units each. The hundredths of a unit that a step leaves over are carried in
// Remainder to the next one: dropped at every 10-ms block, they would slow a
// tempo that is no multiple of ten to the multiple below it. 64-bit product,
// quotient and remainder (truncating), the sum kept to 32 bits. The product
// wraps rather than overflowing on a stored tempo.
int32_t Advance(int32_t Pos, int64_t& Remainder, int64_t Elapsed, int32_t Tempo) {
  const uint64_t Product =
      static_cast<uint64_t>(Elapsed) * static_cast<uint64_t>(static_cast<int64_t>(Tempo));
  const auto Total = static_cast<int64_t>(static_cast<uint64_t>(Remainder) + Product);
  Remainder = Total % 100;
  return static_cast<int32_t>(static_cast<uint32_t>(Pos) + static_cast<uint32_t>(Total / 100));
}

bool SameGroup(const TTrack& T, int32_t Id) {
  return static_cast<int32_t>(T.Group) == Id;
}

} // namespace

// ---- parts ------------------------------------------------------------------

std::string TPart::NameText() const {
  size_t Len = std::min<size_t>(Name[0], 31);
  return std::string(reinterpret_cast<const char*>(Name.data()) + 1, Len);
}

void TPart::SetName(const std::string& S) {
  size_t Len = std::min<size_t>(S.size(), 31);
  Name[0] = static_cast<uint8_t>(Len);
  std::copy_n(S.begin(), Len, Name.begin() + 1);
}

void TPart::WriteTo(TStream& Stream) const {
  Stream.WriteInt32(Id);
  Stream.WriteInt32(Link);
  Stream.WriteBuffer(Name.data(), 32);
  Stream.WriteUInt8(Reserved40);
  Stream.WriteUInt8(Kind);
  Stream.WriteUInt8(Loop);
  Stream.WriteUInt8(Bounded);
  Stream.WriteInt32(Start);
  Stream.WriteInt32(Length);
  Stream.WriteInt32(Next);
  Stream.WriteBuffer(Reserved56.data(), 8);
  Stream.WriteInt32(FKey);
  Stream.WriteBuffer(Reserved68.data(), 4);
}

void TPart::ReadFrom(TStream& Stream) {
  Id = Stream.ReadInt32();
  Link = Stream.ReadInt32();
  Stream.ReadBuffer(Name.data(), 32);
  Reserved40 = Stream.ReadUInt8();
  Kind = Stream.ReadUInt8();
  Loop = Stream.ReadUInt8();
  Bounded = Stream.ReadUInt8();
  Start = Stream.ReadInt32();
  Length = Stream.ReadInt32();
  Next = Stream.ReadInt32();
  Stream.ReadBuffer(Reserved56.data(), 8);
  FKey = Stream.ReadInt32();
  Stream.ReadBuffer(Reserved68.data(), 4);
}

uint16_t NewPartId() {
  std::string Digits = RandomStrOf(TCharSet::Range('0', '9'), 4);
  int32_t D = 0;
  for (char C : Digits)
    D = D * 10 + (C - '0');
  int32_t R = RandomInt(6);
  return static_cast<uint16_t>(D * (R + 1) + 1);
}

// ---- the collection -----------------------------------------------------------

TTracks::TTracks(TMusic* AOwner) : TMusicCollection(AOwner) {
  AddDefaultItem();
}

TTracks::~TTracks() = default;

TTrack* TTracks::Get(int32_t Index) const {
  return static_cast<TTrack*>(TMusicCollection::Get(Index));
}

void TTracks::ResetSong() {
  FollowClock = 1;
  Position = 0;
  PositionRemainder = 0;
  LastClock = 0;
  FreePosition = 0;
  FreeRemainder = 0;
  FreeClock = 0;
  ChordKeys = 0;
}

void TTracks::AnnounceState() {
  if (Owner && Owner->OnStateChange) Owner->OnStateChange(this, Owner->State);
}

void TTracks::Clear() {
  ResetSong();
  PartCount = 0;
  AnnounceState();
  TMusicCollection::Clear();
}

int32_t TTracks::AddNew(int32_t AGroup) {
  Items.push_back(std::make_unique<TTrack>(Owner, AGroup));
  int32_t Index = Count() - 1;
  Get(Index)->Number = static_cast<int16_t>(Index < 9 ? Index : Index + 1);
  return Index;
}

void TTracks::SaveTail(TStream& Stream) {
  Stream.WriteInt32(PartCount);
  for (int32_t I = 0; I < PartCount; ++I)
    Parts[static_cast<size_t>(I)].WriteTo(Stream);
}

namespace {

std::vector<TPart> ReadParts(TStream& Stream, int32_t Room) {
  int32_t N = Stream.ReadInt32();
  if (N < 0 || N > Room)
    throw EFormatError("a part table of " + std::to_string(N) + " parts where " +
                       std::to_string(std::max(Room, 0)) + " fit");
  if (static_cast<int64_t>(N) * PartRecordSize > Stream.Remaining())
    throw EFormatError("a part table of " + std::to_string(N) + " parts does not fit in the " +
                       std::to_string(Stream.Remaining()) + " bytes left");
  std::vector<TPart> Read(static_cast<size_t>(N));
  for (TPart& P : Read)
    P.ReadFrom(Stream);
  return Read;
}

} // namespace

void TTracks::LoadFromStream(TStream& Stream) {
  // The state change is announced before anything is read, where clearing the
  // collection would announce it. A handler sees the collection as it stands
  // before the load (its tracks, parts and song position), also for a stream
  // that then turns out damaged and changes nothing.
  AnnounceState();
  // Every track made for the load marks the document modified; a load that
  // fails leaves the flag as it was.
  const uint8_t WasModified = Owner ? Owner->Modified.load() : 0;
  try {
    TMusicCollection::LoadFromStream(Stream);
  } catch (...) {
    if (Owner) Owner->Modified = WasModified;
    throw;
  }
  ResetSong();
}

void TTracks::LoadTail(TStream& Stream) {
  std::vector<TPart> Read = ReadParts(Stream, MaxParts);
  std::copy(Read.begin(), Read.end(), Parts.begin());
  PartCount = static_cast<int32_t>(Read.size());
}

void TTracks::MergeFromStream(TStream& Stream) {
  const uint8_t WasModified = Owner ? Owner->Modified.load() : 0;
  try {
    TMusicCollection::MergeFromStream(Stream);
  } catch (...) {
    if (Owner) Owner->Modified = WasModified;
    throw;
  }
}

void TTracks::MergeTail(TStream& Stream) {
  uint16_t Id = NewPartId();
  // The merge's own part takes a record unless its id is already in use.
  bool Adds = !FindPart(Id) && PartCount < MaxParts - 1;
  std::vector<TPart> Read = ReadParts(Stream, MaxParts - PartCount - (Adds ? 1 : 0));
  SetPart(Id, -1, Name);
  for (size_t I = 0; I < Read.size(); ++I) {
    TPart& P = Parts[static_cast<size_t>(PartCount) + I];
    P = Read[I];
    if (P.Link == -1) P.Link = Id;
  }
  PartCount += static_cast<int32_t>(Read.size());
}

void TTracks::SetPart(int32_t AId, int32_t ALink, const std::string& AName) {
  if (TPart* P = FindPart(AId)) {
    P->Link = ALink;
    P->SetName(AName);
    return;
  }
  if (PartCount >= MaxParts - 1) return; // parts are added up to 1023; loads may fill 1024
  TPart& P = Parts[static_cast<size_t>(PartCount)];
  P = TPart{};
  P.Id = AId;
  P.Link = ALink;
  P.SetName(AName);
  ++PartCount;
}

TPart* TTracks::FindPart(int32_t AId) {
  return const_cast<TPart*>(FindPartConst(AId));
}

const TPart* TTracks::FindPartConst(int32_t AId) const {
  for (int32_t I = 0; I < PartCount; ++I)
    if (Parts[static_cast<size_t>(I)].Id == AId) return &Parts[static_cast<size_t>(I)];
  return nullptr;
}

// ---- part queues ------------------------------------------------------------

void TTracks::QueuePart(int32_t Slot, TPart* Part) {
  if (Slot < 0 || Slot >= PartQueueSlots) return;
  TPartQueue& Q = PartQueues[static_cast<size_t>(Slot)];
  TPart* Last = Q.Count > 0 ? Q.Items[static_cast<size_t>(Q.Count - 1)] : Q.Current;
  if (Last && Last == Part && Last->Loop != 0) return;
  if (Q.Count >= MaxQueuedParts) return;
  Q.Items[static_cast<size_t>(Q.Count)] = Part;
  ++Q.Count;
}

void TTracks::SetChord(int32_t Slot, int32_t Chord) {
  if (Slot < 0 || Slot >= PartQueueSlots) return;
  PartQueues[static_cast<size_t>(Slot)].Chord = Chord;
}

void TTracks::ClearQueues() {
  PartQueues.fill(TPartQueue{});
}

void TTracks::SeekGroup(const TPart& Part, int32_t APosition) {
  int32_t Offset = Part.Bounded ? Sub32(APosition, Part.Start) : APosition;
  for (int32_t I = 0; I < Count(); ++I) {
    TTrack* T = Get(I);
    if (SameGroup(*T, Part.Id)) T->Seek(Offset);
  }
}

void TTracks::NextPart(int32_t Slot, int32_t APosition) {
  if (Slot < 0 || Slot >= PartQueueSlots) return;
  TPartQueue& Q = PartQueues[static_cast<size_t>(Slot)];
  if (Q.Count > 0) {
    Q.Current = Q.Items[0];
    std::copy(Q.Items.begin() + 1, Q.Items.begin() + Q.Count, Q.Items.begin());
    --Q.Count;
    Q.Items[static_cast<size_t>(Q.Count)] = nullptr;
  } else if (Q.Current && Q.Current->Loop == 0) {
    int32_t Next = Q.Current->Next;
    if (Next < 0)
      Q.Current = Q.LastLoop;
    else if (Next == 0)
      Q.Current = nullptr;
    else
      Q.Current = FindPart(Next);
  }
  if (Q.Current && Q.Current->Id < 0) Q.Current = nullptr;
  if (Q.Current && Q.Current->Loop != 0) Q.LastLoop = Q.Current;
  if (Q.Current) SeekGroup(*Q.Current, APosition);
  if (!Q.Current) Q.Chord = 0;
}

// ---- live input -------------------------------------------------------------

int32_t TTracks::ChordKeyCount() const {
  return std::popcount(static_cast<uint32_t>(ChordKeys) & 0xFFFFFFu);
}

void TTracks::KeyEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AOctave, int32_t Value) {
  int32_t Note = Add32(AKey, Mul32(12, AOctave));
  bool Pedal = AKind == EventPedalUp || AKind == EventPedalDown;
  bool Recording = Owner->State == msRecording;
  for (int32_t I = 0; I < Count(); ++I) {
    TTrack* T = Get(I);
    // The pedal (key -1) reaches every armed track, whatever its key range.
    if (!T->Armed || !(AKey == -1 || (T->KeyLow <= Note && Note <= T->KeyHigh))) continue;
    if (AKind == EventNoteOn) Owner->PressedKeys.set(static_cast<size_t>(Note & 255));
    if (AKind == EventNoteOff) Owner->PressedKeys.reset(static_cast<size_t>(Note & 255));
    if (T->Kind == tkNone || T->Kind == tkMusic) {
      int32_t Key = Pedal ? 32 : AKey;
      int32_t Id = LiveEventId(I, AId);
      T->PlayEvent(AKind, Id, Key, AOctave, Value, -1);
      if (Recording) T->RecordKey(Position, AKind, Id, Key, AOctave, Value);
    } else if (T->Kind == tkRhythm) {
      int32_t Bit = Mod32(Note, 24);
      if (Bit < 0) continue; // below the keyboard: no chord key
      if (AKind == EventNoteOn) ChordKeys |= 1 << Bit;
      if (AKind == EventNoteOff) ChordKeys &= ~(1 << Bit);
      if (AKind != EventNoteOn) continue;
      int32_t Held = ChordKeyCount();
      if (Held != 3 && Held != 4) continue;
      if (Recording)
        T->RecordPartEvent(Position, EventChord, RecordedEventId(T->EventCount(), I), ChordKeys);
      else
        T->PlayEvent(EventChord, 0, ChordKeys, 0, -1, -1);
    }
  }
}

void TTracks::RhythmEvent(int32_t AKind, int32_t Value) {
  bool Recording = Owner->State == msRecording;
  for (int32_t I = 0; I < Count(); ++I) {
    TTrack* T = Get(I);
    if (!T->Armed || T->Kind != tkRhythm) continue;
    if (Recording)
      T->RecordPartEvent(Position, AKind, RecordedEventId(T->EventCount(), I), Value);
    else
      T->PlayEvent(AKind, 0, Value, 0, -1, -1);
  }
}

void TTracks::RecordWave(int32_t AKind, const int16_t* Data, int32_t Frames, int32_t AVelocity) {
  if (Owner->State != msRecording) return;
  for (int32_t I = 0; I < Count(); ++I) {
    TTrack* T = Get(I);
    if (!T->RecordsTakes()) continue;
    T->RecordWave(Position, AKind, RecordedEventId(T->EventCount(), I), Data, Frames, AVelocity);
  }
}

// ---- the sequencer ----------------------------------------------------------

void TTracks::Metronome(int32_t APosition) {
  TSoundEngine& E = Owner->Engine;
  int32_t Bar = APosition / UnitsPerBar;
  if (Bar != LastBar) {
    LastBar = Bar;
    if (Owner->MetronomeLong) {
      E.NoteOnSimple(0, 0, 5, MetronomeBarVelocity, 0, 0, 0);
      E.ReleaseVoice(0);
    }
  }
  int32_t Beat = APosition / UnitsPerQuarter;
  if (Beat != LastBeat) {
    LastBeat = Beat;
    if (Owner->MetronomeShort) {
      E.NoteOnSimple(0, 0, 4, MetronomeBeatVelocity, 0, 0, 0);
      E.ReleaseVoice(0);
    }
  }
}

bool TTracks::PlayPart(TPart& Part, int32_t APosition, int32_t Slot, int32_t Chord, int32_t First) {
  bool Ended = true;
  const bool Listed = First != -1;
  for (int32_t I = Listed ? First : 0; I >= 0 && I < Count();
       I = Listed ? Get(I)->FNextInSong : I + 1) {
    TTrack* T = Get(I);
    if (!SameGroup(*T, Part.Id)) continue;
    if (Part.Kind != pkSong && Chord == 0) {
      TInstrument* Inst = Owner->Instruments.Get(T->InstrumentIndex);
      if (Inst && Inst->NoTranspose == 0) continue; // waits for a chord
    }
    bool Plays = (FSolo && T->Solo) || (!FSolo && !T->Mute) || Part.Kind == pkSection;
    if (Plays) {
      if (T->PlayUntil(APosition, Part, Chord, FAdvance)) Ended = false;
    } else {
      T->Engine.ClearVoices();
    }
  }
  if (Ended) {
    if (Part.Loop) SeekGroup(Part, APosition);
    if (Part.Kind == pkSection && Slot != -1) NextPart(Slot, APosition);
  }
  return Ended;
}

namespace {

// A slot without a current part takes the next one. With nothing queued
// either, taking would only clear its chord: most of the slots, every
// block, skip the call.
bool WantsNextPart(const TPartQueue& Q) {
  return !Q.Current && (Q.Count > 0 || Q.Chord != 0);
}

} // namespace

void TTracks::Sequence() {
  TMusic& M = *Owner;
  const int64_t Clock = M.Clock;
  const int32_t Stepped = std::exchange(CallerStep, 0);
  FAdvance = 0;
  if (M.State == msPlaying || M.State == msRecording) {
    SequenceSong(Clock, Stepped);
    return;
  }
  LastClock = Clock;
  if (M.State != msStopped || FollowClock != 1) return;
  SequenceSections(Clock);
}

bool TTracks::AnySolo() const {
  for (int32_t I = 0; I < Count(); ++I)
    if (Get(I)->Solo) return true;
  return false;
}

void TTracks::SequenceSong(int64_t Clock, int32_t Stepped) {
  TMusic& M = *Owner;
  FreeClock = Clock;
  if (FollowClock == 1 && LastClock < Clock) {
    const int32_t Was = Position;
    Position = Advance(Position, PositionRemainder, Clock - LastClock, M.Tempo);
    FAdvance = Sub32(Position, Was);
    LastClock = Clock;
    Metronome(Position);
  } else if (FollowClock != 1) {
    FAdvance = Stepped;
  }
  FSolo = AnySolo();
  bool Finished = true;
  int32_t End = EndTime(-1); // counts the song afresh where it changed
  for (int32_t P = 0; P < FSongPartsUsed; ++P)
    if (FSongFirst[static_cast<size_t>(P)] != -1)
      PlayPart(Parts[static_cast<size_t>(FSongParts[static_cast<size_t>(P)])], Position, -1, 0,
               FSongFirst[static_cast<size_t>(P)]);
  for (int32_t S = 0; S < PartQueueSlots; ++S) {
    TPartQueue& Q = PartQueues[static_cast<size_t>(S)];
    if (Q.Count > 0) Finished = false;
    if (WantsNextPart(Q)) NextPart(S, Position);
    if (Q.Current) PlayPart(*Q.Current, Position, S, Q.Chord);
  }
  if (Finished && M.State != msRecording && Position >= End) EndSong(End);
}

void TTracks::EndSong(int32_t End) {
  TMusic& M = *Owner;
  for (int32_t I = 0; I < Count(); ++I)
    Get(I)->Engine.ReleaseAll();
  M.Engine.ReleaseAll();
  M.State = msStopped;
  ClearQueues();
  Position = End;
  PositionRemainder = 0;
  if (M.OnStateChange) M.OnStateChange(this, M.State);
}

void TTracks::SequenceSections(int64_t Clock) {
  TMusic& M = *Owner;
  if (FreeClock < Clock) {
    const int32_t Was = FreePosition;
    FreePosition = Advance(FreePosition, FreeRemainder, Clock - FreeClock, M.Tempo);
    FAdvance = Sub32(FreePosition, Was);
    FreeClock = Clock;
    Metronome(FreePosition);
  }
  FSolo = AnySolo();
  for (int32_t S = 0; S < PartQueueSlots; ++S) {
    TPartQueue& Q = PartQueues[static_cast<size_t>(S)];
    if (WantsNextPart(Q)) NextPart(S, FreePosition);
    if (Q.Current) PlayPart(*Q.Current, FreePosition, S, Q.Chord);
  }
}

namespace {

// The indexes 0 .. N-1 in the order of TimeOf(index), equal times in index
// order.
template <class TTimeOf> std::vector<int32_t> TimeOrder(size_t N, TTimeOf&& TimeOf) {
  std::vector<int32_t> Order(N);
  for (size_t I = 0; I < N; ++I)
    Order[I] = static_cast<int32_t>(I);
  std::stable_sort(Order.begin(), Order.end(), [&TimeOf](int32_t A, int32_t B) {
    return TimeOf(static_cast<size_t>(A)) < TimeOf(static_cast<size_t>(B));
  });
  return Order;
}

} // namespace

// One list as an edit of EditLists found it and plans it: its track, what
// the edit reads of each event, whether the list was in time order and held
// recorded audio; and the plan, the events' indexes in their new order with
// the room they move into, or (Order empty) the list as it is to be, whole
// in Room.
template <class T> struct TTracks::TListEdit {
  explicit TListEdit(TTrack* ATrack) : Track(ATrack) {}
  TTrack* Track;
  std::vector<T> Copy;
  bool InOrder = false;
  bool Chunks = false;
  std::vector<int32_t> Order;
  std::vector<TTrackEvent> Room;
  // The audio thread changes a list in two ways only: it inserts what it
  // records, and its Seek puts a list out of order in order. Neither came
  // in between while the list is as long, and as much in order, as it was.
  bool Unchanged() const {
    return Track->Events.size() == Copy.size() && Track->InOrder() == InOrder;
  }
};

// An edit of whole event lists that a window makes while the audio thread
// plays and records them. Under the lock Pick chooses the lists, and Read
// copies what the edit needs of each event (into room made with the lock
// free); Plan works the edit out on the copies with the lock free (false:
// nothing to do); under the lock again Apply makes it, unless a list
// changed meanwhile: then it all starts over, at most Rounds times.
template <class T, class TPick, class TRead, class TPlan, class TApply>
void TTracks::EditLists(std::mutex& Lock, int32_t Rounds, TPick&& Pick, TRead&& Read, TPlan&& Plan,
                        TApply&& Apply) {
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    // The collection's items change on this thread alone.
    std::vector<TListEdit<T>> Lists;
    Lists.reserve(static_cast<size_t>(Count()));
    std::vector<size_t> Sizes(static_cast<size_t>(Count()));
    {
      std::lock_guard L(Lock);
      for (int32_t I = 0; I < Count(); ++I)
        if (Pick(*Get(I))) {
          Sizes[Lists.size()] = Get(I)->Events.size();
          Lists.emplace_back(Get(I));
        }
    }
    if (Lists.empty()) return;
    for (size_t I = 0; I < Lists.size(); ++I)
      Lists[I].Copy.resize(Sizes[I]);
    bool Copied = true;
    {
      std::lock_guard L(Lock);
      for (TListEdit<T>& E : Lists) {
        const std::vector<TTrackEvent>& Events = E.Track->Events;
        if (Events.size() != E.Copy.size()) {
          Copied = false;
          break;
        }
        E.InOrder = E.Track->InOrder();
        for (size_t I = 0; I < Events.size(); ++I) {
          E.Copy[I] = Read(Events[I]);
          E.Chunks = E.Chunks || Events[I].Chunk;
        }
      }
    }
    if (!Copied) continue;
    if (!Plan(Lists)) return;
    std::lock_guard L(Lock);
    if (std::all_of(Lists.begin(), Lists.end(),
                    [](const TListEdit<T>& E) { return E.Unchanged(); })) {
      Apply(Lists);
      return; // the former lists go once the lock is released
    }
  }
}

void TTracks::SortEvents(std::mutex& Lock) {
  // A list without recorded audio is built whole from the copy and swapped
  // in; one with takes has its events moved into order. One still out of
  // order after three rounds (the audio thread kept recording into it) is
  // left to Seek.
  EditLists<TEventFields>(
      Lock, 3, [](const TTrack& T) { return !T.InOrder(); },
      [](const TTrackEvent& E) -> TEventFields { return E; },
      [](std::vector<TListEdit<TEventFields>>& Lists) {
        for (TListEdit<TEventFields>& E : Lists) {
          E.Order = TimeOrder(E.Copy.size(), [&E](size_t I) { return E.Copy[I].Time; });
          if (E.Chunks) {
            E.Room.resize(E.Copy.size());
            continue;
          }
          E.Room.reserve(E.Copy.size());
          for (int32_t I : E.Order)
            E.Room.push_back({E.Copy[static_cast<size_t>(I)], nullptr});
          E.Order.clear();
        }
        return true;
      },
      [](std::vector<TListEdit<TEventFields>>& Lists) {
        for (TListEdit<TEventFields>& E : Lists)
          E.Track->ApplyOrder(E.Order, E.Room);
      });
}

void TTracks::IndexLists(std::mutex& Lock) {
  // The collection's items change on this thread alone, and so do the
  // lists picked here, which it reads with the lock free.
  std::vector<TTrack*> Stale;
  Stale.reserve(static_cast<size_t>(Count()));
  {
    std::lock_guard L(Lock);
    for (int32_t I = 0; I < Count(); ++I) {
      TTrack* T = Get(I);
      if (!T->IndexFresh() && T->InOrder() && !T->RecordsTakes()) Stale.push_back(T);
    }
  }
  if (Stale.empty()) return;
  std::vector<TTrack::TTimeIndex> Built;
  Built.reserve(Stale.size());
  for (const TTrack* T : Stale)
    Built.push_back(T->BuiltIndex());
  std::lock_guard L(Lock);
  for (size_t I = 0; I < Stale.size(); ++I) {
    TTrack& T = *Stale[I];
    if (T.Describes(Built[I])) T.FIndex = Built[I];
  }
}

int32_t TTracks::RecordingWaveTracks() const {
  int32_t N = 0;
  for (int32_t I = 0; I < Count(); ++I)
    if (Get(I)->RecordsTakes()) ++N;
  return N;
}

void TTracks::ReserveTakeEvents() {
  // A take adds two events every 2.7 s: room for 16 lasts 20 s.
  constexpr size_t Ahead = 16, Room = 64;
  for (int32_t I = 0; I < Count(); ++I) {
    TTrack* T = Get(I);
    if (!T->RecordsTakes()) continue;
    if (T->Events.capacity() - T->Events.size() < Ahead)
      T->Events.reserve(T->Events.size() + std::max(Room, T->Events.size()));
  }
}

bool TTracks::IsSongTrack(const TTrack& Track) const {
  const TPart* P = FindPartConst(Track.Group);
  return !P || P->Kind == pkSong;
}

void TTracks::CountSong() const {
  bool Same =
      FSongPartCount == PartCount && FSongItems == Items.data() && FSongTrackCount == Count();
  for (int32_t P = 0; Same && P < PartCount; ++P) {
    const TPart& Part = Parts[static_cast<size_t>(P)];
    Same = FSongIds[static_cast<size_t>(P)] == Part.Id &&
           FSongKinds[static_cast<size_t>(P)] == Part.Kind;
  }
  for (int32_t I = 0; Same && I < Count(); ++I)
    Same = Get(I)->FSongGroup == static_cast<int32_t>(Get(I)->Group);
  if (Same) return;
  FSongPartsUsed = 0;
  for (int32_t P = 0; P < PartCount; ++P) {
    const TPart& Part = Parts[static_cast<size_t>(P)];
    FSongIds[static_cast<size_t>(P)] = Part.Id;
    FSongKinds[static_cast<size_t>(P)] = Part.Kind;
    if (Part.Kind == pkSong)
      FSongParts[static_cast<size_t>(FSongPartsUsed++)] = static_cast<int16_t>(P);
  }
  for (int32_t I = 0; I < Count(); ++I) {
    TTrack* T = Get(I);
    T->FSongGroup = static_cast<int32_t>(T->Group);
    T->FInSong = IsSongTrack(*T);
  }
  // Two song parts of one id share its tracks, linked alike.
  for (int32_t P = 0; P < FSongPartsUsed; ++P) {
    const int32_t Id = Parts[static_cast<size_t>(FSongParts[static_cast<size_t>(P)])].Id;
    int32_t Head = -1;
    for (int32_t I = Count() - 1; I >= 0; --I) {
      if (!SameGroup(*Get(I), Id)) continue;
      Get(I)->FNextInSong = Head;
      Head = I;
    }
    FSongFirst[static_cast<size_t>(P)] = Head;
  }
  FSongPartCount = PartCount;
  FSongItems = Items.data();
  FSongTrackCount = Count();
}

int32_t TTracks::EndTime(int32_t AGroup) const {
  if (AGroup == -1) CountSong();
  int32_t Result = 0;
  for (int32_t I = 0; I < Count(); ++I) {
    const TTrack* T = Get(I);
    bool Counts = AGroup == -1 ? T->FInSong : SameGroup(*T, AGroup);
    if (Counts) Result = std::max(Result, T->EndTime());
  }
  return Result;
}

void TTracks::SetPosition(int32_t Value) {
  Position = std::clamp(Value, 0, std::max(EndTime(-1), 0));
  PositionRemainder = 0;
  CallerStep = 0;
  for (int32_t I = 0; I < Count(); ++I) {
    TTrack* T = Get(I);
    T->Engine.ClearVoices();
    // The time index lets the next block start each track near the position
    // (TTrack::PlayUntil); a list changed since it was built is indexed here.
    T->IndexEvents();
    if (T->Kind == tkRhythm)
      T->CursorToTime(Position);
    else
      T->ResetCursor();
  }
}

void TTracks::GoEnd() {
  Position = EndTime(-1);
  PositionRemainder = 0;
  for (int32_t I = 0; I < Count(); ++I)
    Get(I)->CursorToEnd();
}

void TTracks::RemoveStartBlank(std::mutex& Lock) {
  // Only the events' times are copied; a list out of order moves into its
  // order, and every song list then moves earlier by the same whole bars.
  int32_t Shift = 0;
  EditLists<int32_t>(
      Lock, std::numeric_limits<int32_t>::max(), [this](const TTrack& T) { return IsSongTrack(T); },
      [](const TTrackEvent& E) { return E.Time; },
      [&Shift](std::vector<TListEdit<int32_t>>& Songs) {
        int32_t Earliest = std::numeric_limits<int32_t>::max();
        bool Any = false;
        for (TListEdit<int32_t>& S : Songs) {
          if (S.Copy.empty()) continue;
          Any = true;
          Earliest = std::min(Earliest, *std::min_element(S.Copy.begin(), S.Copy.end()));
          if (S.InOrder) continue;
          S.Order = TimeOrder(S.Copy.size(), [&S](size_t I) { return S.Copy[I]; });
          S.Room.resize(S.Copy.size());
        }
        Shift = (Earliest / UnitsPerBar) * UnitsPerBar;
        return Any;
      },
      [&Shift](std::vector<TListEdit<int32_t>>& Songs) {
        for (TListEdit<int32_t>& S : Songs) {
          if (!S.Order.empty()) S.Track->ApplyOrder(S.Order, S.Room);
          for (TTrackEvent& E : S.Track->Events)
            E.Time = Sub32(E.Time, Shift);
          S.Track->EventsReplaced(true);
        }
      });
}

bool TTracks::RemoveTrack(TTrack* Track, std::mutex& Lock) {
  std::unique_ptr<TMusicObject> Gone;
  {
    std::lock_guard L(Lock);
    Gone = Detach(IndexOf(Track));
  }
  return Gone != nullptr;
}

void TTracks::ClearTrack(TTrack& Track, std::mutex& Lock) {
  std::vector<TTrackEvent> Gone;
  std::lock_guard L(Lock);
  Gone = Track.DetachEvents();
}

namespace {

// What the clean-up does to one collection: the items it deletes, each an
// index into the collection as the deletes before it left it, and every
// track's index afterwards.
struct TUnused {
  std::vector<int32_t> Deletes;
  std::vector<int32_t> Indexes;
};

TUnused FindUnused(const TTracks& Tracks, const TMusicCollection& C, int32_t TTrack::*Index) {
  TUnused U;
  for (int32_t T = 0; T < Tracks.Count(); ++T)
    U.Indexes.push_back(Tracks.Get(T)->*Index);
  int32_t Left = C.Count();
  int32_t I = 0;
  while (I < Left) {
    if (std::find(U.Indexes.begin(), U.Indexes.end(), I) != U.Indexes.end()) {
      ++I;
      continue;
    }
    if (Left < 2) break; // the collection keeps its last item
    U.Deletes.push_back(I);
    --Left;
    for (int32_t& X : U.Indexes)
      if (X > I) --X;
  }
  return U;
}

// The items those deletes take, in that order.
std::vector<const TMusicObject*> Deleted(const TMusicCollection& C, const TUnused& U) {
  std::vector<const TMusicObject*> Items;
  for (const auto& It : C.Items)
    Items.push_back(It.get());
  std::vector<const TMusicObject*> Gone;
  for (int32_t D : U.Deletes) {
    Gone.push_back(Items[static_cast<size_t>(D)]);
    Items.erase(Items.begin() + D);
  }
  return Gone;
}

} // namespace

void TTracks::RemoveUnusedItems(std::mutex& Lock) {
  // What goes is found with the lock free: the collections and the tracks'
  // indexes change on this thread alone. The voices, which the audio thread
  // changes, stop under the lock, just before their samples leave the
  // document; the samples are freed after it.
  TMusic& M = *Owner;
  const TUnused Instruments = FindUnused(*this, M.Instruments, &TTrack::InstrumentIndex);
  const TUnused Systems = FindUnused(*this, M.Systems, &TTrack::SystemIndex);
  // (A key without a sample reads as one shared empty sample, which no voice
  // plays.)
  std::vector<const TWaveChunk*> Samples;
  for (const TMusicObject* I : Deleted(M.Instruments, Instruments))
    for (int32_t Key = 0; Key < KeyCount; ++Key)
      Samples.push_back(&static_cast<const TInstrument*>(I)->Samples[Key].Chunk);
  std::sort(Samples.begin(), Samples.end());
  std::vector<std::unique_ptr<TMusicObject>> Gone;
  Gone.reserve(Instruments.Deletes.size() + Systems.Deletes.size());

  std::lock_guard L(Lock);
  auto StopVoices = [&Samples](TSoundEngine& E) {
    E.RemoveVoicesIf([&Samples](const TVoice& V) {
      return std::binary_search(Samples.begin(), Samples.end(), V.Chunk);
    });
  };
  if (!Samples.empty()) {
    StopVoices(M.Engine);
    for (int32_t T = 0; T < Count(); ++T)
      StopVoices(Get(T)->Engine);
  }
  for (int32_t D : Instruments.Deletes)
    Gone.push_back(M.Instruments.Detach(D));
  for (int32_t D : Systems.Deletes)
    Gone.push_back(M.Systems.Detach(D));
  for (int32_t T = 0; T < Count(); ++T) {
    Get(T)->InstrumentIndex = Instruments.Indexes[static_cast<size_t>(T)];
    Get(T)->SystemIndex = Systems.Indexes[static_cast<size_t>(T)];
  }
}

} // namespace tonaria
