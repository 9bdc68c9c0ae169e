#include "engine/Track.h"

#include "engine/Arith.h"
#include "engine/AudioSettings.h"
#include "engine/Collections.h"
#include "engine/EngineUnits.h"
#include "engine/Instrument.h"
#include "engine/Music.h"
#include "engine/Tracks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace tonaria {

namespace {

constexpr int64_t EngineParamBytes = ParamAreaSize + EffectAreaSize;

// Up and down moves from a white key to its white neighbour, by key mod 12.
constexpr int16_t StepUp[12] = {2, 0, 2, 0, 1, 2, 0, 2, 0, 2, 0, 1};
constexpr int16_t StepDown[12] = {-1, 0, -2, 0, -2, -1, 0, -2, 0, -2, 0, -2};
constexpr uint32_t WhiteKeys = 0xAB5;

bool IsWhiteKey(int32_t Key) {
  int32_t C = Mod32(Key, 12);
  return C >= 0 && ((WhiteKeys >> C) & 1) != 0;
}

int32_t LowestChordBit(int32_t Chord) {
  uint32_t Bits = static_cast<uint32_t>(Chord) & 0xFFFFFFu;
  if (Bits == 0) return -1;
  return std::countr_zero(Bits);
}

// Whether a transposition may move this event's Key: a wave event's audio,
// and the part id or chord set of part and chord events, are not notes.
bool KeyIsNote(int32_t Kind) {
  return Kind != EventWave && Kind != EventPart && Kind != EventChord;
}

// A recorded chunk grows in place while its data has room: the audio thread
// appends a block without copying the take. The room doubles when it runs
// out, and its last step reaches the most a take can hold (the cut plus one
// largest block), so that a take is copied a handful of times in all, none
// of them near the cut. Voices playing the chunk read its data afresh at
// every tick. The larger block comes from Reserve, and the outgrown one goes
// back to it, so that the audio thread neither allocates nor frees; only
// without one in stock (or without Reserve) is it allocated here. A save
// that reads the block Saved names outside the lock gets it kept in Kept
// rather than given back when the take moves out of it.
void GrowChunk(TWaveChunk& C, const int16_t* Data, int32_t Frames, const int16_t* Saved,
               std::unique_ptr<int16_t[]>& Kept, TTakeReserve* Reserve) {
  constexpr int64_t FirstRoom = 4096;
  constexpr int64_t FullRoom = int64_t{WaveCutFrames} + MaxFramesPerBlock;
  const int64_t Old = C.Data ? C.Frames : 0;
  const int64_t Need = Old + Frames;
  const int64_t Room = C.Data ? std::max<int64_t>(C.Capacity, Old) : 0;
  if (Need > Room) {
    int64_t NewRoom = std::max(Room * 2, FirstRoom);
    if (NewRoom >= WaveCutFrames) NewRoom = FullRoom;
    NewRoom = std::max(NewRoom, Need);
    int64_t Got = NewRoom;
    std::unique_ptr<int16_t[]> Block = Reserve ? Reserve->DrawBlock(NewRoom, Got) : nullptr;
    if (!Block) {
      Got = NewRoom;
      Block = std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(NewRoom) * 2);
    }
    if (Old) std::memcpy(Block.get(), C.Data.get(), static_cast<size_t>(Old) * 4);
    std::unique_ptr<int16_t[]> Outgrown = std::move(C.Data);
    C.Data = std::move(Block);
    C.Capacity = static_cast<int32_t>(Got);
    if (Outgrown && Saved && Outgrown.get() == Saved)
      Kept = std::move(Outgrown);
    else if (Outgrown && Reserve)
      Reserve->GiveBack(Outgrown, Room);
  }
  std::memcpy(C.Data.get() + Old * 2, Data, static_cast<size_t>(Frames) * 4);
  C.Frames = static_cast<int32_t>(Need);
}

// Each visits every stored field: the bytes it visits fill the struct, which
// the stored layout leaves without padding.
static_assert([] {
  size_t Bytes = 0;
  TTrackFields F;
  TTrackFields::Each(F, [&](const auto& Field) { Bytes += sizeof Field; });
  return Bytes;
}() == sizeof(TTrackFields));

// One stored field in its stream form (little-endian; byte arrays as they are).
template <class T> void WriteField(TStream& S, const T& V) {
  if constexpr (std::is_same_v<T, uint8_t>)
    S.WriteUInt8(V);
  else if constexpr (std::is_same_v<T, uint16_t>)
    S.WriteUInt16(V);
  else if constexpr (std::is_same_v<T, int16_t>)
    S.WriteInt16(V);
  else if constexpr (std::is_same_v<T, int32_t>)
    S.WriteInt32(V);
  else {
    static_assert(std::is_same_v<typename T::value_type, uint8_t>, "bytes only go as they are");
    S.WriteBuffer(V.data(), static_cast<int64_t>(V.size()));
  }
}
template <class T> void ReadField(TStream& S, T& V) {
  if constexpr (std::is_same_v<T, uint8_t>)
    V = S.ReadUInt8();
  else if constexpr (std::is_same_v<T, uint16_t>)
    V = S.ReadUInt16();
  else if constexpr (std::is_same_v<T, int16_t>)
    V = S.ReadInt16();
  else if constexpr (std::is_same_v<T, int32_t>)
    V = S.ReadInt32();
  else {
    static_assert(std::is_same_v<typename T::value_type, uint8_t>, "bytes only go as they are");
    S.ReadBuffer(V.data(), static_cast<int64_t>(V.size()));
  }
}

