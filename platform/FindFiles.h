#pragma once
// Folder search over device paths, in the handheld's find-first / find-next
// form, and the calendar conversions of its file times.
//
// Attribute bits of a found entry, derived from the native entry:
//   faReadOnly  0x01  the user may not write it (access(W_OK) fails)
//   faHidden    0x02  its name starts with '.'
//   faSysFile   0x04  neither a regular file nor a folder (device, fifo,
//                     socket, or a symbolic link that leads nowhere)
//   faDirectory 0x10  a folder (symbolic links are followed)
// No other bit is ever set: the native file system has no archive bit.
#include <cstdint>
#include <memory>
#include <string>

namespace tonaria {

constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faAnyFile = 0xFFFF;

// 100-nanosecond intervals since 1 January 1601, universal time, in two halves.
struct TFileTime {
  uint32_t LowDateTime = 0;
  uint32_t HighDateTime = 0;
};

struct TSystemTime {
  uint16_t Year = 0, Month = 0, DayOfWeek = 0, Day = 0;
  uint16_t Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};

struct TSearchState;

struct TSearchRec {
  std::string Name; // the last component, as the native file system has it
  int32_t Attr = 0;
  uint32_t SizeHigh = 0, SizeLow = 0; // folders have size 0
  TFileTime CreationTime, LastAccessTime, LastWriteTime;
  uint64_t Device = 0, Inode = 0; // identity of the native entry
  std::shared_ptr<TSearchState> State;
};

// Starts a search on Path, a device-path folder followed by a mask ('*' any
// run, '?' one character, ASCII letters matched without regard to case;
// "*.*" matches every name, also one without a dot). Entries carrying hidden,
// system or folder bits are given only when Attr holds those bits. Entries
// come sorted by their byte values, "." and ".." among them where the native
// folder has them. 0 when an entry was found and F holds it; otherwise no
// entry is found and F holds no open search.
int FindFirst(const std::string& Path, int32_t Attr, TSearchRec& F);
// 0 when a further entry was found and F holds it.
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);

// '*' stands for any run of characters, '?' for exactly one; every other
// character stands for itself, ASCII letters without regard to case. The empty
// mask matches only the empty name. Backtracking goes only to the last '*', so
// the time is at worst Length(Name) x Length(Mask).
bool WildcardMatches(const std::string& Name, const std::string& Mask);
// The platform's mask test behind FindFirst: WildcardMatches, except that
// "*.*" matches every name.
bool FindMaskMatches(const std::string& Name, const std::string& Mask);

// False for a time with its top bit set (beyond the calendar of the platform).
bool FileTimeToSystemTime(const TFileTime& Time, TSystemTime& Out);
// Days since 30 December 1899 with the time of day as fraction. False when a
// field lies outside its calendar range (years 1 to 9999).
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int Millisecond, double& Out);

} // namespace tonaria
