/*
 * Turns device paths into native ones and back by swapping separators, and resolves a path to its
 * absolute device form.
 */
#include "platform/DevicePath.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace tonaria {

std::string ExpandDevicePath(const std::string& Path) {
  std::string R = Path;
  std::replace(R.begin(), R.end(), InputSeparator, DeviceSeparator);
  return R;
}

std::string DeviceToNative(const std::string& Path) {
  std::string R = Path;
  std::replace(R.begin(), R.end(), DeviceSeparator, '/');
  return R;
}

std::string NativeToDevice(const std::string& Path) {
  return ExpandDevicePath(Path);
}

std::string ExpandFileName(const std::string& Path) {
  if (Path.empty()) return "";
  std::string P = ExpandDevicePath(Path);
  // A relative path is put under the current folder; if getcwd fails it hangs from the root
  // instead.
  if (P[0] != '\\') {
    std::string Cwd;
    if (char* C = ::getcwd(nullptr, 0)) {
      Cwd = NativeToDevice(C);
      ::free(C);
    }
    P = Cwd + "\\" + P;
  }
  bool Trailing = P.back() == '\\';
  std::vector<std::string> Parts;
  size_t I = 0;
  while (I < P.size()) {
    size_t J = P.find('\\', I);
    if (J == std::string::npos) J = P.size();
    std::string C = P.substr(I, J - I);
    // A ".." at the root is dropped, so "\..\a" gives "\a".
    if (C == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!C.empty() && C != ".") {
      Parts.push_back(std::move(C));
    }
    I = J + 1;
  }
  std::string R;
  for (auto& C : Parts)
    R += "\\" + C;
  // "/x/../y/" becomes "\x\..\y\", keeps Trailing and gives "\y\"; no components at all gives the
  // root "\".
  if (R.empty() || Trailing) R += "\\";
  return R;
}

} // namespace tonaria