// An event as a save writes it, its chunk's frames and data as they are now.
TSavedEvent SavedForm(const TTrackEvent& E) {
  const TWaveChunk* C = E.Chunk.get();
  return {E, C, C ? C->Frames : 0, C ? C->Data.get() : nullptr};
}

bool InstrumentKeepsKeys(TMusic* Owner, int32_t Index) {
  if (!Owner) return false;
  TInstrument* I = Owner->Instruments.Get(Index);
  return I && I->NoTranspose != 0;
}

} // namespace

int32_t EventSlot(int32_t Id) {
  int32_t Low = static_cast<int16_t>(static_cast<uint16_t>(Id & 0xFFFF));
  return (Low - 1) / 256;
}

int32_t LiveEventId(int32_t TrackIndex, int32_t CallerId) {
  return Add32(Add32(Mul32(TrackIndex, 256), CallerId), 1);
}

int32_t RecordedEventId(int32_t EventCount, int32_t TrackIndex) {
  return Add32(Add32(Mul32(EventCount, 65536), Mul32(TrackIndex, 256)), 1);
}

int32_t TransposeInScale(int32_t Key, int32_t Steps, bool InScale) {
  if (Steps == 0 || !InScale || !IsWhiteKey(Key)) {
    Key = Add32(Key, Steps);
  } else if (Steps > 0) {
    while (Steps > 0) {
      Steps -= 2;
      Key = Add32(Key, StepUp[Mod32(Key, 12)]);
    }
  } else {
    while (Steps < 0) {
      Steps += 2;
      if (Key < 0) continue; // fallen below the keyboard: the rest stays put
      Key = Add32(Key, StepDown[Mod32(Key, 12)]);
    }
  }
  return std::clamp(Key, 0, 127);
}

// ---- take reserve -------------------------------------------------------

int64_t TTakeReserve::SizeFrames(int32_t S) {
  if (S >= Sizes - 1) return int64_t{WaveCutFrames} + MaxFramesPerBlock;
  return int64_t{4096} << S;
}

template <class T> bool TTakeReserve::TShelf<T>::Put(std::unique_ptr<T>& Item) {
  if (static_cast<size_t>(Count) >= Items.size()) return false;
  Items[static_cast<size_t>(Count++)] = std::move(Item);
  return true;
}

template <class T> std::unique_ptr<T> TTakeReserve::TShelf<T>::Draw() {
  if (Count == 0) return nullptr;
  return std::move(Items[static_cast<size_t>(--Count)]);
}

template <class T> void TTakeReserve::TShelf<T>::MoveFrom(TShelf& From) {
  while (From.Count > 0 && static_cast<size_t>(Count) < Items.size()) {
    std::unique_ptr<T> Item = From.Draw();
    Put(Item);
  }
}

std::unique_ptr<int16_t[]> TTakeReserve::DrawBlock(int64_t Frames, int64_t& Room) {
  for (int32_t S = 0; S < Sizes; ++S) {
    TShelf<int16_t[]>& Shelf = FBlocks[static_cast<size_t>(S)];
    if (SizeFrames(S) < Frames || Shelf.Count == 0) continue;
    Room = SizeFrames(S);
    return Shelf.Draw();
  }
  return nullptr;
}

std::unique_ptr<TWaveChunk> TTakeReserve::DrawChunk() {
  return FChunks.Draw();
}

bool TTakeReserve::GiveBack(std::unique_ptr<int16_t[]>& Block, int64_t Room) {
  // A block of a stock size is as good as a new one for the next take.
  for (int32_t S = 0; S < Sizes; ++S)
    if (SizeFrames(S) == Room && FBlocks[static_cast<size_t>(S)].Put(Block)) return true;
  return FReturn.Put(Block);
}

