#include "engine/MidiFile.h"

#include "engine/Arith.h"
#include "engine/MusicObject.h"
#include "platform/DevicePath.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tonaria {

namespace {

constexpr int32_t DefaultTempoUs = 500000; // 120 quarter notes a minute
constexpr int32_t FallbackTicksPerQuarter = 480;
constexpr size_t PairingSlots = 16 * 256; // channel x key byte as read

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsNote(uint8_t Status) {
  uint8_t Hi = Status & 0xF0;
  return Hi == 0x80 || Hi == 0x90;
}

// A file's name in a message: quoted, in the form the user knows it.
std::string Quoted(const std::string& FileName) {
  return "\"" + DeviceToNative(FileName) + "\"";
}

} // namespace

// ---- TMidiTrack -------------------------------------------------------------

TMidiTrack::TMidiTrack() = default;

PMidiEvent TMidiTrack::GetEvent(int32_t Index) {
  if (Index < 0 || Index >= EventCount()) return nullptr;
  return &Events[static_cast<size_t>(Index)];
}

void TMidiTrack::BuildPairing() {
  FLastNoteOn.assign(PairingSlots, -1);
  for (size_t I = 0; I < Events.size(); ++I) {
    const TMidiEvent& E = Events[I];
    if ((E.Status & 0xF0) == 0x90) FLastNoteOn[(E.Status & 0x0F) * 256u + E.Data1] = int32_t(I);
  }
}

void TMidiTrack::ReleasePairing() {
  FLastNoteOn.clear();
  FLastNoteOn.shrink_to_fit();
}

void TMidiTrack::ReleaseEvents() {
  std::vector<TMidiEvent>().swap(Events);
  std::vector<TMidiText>().swap(Texts);
  ReleasePairing();
}

const std::string& TMidiTrack::EventText(int32_t Index) const {
  static const std::string None;
  auto It = std::lower_bound(Texts.begin(), Texts.end(), Index,
                             [](const TMidiText& T, int32_t I) { return T.Event < I; });
  return It != Texts.end() && It->Event == Index ? It->Text : None;
}

const std::string& TMidiTrack::LastMetaText(uint8_t Type) const {
  for (int32_t I = EventCount() - 1; I >= 0; --I) {
    const TMidiEvent& E = Events[static_cast<size_t>(I)];
    if (E.Status == 0xFF && E.Data1 == Type) return EventText(I);
  }
  return EventText(-1);
}

void TMidiTrack::AppendEvent(const TMidiEvent& Event, std::string_view Text) {
  if (Event.Status == 0xFF && !Text.empty()) Texts.push_back({EventCount(), std::string(Text)});
  bool Note = IsNote(Event.Status);
  // The index covers the events already in the list; build it before adding.
  if (Note && FLastNoteOn.empty()) BuildPairing();

  CurrentTicks = Add32(CurrentTicks, Event.DeltaTicks);
  Events.push_back(Event);
  TMidiEvent& E = Events.back();
  E.Ticks = CurrentTicks;
  E.Length = 0;
  if (!Note) return;

  size_t Slot = (E.Status & 0x0F) * 256u + E.Data1;
  uint8_t Hi = E.Status & 0xF0;
  if (Hi == 0x80 || E.Data2 == 0) {
    // The newest note-on of this channel and key, paired before or not.
    int32_t J = FLastNoteOn[Slot];
    if (J >= 0) {
      TMidiEvent& On = Events[static_cast<size_t>(J)];
      On.Length = Sub32(E.Ticks, On.Ticks);
      E.Length = -1;
    }
  }
  if (Hi == 0x90) FLastNoteOn[Slot] = EventCount() - 1;
}

void TMidiTrack::FireEventsUntil(int32_t Ticks) {
  if (!OnMidiEvent) return;
  while (PlayIndex < EventCount() && Events[static_cast<size_t>(PlayIndex)].Ticks < Ticks) {
    OnMidiEvent(&Events[static_cast<size_t>(PlayIndex)]);
    ++PlayIndex;
  }
}

// ---- TMidiFile --------------------------------------------------------------

// An SMPTE division (bit 15 set) names 24, 25, 29 (29.97) or 30 frames a
// second, as a negative byte, and at least one tick a frame.
bool TMidiFile::DivisionRefused(uint8_t High, uint8_t Low) {
  if (!(High & 0x80)) return false;
  const int32_t Frames = -static_cast<int8_t>(High);
  return (Frames != 24 && Frames != 25 && Frames != 29 && Frames != 30) || Low == 0;
}

