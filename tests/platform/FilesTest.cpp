#include "platform/Files.h"
#include "tests/platform/FolderFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace tonaria;

namespace {

class Files : public test::TFolderTest {};

} // namespace

TEST_F(Files, ForceDirectoriesMakesParents) {
  std::string D = Dir + "\\a\\b\\c";
  EXPECT_TRUE(ForceDirectories(D));
  EXPECT_TRUE(DirectoryExists(D));
  EXPECT_TRUE(ForceDirectories(D)); // already there
}
