// The sound font reader and the key samples taken from it, on a small font
// written here: a preset over an instrument with a global zone, a stereo
// pair that loops and a mono sample with its own root key.

#include "tools/SoundFont.h"
#include "tools/FontSounds.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tonaria::sf2 {
namespace {

std::string U16(int V) {
  return {char(V & 0xFF), char((V >> 8) & 0xFF)};
}
std::string U32(uint32_t V) {
  return U16(int(V & 0xFFFF)) + U16(int(V >> 16));
}
std::string Name20(const std::string& N) {
  return N + std::string(20 - N.size(), '\0');
}
std::string Chunk(const std::string& Tag, const std::string& Body) {
  return Tag + U32(uint32_t(Body.size())) + Body + (Body.size() % 2 ? std::string(1, '\0') : "");
}
std::string List(const std::string& Kind, const std::string& Body) {
  return Chunk("LIST", Kind + Body);
}
std::string Gen(int Operator, int Amount) {
  return U16(Operator) + U16(Amount & 0xFFFF);
}
std::string Range(int Operator, int Lo, int Hi) {
  return U16(Operator) + std::string{char(Lo), char(Hi)};
}
std::string Sample(const std::string& Name, uint32_t Start, uint32_t End, uint32_t LoopStart,
                   uint32_t LoopEnd, uint32_t Rate, int Pitch, int Link, int Type) {
  return Name20(Name) + U32(Start) + U32(End) + U32(LoopStart) + U32(LoopEnd) + U32(Rate) +
         std::string{char(Pitch), 0} + U16(Link) + U16(Type);
}

// Points 0..99 the left half of the pair, 100..199 its right half, 200..2199
// the mono sample, silent from 700 on; each point's value tells where it
// came from.
int16_t PointAt(int I) {
  return int16_t(I < 100 ? 100 * I : I < 200 ? -100 * (I - 100) : I < 700 ? 7 * I : 0);
}

std::string SmallFont() {
  std::string Points;
  for (int I = 0; I < 2200 + 46; ++I)
    Points += U16(I < 2200 ? PointAt(I) : 0);
  // Instrument zones: a global one (attenuation 100 cB, looping), the pair
  // on keys 50-70 and the mono sample on 71-90 with root 80 and a semitone up.
  const std::string IGen = Gen(48, 100) + Gen(54, 1) +                      // global
                           Range(43, 50, 70) + Gen(17, -500) + Gen(53, 0) + // left
                           Range(43, 50, 70) + Gen(17, 500) + Gen(53, 1) +  // right
                           Range(43, 71, 90) + Gen(58, 80) + Gen(54, 0) + Gen(51, 1) + Gen(53, 2) +
                           Gen(0, 0);
  const std::string IBag =
      U16(0) + U16(0) + U16(2) + U16(0) + U16(5) + U16(0) + U16(8) + U16(0) + U16(13) + U16(0);
  const std::string Inst = Name20("Inst") + U16(0) + Name20("EOI") + U16(4);
  // The preset: a global zone of +10 cents, and a zone on keys 60-80 adding
  // 20 cB over the instrument.
  const std::string PGen = Gen(52, 10) + Range(43, 60, 80) + Gen(48, 20) + Gen(41, 0) + Gen(0, 0);
  const std::string PBag = U16(0) + U16(0) + U16(1) + U16(0) + U16(4) + U16(0);
  const std::string Phdr = Name20("Preset") + U16(5) + U16(0) + U16(0) + std::string(12, '\0') +
                           Name20("EOP") + U16(0) + U16(0) + U16(2) + std::string(12, '\0');
  const std::string Shdr = Sample("L", 0, 100, 20, 80, 22050, 60, 1, LeftSample) +
                           Sample("R", 100, 200, 120, 180, 22050, 60, 0, RightSample) +
                           Sample("M", 200, 2200, 200, 2200, 44100, 72, 0, MonoSample) +
                           Sample("EOS", 0, 0, 0, 0, 0, 0, 0, 0);
  const std::string Pdta = Chunk("phdr", Phdr) + Chunk("pbag", PBag) + Chunk("pgen", PGen) +
                           Chunk("inst", Inst) + Chunk("ibag", IBag) + Chunk("igen", IGen) +
                           Chunk("shdr", Shdr);
  return Chunk("RIFF", "sfbk" + List("INFO", Chunk("ifil", U16(2) + U16(1))) +
                           List("sdta", Chunk("smpl", Points)) + List("pdta", Pdta));
}

std::string Written(const std::string& Name, const std::string& Bytes) {
  const std::string File = ::testing::TempDir() + "/" + Name;
  std::ofstream(File, std::ios::binary) << Bytes;
  return File;
}

TEST(SoundFont, PresetZonesAddToTheirInstrumentsZones) {
  const TSoundFont Font(Written("small.sf2", SmallFont()));
  ASSERT_EQ(Font.Samples.size(), 3u);
  EXPECT_EQ(Font.Samples[2].Rate, 44100u);
  EXPECT_EQ(Font.Point(150), PointAt(150));
  EXPECT_EQ(Font.Find(0, 4), nullptr);
  const TPreset* P = Font.Find(0, 5);
  ASSERT_NE(P, nullptr);
  ASSERT_EQ(P->Regions.size(), 3u);
  const TRegion &Left = P->Regions[0], &Mono = P->Regions[2];
  // Key ranges intersect; attenuation and tuning add; the instrument's
  // global zone stands where its own zone says nothing.
  EXPECT_EQ(Left.KeyLo, 60);
  EXPECT_EQ(Left.KeyHi, 70);
  EXPECT_EQ(Left.Attenuation, 120);
  EXPECT_EQ(Left.FineTune, 10);
  EXPECT_EQ(Left.SampleModes, LoopAlways);
  EXPECT_EQ(Left.Pan, -500);
  EXPECT_EQ(P->Regions[1].Pan, 500);
  EXPECT_EQ(Mono.KeyLo, 71);
  EXPECT_EQ(Mono.KeyHi, 80);
  EXPECT_EQ(Mono.RootKey, 80);
  EXPECT_EQ(Mono.CoarseTune, 1);
  EXPECT_EQ(Mono.SampleModes, NoLoop);
  EXPECT_EQ(Mono.Attenuation, 120);
}

TEST(SoundFont, KeySamplesArePitchedByTheirRate) {
  const TSoundFont Font(Written("small.sf2", SmallFont()));
  const TPreset& P = *Font.Find(0, 5);
  TKeySoundOptions O;
  O.Loop = true;
  const double Level = std::pow(10.0, -0.4 * 120 / 200);

  // The pair: its halves side by side, two semitones and 10 cents up, its
  // loop kept and the frames after it dropped.
  const synth::TSound Pair = KeySound(Font, P, 62, 100, O);
  EXPECT_NEAR(Pair.ChunkRate, 22050 * std::pow(2.0, 210 / 1200.0), 0.5);
  EXPECT_EQ(Pair.LoopMode, 2);
  EXPECT_EQ(Pair.LoopStart, 20);
  EXPECT_EQ(Pair.LoopEnd, 80);
  ASSERT_EQ(Pair.FrameCount(), 80);
  for (int I : {1, 50, 79}) {
    EXPECT_NEAR(Pair.Frames[size_t(2 * I)], PointAt(I) * Level, 1.0) << I;
    EXPECT_NEAR(Pair.Frames[size_t(2 * I + 1)], PointAt(100 + I) * Level, 1.0) << I;
  }

  // The mono sample, centred: five semitones below its root, one above by
  // the coarse tune, 10 cents by the preset.
  const synth::TSound Mono = KeySound(Font, P, 75, 100, O);
  const double Exact = 44100 * std::pow(2.0, -390 / 1200.0);
  EXPECT_NEAR(Mono.ChunkRate, Exact, 0.5);
  EXPECT_EQ(Mono.LoopMode, 0);
  ASSERT_EQ(Mono.FrameCount(), 2000);
  // (past the default attack of a millisecond)
  EXPECT_NEAR(Mono.Frames[100], PointAt(250) * Level * std::sqrt(0.5), 1.0);
  EXPECT_EQ(Mono.Frames[100], Mono.Frames[101]);

  // Asked to, a one-shot ends 10 ms after its last audible frame, faded.
  O.Quiet = 1;
  const synth::TSound Cut = KeySound(Font, P, 75, 100, O);
  ASSERT_EQ(Cut.FrameCount(), 500 + int(0.01 * Exact));
  EXPECT_EQ(Cut.Frames[200], Mono.Frames[200]);
  EXPECT_EQ(Cut.Frames.back(), 0);

  EXPECT_TRUE(KeySound(Font, P, 59, 100, O).Frames.empty());
  EXPECT_TRUE(KeySound(Font, P, 81, 100, O).Frames.empty());
}

TEST(SoundFont, ADamagedOrMissingFileIsRefused) {
  const std::string Whole = SmallFont();
  for (size_t Keep : {size_t(0), size_t(11), Whole.size() / 2, Whole.size() - 30}) {
    SCOPED_TRACE(Keep);
    EXPECT_THROW(TSoundFont(Written("cut.sf2", Whole.substr(0, Keep))), ESoundFontError);
  }
  EXPECT_THROW(TSoundFont(::testing::TempDir() + "/none.sf2"), ESoundFontError);
}

// One sampled key a zone, placed so that the engine's nearest-key rule plays
// each note of Lo..Hi on its own zone.
TEST(SoundFont, ZoneKeysFollowTheZones) {
  TPreset P;
  for (auto [Lo, Hi] : {std::pair{0, 26}, {27, 30}, {31, 34}, {35, 38}, {39, 42}}) {
    TRegion R;
    R.KeyLo = Lo, R.KeyHi = Hi;
    P.Regions.push_back(R);
  }
  const std::vector<int> Keys = ZoneKeys(P, 100, 21, 42);
  ASSERT_EQ(Keys.size(), 5u);
  for (int Note = 21; Note <= 42; ++Note) {
    size_t Best = 0;
    for (size_t I = 1; I < Keys.size(); ++I)
      if (std::abs(Note - Keys[I]) < std::abs(Note - Keys[Best])) Best = I;
    const TRegion& Z = P.Regions[Best];
    EXPECT_TRUE(Z.KeyLo <= Note && Note <= Z.KeyHi) << "note " << Note << " key " << Keys[Best];
  }
}

} // namespace
} // namespace tonaria::sf2
