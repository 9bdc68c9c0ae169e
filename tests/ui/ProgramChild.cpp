// The real program, started by ui_program_tests in a process of its own: once
// its window is up, the pen presses a key of the keyboard picture, holds it
// and lets go, then the window is closed as the user would close it.
// Arguments: the program's path in device form (its folder holds the files
// that lie beside the program).
#include "shell/App.h"
#include "ui/FMain.h"
#include "ui/Program.h"

#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace tonaria;

int main(int Argc, char** Argv) {
  if (Argc < 2) return 2;
  TProgramOptions Options;
  Options.ProgramFileName = Argv[1];
  Options.Started = [] {
    TImage* Keys = frmMain->imgKeyboard;
    // The middle of the lowest white row, in the right third: the A.
    const QPoint At(Keys->width() - 5, Keys->height() - Keys->height() / 24);
    QTimer::singleShot(500, Keys, [Keys, At] { QTest::mousePress(Keys, Qt::LeftButton, {}, At); });
    QTimer::singleShot(1500, Keys,
                       [Keys, At] { QTest::mouseRelease(Keys, Qt::LeftButton, {}, At); });
    QTimer::singleShot(2500, frmMain, [] {
      // What the first activation made of the window, for the test to see.
      std::printf("active %d title %s\n", App && App->Active ? 1 : 0,
                  frmMain->windowTitle().toUtf8().constData());
      std::fflush(stdout);
      frmMain->close();
    });
  };
  return TonariaMain(Argc, Argv, Options);
}
