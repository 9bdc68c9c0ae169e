#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/SoundEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>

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
    Engine.AddVoice(V, EventNoteOn, 60, 60, 1800 + 5 * V, -1, 40, 40, 48, 0, 2, 100, 4700, 1, 0,
                    &Chunk, Effects);
  }
  for (auto _ : State) {
    Engine.Render(MaxFramesPerBlock);
    benchmark::DoNotOptimize(Engine.Block);
  }
  if (Engine.VoiceCount != MaxVoices) State.SkipWithError("voices ended during the run");
  // Items are voice-frames.
  State.SetItemsProcessed(State.iterations() * MaxVoices * MaxFramesPerBlock);
}

void BM_Render128LoopingVoices(benchmark::State& State) {
  RenderFullEngine(State, false);
}
void BM_Render128VoicesHalfWithEffects(benchmark::State& State) {
  RenderFullEngine(State, true);
}

} // namespace

BENCHMARK(BM_Render128LoopingVoices);
BENCHMARK(BM_Render128VoicesHalfWithEffects);
