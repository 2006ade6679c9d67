#include "app/single_instance_qt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <memory>

namespace {

constexpr char kSocketName[] = "SwingarmClass";
constexpr char kRaiseMessage[] = "raise\n";
constexpr qsizetype kRaiseMessageBytes = sizeof kRaiseMessage - 1;
constexpr int kConnectTimeoutMs = 1000;      // a running instance answers at once
constexpr int kWriteTimeoutMs = 1000;
constexpr int kLockTimeoutMs = 3000;         // two starts at the same moment
constexpr int kMessageDeadlineMs = 1000;     // a client that sends nothing is dropped
constexpr int kMaxOpenConnections = 8;       // more at once are refused
constexpr mode_t kPrivateDirMode = 0700;

// Our own runtime directory when the session has none: created 0700 and accepted only when it
// is a real directory of this user that nobody else can enter.
QString OwnRuntimeDirectory() {
  const QByteArray path =
      (QDir::tempPath() + QStringLiteral("/swingarm-") + QString::number(getuid())).toLocal8Bit();
  if (mkdir(path.constData(), kPrivateDirMode) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(path.constData(), &info) != 0) return {};
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) return {};
  if ((info.st_mode & 0777) != kPrivateDirMode) return {};
  return QString::fromLocal8Bit(path);
}

}  // namespace

QString PrivateRuntimeDirectory() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!runtime.isEmpty()) return runtime;
  return OwnRuntimeDirectory();
}

QString SingleInstance::DefaultSocketPath() {
  const QString dir = PrivateRuntimeDirectory();
  if (dir.isEmpty()) return {};
  return dir + QLatin1Char('/') + QLatin1String(kSocketName);
}

SingleInstance::SingleInstance(QString socketPath, std::function<void()> onRaise)
    : socketPath_(std::move(socketPath)), onRaise_(std::move(onRaise)) {}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
  if (server_ == nullptr) return;
  server_->close();  // removes the socket file
  server_.reset();
}

SingleInstance::Claim SingleInstance::ClaimInstance() {
  if (socketPath_.isEmpty()) return Claim::kUnguarded;
  // The lock keeps two starts at the same moment from both finding no server and both
  // listening. A lock left by a killed process is taken over (QLockFile checks its process).
  QLockFile lock(socketPath_ + QStringLiteral(".lock"));
  lock.tryLock(kLockTimeoutMs);  // without it, go on: the worst case is two meters
  if (SignalRunningInstance()) return Claim::kHandedOver;
  QLocalServer::removeServer(socketPath_);  // a socket nobody answers on is stale
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(kMaxOpenConnections);
  if (!server_->listen(socketPath_)) {
    server_.reset();
    return Claim::kUnguarded;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                   [this] { AcceptConnections(); });
  return Claim::kFirst;  // the lock is released here, once the server listens
}

bool SingleInstance::SignalRunningInstance() {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  if (socket.write(kRaiseMessage, kRaiseMessageBytes) != kRaiseMessageBytes) return true;
  socket.waitForBytesWritten(kWriteTimeoutMs);  // best effort: the instance exists either way
  socket.disconnectFromServer();
  return true;
}

void SingleInstance::AcceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (openConnections_ >= kMaxOpenConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    WatchConnection(socket);
  }
}

// Reads the one short message a later start sends; anything else, anything longer and
// anything slower is dropped. Never waits: everything happens in signal handlers.
void SingleInstance::WatchConnection(QLocalSocket* socket) {
  ++openConnections_;
  struct Connection {
    QByteArray received;
    bool finished = false;
  };
  auto connection = std::make_shared<Connection>();
  // Runs once per connection, whichever way it ends.
  auto finish = [this, socket, connection] {
    if (connection->finished) return;
    connection->finished = true;
    --openConnections_;
    socket->abort();
    socket->deleteLater();
  };
  auto readMessage = [this, socket, connection, finish] {
    if (connection->finished) return;
    // Never read more than one byte past the message: an oversized message cannot grow this.
    connection->received.append(
        socket->read(kRaiseMessageBytes + 1 - connection->received.size()));
    const QByteArray expected = QByteArray::fromRawData(kRaiseMessage, kRaiseMessageBytes);
    if (!expected.startsWith(connection->received)) {
      finish();
      return;
    }
    if (connection->received.size() == kRaiseMessageBytes) {
      finish();
      if (onRaise_) onRaise_();
    }
  };
  QTimer* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, socket, finish);
  // A client that wrote and hung up at once: its message may still be buffered.
  QObject::connect(socket, &QLocalSocket::disconnected, socket, [readMessage, finish] {
    readMessage();
    finish();
  });
  QObject::connect(socket, &QLocalSocket::errorOccurred, socket, finish);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, readMessage);
  deadline->start(kMessageDeadlineMs);
  if (socket->bytesAvailable() > 0) readMessage();
}
