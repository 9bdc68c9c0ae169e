/*
 * Tests a file name against masks written as one delimited text. The name is first cut to its last
 * component, and each list word, trimmed by GetWord, is tried in turn; the first match decides.
 * Extension lists become '*.ext' masks, and IndexOfExtList tries several lists in order, split at
 * ',' and ';'.
 */
#include "routines/MaskRoutines.h"

#include "platform/FindFiles.h"
#include "routines/PathRoutines.h"

namespace tonaria {

namespace {

const TCharSet ListDelims{',', ';'};

} // namespace

bool MatchesMask(const std::string& Name, const std::string& Mask) {
  return WildcardMatches(Name, Mask);
}

bool MatchesMaskList(const std::string& FileName, const std::string& Masks, TCharSet Delims) {
  const std::string Name = PathName(FileName, psDevice);
  const int32_t Words = CountWords(Masks, Delims);
  for (int32_t I = 1; I <= Words; ++I)
    if (MatchesMask(Name, GetWord(Masks, I, Delims, true))) return true;
  return false;
}

bool MatchesExtList(const std::string& FileName, const std::string& Exts, TCharSet Delims) {
  const std::string Name = PathName(FileName, psDevice);
  const int32_t Words = CountWords(Exts, Delims);
  for (int32_t I = 1; I <= Words; ++I)
    if (MatchesMask(Name, JoinWith("*", GetWord(Exts, I, Delims, true), '.'))) return true;
  return false;
}

int32_t IndexOfExtList(const std::string& FileName, const std::vector<std::string>& Lists) {
  for (size_t I = 0; I < Lists.size(); ++I)
    if (MatchesExtList(FileName, Lists[I], ListDelims)) return static_cast<int32_t>(I);
  return -1;
}

} // namespace tonaria
