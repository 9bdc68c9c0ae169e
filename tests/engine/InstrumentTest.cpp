// The stored forms of instruments and music systems, sound or damaged.
#include "engine/Instrument.h"
#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "platform/DevicePath.h"

#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tonaria;
using namespace tonaria::test;

namespace {

std::vector<int16_t> Ramp(int32_t Frames) {
  std::vector<int16_t> D(static_cast<size_t>(Frames) * 2);
  for (int32_t I = 0; I < Frames; ++I) {
    D[2 * I] = static_cast<int16_t>(I);
    D[2 * I + 1] = static_cast<int16_t>(-I);
  }
  return D;
}

} // namespace

TEST(InstrumentFile, NewInstrumentDefaultsAndEmptySave) {
  TInstrument I(nullptr, 0);
  // A new instrument starts with Decay 48, Volume 0 and no key holding data.
  EXPECT_EQ(I.Decay, 48);
  EXPECT_EQ(I.Volume, 0);
  for (int K = 0; K < KeyCount; ++K)
    ASSERT_FALSE(I.HasData(K));
  TMemoryStream M;
  I.SaveToStream(M);
  // Header (an empty stream string holding CR, two words), 128 bytes, n = 0.
  EXPECT_EQ(M.Size(), 9 + 128 + 1);
  EXPECT_EQ(M.Bytes().back(), '\0');
}

TEST(InstrumentFile, StoredFormIsByteExactWithReservedBytes) {
  TInstrument I(nullptr, 3);
  I.Name = "Piano";
  for (int B = 0; B < 112; ++B)
    I.Reserved1[B] = static_cast<uint8_t>(B + 1);
  I.Volume = -7;
  I.Pan = 9;
  I.NoTranspose = 1;
  I.Reserved2 = 0xBEEF;
  I.Decay = 300;
  I.DecayHeld = 1;
  I.Reserved3 = 0x5A;
  auto D = Ramp(3);
  for (int Key : {72, 60}) {
    I.SetKeySample(static_cast<uint8_t>(Key), D.data(), 3);
    TKeySample& K = I.Samples.Edit(Key);
    K.Chunk.Rate = 22050;
    K.Chunk.Bits = 8;
    K.Chunk.Channels = 1;
    for (int B = 0; B < 8; ++B)
      K.Chunk.Reserved[B] = static_cast<uint8_t>(0xC0 + B);
    K.Reserved1[0] = 0x11;
    K.Reserved1[31] = 0x12;
    K.Volume = Key;
    K.Pan = -Key;
    K.Tune = 5;
    K.Reserved2[3] = 0x13;
    K.LoopMode = lmAlways;
    K.Reserved3[0] = 0x14;
    K.LoopStart = 1;
    K.LoopEnd = 3;
    K.Reserved4[15] = 0x15;
  }
  TMemoryStream M;
  I.SaveToStream(M);
  const std::string B = M.Bytes();
  const size_t Body = 4 + 6 + 4; // "Piano\r" and the two words
  // Each entry is one key byte, a 96-byte record and its data: 3 frames of two 16-bit channels
  // make 12 bytes, so two entries add 2 * 109 after the 128 fixed bytes and the count byte.
  ASSERT_EQ(B.size(), Body + 129 + 2 * (1 + 96 + 12));
  // Reserved1 begins the body, so its first byte, set to 1, comes first.
  EXPECT_EQ(B[Body], 1);
  EXPECT_EQ(Int32At(B, Body + 112), -7);
  EXPECT_EQ(Int32At(B, Body + 116), 9);
  // Only the low byte of Decay is checked: 300 & 0xFF is 44.
  EXPECT_EQ(static_cast<uint8_t>(B[Body + 124]), 300 & 0xFF);
  EXPECT_EQ(B[Body + 126], 1);
  EXPECT_EQ(B[Body + 127], 0x5A);
  // The key count is written just before the entries.
  EXPECT_EQ(B[Body + 128], 2);
  size_t E = Body + 129; // entries in ascending key order, each with its data
  for (int Key : {60, 72}) {
    EXPECT_EQ(static_cast<uint8_t>(B[E]), Key);
    const size_t R = E + 1;
    EXPECT_EQ(B[R], 0x11);
    // The rate sits in the low 16 bits at record offset 32, with bits and channels in the two
    // bytes after it.
    EXPECT_EQ(Int32At(B, R + 32) & 0xFFFF, 22050);
    EXPECT_EQ(B[R + 34], 8);
    EXPECT_EQ(B[R + 35], 1);
    EXPECT_EQ(static_cast<uint8_t>(B[R + 36]), 0xC0);
    EXPECT_EQ(Int32At(B, R + 44), 3);
    EXPECT_EQ(Int32At(B, R + 52), Key);
    EXPECT_EQ(Int32At(B, R + 56), -Key);
    EXPECT_EQ(Int32At(B, R + 60), 5);
    EXPECT_EQ(B[R + 67], 0x13);
    // lmAlways is stored as the byte 2.
    EXPECT_EQ(B[R + 68], 2);
    EXPECT_EQ(B[R + 69], 0x14);
    EXPECT_EQ(Int32At(B, R + 72), 1);
    EXPECT_EQ(Int32At(B, R + 76), 3);
    EXPECT_EQ(B[R + 95], 0x15);
    // Data starts at record offset 96; four bytes in is frame 1, with left 1 in the low half and
    // right -1 in the high half.
    EXPECT_EQ(Int32At(B, R + 96 + 4), 1 | (0xFFFF << 16)); // frame 1: (1, -1)
    E += 1 + 96 + 12;
  }

  // Loading into a fresh instrument and saving again must give the same bytes, so every reserved
  // byte survives the round trip.
  TInstrument L(nullptr, 0);
  M.SetPosition(0);
  L.LoadFromStream(M);
  TMemoryStream Again;
  L.SaveToStream(Again);
  EXPECT_EQ(Again.Bytes(), B);
  // L was built with group 0, so the 3 it reports after the load came from I's stream.
  EXPECT_EQ(L.Group, 3);
}

