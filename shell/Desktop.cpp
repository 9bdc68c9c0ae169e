#include "shell/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLocalServer>
#include <QLocalSocket>

#include <atomic>
#include <unistd.h>

namespace tonaria {

namespace {

// Per user, so that two users of one machine each keep their own copy.
QString ChannelName(const QString& Title) {
  return QStringLiteral("tonaria-") + Title + '-' + QString::number(::getuid());
}

const char RequestText[] = "forward\n";
const char AnswerText[] = "ok\n";

} // namespace

TInstanceChannel::TInstanceChannel() = default;

TInstanceChannel::~TInstanceChannel() {
  if (FServer) FServer->close();
}

bool TInstanceChannel::SignalRunning(const QString& Title) {
  QLocalSocket S;
  S.connectToServer(ChannelName(Title));
  if (!S.waitForConnected(1000)) return false;
  S.write(RequestText);
  S.waitForBytesWritten(1000);
  // The answer tells that the first copy has acted; it ends us either way.
  S.waitForReadyRead(3000);
  S.disconnectFromServer();
  return true;
}

QString TInstanceChannel::SocketPath(const QString& Title) {
  return QDir::tempPath() + '/' + ChannelName(Title);
}

bool TInstanceChannel::Listen(const QString& Title, std::function<void()> OnRequest) {
  FOnRequest = std::move(OnRequest);
  FServer = std::make_unique<QLocalServer>();
  // Only our own user may reach the channel.
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  QString Name = ChannelName(Title);
  if (!FServer->listen(Name)) {
    // A copy that died left its socket behind: nobody answered on it above.
    QLocalServer::removeServer(Name);
    if (!FServer->listen(Name)) return false;
  }
  QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] {
    while (QLocalSocket* S = FServer->nextPendingConnection()) {
      QObject::connect(S, &QLocalSocket::disconnected, S, &QObject::deleteLater);
      QObject::connect(S, &QLocalSocket::readyRead, S, [this, S] {
        // Only the request line means anything; a peer that sends more is cut off.
        if (S->bytesAvailable() > 64) {
          S->abort();
          return;
        }
        if (!S->canReadLine()) return;
        QByteArray Line = S->readLine(64);
        if (Line == RequestText) {
          if (FOnRequest) FOnRequest();
          S->write(AnswerText);
          S->flush();
        }
        S->disconnectFromServer();
      });
    }
  });
  return true;
}

namespace {
std::atomic<int> ActivityRequests{0};
} // namespace

int UserActivityRequests() {
  return ActivityRequests;
}

void SimulateUserActivity() {
  ++ActivityRequests;
  // Without a session bus (a console, CI) there is nobody to tell; asking
  // libdbus to start one would be worse than doing nothing.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  QDBusConnection Bus = QDBusConnection::sessionBus();
  if (!Bus.isConnected()) return;
  QDBusMessage M = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SimulateUserActivity"));
  Bus.send(M);
}

bool ShowInputMethod(int Flag) {
  QInputMethod* Im = QGuiApplication::inputMethod();
  if (!Im) return false;
  if (Flag != 0)
    Im->show();
  else
    Im->hide();
  return true;
}

} // namespace tonaria
