#pragma once
// File-name routines on the text alone; none of them touches the file system.
// Paths are byte strings in device form ('\' between components); style 1
// selects '/' for the URL form. ':' ends a drive in both styles.
#include "platform/DevicePath.h"
#include "routines/StringRoutines.h"

#include <cstdint>
#include <string>

namespace tonaria {

// What the device paths read as a separator or as the end of a drive name:
// a file's own name holds none of them.
constexpr TCharSet DevicePathDelimiters{DeviceSeparator, InputSeparator, DriveDelimiter};

// The program's own full path in device form. main sets it once at start,
// before any other thread runs; AppPath reads it.
extern std::string ProgramFileName;

constexpr int32_t psDevice = 0; // '\'
constexpr int32_t psUrl = 1;    // '/'

// A followed by B with exactly one Sep between them, unless either side
// already brings one (then nothing is removed, so a Sep on both sides stays
// doubled). An empty A gives B; an empty B gives A with Sep added.
std::string JoinWith(const std::string& A, const std::string& B, char Sep);
std::string PathJoin(const std::string& A, const std::string& B, int32_t Style);
// Name inside the program's folder; the folder itself, ending in '\', for an
// empty Name.
std::string AppPath(const std::string& Name);
// The folder part: '\Windows\file.txt' gives '\Windows', '\Windows' gives '\',
// a root stays its own folder (the file browser stops going up there).
std::string PathDir(const std::string& Path, int32_t Style);
// The text after the last delimiter or ':'.
std::string PathName(const std::string& Path, int32_t Style);
// The extension with its dot, when the last '.' comes after the last
// delimiter and ':'; else empty.
std::string PathExt(const std::string& Path, int32_t Style);
// The last component with every occurrence of its extension removed, without
// regard to case ('a.cb.c' gives 'ab').
std::string PathNameOnly(const std::string& Path, int32_t Style);
// Path without its extension, joined with Ext by one '.' ('ini' and '.ini'
// give the same result).
std::string PathChangeExt(const std::string& Path, const std::string& Ext, int32_t Style);
// 'abc://server/x' gives 'abc:'; empty without "://".
std::string UrlScheme(const std::string& Url);
// 'abc://server/x' gives 'server'; empty without a scheme and for "file:".
std::string UrlHost(const std::string& Url);

// A '\' added unless Path ends with one already (the empty text gives '\').
std::string IncludeTrailingBackslash(const std::string& Path);
// One trailing '\' dropped, so the root '\' becomes the empty text.
std::string ExcludeTrailingBackslash(const std::string& Path);

} // namespace tonaria
