// The main of ui_windows_tests, the program of the secondary windows' tests.
#include "tests/ui/UiTestSupport.h"

#include <QString>

int main(int Argc, char** Argv) {
  return tonaria::test::RunWindowTests(Argc, Argv, QStringLiteral("tonaria window tests"));
}
