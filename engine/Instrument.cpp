/*
 * Stores and restores instruments and tunings, and holds each instrument's key samples. On a
 * stream, a key sample is a key byte, a fixed 96-byte record and Frames * 4 bytes of 16-bit stereo
 * data. The record codecs map that record field by field to a TKeySample, and the chunk helpers
 * read and write the 16-byte chunk header and its frames. TKeySamples gives a key a slot only when
 * the key is edited, and each slot keeps a fixed address. Both LoadFromStream methods read the
 * whole body into locals first and change the object only after the last read.
 */
#include "engine/Instrument.h"

#include "engine/Arith.h"
#include "engine/AudioSettings.h"
#include "engine/EventKinds.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tonaria {

namespace {

// Any LoopMode other than these two plays the sample once.
bool Loops(const TKeySample& K) {
  return K.LoopMode == lmWhileHeld || K.LoopMode == lmAlways;
}

// A loop must span at least one frame and end no later than the last frame. With 1000 frames,
// 0..1000 passes, while 500..500 and 900..1001 fail.
bool LoopWithinSample(const TKeySample& K) {
  return 0 <= K.LoopStart && K.LoopStart < K.LoopEnd && K.LoopEnd <= K.Chunk.Frames;
}

void DecodeKeyRecord(const uint8_t* R, TKeySample& K) {
  std::memcpy(K.Reserved1, R, 32);
  K.Chunk.Rate = static_cast<uint16_t>(R[32] | (R[33] << 8));
  K.Chunk.Bits = R[34];
  K.Chunk.Channels = R[35];
  std::memcpy(K.Chunk.Reserved, R + 36, 8);
  K.Chunk.Frames = GetInt32(R + 44);
  // Bytes 48..51 held a memory reference when written; they mean nothing here.
  K.Volume = GetInt32(R + 52);
  K.Pan = GetInt32(R + 56);
  K.Tune = GetInt32(R + 60);
  std::memcpy(K.Reserved2, R + 64, 4);
  K.LoopMode = R[68];
  std::memcpy(K.Reserved3, R + 69, 3);
  K.LoopStart = GetInt32(R + 72);
  K.LoopEnd = GetInt32(R + 76);
  std::memcpy(K.Reserved4, R + 80, 16);
}

void EncodeKeyRecord(const TKeySample& K, uint8_t* R) {
  // Zeroing the record first writes bytes 48..51 as 0, the one range that no field fills.
  std::memset(R, 0, KeyRecordSize);
  std::memcpy(R, K.Reserved1, 32);
  R[32] = static_cast<uint8_t>(K.Chunk.Rate);
  R[33] = static_cast<uint8_t>(K.Chunk.Rate >> 8);
  R[34] = K.Chunk.Bits;
  R[35] = K.Chunk.Channels;
  std::memcpy(R + 36, K.Chunk.Reserved, 8);
  PutInt32(R + 44, K.Chunk.Frames);
  PutInt32(R + 52, K.Volume);
  PutInt32(R + 56, K.Pan);
  PutInt32(R + 60, K.Tune);
  std::memcpy(R + 64, K.Reserved2, 4);
  R[68] = K.LoopMode;
  std::memcpy(R + 69, K.Reserved3, 3);
  PutInt32(R + 72, K.LoopStart);
  PutInt32(R + 76, K.LoopEnd);
  std::memcpy(R + 80, K.Reserved4, 16);
}

} // namespace

// The header is 2 + 1 + 1 + 8 + 4 bytes, which is ChunkHeaderSize (16). The field order matches
// the offsets that ReadChunkHeader decodes.
void WriteChunkHeader(const TWaveChunk& Chunk, TStream& Stream) {
  Stream.WriteUInt16(Chunk.Rate);
  Stream.WriteUInt8(Chunk.Bits);
  Stream.WriteUInt8(Chunk.Channels);
  Stream.WriteBuffer(Chunk.Reserved, 8);
  Stream.WriteInt32(Chunk.Frames);
}