TEST(InstrumentFile, ZeroFormatFieldsTakeTheGlobalFormatAndLoadClearsFirst) {
  TInstrument I(nullptr, 0);
  auto D = Ramp(4);
  I.SetKeySample(60, D.data(), 4); // rate, bits, channels stay 0
  TMemoryStream M;
  I.SaveToStream(M);

  TInstrument L(nullptr, 0);
  // Key 10 holds data before the load; the load must drop it although the file has no entry for
  // it.
  L.SetKeySample(10, D.data(), 4);
  M.SetPosition(0);
  L.LoadFromStream(M);
  EXPECT_FALSE(L.HasData(10));
  ASSERT_TRUE(L.HasData(60));
  // The saved zeros are replaced on load by the global SampleRate, BitsPerSample and Channels.
  EXPECT_EQ(L.Samples[60].Chunk.Rate, SampleRate);
  EXPECT_EQ(L.Samples[60].Chunk.Bits, BitsPerSample);
  EXPECT_EQ(L.Samples[60].Chunk.Channels, Channels);
}

TEST(InstrumentFile, LaterEntryForAKeyReplacesTheEarlierAndKeysWrap) {
  TInstrument I(nullptr, 0);
  auto D = Ramp(2);
  I.SetKeySample(5, D.data(), 2);
  I.SetKeySample(6, D.data(), 2);
  TMemoryStream M;
  I.SaveToStream(M);
  std::string B = M.Bytes();
  // With an empty name the header takes 9 bytes, then come 129; each entry of 2 frames is 1 + 96 +
  // 8 bytes.
  const size_t E1 = 9 + 129, E2 = E1 + 1 + 96 + 8;
  B[E1] = static_cast<char>(128 + 7); // key 135 is key 7
  // Both entries now name key 7; the second one's volume of 99 must win.
  B[E2] = 7;
  // Volume is the int32 at record offset 52, which starts one byte past the key.
  PutInt32At(B, E2 + 1 + 52, 99);
  TMemoryStream In(B);
  TInstrument L(nullptr, 0);
  L.LoadFromStream(In);
  EXPECT_FALSE(L.HasData(5));
  EXPECT_FALSE(L.HasData(6));
  ASSERT_TRUE(L.HasData(7));
  EXPECT_EQ(L.Samples[7].Volume, 99);
}