void TTakeReserve::Keep(std::mutex& Lock, int32_t Takes) {
  const size_t Want = static_cast<size_t>(std::max(Takes, 0)) * KeptPerTake;
  const size_t ReturnWant =
      Takes > 0 ? std::max<size_t>(LeastReturnRoom, static_cast<size_t>(Takes) * ReturnPerTake) : 0;
  // What goes (given back, or more than is wanted) leaves under the lock
  // and is freed after; what comes is allocated before the lock is taken
  // again. Meanwhile the audio thread only draws from the stock and gives
  // back into the room there is. The room itself changes on this thread
  // alone, so it is read without the lock, and new room is made before it.
  // Short of memory, the stock stays as it is, or short: the audio thread
  // allocates.
  std::array<TShelf<int16_t[]>, Sizes> Blocks;
  TShelf<TWaveChunk> Chunks;
  TShelf<int16_t[]> Returned, Spare;
  bool Reshelve = FChunks.Items.size() != Want || FReturn.Items.size() != ReturnWant;
  if (Reshelve) {
    try {
      for (auto& B : Blocks)
        B.Items.resize(Want);
      Chunks.Items.resize(Want);
      Returned.Items.resize(ReturnWant);
      Spare.Items.resize(ReturnWant);
    } catch (const std::bad_alloc&) {
      Reshelve = false;
    }
  }
  std::array<int32_t, Sizes> Missing{};
  int32_t MissingChunks = 0;
  {
    std::lock_guard L(Lock);
    if (Reshelve) {
      for (size_t S = 0; S < Sizes; ++S) {
        Blocks[S].MoveFrom(FBlocks[S]);
        std::swap(Blocks[S], FBlocks[S]);
      }
      Chunks.MoveFrom(FChunks);
      std::swap(Chunks, FChunks);
      std::swap(Returned, FReturn);
    } else {
      std::swap(FReturn, FReturnSpare);
    }
    for (size_t S = 0; S < Sizes; ++S)
      Missing[S] = static_cast<int32_t>(FBlocks[S].Items.size()) - FBlocks[S].Count;
    MissingChunks = static_cast<int32_t>(FChunks.Items.size()) - FChunks.Count;
  }
  // Freed now: the former shelves with what they still hold, and the
  // blocks given back, whose room stays for the next time.
  Blocks = {};
  Chunks = {};
  if (Reshelve) {
    Returned = {};
    FReturnSpare = std::move(Spare);
  } else {
    for (int32_t I = 0; I < FReturnSpare.Count; ++I)
      FReturnSpare.Items[static_cast<size_t>(I)].reset();
    FReturnSpare.Count = 0;
  }
  if (MissingChunks == 0 &&
      std::all_of(Missing.begin(), Missing.end(), [](int32_t N) { return N == 0; }))
    return;
  std::array<std::vector<std::unique_ptr<int16_t[]>>, Sizes> Made;
  std::vector<std::unique_ptr<TWaveChunk>> MadeChunks;
  try {
    for (size_t S = 0; S < Sizes; ++S) {
      Made[S].resize(static_cast<size_t>(Missing[S]));
      for (auto& B : Made[S])
        B.reset(new (std::nothrow)
                    int16_t[static_cast<size_t>(SizeFrames(static_cast<int32_t>(S)) * 2)]);
    }
    MadeChunks.resize(static_cast<size_t>(MissingChunks));
    for (auto& C : MadeChunks)
      C.reset(new (std::nothrow) TWaveChunk);
  } catch (const std::bad_alloc&) {
  }
  std::lock_guard L(Lock);
  for (size_t S = 0; S < Sizes; ++S)
    for (auto& B : Made[S])
      if (B) FBlocks[S].Put(B);
  for (auto& C : MadeChunks)
    if (C) FChunks.Put(C);
  // Only this thread adds to the stock, so everything made fits.
}

// ---- track --------------------------------------------------------------

TTrack::TTrack(TMusic* AOwner, int32_t AGroup) : TMusicObject(AOwner, AGroup) {
  Clear();
  LowestKey = 127;
  HighestKey = 0;
}

TTrack::~TTrack() {
  // Voices refer to the chunks of the events; they go before the chunks do.
  Engine.ClearVoices();
}

void TTrack::MarkModified() {
  if (Owner) Owner->Modified = 1;
}

void TTrack::Clear() {
  Name.clear();
  // The reserved byte and the 124 reserved bytes keep what was stored.
  TTrackFields Cleared;
  Cleared.Reserved12 = Reserved12;
  Cleared.Reserved28 = Reserved28;
  Fields() = Cleared;
  Engine.Init(Owner);
  StartOffset = 0;
  ClearEvents();
}

void TTrack::ClearEvents() {
  for (int32_t I = EventCount() - 1; I >= 0; --I)
    DeleteEvent(I);
  EventsReplaced(true);
  MarkModified();
  Cursor = 0;
  FLastRecorded = -1;
  Transposition = 0;
  Pending = TPendingEvent{};
  PedalDown = 1;
  LowestKey = 127;
  HighestKey = 0;
}

std::vector<TTrackEvent> TTrack::DetachEvents() {
  // A wave voice of this engine plays a chunk of one of these events.
  Engine.RemoveVoicesIf([](const TVoice& V) { return V.Kind == EventWave; });
  std::vector<TTrackEvent> Taken = std::move(Events);
  Events.clear();
  ClearEvents();
  return Taken;
}

void TTrack::AdoptContents(TTrack& From) {
  Name.swap(From.Name);
  Comment.swap(From.Comment);
  Group = From.Group;
  Version = From.Version;
  Fields() = From.Fields();
  Engine.CopyParams(From.Engine);
  From.Engine.ClearVoices(); // they may play chunks that move here
  // From's key range already spans its events (a load and AddEvent keep it).
  LowestKey = std::min(LowestKey, From.LowestKey);
  HighestKey = std::max(HighestKey, From.HighestKey);
  const bool Indexed = Events.empty() && From.IndexFresh();
  const bool InOrder = JoinsInOrder(From.Events, From.FInOrder);
  if (Events.empty()) {
    // The common case, an import into a cleared track: the lists swap, and
    // nothing is allocated, moved or freed.
    Events.swap(From.Events);
  } else {
    Events.reserve(Events.size() + From.Events.size());
    for (TTrackEvent& E : From.Events)
      Events.push_back(std::move(E));
  }
  From.Events.clear();
  From.Pending = TPendingEvent{};
  From.EventsReplaced(true);
  EventsReplaced(InOrder);
  if (Indexed) { // the load's index goes with its list
    FIndex = From.FIndex;
    FIndex.Version = FEventsVersion;
  }
}

