/*
 * Tests ListFiles against a temporary tree that FolderListing's SetUp builds. They check which
 * entries a folder, pattern or drive list yields, how the flags shape each string, the summary it
 * returns and the entry copies attached under lfObjects. Further tests cover the filter
 * predicates, FileTimeToDate and FindFirst/FindNext on a missing folder. Each TEST_F starts from a
 * fresh folder holding two subfolders and three files, plus one file inside alpha. Several tests
 * add to that tree before they list it.
 */
#include "ListingSupport.h"

#include "platform/FindFiles.h"
#include "routines/StringRoutines.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonaria;
using namespace tonaria::testing;

namespace {

// The include half has two masks joined by ';', and the bare "*" covers any name. The exclude mask
// is empty, so nothing is excluded.
const TFileFilter All = MakeFilter("*.*;*", -1, "", -1);

// Copies only the strings, in list order, so the results can be compared with a plain vector; any
// attached entries are ignored.
std::vector<std::string> Strings(const TStringList& L) {
  std::vector<std::string> R;
  for (int32_t I = 0; I < L.Count(); ++I)
    R.push_back(L[I]);
  return R;
}

// Uses a fresh list each time. A FolderLimit of 0 leaves recursion unbounded, as the first case of
// RecursionAndFolderLimit shows.
std::vector<std::string> List(const std::string& Folders, int32_t Flags,
                              const TFileFilter& Filter = All, int32_t FolderLimit = 0) {
  TStringList L;
  ListFiles(Folders, Filter, L, Flags, FolderLimit);
  return Strings(L);
}

using Names = std::vector<std::string>;

// The tests rely on these counts: 5 root entries (2 folders, 3 files), two .mid names that differ
// in case, and inner.mid of size 7 as alpha's only entry.
class FolderListing : public TFolderTest {
protected:
  void SetUp() override {
    MakeFolder("beta");
    MakeFolder("alpha");
    MakeFile("song.mid", 5);
    MakeFile("Tune.MID", 3);
    MakeFile("notes.txt", 9);
    MakeFile("alpha/inner.mid", 7);
  }
};

} // namespace

// The file browser's two calls: every folder with its entry copy, then the
// files that match the browser's mask, each with its entry copy.
TEST_F(FolderListing, FoldersThenMatchingFilesAsTheBrowserAsks) {
  TStringList L;
  // The expected result has no "stale", so a bit in 0x209 empties the list before the folders are
  // added; the second call, 0x11, then appends without clearing.
  L.Add("stale");
  ListFiles(Dir, MakeFilter("*.*;*", -1, "", -1), L, 0x209, 0);
  // Tune.MID passes "*.mid", so the mask ignores case.
  ListFiles(Dir, MakeFilter("*.mid", -1, "", -1), L, 0x11, 0);
  EXPECT_EQ(Strings(L), (Names{"alpha", "beta", "Tune.MID", "song.mid"}));
  auto Got = Listed(L);
  // A folder's Name is its full device path, its Size is 0 and its Attr is faDirectory.
  EXPECT_EQ(Got[0], (TListed{"alpha", Dir + "\\alpha", fkFolder, 0, faDirectory}));
  EXPECT_EQ(Got[3], (TListed{"song.mid", Dir + "\\song.mid", fkFile, 5, 0}));
  // Path is the folder that was searched, with no trailing separator. Modified is a day count like
  // FileTimeToDate's, and PackedSize -1 with ArcCrc 0xFFFFFFFF is what a plain folder entry
  // carries.
  const TFileEntry* E = L.Object<TFileEntry>(3);
  EXPECT_EQ(E->Path, Dir);
  EXPECT_GT(E->Modified, 40000.0); // after 2009
  EXPECT_EQ(E->PackedSize, -1);
  EXPECT_EQ(E->ArcCrc, 0xFFFFFFFFu);
}

