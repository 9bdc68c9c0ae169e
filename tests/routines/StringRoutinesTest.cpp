/*
 * Checks the text helpers: character sets, ASCII case folding and trimming, padding, delimited
 * words, replacement, random text and character-level edits. Word routines number words from 1 at
 * the front or from -1 at the back.
 */
#include "routines/StringRoutines.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tonaria;

namespace {

const TCharSet Comma{','};
const TCharSet Cr{'\r'};
// Range includes both ends, so Digits holds '0' through '9'.
const TCharSet Digits = TCharSet::Range('0', '9');

} // namespace

TEST(StringRoutines, CharSetAndCase) {
  TCharSet Set{'a', '\xff'};
  EXPECT_TRUE(Set.Contains('a'));
  EXPECT_TRUE(Set.Contains('\xff'));
  EXPECT_FALSE(Set.Contains('b'));
  Set.Exclude('a');
  EXPECT_FALSE(Set.Contains('a'));
  EXPECT_TRUE(Digits.Contains('0') && Digits.Contains('9') && !Digits.Contains('a'));
  // Only ASCII letters fold; bytes above 127 stay as they are.
  EXPECT_EQ(UpperCase("aZ\xe4-"), "AZ\xe4-");
  EXPECT_EQ(LowerCase("aZ\xc4-"), "az\xc4-");
  // Trim removes spaces and control characters from both ends, but not the blank between words.
  EXPECT_EQ(Trim(std::string("\x01 \tab c\r\n ", 10)), "ab c");
  EXPECT_EQ(Trim("   "), "");
}

// Text at least as long as the width comes back unchanged, and so does any text given a negative
// width.
TEST(StringRoutines, PadStr) {
  EXPECT_EQ(PadStr("7", '0', 3, false), "007");
  EXPECT_EQ(PadStr("1234", '0', 3, false), "1234");
  EXPECT_EQ(PadStr("", 'x', 2, true), "xx");
  EXPECT_EQ(PadStr("ab", 'x', -1, true), "ab");
}

TEST(StringRoutines, Words) {
  // The count is the number of delimiters plus one, except that empty text has none: "a,,b" has 3
  // words and "," has 2.
  EXPECT_EQ(CountWords("", Comma), 0);
  EXPECT_EQ(CountWords("abc", Comma), 1);
  EXPECT_EQ(CountWords("a,,b", Comma), 3);
  EXPECT_EQ(CountWords(",", Comma), 2);

  // For a negative N, GetWordsFrom gives the text from the front through word N, so "a,b,c" with
  // -2 gives "a,b". The rest after the empty word 2 of "a,,b" begins with the delimiter that ends
  // it, giving ",b". An N of 0, or one beyond the count, gives empty text.
  struct Case {
    const char* S;
    int32_t N;
    const char* Word;
    const char* From;
  } Cases[] = {
      {"a,,b", 2, "", ",b"},    {"a,,b", 3, "b", "b"},     {",a", 1, "", ",a"},
      {"a,b", 5, "", ""},       {"a,b", 0, "", ""},        {"ab,cd", -1, "cd", "ab,cd"},
      {"a,b,c", 2, "b", "b,c"}, {"a,b,c", -2, "b", "a,b"}, {"a,b", 3, "", ""},
      {"a,b", -3, "", ""},      {"a,b", 1, "a", "a,b"},    {"a,b", -2, "a", "a"},
      {"a", 1, "a", "a"},       {"a", -1, "a", "a"},       {"a,", 2, "", ""},
      {"", 1, "", ""},          {"", -1, "", ""},          {",a", -2, "", ""},
      {"a,b", INT_MIN, "", ""}, {"a,b", INT_MAX, "", ""},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(GetWord(C.S, C.N, Comma, false), C.Word) << "'" << C.S << "' word " << C.N;
    EXPECT_EQ(GetWordsFrom(C.S, C.N, Comma, false), C.From) << "'" << C.S << "' from " << C.N;
  }
  EXPECT_EQ(GetWord(" a , b ", 2, Comma, true), "b");
  EXPECT_EQ(GetWordsFrom(" a , b ", 1, Comma, true), "a , b");
}

// Start and Stop are 1-based and inclusive: "cd" in "ab,,cd" spans 5 to 6. An empty word leaves
// Stop one less than Start.
TEST(StringRoutines, FindWordPositions) {
  int32_t Start = -7, Stop = -7;
  FindWord("ab,,cd", 2, Start, Stop, Comma); // the empty word
  EXPECT_EQ(Start, 4);
  EXPECT_EQ(Stop, 3);
  FindWord("ab,,cd", -1, Start, Stop, Comma);
  EXPECT_EQ(Start, 5);
  EXPECT_EQ(Stop, 6);
  Stop = -7;
  FindWord("ab", 2, Start, Stop, Comma); // no such word: Stop stays
  // A missing word leaves Start one past the end, which is 3 for "ab".
  EXPECT_EQ(Start, 3);
  EXPECT_EQ(Stop, -7);
  Stop = INT_MIN; // a caller's garbage must not overflow the mapping back
  FindWord("ab", -2, Start, Stop, Comma);
  EXPECT_EQ(Stop, 0);
}

