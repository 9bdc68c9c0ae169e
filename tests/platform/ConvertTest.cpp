/*
 * Checks that StrToInt accepts leading spaces, a sign and leading zeros, takes both 32-bit limits,
 * and throws EConvertError on blanks, trailing text, hex or overflow.
 */
#include "platform/Convert.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace tonaria;

TEST(Convert, StrToIntTakesDecimalWholeNumbersOfThirtyTwoBits) {
  EXPECT_EQ(StrToInt("0000000025"), 25);
  EXPECT_EQ(StrToInt("  -12"), -12);
  EXPECT_EQ(StrToInt("+7"), 7);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  for (const char* Bad :
       {"", "  ", "-", "12 ", "1x", "0x10", "2147483648", "-2147483649", "99999999999999999999"})
    EXPECT_THROW(StrToInt(Bad), EConvertError) << '"' << Bad << '"';
}
