#include "platform/DevicePath.h"

#include <gtest/gtest.h>

using namespace tonaria;

TEST(DevicePath, MapsOneToOne) {
  struct Case {
    const char* Device;
    const char* Native;
  } Cases[] = {{"\\", "/"},
               {"\\My Documents\\Song.Music", "/My Documents/Song.Music"},
               {"rel\\a", "rel/a"},
               {"", ""}};
  for (auto& C : Cases) {
    EXPECT_EQ(DeviceToNative(C.Device), C.Native);
    EXPECT_EQ(NativeToDevice(C.Native), C.Device);
  }
  EXPECT_EQ(ExpandDevicePath("/a/b\\c"), "\\a\\b\\c");
}
