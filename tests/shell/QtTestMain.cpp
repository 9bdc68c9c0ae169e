// GoogleTest on the program's own application object, for window tests.
#include "shell/Forms.h"
#include "tests/shell/ModalWait.h"

#include <gtest/gtest.h>

int main(int Argc, char** Argv) {
  ::testing::InitGoogleTest(&Argc, Argv);
  // Test discovery runs without the test environment; windows need no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  tonaria::TApplication A(Argc, Argv);
  tonaria::test::WatchModalWindows();
  return RUN_ALL_TESTS();
}
