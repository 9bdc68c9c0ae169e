/*
 * Checks TStringList, which pairs each string with an optional typed record. Records are read back
 * through Object<T>, freed by FreeObjects without touching the strings, and carried along when
 * Sort reorders the strings.
 */
#include "routines/StringList.h"
#include "routines/StringRoutines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace tonaria;

TEST(StringList, OwnsRecordsAndFreesThem) {
  struct TRecord {
    int64_t Size;
  };
  TStringList List;
  EXPECT_EQ(List.AddObject("a", TRecord{5}), 0);
  EXPECT_EQ(List.Add("b"), 1);
  EXPECT_EQ(List.AddObject("c", TRecord{9}), 2);
  ASSERT_NE(List.Object<TRecord>(0), nullptr);
  EXPECT_EQ(List.Object<TRecord>(0)->Size, 5);
  EXPECT_EQ(List.Object<TRecord>(1), nullptr);
  EXPECT_EQ(List.Object<int>(2), nullptr); // a record is never read as another type

  List.Put(2, "C");
  EXPECT_EQ(List[2], "C");
  EXPECT_EQ(List.Object<TRecord>(2)->Size, 9); // Put keeps the record

  // After freeing, the strings and the count stay, and every slot reports no record.
  FreeObjects(List, sizeof(TRecord));
  ASSERT_EQ(List.Count(), 3);
  const char* Strings[] = {"a", "b", "C"};
  for (int32_t I = 0; I < 3; ++I) {
    EXPECT_EQ(List.Get(I), Strings[I]);
    EXPECT_FALSE(List.HasObject(I));
  }
  // Indexes outside 0..Count-1 throw EStringListError, for reads and record writes alike.
  EXPECT_THROW(List.Get(3), EStringListError);
  EXPECT_THROW(List.Get(-1), EStringListError);
  EXPECT_THROW(List.SetObject(3, TRecord{1}), EStringListError);
  List.Clear();
  EXPECT_TRUE(List.Empty());
}

TEST(StringList, PointerRecordsAreReferencesOnly) {
  int Item = 42;
  TStringList List;
  List.AddObject("item", &Item);
  ASSERT_NE(List.Object<int*>(0), nullptr);
  EXPECT_EQ(**List.Object<int*>(0), 42);
  FreeObjects(List, 0); // must not delete what it only refers to
  List.Clear();
  EXPECT_EQ(Item, 42);
}

// Comparison folds to lower case: '_' (95) sorts before 'a' (97), which it would not do against
// 'A' (65). "Alpha" and "alpha" stay in the order they were added.
TEST(StringList, SortIgnoresCaseAndKeepsRecords) {
  TStringList List;
  for (const char* S : {"beta", "Alpha", "alpha", "Gamma", "_x"})
    List.AddObject(S, std::string(S));
  List.Sort();
  const char* Order[] = {"_x", "Alpha", "alpha", "beta", "Gamma"};
  for (int32_t I = 0; I < 5; ++I) {
    EXPECT_EQ(List[I], Order[I]);
    EXPECT_EQ(*List.Object<std::string>(I), Order[I]);
  }
}