// Each case lists the same root through a different spelling: a trailing separator, '/'
// separators, or "." and ".." steps. The semicolon case lists alpha twice and beta once, and beta
// adds nothing because it is empty.
TEST_F(FolderListing, PiecesAreExpandedAndSplitAtSemicolons) {
  Names Root = {"alpha", "beta", "notes.txt", "song.mid", "Tune.MID"};
  struct {
    std::string Folders;
    Names Expected;
  } Cases[] = {
      {Dir, Root},
      {Dir + "\\", Root},
      {Native, Root}, // '/' works like '\'
      {Dir + "\\beta\\..\\.\\", Root},
      {Dir + "\\alpha;" + Dir + "\\beta;" + Dir + "\\alpha", {"inner.mid", "inner.mid"}},
      {Dir + "\\missing", {}},
      {"\\", {}}, // the root loses its backslash and the empty rest is no folder
  };
  // Both sides are sorted, so only the set of names is compared and not the search order.
  for (auto& C : Cases) {
    auto Got = List(C.Folders, 0);
    std::sort(Got.begin(), Got.end());
    auto Want = C.Expected;
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Got, Want) << C.Folders;
  }
}

// lfFolderPart matters only together with lfFullPath, lfNoExt is dropped once lfFullPath is set,
// and lfUpper wins when both case flags are given.
TEST_F(FolderListing, StringFormsAndCaseFolding) {
  std::string F = Dir + "\\notes.txt";
  TFileFilter Notes = MakeFilter("notes.txt", -1, "", -1);
  struct {
    int32_t Flags;
    std::string Expected;
  } Cases[] = {
      {0, "notes.txt"},
      {lfFullPath, F},
      {lfFullPath | lfFolderPart, Dir},
      {lfFolderPart, "notes.txt"},
      {lfNoExt, "notes"},
      {lfNoExt | lfFullPath, F},
      {lfUpper, "NOTES.TXT"},
      {lfUpper | lfLower, "NOTES.TXT"},
      {lfLower | lfFullPath, LowerCase(F)},
  };
  for (auto& C : Cases)
    EXPECT_EQ(List(Dir, C.Flags, Notes), Names{C.Expected}) << std::hex << C.Flags;

  // Folding reaches strings already in the list, and Count includes them.
  TStringList L;
  // The string "Before" is already present, so the upper-casing and the returned Count both take
  // in strings that earlier calls put there.
  L.Add("Before");
  TListSummary S = ListFiles(Dir, Notes, L, lfUpper, 0);
  EXPECT_EQ(Strings(L), (Names{"BEFORE", "NOTES.TXT"}));
  EXPECT_EQ(S.Count, 2);
}

// With neither flag, or with both, the list holds all 5 root entries; each flag alone keeps only
// the 2 folders or the 3 files.
TEST_F(FolderListing, FolderAndFileSelection) {
  struct {
    int32_t Flags;
    size_t Count;
  } Cases[] = {{0, 5}, {lfFolders, 2}, {lfFiles, 3}, {lfFolders | lfFiles, 5}};
  for (auto& C : Cases)
    EXPECT_EQ(List(Dir, C.Flags).size(), C.Count) << C.Flags;
}

TEST_F(FolderListing, SummaryCountsEveryEntryThatPassesTheFilter) {
  TStringList L;
  // alpha holds only inner.mid, so MinSize is that file's size, 7.
  TListSummary S = ListFiles(Dir + "\\alpha", All, L, 0, 0);
  EXPECT_EQ(S.MinSize, 7);
  MakeFolder("three");
  MakeFile("three/a", 5);
  MakeFile("three/b", 3);
  MakeFile("three/c", 9);
  // Without lfClear, alpha's entry from the call above would still be in L.
  S = ListFiles(Dir + "\\three", All, L, lfClear, 0);
  EXPECT_EQ(S.Count, 3);
  // The file sizes are 5, 3 and 9, so the minimum is 3, the maximum is 9 and the total is 17.
  EXPECT_EQ(S.MinSize, 3);
  EXPECT_EQ(S.MaxSize, 9);
  EXPECT_EQ(S.TotalSize, 17);
  EXPECT_EQ(S.Attrs, 0);
  EXPECT_GT(S.ModifiedFirst, 40000.0);
  EXPECT_GE(S.ModifiedLast, S.ModifiedFirst);
  // A subfolder is counted although lfFiles leaves it out of the list.
  MakeFolder("three/sub");
  // Count stays 3, the number of strings in the list. MinSize 0 and Attrs faDirectory show that
  // the new folder still went into the size and attribute figures.
  S = ListFiles(Dir + "\\three", All, L, lfClear | lfFiles, 0);
  EXPECT_EQ(S.Count, 3);
  EXPECT_EQ(S.MinSize, 0);
  EXPECT_EQ(S.Attrs, faDirectory);
}

