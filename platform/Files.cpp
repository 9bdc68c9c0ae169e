/*
 * Runs each file service on the native form of a device path; the existence checks report false
 * for an empty path.
 */
#include "platform/Files.h"

#include "platform/DevicePath.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tonaria {

namespace fs = std::filesystem;

bool FileExists(const std::string& Path) {
  struct stat St;
  // Any entry that is not a folder counts, FIFOs and device nodes included; RegularFileExists is
  // the stricter test.
  return !Path.empty() && ::stat(DeviceToNative(Path).c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat St;
  return !Path.empty() && ::stat(DeviceToNative(Path).c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  std::error_code Ec;
  // The error code is not looked at: success means the folder exists afterwards, even if it
  // existed before.
  fs::create_directories(DeviceToNative(Path), Ec);
  return DirectoryExists(Path);
}

bool DeleteFile(const std::string& Path) {
  return ::unlink(DeviceToNative(Path).c_str()) == 0;
}

bool RenameFile(const std::string& OldPath, const std::string& NewPath) {
  return std::rename(DeviceToNative(OldPath).c_str(), DeviceToNative(NewPath).c_str()) == 0;
}

long long FileSizeOf(const std::string& Path) {
  struct stat St;
  // stat follows symbolic links, so the size is that of the target.
  if (::stat(DeviceToNative(Path).c_str(), &St) != 0) return -1;
  return static_cast<long long>(St.st_size);
}

bool RegularFileExists(const std::string& Path) {
  struct stat St;
  return !Path.empty() && ::stat(DeviceToNative(Path).c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

std::string HomeFolder() {
  const char* Home = std::getenv("HOME");
  if (!Home || !*Home) return "";
  std::string Folder = ExpandFileName(NativeToDevice(Home));
  // HOME "/home/ann/" gives "\home\ann\", trimmed to "\home\ann"; the root "\" keeps its only
  // character.
  if (Folder.size() > 1 && Folder.back() == DeviceSeparator) Folder.pop_back();
  return DirectoryExists(Folder) ? Folder : "";
}

void IgnoreFileSizeSignal() {
  // With SIGXFSZ ignored, the write fails with EFBIG instead of the process being ended.
  std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace tonaria