void ReadChunkHeader(TWaveChunk& Chunk, TStream& Stream) {
  uint8_t R[ChunkHeaderSize];
  Stream.ReadBuffer(R, ChunkHeaderSize);
  Chunk.Rate = static_cast<uint16_t>(R[0] | (R[1] << 8));
  Chunk.Bits = R[2];
  Chunk.Channels = R[3];
  std::memcpy(Chunk.Reserved, R + 4, 8);
  Chunk.Frames = GetInt32(R + 12);
}

void WriteChunkData(const TWaveChunk& Chunk, TStream& Stream) {
  // The byte count is formed in 64 bits. The data must hold at least Frames frames.
  if (Chunk.Data && Chunk.Frames > 0)
    Stream.WriteBuffer(Chunk.Data.get(), static_cast<int64_t>(Chunk.Frames) * 4);
}

std::unique_ptr<int16_t[]> ReadChunkFrames(TStream& Stream, int32_t Frames) {
  if (Frames < 0) throw EFormatError("a sample of " + std::to_string(Frames) + " frames");
  // A position is a frame count times 2048 held in an int32. The largest count allowed, 1048575,
  // times 2048 stays below 2^31, while 1048576 would reach it.
  if (Frames >= MaxChunkFrames)
    throw EFormatError("a sample of " + std::to_string(Frames) + " frames, the limit is " +
                       std::to_string(MaxChunkFrames - 1));
  int64_t Bytes = static_cast<int64_t>(Frames) * 4;
  // This check runs before any memory is allocated, so a damaged count cannot ask for more than
  // the stream could fill. For example, 1000 frames need 4000 bytes.
  if (Bytes > Stream.Remaining())
    throw EFormatError("a sample of " + std::to_string(Frames) + " frames needs " +
                       std::to_string(Bytes) + " bytes, " + std::to_string(Stream.Remaining()) +
                       " are left");
  // Zero frames pass all the checks and yield no data, which HasData reports as an empty key.
  if (Frames == 0) return nullptr;
  // Not zero-filled: the read writes every frame.
  auto Data = std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(Frames) * 2);
  Stream.ReadBuffer(Data.get(), Bytes);
  return Data;
}

// ---------------------------------------------------------------- TKeySamples

const TKeySample& TKeySamples::Empty() {
  // One shared all-zero key sample stands in for every key that has no slot.
  static const TKeySample E;
  return E;
}

TKeySample& TKeySamples::Edit(int32_t Key) {
  // Key & 127 maps any int, negative ones included, into 0..127; -1 gives 127. A slot value fits
  // in 8 bits because each key has at most one slot, so there are at most 128.
  uint8_t& S = FSlot[static_cast<size_t>(Key & 127)];
  if (!S) {
    // Each key sample sits in its own heap block, so its address stays put when the vector grows.
    FItems.push_back(std::make_unique<TKeySample>());
    S = static_cast<uint8_t>(FItems.size());
  }
  return *FItems[S - 1u];
}

bool TKeySamples::Owns(const TWaveChunk* Chunk) const {
  // This compares addresses only, so a chunk copied out of a slot is not owned.
  for (const auto& K : FItems)
    if (&K->Chunk == Chunk) return true;
  return false;
}

void TKeySamples::Reset() {
  // Assigning an empty key sample frees each slot's data but keeps the slot and its address.
  for (auto& K : FItems)
    *K = TKeySample{};
}

void TKeySamples::Adopt(TKeySamples& From) {
  // With no slots yet, this instrument has nothing a voice could point at, so From's table and
  // slots are taken over whole.
  if (FItems.empty()) {
    FSlot = From.FSlot;
    FItems = std::move(From.FItems);
  } else {
    // Slots this instrument already has stay where they are: a voice may
    // still point at one.
    for (int32_t K = 0; K < KeyCount; ++K) {
      const uint8_t S = From.FSlot[static_cast<size_t>(K)];
      // Moving into this instrument's own slot replaces the content but keeps the address. A slot
      // that From lacks is emptied rather than removed.
      if (S)
        Edit(K) = std::move(*From.FItems[S - 1u]);
      else if (FSlot[static_cast<size_t>(K)])
        Edit(K) = TKeySample{};
    }
  }
  // From is left with no table entries and no items, so it frees nothing that this instrument now
  // holds.
  From.FSlot.fill(0);
  From.FItems.clear();
}

