#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/SoundEngine.h"
#include "engine/SoundMix.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tonaria;

namespace {

// One engine full of held, looping voices at slightly different pitches, as
// a sustained chord of a pad sound would leave it. Render runs once per
// 10-ms block for every track; each iteration is one 480-frame block.
void RenderFullEngine(benchmark::State& State, bool HalfWithEffects) {
  TMusic Music;
  TWaveChunk Chunk;
  Chunk.Rate = 48000;
  Chunk.Frames = 4800;
  Chunk.Data = std::make_unique<int16_t[]>(Chunk.Frames * 2);
  for (int32_t I = 0; I < Chunk.Frames; ++I)
    Chunk.Data[2 * I] = Chunk.Data[2 * I + 1] =
        static_cast<int16_t>(std::lrint(20000 * std::sin(I * 0.0314)));
  static TSoundEngine Engine; // 20 kB: not on the benchmark's stack
  Engine.Init(&Music);
  Engine.Shake.Enabled = 1;
  Engine.Shake.Delay = 0;
  Engine.Echo.Enabled = 1;
  for (int32_t V = 0; V < MaxVoices; ++V) {
    uint8_t Effects = HalfWithEffects && V % 2 == 1;
    Engine.AddVoice({.Id = V,
                     .Kind = EventNoteOn,
                     .Note = 60,
                     .SampledKey = 60,
                     .BaseStep = 1800 + 5 * V,
                     .Duration = -1,
                     .LevelL = 40,
                     .LevelR = 40,
                     .Decay = 48,
                     .LoopMode = lmAlways,
                     .LoopStart = 100,
                     .LoopEnd = 4700,
                     .SustainMode = 1,
                     .Chunk = &Chunk,
                     .Effects = Effects});
  }
  for (auto _ : State) {
    Engine.Render(MaxFramesPerBlock);
    benchmark::DoNotOptimize(Engine.Block);
  }
  if (Engine.VoiceCount != MaxVoices) State.SkipWithError("voices ended during the run");
  // Items are voice-frames.
  State.SetItemsProcessed(State.iterations() * MaxVoices * MaxFramesPerBlock);
  // The path of all voices but the one at a step of 2048.
  State.SetLabel(MixPathName(ChooseMixPath(1801, Chunk.Frames)));
}

void BM_Render128LoopingVoices(benchmark::State& State) {
  RenderFullEngine(State, false);
}
void BM_Render128VoicesHalfWithEffects(benchmark::State& State) {
  RenderFullEngine(State, true);
}

// One mix kernel alone: runs of 480 frames of one voice at one step, walked
// through a two-second sound, into accumulators that stay in the cache.
// Items are voice-frames; the name says the kernel and the step.
void MixKernel(benchmark::State& State, TMixPath Path, int32_t Step) {
  if (!MixPathAvailable(Path)) {
    State.SkipWithError("the processor lacks AVX2, which this path needs");
    return;
  }
  const int32_t Frames = 96000, Count = MaxFramesPerBlock;
  std::vector<int16_t> Data(2 * Frames);
  for (int32_t I = 0; I < Frames; ++I)
    Data[2 * I] = Data[2 * I + 1] = static_cast<int16_t>(std::lrint(20000 * std::sin(I * 0.0314)));
  std::vector<int32_t> L(Count), R(Count);
  const int64_t Span = (int64_t(Frames) - 16) * 2048 - int64_t(Count) * Step;
  int64_t Pos = 0;
  for (auto _ : State) {
    MixRun(Path, {.L = L.data(),
                  .R = R.data(),
                  .D = Data.data(),
                  .Frames = Frames,
                  .Pos = Pos,
                  .Step = Step,
                  .Count = Count,
                  .OutL = 40,
                  .OutR = 40});
    Pos = (Pos + int64_t(Count) * Step + 777) % Span;
    benchmark::DoNotOptimize(L.data());
    benchmark::DoNotOptimize(R.data());
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

const int RegisteredKernels = [] {
  for (TMixPath Path : MixPaths)
    for (int32_t Step : {2048, 1801, 3001, 4096, 6000})
      if (MixPathFits(Path, Step, 96000))
        benchmark::RegisterBenchmark(
            (std::string("BM_MixRun/") + MixPathName(Path) + "/step:" + std::to_string(Step))
                .c_str(),
            MixKernel, Path, Step);
  return 0;
}();

} // namespace

BENCHMARK(BM_Render128LoopingVoices);
BENCHMARK(BM_Render128VoicesHalfWithEffects);
