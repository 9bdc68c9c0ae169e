#include "platform/DevicePath.h"

#include <algorithm>

namespace tonaria {

std::string ExpandDevicePath(const std::string& Path) {
  std::string R = Path;
  std::replace(R.begin(), R.end(), '/', '\\');
  return R;
}

std::string DeviceToNative(const std::string& Path) {
  std::string R = Path;
  std::replace(R.begin(), R.end(), '\\', '/');
  return R;
}

std::string NativeToDevice(const std::string& Path) { return ExpandDevicePath(Path); }

} // namespace tonaria