// ---------------------------------------------------------------- TInstrument

TInstrument::TInstrument(TMusic* AOwner, int32_t AGroup) : TMusicObject(AOwner, AGroup) {
  Clear();
}

void TInstrument::Clear() {
  Name.clear();
  Volume = 0;
  Pan = 0;
  NoTranspose = 0;
  Decay = 48;
  DecayHeld = 0;
  // Reset empties the key samples but keeps their slots. The reserved fields are not cleared.
  Samples.Reset();
}

void TInstrument::SetKeySample(uint8_t Key, const int16_t* Source, int32_t Frames) {
  TKeySample& K = Samples.Edit(Key);
  // Data of another size is dropped and allocated anew below, while data with the same frame count
  // is overwritten in place.
  if (K.Chunk.Data && K.Chunk.Frames != Frames) K.Chunk.Data.reset();
  K.Chunk.Frames = Frames;
  // With Frames at 0 or below, nothing is allocated or copied, and Frames is stored as given.
  if (Frames > 0) {
    if (!K.Chunk.Data)
      K.Chunk.Data = std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(Frames) * 2);
    std::memcpy(K.Chunk.Data.get(), Source, static_cast<size_t>(Frames) * 4);
  }
}

bool TInstrument::Sustains() const {
  for (int32_t Key = 0; Key < KeyCount; ++Key) {
    const TKeySample& K = Samples[Key];
    // All three conditions must hold for the same key: it has data, it has a looping mode, and its
    // loop lies inside the sample.
    if (K.Chunk.Data && Loops(K) && LoopWithinSample(K)) return true;
  }
  return false;
}

void TInstrument::FreeKeySample(uint8_t Key) {
  // Only the data is released; Frames, the loop and the other fields stay. Because HasData is now
  // false, a save leaves this key out.
  if (HasData(Key)) Samples.Edit(Key).Chunk.Data.reset();
}

void TInstrument::FreeAllSamples() {
  for (int32_t K = 0; K < KeyCount; ++K)
    FreeKeySample(static_cast<uint8_t>(K));
}

void TInstrument::SaveToStream(TStream& Stream) {
  TMusicObject::SaveToStream(Stream);
  Stream.WriteBuffer(Reserved1, sizeof Reserved1);
  Stream.WriteInt32(Volume);
  Stream.WriteInt32(Pan);
  Stream.WriteUInt16(NoTranspose);
  Stream.WriteUInt16(Reserved2);
  Stream.WriteUInt16(Decay);
  Stream.WriteUInt8(DecayHeld);
  Stream.WriteUInt8(Reserved3);
  // The keys are counted first because the count byte comes before the records; at most 128 keys
  // fit its 8 bits.
  int32_t N = 0;
  for (int32_t K = 0; K < KeyCount; ++K)
    N += HasData(K) ? 1 : 0;
  Stream.WriteUInt8(static_cast<uint8_t>(N));
  for (int32_t K = 0; K < KeyCount; ++K) {
    if (!HasData(K)) continue;
    uint8_t R[KeyRecordSize];
    EncodeKeyRecord(Samples[K], R);
    // Each entry is the key byte, then the 96-byte record, then the frames.
    Stream.WriteUInt8(static_cast<uint8_t>(K));
    Stream.WriteBuffer(R, KeyRecordSize);
    WriteChunkData(Samples[K].Chunk, Stream);
  }
}

