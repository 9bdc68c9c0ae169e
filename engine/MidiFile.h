#pragma once
// Standard MIDI File reader: the whole file in memory as one event list per
// MTrk chunk, with absolute times in ticks and note lengths already paired.
//
// Threads: a TMidiFile belongs to the thread that made it (the import runs it
// on the user-interface thread); it touches no engine state and takes no lock.
//
// The file is read into memory once and its chunks are taken from there, so
// memory stays a small multiple of the file's size and time linear in it,
// whatever the chunks hold: an empty track chunk costs no allocation.
//
// Damaged input never reads outside the file's own bytes. What the reader
// decides for each kind of damage:
// - a missing file, or one that ends inside a chunk header or body (a chunk
//   length beyond the end of the file included): EFOpenError / EReadError;
// - a first chunk that is not MThd: EMidiFileError, read from the file before
//   the rest of it;
// - a file larger than this machine's memory, or one whose bytes or events
//   cannot get the memory they need: EMidiFileError with the damaged-file
//   message;
// - an MThd body shorter than 6 bytes: EMidiFileError (no division to read);
// - an event that runs past the end of its chunk: the event is dropped and
//   the rest of that chunk with it (its framing is lost); earlier events and
//   later chunks stay. A variable-length number may have any number of bytes
//   and keeps the low 32 bits of its value;
// - a tempo event of 0 microseconds or with fewer than three data bytes: kept
//   as a meta event, but the tempo stays as it was;
// - an SMPTE division whose frame code is not 24, 25, 29 or 30 frames a
//   second, or that has 0 ticks a frame: EMidiFileError with the damaged-file
//   message;
// - ticks per quarter of 0: read as 0 (the import has its own fallback); tick
//   lengths are then taken against 480 ticks a quarter;
// - data bytes before the first status byte of a track: each such event has
//   no data and nothing reads it, so it is not kept; its delta time still
//   counts towards the times of the events behind it.
#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tonaria {

// Content that a careful reader refuses (the file's own framing is intact,
// but what it says cannot be used).
class EMidiFileError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// 16 bytes: a file of the densest events holds a few of them per byte, so
// the text of the few meta events that have one is kept by their track.
struct TMidiEvent {
  uint8_t Status = 0; // 0xFF for a meta event
  uint8_t Data1 = 0;  // for a meta event its type
  uint8_t Data2 = 0;
  int32_t DeltaTicks = 0;
  int32_t Ticks = 0; // from the start of the track
  // Note-on: ticks to its paired note-off (0 while unpaired); -1 for a note-off
  // that found its note-on; 0 otherwise.
  int32_t Length = 0;
};
static_assert(sizeof(TMidiEvent) == 16);

// The text of a meta event: its data up to the first zero byte.
struct TMidiText {
  int32_t Event = 0; // index in the track
  std::string Text;
};
using PMidiEvent = TMidiEvent*;

// A tempo event as read: its absolute tick and its microseconds a quarter.
struct TMidiTempo {
  int32_t Ticks = 0;
  int32_t Microseconds = 0;
};

using TOnMidiEvent = std::function<void(PMidiEvent Event)>;
class TMidiFile;
using TMidiNotifyEvent = std::function<void(TMidiFile* Sender)>;

enum class TFileFormat { single, multi_synch, multi_asynch };

class TMidiTrack {
public:
  TMidiTrack();
  TMidiTrack(const TMidiTrack&) = delete;
  TMidiTrack& operator=(const TMidiTrack&) = delete;
  TMidiTrack(TMidiTrack&&) = default;
  TMidiTrack& operator=(TMidiTrack&&) = default;

  // Owns the records. A PMidiEvent stays valid until the track changes: the
  // reader fills a track completely before anyone holds one.
  std::vector<TMidiEvent> Events;
  // The texts of the meta events that have one, in event order.
  std::vector<TMidiText> Texts;
  int32_t CurrentTicks = 0;
  int32_t PlayIndex = 0;
  TOnMidiEvent OnMidiEvent;

  int32_t EventCount() const { return static_cast<int32_t>(Events.size()); }
  // nullptr outside 0 .. EventCount() - 1.
  PMidiEvent GetEvent(int32_t Index);
  // The text of the meta event at Index; empty for every other event.
  const std::string& EventText(int32_t Index) const;
  // The texts of the last meta events 3 and 4, kept with the others rather
  // than twice: an empty track chunk costs only its record.
  const std::string& TrackName() const { return LastMetaText(3); }
  const std::string& InstrumentName() const { return LastMetaText(4); }
  // Places the event at the track's running time and pairs a note-off with the
  // newest note-on of its channel and key; Text is a meta event's.
  void AppendEvent(const TMidiEvent& Event, std::string_view Text = {});
  // Fires the events before Ticks that have not fired yet.
  void FireEventsUntil(int32_t Ticks);
  // Drops the pairing index once a track is complete; AppendEvent rebuilds it.
  void ReleasePairing();
  // Frees the events and texts, for a reader that is done with the track.
  void ReleaseEvents();

private:
  // Index of the newest event with status 0x90 | channel per channel and key,
  // so that pairing costs the same however many notes a track holds.
  std::vector<int32_t> FLastNoteOn;
  void BuildPairing();
  const std::string& LastMetaText(uint8_t Type) const;
};

