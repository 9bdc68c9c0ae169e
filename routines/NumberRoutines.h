#pragma once
// Numeric limits, exchange, digit reading and the text of a file size.
// Free functions without state: the limit routines run on the user-interface
// thread and on the audio thread alike.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace tonaria {

// A value the limit routines accept: any integer or floating type but bool.
template <class T>
concept TVarValue = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// The type of a limit routine's result. Two arguments of one type give that
// type back, so the result is one of the arguments as it was passed; mixed
// integer widths meet in a type that holds both (at least 64 bits), and a
// floating argument makes the result floating. Callers read the result back
// as the integer width they need.
template <TVarValue A, TVarValue B>
using TVarResult = std::conditional_t<
    std::is_same_v<A, B>, A,
    std::conditional_t<std::is_floating_point_v<A> || std::is_floating_point_v<B>,
                       std::common_type_t<A, B, double>, std::common_type_t<A, B, int64_t>>>;

namespace detail {
// Numeric comparison whatever the widths and signedness: -1 < 0u holds here.
template <TVarValue A, TVarValue B> constexpr bool VarLess(A X, B Y) {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>)
    return std::cmp_less(X, Y);
  else
    return static_cast<TVarResult<A, B>>(X) < static_cast<TVarResult<A, B>>(Y);
}
} // namespace detail

// B when A is greater than B, else A (equal values give A). Any thread.
template <TVarValue A, TVarValue B> constexpr TVarResult<A, B> VarMinOf(A X, B Y) {
  return detail::VarLess(Y, X) ? static_cast<TVarResult<A, B>>(Y)
                               : static_cast<TVarResult<A, B>>(X);
}

// B when A is less than B, else A (equal values give A). Any thread.
template <TVarValue A, TVarValue B> constexpr TVarResult<A, B> VarMaxOf(A X, B Y) {
  return detail::VarLess(X, Y) ? static_cast<TVarResult<A, B>>(Y)
                               : static_cast<TVarResult<A, B>>(X);
}

// V limited to Lo..Hi; when Lo is greater than Hi the result is Hi. Any thread.
template <TVarValue V, TVarValue L, TVarValue H> constexpr auto VarClamp(V Value, L Lo, H Hi) {
  return VarMinOf(VarMaxOf(Value, Lo), Hi);
}

inline void VarExchange(int32_t& A, int32_t& B) {
  std::swap(A, B);
}

// Reads the decimal digits of N as digits of base Base (tar headers keep octal
// numbers that were read as decimal ones). N of 0 or less gives 0; a digit not
// below the base still counts with its decimal value; only the low 32 bits of
// the sum survive.
int32_t DigitsToBase(int32_t N, int32_t Base);

// The size in the largest unit it reaches ("1.50 KB", "1023 B"), with Decimals
// digits after the point for the units above one byte; "-" below one byte.
std::string SizeToStr(int64_t Size, uint8_t Decimals);

// One step of SizeToStr: when Size is at least Unit, writes the text in that
// unit to Result and gives true; else gives false and leaves Result alone.
bool SizeToStrIn(int64_t Unit, char Letter, int64_t Size, uint8_t Decimals, std::string& Result);

} // namespace tonaria
