#include "ArchiveTestFiles.h"
#include "ListingSupport.h"

#include "platform/Convert.h"
#include "platform/Streams.h"

#include <filesystem>

using namespace tonaria;
using namespace tonaria::testing;
using namespace tonaria::archivetest;

namespace {

const std::vector<TMember> Three = {{"readme.txt", 21}, {"songs/Blue.mid", 11}, {"Red.mid", 4}};
const std::vector<TListed> ThreeListed = {{"readme.txt", "readme.txt", fkFile, 21, 0x40},
                                          {"Blue.mid", "songs\\Blue.mid", fkFile, 11, 0x40},
                                          {"Red.mid", "Red.mid", fkFile, 4, 0x40}};

const TArchiveKind AllKinds[] = {akZip, akCab, akZoo, akArj, akArc, akRar, akTar, akAce, akLzh};

std::vector<TListed> ListBytes(TArchiveKind Kind, const std::string& Bytes) {
  TStringList L;
  TFileLister Lister(MakeFilter("*", -1, "", -1), L, lfObjects, 0);
  TMemoryStream S(Bytes);
  Lister.ListArchiveStream(Kind, S, "\\a", "", true);
  return Listed(L);
}

// Every member of an archive file, subfolders of a zip included.
std::vector<TListed> ListArchiveFile(const std::string& Path, int32_t Flags = lfRecurse) {
  TStringList L;
  ListFiles(Path, MakeFilter("*", -1, "", -1), L, Flags | lfObjects | lfArchives, 0);
  return Listed(L);
}

std::vector<std::string> Names(const std::vector<TListed>& V) {
  std::vector<std::string> R;
  for (auto& L : V)
    R.push_back(L.Name);
  return R;
}

TListed File(const std::string& Name, int64_t Size) {
  std::string Str = Name.substr(Name.find_last_of('\\') + 1);
  return {Str, Name, fkFile, Size, 0x40};
}
TListed Folder(const std::string& Name, int64_t Size = 0) {
  std::string Bare = Name.back() == '\\' ? Name.substr(0, Name.size() - 1) : Name;
  return {Bare.substr(Bare.find_last_of('\\') + 1), Name, fkFolder, Size, 0x50};
}

} // namespace

TEST(ArchiveKind, FollowsTheExtensionInAnyCase) {
  struct {
    const char* Path;
    TArchiveKind Kind;
  } Cases[] = {{"\\a\\b.zip", akZip}, {"x.CAB", akCab},      {"x.zoo", akZoo},     {"x.Arj", akArj},
               {"x.arc", akArc},      {"x.rar", akRar},      {"x.tar", akTar},     {"x.ace", akAce},
               {"x.LZH", akLzh},      {"x.zipx", akNone},    {"x.tar.gz", akNone}, {"zip", akNone},
               {"", akNone},          {"\\d.zip\\f", akNone}};
  for (auto& C : Cases)
    EXPECT_EQ(ArchiveKind(C.Path), C.Kind) << C.Path;
}

