#pragma once
// The share of a 10-ms block that one iteration takes, twice: in wall time,
// the deadline the audio callback has to meet, and in CPU time, what the work
// itself costs. The two part where the thread waits or is put aside (a page
// fault, a busy machine). Benchmarks that report it run with UseRealTime(),
// so that their Time column and iteration count follow the wall clock too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace tonaria::bench {

class TBlockBudget {
public:
  // Made just before the benchmark loop; each iteration is one block.
  explicit TBlockBudget(benchmark::State& State) : FState(State) { Start(); }

  // Around work inside the loop that is not part of a block.
  void Pause() {
    FState.PauseTiming();
    Stop();
  }
  void Resume() {
    Start();
    FState.ResumeTiming();
  }

  // After the loop: "budget_wall_%" and "budget_cpu_%" of 10 ms per block.
  void Report() {
    Stop();
    const double Blocks = static_cast<double>(FState.iterations());
    if (Blocks < 1) return;
    FState.counters["budget_wall_%"] = FWall / Blocks / 0.010 * 100.0;
    FState.counters["budget_cpu_%"] = FCpu / Blocks / 0.010 * 100.0;
  }

private:
  using TClock = std::chrono::steady_clock;

  void Start() {
    FWallSince = TClock::now();
    FCpuSince = CpuSeconds();
  }
  void Stop() {
    FCpu += CpuSeconds() - FCpuSince;
    FWall += std::chrono::duration<double>(TClock::now() - FWallSince).count();
  }

  // The thread's CPU time, the clock of the benchmark library's CPU column.
  static double CpuSeconds() {
    timespec T{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
  }

  benchmark::State& FState;
  TClock::time_point FWallSince;
  double FCpuSince = 0.0;
  double FWall = 0.0, FCpu = 0.0;
};

} // namespace tonaria::bench