TMidiFile::TMidiFile() {
  SetTempo(DefaultTempoUs);
}

TMidiFile::~TMidiFile() = default;

void TMidiFile::ClearTracks() {
  FTracks.clear();
  FTracks.shrink_to_fit();
}

// The division of a file that gives none still needs a finite tick length.
void TMidiFile::SetTempo(int32_t Microseconds) {
  FTempoUs = Microseconds;
  FBpm = 60000000 / Microseconds;
  int32_t Tpq = FTicksPerQuarter >= 1 ? FTicksPerQuarter : FallbackTicksPerQuarter;
  FTickLength = double(Microseconds) / double(Tpq);
}

void TMidiFile::SetBpm(int32_t Value) {
  if (Value == FBpm) return;
  // Outside this range the microseconds per quarter come out 0 or negative.
  if (Value < 1 || Value > 60000000) return;
  SetTempo(60000000 / Value);
}

void TMidiFile::SetOnMidiEvent(TOnMidiEvent Value) {
  FOnMidiEvent = std::move(Value);
  for (TMidiTrack& T : FTracks)
    T.OnMidiEvent = FOnMidiEvent;
}

TMidiTrack* TMidiFile::GetTrack(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FTracks.size()))
    throw std::out_of_range("List index (" + std::to_string(Index) + ") out of bounds");
  return &FTracks[static_cast<size_t>(Index)];
}

void TMidiFile::ReadFile() {
  // Read before anything is replaced, so a missing file leaves what an
  // earlier read gave; past the chunk headers, one read of the file however
  // many chunks it holds.
  TFileStream F(FFilename, TFileMode::fmOpenRead);
  const int64_t Size = F.Size();
  // The first chunk's id is checked before the rest is read: a large file
  // of another kind is refused after four bytes.
  uint8_t Head[4];
  const int64_t HeadSize = std::min<int64_t>(Size, 4);
  F.ReadBuffer(Head, HeadSize);
  if (HeadSize == 4 && std::memcmp(Head, "MThd", 4) != 0)
    throw EMidiFileError("Not a Standard MIDI File: " + Quoted(FFilename));
  // The file is read whole and every event becomes a record here, then track
  // events: a file larger than this machine's memory can never be imported.
  if (Size > PhysicalMemoryBytes())
    throw EMidiFileError(DamagedFileMessage(FFilename, LargerThanMemoryReason));
  // Only as far as the framing holds: the chunks are walked by their headers
  // first, and a header that is damaged, or a chunk longer than what is
  // left of the file, ends what is read with it.
  const int64_t Framed = FramedSize(F, Size);
  try {
    std::string Bytes(static_cast<size_t>(Framed), '\0');
    F.Seek(0, TSeekOrigin::soBeginning);
    F.ReadBuffer(Bytes.data(), Framed);
    ReadBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Framed);
  } catch (const std::bad_alloc&) {
    throw EMidiFileError(DamagedFileMessage(FFilename, OutOfMemoryReason));
  } catch (const std::length_error&) {
    throw EMidiFileError(DamagedFileMessage(FFilename, OutOfMemoryReason));
  }
}

int64_t TMidiFile::FramedSize(TFileStream& F, int64_t Size) {
  int64_t P = 0;
  while (Size - P >= 8) {
    uint8_t H[14];
    F.Seek(P, TSeekOrigin::soBeginning);
    const int64_t Got = P == 0 ? std::min<int64_t>(Size, 14) : 8;
    F.ReadBuffer(H, Got);
    const int64_t Length = (int64_t(H[4]) << 24) | (H[5] << 16) | (H[6] << 8) | H[7];
    // Read up to this header: the reader refuses it there, as it would
    // refuse it within the whole file.
    if (Length > Size - P - 8) return P + 8;
    if (P == 0 && (Length < 6 || DivisionRefused(H[12], H[13]))) return P + 8 + Length;
    P += 8 + Length;
  }
  return Size;
}

void TMidiFile::ReadFromStream(TStream& Stream) {
  if (auto* M = dynamic_cast<TMemoryStream*>(&Stream)) {
    const int64_t Pos = std::min(M->Position(), M->Size());
    M->Seek(0, TSeekOrigin::soEnd);
    ReadBytes(reinterpret_cast<const uint8_t*>(M->Memory()) + Pos, M->Size() - Pos);
    return;
  }
  std::string Bytes(static_cast<size_t>(Stream.Remaining()), '\0');
  Stream.ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  ReadBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<int64_t>(Bytes.size()));
}

