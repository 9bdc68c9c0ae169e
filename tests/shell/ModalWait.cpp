/*
 * Polls the application's active modal window on timers: each WhenModal answer owns a 5 ms timer
 * in Waiting that runs its callback on the first visible modal window and then drops itself. One
 * watchdog checks every 100 ms and cancels a window that stays on top for ModalTimeoutMs. A test
 * listener fails any test that ends with answers still waiting, and clears them.
 */
#include "tests/shell/ModalWait.h"

#include "shell/Forms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <list>
#include <memory>

namespace tonaria::test {

namespace {

// Counts the answers that have run; Answered reads it and nothing here resets it.
int AnsweredCount = 0;
// The answers waiting for their window, oldest first.
std::list<std::unique_ptr<QTimer>> Waiting;

QString Describe(QWidget* W) {
  const QString Name = W->objectName().isEmpty() ? W->metaObject()->className() : W->objectName();
  return Name + " \"" + W->windowTitle() + '"';
}

// The modal window on top and since when it has waited there.
class TWatchdog {
public:
  TWatchdog() {
    FTimer.setInterval(100);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
    FTimer.start();
  }

private:
  void Look() {
    QWidget* W = QApplication::activeModalWidget();
    if (!W || !W->isVisible()) {
      FTop = nullptr;
      return;
    }
    if (W != FTop) {
      FTop = W;
      FSince.start();
      return;
    }
    // The clock restarts whenever a different window comes on top, so each window in a chain of
    // modal windows gets the full timeout.
    if (FSince.elapsed() < ModalTimeoutMs) return;
    ADD_FAILURE() << "the modal window " << Describe(W).toStdString() << " waited "
                  << FSince.elapsed() / 1000 << " s for an answer; it is closed";
    FTop = nullptr;
    CancelModal(W);
  }
  QTimer FTimer;
  QPointer<QWidget> FTop;
  QElapsedTimer FSince;
};

class TLeftAnswers : public ::testing::EmptyTestEventListener {
public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (Waiting.empty()) return;
    ADD_FAILURE() << Waiting.size() << " answer(s) waited for a modal window that never came up";
    Waiting.clear();
  }
};

} // namespace

void WhenModal(std::function<void(QWidget*)> Answer) {
  Waiting.push_back(std::make_unique<QTimer>());
  QTimer* Timer = Waiting.back().get();
  Timer->setInterval(5);
  QObject::connect(Timer, &QTimer::timeout, [Timer, Answer] {
    QWidget* W = QApplication::activeModalWidget();
    if (!W || !W->isVisible()) return;
    Timer->stop();
    // Dropped after this call: the answer may wait for the next window.
    for (auto I = Waiting.begin(); I != Waiting.end(); ++I)
      if (I->get() == Timer) {
        // Released rather than destroyed at once, because this timer's own timeout handler is
        // still running; the event loop deletes it later.
        I->release()->deleteLater();
        Waiting.erase(I);
        break;
      }
    ++AnsweredCount;
    Answer(W);
  });
  Timer->start();
}

int Answered() {
  return AnsweredCount;
}

void CancelModal(QWidget* Window) {
  if (auto* F = dynamic_cast<TForm*>(Window))
    F->ModalResult = mrCancel;
  else
    Window->close();
}

// The static guard means a repeated call adds no second watchdog or listener.
void WatchModalWindows() {
  static TWatchdog* Watchdog = nullptr;
  if (Watchdog) return;
  Watchdog = new TWatchdog();
  // Appended last, it sees a test's end before the printer reports it.
  ::testing::UnitTest::GetInstance()->listeners().Append(new TLeftAnswers());
}

void SendMouseAt(QWidget* W, QEvent::Type Type, QPoint At, quint64 Time) {
  // A release reports no buttons held, while a press or move reports the left button held.
  const Qt::MouseButtons Held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent E(Type, At, W->mapToGlobal(At), Qt::LeftButton, Held, Qt::NoModifier);
  E.setTimestamp(Time);
  QApplication::sendEvent(W, &E);
}

} // namespace tonaria::test
