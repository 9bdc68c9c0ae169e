#pragma once
// What the tests of several layers share: a temporary folder, the count that
// the counting heap keeps, and the plainest voice of the sound engine.
#include "engine/EventKinds.h"
#include "engine/SoundEngine.h"
#include "platform/DevicePath.h"

// Whether the address sanitizer is built in: it owns operator new, so tests
// that count allocations do without the count there.
// gcc says so with __SANITIZE_ADDRESS__, clang (before 16) only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TONARIA_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONARIA_ADDRESS_SANITIZER
#endif
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tonaria::test {

// A fresh native folder, removed with all it holds when the object goes; a
// member of a fixture gives each test its own.
class TTempFolder {
public:
  explicit TTempFolder(const std::string& Tag = "test") {
    std::string Templ = "/tmp/tonaria-" + Tag + "-XXXXXX";
    if (!::mkdtemp(Templ.data())) throw std::runtime_error("no temporary folder: " + Templ);
    Native = Templ;
  }
  ~TTempFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Native, Ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // A native name inside the folder, which is also its device form here.
  std::string Path(const std::string& Name) const { return Native + "/" + Name; }
  // The folder in device form, without a trailing '\'.
  std::string Device() const { return NativeToDevice(Native); }

  std::string Native;
};

// An environment variable set to Value (unset for nullptr) for the object's
// life, then as it was.
class TEnvironmentVariable {
public:
  TEnvironmentVariable(const char* Name, const char* Value) : FName(Name) {
    if (const char* Was = std::getenv(Name)) FWas = Was, FWasSet = true;
    Set(Value);
  }
  ~TEnvironmentVariable() { Set(FWasSet ? FWas.c_str() : nullptr); }
  TEnvironmentVariable(const TEnvironmentVariable&) = delete;
  TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;
  void Set(const char* Value) const {
    if (Value)
      ::setenv(FName.c_str(), Value, 1);
    else
      ::unsetenv(FName.c_str());
  }

private:
  std::string FName, FWas;
  bool FWasSet = false;
};

// The counting heap (CountingHeap.cpp; a test program links
// tonaria_counting_heap to have it): operator new counts every allocation
// and the bytes held, keeps PeakBytes at the most held since it was last
// set, fails an allocation of RefuseFrom bytes or more as when the memory
// has run out, calls OnAllocate with the size of each allocation not made
// from within it, and OnFree with each block before it is freed.
namespace heap {
#if defined(TONARIA_ADDRESS_SANITIZER)
constexpr bool Counted = false; // the sanitizer's operator new stays
#else
constexpr bool Counted = true;
#endif
extern std::atomic<int64_t> Allocations, HeldBytes, PeakBytes;
extern std::atomic<std::size_t> RefuseFrom;
extern std::atomic<void (*)(std::size_t)> OnAllocate;
extern std::atomic<void (*)(void*)> OnFree;
} // namespace heap

// A held wave voice at unity level (768 on both sides) that reads one
// source frame per output frame.
inline TVoiceStart UnityWaveVoice(int32_t Id = 1, const TWaveChunk* Chunk = nullptr) {
  return {.Id = Id,
          .Kind = EventWave,
          .BaseStep = 2048,
          .Duration = -1,
          .LevelL = 768,
          .LevelR = 768,
          .Decay = 1,
          .SustainMode = 1,
          .Chunk = Chunk};
}

} // namespace tonaria::test