void TMidiFile::ReadBytes(const uint8_t* Data, int64_t Size) {
  ClearTracks();
  FNumberOfTracks = 0;
  std::vector<TMidiTempo>().swap(FTempos);
  FSmpteFrames = FTicksPerFrame = 0;
  SetTempo(DefaultTempoUs);
  // The track list is taken once at its final size: the chunk headers are
  // counted first, up to the first one that does not fit in the file.
  size_t TrackChunks = 0;
  for (int64_t P = 0; Size - P >= 8;) {
    const uint8_t* H = Data + P;
    int64_t Length = (int64_t(H[4]) << 24) | (H[5] << 16) | (H[6] << 8) | H[7];
    if (std::memcmp(H, "MTrk", 4) == 0) ++TrackChunks;
    P += 8 + Length;
  }
  FTracks.reserve(TrackChunks);
  try {
    if (Size == 0) throw EMidiFileError("Not a Standard MIDI File (empty): " + Quoted(FFilename));
    for (int64_t P = 0; P < Size;) {
      if (Size - P < 8)
        throw EReadError("MIDI file ends inside a chunk header: " + Quoted(FFilename));
      const uint8_t* Head = Data + P;
      if (std::memcmp(Head, "MThd", 4) == 0)
        FChunkType = ctHeader;
      else if (std::memcmp(Head, "MTrk", 4) == 0)
        FChunkType = ctTrack;
      else
        FChunkType = ctOther;
      // Anything else in front is not a MIDI file, and reading it as one
      // would turn a wrong file into an empty song.
      if (P == 0 && FChunkType != ctHeader)
        throw EMidiFileError("Not a Standard MIDI File: " + Quoted(FFilename));
      uint32_t Length = (uint32_t(Head[4]) << 24) | (uint32_t(Head[5]) << 16) |
                        (uint32_t(Head[6]) << 8) | uint32_t(Head[7]);
      P += 8;
      if (int64_t(Length) > Size - P || Length > uint32_t(std::numeric_limits<int32_t>::max()))
        throw EReadError("MIDI file ends inside a chunk: " + Quoted(FFilename));
      FChunkLength = static_cast<int32_t>(Length);
      FChunkData = Data + P;
      FReadPos = 0;
      FChunkEnd = int64_t(FChunkLength) - 1;
      P += FChunkLength;
      if (FChunkType == ctHeader) {
        ReadHeaderChunk();
      } else if (FChunkType == ctTrack) {
        FTracks.emplace_back();
        ReadTrackChunk(FTracks.back());
      }
    }
  } catch (...) {
    FChunkData = nullptr;
    FNumberOfTracks = static_cast<int32_t>(FTracks.size());
    throw;
  }
  FChunkData = nullptr;
  FNumberOfTracks = static_cast<int32_t>(FTracks.size());
}

void TMidiFile::ReadHeaderChunk() {
  if (FChunkLength < 6)
    throw EMidiFileError("Damaged MIDI file header (shorter than 6 bytes): " + Quoted(FFilename));
  const uint8_t* D = FChunkData;
  switch (D[1]) {
  case 0:
    FFileFormat = TFileFormat::single;
    break;
  case 1:
    FFileFormat = TFileFormat::multi_synch;
    break;
  case 2:
    FFileFormat = TFileFormat::multi_asynch;
    break;
  default:
    break;
  }
  FNumberOfTracks = (D[2] << 8) | D[3];
  // The word stays as read; in the SMPTE form (bit 15 set) its high byte is
  // the frame rate as a negative number and its low byte ticks a frame.
  FTicksPerQuarter = (D[4] << 8) | D[5];
  FSmpteFrames = FTicksPerFrame = 0;
  if (D[4] & 0x80) {
    const int32_t Frames = -static_cast<int8_t>(D[4]);
    if (DivisionRefused(D[4], D[5]))
      throw EMidiFileError(DamagedFileMessage(
          FFilename, D[5] == 0 ? "its time division has no ticks a frame"
                               : "its time division names no frame rate: " +
                                     std::to_string(Frames) + " frames a second"));
    FSmpteFrames = Frames;
    FTicksPerFrame = D[5];
  }
  SetTempo(FTempoUs);
}

bool TMidiFile::ReadByte(uint8_t& B) {
  if (FReadPos > FChunkEnd) return false;
  B = FChunkData[FReadPos++];
  return true;
}

bool TMidiFile::ReadVarLength(uint32_t& Value) {
  // Any number of bytes; the value keeps its low 32 bits.
  Value = 0;
  for (;;) {
    uint8_t B;
    if (!ReadByte(B)) return false;
    Value = Value * 128 + (B & 0x7F);
    if (B < 0x80) return true;
  }
}

