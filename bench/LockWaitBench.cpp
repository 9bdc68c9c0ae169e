// How long the audio callback waits for the engine lock while the tracks
// window removes a track, clears a track's data, or cleans up the
// instruments no track uses as it closes. A thread takes the lock every 0.5
// to 1 ms, as the callback does for each block (bench/LockProbe.h);
// "wait_max_ms" is the longest it waited during any one action, the figure
// that must stay within 2 ms. The time column is the action's own.

#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/Track.h"

#include "bench/LockProbe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonaria {
namespace {

// A document whose second track is a wave take of Minutes minutes at
// 48000 Hz, recorded block by block as the callback records it.
std::unique_ptr<TMusic> DocumentWithTake(int32_t Minutes, TTrack*& Take) {
  SampleRate = 48000;
  FramesPerBlock = 480;
  auto M = std::make_unique<TMusic>();
  Take = M->Tracks.Get(M->Tracks.AddNew(0));
  Take->Kind = tkWave;
  std::vector<int16_t> Block(2 * 480);
  for (size_t I = 0; I < Block.size(); ++I)
    Block[I] = static_cast<int16_t>(std::lrint(12000 * std::sin(double(I) * 0.05)));
  const int32_t Blocks = Minutes * 60 * 100;
  for (int32_t B = 0; B < Blocks; ++B)
    Take->RecordWave(B * 10, EventWave, 1, Block.data(), 480, 128);
  return M;
}

void Report(benchmark::State& State, double LongestMs) {
  State.counters["wait_max_ms"] = LongestMs;
}

// Remove Track of a track holding the take.
void BM_LockWaitRemoveTrack(benchmark::State& State) {
  double Longest = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TTrack* Take;
    auto M = DocumentWithTake(static_cast<int32_t>(State.range(0)), Take);
    {
      bench::TLockProbe Probe(M->Lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Probe.Reset();
      State.ResumeTiming();
      const bool Removed = M->Tracks.RemoveTrack(Take, M->Lock);
      State.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      Longest = std::max(Longest, Probe.LongestMs());
      if (!Removed) State.SkipWithError("the track was not removed");
    }
    M.reset();
    State.ResumeTiming();
  }
  Report(State, Longest);
}
BENCHMARK(BM_LockWaitRemoveTrack)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Clear Data of the track holding the take.
void BM_LockWaitClearData(benchmark::State& State) {
  double Longest = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TTrack* Take;
    auto M = DocumentWithTake(static_cast<int32_t>(State.range(0)), Take);
    {
      bench::TLockProbe Probe(M->Lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Probe.Reset();
      State.ResumeTiming();
      M->Tracks.ClearTrack(*Take, M->Lock);
      State.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      Longest = std::max(Longest, Probe.LongestMs());
    }
    M.reset();
    State.ResumeTiming();
  }
  Report(State, Longest);
}
BENCHMARK(BM_LockWaitClearData)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Closing the tracks window: the clean-up removes eight instruments that no
// track uses, the program's own instruments imported twice each.
void BM_LockWaitTracksCleanUp(benchmark::State& State) {
  const std::string Dir = TONARIA_PROGRAM_DIR;
  const char* Files[] = {"Piano", "Pad", "Drums", "Bass"};
  double Longest = 0;
  int64_t Removed = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto M = std::make_unique<TMusic>();
    for (int I = 0; I < 8; ++I)
      M->Instruments.ImportItem(Dir + "/" + Files[I % 4] + ".Instrument");
    const int32_t Before = M->Instruments.Count();
    if (M->Instruments.Get(Before - 1)->Name.empty()) {
      State.SkipWithError("the program's instruments are missing");
      break;
    }
    {
      bench::TLockProbe Probe(M->Lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Probe.Reset();
      State.ResumeTiming();
      M->Tracks.RemoveUnusedItems(M->Lock);
      State.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      Longest = std::max(Longest, Probe.LongestMs());
    }
    Removed += Before - M->Instruments.Count();
    M.reset();
    State.ResumeTiming();
  }
  Report(State, Longest);
  if (Removed != 8 * State.iterations()) State.SkipWithError("the instruments were not removed");
}
BENCHMARK(BM_LockWaitTracksCleanUp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tonaria
