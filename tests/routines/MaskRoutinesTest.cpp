/*
 * Checks wildcard matching of file names: single masks with '*' and '?', lists of masks split at
 * delimiters, and lists of extensions. Each table pairs an input with its expected answer, and the
 * streamed text names the failing pair.
 */
#include "routines/MaskRoutines.h"

#include <gtest/gtest.h>

using namespace tonaria;

namespace {

// Both ',' and ';' split a list, so "a,b;x" holds the masks "a", "b" and "x".
const TCharSet ListDelims{',', ';'};

} // namespace

// ASCII letters compare without regard to case, but bytes above 127 do not fold. '?' needs exactly
// one character, '*' matches any run including none, and brackets are plain characters.
TEST(MaskRoutines, MatchesMask) {
  struct Case {
    const char *Name, *Mask;
    bool Matches;
  } Cases[] = {
      {"song.mid", "*.mid", true},
      {"song.MID", "*.mid", true},
      {"song.mid", "*.MID", true},
      {"song.midi", "*.mid", false},
      {"a.b.mid", "*.mid", true},
      {"song", "*.*", false},
      {"song", "*", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "?", false},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"abcbc", "a*bc", true},
      {"abcbd", "a*bc", false},
      {"axbyc", "a*b*c", true},
      {"abc", "a**c", true},
      {"x.", "*.", true},
      {"x", "*.", false},
      {"[a]", "[a]", true},
      {"\xe4", "\xc4", false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(MatchesMask(C.Name, C.Mask), C.Matches) << C.Name << " ~ " << C.Mask;
  // Backtracking stays polynomial: this would take ages with a naive recursion.
  EXPECT_FALSE(MatchesMask(std::string(200, 'a'), std::string(30, '*') + "b"));
}

// Masks are trimmed before matching, and an empty list matches nothing. The empty word after a
// trailing ';' adds no match for "a.doc".
TEST(MaskRoutines, MatchesMaskList) {
  struct Case {
    const char *FileName, *Masks;
    bool Matches;
  } Cases[] = {
      {R"(\Songs\song.mid)", "*.mid;*.wav", true},
      {R"(\Songs\song.mid)", "*.wav", false},
      {R"(\Songs\song.mid)", " *.MID ", true},
      {R"(\Songs\song.mid)", "", false},
      {"a.doc", "*.txt;", false},
      {"a.txt", "*.txt;", true},
      {R"(\My.Folder\file)", "*.Folder", false}, // only the last component counts
      {"file", "*.*;*", true},
      {"x", "a,b;x", true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(MatchesMaskList(C.FileName, C.Masks, ListDelims), C.Matches)
        << C.FileName << " ~ " << C.Masks;
}

TEST(MaskRoutines, ExtensionLists) {
  EXPECT_TRUE(MatchesExtList("a.Template", "Template", ListDelims));
  EXPECT_TRUE(MatchesExtList("a.Template", ".Template", ListDelims));
  EXPECT_FALSE(MatchesExtList("a.Template.bak", "Template", ListDelims));
  EXPECT_TRUE(MatchesExtList("a.", "mid;", ListDelims)); // the empty word means '*.'
  EXPECT_FALSE(MatchesExtList("a", "mid;", ListDelims));

  // The result is the position of the first list whose words hold the extension, ignoring case, or
  // -1. "b.template" misses "mid,midi" at 0 and hits "Template" at 1.
  EXPECT_EQ(IndexOfExtList(R"(\x\Default.Template)", {"Template"}), 0);
  EXPECT_EQ(IndexOfExtList(R"(\x\song.mid)", {"Template"}), -1);
  EXPECT_EQ(IndexOfExtList("a.midi", {"mid,midi", "Template"}), 0);
  EXPECT_EQ(IndexOfExtList("b.template", {"mid,midi", "Template"}), 1);
  EXPECT_EQ(IndexOfExtList("b.template", {}), -1);
}
