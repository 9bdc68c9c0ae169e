#pragma once
// The general folder lister: walks folders (optionally their subfolders, the
// drive letters and archives as if they were folders), tests each entry
// against a two-sided filter and appends one string per accepted entry to a
// string list, optionally with a copy of the entry's record as its object.
// User-interface thread.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "platform/FindFiles.h"
#include "routines/StringList.h"

namespace tonaria {

class TStream;

// A mask, and the name of an archive member, hold at most this many
// characters; a longer value is cut. Paths of the folder search are whole.
constexpr size_t FileEntryTextMax = 255;

struct TFileEntry {
  int32_t Kind = 0;  // fk* below
  std::string Path;  // the listed folder, or the archive file of a member
  std::string Name;  // full path of the entry
  std::string Label; // drives only
  int64_t Size = -1;
  double Created = -1.0; // days since 30 December 1899; -1.0 = none
  double Accessed = -1.0;
  double Modified = -1.0;
  int32_t Attr = -1;
  uint16_t ArcMethod = 0;
  uint16_t ArcVersion = 0;
  uint16_t ArcFlags = 0;
  int64_t PackedSize = -1;
  uint32_t ArcCrc = 0xFFFFFFFF;
};

constexpr int32_t fkNone = 0;
constexpr int32_t fkFloppy = 1;
constexpr int32_t fkHardDisk = 2;
constexpr int32_t fkMapped = 3;
constexpr int32_t fkCdDvd = 4;
constexpr int32_t fkRamDrive = 5;
constexpr int32_t fkFolder = 6;
constexpr int32_t fkArchive = 7;
constexpr int32_t fkFile = 8;

struct TFilterPart {
  std::string Mask; // masks separated by ',' or ';'; empty matches nothing
  int64_t MinSize = -1, MaxSize = -1;
  double CreatedFrom = -1.0, CreatedTo = -1.0;
  double AccessedFrom = -1.0, AccessedTo = -1.0;
  double ModifiedFrom = -1.0, ModifiedTo = -1.0;
  int32_t Attr = -1; // the bits an entry may carry; -1 = no test
};

struct TFileFilter {
  TFilterPart Include;
  TFilterPart Exclude;
};

struct TListSummary {
  int32_t Count = 0;
  int64_t TotalSize = 0;
  int64_t MaxSize = 0;
  int64_t MinSize = 0;
  double CreatedLast = 0.0, CreatedFirst = 0.0;
  double AccessedLast = 0.0, AccessedFirst = 0.0;
  double ModifiedLast = 0.0, ModifiedFirst = 0.0;
  int32_t Attrs = 0;
};

// The archive formats the lister walks, numbered 1 to 9 in the order of
// ArchiveKind's extensions.
enum TArchiveKind : int32_t {
  akNone,
  akZip,
  akCab,
  akZoo,
  akArj,
  akArc,
  akRar,
  akTar,
  akAce,
  akLzh
};

constexpr int32_t lfObjects = 0x1;
constexpr int32_t lfRecurse = 0x2;
constexpr int32_t lfArchives = 0x4;
constexpr int32_t lfFolders = 0x8;
constexpr int32_t lfFiles = 0x10;
constexpr int32_t lfPattern = 0x20;
constexpr int32_t lfFullPath = 0x40;
constexpr int32_t lfFolderPart = 0x80;
constexpr int32_t lfNoExt = 0x100;
constexpr int32_t lfClear = 0x200;
constexpr int32_t lfUpper = 0x400;
constexpr int32_t lfLower = 0x800;

// Lists every ';'-separated piece of Folders into Strings. With lfClear the
// entry copies that Strings carries are released and Strings is emptied first.
// With lfArchives, a tar archive whose size field is no whole number raises
// EConvertError (platform/Convert.h); what was listed before it stays.
TListSummary ListFiles(const std::string& Folders, const TFileFilter& Filter, TStringList& Strings,
                       int32_t Flags, int32_t FolderLimit);
TFileFilter MakeFilter(const std::string& Mask, int32_t Attr, const std::string& ExcludeMask,
                       int32_t ExcludeAttr);
bool MatchesFilter(const TFileEntry& Entry, const TFileFilter& Filter);
bool MatchesFilterPart(const TFileEntry& Entry, const TFilterPart& Half);
// -1.0 for a time the calendar cannot hold (before 1601 or after 9999).
double FileTimeToDate(const TFileTime& Time);
void InitEntry(TFileEntry& Entry);
void FixSlashes(std::string& S);

// The state of one ListFiles call, shared by its inner routines; the archive
// listers (routines/Archives.cpp) are among them.
class TFileLister {
public:
  TFileLister(const TFileFilter& Filter, TStringList& Strings, int32_t Flags, int32_t FolderLimit)
      : FFilter(Filter), FStrings(Strings), FFlags(Flags), FFolderLimit(FolderLimit) {}

  TListSummary Summary;
  std::string Current; // the expanded piece of Folders, without trailing '\'
  int32_t FolderCount = 0;

  void SearchFolder(const std::string& Folder, const std::string& Pattern, bool Recurse);
  // Marks the listed folder itself as entered, before a recursive walk of it.
  void EnterFolder(const std::string& Folder);
  void ListDrives();
  void AddEntry(TFileEntry&& Entry);

  // An archive file, or a path that leads into one; lists nothing otherwise.
  void ListArchive(std::string Path, bool Recurse);
  // The member walk of archive kind Kind over an open archive; ListArchive
  // opens the file and calls it. Never reads outside S; time and
  // memory grow with the size of S alone. Damage ends the walk quietly, but
  // for a tar size field that is no whole number: EConvertError, which
  // reaches the caller of ListFiles.
  void ListArchiveStream(TArchiveKind Kind, TStream& S, const std::string& ArchivePath,
                         const std::string& Inner, bool Recurse);

private:
  void ListArchiveFile(TArchiveKind Kind, const std::string& ArchivePath, const std::string& Inner,
                       bool Recurse);

  TFileFilter FFilter;
  TStringList& FStrings;
  int32_t FFlags;
  int32_t FFolderLimit;
  bool FCounted = false;
  // Folders entered by the recursion: a link that leads back up is not
  // entered a second time.
  std::set<std::pair<uint64_t, uint64_t>> FEntered;
};

// The kind of the extensions .zip, .cab, .zoo, .arj, .arc, .rar, .tar, .ace,
// .lzh in any case; akNone for every other extension.
TArchiveKind ArchiveKind(const std::string& Path);

} // namespace tonaria
