#include "platform/FindFiles.h"

#include "platform/DevicePath.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace tonaria {

struct TSearchState {
  int DirFd = -1;
  std::vector<std::string> Names;
  size_t Next = 0;
  int32_t Attr = 0;
  ~TSearchState() {
    if (DirFd >= 0) ::close(DirFd);
  }
};

namespace {

char FoldCase(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C;
}

// Nanoseconds since the native epoch as a file time; times before 1601 get the
// top bit so that their conversion fails rather than giving a wrong date.
TFileTime ToFileTime(int64_t Sec, int64_t NSec) {
  constexpr int64_t EpochDiff = 11644473600LL; // seconds from 1601 to 1970
  uint64_t Ticks;
  if (Sec < -EpochDiff || Sec > (INT64_MAX / 10000000) - EpochDiff)
    Ticks = 0x8000000000000000ULL;
  else
    Ticks = static_cast<uint64_t>((Sec + EpochDiff) * 10000000 + NSec / 100);
  TFileTime T;
  T.LowDateTime = static_cast<uint32_t>(Ticks);
  T.HighDateTime = static_cast<uint32_t>(Ticks >> 32);
  return T;
}

// What the search needs of a native entry.
struct TEntryStat {
  mode_t Mode = 0;
  uint64_t Size = 0, Device = 0, Inode = 0;
  timespec Accessed{}, Modified{};
  bool HasBirth = false;
  timespec Birth{};
};

// One call gives the type, size, identity and every time at once; the plain
// stat stands in where the kernel or a sandbox refuses that call.
bool StatEntry(int DirFd, const std::string& Name, int Flags, TEntryStat& Out) {
  struct statx Sx;
  if (::statx(DirFd, Name.c_str(), Flags, STATX_BASIC_STATS | STATX_BTIME, &Sx) == 0) {
    Out.Mode = Sx.stx_mode;
    Out.Size = Sx.stx_size;
    Out.Device = static_cast<uint64_t>(makedev(Sx.stx_dev_major, Sx.stx_dev_minor));
    Out.Inode = Sx.stx_ino;
    Out.Accessed = {Sx.stx_atime.tv_sec, Sx.stx_atime.tv_nsec};
    Out.Modified = {Sx.stx_mtime.tv_sec, Sx.stx_mtime.tv_nsec};
    Out.HasBirth = (Sx.stx_mask & STATX_BTIME) != 0;
    Out.Birth = {Sx.stx_btime.tv_sec, Sx.stx_btime.tv_nsec};
    return true;
  }
  struct stat St;
  if (::fstatat(DirFd, Name.c_str(), &St, Flags) != 0) return false;
  Out.Mode = St.st_mode;
  Out.Size = static_cast<uint64_t>(St.st_size);
  Out.Device = static_cast<uint64_t>(St.st_dev);
  Out.Inode = static_cast<uint64_t>(St.st_ino);
  Out.Accessed = St.st_atim;
  Out.Modified = St.st_mtim;
  Out.HasBirth = false;
  return true;
}

// Fills F from the entry Name of the open folder; false when the entry is gone.
bool Describe(TSearchState& S, const std::string& Name, TSearchRec& F) {
  TEntryStat St;
  bool Dangling = false;
  if (!StatEntry(S.DirFd, Name, 0, St)) {
    // A link that leads nowhere is still an entry of the folder.
    if (!StatEntry(S.DirFd, Name, AT_SYMLINK_NOFOLLOW, St)) return false;
    Dangling = true;
  }
  int32_t Attr = 0;
  bool IsDir = !Dangling && S_ISDIR(St.Mode);
  if (IsDir) Attr |= faDirectory;
  if (Dangling || (!IsDir && !S_ISREG(St.Mode))) Attr |= faSysFile;
  if (!Name.empty() && Name[0] == '.') Attr |= faHidden;
  if (::faccessat(S.DirFd, Name.c_str(), W_OK, 0) != 0) Attr |= faReadOnly;
  F.Name = Name;
  F.Attr = Attr;
  F.Device = St.Device;
  F.Inode = St.Inode;
  uint64_t Size = IsDir ? 0 : St.Size;
  F.SizeLow = static_cast<uint32_t>(Size);
  F.SizeHigh = static_cast<uint32_t>(Size >> 32);
  F.LastWriteTime = ToFileTime(St.Modified.tv_sec, St.Modified.tv_nsec);
  F.LastAccessTime = ToFileTime(St.Accessed.tv_sec, St.Accessed.tv_nsec);
  // The birth time where the file system keeps one, else the last write.
  F.CreationTime = St.HasBirth ? ToFileTime(St.Birth.tv_sec, St.Birth.tv_nsec) : F.LastWriteTime;
  return true;
}

} // namespace