TTrack::TSaveCopy TTrack::SaveCopy() const {
  // While the document records, a key let go (which a command's progress
  // lets through) ends its note on every armed track.
  const bool Recording = Owner && (Owner->State == msRecording || Owner->State == msRecordPaused);
  if (RecordsTakes() || !FInOrder) return TSaveCopy::Locked;
  return Armed && Recording ? TSaveCopy::LockFree : TSaveCopy::None;
}

void TTrack::BeginSave() {
  FSaveCopy.reset();
  FSaveBlock = nullptr;
  auto Copy = std::make_unique<std::vector<TSavedEvent>>();
  Copy->reserve(Events.size());
  for (const TTrackEvent& E : Events)
    Copy->push_back(SavedForm(E));
  const int32_t Growing = LastRecordedIndex();
  if (RecordsTakes() && Growing >= 0 && Events[static_cast<size_t>(Growing)].Chunk)
    FSaveBlock = Events[static_cast<size_t>(Growing)].Chunk->Data.get();
  FSaveCopy = std::move(Copy);
}

std::unique_ptr<int16_t[]> TTrack::EndSave(std::unique_ptr<std::vector<TSavedEvent>>* Copy) {
  if (Copy)
    *Copy = std::move(FSaveCopy);
  else
    FSaveCopy.reset();
  FSaveBlock = nullptr;
  return std::move(FSaveKept);
}

void TTrack::CopyStored(const TTrack& Source, const TProgress& Progress) {
  std::vector<TSavedEvent> Listed;
  if (!Source.FSaveCopy) {
    Listed.reserve(Source.Events.size());
    for (const TTrackEvent& E : Source.Events)
      Listed.push_back(SavedForm(E));
  }
  const std::vector<TSavedEvent>& From = Source.FSaveCopy ? *Source.FSaveCopy : Listed;
  int64_t Total = 0, Done = 0;
  for (const TSavedEvent& E : From)
    if (E.Kind == EventWave) Total += std::max(E.Frames, 0);
  std::vector<TTrackEvent> Copied;
  Copied.reserve(From.size());
  for (const TSavedEvent& E : From) {
    TTrackEvent C;
    static_cast<TEventFields&>(C) = E;
    if (E.Kind == EventWave) {
      // As the stream stores it: no key, the header, and the frames held.
      C.Key = 0;
      C.Chunk = std::make_unique<TWaveChunk>();
      if (E.Chunk) {
        C.Chunk->Rate = E.Chunk->Rate;
        C.Chunk->Bits = E.Chunk->Bits;
        C.Chunk->Channels = E.Chunk->Channels;
        std::memcpy(C.Chunk->Reserved, E.Chunk->Reserved, sizeof C.Chunk->Reserved);
      }
      const int32_t Frames = E.Chunk && E.Data ? std::max(E.Frames, 0) : 0;
      C.Chunk->Frames = Frames;
      if (Frames > 0)
        C.Chunk->Data = std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(Frames) * 2);
      // In pieces of a few seconds, so that Progress is heard on the way.
      constexpr int32_t Piece = 1 << 18;
      for (int32_t F = 0; F < Frames; F += Piece) {
        const int32_t N = std::min(Piece, Frames - F);
        std::memcpy(C.Chunk->Data.get() + static_cast<size_t>(F) * 2,
                    E.Data + static_cast<size_t>(F) * 2, static_cast<size_t>(N) * 4);
        Done += N;
        if (Progress) Progress(Done, Total);
      }
    }
    Copied.push_back(std::move(C));
  }
  std::string AName, AComment;
  SplitStoredName(Source.Name + "\r" + Source.Comment, AName, AComment);
  const bool InOrder =
      JoinsInOrder(Copied, std::is_sorted(Copied.begin(), Copied.end(), EarlierThan));
  // Every allocation is made by now: from here on the track changes, and
  // nothing can fail halfway. The header's texts are swapped in, not copied.
  if (!Events.empty()) Events.reserve(Events.size() + Copied.size());
  Name.swap(AName);
  Comment.swap(AComment);
  Group = Source.Group;
  Version = Source.Version;
  Fields() = Source.Fields();
  Engine.CopyParams(Source.Engine);
  for (const TTrackEvent& E : Copied)
    NoteKeyRange(E.Kind, E.Key);
  if (Events.empty())
    Events.swap(Copied);
  else
    for (TTrackEvent& E : Copied)
      Events.push_back(std::move(E));
  EventsReplaced(InOrder);
  IndexEvents();
}

void TTrack::StopChunkVoices(const TWaveChunk* AChunk) {
  Engine.RemoveVoicesIf([AChunk](const TVoice& V) { return V.Chunk == AChunk; });
}

void TTrack::DeleteEvent(int32_t Index) {
  if (Index < 0 || Index >= EventCount()) return;
  TTrackEvent& E = Events[static_cast<size_t>(Index)];
  if (E.Chunk) {
    StopChunkVoices(E.Chunk.get());
    if (Pending.Chunk == E.Chunk.get()) Pending.Chunk = nullptr;
  }
  Events.erase(Events.begin() + Index);
  if (FLastRecorded == Index)
    FLastRecorded = -1;
  else if (FLastRecorded > Index)
    --FLastRecorded;
  EventsChanged();
}