// Every format's members come with their stored names, sizes and folder marks.
TEST(ArchiveListing, ListsTheMembersOfEachFormat) {
  std::string Zip = FixturePath("songs.zip");
  struct {
    std::string What;
    std::vector<TListed> Got;
    std::vector<TListed> Expected;
  } Cases[] = {
      {"zip",
       ListArchiveFile(Zip),
       {File(Zip + "\\readme.txt", 21), Folder(Zip + "\\songs"),
        File(Zip + "\\songs\\Blue.mid", 11), Folder(Zip + "\\songs\\old"),
        File(Zip + "\\songs\\old\\Red.mid", 4)}},
      {"cab",
       ListArchiveFile(FixturePath("songs.cab")),
       {File("readme.txt", 21), File("songs\\Blue.mid", 11), File("songs\\old\\Red.mid", 4)}},
      {"arj",
       ListArchiveFile(FixturePath("songs.arj")),
       {File("songs\\old\\Red.mid", 4), File("songs\\Blue.mid", 11), Folder("songs\\old"),
        Folder("songs"), File("readme.txt", 21)}},
      {"arc",
       ListArchiveFile(FixturePath("songs.arc")),
       {File("Blue.mid", 11), File("readme.txt", 21)}},
      {"tar (GNU)",
       ListArchiveFile(FixturePath("gnu.tar")),
       {File("readme.txt", 21), Folder("songs\\"), File("songs\\Blue.mid", 11),
        Folder("songs\\old\\"), File("songs\\old\\Red.mid", 4)}},
      {"tar (POSIX magic lists nothing)", ListArchiveFile(FixturePath("posix.tar")), {}},
      {"lzh level 1",
       ListArchiveFile(FixturePath("songs.lzh")),
       {File("readme.txt", 21), File("Blue.mid", 11), File("Red.mid", 4)}},
      {"lzh level 0",
       ListArchiveFile(FixturePath("level0.lzh")),
       {File("readme.txt", 21), File("songs\\Blue.mid", 11)}},
      {"zoo", ListBytes(akZoo, ZooArchive(Three)), ThreeListed},
      {"rar: 0xC0 is a large dictionary, 0xE0 a folder",
       ListBytes(akRar, RarArchive({{"a.txt", 3, 0xC0}, {"dir", 0, 0xE0}, {"dir\\b.txt", 2}})),
       {File("a.txt", 3), Folder("dir"), File("dir\\b.txt", 2)}},
      {"ace: the attribute word, folder bit 0x10",
       ListBytes(akAce,
                 AceArchive({{"a.txt", 3, 0x20}, {"dir", 0, 0x10}, {"dir\\b.txt", 2, 0x01}})),
       {{"a.txt", "a.txt", fkFile, 3, 0x60},
        {"dir", "dir", fkFolder, 0, 0x50},
        {"b.txt", "dir\\b.txt", fkFile, 2, 0x41}}},
  };
  for (auto& C : Cases)
    EXPECT_EQ(C.Got, C.Expected) << C.What;
}

TEST(ArchiveListing, APathIntoAZipListsOneFolderOfIt) {
  std::string Zip = FixturePath("songs.zip");
  struct {
    std::string Path;
    int32_t Flags;
    std::vector<std::string> Names;
  } Cases[] = {
      {Zip, 0, {Zip + "\\readme.txt", Zip + "\\songs"}},
      {Zip + "\\songs", 0, {Zip + "\\songs\\Blue.mid", Zip + "\\songs\\old"}},
      {Zip + "\\SONGS\\Old\\", 0, {Zip + "\\songs\\old\\Red.mid"}},
      {Zip + "/songs/old", 0, {Zip + "\\songs\\old\\Red.mid"}},
      {Zip + "\\nothing", 0, {}},
      {Zip + "\\songs", lfRecurse, Names(ListArchiveFile(Zip))},
  };
  for (auto& C : Cases)
    EXPECT_EQ(Names(ListArchiveFile(C.Path, C.Flags)), C.Names) << C.Path;
}

TEST(ArchiveListing, ZipWithSizesAfterTheDataEndsAfterThatMember) {
  auto Got = ListArchiveFile(FixturePath("sizes-after.zip"));
  // The packed size in its local header is 0, so the walk lands in its data.
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].Str, "readme.txt");
}

TEST(ArchiveListing, KeepsTheZipHeaderFields) {
  TStringList L;
  ListFiles(FixturePath("songs.zip"), MakeFilter("readme.txt", -1, "", -1), L,
            lfObjects | lfArchives, 0);
  ASSERT_EQ(L.Count(), 1);
  const TFileEntry* E = L.Object<TFileEntry>(0);
  EXPECT_EQ(E->Path, FixturePath("songs.zip"));
  EXPECT_EQ(E->PackedSize, 21);
  EXPECT_EQ(E->ArcMethod, 0);
  EXPECT_EQ(E->ArcVersion, 10);
  EXPECT_EQ(E->ArcCrc, 0x60E1440Fu);
  EXPECT_EQ(E->Modified, -1.0);
}

