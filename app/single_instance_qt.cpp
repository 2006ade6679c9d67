// SPDX-License-Identifier: MIT
#include "app/single_instance_qt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

constexpr char kSocketName[] = "SwingarmClass";
constexpr char kLockSuffix[] = ".lock";
constexpr char kCacheFolderPrefix[] = "swingarm-";
constexpr char kRaiseMessage[] = "raise\n";
constexpr qsizetype kRaiseMessageBytes = sizeof kRaiseMessage - 1;
constexpr int kConnectTimeoutMs = 1000;      // a running instance answers at once
constexpr int kWriteTimeoutMs = 1000;
constexpr int kLockTimeoutMs = 3000;         // two starts at the same moment
constexpr unsigned long kLockPollMs = 20;    // between looks at a guard another start holds
constexpr int kMessageDeadlineMs = 1000;     // a client that sends nothing is dropped
constexpr int kMaxOpenConnections = 8;       // more at once are refused
constexpr qsizetype kMaxMachineNameChars = 64;
constexpr mode_t kPrivateDirMode = 0700;

// A folder only this user can enter: created 0700 when missing, and accepted only when it is a
// real directory (not a link) of this user that nobody else can enter. Empty otherwise.
QString PrivateFolder(const QString& path) {
  const QByteArray native = path.toLocal8Bit();
  if (mkdir(native.constData(), kPrivateDirMode) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(native.constData(), &info) != 0) return {};
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) return {};
  if ((info.st_mode & 0777) != kPrivateDirMode) return {};
  return path;
}

// Our own runtime directory when the session has none.
QString OwnRuntimeDirectory() {
  return PrivateFolder(QDir::tempPath() + QStringLiteral("/swingarm-") +
                       QString::number(getuid()));
}

// One folder per machine: a cache directory shared by several machines (a home on a network
// drive) must not make a meter on one machine keep out the meter on another.
QString MachineFolderName() {
  QString name = QSysInfo::machineHostName().left(kMaxMachineNameChars);
  for (QChar& c : name) {
    const bool plain = c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-') ||
                                             c == QLatin1Char('.') || c == QLatin1Char('_'));
    if (!plain) c = QLatin1Char('_');
  }
  if (name.isEmpty()) name = QStringLiteral("localhost");
  return QLatin1String(kCacheFolderPrefix) + name;
}

// Where the guard goes when the runtime directory cannot be used: the cache directory lies in
// the user's home, where no other user can plant a folder first, as one can in /tmp.
QString CacheFallbackDirectory() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty() || !QDir().mkpath(cache)) return {};
  return PrivateFolder(cache + QLatin1Char('/') + MachineFolderName());
}

// Asks the instance listening at socketPath to come forward; false when none answers.
bool SignalRunningInstance(const QString& socketPath) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  if (socket.write(kRaiseMessage, kRaiseMessageBytes) != kRaiseMessageBytes) return true;
  socket.waitForBytesWritten(kWriteTimeoutMs);  // best effort: the instance exists either way
  socket.disconnectFromServer();
  return true;
}

void SayOnStderr(const char* line) { std::fprintf(stderr, "swingarm: %s\n", line); }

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

QStringList SingleInstance::DefaultSocketPaths() {
  QStringList paths;
  const QString runtime = DefaultSocketPath();
  if (!runtime.isEmpty()) paths << runtime;
  const QString fallbackDir = CacheFallbackDirectory();
  const QString fallback = fallbackDir + QLatin1Char('/') + QLatin1String(kSocketName);
  if (!fallbackDir.isEmpty() && !paths.contains(fallback)) paths << fallback;
  return paths;
}

SingleInstance::SingleInstance(QStringList socketPaths, std::function<void()> onRaise)
    : socketPaths_(std::move(socketPaths)), onRaise_(std::move(onRaise)) {
  socketPaths_.removeAll(QString());
  socketPaths_.removeDuplicates();  // one place is locked once
}

