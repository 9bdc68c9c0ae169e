#include "routines/NumberRoutines.h"

#include <charconv>

namespace tonaria {

int32_t DigitsToBase(int32_t N, int32_t Base) {
  // Unsigned arithmetic keeps exactly the low 32 bits of the exact sum.
  uint32_t Result = 0;
  uint32_t Power = 1;
  while (N > 0) {
    Result += static_cast<uint32_t>(N % 10) * Power;
    Power *= static_cast<uint32_t>(Base);
    N /= 10;
  }
  return static_cast<int32_t>(Result);
}

bool SizeToStrIn(int64_t Unit, char Letter, int64_t Size, uint8_t Decimals, std::string& Result) {
  if (Size < Unit) return false;
  if (Unit == 1) {
    Result = std::to_string(Size) + " B";
    return true;
  }
  const double Quotient = static_cast<double>(Size) / static_cast<double>(Unit);
  // The largest quotient (2^63 / 2^40) has 7 integer digits; 255 decimals at most.
  // The text has a '.' whatever the user's locale (printf would take its comma).
  char Buffer[300];
  const std::to_chars_result R =
      std::to_chars(Buffer, Buffer + sizeof Buffer, Quotient, std::chars_format::fixed, Decimals);
  Result = std::string(Buffer, R.ptr) + ' ' + Letter + 'B';
  return true;
}

std::string SizeToStr(int64_t Size, uint8_t Decimals) {
  std::string Result;
  if (SizeToStrIn(int64_t{1} << 40, 'T', Size, Decimals, Result) ||
      SizeToStrIn(int64_t{1} << 30, 'G', Size, Decimals, Result) ||
      SizeToStrIn(int64_t{1} << 20, 'M', Size, Decimals, Result) ||
      SizeToStrIn(1024, 'K', Size, Decimals, Result) || SizeToStrIn(1, 'B', Size, Decimals, Result))
    return Result;
  return "-";
}

} // namespace tonaria