bool WildcardMatches(const std::string& Name, const std::string& Mask) {
  size_t N = 0;
  size_t M = 0;
  // Where the last '*' was met, and the name position it stands for so far.
  size_t StarMask = std::string::npos;
  size_t StarName = 0;
  while (N < Name.size()) {
    if (M < Mask.size() && Mask[M] == '*') {
      StarMask = M++;
      StarName = N;
    } else if (M < Mask.size() && (Mask[M] == '?' || FoldCase(Mask[M]) == FoldCase(Name[N]))) {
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

bool FindMaskMatches(const std::string& Name, const std::string& Mask) {
  if (Mask == "*.*") return true;
  return WildcardMatches(Name, Mask);
}

int FindNext(TSearchRec& F) {
  TSearchState* S = F.State.get();
  if (!S) return 18;
  while (S->Next < S->Names.size()) {
    const std::string& Name = S->Names[S->Next++];
    if (!Describe(*S, Name, F)) continue;
    if ((F.Attr & (faHidden | faSysFile | faDirectory)) & ~S->Attr) continue;
    return 0;
  }
  return 18; // no more files
}

int FindFirst(const std::string& Path, int32_t Attr, TSearchRec& F) {
  FindClose(F);
  std::string Dev = ExpandDevicePath(Path);
  size_t Cut = Dev.rfind('\\');
  std::string Folder = Cut == std::string::npos ? "" : Dev.substr(0, Cut + 1);
  std::string Mask = Cut == std::string::npos ? Dev : Dev.substr(Cut + 1);
  std::string Native = Folder.empty() ? "." : DeviceToNative(Folder);
  auto S = std::make_shared<TSearchState>();
  S->Attr = Attr;
  S->DirFd = ::open(Native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (S->DirFd < 0) return 3; // path not found
  int Dup = ::dup(S->DirFd);
  DIR* D = Dup >= 0 ? ::fdopendir(Dup) : nullptr;
  if (!D) {
    if (Dup >= 0) ::close(Dup);
    return 3;
  }
  while (dirent* E = ::readdir(D)) {
    std::string Name = E->d_name;
    // A native name holding '\' cannot be told apart from a path in device form.
    if (Name.find('\\') != std::string::npos) continue;
    if (FindMaskMatches(Name, Mask)) S->Names.push_back(std::move(Name));
  }
  ::closedir(D);
  std::sort(S->Names.begin(), S->Names.end());
  F.State = std::move(S);
  int R = FindNext(F);
  if (R != 0) FindClose(F);
  return R;
}

void FindClose(TSearchRec& F) {
  F.State.reset();
}

bool FileTimeToSystemTime(const TFileTime& Time, TSystemTime& Out) {
  uint64_t Ticks = (static_cast<uint64_t>(Time.HighDateTime) << 32) | Time.LowDateTime;
  if (Ticks & 0x8000000000000000ULL) return false;
  uint64_t Ms = Ticks / 10000;
  int64_t Days = static_cast<int64_t>(Ms / 86400000);
  uint64_t InDay = Ms % 86400000;
  // Civil date through days since 1970-01-01 (134774 days after 1601-01-01).
  int64_t D70 = Days - 134774;
  int64_t Zc = D70 + 719468;
  int64_t Era = (Zc >= 0 ? Zc : Zc - 146096) / 146097;
  int64_t Doe = Zc - Era * 146097;
  int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  int64_t Y = Yoe + Era * 400;
  int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  int64_t Mp = (5 * Doy + 2) / 153;
  int64_t Dd = Doy - (153 * Mp + 2) / 5 + 1;
  int64_t Mm = Mp < 10 ? Mp + 3 : Mp - 9;
  if (Mm <= 2) ++Y;
  Out.Year = static_cast<uint16_t>(Y);
  Out.Month = static_cast<uint16_t>(Mm);
  Out.Day = static_cast<uint16_t>(Dd);
  Out.DayOfWeek = static_cast<uint16_t>((Days + 1) % 7); // 1601-01-01 was a Monday
  Out.Hour = static_cast<uint16_t>(InDay / 3600000);
  Out.Minute = static_cast<uint16_t>(InDay / 60000 % 60);
  Out.Second = static_cast<uint16_t>(InDay / 1000 % 60);
  Out.Milliseconds = static_cast<uint16_t>(InDay % 1000);
  return true;
}

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int Millisecond, double& Out) {
  static const int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12) return false;
  bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  int Dim = MonthDays[Month - 1] + (Month == 2 && Leap ? 1 : 0);
  if (Day < 1 || Day > Dim || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 ||
      Second > 59 || Millisecond < 0 || Millisecond > 999)
    return false;
  // Days from 1970-01-01 of the civil date, then moved to the 1899-12-30 epoch.
  int64_t Y = Month <= 2 ? Year - 1 : Year;
  int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  int64_t Yoe = Y - Era * 400;
  int64_t Doy = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  int64_t Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  int64_t Days = Era * 146097 + Doe - 719468 + 25569;
  double Time = (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + Millisecond) / 86400000.0;
  // Before the epoch the date counts down while the time of day still counts
  // forward: -1.25 is 29 December 1899, 6:00.
  Out = Days < 0 ? static_cast<double>(Days) - Time : static_cast<double>(Days) + Time;
  return true;
}

} // namespace tonaria
