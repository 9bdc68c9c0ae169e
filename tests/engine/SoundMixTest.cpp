// The mix loops of the sound engine: the block a render adds up against the
// frame-by-frame rule, each faster kernel against the plain one, and the
// master gain's scaling.
#include "engine/SoundMix.h"
#include "engine/Arith.h"
#include "engine/AudioSettings.h"
#include "engine/EngineUnits.h"
#include "engine/Music.h"
#include "engine/SoundEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tonaria;

namespace {

class SoundMix : public ::testing::Test {
protected:
  void SetUp() override { E.Init(&Music); }
  TMusic Music;
  TSoundEngine E;
};

} // namespace

namespace {

// The mix taken literally, one frame of one voice at a time, in 64 bits: what
// the engine's faster loops must add up to. It expects the update to leave
// the voices as they are (held, not decaying, no effects).
void ReferenceMix(std::vector<TVoice>& Voices, int32_t Frames, std::vector<int16_t>& Block) {
  std::vector<int64_t> L(Frames), R(Frames);
  for (TVoice& V : Voices) {
    const TWaveChunk* C = V.Chunk;
    if (!C || !C->Data) continue;
    bool Looping =
        V.LoopMode == lmAlways || (V.LoopMode == lmWhileHeld && !V.Released && !V.DecayHeld);
    int64_t End = Looping ? std::min(V.LoopEnd, C->Frames) : C->Frames;
    int64_t Pos = std::max(V.Position, 0);
    for (int32_t F = 0; F < Frames; ++F) {
      int64_t Idx = Pos / PositionOne;
      if (Looping && Idx >= End) {
        Pos = int64_t(V.LoopStart) * PositionOne;
        Idx = V.LoopStart;
      }
      if (Idx < 0 || Idx >= End) {
        V.LevelL = V.LevelR = 0;
        break;
      }
      int32_t PL = static_cast<int32_t>(uint32_t(V.LevelL) * uint32_t(C->Data[2 * Idx]));
      int32_t PR = static_cast<int32_t>(uint32_t(V.LevelR) * uint32_t(C->Data[2 * Idx + 1]));
      L[F] += PL / 768;
      R[F] += PR / 768;
      Pos += std::max(V.BaseStep, 1);
    }
    V.Position = static_cast<int32_t>(std::min<int64_t>(Pos, INT32_MAX));
  }
  Block.resize(2 * Frames);
  for (int32_t F = 0; F < Frames; ++F) {
    Block[2 * F] = static_cast<int16_t>(std::clamp<int64_t>(L[F], -32768, 32767));
    Block[2 * F + 1] = static_cast<int16_t>(std::clamp<int64_t>(R[F], -32768, 32767));
  }
}

// Frames of noise with the extremes among them.
TWaveChunk NoiseChunk(int32_t Frames, uint32_t Seed) {
  TWaveChunk C;
  C.Rate = SampleRate;
  C.Frames = Frames;
  C.Data = std::make_unique<int16_t[]>(static_cast<size_t>(Frames) * 2);
  std::mt19937 Rng(Seed);
  for (int32_t I = 0; I < 2 * Frames; ++I)
    C.Data[I] = I % 97 == 0 ? -32768 : I % 89 == 0 ? 32767 : static_cast<int16_t>(Rng());
  return C;
}

// A quiet tail: samples within +-12 (all that level 63 turns into nothing)
// and, every 701 frames, one at 13, so that some runs of faint voices add
// nothing and the ones beside them do.
TWaveChunk TailChunk(int32_t Frames) {
  TWaveChunk C = NoiseChunk(Frames, 6);
  for (int32_t I = 0; I < 2 * Frames; ++I)
    C.Data[I] = static_cast<int16_t>(I % 1402 == 1401 ? -13 : C.Data[I] % 13);
  return C;
}

} // namespace

