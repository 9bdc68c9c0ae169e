#pragma once
// Waiting for the modal windows of the window tests, never for ever: a test
// answers a modal window that its command opens, and a window that nobody
// answers, or an answer that no window comes up for, fails the test instead
// of holding up the run.
#include <QEvent>
#include <QPoint>
#include <QWidget>

#include <functional>

namespace tonaria::test {

// How long a modal window that is up may wait for its answer.
constexpr int ModalTimeoutMs = 15000;

// Answer runs on the next modal window as soon as it is up, in whatever
// event loop runs. An answer that no window has come up for by the end of
// the test fails it.
void WhenModal(std::function<void(QWidget*)> Answer);
// The number of modal windows answered so far.
int Answered();
// Closes a modal window without a button: its modal result is Cancel.
void CancelModal(QWidget* Window);

// For the rest of the test program: a modal window that stays up unanswered
// for ModalTimeoutMs fails the running test and is closed, so that the call
// that showed it returns; answers left waiting at a test's end fail it and
// are dropped. Call once, after InitGoogleTest and with the application up.
void WatchModalWindows();

// Sends W a left-button mouse event of Type at At with the time stamp Time,
// as the desktop stamps them: a double click is told by its times.
void SendMouseAt(QWidget* W, QEvent::Type Type, QPoint At, quint64 Time);

} // namespace tonaria::test
