#pragma once
// A track: one line of a song with its own sound engine, its timed events and
// a playback cursor. Music tracks sound and record keys, wave tracks record
// and play input audio, rhythm tracks carry the part and chord choices that
// drive the accompaniment sections.
//
// Threads: the track belongs to the document; every operation below runs with
// the document's engine lock held (TMusic::Lock), on the thread named at it,
// but for those of a track the audio thread cannot reach (a load or a take
// into a detached track) and a save between BeginSave and EndSave, which
// reads the track with the lock free.
#include "engine/EventKinds.h"
#include "engine/Instrument.h"
#include "engine/MusicObject.h"
#include "engine/SoundEngine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonaria {

class TMusic;
struct TPart;

// A recording chunk is cut once it holds more than this many frames.
constexpr int32_t WaveCutFrames = 0x20000;
// Stored size of one event record.
constexpr int32_t TrackEventSize = 24;

// Memory for the takes the audio thread records, so that it allocates and
// frees nothing: spare chunks, and data blocks of the sizes a growing take
// moves through (4096 frames doubling, then the most a take holds), which
// the user-interface thread keeps in stock for each take recorded at once;
// and the blocks a take has outgrown, which go back into the stock where it
// has room and are otherwise handed back for that thread to free. Only when
// the stock has run out (that thread stalled for a while) does the audio
// thread allocate, and free an outgrown block itself when the return room
// is full too: recorded audio is never dropped.
class TTakeReserve {
public:
  static constexpr int32_t Sizes = 6;
  // Blocks of each size, and spare chunks, kept for each take: a take that
  // starts needs two sizes within 100 ms, the time between two fillings of
  // the stock, and every size at most once in the 2.7 s it lasts.
  static constexpr int32_t KeptPerTake = 2;
  // Room for outgrown blocks, per take and at least.
  static constexpr int32_t ReturnPerTake = 16;
  static constexpr int32_t LeastReturnRoom = 64;
  // Frames of the blocks of size S, 0 .. Sizes-1.
  static int64_t SizeFrames(int32_t S);

  // Audio thread, under the lock. A block of the smallest size of at least
  // Frames, its room in Room; null when none is in stock.
  std::unique_ptr<int16_t[]> DrawBlock(int64_t Frames, int64_t& Room);
  std::unique_ptr<TWaveChunk> DrawChunk();
  // Keeps an outgrown block of Room frames, in the stock or for the
  // user-interface thread to free; false, Block untouched, when neither has
  // room.
  bool GiveBack(std::unique_ptr<int16_t[]>& Block, int64_t Room);

  // User-interface thread; takes Lock only to look and to hand over. Frees
  // the blocks given back and fills the stock for Takes takes recorded at
  // once; Takes 0 empties it. Allocation and freeing happen with Lock free.
  void Keep(std::mutex& Lock, int32_t Takes);
  // Blocks in stock of size S, spare chunks, and blocks given back; under
  // the lock.
  int32_t InStock(int32_t S) const { return FBlocks[static_cast<size_t>(S)].Count; }
  int32_t SpareChunks() const { return FChunks.Count; }
  int32_t GivenBack() const { return FReturn.Count; }

private:
  // Room for up to Items.size() of T, the first Count of them held. Only
  // the user-interface thread changes the room, and only Keep, so the audio
  // thread never allocates to put an item in.
  template <class T> struct TShelf {
    std::vector<std::unique_ptr<T>> Items;
    int32_t Count = 0;
    bool Put(std::unique_ptr<T>& Item);
    std::unique_ptr<T> Draw();
    // Moves From's items into this shelf's room, as many as fit.
    void MoveFrom(TShelf& From);
  };
  std::array<TShelf<int16_t[]>, Sizes> FBlocks;
  TShelf<TWaveChunk> FChunks;
  TShelf<int16_t[]> FReturn;
  // The user-interface thread's: an empty return room of FReturn's size,
  // which Keep swaps in for the full one under the lock.
  TShelf<int16_t[]> FReturnSpare;
};

// The six fields of an event, in their stored order (24 bytes, int32 each).
// Time is in song units relative to the track's StartOffset; Duration is in
// song units, -1 for none.
struct TEventFields {
  int32_t Kind = 0;
  int32_t Id = 0;
  int32_t Key = 0;
  int32_t Velocity = 0;
  int32_t Time = 0;
  int32_t Duration = 0;
};

// One timed event of a track. An EventWave owns its recorded audio in Chunk
// (its Key carries nothing).
struct TTrackEvent : TEventFields {
  std::unique_ptr<TWaveChunk> Chunk;
};

// The order a track's list is kept in: by time, equal times as they came
// (every sort of a list is stable).
inline bool EarlierThan(const TTrackEvent& A, const TTrackEvent& B) {
  return A.Time < B.Time;
}

