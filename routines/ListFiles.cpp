/*
 * Lists folders, masks, drive letters and archive paths into a string list. ListFiles splits its
 * argument at ';' and runs one TFileLister over every piece. SearchFolder and ListDrives build
 * entry records, as the archive walkers do for members, and every record goes through AddEntry.
 * AddEntry filters the record, appends the chosen string and updates Summary. FEntered lasts the
 * whole call, while FolderCount lasts one piece.
 */
#include "routines/ListFiles.h"

#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "routines/MaskRoutines.h"
#include "routines/PathRoutines.h"
#include "routines/StringRoutines.h"

namespace tonaria {

namespace {

void CutText(std::string& S) {
  if (S.size() > FileEntryTextMax) S.resize(FileEntryTextMax);
}

// -1.0 on either side means no bound, and a value equal to a bound passes.
bool InBounds(double V, double From, double To) {
  if (From != -1.0 && V < From) return false;
  if (To != -1.0 && V > To) return false;
  return true;
}

const char* DriveLabel(int32_t Kind) {
  switch (Kind) {
  case fkFloppy:
    return "Floppy Drive";
  case fkHardDisk:
    return "Hard Patition";
  case fkMapped:
    return "Maped Folder";
  case fkCdDvd:
    return "CD/DVD Drive";
  case fkRamDrive:
    return "RAM Drive";
  default:
    return "";
  }
}

} // namespace

void InitEntry(TFileEntry& Entry) {
  Entry = TFileEntry{};
}

TFileFilter MakeFilter(const std::string& Mask, int32_t Attr, const std::string& ExcludeMask,
                       int32_t ExcludeAttr) {
  TFileFilter F;
  F.Include.Mask = Mask;
  F.Include.Attr = Attr;
  F.Exclude.Mask = ExcludeMask;
  F.Exclude.Attr = ExcludeAttr;
  CutText(F.Include.Mask);
  CutText(F.Exclude.Mask);
  return F;
}

// Every test must pass. Sizes and dates take -1 as no bound, so an entry whose Size is -1 fails
// any MinSize of 0 or more.
bool MatchesFilterPart(const TFileEntry& Entry, const TFilterPart& Half) {
  if (!MatchesMaskList(Entry.Name, Half.Mask, TCharSet{',', ';'})) return false;
  if (Half.MinSize != -1 && Entry.Size < Half.MinSize) return false;
  if (Half.MaxSize != -1 && Entry.Size > Half.MaxSize) return false;
  if (!InBounds(Entry.Created, Half.CreatedFrom, Half.CreatedTo)) return false;
  if (!InBounds(Entry.Accessed, Half.AccessedFrom, Half.AccessedTo)) return false;
  if (!InBounds(Entry.Modified, Half.ModifiedFrom, Half.ModifiedTo)) return false;
  // The entry may carry only bits of Half.Attr: with 0x30, an entry of 0x21 gives 0x31 and fails.
  if (Half.Attr != -1 && (Half.Attr | Entry.Attr) != Half.Attr) return false;
  return true;
}

bool MatchesFilter(const TFileEntry& Entry, const TFileFilter& Filter) {
  return MatchesFilterPart(Entry, Filter.Include) && !MatchesFilterPart(Entry, Filter.Exclude);
}

// -1.0 when no calendar date results, the value TFileEntry uses for none.
double FileTimeToDate(const TFileTime& Time) {
  TSystemTime St;
  double D;
  if (!FileTimeToSystemTime(Time, St)) return -1.0;
  if (!TryEncodeDateTime(St.Year, St.Month, St.Day, St.Hour, St.Minute, St.Second, St.Milliseconds,
                         D))
    return -1.0;
  return D;
}

void TFileLister::AddEntry(TFileEntry&& Entry) {
  // Paths stay whole, so that the filter sees the whole name and every file
  // the system allows is listed: the system bounds them, and the archive
  // walkers keep only the first FileEntryTextMax bytes of a member's name.
  if (!MatchesFilter(Entry, FFilter)) return;
  bool IsFolder = (Entry.Attr & faDirectory) != 0;
  // With neither lfFolders nor lfFiles set, every kind is selected.
  bool Selected = ((FFlags & lfFolders) && IsFolder) || ((FFlags & lfFiles) && !IsFolder) ||
                  !(FFlags & (lfFolders | lfFiles));
  if (Selected) {
    std::string S;
    // lfFullPath gives the folder part or the whole name. Otherwise the string is the bare name,
    // or for a name such as 'C:\' just 'C:'.
    if ((FFlags & lfFullPath) && (FFlags & lfFolderPart))
      S = PathDir(Entry.Name, psDevice);
    else if (FFlags & lfFullPath)
      S = Entry.Name;
    else if (FFlags & lfNoExt)
      S = PathNameOnly(Entry.Name, psDevice);
    else if (Entry.Name.size() <= 3)
      S = ExcludeTrailingBackslash(Entry.Name);
    else
      S = PathName(ExcludeTrailingBackslash(Entry.Name), psDevice);
    if (FFlags & lfObjects)
      FStrings.AddObject(std::move(S), Entry);
    else
      FStrings.Add(std::move(S));
  }
  // Summary counts every entry that passed the filter, also those the kind flags leave out of the
  // list.
  TListSummary& M = Summary;
  M.TotalSize += Entry.Size;
  if (Entry.Size > M.MaxSize) M.MaxSize = Entry.Size;
  // FCounted is false until the first entry, so the minimum and the first dates start from that
  // entry. The maxima start from 0, so a missing date of -1.0 never becomes a Last but can become
  // a First.
  if (!FCounted || Entry.Size < M.MinSize) M.MinSize = Entry.Size;
  auto Dates = [&](double V, double& Last, double& First) {
    if (V > Last) Last = V;
    if (!FCounted || V < First) First = V;
  };
  Dates(Entry.Created, M.CreatedLast, M.CreatedFirst);
  Dates(Entry.Accessed, M.AccessedLast, M.AccessedFirst);
  Dates(Entry.Modified, M.ModifiedLast, M.ModifiedFirst);
  M.Attrs |= Entry.Attr;
  FCounted = true;
}

void TFileLister::ListDrives() {
  // One entry for each letter A to Z, each still passing the filter.
  for (char L = 'A'; L <= 'Z'; ++L) {
    TFileEntry E;
    InitEntry(E);
    E.Kind = fkRamDrive;
    E.Name = std::string(1, L) + ":\\";
    E.Attr = faDirectory;
    E.Label = DriveLabel(E.Kind);
    AddEntry(std::move(E));
  }
}

void TFileLister::SearchFolder(const std::string& FolderIn, const std::string& Pattern,
                               bool Recurse) {
  std::string Folder = IncludeTrailingBackslash(FolderIn);
  TSearchRec F; // its search closes when it goes, also when an error passes
  for (int R = FindFirst(Folder + Pattern, faAnyFile, F); R == 0; R = FindNext(F)) {
    if (F.Name.empty() || F.Name == "." || F.Name == "..") continue;
    std::string Full = ExpandFileName(Folder + F.Name);
    TFileEntry E;
    InitEntry(E);
    if (F.Attr & faDirectory)
      E.Kind = fkFolder;
    else if ((FFlags & lfArchives) && ArchiveKind(Full) != akNone)
      E.Kind = fkArchive;
    else
      E.Kind = fkFile;
    // Path is the listed piece when the entry is not that piece and the piece holds no wildcard;
    // otherwise it is the searched folder.
    E.Path = (Full != Current && !HasChars(Current, TCharSet{'*', '?'})) ? Current : Folder;
    E.Name = Full;
    E.Size = static_cast<int64_t>((static_cast<uint64_t>(F.SizeHigh) << 32) | F.SizeLow);
    E.Created = FileTimeToDate(F.CreationTime);
    E.Accessed = FileTimeToDate(F.LastAccessTime);
    E.Modified = FileTimeToDate(F.LastWriteTime);
    E.Attr = F.Attr;
    int32_t Kind = E.Kind;
    AddEntry(std::move(E));
    if (!Recurse) continue;
    if (F.Attr & faDirectory) {
      // With a limit, every subfolder met counts, entered or not. Past FFolderLimit no further
      // folder of this piece is entered, though entries are still listed.
      if (FFolderLimit != 0) ++FolderCount;
      // A link that leads back to a folder already entered would make the
      // walk endless; each folder is entered once per listing.
      if ((FFolderLimit == 0 || FolderCount <= FFolderLimit) &&
          FEntered.insert({F.Device, F.Inode}).second)
        SearchFolder(Full, Pattern, true);
    } else if (Kind == fkArchive) {
      ListArchive(Full, true);
    }
  }
}

// A search on the folder's own path finds its entry. Its device and inode mark it entered, so a
// link back to it is skipped.
void TFileLister::EnterFolder(const std::string& Folder) {
  std::string Name = PathName(Folder, psDevice);
  TSearchRec F;
  for (int R = FindFirst(Folder, faAnyFile, F); R == 0; R = FindNext(F))
    if (F.Name == Name) {
      FEntered.insert({F.Device, F.Inode});
      break;
    }
}

TListSummary ListFiles(const std::string& Folders, const TFileFilter& Filter, TStringList& Strings,
                       int32_t Flags, int32_t FolderLimit) {
  TFileLister L(Filter, Strings, Flags, FolderLimit);
  if (Flags & lfClear) {
    FreeObjects(Strings, static_cast<int32_t>(sizeof(TFileEntry)));
    Strings.Clear();
  }
  bool Recurse = (Flags & lfRecurse) != 0;
  size_t Start = 0;
  for (;;) {
    size_t Stop = Folders.find(';', Start);
    std::string Piece =
        Folders.substr(Start, Stop == std::string::npos ? std::string::npos : Stop - Start);
    L.FolderCount = 0;
    std::string D = ExpandFileName(Piece);
    // A piece that expands to nothing lists the drive letters.
    if (D.empty()) {
      L.ListDrives();
    } else {
      D = ExcludeTrailingBackslash(D);
      L.Current = D;
      if (DirectoryExists(D)) {
        // lfPattern lists the folder itself: its parent is searched with its name as the pattern,
        // 'src' in 'C:\' for 'C:\src'.
        if (Flags & lfPattern) L.SearchFolder(PathDir(D, psDevice), PathName(D, psDevice), false);
        if (Recurse) L.EnterFolder(D);
        L.SearchFolder(D, "*.*", Recurse);
      } else {
        // A path that is no folder is read as folder and mask: 'C:\src\*.cpp' searches 'C:\src'
        // for '*.cpp'.
        if (Flags & lfPattern) L.SearchFolder(PathDir(D, psDevice), PathName(D, psDevice), Recurse);
        if (Flags & lfArchives) L.ListArchive(D, Recurse);
      }
    }
    if (Stop == std::string::npos) break;
    Start = Stop + 1;
  }
  // lfUpper wins when both case flags are set, and strings already in the list are converted too.
  if (Flags & lfUpper) {
    for (int32_t I = 0; I < Strings.Count(); ++I)
      Strings.Put(I, UpperCase(Strings.Get(I)));
  } else if (Flags & lfLower) {
    for (int32_t I = 0; I < Strings.Count(); ++I)
      Strings.Put(I, LowerCase(Strings.Get(I)));
  }
  // The size of the whole list, so strings kept without lfClear are counted as well.
  L.Summary.Count = Strings.Count();
  return L.Summary;
}

} // namespace tonaria
