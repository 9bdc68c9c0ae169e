/*
 * Tests the item collections of a music document (instruments and systems) through two helpers:
 * Names lists the items' names in order, and AddNamed adds a new item in a group and names it. The
 * tests cover the default contents, lookup, and removal that always keeps one item. They also
 * cover group filtering, and stream save, load and merge, including streams whose stored item
 * count is damaged.
 */
#include "engine/Collections.h"
#include "engine/AudioSettings.h"
#include "engine/Music.h"

#include "EngineTestUtil.h"

#include <gtest/gtest.h>

using namespace tonaria;
using namespace tonaria::test;

namespace {

std::vector<std::string> Names(const TMusicCollection& C) {
  std::vector<std::string> N;
  for (const auto& It : C.Items)
    N.push_back(It->Name);
  return N;
}

// AddNew returns the new item's index; the default Group of -1 is stored as 65535, as
// GroupsFilterAsUnsigned16Bit shows.
void AddNamed(TMusicCollection& C, const std::string& Name, int32_t Group = -1) {
  C.Items[C.AddNew(Group)]->Name = Name;
}

} // namespace

TEST(Collections, NewDocumentHasOneDefaultItemEachAndTheSine) {
  TMusic M;
  EXPECT_EQ(Names(M.Instruments), std::vector<std::string>{"-"});
  EXPECT_EQ(Names(M.Systems), std::vector<std::string>{"-"});
  EXPECT_EQ(M.Instruments.Group, 0xFFFF);
  const TWaveChunk& C = M.Instruments.Get(0)->Samples[0].Chunk;
  ASSERT_TRUE(C.Data);
  EXPECT_EQ(C.Frames, SineSampleFrames);
  EXPECT_EQ(C.Rate, SampleRate);
  EXPECT_EQ(C.Bits, BitsPerSample);
  EXPECT_EQ(C.Channels, Channels);
  EXPECT_EQ(C.Data[2 * 785], 32767);
  // The default track's clearing marks a new document; the default
  // instrument and system do not.
  EXPECT_EQ(M.Modified, 1);
}

TEST(Collections, GetDeleteRemove) {
  TMusic M;
  M.Modified = 0;
  AddNamed(M.Systems, "a");
  AddNamed(M.Systems, "b");
  EXPECT_EQ(M.Modified, 0); // adding does not mark the document
  // With three items, the out-of-range indexes 5 and -1 both fall back to item 0, the default "-".
  EXPECT_EQ(M.Systems.Get(5)->Name, "-");
  EXPECT_EQ(M.Systems.Get(-1)->Name, "-");
  EXPECT_EQ(M.Systems.Get(2)->Name, "b");

  // Indexes 3 and -1 lie outside the three items, so nothing is deleted and Modified stays 0.
  EXPECT_FALSE(M.Systems.Delete(3));
  EXPECT_FALSE(M.Systems.Delete(-1));
  EXPECT_EQ(M.Modified, 0);
  EXPECT_TRUE(M.Systems.Delete(0));
  EXPECT_EQ(Names(M.Systems), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(M.Modified, 1);

  // A system made for M but never added to its collection is not found, so Remove refuses it.
  TSystem Stranger(&M, 0);
  EXPECT_FALSE(M.Systems.Remove(&Stranger));
  EXPECT_TRUE(M.Systems.Remove(M.Systems.Get(1)));
  EXPECT_FALSE(M.Systems.Delete(0)); // never the last item
  EXPECT_EQ(Names(M.Systems), std::vector<std::string>{"a"});
}

TEST(Collections, GroupsFilterAsUnsigned16Bit) {
  TMusic M;
  AddNamed(M.Systems, "song", 0);
  AddNamed(M.Systems, "part", 2);
  AddNamed(M.Systems, "all", -1);
  // Group -1 counts every item, while "all", added with -1, is stored as 65535 and is the only
  // match for it.
  EXPECT_EQ(M.Systems.CountInGroup(-1), 4);
  EXPECT_EQ(M.Systems.CountInGroup(0), 2); // the default item is created with 0
  EXPECT_EQ(M.Systems.CountInGroup(65535), 1);
  TStringList L;
  L.Add("old");
  // FillStrings clears L first, so "old" goes, then adds each item of the group with a pointer to
  // that item as the entry's object.
  M.Systems.FillStrings(L, 0);
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L[0], "-");
  EXPECT_EQ(L[1], "song");
  ASSERT_NE(L.Object<TMusicObject*>(1), nullptr);
  EXPECT_EQ(*L.Object<TMusicObject*>(1), M.Systems.Get(1));
  M.Systems.FillStrings(L, -1);
  EXPECT_EQ(L.Count(), 4);
}

