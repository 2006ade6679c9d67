// One meter per user: the first instance listens on a local socket named after the window
// class in the user's private runtime directory; a later start asks it to come forward.
#pragma once
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// The user's private runtime directory ($XDG_RUNTIME_DIR as Qt checks it, else a 0700
// directory of our own under the temporary directory). Empty when none can be had.
QString PrivateRuntimeDirectory();

class SingleInstance {
 public:
  enum class Claim {
    kFirst,          // this is the only instance; it now listens
    kHandedOver,     // another instance runs and was asked to restore and raise itself
    kUnguarded,      // no socket could be made: run anyway, without the guard
  };

  // socketPath: where the socket lives; onRaise: called on the UI thread when a later start
  // asks this instance to come forward.
  SingleInstance(QString socketPath, std::function<void()> onRaise);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Looks for a running instance and hands over to it, or starts listening. A socket file left
  // by an instance that was killed is replaced.
  Claim ClaimInstance();

  // Stops listening and removes the socket, so that a later start runs a meter of its own.
  // Safe to call more than once.
  void Release();

  // The socket path for this user: <runtime dir>/SwingarmClass.
  static QString DefaultSocketPath();

 private:
  bool SignalRunningInstance();
  void AcceptConnections();
  void WatchConnection(QLocalSocket* socket);

  QString socketPath_;
  std::function<void()> onRaise_;
  std::unique_ptr<QLocalServer> server_;
  int openConnections_ = 0;
};
