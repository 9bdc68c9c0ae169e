/*
 * Byte-string routines on ASCII rules: case folding and blanks look only at codes, so bytes above
 * 127 pass through unchanged. CountWords counts delimiters, FindWord locates a word by position,
 * and GetWord and GetWordsFrom cut it out. IndexOfWord loops over GetWord from 1 to CountWords.
 * ReplaceEach and RemoveAll rest on ReplaceAll, and RemoveChars on ReplaceChars. RandSeed is the
 * only shared state.
 */
#include "routines/StringRoutines.h"

#include <algorithm>
#include <chrono>

#include "routines/NumberRoutines.h"
#include "routines/StringList.h"

namespace tonaria {

namespace {

char UpChar(char C) {
  return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}
char LowChar(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}
bool IsBlank(char C) {
  return static_cast<unsigned char>(C) <= 32;
}

// The process-wide generator behind RandomStr: a 32-bit linear congruential
// generator reseeded from the tick count, drawing 0..Range-1 from the high bits.
uint32_t RandSeed = 0;

void Randomize() {
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  RandSeed = static_cast<uint32_t>(Ms);
}

uint32_t Random(uint32_t Range) {
  // Each draw advances the state by one multiply and add, wrapping modulo 2^32.
  RandSeed = RandSeed * 134775813u + 1u;
  // Keeps the high bits of state times Range: a state of 2^31 with Range 10 gives (2^31 * 10) >>
  // 32 = 5.
  return static_cast<uint32_t>((uint64_t{RandSeed} * Range) >> 32);
}

} // namespace

std::string UpperCase(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), UpChar);
  return S;
}

std::string LowerCase(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), LowChar);
  return S;
}

std::string Trim(const std::string& S) {
  size_t First = 0;
  size_t Last = S.size();
  while (First < Last && IsBlank(S[First]))
    ++First;
  while (Last > First && IsBlank(S[Last - 1]))
    --Last;
  return S.substr(First, Last - First);
}

std::string PadStr(const std::string& S, char Ch, int32_t Count, bool AtRight) {
  if (Count <= static_cast<int64_t>(S.size())) return S;
  const std::string Fill(static_cast<size_t>(Count) - S.size(), Ch);
  return AtRight ? S + Fill : Fill + S;
}

std::string CollapseRepeats(const std::string& S, char Ch) {
  std::string T = S;
  for (size_t I = 1; I < S.size(); ++I)
    if (S[I] == Ch && S[I - 1] == Ch) T[I] = 127;
  return RemoveChars(T, {static_cast<char>(127)});
}

std::string RandomStr(const std::string& Chars, int32_t Count) {
  // The reseed comes before the checks, so a call that returns the empty text still changes the
  // generator's state.
  Randomize();
  if (Count <= 0 || Chars.empty()) return {};
  std::string Result(static_cast<size_t>(Count), ' ');
  for (char& C : Result)
    C = Chars[Random(static_cast<uint32_t>(Chars.size()))];
  return Result;
}

std::string RandomStrOf(TCharSet Set, int32_t Count) {
  std::string Chars;
  // Code 0 is never offered, even when Set contains it.
  for (int Code = 1; Code <= 255; ++Code)
    if (Set.Contains(static_cast<char>(Code))) Chars += static_cast<char>(Code);
  return RandomStr(Chars, Count);
}

int32_t IndexOfWord(const std::string& Word, const std::string& List, TCharSet Delims,
                    bool CaseSensitive) {
  // Only the list words are trimmed, so a Word with a blank at either end never matches.
  const std::string Wanted = CaseSensitive ? Word : UpperCase(Word);
  const int32_t Words = CountWords(List, Delims);
  for (int32_t I = 1; I <= Words; ++I) {
    const std::string W = GetWord(List, I, Delims, true);
    if ((CaseSensitive ? W : UpperCase(W)) == Wanted) return I;
  }
  return 0;
}

std::string ReplaceEach(const std::string& S, const std::vector<std::string>& Olds,
                        const std::vector<std::string>& News, bool CaseSensitive) {
  std::string Result = S;
  const size_t Pairs = std::min(Olds.size(), News.size());
  for (size_t I = 0; I < Pairs; ++I)
    Result = ReplaceAll(Result, Olds[I], News[I], CaseSensitive);
  return Result;
}

std::string ReplaceAll(const std::string& S, const std::string& Old, const std::string& New,
                       bool CaseSensitive) {
  if (New == Old || Old.empty()) return S;
  std::string Text = S;
  // The search runs on a folded copy kept in step with Text.
  std::string Folded = CaseSensitive ? S : LowerCase(S);
  const std::string Key = CaseSensitive ? Old : LowerCase(Old);
  const std::string FoldedNew = CaseSensitive ? New : LowerCase(New);
  const bool Once = FoldedNew.find(Key) != std::string::npos;
  size_t From = 0;
  for (;;) {
    const size_t P = Folded.find(Key, From);
    if (P == std::string::npos) return Text;
    Text.replace(P, Old.size(), New);
    Folded.replace(P, Old.size(), FoldedNew);
    // Starting again at the front would find nothing before P - |Old| + 1: the
    // text there is unchanged and held no occurrence, so the search resumes
    // where an occurrence reaching into the new text could begin.
    From = Once ? P + New.size() : (P + 1 >= Old.size() ? P + 1 - Old.size() : 0);
  }
}