// Steps, loops, ends within a block, levels whose products wrap, full lists
// that clip, a chunk whose positions pass 2^31 and one whose run passes 2^32
// on its way to its last frame (beyond what 32-bit positions reach): the
// block and the voices' positions and levels come out as the frame-by-frame
// rule gives them, block after block, for odd block lengths too.
TEST_F(SoundMix, AgreesWithTheFrameByFrameRule) {
  TWaveChunk Short = NoiseChunk(300, 1), Long = NoiseChunk(4800, 2);
  TWaveChunk Huge = NoiseChunk((1 << 20) + 600, 3), Vast = NoiseChunk(1 << 22, 4);
  TWaveChunk Tail = TailChunk(4800);
  struct TCase {
    const char* Name;
    const TWaveChunk* Chunk;
    int32_t Voices, Step, StepSpread, Level, LoopMode, LoopStart, LoopEnd, Position;
  };
  const TCase Cases[] = {
      {"unity steps", &Long, 4, 2048, 0, 700, 0, 0, 0, 0},
      {"fractional steps", &Long, 16, 1500, 131, 300, 0, 0, 0, 77},
      {"loop always, several turns a block", &Long, 8, 9000, 517, 500, 2, 100, 700, 0},
      {"loop while held", &Long, 3, 3001, 1, 900, 1, 10, 4800, 4700 * PositionOne},
      {"loop end past the data", &Short, 2, 2047, 3, 800, 2, 5, 100000, 0},
      {"end reached within the block", &Short, 5, 1100, 250, 600, 0, 0, 0, 250 * PositionOne},
      {"past the end already", &Short, 2, 2048, 0, 600, 0, 0, 0, 300 * PositionOne},
      {"one frame a run", &Long, 3, INT32_MAX, 0, 400, 0, 0, 0, 0},
      {"wrapping products, clipped sum", &Long, MaxVoices, 2048, 7, INT32_MAX, 2, 0, 4800, 0},
      {"unity level at -32768 sums", &Long, MaxVoices, 4096, 11, 65536, 2, 0, 4800, 0},
      {"the largest small levels", &Long, 4, 3001, 7, 384, 2, 0, 4800, 0},
      {"faint voices on a quiet tail", &Tail, 16, 2048, 97, 63, 2, 0, 4800, 0},
      {"faint and silent voices on a quiet tail", &Tail, 2, 1000, 0, 1, 2, 0, 4800, 0},
      {"positions past 2^31", &Huge, 2, 4096, 2048, 700, 0, 0, 0, ((1 << 20) - 200) * PositionOne},
      // Frames 0, 2^20 - 1, ... 2^22 - 1 of the first voice: the run ends at the last frame.
      {"positions past 2^32", &Vast, 2, INT32_MAX, 4096, 700, 0, 0, 0, 0},
  };
  for (const TCase& K : Cases)
    for (int32_t Frames : {480, 7, 1}) {
      SCOPED_TRACE(std::string(K.Name) + ", " + std::to_string(Frames) + " frames");
      E.ClearVoices();
      for (int32_t I = 0; I < K.Voices; ++I) {
        E.AddVoice({.Id = I,
                    .Kind = EventNoteOn,
                    .Note = 60,
                    .SampledKey = 60,
                    .BaseStep = Sub32(K.Step, Mul32(I, K.StepSpread)),
                    .Duration = -1,
                    .LevelL = K.Level,
                    .LevelR = Sub32(K.Level, I),
                    .Decay = 48,
                    .LoopMode = static_cast<uint8_t>(K.LoopMode),
                    .LoopStart = K.LoopStart,
                    .LoopEnd = K.LoopEnd,
                    .SustainMode = 1,
                    .Chunk = K.Chunk});
        E.Voices[I].Position = K.Position;
      }
      std::vector<TVoice> Want(E.Voices, E.Voices + E.VoiceCount);
      std::vector<int16_t> Block;
      for (int Tick = 0; Tick < 3; ++Tick) {
        // A voice that ran out in the last tick goes in this one's update.
        std::erase_if(Want, [](const TVoice& V) { return V.LevelL <= 0 && V.LevelR <= 0; });
        ReferenceMix(Want, Frames, Block);
        E.Render(Frames);
        ASSERT_EQ(std::vector<int16_t>(E.Block, E.Block + 2 * Frames), Block) << "tick " << Tick;
        ASSERT_EQ(E.VoiceCount, static_cast<int32_t>(Want.size())) << "tick " << Tick;
        for (int32_t I = 0; I < E.VoiceCount; ++I) {
          EXPECT_EQ(E.Voices[I].Position, Want[I].Position) << "voice " << I;
          EXPECT_EQ(E.Voices[I].LevelL, Want[I].LevelL) << "voice " << I;
        }
      }
    }
}

namespace {

class MixKernelTest : public ::testing::TestWithParam<TMixPath> {};

} // namespace

