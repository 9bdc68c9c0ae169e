/*
 * Gives the window tests a temporary folder of their own that serves as the program's folder and
 * as HOME, with the pictures copied from the build and, if asked, a one-track template.
 * ShowMainWindow makes the main window to be used in that folder. ClickButton, ReadQuestion and
 * PrintTo read and answer message dialogs, and WalkMenu turns menus into path strings.
 * RunWindowTests sets up the offscreen platform and the manual wave back end, then creates the
 * application inside a start folder before the tests run.
 */
#include "tests/ui/UiTestSupport.h"

#include "engine/AudioSettings.h"
#include "engine/Music.h"
#include "engine/Track.h"
#include "platform/DevicePath.h"
#include "platform/WaveAudio.h"
#include "routines/PathRoutines.h"
#include "shell/App.h"
#include "shell/Forms.h"
#include "ui/FMain.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace tonaria::test {

namespace {
// The folder named by the build's TONARIA_PROGRAM_DIR define; CopyFromProgram takes files from it.
const QString BuiltProgramDir = QStringLiteral(TONARIA_PROGRAM_DIR);
} // namespace

std::unique_ptr<TfrmMain> ShowMainWindow() {
  auto Form = std::make_unique<TfrmMain>();
  // The global is set before show so that handlers reaching frmMain find this window; the caller
  // owns it.
  frmMain = Form.get();
  Form->IdleTimer->stop();
  Form->VibrateMs = 0;
  Form->show();
  return Form;
}

void WriteTemplate(const std::string& FileName) {
  TMusic M;
  TTrack* T = M.Tracks.Get(M.Tracks.AddNew(0));
  T->Kind = tkMusic;
  T->Armed = 1;
  M.Save(FileName);
}

TProgramFolder::TProgramFolder(bool WithTemplate)
    : FFormerProgram(ProgramFileName), FHome("HOME", FDir.path().toUtf8().constData()) {
  for (const char* Name : {"piano.jpg", "blow.jpg", "About.jpg"})
    CopyFromProgram(Name);
  ProgramFileName = DevicePath("tonaria");
  if (WithTemplate) WriteTemplate(DevicePath("Default.Template"));
}

TProgramFolder::~TProgramFolder() {
  ProgramFileName = FFormerProgram;
}

QString TProgramFolder::Path(const QString& Name) const {
  // An empty name gives the folder itself.
  return Name.isEmpty() ? FDir.path() : FDir.filePath(Name);
}

std::string TProgramFolder::DevicePath(const QString& Name) const {
  return NativeToDevice(Path(Name).toStdString());
}

void TProgramFolder::CopyFromProgram(const QString& Name) const {
  // QFile::copy leaves an existing destination as it is, and its result is not checked here.
  QFile::copy(BuiltProgramDir + "/" + Name, Path(Name));
}

void TProgramFolder::WriteSettings(const QString& Text) const {
  QFile F(Path("tonaria.Ini"));
  // In a void function, ASSERT_TRUE records the failure and returns before writing.
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write(Text.toUtf8());
}

void ClickButton(QWidget* Dialog, const QString& Caption) {
  for (QPushButton* B : Dialog->findChildren<QPushButton*>())
    if (B->text() == Caption) {
      B->click();
      return;
    }
  // With no match the failure is recorded and the dialog is cancelled, so its modal loop still
  // ends.
  ADD_FAILURE() << "no button " << Caption.toStdString();
  CancelModal(Dialog);
}

TQuestion ReadQuestion(QWidget* Dialog) {
  TQuestion Q;
  // The caption label comes first, then the text; the buttons top down.
  const QList<QLabel*> Labels = Dialog->findChildren<QLabel*>();
  // With fewer than two labels, Caption and Text stay empty.
  if (Labels.size() >= 2) {
    Q.Caption = Labels[0]->text();
    Q.Text = Labels[1]->text();
  }
  for (QPushButton* B : Dialog->findChildren<QPushButton*>())
    Q.Buttons << B->text();
  return Q;
}

void PrintTo(const TQuestion& Q, std::ostream* Os) {
  *Os << '"' << Q.Caption.toStdString() << "\" \"" << Q.Text.toStdString() << "\" ["
      << Q.Buttons.join(' ').toStdString() << ']';
}

void WalkMenu(const QList<QAction*>& Actions, const QString& Path, QStringList& Items,
              std::map<QAction*, QString>& Places) {
  for (QAction* A : Actions) {
    const QString Text = A->isSeparator() ? QStringLiteral("-") : A->text();
    // A top-level item is bare; a nested one is, for example, "Tools > Current Track | Solo".
    Items << (Path.isEmpty() ? Text : Path + " | " + Text);
    if (A->menu())
      WalkMenu(A->menu()->actions(), Path.isEmpty() ? Text : Path + " > " + Text, Items, Places);
    else if (!A->isSeparator())
      Places[A] = Path;
  }
}

int RunWindowTests(int& Argc, char** Argv, const QString& Title) {
  ::testing::InitGoogleTest(&Argc, Argv);
  // The offscreen platform is used only when QT_QPA_PLATFORM is not already set.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication A(Argc, Argv);
  WatchModalWindows();
  SetWaveBackend(TWaveBackend::wbManual);
  // Start lives only in this lambda, so the start folder goes after the tests and before
  // FinalizeApp.
  const int Result = [&Title] {
    TProgramFolder Start(false);
    MusicUnitInit();
    App = new TApp(Title, 0, 0, false);
    return RUN_ALL_TESTS();
  }();
  FinalizeApp();
  return Result;
}

} // namespace tonaria::test
