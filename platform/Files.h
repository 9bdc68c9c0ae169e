#pragma once
// File and folder services on device paths.
#include <string>

namespace tonaria {

bool FileExists(const std::string& Path);      // a file that is not a folder
bool DirectoryExists(const std::string& Path); // a folder
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& Path);
bool DeleteFile(const std::string& Path);
// Replaces NewPath atomically when it exists.
bool RenameFile(const std::string& OldPath, const std::string& NewPath);
// Size in bytes, -1 when the file cannot be examined.
long long FileSizeOf(const std::string& Path);
// A regular file, the only kind the program reads: a FIFO, a device node or
// a folder of that name counts as no file.
bool RegularFileExists(const std::string& Path);

// The user's home folder (HOME) in device form, without a trailing separator
// but for the root; empty where there is none: HOME unset, empty, or not a
// folder that exists.
std::string HomeFolder();

// The program's first call: a write past the process's file-size limit then
// fails with "File too large", which the save reports with the former file
// intact, instead of the system ending the program and the unsaved work.
void IgnoreFileSizeSignal();

} // namespace tonaria
