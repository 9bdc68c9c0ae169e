/*
 * Reads a decimal text as a signed 32-bit integer and raises EConvertError for anything else.
 */
#include "platform/Convert.h"

namespace tonaria {

int32_t StrToInt(const std::string& S) {
  size_t I = 0;
  while (I < S.size() && S[I] == ' ')
    ++I;
  bool Neg = false;
  if (I < S.size() && (S[I] == '-' || S[I] == '+')) Neg = S[I++] == '-';
  bool Valid = I < S.size();
  int64_t V = 0;
  for (; Valid && I < S.size(); ++I) {
    // Each digit is checked before it is added, so V never overflows: "-2147483648" reaches
    // 2147483648 and passes once negated, while "2147483648" fails below.
    Valid = S[I] >= '0' && S[I] <= '9' && V <= 2147483648LL;
    V = V * 10 + (S[I] - '0');
  }
  if (Neg) V = -V;
  if (!Valid || V > INT32_MAX || V < INT32_MIN)
    throw EConvertError("\"" + S + "\" is an invalid integer");
  return static_cast<int32_t>(V);
}

} // namespace tonaria