TEST(InstrumentFile, SetKeySampleReusesReplacesOrDropsData) {
  TInstrument I(nullptr, 0);
  auto D = Ramp(8);
  I.SetKeySample(1, D.data(), 8);
  const int16_t* First = I.Samples[1].Chunk.Data.get();
  I.Samples.Edit(1).Volume = 12;
  auto E = Ramp(8);
  E[0] = 1234;
  I.SetKeySample(1, E.data(), 8);
  // With the same frame count, the buffer is reused and only overwritten.
  EXPECT_EQ(I.Samples[1].Chunk.Data.get(), First);
  EXPECT_EQ(I.Samples[1].Chunk.Data[0], 1234);
  // Fewer frames shrink Frames to 4; Data[2] is frame 1's left value, 1.
  I.SetKeySample(1, D.data(), 4);
  EXPECT_EQ(I.Samples[1].Chunk.Frames, 4);
  EXPECT_EQ(I.Samples[1].Chunk.Data[2], 1);
  I.SetKeySample(1, nullptr, 0);
  EXPECT_FALSE(I.HasData(1));
  // Dropping the data with a null pointer keeps the key's other settings.
  EXPECT_EQ(I.Samples[1].Volume, 12);

  I.SetKeySample(2, D.data(), 8);
  I.FreeKeySample(2);
  EXPECT_FALSE(I.HasData(2));
  // FreeKeySample drops the data but leaves Frames at 8.
  EXPECT_EQ(I.Samples[2].Chunk.Frames, 8);
  I.Comment = "stays";
  I.Clear();
  EXPECT_EQ(I.Comment, "stays");
  // Clear resets each key's settings but leaves Comment.
  EXPECT_EQ(I.Samples[1].Volume, 0);
}

TEST(SystemFile, StoredFormRoundTripsWithReservedBytes) {
  TSystem S(nullptr, 0);
  S.Name = "Just";
  S.Reserved1 = 0x77;
  S.Reserved2 = -2;
  S.Reserved3[27] = 0x66;
  for (int I = 0; I < 24; ++I)
    S.Offsets[I] = I * 0.125 - 1;
  TMemoryStream M;
  S.SaveToStream(M);
  const std::string B = M.Bytes();
  // Here the name "Just\r" takes 5 bytes.
  const size_t Body = 4 + 5 + 4;
  ASSERT_EQ(B.size(), Body + SystemBodySize);
  EXPECT_EQ(static_cast<uint8_t>(B[Body]), 0x77);
  EXPECT_EQ(Int32At(B, Body + 1), -2);
  // Reserved3 starts after Reserved1's byte and Reserved2's word, at Body + 5, so index 27 lands
  // at Body + 32.
  EXPECT_EQ(B[Body + 32], 0x66);
  TSystem L(nullptr, 0);
  M.SetPosition(0);
  L.LoadFromStream(M);
  TMemoryStream Again;
  L.SaveToStream(Again);
  EXPECT_EQ(Again.Bytes(), B);
  L.Comment = "stays";
  L.Clear();
  EXPECT_EQ(L.Comment, "stays");
  EXPECT_EQ(L.Offsets[5], 0.0);
  // Clear zeroes the offsets but keeps Comment and Reserved1.
  EXPECT_EQ(L.Reserved1, 0x77);
}

