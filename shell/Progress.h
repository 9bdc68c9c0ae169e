#pragma once
// The progress of a long command: a small panel with the command's caption
// and a bar over the window that runs it, shown once the command has run for
// a while. While it is up the
// command runs on in this thread; windows repaint and timers tick, but of
// the input only releases reach the windows, so that no command starts
// inside another and nothing held stays down.
#include "platform/Streams.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QFrame;
class QProgressBar;

namespace tonaria {

class TProgressWindow : public QObject {
public:
  // Nothing shows before the first Step after ShowAfterMs. User-interface thread.
  explicit TProgressWindow(const QString& Caption);
  // Closes the window, also when the command failed.
  ~TProgressWindow() override;
  TProgressWindow(const TProgressWindow&) = delete;
  TProgressWindow& operator=(const TProgressWindow&) = delete;

  // Where the command has come: Done of Total. Called without the engine
  // lock, as it lets windows repaint, and they take it.
  void Step(int64_t Done, int64_t Total);
  // Step, as the engine's callback.
  TProgress Callback();
  // Whether a command's progress window exists: from its construction to
  // the end of its destruction, the events that it pumps may run the
  // program's timers and window callbacks inside the command, which holds
  // the document meanwhile (a save walks its lists, a load holds its
  // collections aside). User-interface thread.
  static bool Running() { return FRunningCount > 0; }

  // How long a command runs before its progress shows, and how often it
  // repaints since. A test sets the first to 0.
  static inline int ShowAfterMs = 500;
  static constexpr int RepaintMs = 50;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void Show();
  QString FCaption;
  QElapsedTimer FRunning, FPainted;
  std::unique_ptr<QFrame> FWindow;
  QProgressBar* FBar = nullptr;
  static inline int FRunningCount = 0;
};

} // namespace tonaria
