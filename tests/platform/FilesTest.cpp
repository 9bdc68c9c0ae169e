/*
 * Checks folder creation and how HomeFolder reads HOME, each in a fresh folder from TFolderTest.
 * HOME is set per case to a folder, the root, nothing, an empty value, a missing name or a plain
 * file. The expected result is given in device form.
 */
#include "platform/Files.h"
#include "tests/platform/FolderFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace tonaria;

namespace {

class Files : public test::TFolderTest {};

} // namespace

TEST_F(Files, ForceDirectoriesMakesParents) {
  std::string D = Dir + "\\a\\b\\c";
  EXPECT_TRUE(ForceDirectories(D));
  EXPECT_TRUE(DirectoryExists(D));
  // A second call on a folder that already exists still reports success.
  EXPECT_TRUE(ForceDirectories(D)); // already there
}

// The home folder is HOME's, in device form, where HOME names a folder.
TEST_F(Files, HomeFolderIsHomesWhereItNamesAFolder) {
  ForceDirectories(Dir + "\\home");
  // This gives the "a file" case a real plain file to point HOME at, which must yield an empty
  // folder.
  std::ofstream(Native + "/file") << "x";
  const struct {
    const char* What;
    const char* Home; // nullptr: unset
    std::string Folder;
  } Cases[] = {
      {"a folder", "home", Dir + "\\home"},
      {"a folder with a trailing separator", "home/", Dir + "\\home"},
      {"the root", "/", "\\"},
      {"unset", nullptr, ""},
      {"empty", "", ""},
      {"missing", "gone", ""},
      {"a file", "file", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // Relative names such as "home/" are placed under the native test folder. "/" and "" pass as
    // they are, and an unset HOME stays unset.
    const std::string Home = C.Home && *C.Home && *C.Home != '/' ? Native + "/" + C.Home
                             : C.Home                            ? C.Home
                                                                 : "";
    test::TEnvironmentVariable Variable("HOME", C.Home ? Home.c_str() : nullptr);
    EXPECT_EQ(HomeFolder(), C.Folder);
  }
}
