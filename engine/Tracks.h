#pragma once
// The document's tracks, and everything the sequencer keeps between output
// blocks: the song position and its clocks, the part table, one part queue per
// slot, and the chord keys held on the keyboard.
//
// Threads: the collection belongs to the document; every operation below runs
// with the document's engine lock held (TMusic::Lock), on the thread named.
#include "engine/Collections.h"
#include "engine/Track.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tonaria {

constexpr int32_t MaxParts = 1024;
constexpr int32_t PartQueueSlots = 256;
constexpr int32_t MaxQueuedParts = 255;
constexpr int32_t PartRecordSize = 72;

// A group of tracks (those whose Group equals Id) and how it plays: with the
// song (pkSong) or as a section through a part queue (pkSection). Stored
// byte for byte; reserved bytes and the bytes of Name past its length go
// back as read.
struct TPart {
  int32_t Id = 0;
  int32_t Link = 0;               // id of the part this one was merged under; -1 none
  std::array<uint8_t, 32> Name{}; // length byte, then up to 31 characters
  uint8_t Reserved40 = 0;
  uint8_t Kind = pkSong; // a TPartKind
  uint8_t Loop = 0;
  uint8_t Bounded = 0;
  int32_t Start = 0;
  int32_t Length = 0;
  int32_t Next = 0; // what follows when not looping: <0 last loop, 0 nothing, >0 that part id
  std::array<uint8_t, 8> Reserved56{};
  int32_t FKey = 0;
  std::array<uint8_t, 4> Reserved68{};

  std::string NameText() const;
  void SetName(const std::string& S); // keeps the first 31 characters

  void WriteTo(TStream& Stream) const;
  void ReadFrom(TStream& Stream); // raises EReadError on a short read
};

// One slot's queue. Entries point at records of TTracks::Parts; an entry may
// be empty (nullptr), which stops the slot when it comes up. What the
// sequencer reads of every slot every block lies together, ahead of the
// entries.
struct TPartQueue {
  int32_t Count = 0;
  int32_t Chord = 0;
  TPart* Current = nullptr;
  TPart* LastLoop = nullptr;
  std::array<TPart*, 256> Items{};
};

// A part id for a merge: 1 .. 9999 * 6 + 1. Either thread.
uint16_t NewPartId();

class TTracks : public TMusicCollection {
public:
  // User-interface thread.
  explicit TTracks(TMusic* AOwner);
  ~TTracks() override;

  // Resets the song state, announces the document's state, frees the tracks.
  // User-interface thread.
  void Clear() override;
  std::string TypeName() const override { return "Tracks"; }
  // Appends a track of that group; it gets a Number that skips 9.
  int32_t AddNew(int32_t AGroup) override;
  TTrack* Get(int32_t Index) const;

  // A stream whose counts do not fit its size, that ends early, or whose parts
  // would not fit the table raises EFormatError / EReadError and changes
  // nothing. The load announces the document's state before it reads, the
  // collection still unchanged, also for a stream it then refuses; the merge
  // announces nothing. User-interface thread, devices closed or lock held.
  void LoadFromStream(TStream& Stream) override;
  void MergeFromStream(TStream& Stream) override;

  // The part table. User-interface thread (loading), or either thread for Find.
  void SetPart(int32_t AId, int32_t ALink, const std::string& AName);
  TPart* FindPart(int32_t AId);

  // Queue operations; slots outside 0..255 are ignored. Either thread.
  void QueuePart(int32_t Slot, TPart* Part);
  void SetChord(int32_t Slot, int32_t Chord);
  void NextPart(int32_t Slot, int32_t APosition);
  // Empties all 256 queues (the transport and the end of the song).
  void ClearQueues();

  // Live input. Keys, pedal, level and part choices: user-interface thread.
  void KeyEvent(int32_t AKind, int32_t AId, int32_t AKey, int32_t AOctave, int32_t Value);
  void RhythmEvent(int32_t AKind, int32_t Value);
  // One full input block, while recording. Audio thread.
  void RecordWave(int32_t AKind, const int16_t* Data, int32_t Frames, int32_t AVelocity);

