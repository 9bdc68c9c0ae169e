#include "shell/Progress.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tonaria {

namespace {

// What a user does to a window: never handed on while a command runs.
bool IsUserInput(const QEvent* E) {
  if (E->isInputEvent()) return true;
  switch (E->type()) {
  case QEvent::Shortcut:
  case QEvent::ShortcutOverride:
  case QEvent::Close:
  case QEvent::ContextMenu:
  case QEvent::InputMethod:
  case QEvent::FileOpen:
    return true;
  default:
    return false;
  }
}

// The end of what began before the command: a key, a button or the pen let
// go. Handed on, so that nothing held stays down (a note held on the
// keyboard would sound on, and be recorded without an end).
bool IsRelease(const QEvent* E) {
  switch (E->type()) {
  case QEvent::KeyRelease:
  case QEvent::MouseButtonRelease:
  case QEvent::TabletRelease:
  case QEvent::TouchEnd:
    return true;
  default:
    return false;
  }
}

} // namespace

TProgressWindow::TProgressWindow(const QString& Caption) : FCaption(Caption) {
  FRunning.start();
  ++FRunningCount;
}

TProgressWindow::~TProgressWindow() {
  if (FWindow) {
    // What was put in meanwhile goes with the window: it was meant for a
    // program that looked busy.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
    FWindow->hide();
  }
  --FRunningCount;
}

TProgress TProgressWindow::Callback() {
  return [this](int64_t Done, int64_t Total) { Step(Done, Total); };
}

void TProgressWindow::Show() {
  // A panel over the window that runs the command, not a window of its own:
  // a window that took the activation, as some desktops give it whatever it
  // asks, would deactivate the program's window, and that stops playback.
  QWidget* Over = QApplication::activeWindow();
  FWindow = Over ? std::make_unique<QFrame>(Over)
                 : std::make_unique<QFrame>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint |
                                                         Qt::WindowTitleHint);
  FWindow->setObjectName(QStringLiteral("frmProgress"));
  FWindow->setWindowTitle(FCaption);
  FWindow->setAttribute(Qt::WA_ShowWithoutActivating);
  FWindow->setFrameStyle(QFrame::Panel | QFrame::Raised);
  FWindow->setAutoFillBackground(true);
  auto* Layout = new QVBoxLayout(FWindow.get());
  Layout->addWidget(new QLabel(FCaption, FWindow.get()));
  FBar = new QProgressBar(FWindow.get());
  FBar->setRange(0, 1000);
  Layout->addWidget(FBar);
  if (Over) {
    const int W = std::min(std::max(240, Over->width() * 3 / 4), Over->width());
    FWindow->resize(W, FWindow->sizeHint().height());
    FWindow->move((Over->width() - FWindow->width()) / 2, (Over->height() - FWindow->height()) / 2);
  } else {
    FWindow->setMinimumWidth(240);
  }
  qApp->installEventFilter(this);
  FWindow->show();
  FWindow->raise();
}

void TProgressWindow::Step(int64_t Done, int64_t Total) {
  if (!FWindow) {
    if (FRunning.elapsed() < ShowAfterMs) return;
    Show();
  } else if (FPainted.elapsed() < RepaintMs) {
    return;
  }
  const int64_t Of = std::max<int64_t>(Total, 1);
  FBar->setValue(static_cast<int>(std::clamp<int64_t>(Done, 0, Of) * 1000 / Of));
  QCoreApplication::processEvents();
  FPainted.start();
}

bool TProgressWindow::eventFilter(QObject* Watched, QEvent* Event) {
  if (!IsUserInput(Event)) return QObject::eventFilter(Watched, Event);
  if (IsRelease(Event)) {
    // A button let go comes up without clicking: its command would run
    // inside this one.
    if (auto* B = qobject_cast<QAbstractButton*>(Watched); B && B->isDown()) B->setDown(false);
    return QObject::eventFilter(Watched, Event);
  }
  // An override taken here keeps a key from becoming a shortcut.
  if (Event->type() == QEvent::ShortcutOverride) Event->accept();
  return true;
}

} // namespace tonaria