class ArchiveFiles : public TFolderTest {};

TEST_F(ArchiveFiles, RecognisedByExtensionCheckedBySignature) {
  WriteNative(Native + "/A.ZIP", ReadFixture("songs.zip"));
  WriteNative(Native + "/text.zip", "PK but not a zip at all, just text\n");
  WriteNative(Native + "/text.tar", std::string(2048, 'x'));
  EXPECT_EQ(ListArchiveFile(Dir + "\\A.ZIP").size(), 5u);
  EXPECT_TRUE(ListArchiveFile(Dir + "\\text.zip").empty());
  EXPECT_TRUE(ListArchiveFile(Dir + "\\text.tar").empty());
  EXPECT_TRUE(ListArchiveFile(Dir + "\\missing.zip").empty());
}

TEST_F(ArchiveFiles, RecursionListsArchivesFoundInFolders) {
  WriteNative(Native + "/songs.cab", ReadFixture("songs.cab"));
  TStringList L;
  ListFiles(Dir, MakeFilter("*", -1, "", -1), L, lfObjects | lfArchives | lfRecurse, 0);
  auto Got = Listed(L);
  ASSERT_EQ(Got.size(), 4u);
  EXPECT_EQ(Got[0].Kind, fkArchive);
  EXPECT_EQ(Got[0].Name, Dir + "\\songs.cab");
  EXPECT_EQ(Got[3].Name, "songs\\old\\Red.mid");
  // Without recursion the archive is only an entry of its folder.
  ListFiles(Dir, MakeFilter("*", -1, "", -1), L, lfObjects | lfArchives | lfClear, 0);
  EXPECT_EQ(L.Count(), 1);
}

// A damaged archive lists what came before the damage and nothing after it.
TEST(ArchiveListing, DamageEndsTheWalkAfterWhatWasRead) {
  std::vector<size_t> ZooAt, RarAt, AceAt;
  std::string Zoo = ZooArchive(Three, &ZooAt), Rar = RarArchive(Three, &RarAt),
              Ace = AceArchive(Three, &AceAt);
  std::string ZooBadTag = Zoo, RarShort = Rar.substr(0, RarAt[1] + 20);
  ZooBadTag[ZooAt[1]] ^= 1;
  struct {
    const char* What;
    TArchiveKind Kind;
    std::string Bytes;
  } Cases[] = {
      // Cut inside the second member's header.
      {"zip", akZip, ReadFixture("songs.zip").substr(0, 61 + 20)},
      {"cab", akCab, ReadFixture("songs.cab").substr(0, 71 + 8)},
      {"zoo", akZoo, Zoo.substr(0, ZooAt[1] + 20)},
      {"arj", akArj, ReadFixture("songs.arj").substr(0, 134 + 12)},
      {"arc", akArc, ReadFixture("songs.arc").substr(0, 40 + 20)},
      {"rar", akRar, RarShort},
      {"tar", akTar, ReadFixture("gnu.tar").substr(0, 1024 + 300)},
      {"ace", akAce, Ace.substr(0, AceAt[1] + 20)},
      {"lzh", akLzh, ReadFixture("level0.lzh").substr(0, 55 + 10)},
      // A header that fails its check.
      {"zoo tag", akZoo, ZooBadTag},
      {"zip signature", akZip,
       [] {
         std::string B = ReadFixture("songs.zip");
         B[61 + 2] = 9;
         return B;
       }()},
      {"lzh method", akLzh,
       [] {
         std::string B = ReadFixture("level0.lzh");
         B[55 + 3] = 'x';
         return B;
       }()},
      {"ace end of file inside the name", akAce, Ace.substr(0, AceAt[1] + 37)},
      {"zoo end of file inside the name", akZoo, Zoo.substr(0, ZooAt[1] + 41)},
  };
  for (auto& C : Cases) {
    auto Got = ListBytes(C.Kind, C.Bytes);
    ASSERT_EQ(Got.size(), 1u) << C.What;
    EXPECT_EQ(Got[0].Str, C.Kind == akArj   ? "Red.mid"
                          : C.Kind == akArc ? "Blue.mid"
                                            : "readme.txt")
        << C.What;
  }
}