TEST_F(FolderListing, RecursionAndFolderLimit) {
  MakeFolder("alpha/deep");
  MakeFile("alpha/deep/d.mid", 1);
  MakeFile("beta/b.mid", 1);
  TFileFilter Mid = MakeFilter("*.mid", -1, "", -1);
  struct {
    int32_t Limit;
    Names Expected;
  } Cases[] = {
      {0, {"inner.mid", "d.mid", "b.mid", "song.mid", "Tune.MID"}},
      // Search order: alpha, alpha\deep, beta; only the first two are entered.
      {2, {"inner.mid", "d.mid", "song.mid", "Tune.MID"}},
      {1, {"inner.mid", "song.mid", "Tune.MID"}},
  };
  // Results are sorted before comparing, because the limit decides which names appear, not their
  // order.
  for (auto& C : Cases) {
    auto Got = List(Dir, lfRecurse, Mid, C.Limit);
    std::sort(Got.begin(), Got.end());
    auto Want = C.Expected;
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Got, Want) << C.Limit;
  }
}

// "up" links back to the root and "side" links to alpha, so the walk could reach both folders
// again through the links. The expected list has each .mid file once.
TEST_F(FolderListing, ALinkBackUpDoesNotMakeTheWalkEndless) {
  std::filesystem::create_directory_symlink(Native, Native + "/alpha/up");
  std::filesystem::create_directory_symlink(Native + "/alpha", Native + "/beta/side");
  auto Got = List(Dir, lfRecurse | lfFiles, MakeFilter("*.mid", -1, "", -1));
  // Each folder is entered once, whichever way the walk reaches it.
  EXPECT_EQ(Got, (Names{"Tune.MID", "inner.mid", "song.mid"}));
}

// With lfPattern the last component is a mask. Without lfPattern, "*.mid" names a folder that does
// not exist and lists nothing. With lfRecurse added, the pattern still does not reach alpha's
// inner.mid.
TEST_F(FolderListing, Patterns) {
  struct {
    std::string Piece;
    int32_t Flags;
    Names Expected;
  } Cases[] = {
      {Dir + "\\*.mid", lfPattern, {"Tune.MID", "song.mid"}}, // in the search's order
      {Dir + "\\s?ng.*", lfPattern, {"song.mid"}},
      {Dir + "\\notes.txt", lfPattern, {"notes.txt"}},
      {Dir + "\\alpha", lfPattern, {"alpha", "inner.mid"}}, // the folder itself, then its entries
      {Dir + "\\*.mid", 0, {}},
      {Dir + "\\*.mid", lfPattern | lfRecurse, {"Tune.MID", "song.mid"}},
  };
  for (auto& C : Cases)
    EXPECT_EQ(List(C.Piece, C.Flags), C.Expected) << C.Piece;

  // Entries found through a pattern carry the folder searched.
  TStringList L;
  ListFiles(Dir + "\\*.txt", All, L, lfPattern | lfObjects, 0);
  ASSERT_EQ(L.Count(), 1);
  // A pattern match carries the searched folder with its trailing backslash. Entries read from
  // inside a folder given by name carry that folder without one.
  EXPECT_EQ(L.Object<TFileEntry>(0)->Path, Dir + "\\");
  ListFiles(Dir + "\\alpha", All, L, lfPattern | lfObjects | lfClear, 0);
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Object<TFileEntry>(0)->Path, Dir + "\\");
  EXPECT_EQ(L.Object<TFileEntry>(1)->Path, Dir + "\\alpha");
}

