// SPDX-License-Identifier: MIT
// One meter per user: the first instance holds a lock and listens on a local socket named
// after the window class, in the user's private runtime directory or, when that cannot be
// used, in a private folder of the user's cache directory; a later start asks it to come
// forward.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

// The user's private runtime directory ($XDG_RUNTIME_DIR as Qt checks it, else a 0700
// directory of our own under the temporary directory). Empty when none can be had.
QString PrivateRuntimeDirectory();

class SingleInstance {
 public:
  enum class Claim {
    kFirst,           // this is the only instance: it holds the guard and, as a rule, listens
    kHandedOver,      // another instance runs and was asked to restore and raise itself
    kAlreadyRunning,  // another instance holds the guard but does not answer: do not start
    kUnguarded,       // no guard could be set up anywhere and nobody answered: run anyway
  };

  // socketPaths: where the socket may live, in order of preference; onRaise: called on the UI
  // thread when a later start asks this instance to come forward, once start-up is complete.
  SingleInstance(QStringList socketPaths, std::function<void()> onRaise);
  SingleInstance(QString socketPath, std::function<void()> onRaise);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Looks for a running instance and hands over to it, or takes the guard: the lock beside the
  // first usable socket path, and a socket in the first place that can listen. A socket file
  // left by an instance that was killed is replaced. Says on stderr, in one line, when a later
  // start could not be handed over to this one, or when this one does not start because of it.
  Claim ClaimInstance();

  // Requests to come forward that arrive before this wait (a message box shown during start-up
  // runs the event loop); afterwards they are answered at once. Answers the waiting ones, once.
  void MarkStartupComplete();

  // Stops listening, removes the socket and gives up the lock, so that a later start runs a
  // meter of its own. Safe to call more than once.
  void Release();

  // The socket path for this user in the runtime directory: <runtime dir>/SwingarmClass.
  static QString DefaultSocketPath();
  // The socket paths to try: DefaultSocketPath(), then the same name in a 0700 folder of this
  // user's cache directory, one per machine. Places that cannot be had are left out.
  static QStringList DefaultSocketPaths();

 private:
  enum class Lock { kTaken, kHeldByAnother, kUnavailable };
  enum class Wait { kAnswered, kLockTaken, kStillHeld };

  bool SignalAnyRunningInstance() const;
  Wait WaitForGuard(const QString& socketPath);
  Lock TakeLock(const QString& socketPath);
  bool Listen(const QString& socketPath);
  void RequestRaise();
  void AcceptConnections();
  void WatchConnection(QLocalSocket* socket);

  QStringList socketPaths_;
  std::function<void()> onRaise_;
  std::unique_ptr<QLocalServer> server_;
  std::vector<int> lockFds_;  // flock()ed while this instance runs
  int openConnections_ = 0;
  bool startupComplete_ = false;
  bool raiseWaiting_ = false;
};