std::string RemoveAll(const std::string& S, const std::string& Old, bool CaseSensitive) {
  return ReplaceAll(S, Old, std::string(), CaseSensitive);
}

int32_t CountWords(const std::string& S, TCharSet Delims) {
  // ',' alone has two words, both empty.
  if (S.empty()) return 0;
  return CountChars(S, Delims) + 1;
}

void FindWord(const std::string& S, int32_t N, int32_t& Start, int32_t& Stop, TCharSet Delims) {
  const bool Reversed = N < 0;
  const std::string T = Reversed ? std::string(S.rbegin(), S.rend()) : S;
  const int32_t Len = static_cast<int32_t>(T.size());
  // Word numbers beyond the text's length never exist; int64 keeps -INT32_MIN.
  int64_t Left = Reversed ? -static_cast<int64_t>(N) : N;
  auto IsDelim = [&](int32_t Pos) { return Delims.Contains(T[static_cast<size_t>(Pos - 1)]); };

  int32_t P = 0;
  for (Start = 1; Start <= Len; ++Start) {
    // A word ends at a delimiter or at the text's last character; the end where Left reaches zero
    // belongs to word N.
    if (IsDelim(Start) || Start == Len) {
      if (--Left == 0) {
        P = Start;
        break;
      }
    }
  }
  if (P != 0) {
    // A delimiter end steps back one: for 'a,,b' and N = 2 Stop is 2, and the backward scan leaves
    // Start 3, an empty word.
    if (IsDelim(P)) --P;
    Stop = P;
    Start = P;
    while (Start > 0 && !IsDelim(Start))
      --Start;
    ++Start;
  }
  if (Reversed) {
    // Stop may be the caller's own value here; wrap rather than overflow.
    Start = static_cast<int32_t>(int64_t{Len} - Start + 1);
    Stop = static_cast<int32_t>(int64_t{Len} - Stop + 1);
    // N = -1 on 'a,bc' finds 1..2 in 'cb,a'; mapping gives 4 and 3, and the swap restores Start 3,
    // Stop 4.
    VarExchange(Start, Stop);
  }
}

std::string GetWord(const std::string& S, int32_t N, TCharSet Delims, bool TrimIt) {
  if (N == 0) return {};
  int32_t Start = 0;
  int32_t Stop = 0;
  FindWord(S, N, Start, Stop, Delims);
  const int64_t Len = static_cast<int64_t>(S.size());
  const int64_t Count = int64_t{Stop} - Start + 1;
  // Stop keeps its 0 when FindWord finds no word, so both ends and the length are checked before
  // substr.
  if (Start < 1 || Start > Len || Count <= 0) return {};
  const std::string Word = S.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(Count));
  return TrimIt ? Trim(Word) : Word;
}

std::string GetWordsFrom(const std::string& S, int32_t N, TCharSet Delims, bool TrimIt) {
  if (N == 0) return {};
  int32_t Start = 0;
  int32_t Stop = 0;
  FindWord(S, N, Start, Stop, Delims);
  const int64_t Len = static_cast<int64_t>(S.size());
  std::string Words;
  if (N > 0) {
    if (Start < 1 || Start > Len) return {};
    Words = S.substr(static_cast<size_t>(Start - 1));
  } else {
    if (Stop < 1 || Stop > Len) return {};
    Words = S.substr(0, static_cast<size_t>(Stop));
  }
  return TrimIt ? Trim(Words) : Words;
}

int32_t CountChars(const std::string& S, TCharSet Set) {
  return static_cast<int32_t>(
      std::count_if(S.begin(), S.end(), [&](char C) { return Set.Contains(C); }));
}

bool HasChars(const std::string& S, TCharSet Set) {
  return std::any_of(S.begin(), S.end(), [&](char C) { return Set.Contains(C); });
}

std::string ReplaceChars(const std::string& S, TCharSet Set, const std::string& Replacement) {
  std::string Result;
  Result.reserve(S.size());
  for (char C : S) {
    if (Set.Contains(C))
      Result += Replacement;
    else
      Result += C;
  }
  return Result;
}

std::string RemoveChars(const std::string& S, TCharSet Set) {
  return ReplaceChars(S, Set, std::string());
}

void FreeObjects(TStringList& List, int32_t /*RecordSize*/) {
  for (int32_t I = 0; I < List.Count(); ++I)
    if (List.HasObject(I)) List.SetObject(I, std::any());
}

} // namespace tonaria