bool TTrack::JoinsInOrder(const std::vector<TTrackEvent>& Tail, bool TailInOrder) const {
  return FInOrder && TailInOrder &&
         (Events.empty() || Tail.empty() || Events.back().Time <= Tail.front().Time);
}

void TTrack::NoteKeyRange(int32_t AKind, int32_t AKey) {
  if (AKind != EventNoteOn) return;
  if (AKey < LowestKey) LowestKey = AKey;
  if (AKey > HighestKey) HighestKey = AKey;
}

void TTrack::AddEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AVelocity, int32_t ATime,
                      int32_t ADuration) {
  const bool InOrder = FInOrder && (Events.empty() || Events.back().Time <= ATime);
  Events.push_back({{AKind, AId, AKey, AVelocity, ATime, ADuration}, nullptr});
  EventsReplaced(InOrder);
  MarkModified();
  NoteKeyRange(AKind, AKey);
}

int32_t TTrack::InsertEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AVelocity,
                            int32_t ATime, int32_t ADuration) {
  // After every event of the same time or earlier: a list in time order
  // stays so, and events of equal time keep the order they came in.
  const auto At = std::upper_bound(Events.begin(), Events.end(), ATime,
                                   [](int32_t T, const TTrackEvent& E) { return T < E.Time; });
  const auto I = static_cast<int32_t>(At - Events.begin());
  Events.insert(At, {{AKind, AId, AKey, AVelocity, ATime, ADuration}, nullptr});
  EventsChanged();
  // An event put behind the cursor moves it along: nothing is played twice.
  if (I < Cursor) ++Cursor;
  if (FLastRecorded >= I) ++FLastRecorded;
  MarkModified();
  NoteKeyRange(AKind, AKey);
  return I;
}

void TTrack::ApplyOrder(const std::vector<int32_t>& Order, std::vector<TTrackEvent>& Room) {
  for (size_t I = 0; I < Order.size(); ++I)
    Room[I] = std::move(Events[static_cast<size_t>(Order[I])]);
  Events.swap(Room);
  FLastRecorded = -1;
  EventsReplaced(true);
}

int32_t TTrack::LastRecordedIndex() const {
  if (FLastRecorded >= 0 && FLastRecorded < EventCount()) {
    const TTrackEvent& E = Events[static_cast<size_t>(FLastRecorded)];
    if (E.Kind == FLastSeen.Kind && E.Id == FLastSeen.Id && E.Time == FLastSeen.Time)
      return FLastRecorded;
  }
  return EventCount() - 1;
}

void TTrack::NoteRecorded(int32_t Index) {
  FLastRecorded = Index;
  FLastSeen = Events[static_cast<size_t>(Index)];
}

TTrackEvent* TTrack::GetEvent(int32_t Index) {
  if (Index < 0 || Index >= EventCount()) return nullptr;
  return &Events[static_cast<size_t>(Index)];
}

void TTrack::PlayEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AOctave, int32_t AVelocity,
                       int32_t ADuration, TWaveChunk* AChunk) {
  // A kind of no name does nothing.
  switch (static_cast<TEventKind>(AKind)) {
  case EventNoteOff:
    if (Kind != tkNone) Engine.ReleaseVoice(AId);
    break;
  case EventNoteOn:
    if (Kind != tkNone)
      Engine.NoteOn({.Id = AId,
                     .Key = AKey,
                     .Octave = AOctave,
                     .Velocity = AVelocity,
                     .Duration = ADuration,
                     .InstrumentIndex = InstrumentIndex,
                     .SystemIndex = SystemIndex,
                     .Scale = Engine.Volume,
                     .Pan = PlayPan(),
                     .KeyShift = Add32(Engine.Key, Transposition),
                     .OctaveShift = Engine.Octave,
                     .Tune = Engine.Tune,
                     .SustainMode = SustainMode,
                     .Pedal = PedalDown,
                     .ExtraDecay = ExtraDecay,
                     .Effects = 1});
    break;
  case EventPedalUp:
    PedalDown = 0;
    if (SustainMode == smFollowPedal) Engine.SetPedal(0);
    break;
  case EventPedalDown:
    PedalDown = 1;
    break;
  case EventTranspose:
    Transposition = AKey;
    break;
  case EventLevel:
    Engine.UpdateLastVoiceVolume(AVelocity, InstrumentIndex, Engine.Volume, PlayPan());
    break;
  case EventWave:
    PlayWave(AId, AOctave, AVelocity, AChunk);
    break;
  case EventPart:
  case EventChord:
    PlayPartEvent(AKind, AId, AKey);
    break;
  }
}

int32_t TTrack::PlayPan() const {
  return Add32(Owner->Engine.Pan, Engine.Pan);
}