// Stored counts, offsets and sizes that would walk in a circle, walk backwards,
// or ask for more than the file holds.
TEST(ArchiveListing, HostileHeadersEndTheWalk) {
  std::vector<size_t> ZooAt, RarAt;
  std::string ZooLoop = ZooArchive(Three, &ZooAt);
  Put32(ZooLoop, ZooAt[1] + 6, uint32_t(ZooAt[0])); // second entry links back to the first
  std::string ZooSelf = ZooArchive(Three, &ZooAt);
  Put32(ZooSelf, ZooAt[0] + 6, uint32_t(ZooAt[0]));
  std::string RarZero = RarArchive(Three, &RarAt);
  Put16(RarZero, RarAt[1] + 5, 0); // header size 0 and packed size 0: no move
  Put32(RarZero, RarAt[1] + 7, 0);
  std::string RarOther = RarArchive(Three, &RarAt);
  RarOther[RarAt[1] + 2] = 0x7A; // an unknown block of size 0
  Put16(RarOther, RarAt[1] + 5, 0);
  // Ends 3 bytes into the fourth entry that its header counts.
  std::string CabMany = ReadFixture("songs.cab").substr(0, 44 + 27 + 31 + 34 + 3);
  Put16(CabMany, 28, 0xFFFF);
  std::string CabTwo = ReadFixture("songs.cab");
  Put16(CabTwo, 28, 2);
  std::string CabFar = ReadFixture("songs.cab");
  Put32(CabFar, 16, 0xFFFFFFF0);
  std::string ZipLongName = ReadFixture("songs.zip").substr(0, 40);
  Put16(ZipLongName, 26, 0xFFFF);
  Put32(ZipLongName, 18, 0xFFFFFFFF);
  std::string AceEnd = AceArchive(Three);
  Put16(AceEnd, 31 + 33, 0xFFFF);
  std::string ArcHp = ReadFixture("songs.arc");
  ArcHp[1] = 'H';
  ArcHp[2] = 'P';
  std::string ArjEnd = ReadFixture("songs.arj");
  Put16(ArjEnd, 134 + 2, 0);
  struct {
    const char* What;
    TArchiveKind Kind;
    std::string Bytes;
    size_t Count;
  } Cases[] = {
      {"zoo link back", akZoo, ZooLoop, 2},
      {"zoo link to itself", akZoo, ZooSelf, 1},
      {"rar block of size 0", akRar, RarZero, 2},
      {"rar unknown block of size 0", akRar, RarOther, 1},
      {"cab counting more entries than it holds", akCab, CabMany, 3},
      {"cab counting fewer entries than it holds", akCab, CabTwo, 2},
      {"cab entries beyond the end", akCab, CabFar, 0},
      {"zip name longer than the file", akZip, ZipLongName, 1},
      {"ace name length 0xFFFF", akAce, AceEnd, 0},
      {"arc beginning 0x1A 'H' 'P'", akArc, ArcHp, 0},
      {"arj header size 0 is the end", akArj, ArjEnd, 1},
      {"empty", akZip, "", 0},
  };
  for (auto& C : Cases)
    for (TArchiveKind Kind : AllKinds) {
      std::vector<TListed> Got;
      ASSERT_NO_THROW(Got = ListBytes(Kind, C.Bytes)) << C.What << " as kind " << Kind;
      if (Kind == C.Kind) {
        EXPECT_EQ(Got.size(), C.Count) << C.What;
      }
    }
}

