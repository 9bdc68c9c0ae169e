// The synthesized sounds: in tune, seamless where they loop, silent where a
// voice stops at the chunk's end, and never clipped.

#include "tools/Synth.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace tonaria::synth {
namespace {

constexpr double Pi = 3.14159265358979323846;

// Magnitude of frequency F in the left channel of Count frames from First,
// under a Hann window or none.
double Magnitude(const TSound& S, int32_t First, int32_t Count, double F, bool Hann) {
  double Re = 0, Im = 0, W = 2 * Pi * F / Rate;
  for (int32_t I = 0; I < Count; ++I) {
    double X = S.Frames[2 * (First + I)];
    if (Hann) X *= 0.5 - 0.5 * std::cos(2 * Pi * I / (Count - 1));
    Re += X * std::cos(W * I);
    Im -= X * std::sin(W * I);
  }
  return std::hypot(Re, Im);
}

// The strongest frequency near Nominal, in cents from Nominal. A one-shot
// sound is scanned finely under a window; a loop is periodic, so over exactly
// one loop its components sit on whole cycles and are read bin by bin (the
// chorus voices one bin either side do not leak into the centre one).
double PitchErrorCents(const TSound& S, double Nominal) {
  double Best = 0, BestMag = -1;
  auto Try = [&](double F, int32_t First, int32_t Count, bool Hann) {
    double M = Magnitude(S, First, Count, F, Hann);
    if (M > BestMag) BestMag = M, Best = 1200 * std::log2(F / Nominal);
  };
  if (S.LoopMode) {
    int32_t Count = S.LoopEnd - S.LoopStart;
    double Bin = double(Rate) / Count;
    for (int K = int(Nominal / Bin) - 3; K <= int(Nominal / Bin) + 3; ++K)
      Try(K * Bin, S.LoopStart, Count, false);
  } else {
    int32_t First = Rate / 50, Count = std::min<int32_t>(S.FrameCount() - First, Rate / 2);
    for (double C = -60; C <= 60; C += 0.25)
      Try(Nominal * std::pow(2.0, C / 1200), First, Count, true);
  }
  return Best;
}

int Peak(const TSound& S) {
  int P = 0;
  for (int16_t V : S.Frames)
    P = std::max(P, std::abs(int(V)));
  return P;
}

int TailLevel(const TSound& S, int Frames) {
  int P = 0;
  for (int32_t I = std::max(0, S.FrameCount() - Frames); I < S.FrameCount(); ++I)
    P = std::max({P, std::abs(int(S.Frames[2 * I])), std::abs(int(S.Frames[2 * I + 1]))});
  return P;
}

struct TPitchCase {
  const char* Name;
  TSound (*Make)(int);
  int Key;
};

// The sampled key's own pitch is what every neighbouring note is shifted from,
// so it must be right: within 3 cents, after the key sample's Tune.
TEST(Synth, SampledKeysAreInTune) {
  const TPitchCase Cases[] = {{"piano", Piano, 40}, {"piano", Piano, 60}, {"piano", Piano, 88},
                              {"bass", Bass, 36},   {"bass", Bass, 48},   {"pad", Pad, 36},
                              {"pad", Pad, 66},     {"pad", Pad, 90}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " key " + std::to_string(C.Key));
    TSound S = C.Make(C.Key);
    double Tune = (2048.0 + S.Tune) / 2048.0; // the engine plays the sample this much higher
    EXPECT_NEAR(PitchErrorCents(S, KeyFrequency(C.Key) / Tune), 0.0, 3.0);
    EXPECT_GT(Peak(S), 8000);
    EXPECT_LT(Peak(S), 32767);
  }
}

TEST(Synth, PadLoopsSeamlessly) {
  for (int Key : {36, 54, 72, 96}) {
    SCOPED_TRACE(Key);
    TSound S = Pad(Key);
    ASSERT_EQ(S.LoopMode, 2);
    ASSERT_GT(S.LoopStart, 0);
    ASSERT_EQ(S.LoopEnd, S.FrameCount());
    // The frame before the loop's start is the one the jump back follows.
    for (int Ch = 0; Ch < 2; ++Ch)
      EXPECT_NEAR(S.Frames[2 * (S.LoopEnd - 1) + Ch], S.Frames[2 * (S.LoopStart - 1) + Ch], 2);
  }
}

// A voice that is not looping stops dead at the chunk's last frame.
TEST(Synth, OneShotSoundsEndInSilence) {
  std::vector<std::pair<std::string, TSound>> Sounds = {{"piano 30", Piano(30)},
                                                        {"piano 100", Piano(100)},
                                                        {"bass 36", Bass(36)},
                                                        {"click", Click(false)},
                                                        {"accent", Click(true)}};
  for (int Key : DrumKeys())
    Sounds.emplace_back("drum " + std::to_string(Key), Drum(Key));
  for (const auto& [Name, S] : Sounds) {
    SCOPED_TRACE(Name);
    ASSERT_GT(S.FrameCount(), Rate / 50);
    EXPECT_EQ(S.LoopMode, 0);
    EXPECT_GT(Peak(S), 4000);
    EXPECT_LT(TailLevel(S, 16), 64);
  }
  EXPECT_EQ(Drum(60).FrameCount(), 0);
  EXPECT_EQ(Drum(34).FrameCount(), 0);
}

TEST(Synth, SoundsAreTheSameOnEveryBuild) {
  TSound A = Drum(38), B = Drum(38);
  EXPECT_EQ(A.Frames, B.Frames);
  EXPECT_NE(Drum(38).Frames, Drum(40).Frames);
}

} // namespace
} // namespace tonaria::synth
