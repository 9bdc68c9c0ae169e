#pragma once
// Tests of a file name against wildcard masks and extension lists written as
// one text, the masks or extensions separated by delimiter characters.
#include <cstdint>
#include <string>
#include <vector>

#include "routines/StringRoutines.h"

namespace tonaria {

// '*' stands for any run of characters, '?' for exactly one; every other
// character stands for itself, ASCII letters without regard to case. The empty
// mask matches only the empty name ("*.*" has no special meaning here). The
// platform's wildcard test, so that a mask means the same in a folder search
// and in a listing's filter.
bool MatchesMask(const std::string& Name, const std::string& Mask);
// The last component of FileName against each trimmed mask of Masks, the first
// match deciding; false for a list without words.
bool MatchesMaskList(const std::string& FileName, const std::string& Masks, TCharSet Delims);
// As MatchesMaskList, each extension W ('mid' or '.mid') tested as '*.mid'.
bool MatchesExtList(const std::string& FileName, const std::string& Exts, TCharSet Delims);
// The index of the first list, split at ',' and ';', that FileName's extension
// is on; -1 when none is.
int32_t IndexOfExtList(const std::string& FileName, const std::vector<std::string>& Lists);

} // namespace tonaria