// One event as a save writes it: the six fields, and for a wave event its
// chunk (whose format fields never change) with the frames and the data it
// held when the copy was taken.
struct TSavedEvent : TEventFields {
  const TWaveChunk* Chunk = nullptr;
  int32_t Frames = 0;
  const int16_t* Data = nullptr;
};

// The event fetched by the cursor and not yet played: a copy of the six
// fields, and the chunk of a wave event (owned by the event in the list).
struct TPendingEvent : TEventFields {
  TWaveChunk* Chunk = nullptr;
};

// The fields a track stores ahead of its engine's parameters, in their
// stored order (168 bytes, little-endian, no padding between them). Save and
// load walk them through Each; a load, TTrack::AdoptContents and TTrack::Clear
// assign them as a whole. So a field added here and to Each is stored,
// copied and cleared everywhere; the build fails when Each misses one.
struct TTrackFields {
  uint16_t Kind = tkMusic; // a TTrackKind
  int16_t Number = 0;
  int32_t SystemIndex = 0;
  int32_t InstrumentIndex = 0;
  uint8_t Reserved12 = 0;
  uint8_t Solo = 0;
  uint8_t Mute = 0;
  uint8_t Armed = 0;
  int32_t FKey = 0;
  int32_t Reserved20 = 0;
  int32_t Colour = 0;
  std::array<uint8_t, 124> Reserved28{};
  int32_t SustainMode = 1;
  int32_t ExtraDecay = 0;
  int32_t KeyLow = 0;
  int32_t KeyHigh = 127;

  // Calls Visit on each field above, in stored order. Self is TTrackFields
  // or const TTrackFields.
  template <class Self, class F> static constexpr void Each(Self& S, F&& Visit) {
    Visit(S.Kind);
    Visit(S.Number);
    Visit(S.SystemIndex);
    Visit(S.InstrumentIndex);
    Visit(S.Reserved12);
    Visit(S.Solo);
    Visit(S.Mute);
    Visit(S.Armed);
    Visit(S.FKey);
    Visit(S.Reserved20);
    Visit(S.Colour);
    Visit(S.Reserved28);
    Visit(S.SustainMode);
    Visit(S.ExtraDecay);
    Visit(S.KeyLow);
    Visit(S.KeyHigh);
  }
  bool operator==(const TTrackFields&) const = default;
};

// The queue slot a part or chord event addresses: the id's low 16 bits read
// signed, minus 1, divided by 256 (truncating). May fall outside 0..255.
int32_t EventSlot(int32_t Id);
// Id of a live event on track index I sent with the caller's id.
int32_t LiveEventId(int32_t TrackIndex, int32_t CallerId);
// Id of a recorded part, chord or wave event: EventCount * 65536 + I * 256 + 1.
int32_t RecordedEventId(int32_t EventCount, int32_t TrackIndex);

// Moves a key by steps along the white keys when inScale (two requested
// semitones per scale degree, rounding up); black keys and inScale false move
// by semitones. The result lies in 0..127. Any thread.
int32_t TransposeInScale(int32_t Key, int32_t Steps, bool InScale);

class TTrack : public TMusicObject, public TTrackFields {
public:
  // User-interface thread (the tracks collection creates tracks).
  TTrack(TMusic* AOwner, int32_t AGroup);
  ~TTrack() override;

  // Resets every field but the reserved bytes, and deletes the events.
  void Clear() override;
  std::string TypeName() const override { return "Track"; }
  void SaveToStream(TStream& Stream) override;
  // Appends the stored events to those in the list. A stream whose counts do
  // not fit its size, or which ends early, raises EFormatError / EReadError
  // and leaves the track as it was. User-interface thread.
  void LoadFromStream(TStream& Stream) override;