SingleInstance::SingleInstance(QString socketPath, std::function<void()> onRaise)
    : SingleInstance(QStringList{std::move(socketPath)}, std::move(onRaise)) {}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
  if (server_ != nullptr) {
    server_->close();  // removes the socket file, before the lock goes
    server_.reset();
  }
  for (int fd : lockFds_) close(fd);  // the kernel drops the lock with the last descriptor
  lockFds_.clear();
}

SingleInstance::Claim SingleInstance::ClaimInstance() {
  if (SignalAnyRunningInstance()) return Claim::kHandedOver;
  for (const QString& path : socketPaths_) {
    Lock lock = TakeLock(path);
    if (lock == Lock::kHeldByAnother) {
      // Another start holds the guard: it is about to listen, is on its way out, or cannot
      // listen. Whichever it is, this start never becomes a second meter beside it.
      const Wait waited = WaitForGuard(path);
      if (waited != Wait::kLockTaken) {
        Release();
        if (waited == Wait::kAnswered) return Claim::kHandedOver;
        SayOnStderr("a meter is already running but does not answer; not starting another");
        return Claim::kAlreadyRunning;
      }
      lock = Lock::kTaken;
    }
    // The lock stays when listening fails, so that a start reaching this place is refused.
    if (lock == Lock::kTaken && Listen(path)) return Claim::kFirst;
  }
  if (!lockFds_.empty()) {
    SayOnStderr("cannot listen for later starts; they will not bring this meter forward");
    return Claim::kFirst;
  }
  SayOnStderr("no private place for the single-instance guard; running without it");
  return Claim::kUnguarded;
}

bool SingleInstance::SignalAnyRunningInstance() const {
  for (const QString& path : socketPaths_) {
    if (SignalRunningInstance(path)) return true;
  }
  return false;
}

// Polls until an instance answers at any place or the lock at socketPath comes free (its
// holder has left), or the time is up.
SingleInstance::Wait SingleInstance::WaitForGuard(const QString& socketPath) {
  const QDeadlineTimer deadline(kLockTimeoutMs);
  for (;;) {
    if (SignalAnyRunningInstance()) return Wait::kAnswered;
    if (TakeLock(socketPath) == Lock::kTaken) return Wait::kLockTaken;
    if (deadline.hasExpired()) return Wait::kStillHeld;
    QThread::msleep(kLockPollMs);
  }
}

// The lock lives beside the socket and is held until Release(); the kernel drops it when the
// process dies, so a killed instance never keeps later starts out.
SingleInstance::Lock SingleInstance::TakeLock(const QString& socketPath) {
  const QByteArray path = (socketPath + QLatin1String(kLockSuffix)).toLocal8Bit();
  const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Lock::kUnavailable;  // no such folder, or not ours to write
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const bool held = (errno == EWOULDBLOCK);
    close(fd);
    return held ? Lock::kHeldByAnother : Lock::kUnavailable;
  }
  lockFds_.push_back(fd);
  return Lock::kTaken;
}

bool SingleInstance::Listen(const QString& socketPath) {
  QLocalServer::removeServer(socketPath);  // a socket nobody answers on is stale
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  server->setMaxPendingConnections(kMaxOpenConnections);
  if (!server->listen(socketPath)) return false;
  server_ = std::move(server);
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                   [this] { AcceptConnections(); });
  return true;
}

void SingleInstance::MarkStartupComplete() {
  startupComplete_ = true;
  if (!raiseWaiting_) return;
  raiseWaiting_ = false;
  if (onRaise_) onRaise_();
}

// Before start-up is complete the window is not ready to be shown: the request waits, and
// several of them come to one.
void SingleInstance::RequestRaise() {
  if (!startupComplete_) {
    raiseWaiting_ = true;
    return;
  }
  if (onRaise_) onRaise_();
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
      RequestRaise();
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
