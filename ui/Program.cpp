#include "ui/Program.h"

#include "engine/AudioSettings.h"
#include "engine/MusicObject.h"
#include "platform/DevicePath.h"
#include "platform/Files.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "shell/Forms.h"
#include "ui/FMain.h"

#include <QScreen>
#include <QTimer>

#include <cstdlib>

namespace tonaria {

namespace {

bool MusicUnitStarted = false;

// A second start ends inside the application object's creation by exit():
// the engine's settings are still written then, as at every end.
void FinishMusicUnit() {
  if (!MusicUnitStarted) return;
  MusicUnitStarted = false;
  try {
    MusicUnitDone();
  } catch (const std::exception& E) {
    // The windows are gone by now: the message that names the settings
    // file and the reason goes to the error output.
    qWarning("%s", E.what());
  }
}

// The design's window, scaled up by whole steps while it fits the screen.
QSize StartSize(const QWidget& W) {
  const QSize Design = W.size();
  int K = 1;
  if (const QScreen* S = W.screen()) {
    const QRect A = S->availableGeometry();
    while ((K + 1) * Design.height() <= A.height() * 9 / 10 &&
           (K + 1) * Design.width() <= A.width() * 9 / 10)
      ++K;
  }
  return Design * K;
}

// The engine's messages (a file of the wrong kind) in the platform's own
// modal error box.
void ShowErrorBox(const std::string& Text) {
  QWidget* Parent = QApplication::activeWindow();
  if (!Parent) Parent = frmMain;
  const QString Caption = Application() ? Application()->Title : QString();
  ShowErrorReport(Parent, Caption, DisplayText(Text));
}

} // namespace

int ProgramMain(const TProgramOptions& Options) {
  frmMain = new TfrmMain();
  if (TApplication* A = Application()) A->MainForm = frmMain;
  frmMain->resize(StartSize(*frmMain));
  frmMain->show();
  if (Options.Started) QTimer::singleShot(0, frmMain, Options.Started);
  return QApplication::exec();
}

int TonariaMain(int& Argc, char** Argv, const TProgramOptions& Options) {
  IgnoreFileSizeSignal();
  // Qt's application object comes first: the application object of the
  // shell and the windows need it.
  TApplication Application(Argc, Argv);
  ProgramFileName = Options.ProgramFileName.empty()
                        ? NativeToDevice(QCoreApplication::applicationFilePath().toStdString())
                        : Options.ProgramFileName;
  MusicUnitInit();
  MusicUnitStarted = true;
  std::atexit(FinishMusicUnit);
  FMainUnitInit();
  MessageHook = ShowErrorBox;
  const int Code = ProgramMain(Options);
  // The units end in reverse order; the windows go last.
  FinishMusicUnit();
  FinalizeApp();
  MessageHook = nullptr;
  delete frmMain;
  frmMain = nullptr;
  return Code;
}

} // namespace tonaria
