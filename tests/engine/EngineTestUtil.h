#pragma once
// Small helpers shared by the engine core tests.
#include "engine/MusicObject.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tonaria::test {

// Messages the engine would show, caught instead of going to stderr.
inline std::vector<std::string>& Shown() {
  static std::vector<std::string> Messages;
  return Messages;
}
inline void CatchMessage(const std::string& Text) {
  Shown().push_back(Text);
}

struct TMessageCatcher {
  TMessageCatcher() {
    Shown().clear();
    MessageHook = CatchMessage;
  }
  ~TMessageCatcher() { MessageHook = nullptr; }
};

// Runs F on this thread. Should it still run after Seconds (an open that
// waits for a FIFO's writer), the test program ends at once with a failure:
// a hang fails, it never waits for ever.
inline void WithinSeconds(int Seconds, const std::function<void()>& F, const std::string& What) {
  std::mutex M;
  std::condition_variable Cv;
  bool Done = false;
  std::thread Watch([&] {
    std::unique_lock L(M);
    if (!Cv.wait_for(L, std::chrono::seconds(Seconds), [&] { return Done; })) {
      std::fprintf(stderr, "%s: still running after %d s\n", What.c_str(), Seconds);
      std::_Exit(1);
    }
  });
  auto Finish = [&] {
    {
      std::lock_guard L(M);
      Done = true;
    }
    Cv.notify_one();
    Watch.join();
  };
  try {
    F();
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

// A file of Size bytes that begins with Head and holds no blocks beyond it,
// so that a file of gigabytes costs no disk; false when the folder's file
// system cannot make one.
inline bool MakeSparseFile(const std::string& Native, const std::string& Head, int64_t Size) {
  const int Fd = ::open(Native.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool Made = Fd >= 0 &&
                    ::write(Fd, Head.data(), Head.size()) == static_cast<ssize_t>(Head.size()) &&
                    ::ftruncate(Fd, Size) == 0;
  if (Fd >= 0) ::close(Fd);
  return Made;
}

inline std::string Bytes(TMemoryStream& M) {
  return M.Bytes();
}

inline int32_t Int32At(const std::string& S, size_t Off) {
  auto B = [&](size_t I) { return static_cast<uint32_t>(static_cast<uint8_t>(S[Off + I])); };
  return static_cast<int32_t>(B(0) | (B(1) << 8) | (B(2) << 16) | (B(3) << 24));
}
inline void PutInt32At(std::string& S, size_t Off, int32_t V) {
  for (int I = 0; I < 4; ++I)
    S[Off + I] = static_cast<char>(static_cast<uint32_t>(V) >> (8 * I));
}

// A whole file's bytes by its native name; nothing where it cannot be read.
inline std::string ReadFile(const std::string& Name) {
  std::ifstream F(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(F), {}};
}
inline void WriteFile(const std::string& Name, const std::string& Bytes) {
  std::ofstream(Name, std::ios::binary) << Bytes;
}

} // namespace tonaria::test