// Splitting at '\r' with trimming gives the first line as the name and the rest as the comment.
// Each '\n' after a '\r' is trimmed off the word it starts, while line breaks inside the rest
// stay.
TEST(StringRoutines, DocumentHeaderSplit) {
  struct Case {
    const char *Text, *Name, *Comment;
  } Cases[] = {
      {"Piano\r\nLine 1\r\nLine 2\r\n", "Piano", "Line 1\r\nLine 2"},
      {"Piano\r\r\nText", "Piano", "Text"},
      {"  Solo  ", "Solo", ""},
      {"", "", ""},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(GetWord(C.Text, 1, Cr, true), C.Name);
    EXPECT_EQ(GetWordsFrom(C.Text, 2, Cr, true), C.Comment);
  }
}

// With CaseSensitive false, ASCII case folds, and an empty Old changes nothing. Trace for "aab":
// the "ab" at index 1 becomes "ba", giving "aba". The search then starts again, and the "ab" at 0
// gives "baa", which holds no "ab".
TEST(StringRoutines, ReplaceAll) {
  struct Case {
    const char *S, *Old, *New;
    bool CaseSensitive;
    const char* Result;
  } Cases[] = {
      {"Hello", "L", "x", false, "Hexxo"},
      {"Hello", "L", "x", true, "Hello"},
      {"Hello", "l", "l", false, "Hello"},
      {"Hello", "l", "L", false, "HeLLo"}, // differs from Old in case only: replaced
      {"Hello", "", "x", false, "Hello"},
      {"aabb", "ab", "", true, ""},     // removals that form new occurrences go too
      {"aab", "ab", "ba", true, "baa"}, // each search starts again at the front
      {"abc", "abc", "", true, ""},
      {"", "a", "b", true, ""},
      // New containing Old: each occurrence replaced once, left to right.
      {"aXa", "a", "aa", false, "aaXaa"},
      {"ab", "A", "xay", false, "xayb"},
      {"aaa", "aa", "aaa", true, "aaaa"},
  };
  // For "aaa" with "aa" to "aaa", the match at 0 becomes "aaa" and the search goes on after the
  // inserted text. The lone "a" left over does not match, so the result is "aaaa".
  for (const auto& C : Cases)
    EXPECT_EQ(ReplaceAll(C.S, C.Old, C.New, C.CaseSensitive), C.Result)
        << C.S << ": " << C.Old << " -> " << C.New;
  EXPECT_EQ(RemoveAll("aabb", "ab", true), "");
  EXPECT_EQ(RemoveAll("xABaby", "ab", false), "xy");
  EXPECT_EQ(ReplaceEach("a-b_c", {"-", "_"}, {"+", "="}, true), "a+b=c");
  // A missing replacement leaves its search text alone rather than reading past News.
  EXPECT_EQ(ReplaceEach("a-b_c", {"-", "_"}, {"+"}, true), "a+b_c");
}

// The result is the 1-based index of the matching word, or 0 when none matches. With the flag
// true, ".ZIP" misses ".zip", and list words are trimmed before comparing.
TEST(StringRoutines, IndexOfWord) {
  EXPECT_EQ(IndexOfWord(".ZIP", ".zip,.cab", Comma, false), 1);
  EXPECT_EQ(IndexOfWord(".ZIP", ".zip,.cab", Comma, true), 0);
  EXPECT_EQ(IndexOfWord(".cab", ".zip , .cab ", Comma, true), 2);
  EXPECT_EQ(IndexOfWord(" .cab", ".zip,.cab", Comma, true), 0); // Word is not trimmed
  EXPECT_EQ(IndexOfWord("x", "", Comma, true), 0);
}

TEST(StringRoutines, RandomStr) {
  const std::string Id = RandomStrOf(Digits, 4);
  ASSERT_EQ(Id.size(), 4u);
  EXPECT_FALSE(HasChars(Id, TCharSet::Range('\0', '/')) ||
               HasChars(Id, TCharSet::Range(':', '\xff')));
  EXPECT_EQ(RandomStr("abc", 0), "");
  EXPECT_EQ(RandomStr("abc", -3), "");
  EXPECT_EQ(RandomStr("", 3), "");
  EXPECT_EQ(RandomStrOf(TCharSet{'\0'}, 3), ""); // code 0 is never drawn
  EXPECT_EQ(RandomStr("q", 3), "qqq");
  // Every call reseeds from the millisecond tick: of five quick calls at least
  // two neighbours fall in the same millisecond and give the same text.
  std::string Texts[5];
  for (auto& T : Texts)
    T = RandomStrOf(Digits, 16);
  bool SamePair = false;
  for (int I = 1; I < 5; ++I)
    SamePair = SamePair || Texts[I] == Texts[I - 1];
  EXPECT_TRUE(SamePair);
}

TEST(StringRoutines, Characters) {
  EXPECT_EQ(CollapseRepeats("a   b", ' '), "a b");
  EXPECT_EQ(CollapseRepeats("  a  ", ' '), " a ");
  EXPECT_EQ(CollapseRepeats("a\x7f"
                            "b",
                            ' '),
            "ab"); // code 127 marks what goes
  // Each character of the set is replaced by the whole replacement string, which may be longer
  // than one character.
  EXPECT_EQ(ReplaceChars("a/b/c", {'/'}, "\\"), "a\\b\\c");
  EXPECT_EQ(ReplaceChars("a/b", {'/'}, "::"), "a::b");
  EXPECT_EQ(RemoveChars("a-b-c", {'-'}), "abc");
  EXPECT_EQ(CountChars("a*b?c*", {'*', '?'}), 3);
  EXPECT_TRUE(HasChars("*.mid", {'*', '?'}));
  EXPECT_FALSE(HasChars("song.mid", {'*', '?'}));
  EXPECT_FALSE(HasChars("", {'*', '?'}));
}
