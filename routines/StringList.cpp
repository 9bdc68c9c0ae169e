/*
 * Holds the entries in one vector of string-and-record pairs. Every access by index goes through
 * At, which throws EStringListError naming the index for anything outside 0..Count()-1, so Get,
 * Put, HasObject, SetObject and Object share one bounds check.
 */
#include "routines/StringList.h"

#include <algorithm>

#include "routines/StringRoutines.h"

namespace tonaria {

int32_t TStringList::Add(std::string S) {
  return AddObject(std::move(S), std::any());
}

int32_t TStringList::AddObject(std::string S, std::any Object) {
  FItems.push_back({std::move(S), std::move(Object)});
  return Count() - 1;
}

void TStringList::Clear() {
  FItems.clear();
}

TStringList::TItem& TStringList::At(int32_t Index) {
  if (Index < 0 || Index >= Count())
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<size_t>(Index)];
}

const TStringList::TItem& TStringList::At(int32_t Index) const {
  // Casts away const only to reach the same bounds check; At itself changes nothing.
  return const_cast<TStringList*>(this)->At(Index);
}

const std::string& TStringList::Get(int32_t Index) const {
  return At(Index).Str;
}

void TStringList::Put(int32_t Index, std::string S) {
  At(Index).Str = std::move(S);
}

bool TStringList::HasObject(int32_t Index) const {
  return At(Index).Object.has_value();
}

void TStringList::SetObject(int32_t Index, std::any Object) {
  At(Index).Object = std::move(Object);
}

void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(), [](const TItem& A, const TItem& B) {
    // Each comparison lowers fresh copies of both strings.
    return LowerCase(A.Str) < LowerCase(B.Str);
  });
}

} // namespace tonaria
