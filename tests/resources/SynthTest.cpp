// The metronome's synthesized clicks: loud, never clipped, silent where a
// voice stops at the chunk's end, the accented one higher than the beat's.

#include "tools/Synth.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace tonaria::synth {
namespace {

int Peak(const TSound& S) {
  int P = 0;
  for (int16_t V : S.Frames)
    P = std::max(P, std::abs(int(V)));
  return P;
}

// Sign changes of the left channel: twice the cycles of its main tone.
int Crossings(const TSound& S) {
  int N = 0;
  for (int32_t I = 1; I < S.FrameCount(); ++I)
    N += (S.Frames[2 * I] < 0) != (S.Frames[2 * I - 2] < 0);
  return N;
}

TEST(Synth, ClicksAreShortOneShotsThatEndInSilence) {
  for (bool Accent : {false, true}) {
    SCOPED_TRACE(Accent ? "accent" : "beat");
    const TSound S = Click(Accent);
    EXPECT_EQ(S.LoopMode, 0);
    EXPECT_EQ(S.ChunkRate, Rate);
    EXPECT_GT(S.FrameCount(), Rate / 50);
    EXPECT_GT(Peak(S), 4000);
    EXPECT_LT(Peak(S), 32767);
    for (int32_t I = S.FrameCount() - 16; I < S.FrameCount(); ++I)
      EXPECT_LT(std::abs(int(S.Frames[2 * I])), 64);
  }
  EXPECT_GT(Crossings(Click(true)), Crossings(Click(false)));
  EXPECT_EQ(Click(true).Frames, Click(true).Frames);
}

} // namespace
} // namespace tonaria::synth