void TInstrument::LoadFromStream(TStream& Stream) {
  // Everything is read into locals; only a complete load changes the
  // instrument. The keys read take slots of their own, so a load costs
  // memory for the keys the stream holds, not for all 128.
  TObjectHeader H = ReadObjectHeader(Stream);
  uint8_t NReserved1[sizeof Reserved1];
  Stream.ReadBuffer(NReserved1, sizeof NReserved1);
  int32_t NVolume = Stream.ReadInt32();
  int32_t NPan = Stream.ReadInt32();
  uint16_t NNoTranspose = Stream.ReadUInt16();
  uint16_t NReserved2 = Stream.ReadUInt16();
  uint16_t NDecay = Stream.ReadUInt16();
  uint8_t NDecayHeld = Stream.ReadUInt8();
  uint8_t NReserved3 = Stream.ReadUInt8();
  // The count is a single byte, so this check rejects the values 129..255.
  int32_t N = Stream.ReadUInt8();
  if (N > KeyCount)
    throw EFormatError("an instrument with " + std::to_string(N) + " keys, at most " +
                       std::to_string(KeyCount) + " exist");
  TKeySamples Read;
  Read.Reserve(N);
  for (int32_t I = 0; I < N; ++I) {
    // A key byte of 128 or more wraps around: 200 becomes key 72.
    int32_t Key = Stream.ReadUInt8() % KeyCount;
    uint8_t R[KeyRecordSize];
    Stream.ReadBuffer(R, KeyRecordSize);
    TKeySample K;
    DecodeKeyRecord(R, K);
    // A zero rate, bit depth or channel count takes the current device setting.
    if (K.Chunk.Rate == 0) K.Chunk.Rate = SampleRate;
    if (K.Chunk.Bits == 0) K.Chunk.Bits = BitsPerSample;
    if (K.Chunk.Channels == 0) K.Chunk.Channels = Channels;
    // The frame count is checked against the stream before the frames are read. A failure raises
    // before the instrument has changed.
    K.Chunk.Data = ReadChunkFrames(Stream, K.Chunk.Frames);
    // The engine plays loops as stored, so a loop must lie within the sample.
    if (Loops(K) && K.Chunk.Frames > 0 && !LoopWithinSample(K))
      throw EFormatError("key " + std::to_string(Key) + " loops from frame " +
                         std::to_string(K.LoopStart) + " to " + std::to_string(K.LoopEnd) +
                         " in a sample of " + std::to_string(K.Chunk.Frames) + " frames");
    // A later entry for a key replaces the earlier one.
    Read.Edit(Key) = std::move(K);
  }
  // The assignments begin only after the last read. If anything above raises, the instrument stays
  // as it was, and Read frees the data it took.
  ApplyHeader(H);
  std::memcpy(Reserved1, NReserved1, sizeof Reserved1);
  Volume = NVolume;
  Pan = NPan;
  NoTranspose = NNoTranspose;
  Reserved2 = NReserved2;
  Decay = NDecay;
  DecayHeld = NDecayHeld;
  Reserved3 = NReserved3;
  // Keys absent from the stream become empty key samples. Existing slots keep their addresses for
  // any voice that points at them.
  Samples.Adopt(Read);
}

// -------------------------------------------------------------------- TSystem

TSystem::TSystem(TMusic* AOwner, int32_t AGroup) : TMusicObject(AOwner, AGroup) {
  Clear();
}

void TSystem::Clear() {
  Name.clear();
  // The reserved fields keep their values; only the name and the 24 offsets are reset.
  std::fill(std::begin(Offsets), std::end(Offsets), 0.0);
}

void TSystem::SaveToStream(TStream& Stream) {
  TMusicObject::SaveToStream(Stream);
  // The body is 1 + 4 + 28 + 24 * 8 = 225 bytes, which is SystemBodySize.
  Stream.WriteUInt8(Reserved1);
  Stream.WriteInt32(Reserved2);
  Stream.WriteBuffer(Reserved3, sizeof Reserved3);
  for (double D : Offsets)
    Stream.WriteDouble(D);
}

void TSystem::LoadFromStream(TStream& Stream) {
  TObjectHeader H = ReadObjectHeader(Stream);
  uint8_t R1 = Stream.ReadUInt8();
  int32_t R2 = Stream.ReadInt32();
  uint8_t R3[sizeof Reserved3];
  Stream.ReadBuffer(R3, sizeof R3);
  double O[24];
  for (double& D : O)
    D = Stream.ReadDouble();
  // The header and fields are applied only after all 24 offsets have been read.
  ApplyHeader(H);
  Reserved1 = R1;
  Reserved2 = R2;
  std::memcpy(Reserved3, R3, sizeof R3);
  std::copy(std::begin(O), std::end(O), Offsets);
}

} // namespace tonaria
