#include "routines/NumberRoutines.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

using namespace tonaria;

// Arguments of one type come back with that type; mixed integer widths meet in
// 64 bits, so callers assign the result to the width they need without a cast.
static_assert(std::is_same_v<decltype(VarMinOf(int32_t{1}, int32_t{2})), int32_t>);
static_assert(std::is_same_v<decltype(VarMaxOf(uint8_t{1}, uint8_t{2})), uint8_t>);
static_assert(std::is_same_v<decltype(VarClamp(int8_t{1}, 0, int64_t{2})), int64_t>);
static_assert(std::is_same_v<decltype(VarMinOf(1, 2.5)), double>);
static_assert(std::is_same_v<decltype(VarMinOf(1.0f, 2.0f)), float>);
static_assert(VarClamp(15, 20, 10) == 10); // usable in constant expressions

TEST(NumberRoutines, MinMaxClamp) {
  struct Case {
    int64_t A, B;
    int64_t Min, Max;
  } Cases[] = {
      {3, 3, 3, 3}, {5, 2, 2, 5}, {-1, 0, -1, 0}, {INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX}};
  for (const auto& C : Cases) {
    EXPECT_EQ(VarMinOf(C.A, C.B), C.Min) << C.A << ", " << C.B;
    EXPECT_EQ(VarMaxOf(C.A, C.B), C.Max) << C.A << ", " << C.B;
  }
  struct ClampCase {
    int32_t V, Lo, Hi, Result;
  } Clamps[] = {
      {25, 10, 20, 20}, {5, 10, 20, 10}, {15, 10, 20, 15}, {15, 20, 10, 10}, {30, 20, 10, 10}};
  for (const auto& C : Clamps)
    EXPECT_EQ(VarClamp(C.V, C.Lo, C.Hi), C.Result) << C.V << " in " << C.Lo << ".." << C.Hi;
}

TEST(NumberRoutines, MixedWidthsCompareByValue) {
  // Signed and unsigned arguments compare numerically, not by their bits.
  EXPECT_EQ(VarMinOf(-1, 0u), -1);
  EXPECT_EQ(VarMaxOf(int8_t{-128}, uint8_t{200}), 200);
  EXPECT_EQ(VarClamp(int16_t{-300}, int8_t{-128}, uint8_t{127}), -128);
  int32_t Volume = VarClamp(int64_t{1} << 40, 0, 255);
  EXPECT_EQ(Volume, 255);
  // The octave is read back as 8-bit unsigned.
  uint8_t Octave = VarClamp(int8_t{-3}, uint8_t{0}, uint8_t{8});
  EXPECT_EQ(Octave, 0);
  // Equal values of different widths give the first argument's value.
  EXPECT_EQ(VarMinOf(uint8_t{7}, int64_t{7}), 7);
  EXPECT_DOUBLE_EQ(VarMaxOf(2, 2.5), 2.5);
}

TEST(NumberRoutines, VarExchange) {
  int32_t A = 1, B = -2;
  VarExchange(A, B);
  EXPECT_EQ(A, -2);
  EXPECT_EQ(B, 1);
}

TEST(NumberRoutines, DigitsToBase) {
  struct Case {
    int32_t N, Base, Result;
  } Cases[] = {{777, 8, 511}, {10, 2, 2}, {0, 8, 0}, {-17, 8, 0}, {19, 8, 17}, {1234, 10, 1234}};
  for (const auto& C : Cases)
    EXPECT_EQ(DigitsToBase(C.N, C.Base), C.Result) << C.N << " base " << C.Base;
  // Ten digits in base 100 sum to 2010407040803060407: only its low 32 bits survive.
  EXPECT_EQ(DigitsToBase(INT32_MAX, 100), 1359133367);
}

struct TSizeCase {
  int64_t Size;
  uint8_t Decimals;
  const char* Text;
};
const TSizeCase SizeCases[] = {
    {0, 2, "-"},
    {-5, 2, "-"},
    {INT64_MIN, 2, "-"},
    {1, 2, "1 B"},
    {1023, 2, "1023 B"},
    {1024, 2, "1.00 KB"},
    {1500, 2, "1.46 KB"},
    {1536, 2, "1.50 KB"},
    {1048575, 2, "1024.00 KB"}, // the unit is chosen before the conversion
    {1048576, 2, "1.00 MB"},
    {123456789, 2, "117.74 MB"},
    {5 * (int64_t{1} << 30), 2, "5.00 GB"},
    {int64_t{1} << 40, 2, "1.00 TB"},
    {std::numeric_limits<int64_t>::max(), 2, "8388608.00 TB"},
    {1800, 0, "2 KB"},
    {1500, 1, "1.5 KB"},
    {1023, 0, "1023 B"},
    {1234567, 2, "1.18 MB"},
};

TEST(NumberRoutines, SizeToStr) {
  for (const auto& C : SizeCases)
    EXPECT_EQ(SizeToStr(C.Size, C.Decimals), C.Text) << C.Size << " with " << int(C.Decimals);
  // The widest request still fits.
  EXPECT_EQ(SizeToStr(std::numeric_limits<int64_t>::max(), 255).size(), 7 + 1 + 255 + 3u);
}

// The windows' start hands the user's locale to the C library; a German one
// writes numbers with a decimal comma, but the size text keeps its point.
TEST(NumberRoutines, SizeToStrIgnoresTheUsersLocale) {
  struct TLocale {
    std::string Saved = std::setlocale(LC_ALL, nullptr);
    ~TLocale() { std::setlocale(LC_ALL, Saved.c_str()); }
  } Restore;
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine (scripts/setup makes it)";
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
  for (const auto& C : SizeCases)
    EXPECT_EQ(SizeToStr(C.Size, C.Decimals), C.Text) << C.Size << " with " << int(C.Decimals);
}

TEST(NumberRoutines, SizeToStrInLeavesResultWhenUnitNotReached) {
  std::string Result = "kept";
  EXPECT_FALSE(SizeToStrIn(1024, 'K', 1023, 2, Result));
  EXPECT_EQ(Result, "kept");
  EXPECT_TRUE(SizeToStrIn(1024, 'K', 2048, 1, Result));
  EXPECT_EQ(Result, "2.0 KB");
}
