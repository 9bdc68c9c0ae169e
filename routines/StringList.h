#pragma once
// An ordered list of strings, each with an optional record beside it (the
// folder lister's entry copies, a collection item for a drop-down list). The
// list owns what it holds: a record stored by value dies with its entry, on
// Clear, or through FreeObjects; a pointer stored as the record is only a
// reference and is never deleted. Reading a record asks for its type, so an
// entry never hands out memory as something it is not.
#include <any>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonaria {

class EStringListError : public std::out_of_range {
public:
  using std::out_of_range::out_of_range;
};

class TStringList {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  // Both return the new entry's index.
  int32_t Add(std::string S);
  int32_t AddObject(std::string S, std::any Object);
  void Clear();

  const std::string& Get(int32_t Index) const;
  const std::string& operator[](int32_t Index) const { return Get(Index); }
  // Replaces the string; the entry keeps its record.
  void Put(int32_t Index, std::string S);

  bool HasObject(int32_t Index) const;
  // The record as a T, or nullptr when the entry has none or holds another type.
  template <class T> T* Object(int32_t Index) { return std::any_cast<T>(&At(Index).Object); }
  template <class T> const T* Object(int32_t Index) const {
    return std::any_cast<T>(&At(Index).Object);
  }
  // An empty std::any removes the record.
  void SetObject(int32_t Index, std::any Object);

  // Ascending by string, ASCII letters without regard to case; entries with
  // equal strings keep their order.
  void Sort();

private:
  struct TItem {
    std::string Str;
    std::any Object;
  };
  TItem& At(int32_t Index);
  const TItem& At(int32_t Index) const;
  std::vector<TItem> FItems;
};

} // namespace tonaria