// Each faster kernel against the plain loop, run by run: steps on both sides
// of 2048 and of the window's limit, starts on a frame and between frames,
// runs that end at the last frame of the data or at a loop end inside it,
// short runs, accumulators that already hold sums, and levels whose products
// wrap. The data has its exact length, so a load past it trips the address
// sanitizer; the accumulators past the run must stay as they were.
TEST_P(MixKernelTest, AddsWhatThePlainLoopAdds) {
  const TMixPath Path = GetParam();
  if (!MixPathAvailable(Path))
    GTEST_SKIP() << "the " << MixPathName(Path) << " path needs AVX2, which this processor lacks";
  const TWaveChunk Data = NoiseChunk(1000, 5);
  const int16_t* D = Data.Data.get();
  const uint32_t Gains[][2] = {{768, 768}, {384, 384},     {385, 1},
                               {32767, 0}, {32767, 32768}, {INT32_MAX, 0x80000000u},
                               {65536, 3}};
  std::mt19937 Rng(11);
  int Runs = 0;
  for (int64_t Step : {1, 7, 1000, 2047, 2048, 2049, 3001, 4095, 4096, 4097, 6000, 65536}) {
    if (!MixPathFits(Path, Step, Data.Frames)) continue;
    for (int64_t End : {1000, 999, 600, 17})
      for (int64_t Start : {int64_t(0), int64_t(1), int64_t(2047), int64_t(10 * PositionOne + 1234),
                            (End - 20) * PositionOne + 5, (End - 16) * PositionOne,
                            (End - 15) * PositionOne + 1000, End * PositionOne - 1}) {
        if (Start < 0 || Start >= End * PositionOne) continue;
        const int64_t ToEnd = std::min<int64_t>(480, (End * PositionOne - Start + Step - 1) / Step);
        for (int64_t Count : {ToEnd, ToEnd / 2, std::min<int64_t>(ToEnd, 9), int64_t(1)})
          for (const auto& G : Gains) {
            SCOPED_TRACE("step " + std::to_string(Step) + ", end " + std::to_string(End) +
                         ", start " + std::to_string(Start) + ", " + std::to_string(Count) +
                         " frames, levels " + std::to_string(G[0]));
            std::vector<int32_t> Want(2 * (480 + 8));
            for (int32_t& A : Want)
              A = static_cast<int32_t>(Rng() % 200001) - 100000;
            std::vector<int32_t> Got = Want;
            auto RunInto = [&](std::vector<int32_t>& Sums) {
              return TMixRun{.L = Sums.data(),
                             .R = Sums.data() + 488,
                             .D = D,
                             .Frames = Data.Frames,
                             .Pos = Start,
                             .Step = Step,
                             .Count = static_cast<int32_t>(Count),
                             .OutL = G[0],
                             .OutR = G[1]};
            };
            const int64_t WantPos = MixRun(TMixPath::mpPlain, RunInto(Want));
            ASSERT_EQ(MixRun(Path, RunInto(Got)), WantPos);
            ASSERT_EQ(Got, Want);
            ++Runs;
          }
      }
  }
  EXPECT_GT(Runs, 0);
}

INSTANTIATE_TEST_SUITE_P(FasterPaths, MixKernelTest,
                         ::testing::Values(TMixPath::mpGathered, TMixPath::mpWindowed,
                                           TMixPath::mpContiguous),
                         [](const ::testing::TestParamInfo<TMixPath>& I) {
                           return std::string(MixPathName(I.param));
                         });