void TMidiFile::ReadTrackChunk(TMidiTrack& Track) {
  Track.OnMidiEvent = FOnMidiEvent;
  // Counted first, so that the track takes its events' memory once, at the
  // size they need.
  const TChunkCount Count = WalkTrackChunk<false>(nullptr);
  if (Count.Events == 0) return;
  Track.Events.reserve(static_cast<size_t>(Count.Events));
  Track.Texts.reserve(static_cast<size_t>(Count.Texts));
  FReadPos = 0;
  WalkTrackChunk<true>(&Track);
  Track.ReleasePairing();
}

namespace {

// The data bytes that follow a channel message's status byte.
int ChannelDataBytes(uint8_t Status) {
  if (Status >= 0x80 && Status <= 0xBF) return 2;
  if (Status >= 0xC0 && Status <= 0xDF) return 1;
  if (Status >= 0xE0 && Status <= 0xEF) return 2;
  return 0;
}

} // namespace

template <bool Build> TMidiFile::TChunkCount TMidiFile::WalkTrackChunk(TMidiTrack* Track) {
  TChunkCount Count;
  uint8_t Running = 0;
  // Each event is complete or dropped together with the rest of the chunk:
  // once an event is cut off, the bytes behind it have no known framing.
  while (FReadPos < FChunkEnd) {
    TMidiEvent E;
    uint32_t Delta;
    if (!ReadVarLength(Delta)) break;
    E.DeltaTicks = static_cast<int32_t>(Delta);
    if (FReadPos > FChunkEnd) break;
    uint8_t Next = FChunkData[FReadPos];
    if (Next >= 0x80) {
      Running = Next;
      ++FReadPos;
    }
    E.Status = Running;

    if (E.Status == 0xFF) {
      uint32_t Len;
      if (!ReadByte(E.Data1) || !ReadVarLength(Len)) break;
      if (int64_t(Len) > FChunkEnd - FReadPos + 1) break;
      const uint8_t* P = FChunkData + FReadPos;
      FReadPos += Len;
      const void* Zero = std::memchr(P, 0, Len);
      size_t TextLen = Zero ? static_cast<size_t>(static_cast<const uint8_t*>(Zero) - P) : Len;
      Count.Texts += TextLen > 0;
      if constexpr (Build) {
        Track->AppendEvent(E, std::string_view(reinterpret_cast<const char*>(P), TextLen));
        if (E.Data1 == 0x51 && Len >= 3) {
          int32_t Us = (P[0] << 16) | (P[1] << 8) | P[2];
          if (Us > 0) {
            SetTempo(Us);
            FTempos.push_back({Track->Events.back().Ticks, Us});
          }
        }
      }
    } else if (E.Status == 0xF0 || E.Status == 0xF7) {
      uint32_t Len;
      if (!ReadVarLength(Len)) break;
      if (int64_t(Len) > FChunkEnd - FReadPos + 1) break;
      FReadPos += Len;
      if constexpr (Build) Track->AppendEvent(E);
    } else if (E.Status < 0x80) {
      // No status yet: only the time passes.
      if constexpr (Build) Track->CurrentTicks = Add32(Track->CurrentTicks, E.DeltaTicks);
      continue;
    } else {
      const int DataBytes = ChannelDataBytes(E.Status);
      if (DataBytes >= 1 && !ReadByte(E.Data1)) break;
      if (DataBytes >= 2 && !ReadByte(E.Data2)) break;
      if constexpr (Build) Track->AppendEvent(E);
    }
    ++Count.Events;
  }
  return Count;
}

void TMidiFile::PlayTo(int64_t Ms) {
  FPosition += double(Ms - FLastMs) * 1000.0 / FTickLength;
  double R = std::nearbyint(FPosition);
  int32_t Ticks;
  if (!(R < 2147483647.0))
    Ticks = std::numeric_limits<int32_t>::max();
  else if (R < -2147483648.0)
    Ticks = std::numeric_limits<int32_t>::min();
  else
    Ticks = static_cast<int32_t>(R);
  for (TMidiTrack& T : FTracks)
    T.FireEventsUntil(Ticks);
  FLastMs = Ms;
}

void TMidiFile::TimerTick() {
  if (!FPlaying) return;
  PlayTo(NowMs() - FStartTicks);
  if (OnUpdateEvent) OnUpdateEvent(this);
}

} // namespace tonaria
