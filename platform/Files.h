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

} // namespace tonaria
