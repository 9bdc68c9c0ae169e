#pragma once
// The fixture of the platform tests that work in a folder of their own: each
// test gets a fresh one, Native in native form and Dir in device form.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace tonaria::test {

class TFolderTest : public ::testing::Test {
protected:
  TTempFolder Folder{"platform"};
  std::string Native = Folder.Native, Dir = Folder.Device();
};

} // namespace tonaria::test
