#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/Track.h"

#include "bench/BlockBudget.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace tonaria;

namespace {

// One output block of a busy document: 64 tracks with 16 sustained, looping
// voices each, at 48000 Hz (480 frames). Each iteration is what the audio
// callback does for one returned block: a sequencer step, 65 engines
// rendered, and the mix, against the block's 10 ms (bench/BlockBudget.h).
void RenderBlock64Tracks(benchmark::State& State, int32_t Voices) {
  const uint16_t OldRate = SampleRate;
  const int32_t OldFrames = FramesPerBlock;
  SampleRate = 48000;
  FramesPerBlock = 480;
  auto Music = std::make_unique<TMusic>();
  TWaveChunk Chunk;
  Chunk.Rate = 48000;
  Chunk.Frames = 4800;
  Chunk.Data = std::make_unique<int16_t[]>(Chunk.Frames * 2);
  for (int32_t I = 0; I < Chunk.Frames; ++I)
    Chunk.Data[2 * I] = Chunk.Data[2 * I + 1] =
        static_cast<int16_t>(std::lrint(20000 * std::sin(I * 0.0314)));
  while (Music->Tracks.Count() < 64)
    Music->Tracks.AddNew(0);
  for (int32_t T = 0; T < 64; ++T)
    for (int32_t V = 0; V < Voices; ++V)
      Music->Tracks.Get(T)->Engine.AddVoice({.Id = V,
                                             .Kind = EventNoteOn,
                                             .Note = 60,
                                             .SampledKey = 60,
                                             .BaseStep = 1800 + 5 * V + T,
                                             .Duration = -1,
                                             .LevelL = 20,
                                             .LevelR = 20,
                                             .Decay = 48,
                                             .LoopMode = lmAlways,
                                             .LoopStart = 100,
                                             .LoopEnd = 4700,
                                             .SustainMode = 1,
                                             .Chunk = &Chunk});
  int16_t Buffer[MaxFramesPerBlock * 2];
  bench::TBlockBudget Budget(State);
  for (auto _ : State) {
    Music->Clock += 10;
    Music->RenderBlock(Buffer, FramesPerBlock);
    benchmark::DoNotOptimize(Buffer);
  }
  Budget.Report();
  for (int32_t T = 0; T < 64; ++T)
    if (Music->Tracks.Get(T)->Engine.VoiceCount != Voices) State.SkipWithError("voices ended");
  State.SetItemsProcessed(State.iterations() * FramesPerBlock); // frames
  Music.reset();
  SampleRate = OldRate;
  FramesPerBlock = OldFrames;
}

void BM_RenderBlock64Tracks16Voices(benchmark::State& State) {
  RenderBlock64Tracks(State, 16);
}
// The same document with silent tracks: the sequencer step and the mix alone.
void BM_RenderBlock64SilentTracks(benchmark::State& State) {
  RenderBlock64Tracks(State, 0);
}

// One 10-ms input block (480 frames at 48000 Hz) recorded into an armed wave
// track whose chunk already holds between 64 blocks below the 131072-frame
// cut and the cut: what the audio callback does for each input block late in
// a long take. items_per_second counts blocks; the budget counters set them
// against the block's 10 ms.
void BM_RecordBlockNearCut(benchmark::State& State) {
  constexpr int32_t Frames = 480;
  constexpr int32_t Window = 64 * Frames;
  TMusic Music;
  TTrack& T = *Music.Tracks.Get(Music.Tracks.AddNew(0));
  T.Kind = tkWave;
  std::vector<int16_t> Block(Frames * 2);
  for (int32_t I = 0; I < Frames * 2; ++I)
    Block[I] = static_cast<int16_t>(std::lrint(20000 * std::sin(I * 0.0314)));
  int32_t Time = 0;
  // A take recorded block by block up to the window, as the callback does.
  auto StartTake = [&] {
    T.ClearEvents();
    while (T.Events.empty() || T.Events.back().Chunk->Frames < WaveCutFrames - Window)
      T.RecordWave(Time += 10, EventWave, 1, Block.data(), Frames, 128);
  };
  StartTake();
  bench::TBlockBudget Budget(State);
  for (auto _ : State) {
    T.RecordWave(Time += 10, EventWave, 1, Block.data(), Frames, 128);
    if (T.Events.back().Kind == EventWave && T.Events.back().Chunk->Frames > Frames) continue;
    Budget.Pause(); // the take was cut: a fresh one near the cut again
    StartTake();
    Budget.Resume();
  }
  Budget.Report();
  State.SetItemsProcessed(State.iterations());
}

} // namespace

BENCHMARK(BM_RecordBlockNearCut)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBlock64Tracks16Voices)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderBlock64SilentTracks)->UseRealTime()->Unit(benchmark::kMicrosecond);
