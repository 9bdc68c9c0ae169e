#include "shell/MaskRoutines.h"

#include "shell/PathRoutines.h"

namespace tonaria {

namespace {

char Fold(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

const TCharSet ListDelims{',', ';'};

} // namespace

bool MatchesMask(const std::string& Name, const std::string& Mask) {
  size_t N = 0;
  size_t M = 0;
  // Where the last '*' was met, and the name position it stands for so far.
  size_t StarMask = std::string::npos;
  size_t StarName = 0;
  while (N < Name.size()) {
    if (M < Mask.size() && Mask[M] == '*') {
      StarMask = M++;
      StarName = N;
    } else if (M < Mask.size() && (Mask[M] == '?' || Fold(Mask[M]) == Fold(Name[N]))) {
      ++M;
      ++N;
    } else if (StarMask != std::string::npos) {
      // Let the last '*' take one more character and try again after it; an
      // earlier '*' never needs to move, since the later one can take up the slack.
      M = StarMask + 1;
      N = ++StarName;
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == '*')
    ++M;
  return M == Mask.size();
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