void TTrack::PlayWave(int32_t AId, int32_t AOctave, int32_t AVelocity, TWaveChunk* AChunk) {
  TSystem* S = Owner->Systems.Get(SystemIndex);
  if (!AChunk || !S) return;
  const TSoundEngine& M = Owner->Engine;
  const int32_t Vol = Engine.Volume, Pan = PlayPan();
  const int32_t KeyShift = Add32(Engine.Key, Transposition);
  int32_t Note = Add32(Add32(Add32(Mul32(AOctave, 12), KeyShift), Mul32(Engine.Octave, 12)),
                       Add32(M.Key, Mul32(12, M.Octave)));
  double Ratio = static_cast<double>(AChunk->Rate) / static_cast<double>(SampleRate);
  double Base = Add32(PositionOne, Add32(Engine.Tune, M.Tune));
  double Freq = NoteFrequency(Note, 0, Add32(KeyShift, M.Key), S->Offsets, Base);
  int32_t Step = Round32(Freq * Ratio);
  int32_t Left = Div32(Mul32(Vol, Sub32(AVelocity, Pan)), 128);
  int32_t Right = Div32(Mul32(Vol, Add32(AVelocity, Pan)), 128);
  Engine.AddVoice({.Id = AId,
                   .Kind = EventWave,
                   .Note = Note,
                   .BaseStep = Step,
                   .Duration = -1,
                   .LevelL = Left,
                   .LevelR = Right,
                   .SustainMode = SustainMode,
                   .Pedal = PedalDown,
                   .Chunk = AChunk,
                   .Effects = 1});
}

void TTrack::PlayPartEvent(int32_t AKind, int32_t AId, int32_t AKey) {
  int32_t Slot = EventSlot(AId);
  if (Slot < 0 || Slot >= PartQueueSlots) return;
  TTracks& T = Owner->Tracks;
  if (AKind == EventPart)
    T.QueuePart(Slot, T.FindPart(AKey));
  else
    T.SetChord(Slot, AKey);
}

void TTrack::RecordKey(int32_t ATime, int32_t AKind, int32_t AId, int32_t AKey, int32_t AOctave,
                       int32_t AVelocity) {
  int32_t LiveId = AId;
  if (AKind != EventNoteOn) AId = RandomInt(2147483647);
  int32_t Note = Add32(AKey, Mul32(12, AOctave));
  if (AKind == EventNoteOff) {
    for (int32_t I = EventCount() - 1; I >= 0; --I) {
      TTrackEvent& On = Events[static_cast<size_t>(I)];
      if (On.Kind != EventNoteOn || On.Id != LiveId) continue;
      On.Duration = std::max(Sub32(Sub32(ATime, On.Time), 1), 100);
      On.Id = AId; // InsertEvent marks the list changed
      InsertEvent(AKind, AId, Note, AVelocity, ATime, -1);
      return;
    }
    return; // the key went down before recording began
  }
  if (AKind == EventLevel && Engine.VoiceCount < 1) return;
  InsertEvent(AKind, AId, Note, AVelocity, ATime, -1);
}

void TTrack::RecordWave(int32_t ATime, int32_t AKind, int32_t AId, const int16_t* Data,
                        int32_t Frames, int32_t AVelocity) {
  // The take goes on from the event recorded last, which need not be the
  // last of the list: recorded over later material, it lies before that.
  int32_t At = LastRecordedIndex();
  TTrackEvent* Last = At >= 0 ? &Events[static_cast<size_t>(At)] : nullptr;
  if (Last && Last->Kind == EventWave) {
    Last->Duration = Sub32(ATime, Last->Time);
    EventsChanged();
  }
  TTakeReserve* Reserve = Owner ? &Owner->Tracks.Reserve : nullptr;
  if (AKind == EventNoteOff) {
    if (!Last || Last->Kind == EventNoteOff) return;
    AId = Last->Id;
  } else if (AKind == EventWave) {
    if (!Data || Frames < 1) return;
    if (Last && Last->Kind == EventWave && Last->Chunk && Last->Chunk->Frames > WaveCutFrames) {
      RecordWave(ATime, EventNoteOff, AId, Data, Frames, AVelocity);
      At = LastRecordedIndex();
      Last = &Events[static_cast<size_t>(At)];
    }
    if (Last && Last->Kind == EventWave && Last->Chunk) {
      GrowChunk(*Last->Chunk, Data, Frames, FSaveBlock, FSaveKept, Reserve);
      NoteRecorded(At);
      MarkModified(); // a take that grows is a change, as a recorded key is
      return;
    }
    std::unique_ptr<TWaveChunk> C = Reserve ? Reserve->DrawChunk() : nullptr;
    if (!C) C = std::make_unique<TWaveChunk>();
    C->Rate = SampleRate;
    C->Bits = BitsPerSample;
    C->Channels = Channels;
    GrowChunk(*C, Data, Frames, nullptr, FSaveKept, Reserve);
    At = InsertEvent(EventWave, AId, 0, AVelocity, ATime, -1);
    Events[static_cast<size_t>(At)].Chunk = std::move(C);
    NoteRecorded(At);
    return;
  }
  if (!Events.empty()) NoteRecorded(InsertEvent(AKind, AId, 0, AVelocity, ATime, -1));
}

void TTrack::RecordPartEvent(int32_t ATime, int32_t AKind, int32_t AId, int32_t AKey) {
  int32_t Duration = 25;
  if (AKind == EventPart) {
    if (AKey < 0)
      Duration = 100;
    else
      Duration = std::max(Owner->Tracks.EndTime(AKey), 100);
  }
  InsertEvent(AKind, AId, AKey, -1, ATime, Duration);
}

void TTrack::Seek(int32_t Offset) {
  Cursor = 0;
  StartOffset = Offset;
  // A list is out of time order only where AddEvent appended an event
  // early (the transport puts such lists in order before it takes the
  // lock); a list in order stays as it is, so that a section sought at
  // every step costs no allocation.
  if (!FInOrder) {
    std::stable_sort(Events.begin(), Events.end(), EarlierThan);
    FLastRecorded = -1;
    EventsReplaced(true);
  }
  IndexEvents();
  Engine.ReleaseAll();
}

