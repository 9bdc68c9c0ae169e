#pragma once
// Text routines on byte strings: padding, random texts, replacement, words
// split at delimiter characters, and character sets. Positions count from 1,
// as the word routines hand them out. Free functions without state, except
// that RandomStr draws from the process-wide generator (user-interface thread).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tonaria {

class TStringList;

// A set of byte values, passed by value: the delimiters and character classes
// of the word and character routines.
class TCharSet {
public:
  constexpr TCharSet() = default;
  constexpr TCharSet(std::initializer_list<char> Chars) {
    for (char C : Chars)
      Include(C);
  }
  // Every code from First to Last, both included.
  static constexpr TCharSet Range(char First, char Last) {
    TCharSet Set;
    for (int C = static_cast<unsigned char>(First); C <= static_cast<unsigned char>(Last); ++C)
      Set.Include(static_cast<char>(C));
    return Set;
  }
  constexpr void Include(char C) {
    const auto Code = static_cast<unsigned char>(C);
    FBits[Code >> 6] |= uint64_t{1} << (Code & 63);
  }
  constexpr void Exclude(char C) {
    const auto Code = static_cast<unsigned char>(C);
    FBits[Code >> 6] &= ~(uint64_t{1} << (Code & 63));
  }
  constexpr bool Contains(char C) const {
    const auto Code = static_cast<unsigned char>(C);
    return (FBits[Code >> 6] >> (Code & 63)) & 1;
  }
  constexpr bool operator==(const TCharSet&) const = default;

private:
  uint64_t FBits[4]{};
};

// Case folding and trimming as the whole program sees them: ASCII letters
// only, and every code of 32 or below counts as blank.
std::string UpperCase(std::string S);
std::string LowerCase(std::string S);
std::string Trim(const std::string& S);

// Adds Ch in front (AtRight false) or at the end until S has Count characters;
// a longer S is never shortened.
std::string PadStr(const std::string& S, char Ch, int32_t Count, bool AtRight);
// Every run of two or more Ch becomes one Ch. Code 127 marks the dropped
// characters on the way, so a code 127 already in S disappears as well.
std::string CollapseRepeats(const std::string& S, char Ch);
// Count characters drawn uniformly from Chars, after reseeding the generator
// from the millisecond tick count (two calls in one millisecond give the same
// text). Chars must not be empty when Count is 1 or more; an empty Chars gives
// the empty text.
std::string RandomStr(const std::string& Chars, int32_t Count);
// RandomStr over the members of Set with the codes 1 to 255, ascending.
std::string RandomStrOf(TCharSet Set, int32_t Count);

// The number of the first word of List (each trimmed) equal to Word; 0 if none.
int32_t IndexOfWord(const std::string& Word, const std::string& List, TCharSet Delims,
                    bool CaseSensitive);
// ReplaceAll with each pair of Olds and News in order; entries of Olds beyond
// the end of News are left alone.
std::string ReplaceEach(const std::string& S, const std::vector<std::string>& Olds,
                        const std::vector<std::string>& News, bool CaseSensitive);
// Replaces occurrences of Old until none is left, each search starting again
// at the front, so an occurrence that a replacement forms with its neighbours
// is replaced too. New equal to Old, or an empty Old, gives S unchanged. When
// New itself contains Old (compared as the search compares) the text would
// never run out of occurrences: then every occurrence is replaced once, left
// to right, and the inserted text is not searched again.
std::string ReplaceAll(const std::string& S, const std::string& Old, const std::string& New,
                       bool CaseSensitive);
std::string RemoveAll(const std::string& S, const std::string& Old, bool CaseSensitive);

// Words: k delimiters make k + 1 words; the empty text has none. Word N counts
// from the start, word -N from the end, word 0 never exists.
int32_t CountWords(const std::string& S, TCharSet Delims);
// Locates word N: Start is its first position, Stop its last (Stop = Start - 1
// for an empty word). Without a word N only one of them is meaningful: for
// N >= 0 Start becomes Length(S) + 1 and Stop is left alone, for N < 0 Stop
// becomes 0.
void FindWord(const std::string& S, int32_t N, int32_t& Start, int32_t& Stop, TCharSet Delims);
// Word N, trimmed when TrimIt; the empty text when there is no word N.
std::string GetWord(const std::string& S, int32_t N, TCharSet Delims, bool TrimIt);
// N >= 1: from word N to the end of S; N <= -1: from the start of S to the end
// of word N counted from the end. The empty text when there is no such word
// (and for N = 0).
std::string GetWordsFrom(const std::string& S, int32_t N, TCharSet Delims, bool TrimIt);

int32_t CountChars(const std::string& S, TCharSet Set);
bool HasChars(const std::string& S, TCharSet Set);
// Each member of Set becomes Replacement (empty or longer than one character).
std::string ReplaceChars(const std::string& S, TCharSet Set, const std::string& Replacement);
std::string RemoveChars(const std::string& S, TCharSet Set);

// Releases the record each entry of List carries and leaves the entry without
// one; strings and entry count stay. Each record knows its own size here, so
// RecordSize is kept for the callers' sake only.
void FreeObjects(TStringList& List, int32_t RecordSize);

} // namespace tonaria
