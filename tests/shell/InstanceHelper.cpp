// A copy of the program for the single-instance test: argument 1 is the
// title, argument 2 "visible" (another window holds the activation) or
// "hidden" (the titled main window is hidden). It reports on its output what
// happens to its main window and ends on "quit" from its input.
#include "shell/App.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace tonaria;

namespace {

class TWatcher : public QObject {
public:
  bool eventFilter(QObject* O, QEvent* E) override {
    auto* W = static_cast<QWidget*>(O);
    if (E->type() == QEvent::WindowActivate && Armed) Say("activated");
    if (E->type() == QEvent::Show && Armed)
      Say(W->windowTitle().isEmpty() ? "shown untitled" : "shown titled");
    return false;
  }
  static void Say(const char* S) {
    std::printf("%s\n", S);
    std::fflush(stdout);
  }
  bool Armed = false;
};

} // namespace

int main(int Argc, char** Argv) {
  TApplication A(Argc, Argv);
  if (Argc < 3) return 2;
  QString Title = QString::fromUtf8(Argv[1]);
  bool Hidden = std::string(Argv[2]) == "hidden";
  // On the stack: a second start leaves inside the constructor.
  TApp Shell(Title, 0, 0, true);
  App = &Shell;

  TWatcher Watch;
  TForm Main;
  Main.resize(240, 320);
  Main.installEventFilter(&Watch);
  A.MainForm = &Main;
  Main.show();
  TWatcher::Say("main window shown");
  QWidget Other;
  QTimer::singleShot(200, [&] {
    if (Shell.FormCount == 0) Shell.AppActivateOnce(&A);
    if (Hidden) {
      Main.hide();
    } else {
      Other.show();
      Other.activateWindow();
    }
    QTimer::singleShot(200, [&] {
      Watch.Armed = true;
      TWatcher::Say("ready");
    });
  });
  QSocketNotifier In(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&In, &QSocketNotifier::activated, [&] {
    char Buf[64];
    if (::read(STDIN_FILENO, Buf, sizeof Buf) <= 0 || std::string(Buf, 4) == "quit") A.quit();
  });
  QTimer::singleShot(30000, &A, &QCoreApplication::quit);
  int R = A.exec();
  App = nullptr;
  return R;
}
