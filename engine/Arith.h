#pragma once
// 32-bit arithmetic of the stored formats. Values read from documents reach
// these sums and products, so they wrap in two's complement instead of
// overflowing (which C++ leaves undefined) and division never traps.
#include <cmath>
#include <cstdint>

namespace tonaria {

inline int32_t Add32(int32_t A, int32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}
inline int32_t Sub32(int32_t A, int32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) - static_cast<uint32_t>(B));
}
inline int32_t Mul32(int32_t A, int32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) * static_cast<uint32_t>(B));
}
// Truncating division; the one quotient that does not fit (INT32_MIN / -1)
// wraps, and a zero divisor gives 0 rather than a trap.
inline int32_t Div32(int32_t A, int32_t B) {
  if (B == 0) return 0;
  if (B == -1) return Sub32(0, A);
  return A / B;
}
// Remainder with the sign of the dividend; 0 for a zero divisor.
inline int32_t Mod32(int32_t A, int32_t B) {
  if (B == 0 || B == -1) return 0;
  return A % B;
}
inline int64_t Abs64(int32_t A) {
  return A < 0 ? -static_cast<int64_t>(A) : A;
}

// A little-endian 32-bit field inside a stored byte area.
inline int32_t GetInt32(const uint8_t* P) {
  return static_cast<int32_t>(uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) |
                              (uint32_t(P[3]) << 24));
}
inline void PutInt32(uint8_t* P, int32_t V) {
  auto U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I)
    P[I] = static_cast<uint8_t>(U >> (8 * I));
}

// Round half to even, keeping the low 32 bits of the integer result. A value
// without an integer meaning (NaN, infinity, beyond 64 bits) gives 0.
inline int32_t Round32(double X) {
  double R = std::nearbyint(X);
  if (!(R > -9.2e18 && R < 9.2e18)) return 0;
  return static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(R))));
}

} // namespace tonaria
