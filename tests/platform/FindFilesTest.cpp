/*
 * Checks FindMaskMatches against a table of names and masks.
 */
#include "platform/FindFiles.h"

#include <gtest/gtest.h>

using namespace tonaria;

TEST(FindFiles, MasksMatchAsTheSearchMatchesThem) {
  struct {
    const char* Name;
    const char* Mask;
    bool Match;
  } Masks[] = {{"a.txt", "*.*", true},   {"noext", "*.*", true},     {"A.TXT", "*.txt", true},
               {"a.txt", "?.txt", true}, {"ab.txt", "?.txt", false}, {"a", "", false},
               {"abc", "a*c*", true},    {"abd", "a*c", false},      {".hidden", "*", true}};
  // The table shows that case is ignored, "?" takes exactly one character, "*.*" accepts a name
  // without a dot, and an empty mask matches nothing.
  for (auto& M : Masks)
    EXPECT_EQ(FindMaskMatches(M.Name, M.Mask), M.Match) << M.Name << " " << M.Mask;
}
