#pragma once
// Sampled sounds: the audio chunk, an instrument's per-key samples, and the
// music systems (tunings) that detune notes by their distance from the tonic.
#include "engine/MusicObject.h"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace tonaria {

static_assert(std::endian::native == std::endian::little,
              "sample data is read and written in memory order");

constexpr int32_t ChunkHeaderSize = 16;
// Positions count 1/2048 frame in an int32, so a chunk holds fewer frames.
constexpr int32_t MaxChunkFrames = 1048576;

// One piece of audio. The data is always 16-bit stereo frames (left, right),
// Frames * 4 bytes, whatever Bits and Channels say. The holder owns the data.
struct TWaveChunk {
  uint16_t Rate = 0;
  uint8_t Bits = 0;
  uint8_t Channels = 0;
  uint8_t Reserved[8] = {};
  int32_t Frames = 0;
  std::unique_ptr<int16_t[]> Data;
  // Frames the data has room for, when a recording made it larger than
  // Frames so that it can grow in place; not stored. Whoever gives the chunk
  // other data leaves it 0 or sets it anew: below Frames it counts as Frames.
  int32_t Capacity = 0;
};

// The 16 stored header bytes (Rate .. Frames), nothing checked.
void WriteChunkHeader(const TWaveChunk& Chunk, TStream& Stream);
void ReadChunkHeader(TWaveChunk& Chunk, TStream& Stream);
// Frames * 4 bytes of the chunk's data (nothing when it has none).
void WriteChunkData(const TWaveChunk& Chunk, TStream& Stream);
// Reads Frames stored frames into new data; raises EFormatError for a
// negative count, one of MaxChunkFrames or more, or more than the stream
// holds. No frames give no data.
std::unique_ptr<int16_t[]> ReadChunkFrames(TStream& Stream, int32_t Frames);

struct TKeySample {
  uint8_t Reserved1[32] = {};
  TWaveChunk Chunk;
  int32_t Volume = 0;
  int32_t Pan = 0;
  int32_t Tune = 0;
  uint8_t Reserved2[4] = {};
  uint8_t LoopMode = 0; // a TLoopMode
  uint8_t Reserved3[3] = {};
  int32_t LoopStart = 0;
  int32_t LoopEnd = 0;
  uint8_t Reserved4[16] = {};
};

constexpr int32_t KeyRecordSize = 96;
constexpr int32_t KeyCount = 128;

// An instrument's 128 key samples, held only for the keys that were given
// one: full slots for every key would cost 14 KB an instrument whatever its
// file holds. Every reader sees all 128 keys; a key without a slot reads as
// an empty key sample (no data, every field 0). A slot, once made, keeps its
// address as long as the instrument does, so a voice may point at its chunk.
class TKeySamples {
public:
  // The key sample of Key (taken mod 128). Any thread that may read the instrument.
  const TKeySample& operator[](int32_t Key) const {
    const uint8_t S = FSlot[static_cast<size_t>(Key & 127)];
    return S ? *FItems[S - 1u] : Empty();
  }
  // The slot of Key (taken mod 128), made empty when the key has none.
  TKeySample& Edit(int32_t Key);
  // Whether Chunk lies in one of the slots.
  bool Owns(const TWaveChunk* Chunk) const;
  int32_t SlotCount() const { return static_cast<int32_t>(FItems.size()); }
  void Reserve(int32_t Slots) { FItems.reserve(static_cast<size_t>(Slots)); }
  // Every slot back to an empty key sample (the slots stay).
  void Reset();
  // Adopts From's key samples: keys From has no slot for become empty. From
  // is left empty.
  void Adopt(TKeySamples& From);

private:
  static const TKeySample& Empty();
  std::array<uint8_t, KeyCount> FSlot{}; // 0: none, else 1 + index into FItems
  std::vector<std::unique_ptr<TKeySample>> FItems;
};

class TInstrument : public TMusicObject {
public:
  TInstrument(TMusic* AOwner, int32_t AGroup);

  void Clear() override;
  std::string TypeName() const override { return "Instrument"; }
  void SaveToStream(TStream& Stream) override;
  void LoadFromStream(TStream& Stream) override;

  // A copy of Frames frames of Source on key Key; data of the same size is
  // reused in place. Other fields of the key sample stay.
  void SetKeySample(uint8_t Key, const int16_t* Source, int32_t Frames);
  void FreeKeySample(uint8_t Key);
  void FreeAllSamples();
  bool HasData(int32_t Key) const { return Samples[Key].Chunk.Data != nullptr; }
  // A held note keeps sounding: some key sample with data loops while its key
  // is held (a piano's samples end, a pad's repeat their loop).
  bool Sustains() const;

  uint8_t Reserved1[112] = {};
  int32_t Volume = 0;
  int32_t Pan = 0;
  uint16_t NoTranspose = 0;
  uint16_t Reserved2 = 0;
  uint16_t Decay = 48;
  uint8_t DecayHeld = 0;
  uint8_t Reserved3 = 0;
  // Read them as Samples[Key]; give a key its data or settings through
  // SetKeySample or Samples.Edit(Key).
  TKeySamples Samples;
};

constexpr int32_t SystemBodySize = 225;

class TSystem : public TMusicObject {
public:
  TSystem(TMusic* AOwner, int32_t AGroup);

  void Clear() override;
  std::string TypeName() const override { return "System"; }
  void SaveToStream(TStream& Stream) override;
  void LoadFromStream(TStream& Stream) override;

  uint8_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  uint8_t Reserved3[28] = {};
  double Offsets[24] = {};
};

} // namespace tonaria
