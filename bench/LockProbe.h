#pragma once
// A thread that takes a lock as the audio callback takes the engine lock for
// each block, every 0.5 to 1 ms, and keeps the longest it was held up: what a
// user-interface action that holds the lock costs the sound.
//
// Held up counts from the moment the probe meant to take the lock, not from
// the moment it asked: a hold that began while the probe slept, or while the
// probe was not scheduled at all, delays the take just as well and would be
// missed by timing only the wait inside the lock call. So each take counts
// the gap since the previous take's release beyond the pause it meant to
// sleep.
//
// That lateness also holds what the lock did not cause: a probe thread that
// woke late, or was not run at all, on a loaded machine or while the process
// stalls on page faults. So the probe keeps a second figure, the longest
// time a take spent inside the lock call itself: a hold (and the wake-up
// after it) lengthens that, a take that started late does not. Where the two
// part, the difference was the machine's, not the lock's.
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
  void Reset() {
    FLongestNs = 0;
    FLongestInLockNs = 0;
  }
  // The longest lateness of a take, counted from when it was due.
  double LongestMs() const { return static_cast<double>(FLongestNs.load()) / 1e6; }
  // The longest time a take waited inside the lock call: at most LongestMs.
  double LongestInLockMs() const { return static_cast<double>(FLongestInLockNs.load()) / 1e6; }

private:
  using TClock = std::chrono::steady_clock;

  void Run() {
    std::minstd_rand Random(1);
    std::uniform_int_distribution<int> Pause(500, 1000);
    // When the next take is due: the previous release plus the pause.
    auto Due = TClock::now();
    while (FRun) {
      Due += std::chrono::microseconds(Pause(Random));
      std::this_thread::sleep_until(Due);
      const auto Asked = TClock::now();
      {
        std::lock_guard L(FLock);
        const auto Taken = TClock::now();
        Note(FLongestNs, Taken - Due);
        Note(FLongestInLockNs, Taken - Asked);
      }
      // A late block does not make the next ones come sooner.
      Due = std::max(Due, TClock::now());
    }
  }

  static void Note(std::atomic<int64_t>& Into, TClock::duration Late) {
    const int64_t Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Late).count();
    int64_t Longest = Into;
    while (Ns > Longest && !Into.compare_exchange_weak(Longest, Ns)) {
    }
  }

  std::mutex& FLock;
  std::atomic<bool> FRun{true};
  std::atomic<int64_t> FLongestNs{0};
  std::atomic<int64_t> FLongestInLockNs{0};
  std::thread FThread;
};

} // namespace tonaria::bench