// The one failure that is not quiet: a tar size field that is no whole
// number raises the conversion error through the whole listing, after the
// members before it were listed.
TEST(ArchiveListing, TarSizeThatIsNoNumberRaisesToTheCaller) {
  const std::string Sizes[] = {"zzzzzzzzzzz", "0000000001x",
                               std::string("\x80\0\0\0\0\0\0\0\0\0\x01", 11), "99999999999"};
  std::filesystem::path P = std::filesystem::temp_directory_path() / "tonaria-bad-size.tar";
  for (const std::string& Size : Sizes) {
    std::string TarBad = ReadFixture("gnu.tar");
    TarBad.replace(1024 + 124, 11, Size);
    WriteNative(P.string(), TarBad);
    TStringList L;
    EXPECT_THROW(
        ListFiles(NativeToDevice(P.string()), MakeFilter("*", -1, "", -1), L, lfArchives, 0),
        EConvertError)
        << ::testing::PrintToString(Size);
    ASSERT_EQ(L.Count(), 1) << ::testing::PrintToString(Size);
    EXPECT_EQ(L[0], "readme.txt");
  }
  std::filesystem::remove(P);
}

namespace {

// Counts the bytes a lister takes from its archive.
class TCountingStream : public TMemoryStream {
public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* Buffer, int64_t Count) override {
    int64_t N = TMemoryStream::Read(Buffer, Count);
    Taken += N;
    return N;
  }
  int64_t Taken = 0;
};

} // namespace

// Names that run on through the headers behind them: each entry keeps its
// 255 characters, and the walk takes each byte of the archive a bounded
// number of times instead of once per entry that overlaps it.
TEST(ArchiveListing, LongNamesAreReadOnlyAsFarAsTheyAreKept) {
  const std::string Zoo = LongNameZoo(2000), Ace = LongNameAce(400000), Rar = LongNameRar(400000);
  struct {
    const char* What;
    TArchiveKind Kind;
    const std::string& Bytes;
    int64_t Count;
    size_t NameSize; // of the second member
  } Cases[] = {
      // The last entry's name is the closing byte 0: no member.
      {"zoo names that run on to the end", akZoo, Zoo, 2000, FileEntryTextMax},
      // A block whose name would pass the end of the file ends the listing.
      {"ace names of 65000 bytes", akAce, Ace, (int64_t(Ace.size()) - 31 - 65035) / 35 + 1,
       FileEntryTextMax},
      {"rar names of 65000 bytes", akRar, Rar, (int64_t(Rar.size()) - 20) / 32, 3},
  };
  for (auto& C : Cases) {
    TStringList L;
    TFileLister Lister(MakeFilter("*", -1, "", -1), L, lfObjects, 0);
    TCountingStream S(C.Bytes);
    Lister.ListArchiveStream(C.Kind, S, "\\a", "", true);
    EXPECT_EQ(L.Count(), C.Count) << C.What;
    EXPECT_LE(S.Taken, 3 * int64_t(C.Bytes.size()) + 256 * 1024) << C.What;
    ASSERT_GE(L.Count(), 2) << C.What;
    EXPECT_EQ(L.Object<TFileEntry>(1)->Name.size(), C.NameSize) << C.What;
  }
}

// Inputs the fuzz target turned up stay in the suite: each is listed as
// every kind without fault (a tar size that is no number raises, as it must).
TEST(ArchiveListing, FoundInputsListWithoutFault) {
  std::filesystem::path Found = std::string(TONARIA_TEST_DATA) + "/fixtures/found";
  ASSERT_TRUE(std::filesystem::is_directory(Found));
  for (auto& F : std::filesystem::directory_iterator(Found)) {
    std::string Bytes = ReadNative(F.path().string());
    for (TArchiveKind Kind : AllKinds) {
      try {
        ListBytes(Kind, Bytes);
      } catch (const EConvertError&) {
        EXPECT_EQ(Kind, akTar) << F.path(); // a tar size that is no number
      }
    }
  }
}