  // Performs one event on the track's engine. Chunk is the recorded audio of
  // an EventWave. Either thread (live keys on the user-interface thread,
  // playback on the audio thread).
  void PlayEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AOctave, int32_t AVelocity,
                 int32_t ADuration, TWaveChunk* AChunk = nullptr);
  // Appends an event (no sorting) and marks the document modified.
  void AddEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AVelocity, int32_t ATime,
                int32_t ADuration);
  // Frees one event and its chunk; voices still playing that chunk stop first.
  void DeleteEvent(int32_t Index);
  // Deletes every event and resets the playback fields (pedal down).
  void ClearEvents();
  // ClearEvents, with the events handed to the caller instead of freed, so
  // that their recorded audio is freed once the lock is released. The
  // engine's wave voices, which play the events' chunks, stop first.
  std::vector<TTrackEvent> DetachEvents();
  // Adopts the stored form of From, as a load of what From was loaded from
  // would: every stored field, the engine's parameters, and the events
  // (appended to those in the list; From keeps none, and its name and
  // comment go). Into a track without events the lists swap, so that under
  // the lock nothing is allocated or moved one by one. User-interface
  // thread, From not reachable by the audio thread.
  void AdoptContents(TTrack& From);

  // A save that reads the track while the audio thread runs, the lock not
  // held. Besides its playback fields, the audio thread changes a track in
  // two ways: it records input blocks into an armed wave track (appending
  // events, growing the last event's chunk and its duration: RecordWave),
  // and its Seek sorts an event list that is not in time order. While the
  // document records, the user-interface thread may record into any armed
  // track during the save: a key let go ends its note. Everything else a
  // save writes (the fields, the engine's parameters, the chunks of
  // finished takes, and the instruments) only that thread changes, and not
  // while it saves. So BeginSave copies the event list of a track that any
  // of these may happen to (SaveCopy below): the six fields and each
  // chunk's frames and data reference, never the data; and until EndSave,
  // the audio thread keeps the data block of the growing chunk alive when
  // it moves the take to a larger one. SaveToStream writes from the copy
  // while one is held. EndSave, under the lock, drops the copy, or hands it
  // to Copy, and hands back that block, for the caller to free once the
  // lock is released.
  // User-interface thread.
  //
  // SaveCopy tells which copy a save needs: none, one this thread may take
  // with the lock free (where only this thread records into the list
  // meanwhile, a key let go on a track in time order), or one under the
  // lock (where the audio thread records into the list or may sort it).
  // Under the lock. BeginSave takes the copy, with the lock free or under
  // it as SaveCopy says.
  enum class TSaveCopy { None, LockFree, Locked };
  // An armed wave track: the audio thread records its takes into the list.
  bool RecordsTakes() const { return Armed && Kind == tkWave; }
  TSaveCopy SaveCopy() const;
  void BeginSave();
  std::unique_ptr<int16_t[]> EndSave(std::unique_ptr<std::vector<TSavedEvent>>* Copy = nullptr);
  // Gives this track, which no other thread reaches, Source's stored form as
  // a save of Source and a load of it into this track would: the header,
  // every stored field, the engine's parameters and a copy of each event
  // and its audio (appended). Source is between BeginSave and EndSave, or
  // unreachable by the audio thread. Progress, when given, hears the frames
  // of audio copied so far and in all. A copy that runs out of memory
  // raises and leaves this track as it was. User-interface thread.
  void CopyStored(const TTrack& Source, const TProgress& Progress = {});

  // Recording, while the document records. Keys: user-interface thread.
  void RecordKey(int32_t ATime, int32_t AKind, int32_t AId, int32_t AKey, int32_t AOctave,
                 int32_t AVelocity);
  // One input block of 16-bit stereo frames. Audio thread.
  void RecordWave(int32_t ATime, int32_t AKind, int32_t AId, const int16_t* Data, int32_t Frames,
                  int32_t AVelocity);
  // A part or chord choice. Either thread.
  void RecordPartEvent(int32_t ATime, int32_t AKind, int32_t AId, int32_t AKey);

  // Playback positioning. Either thread.
  void Seek(int32_t Offset);
  void ResetCursor() { Cursor = 0; }
  void ResetPlayback() { Cursor = 0; }
  void CursorToEnd() { Cursor = EventCount(); }
  bool CursorToTime(int32_t ATime);
  int32_t IndexOfTime(int32_t ATime) const;
  // Time + Duration of the last event in list order; 0 without events.
  int32_t EndTime() const;
  TTrackEvent* GetEvent(int32_t Index);
  // Inserts an event where its time puts it, after those of equal time, and
  // answers its index; otherwise as AddEvent. Recording inserts so, keeping
  // the list in time order. One put behind the cursor moves it along.
  int32_t InsertEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AVelocity, int32_t ATime,
                      int32_t ADuration);
  int32_t EventCount() const { return static_cast<int32_t>(Events.size()); }
  // Puts the events in the order Order gives (indexes into the list), moved
  // into Room, which must hold as many events; with Order empty, Room holds
  // the list as it is to be. Either way Room gets the former storage, to be
  // freed after the lock. Under the lock.
  void ApplyOrder(const std::vector<int32_t>& Order, std::vector<TTrackEvent>& Room);

  // Performs the events due at the song position and answers whether the
  // track still sounds. Advance is how far the position moved in this step
  // (0 after a jump): a note that ended before the block began is skipped,
  // one that ended within it still sounds. Audio thread (the sequencer).
  // Allocates nothing. From cursor 0 (after a seek, or playback started in
  // the middle) it starts past the events whose performance would leave
  // nothing behind at the start of the block, found by a binary search on
  // the time index below; the result is that of performing them all.
  bool PlayUntil(int32_t APosition, const TPart& Part, int32_t Chord, int32_t Advance = 0);

  // Whoever changes Events other than through the operations here calls
  // EventsChanged where the change keeps the list's time order (a
  // duration, an id), so that the time index is not used until it is built
  // again; EventsReplaced where it may not (a list put in, a time, a sort),
  // saying whether the list is in time order now.
  void EventsChanged() { ++FEventsVersion; }
  void EventsReplaced(bool AInOrder) {
    ++FEventsVersion;
    FInOrder = AInOrder;
  }
  // Whether the list is known to be in time order (EarlierThan), without a
  // look at it: every operation here keeps that up, an append out of order
  // clears it, and only a sort (Seek, TTracks::SortEvents) sets it again.
  bool InOrder() const { return FInOrder; }
  // Builds the time index unless it is up to date: one pass over the list,
  // no allocation. Where the lock is held (or the track is detached); the
  // audio thread only in Seek.
  void IndexEvents();

  // The stored fields (Kind .. KeyHigh) are those of TTrackFields.
  TTrackFields& Fields() { return *this; }
  const TTrackFields& Fields() const { return *this; }
  TSoundEngine Engine{};
  std::vector<TTrackEvent> Events;
  int32_t Cursor = 0;
  int32_t StartOffset = 0;
  int32_t Transposition = 0;
  int32_t PedalDown = 1;
  TPendingEvent Pending;
  int32_t LowestKey = 127;
  int32_t HighestKey = 0;

