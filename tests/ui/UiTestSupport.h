#pragma once
// What the window tests share: a program folder of their own with the files
// that lie beside the program, and answers to the modal windows the commands
// open.
#include "tests/shell/ModalWait.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace tonaria {
class TfrmMain;
}

namespace tonaria::test {

// A fresh program folder; ProgramFileName points into it, so the settings
// file and "Default.Template" are looked for there. It is the user's home
// (HOME) as well, so that every file browser starts in it.
class TProgramFolder {
public:
  // Copies the pictures; with WithTemplate writes a "Default.Template" of
  // one armed music track.
  explicit TProgramFolder(bool WithTemplate = true);
  ~TProgramFolder();
  QString Path(const QString& Name = QString()) const;
  std::string DevicePath(const QString& Name) const;
  void WriteSettings(const QString& Text) const;
  // Copies a file that the build places beside the program.
  void CopyFromProgram(const QString& Name) const;

private:
  QTemporaryDir FDir;
  std::string FFormerProgram;
  TEnvironmentVariable FHome;
};

// A main window made and shown as the window tests drive it: it is frmMain,
// its idle timer is stopped (the tests tick it themselves) and it does not
// vibrate.
std::unique_ptr<TfrmMain> ShowMainWindow();

// A document of one armed music track that plays the built-in sine.
void WriteTemplate(const std::string& FileName);

// Clicks the message dialog's button with that caption ("&Yes", "&No" ...).
void ClickButton(QWidget* Dialog, const QString& Caption);

// What a message dialog asks: its caption, its text and its buttons in order.
struct TQuestion {
  QString Caption, Text;
  QStringList Buttons;
  bool operator==(const TQuestion&) const = default;
};
TQuestion ReadQuestion(QWidget* Dialog);
void PrintTo(const TQuestion& Q, std::ostream* Os);

// The items of a menu bar or menu, depth first, each as "path | caption" (a
// separator "-"; a submenu's items under "path > its caption"; items of the
// bar itself bare); Places gets the path of every action.
void WalkMenu(const QList<QAction*>& Actions, const QString& Path, QStringList& Items,
              std::map<QAction*, QString>& Places);

// The main of every window test program: the offscreen platform, the manual
// wave back end, the engine started in a program folder of its own and an
// application object under Title, and modal windows watched.
int RunWindowTests(int& Argc, char** Argv, const QString& Title);

} // namespace tonaria::test