void TTrack::IndexEvents() {
  if (!IndexFresh()) FIndex = BuiltIndex();
}

TTrack::TTimeIndex TTrack::BuiltIndex() const {
  const int32_t N = EventCount();
  TTimeIndex X;
  X.Version = FEventsVersion;
  X.Data = Events.data();
  X.Size = Events.size();
  X.FirstStrike = X.FirstPedal = X.FirstTranspose = N;
  for (int32_t I = 0; I < N; ++I) {
    const TTrackEvent& E = Events[static_cast<size_t>(I)];
    int32_t* First = nullptr;
    switch (E.Kind) {
    case EventNoteOn:
      if (E.Duration >= 0) X.MaxReach = std::max<int64_t>(X.MaxReach, E.Duration);
      break;
    case EventWave:
    case EventPart:
    case EventChord:
      First = &X.FirstStrike;
      break;
    case EventPedalUp:
    case EventPedalDown:
      First = &X.FirstPedal;
      break;
    case EventTranspose:
      First = &X.FirstTranspose;
      break;
    default:
      break;
    }
    if (First && *First == N) *First = I;
  }
  return X;
}

int32_t TTrack::IndexOfTime(int32_t ATime) const {
  if (IndexFresh() && FInOrder) {
    auto It = std::lower_bound(Events.begin(), Events.end(), ATime,
                               [](const TTrackEvent& E, int32_t T) { return E.Time < T; });
    return It == Events.end() ? -1 : static_cast<int32_t>(It - Events.begin());
  }
  for (int32_t I = 0; I < EventCount(); ++I)
    if (Events[static_cast<size_t>(I)].Time >= ATime) return I;
  return -1;
}

bool TTrack::CursorToTime(int32_t ATime) {
  int32_t I = IndexOfTime(ATime);
  if (I != -1) {
    Cursor = I;
    return true;
  }
  Cursor = std::max(0, EventCount() - 1);
  return false;
}

int32_t TTrack::EndTime() const {
  if (Events.empty()) return 0;
  return Add32(Events.back().Time, Events.back().Duration);
}

bool TTrack::NextEvent() {
  if (Cursor >= 0 && Cursor < EventCount()) {
    const TTrackEvent& E = Events[static_cast<size_t>(Cursor)];
    Pending = {E, E.Chunk.get()};
    ++Cursor;
    return true;
  }
  Pending.Kind = -1;
  return false;
}

int32_t TTrack::ChordKey(int32_t AKind, int32_t AKey, int32_t Chord) const {
  if (Chord == 0 || !KeyIsNote(AKind) || InstrumentKeepsKeys(Owner, InstrumentIndex)) return AKey;
  int32_t N = LowestChordBit(Chord);
  return N >= 0 ? TransposeInScale(AKey, N - Mod32(LowestKey, 24), true) : AKey;
}

bool TTrack::FetchFirst(int32_t T, int32_t Chord) {
  // Performed from the first event on, the events before S would strike no
  // voice that lasts to T and touch no part queue: every note-on among them
  // has ended (Time + Duration < T), and with no voice in the engine their
  // note-offs, levels and pedal-ups act on nothing. What they leave is the
  // pedal and the transposition of the last of each. S stops short of the
  // last event, which the walk fetches but performs only at its next call.
  const int32_t N = EventCount();
  if (N >= 3 && Engine.VoiceCount == 0 && IndexFresh() && FInOrder) {
    const int64_t From = int64_t{T} - FIndex.MaxReach;
    auto Reach = std::lower_bound(Events.begin(), Events.end(), From,
                                  [](const TTrackEvent& E, int64_t V) { return E.Time < V; });
    const int32_t S =
        std::min({static_cast<int32_t>(Reach - Events.begin()), FIndex.FirstStrike, N - 2});
    if (S > 0) {
      bool Pedal = FIndex.FirstPedal >= S, Transpose = FIndex.FirstTranspose >= S;
      for (int32_t I = S - 1; I >= 0 && !(Pedal && Transpose); --I) {
        const TTrackEvent& E = Events[static_cast<size_t>(I)];
        if (!Pedal && (E.Kind == EventPedalUp || E.Kind == EventPedalDown)) {
          PedalDown = E.Kind == EventPedalDown ? 1 : 0;
          Pedal = true;
        } else if (!Transpose && E.Kind == EventTranspose) {
          Transposition = ChordKey(E.Kind, E.Key, Chord);
          Transpose = true;
        }
      }
      Cursor = S;
    }
  }
  return NextEvent();
}

