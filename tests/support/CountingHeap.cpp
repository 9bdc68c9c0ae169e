// Replaces the program's operator new and delete with counting ones (see
// TestSupport.h), except under the address sanitizer, whose own stay. Linked
// into a test program as an object, so that the replacement is there whether
// or not the program names a counter.
#include "tests/support/TestSupport.h"

#include <limits>
#include <malloc.h>
#include <new>

namespace tonaria::test::heap {
std::atomic<int64_t> Allocations{0}, HeldBytes{0}, PeakBytes{0};
std::atomic<std::size_t> RefuseFrom{std::numeric_limits<std::size_t>::max()};
std::atomic<void (*)(std::size_t)> OnAllocate{nullptr};
std::atomic<void (*)(void*)> OnFree{nullptr};
// Whether a hook runs: what it allocates itself is not handed to it again.
std::atomic<bool> InHook{false};
} // namespace tonaria::test::heap

#if !defined(TONARIA_ADDRESS_SANITIZER)
using namespace tonaria::test;

// Kept out of line: inlined into callers, the pairing with malloc and free
// reads to the compiler as a mismatch.
__attribute__((noinline)) void* operator new(std::size_t Size) {
  if (void (*Hook)(std::size_t) = heap::OnAllocate.load(); Hook && !heap::InHook.exchange(true)) {
    Hook(Size);
    heap::InHook = false;
  }
  if (Size >= heap::RefuseFrom) throw std::bad_alloc();
  void* P = std::malloc(Size ? Size : 1);
  if (!P) throw std::bad_alloc();
  ++heap::Allocations;
  const int64_t Held = heap::HeldBytes += int64_t(malloc_usable_size(P));
  int64_t Peak = heap::PeakBytes;
  while (Held > Peak && !heap::PeakBytes.compare_exchange_weak(Peak, Held)) {
  }
  return P;
}
__attribute__((noinline)) void operator delete(void* P) noexcept {
  if (!P) return;
  if (void (*Hook)(void*) = heap::OnFree.load()) Hook(P);
  heap::HeldBytes -= int64_t(malloc_usable_size(P));
  std::free(P);
}
__attribute__((noinline)) void operator delete(void* P, std::size_t) noexcept {
  operator delete(P);
}
#endif
