#pragma once
// Desktop services that stand in for the handheld's: one running copy per
// title, the session's idle timer and the soft input panel. Their results are
// not examined by the program. User-interface thread only.
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace tonaria {

// The first copy of the program listens under a name made of the title and
// the user; a second copy asks it to bring its window forward and ends.
class TInstanceChannel {
public:
  TInstanceChannel();
  ~TInstanceChannel();
  TInstanceChannel(const TInstanceChannel&) = delete;
  TInstanceChannel& operator=(const TInstanceChannel&) = delete;

  // True when another copy with this title answered (it has been asked to
  // come forward). Waits at most a few seconds for it.
  static bool SignalRunning(const QString& Title);
  // Starts listening; OnRequest runs on the user-interface thread for every
  // second start. False when the name cannot be taken.
  bool Listen(const QString& Title, std::function<void()> OnRequest);
  // The socket's path in the temporary folder. A socket's path holds at most
  // 107 bytes, so under a temporary folder deeper than that leaves room for,
  // no copy can listen and each start runs on its own.
  static QString SocketPath(const QString& Title);

private:
  std::unique_ptr<QLocalServer> FServer;
  std::function<void()> FOnRequest;
};

// Asks the desktop session to reset its idle timer so that the screen does
// not blank while music plays. Does nothing without a session bus.
void SimulateUserActivity();
// The requests made so far, whether or not a session bus took them.
int UserActivityRequests();
// Shows (Flag 1) or hides (0) the input method's panel; true when asked.
bool ShowInputMethod(int Flag);

} // namespace tonaria