TEST_F(FolderListing, HiddenAndSystemEntriesAppearDotsNever) {
  MakeFile(".hidden", 1);
  ASSERT_EQ(::mkfifo((Native + "/pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(Native + "/nowhere", Native + "/dangling");
  MakeFile("locked.txt", 1);
  ::chmod((Native + "/locked.txt").c_str(), 0444);
  TStringList L;
  ListFiles(Dir, All, L, lfObjects, 0);
  std::map<std::string, int32_t> Attr;
  for (auto& E : Listed(L))
    Attr[E.Str] = E.Attr;
  EXPECT_EQ(Attr.count("."), 0u);
  EXPECT_EQ(Attr.count(".."), 0u);
  // A leading dot gives faHidden. A FIFO gives exactly faSysFile, and a link to a missing target
  // has at least that bit set.
  EXPECT_EQ(Attr[".hidden"], faHidden);
  EXPECT_EQ(Attr["pipe"], faSysFile);
  EXPECT_EQ(Attr["dangling"] & faSysFile, faSysFile);
  EXPECT_EQ(Attr["alpha"], faDirectory);
  // Only a user who may not write the file sees it read-only.
  EXPECT_EQ(Attr["locked.txt"], ::geteuid() == 0 ? 0 : faReadOnly);
}

TEST_F(FolderListing, ClearReleasesTheEntryCopies) {
  TStringList L;
  ListFiles(Dir, All, L, lfObjects, 0);
  ASSERT_EQ(L.Count(), 5);
  // lfClear drops the earlier five strings with their entries, and only alpha's entry remains.
  ListFiles(Dir + "\\alpha", All, L, lfObjects | lfClear, 0);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(L.Object<TFileEntry>(0)->Name, Dir + "\\alpha\\inner.mid");
  // A call with lfClear but without lfObjects leaves the new string with no entry attached.
  ListFiles(Dir + "\\alpha", All, L, lfClear, 0);
  EXPECT_FALSE(L.HasObject(0));
}

TEST(Drives, AnEmptyPieceListsTheDriveLetters) {
  TStringList L;
  // Every drive entry has Size -1, so MinSize is -1 and TotalSize is 26 × -1 = -26.
  TListSummary S = ListFiles("", All, L, lfObjects, 0);
  ASSERT_EQ(S.Count, 26);
  EXPECT_EQ(L[0], "A:");
  EXPECT_EQ(L[25], "Z:");
  const TFileEntry* E = L.Object<TFileEntry>(2);
  EXPECT_EQ(E->Name, "C:\\");
  EXPECT_EQ(E->Kind, fkRamDrive);
  EXPECT_EQ(E->Label, "RAM Drive");
  EXPECT_EQ(E->Size, -1);
  EXPECT_EQ(E->Attr, 0x10);
  EXPECT_EQ(E->Path, "");
  EXPECT_EQ(E->Modified, -1.0);
  EXPECT_EQ(S.MinSize, -1);
  EXPECT_EQ(S.TotalSize, -26);
  // One empty piece among others: ';' alone is two of them.
  EXPECT_EQ(List(";", 0).size(), 52u);
  EXPECT_EQ(List("", lfFullPath | lfFolderPart)[0], "A:\\");
}

// The entry has Name "\dir\Song.mid", Size 100, the times 10/20/30 and Attr 0x10. The cases show
// that masks test only the last path component and ignore case, that size and time bounds are
// inclusive, and that a bound left out does not restrict.
TEST(Filter, EachTestOfAHalf) {
  TFileEntry E;
  InitEntry(E);
  E.Name = "\\dir\\Song.mid";
  E.Size = 100;
  E.Created = 10.0;
  E.Accessed = 20.0;
  E.Modified = 30.0;
  E.Attr = 0x10;
  auto Half = [](std::string Mask) {
    TFilterPart P = MakeFilter(Mask, -1, "", -1).Include;
    return P;
  };
  struct {
    const char* What;
    TFilterPart Part;
    bool Match;
  } Cases[] = {
      {"mask", Half("*.MID"), true},
      {"mask list", Half("*.wav; *.mid"), true},
      {"folder plays no part", Half("dir*"), false},
      {"empty mask", Half(""), false},
      {"exact size", {.Mask = "*", .MinSize = 100, .MaxSize = 100}, true},
      {"too small", {.Mask = "*", .MinSize = 101}, false},
      {"too large", {.Mask = "*", .MaxSize = 99}, false},
      {"created in range", {.Mask = "*", .CreatedFrom = 10, .CreatedTo = 10}, true},
      {"created later", {.Mask = "*", .CreatedFrom = 10.5}, false},
      {"accessed earlier", {.Mask = "*", .AccessedTo = 19.9}, false},
      {"modified in range", {.Mask = "*", .ModifiedFrom = 29, .ModifiedTo = 31}, true},
      {"modified later", {.Mask = "*", .ModifiedFrom = 31}, false},
      {"attr 0x10 allows 0x10", {.Mask = "*", .Attr = 0x10}, true},
      {"attr 0x20 lacks 0x10", {.Mask = "*", .Attr = 0x20}, false},
  };
  for (auto& C : Cases)
    EXPECT_EQ(MatchesFilterPart(E, C.Part), C.Match) << C.What;

  // An attribute set accepts entries whose bits are all among its own.
  TFilterPart Folders = Half("*");
  // The entry passes only if all its attribute bits are among the part's bits. For example, 0
  // passes, while 0x11 fails on 0x01.
  Folders.Attr = 0x10;
  for (auto [Attr, Match] : {std::pair{0x10, true}, {0, true}, {0x11, false}, {0x20, false}}) {
    E.Attr = Attr;
    EXPECT_EQ(MatchesFilterPart(E, Folders), Match) << Attr;
  }

  E.Attr = 0;
  // The include half must match and the exclude half must not. "s*" excludes Song.mid regardless
  // of case, and an empty include mask admits nothing.
  EXPECT_TRUE(MatchesFilter(E, MakeFilter("*", -1, "", -1))); // empty Exclude excludes nothing
  EXPECT_FALSE(MatchesFilter(E, MakeFilter("*", -1, "s*", -1)));
  EXPECT_FALSE(MatchesFilter(E, MakeFilter("", -1, "", -1)));
}

TEST(FileTimeToDate, DaysSinceTheEndOf1899) {
  // Splits a 64-bit count of 100 ns ticks into the two 32-bit halves of a TFileTime.
  auto Ft = [](uint64_t Ticks) {
    TFileTime T;
    T.LowDateTime = uint32_t(Ticks);
    T.HighDateTime = uint32_t(Ticks >> 32);
    return T;
  };
  // One day is 86400 s × 10^7 ticks per second, and 10000 ticks make one millisecond.
  constexpr uint64_t Day = 864000000000ULL;
  constexpr uint64_t Unix = 116444736000000000ULL; // 1970-01-01
  struct {
    uint64_t Ticks;
    double Date;
  } Cases[] = {
      {Unix, 25569.0},
      {Unix + Day / 2, 25569.5},
      {Unix + Day + Day / 4 + 10000, 25570.25 + 1.0 / 86400000.0}, // a millisecond counts
      {Unix - 25569 * Day, 0.0},                                   // 30 December 1899
      {Unix - 25569 * Day - Day + Day / 4, -1.25},                 // 29 December 1899, 6:00
      {0, -109205.0},                                              // 1 January 1601
      {0x8000000000000000ULL, -1.0},                               // beyond the calendar
      {0x7FFFFFFFFFFFFFFFULL, -1.0},                               // after the year 9999
  };
  for (auto& C : Cases)
    EXPECT_DOUBLE_EQ(FileTimeToDate(Ft(C.Ticks)), C.Date) << C.Ticks;

  TSystemTime St;
  // 59 days after 1 January 1970 is 1 March (31 + 28 days). 3723004 ms is 1 h (3600000) + 2 min
  // (120000) + 3 s (3000) + 4 ms.
  ASSERT_TRUE(FileTimeToSystemTime(Ft(Unix + 59 * Day + 3723004 * 10000ULL), St));
  EXPECT_EQ(St.Year, 1970);
  EXPECT_EQ(St.Month, 3);
  EXPECT_EQ(St.Day, 1);
  EXPECT_EQ(St.DayOfWeek, 0); // a Sunday
  EXPECT_EQ(St.Hour, 1);
  EXPECT_EQ(St.Minute, 2);
  EXPECT_EQ(St.Second, 3);
  EXPECT_EQ(St.Milliseconds, 4);
}

TEST(FolderSearch, PathsThatGoNowhere) {
  // A last component with a drive colon has itself as its folder part: the
  // archive side must still end.
  for (const char* P : {"\\tmp\\x:", "\\tmp\\x:\\y", "\\nothere\\a.zip\\in", "abc:"})
    EXPECT_EQ(List(P, lfArchives | lfPattern).size(), 0u) << P;
  TSearchRec F;
  // FindNext is still called on the record after FindFirst has failed, and it must report failure
  // as well.
  EXPECT_NE(FindFirst("\\nothere\\*", faAnyFile, F), 0);
  EXPECT_NE(FindNext(F), 0);
}
