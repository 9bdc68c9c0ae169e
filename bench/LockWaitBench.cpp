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
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tonaria {
namespace {

// A document whose second track is a wave take of Minutes minutes at
// 48000 Hz, recorded block by block as the callback records it.
std::unique_ptr<TMusic> DocumentWithTake(int32_t Minutes) {
  SampleRate = 48000;
  FramesPerBlock = 480;
  auto M = std::make_unique<TMusic>();
  TTrack* Take = M->Tracks.Get(M->Tracks.AddNew(0));
  Take->Kind = tkWave;
  std::vector<int16_t> Block(2 * 480);
  for (size_t I = 0; I < Block.size(); ++I)
    Block[I] = static_cast<int16_t>(std::lrint(12000 * std::sin(double(I) * 0.05)));
  const int32_t Blocks = Minutes * 60 * 100;
  for (int32_t B = 0; B < Blocks; ++B)
    Take->RecordWave(B * 10, EventWave, 1, Block.data(), 480, 128);
  return M;
}

// Each iteration runs Action (which answers whether it did its work) on a
// fresh document from Make, timed, and keeps the longest wait of the probe
// during it.
template <class TMake, class TAction>
void LockWait(benchmark::State& State, const TMake& Make, const TAction& Action) {
  double Longest = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::unique_ptr<TMusic> M = Make();
    {
      bench::TLockProbe Probe(M->Lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Probe.Reset();
      State.ResumeTiming();
      const bool Done = Action(*M);
      State.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      Longest = std::max(Longest, Probe.LongestMs());
      if (!Done) State.SkipWithError("the action did not do its work");
    }
    M.reset();
    State.ResumeTiming();
  }
  State.counters["wait_max_ms"] = Longest;
}

// Remove Track of the track holding a take of range(0) minutes.
void BM_LockWaitRemoveTrack(benchmark::State& State) {
  LockWait(
      State, [&] { return DocumentWithTake(static_cast<int32_t>(State.range(0))); },
      [](TMusic& M) { return M.Tracks.RemoveTrack(M.Tracks.Get(1), M.Lock); });
}
BENCHMARK(BM_LockWaitRemoveTrack)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Clear Data of the track holding the take.
void BM_LockWaitClearData(benchmark::State& State) {
  LockWait(
      State, [&] { return DocumentWithTake(static_cast<int32_t>(State.range(0))); },
      [](TMusic& M) {
        M.Tracks.ClearTrack(*M.Tracks.Get(1), M.Lock);
        return M.Tracks.Get(1)->EventCount() == 0;
      });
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
  auto Make = [&] {
    auto M = std::make_unique<TMusic>();
    for (int I = 0; I < 8; ++I)
      M->Instruments.ImportItem(Dir + "/" + Files[I % 4] + ".Instrument");
    return M;
  };
  if (Make()->Instruments.Get(8)->Name.empty()) {
    State.SkipWithError("the program's instruments are missing");
    return;
  }
  LockWait(State, Make, [](TMusic& M) {
    M.Tracks.RemoveUnusedItems(M.Lock);
    return M.Instruments.Count() == 1;
  });
}
BENCHMARK(BM_LockWaitTracksCleanUp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tonaria
