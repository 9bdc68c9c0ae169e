#pragma once
// Text to number as the handheld's run-time library converts it.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tonaria {

// Raised by StrToInt for a text that is no whole number.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Decimal digits after optional leading blanks and a sign, within the signed
// 32-bit range; raises EConvertError for anything else.
int32_t StrToInt(const std::string& S);

} // namespace tonaria
