#pragma once
// A thread that takes a lock as the audio callback takes the engine lock for
// each block, every 0.5 to 1 ms, and keeps the longest it had to wait for it:
// what a user-interface action that holds the lock costs the sound.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

namespace tonaria::bench {

class TLockProbe {
public:
  explicit TLockProbe(std::mutex& Lock) : FLock(Lock), FThread([this] { Run(); }) {}
  ~TLockProbe() {
    FRun = false;
    FThread.join();
  }
  TLockProbe(const TLockProbe&) = delete;
  TLockProbe& operator=(const TLockProbe&) = delete;

  // Forgets the waits so far: the next action's waits alone count.
  void Reset() { FLongestNs = 0; }
  double LongestMs() const { return static_cast<double>(FLongestNs.load()) / 1e6; }

private:
  using TClock = std::chrono::steady_clock;

  void Run() {
    std::minstd_rand Random(1);
    std::uniform_int_distribution<int> Pause(500, 1000);
    auto Next = TClock::now();
    while (FRun) {
      Next += std::chrono::microseconds(Pause(Random));
      std::this_thread::sleep_until(Next);
      const auto Asked = TClock::now();
      std::lock_guard L(FLock);
      const int64_t Waited =
          std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - Asked).count();
      int64_t Longest = FLongestNs;
      while (Waited > Longest && !FLongestNs.compare_exchange_weak(Longest, Waited)) {
      }
      // A late block does not make the next ones come sooner.
      Next = std::max(Next, TClock::now());
    }
  }

  std::mutex& FLock;
  std::atomic<bool> FRun{true};
  std::atomic<int64_t> FLongestNs{0};
  std::thread FThread;
};

} // namespace tonaria::bench