// A run that adds nothing, told from the data it reads: on a stretch of
// samples at the limit of its levels (767 / level), with one sample past the
// limit on the left or the right at the first frame the run reads, inside
// it, at its last, or just behind it. With a step of 2048 or less the run
// reads every frame from its first to its last, and the answer is exactly
// whether the plain loop leaves the sums as they were; with larger steps it
// may say no where the frames it skips are loud, never yes where it adds.
// A level of 64 or more is never examined.
// The data has its exact length (the address sanitizer sees a read past it),
// and the processor's AVX2 routine and the plain one answer alike.
TEST(RunAddsNothing, OnlyForRunsWhoseProductsAllTruncateToZero) {
  const uint32_t Levels[][2] = {{63, 63}, {63, 1}, {1, 40}, {5, 0}, {0, 0}, {64, 0}, {0, 64}};
  constexpr int32_t Frames = 600;
  for (const auto& Lv : Levels)
    for (int32_t Loud : {-1, 0, 1, 17, 38, 39, 40})
      for (int32_t Side : {0, 1})
        for (int64_t Step : {1, 1000, 2048, 2049, 6000}) {
          const int32_t Count = 40, Start = 550 * PositionOne + 77;
          const auto Reads = [&](int32_t N) { return (Start + N * Step) >> PositionShift; };
          SCOPED_TRACE("levels " + std::to_string(Lv[0]) + ", " + std::to_string(Lv[1]) +
                       ", loud frame " + std::to_string(Loud) + " on side " + std::to_string(Side) +
                       ", step " + std::to_string(Step));
          if (Reads(Count - 1) >= Frames) continue;
          auto Data = std::make_unique<int16_t[]>(2 * Frames);
          for (int32_t F = 0; F < Frames; ++F)
            for (int32_t C : {0, 1}) {
              const int32_t Limit = Lv[C] ? 767 / static_cast<int32_t>(Lv[C]) : 32767;
              Data[2 * F + C] = static_cast<int16_t>(F % 2 ? Limit : -Limit);
            }
          // The loud frame: the first read, one read inside, the last read,
          // the first behind the run; none for Loud -1.
          const int64_t At = Loud < 0 ? -1 : Reads(Loud);
          if (At >= 0 && At < Frames)
            Data[2 * At + Side] = static_cast<int16_t>(
                Lv[Side] ? -(767 / static_cast<int32_t>(Lv[Side]) + 1) : -32768);
          std::vector<int32_t> Sums(2 * Count, 5);
          const TMixRun Run{.L = Sums.data(),
                            .R = Sums.data() + Count,
                            .D = Data.get(),
                            .Frames = Frames,
                            .Pos = Start,
                            .Step = Step,
                            .Count = Count,
                            .OutL = Lv[0],
                            .OutR = Lv[1]};
          const bool Said = RunAddsNothing(Run);
          AllowAvx2(false);
          const bool SaidPlain = RunAddsNothing(Run);
          AllowAvx2(true);
          EXPECT_EQ(Said, SaidPlain);
          MixRun(TMixPath::mpPlain, Run);
          const bool AddsNothing = Sums == std::vector<int32_t>(2 * Count, 5);
          if (std::max(Lv[0], Lv[1]) >= FaintLevel) {
            EXPECT_FALSE(Said); // never examined
          } else if (Step <= PositionOne) {
            EXPECT_EQ(Said, AddsNothing);
          } else if (Said) {
            EXPECT_TRUE(AddsNothing);
          }
        }
}

// The master gain in 32 bits against the rule's 64-bit arithmetic: sums at
// and around the limit, where the 32-bit product would wrap unlimited, for
// gains from 0 to just below 2^30; the frames past the last multiple of
// eight take the plain loop.
TEST(ScaleBlock, ScalesAsSixtyFourBitArithmeticDoes) {
  auto Rule = [](int32_t Sum, int32_t Gain) {
    const int64_t V = std::clamp<int64_t>(Sum, -(int64_t(1) << 31), int64_t(1) << 31) * Gain / 128;
    return static_cast<int16_t>(std::clamp<int64_t>(V, -32768, 32767));
  };
  const int32_t Gains[] = {0, 1, 2, 127, 128, 129, 256, 1000, 65535, 1 << 20, NarrowGainLimit - 1};
  for (int32_t GainL : Gains)
    for (int32_t GainR : {int32_t(128), GainL / 3}) {
      SCOPED_TRACE("gains " + std::to_string(GainL) + ", " + std::to_string(GainR));
      const int32_t LimitL = GainL ? ClampingProduct / GainL + 1 : 0;
      const int32_t LimitR = GainR ? ClampingProduct / GainR + 1 : 0;
      std::vector<int32_t> Sums;
      for (int32_t Limit : {LimitL, LimitR})
        for (int64_t S : {int64_t(0), int64_t(1), int64_t(127), int64_t(128), int64_t(129),
                          int64_t(32767), int64_t(32768), int64_t(Limit) - 1, int64_t(Limit),
                          int64_t(Limit) + 1, int64_t(INT32_MAX)}) {
          Sums.push_back(static_cast<int32_t>(S));
          Sums.push_back(static_cast<int32_t>(-S));
        }
      Sums.push_back(INT32_MIN);
      if (Sums.size() % 2) Sums.push_back(5);
      const auto Frames = static_cast<int32_t>(Sums.size() / 2);
      ASSERT_NE(Frames % 8, 0);
      std::vector<int16_t> Got(Sums.size()), Want(Sums.size());
      ScaleBlock(Got.data(), Sums.data(), Frames, GainL, LimitL, GainR, LimitR);
      for (int32_t F = 0; F < Frames; ++F) {
        Want[2 * F] = Rule(Sums[2 * F], GainL);
        Want[2 * F + 1] = Rule(Sums[2 * F + 1], GainR);
      }
      ASSERT_EQ(Got, Want);
    }
}
