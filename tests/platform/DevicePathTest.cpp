/*
 * Checks that device paths, with backslashes, and native paths, with slashes, map into each other
 * one to one, and that ExpandFileName joins a relative path to the working folder, drops doubled
 * separators and dot segments, and stops at the root.
 */
#include "platform/DevicePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  // Mixed separators come out in device form.
  EXPECT_EQ(ExpandDevicePath("/a/b\\c"), "\\a\\b\\c");
}

TEST(DevicePath, ExpandFileNameResolvesDotsAndTheWorkingFolder) {
  std::string Cwd = NativeToDevice(std::filesystem::current_path().string());
  struct {
    std::string In, Out;
  } Paths[] = {{"", ""},
               {"\\", "\\"},
               {"/a/b", "\\a\\b"},
               {"\\a\\\\b\\", "\\a\\b\\"},
               {"\\a\\.\\b\\..\\c", "\\a\\c"},
               {"\\..\\..", "\\"},
               {"rel", Cwd + "\\rel"}};
  for (auto& P : Paths)
    EXPECT_EQ(ExpandFileName(P.In), P.Out) << P.In;
}