private:
  friend class TTracks;
  // Kept by the tracks collection for its song (TTracks::CountSong): the
  // Group the track had when it was last counted, whether it then was a
  // song track, and the track after it in its song part.
  int32_t FSongGroup = -1;
  bool FInSong = false;
  // The index of the next track of the same group, where that group is a
  // song part's; -1 after the last.
  int32_t FNextInSong = -1;
  // What a start past the beginning of the list needs to know, as the list
  // stood at FEventsVersion, Size and Data. Before the first event that
  // strikes a lasting voice or changes the part queues (a wave, a part or
  // chord event), and before every note-on that may still sound (Time +
  // MaxReach at or after the track time), the events leave only the pedal
  // and the transposition behind.
  struct TTimeIndex {
    uint64_t Version = ~uint64_t{0};
    const TTrackEvent* Data = nullptr;
    size_t Size = 0;
    int64_t MaxReach = 0;    // longest Duration of a note-on, -1 (open) not counted
    int32_t FirstStrike = 0; // the first event as above, Size when none
    int32_t FirstPedal = 0;  // the first pedal event, Size when none
    int32_t FirstTranspose = 0;
  };
  // The index of the list as it stands; IndexEvents keeps it in FIndex.
  TTimeIndex BuiltIndex() const;
  // Whether X was built from the list as it stands.
  bool Describes(const TTimeIndex& X) const {
    return X.Version == FEventsVersion && X.Data == Events.data() && X.Size == Events.size();
  }
  bool IndexFresh() const { return Describes(FIndex); }
  // The parts of PlayEvent: the pan its notes sound at, a recorded wave's
  // voice, and a part or chord event for its queue slot.
  int32_t PlayPan() const;
  void PlayWave(int32_t AId, int32_t AOctave, int32_t AVelocity, TWaveChunk* AChunk);
  void PlayPartEvent(int32_t AKind, int32_t AId, int32_t AKey);
  // PlayUntil's first fetch from cursor 0 at track time T.
  bool FetchFirst(int32_t T, int32_t Chord);
  // The key a pending event is performed with under Chord.
  int32_t ChordKey(int32_t AKind, int32_t AKey, int32_t Chord) const;
  uint64_t FEventsVersion = 0;
  TTimeIndex FIndex;
  bool FInOrder = true;
  // Whether the list stays in time order with Tail (in order or not as
  // TailInOrder says) appended.
  bool JoinsInOrder(const std::vector<TTrackEvent>& Tail, bool TailInOrder) const;
  void WriteEvent(TStream& Stream, const TSavedEvent& E) const;
  // The save's copy of the events (see BeginSave); null while none is held.
  std::unique_ptr<std::vector<TSavedEvent>> FSaveCopy;
  // The data block of the growing chunk at BeginSave, and that block once a
  // recorded block has moved the take out of it.
  const int16_t* FSaveBlock = nullptr;
  std::unique_ptr<int16_t[]> FSaveKept;
  // The event a take goes on from: the one recorded last while it still
  // stands where it was put, else the list's last (-1 without events).
  int32_t LastRecordedIndex() const;
  void NoteRecorded(int32_t Index);
  int32_t FLastRecorded = -1;
  TEventFields FLastSeen;
  bool NextEvent();
  void NoteKeyRange(int32_t AKind, int32_t AKey);
  void StopChunkVoices(const TWaveChunk* AChunk);
  void MarkModified();
};

} // namespace tonaria