class TMidiFile {
public:
  TMidiFile();
  ~TMidiFile();
  TMidiFile(const TMidiFile&) = delete;
  TMidiFile& operator=(const TMidiFile&) = delete;

  static constexpr int TimerInterval = 10; // ms between TimerTick calls

  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& Value) { FFilename = Value; }
  int32_t NumberOfTracks() const { return FNumberOfTracks; }
  int32_t TicksPerQuarter() const { return FTicksPerQuarter; }
  TFileFormat FileFormat() const { return FFileFormat; }
  int32_t Bpm() const { return FBpm; }
  void SetBpm(int32_t Value);
  const TOnMidiEvent& OnMidiEvent() const { return FOnMidiEvent; }
  void SetOnMidiEvent(TOnMidiEvent Value);
  TMidiNotifyEvent OnUpdateEvent;
  double TickLength() const { return FTickLength; } // microseconds per tick
  // Every valid tempo event of the file, in the order read (track by track).
  const std::vector<TMidiTempo>& Tempos() const { return FTempos; }
  // A division in SMPTE form: frames a second (24, 25, 29 for 29.97, 30) and
  // ticks a frame; 0 and 0 for a division in ticks a quarter.
  int32_t SmpteFrames() const { return FSmpteFrames; }
  int32_t TicksPerFrame() const { return FTicksPerFrame; }

  // Replaces the tracks by those of Filename. Raises EFOpenError, EReadError or
  // EMidiFileError; the tracks read before the failure stay, NumberOfTracks
  // counting them. FileFormat and TicksPerQuarter keep their values until an
  // MThd chunk sets them.
  void ReadFile();
  // The same from a stream that holds a whole file, from its position on.
  void ReadFromStream(TStream& Stream);
  // Raises std::out_of_range outside 0 .. NumberOfTracks() - 1.
  TMidiTrack* GetTrack(int32_t Index);

  // Playback: the owner calls TimerTick every TimerInterval ms. Nothing starts
  // playback, so a tick does nothing until then.
  void TimerTick();
  void PlayTo(int64_t Ms);

private:
  std::string FFilename;
  int32_t FNumberOfTracks = 0;
  int32_t FTicksPerQuarter = 0;
  TFileFormat FFileFormat = TFileFormat::single;
  int32_t FBpm = 120;
  TOnMidiEvent FOnMidiEvent;

  enum : uint8_t { ctOther = 0, ctHeader = 1, ctTrack = 2 };
  uint8_t FChunkType = ctOther;
  int32_t FChunkLength = 0;
  // The body of the chunk being read, inside the file's bytes; valid only
  // while ReadBytes runs.
  const uint8_t* FChunkData = nullptr;
  int64_t FReadPos = 0;
  int64_t FChunkEnd = -1; // last byte of the body
  int32_t FTempoUs = 0;   // microseconds per quarter note
  double FTickLength = 0;
  std::vector<TMidiTempo> FTempos;
  int32_t FSmpteFrames = 0;
  int32_t FTicksPerFrame = 0;
  std::vector<TMidiTrack> FTracks;
  bool FPlaying = false;
  int64_t FStartTicks = 0;
  int64_t FLastMs = 0;
  double FPosition = 0;

  // The whole file in memory: Data holds Size bytes.
  void ReadBytes(const uint8_t* Data, int64_t Size);
  // How much of the file F of Size bytes its chunk headers frame: all of it,
  // or up to the end of the first header that the reader will refuse.
  static int64_t FramedSize(TFileStream& F, int64_t Size);
  static bool DivisionRefused(uint8_t High, uint8_t Low);
  void ReadHeaderChunk();
  void ReadTrackChunk(TMidiTrack& Track);
  // The events of the track chunk from FReadPos on, appended to Track when
  // Build is set, only counted otherwise.
  struct TChunkCount {
    int64_t Events = 0, Texts = 0;
  };
  template <bool Build> TChunkCount WalkTrackChunk(TMidiTrack* Track);
  bool ReadByte(uint8_t& B);
  bool ReadVarLength(uint32_t& Value);
  void ClearTracks();
  void SetTempo(int32_t Microseconds);
};

} // namespace tonaria