  // One sequencer step per output block, before it is rendered. Audio thread
  // (or the wave export with the devices closed). Allocates nothing.
  void Sequence();
  // Largest end time of the song tracks (AGroup -1) or of that group's tracks.
  // Either thread.
  int32_t EndTime(int32_t AGroup) const;
  // Position changes. User-interface thread.
  void SetPosition(int32_t Value);
  void Rewind() { SetPosition(0); }
  void GoEnd();
  // Edits of the windows while the audio thread may play the document. Lock
  // is the document's engine lock (TMusic::Lock): each holds it only to take
  // out or put in, and frees what goes once it is released, so that neither
  // freeing a take nor sorting a long song keeps a block waiting. They take
  // Lock themselves. User-interface thread.
  //
  // Moves the song's events earlier by the whole bars of silence before the
  // first of them, each song track's list sorted by time (stable); the lists
  // are sorted with Lock free. (The MIDI import does the same to the lists it
  // builds aside, before they reach the document.)
  void RemoveStartBlank(std::mutex& Lock);
  // Removes Track from the collection; false, and nothing changes, where the
  // collection refuses (its last track, or one it does not hold).
  bool RemoveTrack(TTrack* Track, std::mutex& Lock);
  // Track's ClearEvents.
  void ClearTrack(TTrack& Track, std::mutex& Lock);
  // The clean-up of the tracks window as it closes: the instruments, then
  // the music systems, that no track of any group uses are deleted, and the
  // tracks' indexes follow; a collection keeps its last item. Voices that
  // play a sample of a deleted instrument stop.
  void RemoveUnusedItems(std::mutex& Lock);
  // A track plays with the song: its Group names no part, or a part of kind pkSong.
  bool IsSongTrack(const TTrack& Track) const;
  // Puts each track's events in time order (stable) as Seek would, the
  // order found with Lock free, as RemoveStartBlank does; a list that the
  // audio thread records into or sorts meanwhile is looked at again, and
  // one still out of order after that is left to Seek. The transport calls
  // it before it takes Lock, so that Seek finds the lists sorted.
  void SortEvents(std::mutex& Lock);
  // Builds with Lock free the time index of each list that changed since
  // its index was built and that the audio thread leaves alone meanwhile
  // (one in time order, which no Seek sorts, and of no armed wave track,
  // which that thread records into), and puts it in under Lock where the
  // list is still as it was. The transport calls it before it takes Lock,
  // so that its Seek and the first block find the indexes built; the lists
  // left out are indexed under the lock. User-interface thread.
  void IndexLists(std::mutex& Lock);
  // Armed wave tracks, which record the input block by block. Either thread.
  int32_t RecordingWaveTracks() const;
  // While recording, the armed wave tracks' lists get room ahead for the
  // events a take adds, so that the audio thread's inserts allocate nothing.
  // Under the lock; the lists it grows hold a few events per take.
  void ReserveTakeEvents();

  // The stock that the audio thread's takes draw their memory from.
  TTakeReserve Reserve;

  int32_t FollowClock = 1;
  int32_t Position = 0;
  // How far the caller stepped Position for the next block while FollowClock
  // is 0 (the wave export); the step takes it. A jump of the position is no
  // step: it leaves this at 0.
  int32_t CallerStep = 0;
  int64_t LastClock = 0;
  int32_t LastBar = 0;
  int32_t LastBeat = 0;
  int32_t FreePosition = 0;
  int64_t FreeClock = 0;
  int32_t PartCount = 0;
  std::array<TPart, MaxParts> Parts{};
  std::array<TPartQueue, PartQueueSlots> PartQueues{};
  int32_t ChordKeys = 0;

protected:
  void SaveTail(TStream& Stream) override;
  void LoadTail(TStream& Stream) override;
  void MergeTail(TStream& Stream) override;

private:
  // What SortEvents and RemoveStartBlank plan for one list, and the way
  // both go: plan with the lock free, apply under it if nothing changed.
  template <class T> struct TListEdit;
  template <class T, class TPick, class TRead, class TPlan, class TApply>
  void EditLists(std::mutex& Lock, int32_t Rounds, TPick&& Pick, TRead&& Read, TPlan&& Plan,
                 TApply&& Apply);
  void ResetSong();
  // The song as the part table and the tracks stand: the indexes of the
  // parts of kind pkSong in table order, and for each track whether it is a song
  // track, and each song part's tracks. Counting it takes every track
  // times every part, so it is
  // counted again only when something it depends on changed: the part
  // table's ids or kinds, the list of tracks, or a track's group. Checking
  // that takes one look at each part and each track. Allocates nothing;
  // under the lock, either thread.
  void CountSong() const;
  void AnnounceState();
  int32_t ChordKeyCount() const;
  void Metronome(int32_t APosition);
  // The steps of Sequence: the song's while playing or recording (Stepped
  // the caller's step when the clock is not followed), with the song's end
  // when it is reached; the sections' while stopped.
  void SequenceSong(int64_t Clock, int32_t Stepped);
  void EndSong(int32_t End);
  void SequenceSections(int64_t Clock);
  bool AnySolo() const;
  // First, where not -1, is the first of the part's tracks as the song
  // was counted; otherwise every track is looked at.
  bool PlayPart(TPart& Part, int32_t APosition, int32_t Slot, int32_t Chord, int32_t First = -1);
  void SeekGroup(const TPart& Part, int32_t APosition);
  const TPart* FindPartConst(int32_t AId) const;
  bool FSolo = false;   // some track is soloed, for the step under way
  int32_t FAdvance = 0; // how far the step under way moved its position
  // What the song was counted from (CountSong), and what it came to.
  mutable int32_t FSongPartCount = -1;
  mutable const void* FSongItems = nullptr;
  mutable int32_t FSongTrackCount = -1;
  mutable std::array<int32_t, MaxParts> FSongIds{};
  mutable std::array<uint8_t, MaxParts> FSongKinds{};
  mutable std::array<int16_t, MaxParts> FSongParts{};
  // For each of those, the first of its tracks (TTrack::FNextInSong leads
  // on), -1 for none.
  mutable std::array<int32_t, MaxParts> FSongFirst{};
  mutable int32_t FSongPartsUsed = 0;
  // The part of a unit that the clock steps of Position and of FreePosition
  // have covered beyond whole units, in hundredths. A position set other than
  // by its clock step starts without one.
  int64_t PositionRemainder = 0;
  int64_t FreeRemainder = 0;
};

} // namespace tonaria