bool TTrack::PlayUntil(int32_t APosition, const TPart& Part, int32_t Chord, int32_t Advance) {
  int32_t T = Sub32(APosition, StartOffset);
  // A note is over only once it ended before this block began: one shorter
  // than a block, between two positions, would never sound otherwise.
  const int64_t BlockStart = int64_t{T} - Advance;
  bool Sounding = true;
  if (Cursor == 0)
    Sounding = FetchFirst(
        static_cast<int32_t>(std::max<int64_t>(BlockStart, std::numeric_limits<int32_t>::min())),
        Chord);
  while (T >= Pending.Time) {
    Pending.Key = ChordKey(Pending.Kind, Pending.Key, Chord);
    // A note still open in a recording (Duration -1) never sounds. One of
    // no length (a hit shorter than a song unit) is over as soon as its
    // block is: struck within its block, but not by a start past it.
    bool Ended = Pending.Kind == EventNoteOn &&
                 (Pending.Duration < 0 ||
                  static_cast<int64_t>(Pending.Time) + Pending.Duration < BlockStart);
    if (!Ended)
      PlayEvent(Pending.Kind, Pending.Id, Pending.Key, 0, Pending.Velocity, Pending.Duration,
                Pending.Kind == EventWave ? Pending.Chunk : nullptr);
    bool Ok = NextEvent();
    Sounding = Ok || Engine.HasVoice(Pending.Id);
    if (Cursor >= EventCount()) break;
  }
  if (Part.Bounded) {
    Sounding = T < Part.Length;
    if (!Sounding) Engine.ReleaseAll();
  }
  return Sounding;
}

void TTrack::SaveToStream(TStream& Stream) {
  TMusicObject::SaveToStream(Stream);
  TTrackFields::Each(Fields(), [&](const auto& Field) { WriteField(Stream, Field); });
  Engine.SaveParams(Stream);
  if (FSaveCopy) {
    Stream.WriteInt32(static_cast<int32_t>(FSaveCopy->size()));
    for (const TSavedEvent& E : *FSaveCopy)
      WriteEvent(Stream, E);
    return;
  }
  Stream.WriteInt32(EventCount());
  for (const TTrackEvent& E : Events)
    WriteEvent(Stream, SavedForm(E));
}

void TTrack::WriteEvent(TStream& Stream, const TSavedEvent& E) const {
  Stream.WriteInt32(E.Kind);
  Stream.WriteInt32(E.Id);
  Stream.WriteInt32(E.Kind == EventWave ? 0 : E.Key);
  Stream.WriteInt32(E.Velocity);
  Stream.WriteInt32(E.Time);
  Stream.WriteInt32(E.Duration);
  if (E.Kind != EventWave) return;
  TWaveChunk Header;
  if (E.Chunk) {
    Header.Rate = E.Chunk->Rate;
    Header.Bits = E.Chunk->Bits;
    Header.Channels = E.Chunk->Channels;
    std::memcpy(Header.Reserved, E.Chunk->Reserved, sizeof Header.Reserved);
    Header.Frames = E.Frames;
  }
  WriteChunkHeader(Header, Stream);
  if (E.Data && E.Frames > 0) Stream.WriteBuffer(E.Data, static_cast<int64_t>(E.Frames) * 4);
}

void TTrack::LoadFromStream(TStream& Stream) {
  // Everything is read into locals first; the track changes only once the
  // whole stored form has been read and found consistent.
  TObjectHeader H = ReadObjectHeader(Stream);
  TTrackFields Read;
  TTrackFields::Each(Read, [&](auto& Field) { ReadField(Stream, Field); });
  TMemoryStream Params(Stream.ReadBytes(EngineParamBytes));
  int32_t N = Stream.ReadInt32();
  if (N < 0 || static_cast<int64_t>(N) * TrackEventSize > Stream.Remaining())
    throw EFormatError("Track \"" + H.Name + "\": event count " + std::to_string(N) +
                       " does not fit the bytes left");
  std::vector<TTrackEvent> Loaded;
  Loaded.reserve(static_cast<size_t>(N));
  for (int32_t I = 0; I < N; ++I) {
    TTrackEvent E;
    E.Kind = Stream.ReadInt32();
    E.Id = Stream.ReadInt32();
    E.Key = Stream.ReadInt32();
    E.Velocity = Stream.ReadInt32();
    E.Time = Stream.ReadInt32();
    E.Duration = Stream.ReadInt32();
    if (E.Kind == EventWave) {
      E.Key = 0;
      E.Chunk = std::make_unique<TWaveChunk>();
      ReadChunkHeader(*E.Chunk, Stream);
      E.Chunk->Data = ReadChunkFrames(Stream, E.Chunk->Frames);
    }
    Loaded.push_back(std::move(E));
  }

  // In time order before the track takes them, so that no Seek has to sort
  // them under the lock; stable, as Seek sorts.
  if (!std::is_sorted(Loaded.begin(), Loaded.end(), EarlierThan))
    std::stable_sort(Loaded.begin(), Loaded.end(), EarlierThan);

  ApplyHeader(H);
  Fields() = Read;
  Engine.LoadParams(Params);
  const bool WasSorted = FInOrder;
  const auto Before = static_cast<std::ptrdiff_t>(Events.size());
  Events.reserve(Events.size() + Loaded.size());
  for (TTrackEvent& E : Loaded) {
    NoteKeyRange(E.Kind, E.Key);
    Events.push_back(std::move(E));
  }
  if (WasSorted && Before > 0 && !std::is_sorted(Events.begin(), Events.end(), EarlierThan)) {
    std::inplace_merge(Events.begin(), Events.begin() + Before, Events.end(), EarlierThan);
    FLastRecorded = -1;
  }
  EventsReplaced(WasSorted); // the loaded events are in order, merged into a list in order
  IndexEvents();
}

} // namespace tonaria