TEST(Collections, MergeAppendsAllButTheStreamsFirstItem) {
  TMusic Src, Dst;
  AddNamed(Src.Instruments, "A");
  AddNamed(Src.Instruments, "B");
  AddNamed(Dst.Instruments, "X");
  Src.Instruments.Name = "theirs";
  Dst.Instruments.Name = "mine";
  TMemoryStream M;
  Src.Instruments.SaveToStream(M);
  M.SetPosition(0);
  Dst.Instruments.MergeFromStream(M);
  // The stream's first item, its default "-", is skipped, so A and B follow X; the destination
  // keeps its own collection name.
  EXPECT_EQ(Names(Dst.Instruments), (std::vector<std::string>{"-", "X", "A", "B"}));
  EXPECT_EQ(Dst.Instruments.Name, "mine");
}

TEST(Collections, LoadReplacesItemsAndRestoresTheSineOnInstrumentZero) {
  TMusic Src;
  TInstrument* I0 = Src.Instruments.Get(0);
  std::vector<int16_t> D(8, 100);
  // Key 0's sine is freed so the stream holds only key 60; the load still puts the sine back on
  // key 0.
  I0->FreeKeySample(0);
  I0->SetKeySample(60, D.data(), 4);
  AddNamed(Src.Instruments, "second");
  TMemoryStream M;
  Src.Instruments.SaveToStream(M);

  TMusic Dst;
  AddNamed(Dst.Instruments, "gone");
  AddNamed(Dst.Instruments, "gone too");
  M.SetPosition(0);
  Dst.Instruments.LoadFromStream(M);
  EXPECT_EQ(Names(Dst.Instruments), (std::vector<std::string>{"-", "second"}));
  const TInstrument* L0 = Dst.Instruments.Get(0);
  EXPECT_TRUE(L0->HasData(60));
  ASSERT_TRUE(L0->HasData(0));
  EXPECT_EQ(L0->Samples[0].Chunk.Frames, SineSampleFrames);
}

TEST(Collections, ImportOfAMissingFileStillAddsAnItem) {
  TTempFolder T;
  TMusic M;
  EXPECT_EQ(M.Instruments.ImportItem(T.Path("nothing.Instrument")), "");
  // The missing file yields an empty name, yet the count still goes from 1 to 2.
  EXPECT_EQ(M.Instruments.Count(), 2);

  TSystem S(&M, 0);
  S.Name = "Pythagorean";
  S.SaveToFile(T.Path("p.System"));
  EXPECT_EQ(M.Systems.ImportItem(T.Path("p.System")), "Pythagorean");
  EXPECT_EQ(M.Systems.Get(1)->Name, "Pythagorean");
}

TEST(Collections, DamagedStoredCountsLoadNothing) {
  TMusic Src;
  AddNamed(Src.Systems, "one");
  TMemoryStream Sound;
  Src.Systems.SaveToStream(Sound);
  const size_t CountAt = 4 + 1 + 4; // the collection's header: "\r", group, version
  // The stream holds two items, so the counts 0, -1, 3 and 1<<28 each disagree with it; every load
  // must throw before touching the items or the collection name.
  for (int32_t Count : {0, -1, 3, 1 << 28}) {
    std::string B = Sound.Bytes();
    PutInt32At(B, CountAt, Count);
    TMemoryStream In(B);
    TMusic Dst;
    AddNamed(Dst.Systems, "mine");
    Dst.Systems.Name = "kept";
    EXPECT_THROW(Dst.Systems.LoadFromStream(In), EStreamError) << Count;
    EXPECT_EQ(Names(Dst.Systems), (std::vector<std::string>{"-", "mine"})) << Count;
    EXPECT_EQ(Dst.Systems.Name, "kept");
    if (Count != 0) {
      In.SetPosition(0);
      EXPECT_THROW(Dst.Systems.MergeFromStream(In), EStreamError) << Count;
      EXPECT_EQ(Dst.Systems.Count(), 2) << Count;
    }
  }
}