// Each damage kind, inside a .Instrument file: a message naming the file, and
// the instrument in memory as it was.
TEST(InstrumentFile, DamagedFilesLoadNothing) {
  TInstrument Good(nullptr, 0);
  Good.Name = "Piano";
  auto D = Ramp(4);
  Good.SetKeySample(60, D.data(), 4);
  Good.Samples.Edit(60).LoopMode = lmWhileHeld;
  Good.Samples.Edit(60).LoopStart = 0;
  Good.Samples.Edit(60).LoopEnd = 4;
  TTempFolder T;
  std::string F = T.Path("piano.Instrument");
  Good.SaveToFile(F);
  const std::string Sound = ReadFile(F);
  // SaveToFile puts 32 bytes before the stream form; N is the key count byte, the key byte follows
  // it, and the single record starts at N + 2.
  const size_t Body = 32 + 4 + 6 + 4, N = Body + 128, Rec = N + 2;

  struct TCase {
    const char* What;
    size_t Off; // where the int32 (or byte for N) goes; 0: cut the file instead
    int32_t Value;
  };
  const TCase Cases[] = {
      {"key count over 128", N, 129},
      {"negative frame count", Rec + 44, -1},
      {"chunk of 1048576 frames", Rec + 44, 1048576},
      {"frames beyond the file", Rec + 44, 5},
      {"loop end past the sample", Rec + 76, 5},
      {"loop start after loop end", Rec + 72, 4},
      {"loop start negative", Rec + 72, -1},
      {"name longer than the file", 32, 1 << 30},
      {"file ends early", 0, 3},
  };
  for (const auto& C : Cases) {
    std::string B = Sound;
    // Value is the number of bytes cut from the end.
    if (C.Off == 0)
      B.resize(B.size() - C.Value);
    else if (C.Off == N)
      B[N] = static_cast<char>(C.Value);
    else
      PutInt32At(B, C.Off, C.Value);
    std::string Bad = T.Path("bad.Instrument");
    WriteFile(Bad, B);

    TMessageCatcher Catch;
    TInstrument I(nullptr, 0);
    I.Name = "Kept";
    I.Volume = 17;
    // Key 5 and the settings above let each case show that a failed load leaves the instrument as
    // it was and returns its old name.
    I.SetKeySample(5, D.data(), 4);
    // Loaded by its device name; the message names it as the user knows it.
    EXPECT_EQ(I.LoadFromFile(NativeToDevice(Bad)), "Kept") << C.What;
    ASSERT_EQ(Shown().size(), 1u) << C.What;
    // The message names the native path, set off by spaces.
    EXPECT_NE(Shown()[0].find(" " + Bad + " "), std::string::npos) << Shown()[0];
    EXPECT_EQ(I.Volume, 17) << C.What;
    EXPECT_TRUE(I.HasData(5)) << C.What;
    EXPECT_FALSE(I.HasData(60)) << C.What;
  }

  TMessageCatcher Catch;
  TInstrument I(nullptr, 0);
  // The undamaged file loads with no message, so each case above fails only from its damage.
  EXPECT_EQ(I.LoadFromFile(F), "Piano");
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(I.HasData(60));
}

TEST(SystemFile, ShortFileLoadsNothing) {
  TSystem S(nullptr, 0);
  S.Offsets[23] = 2.0;
  TTempFolder T;
  std::string F = T.Path("a.System");
  S.SaveToFile(F);
  std::string B = ReadFile(F);
  // Removing one byte makes the file short.
  B.resize(B.size() - 1);
  WriteFile(F, B);
  TMessageCatcher Catch;
  TSystem L(nullptr, 0);
  L.Offsets[23] = -1.0;
  L.LoadFromFile(F);
  EXPECT_EQ(Shown().size(), 1u);
  // The failed load leaves L's offset untouched.
  EXPECT_EQ(L.Offsets[23], -1.0);
}
