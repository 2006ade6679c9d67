// SPDX-License-Identifier: MIT
#include "app/single_instance_qt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/spin_qt.h"

// Failure messages name the claim.
void PrintTo(SingleInstance::Claim claim, std::ostream* out) {
  static const char* const kNames[] = {"kFirst", "kHandedOver", "kAlreadyRunning", "kUnguarded"};
  *out << kNames[static_cast<int>(claim)];
}

namespace {

using fixtures::Spin;
using fixtures::SpinUntil;

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path() const { return dir_.path() + QStringLiteral("/SwingarmClass"); }

  // A client that connects and writes `bytes` (maybe nothing), then stays connected.
  std::unique_ptr<QLocalSocket> Connect(const QByteArray& bytes) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(Path());
    EXPECT_TRUE(socket->waitForConnected(1000));
    if (!bytes.isEmpty()) {
      socket->write(bytes);
      socket->flush();
    }
    return socket;
  }

  QTemporaryDir dir_;
  int raises_ = 0;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndTheFirstIsAskedToComeForward) {
  SingleInstance first(Path(), [this] { ++raises_; });
  ASSERT_EQ(first.ClaimInstance(), SingleInstance::Claim::kFirst);
  first.MarkStartupComplete();
  SingleInstance second(Path(), [] { ADD_FAILURE() << "the second instance was raised"; });
  EXPECT_EQ(second.ClaimInstance(), SingleInstance::Claim::kHandedOver);
  EXPECT_TRUE(SpinUntil([this] { return raises_ == 1; }));
  // And again: the first keeps listening.
  SingleInstance third(Path(), nullptr);
  EXPECT_EQ(third.ClaimInstance(), SingleInstance::Claim::kHandedOver);
  EXPECT_TRUE(SpinUntil([this] { return raises_ == 2; }));
}

TEST_F(SingleInstanceTest, TheSocketIsForThisUserOnly) {
  SingleInstance first(Path(), nullptr);
  ASSERT_EQ(first.ClaimInstance(), SingleInstance::Claim::kFirst);
  struct stat info {};
  ASSERT_EQ(stat(Path().toLocal8Bit().constData(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
}

TEST_F(SingleInstanceTest, ASocketLeftByAKilledInstanceDoesNotStopTheNextStart) {
  // A bound socket whose process is gone: the file stays, nobody accepts.
  const QByteArray path = Path().toLocal8Bit();
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);

  SingleInstance next(Path(), [this] { ++raises_; });
  EXPECT_EQ(next.ClaimInstance(), SingleInstance::Claim::kFirst);
  next.MarkStartupComplete();
  SingleInstance later(Path(), nullptr);
  EXPECT_EQ(later.ClaimInstance(), SingleInstance::Claim::kHandedOver);
  EXPECT_TRUE(SpinUntil([this] { return raises_ == 1; }));
}

// A meter that has closed its window but is still saving must not swallow a new start.
TEST_F(SingleInstanceTest, AReleasedInstanceNoLongerTakesOverLaterStarts) {
  SingleInstance closing(Path(), [] { ADD_FAILURE() << "a released instance was raised"; });
  ASSERT_EQ(closing.ClaimInstance(), SingleInstance::Claim::kFirst);
  closing.Release();
  SingleInstance next(Path(), nullptr);
  EXPECT_EQ(next.ClaimInstance(), SingleInstance::Claim::kFirst);
  closing.Release();  // again, and then the destructor: nothing more happens
}

TEST_F(SingleInstanceTest, LeavingRemovesTheSocketSoTheNextStartIsFirst) {
  {
    SingleInstance first(Path(), nullptr);
    ASSERT_EQ(first.ClaimInstance(), SingleInstance::Claim::kFirst);
  }
  SingleInstance next(Path(), nullptr);
  EXPECT_EQ(next.ClaimInstance(), SingleInstance::Claim::kFirst);
}

TEST_F(SingleInstanceTest, AMessageSplitAcrossWritesStillCounts) {
  SingleInstance first(Path(), [this] { ++raises_; });
  ASSERT_EQ(first.ClaimInstance(), SingleInstance::Claim::kFirst);
  first.MarkStartupComplete();
  auto client = Connect("rai");
  Spin(100);
  EXPECT_EQ(raises_, 0);
  client->write("se\n");
  client->flush();
  EXPECT_TRUE(SpinUntil([this] { return raises_ == 1; }));
}

// Junk, oversized and silent clients are dropped without raising the window, and none of them
// keeps the instance from answering a real start meanwhile.
TEST_F(SingleInstanceTest, BadClientsAreDroppedAndNeverBlock) {
  SingleInstance first(Path(), [this] { ++raises_; });
  ASSERT_EQ(first.ClaimInstance(), SingleInstance::Claim::kFirst);
  first.MarkStartupComplete();
  struct Bad {
    const char* what;
    QByteArray bytes;
  };
  const Bad cases[] = {
      {"junk", QByteArray("hello\n")},
      {"the message with more after it", QByteArray("raise\nraise\n")},
      {"oversized", QByteArray(1 << 20, 'r')},
      {"binary", QByteArray("\0\xff\x01raise\n", 9)},
      {"silent", QByteArray()},
  };
  std::vector<std::unique_ptr<QLocalSocket>> clients;
  for (const Bad& bad : cases) clients.push_back(Connect(bad.bytes));

  QElapsedTimer answered;
  answered.start();
  SingleInstance realStart(Path(), nullptr);
  EXPECT_EQ(realStart.ClaimInstance(), SingleInstance::Claim::kHandedOver);
  EXPECT_TRUE(SpinUntil([this] { return raises_ == 1; }));
  EXPECT_LT(answered.elapsed(), 500) << "a bad client held up the real one";

  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(SpinUntil([&] { return clients[i]->state() == QLocalSocket::UnconnectedState; }))
        << cases[i].what << " was not dropped";
  }
  EXPECT_EQ(raises_, 1);
}

// A later start while the first is still starting up (its warning box open, its menus not yet
// made) asks it to come forward: it does so once its start-up is complete, and once only.
TEST_F(SingleInstanceTest, RaisesWaitUntilStartUpIsComplete) {
  SingleInstance first(Path(), [this] { ++raises_; });
  ASSERT_EQ(first.ClaimInstance(), SingleInstance::Claim::kFirst);
  std::vector<std::unique_ptr<QLocalSocket>> starts;
  for (int i = 0; i < 2; ++i) {
    starts.push_back(Connect("raise\n"));
    // The first hangs up once it has read the whole message.
    QLocalSocket* start = starts.back().get();
    ASSERT_TRUE(SpinUntil([start] { return start->state() == QLocalSocket::UnconnectedState; }));
  }
  EXPECT_EQ(raises_, 0) << "raised while still starting up";
  first.MarkStartupComplete();
  EXPECT_EQ(raises_, 1) << "the requests made during start-up were not answered once";

  SingleInstance later(Path(), nullptr);
  EXPECT_EQ(later.ClaimInstance(), SingleInstance::Claim::kHandedOver);
  EXPECT_TRUE(SpinUntil([this] { return raises_ == 2; })) << "not raised after start-up";
}

// The guard's places, as a start finds them: the first where its socket cannot be, the
// second a usable fallback.
class SingleInstancePlaces : public SingleInstanceTest {
 protected:
  void SetUp() override {
    SingleInstanceTest::SetUp();
    ASSERT_TRUE(fallback_.isValid());
  }
  QString Fallback() const { return fallback_.path() + QStringLiteral("/SwingarmClass"); }

  // What the claim says on stderr; its result goes to *claimed.
  static std::string StderrOf(SingleInstance& instance, SingleInstance::Claim* claimed) {
    testing::internal::CaptureStderr();
    *claimed = instance.ClaimInstance();
    return testing::internal::GetCapturedStderr();
  }

  QTemporaryDir fallback_;
};

size_t LinesIn(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += (c == '\n');
  return lines;
}

bool IsSocket(const QString& path) {
  struct stat info {};
  return lstat(path.toLocal8Bit().constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

TEST_F(SingleInstancePlaces, WhenTheFirstPlaceCannotListenTheFallbackGuardsAndHandsOver) {
  struct Case {
    const char* what;
    QString socketPath;
  };
  const QString blocked = dir_.path() + QStringLiteral("/blocked/SwingarmClass");
  ASSERT_TRUE(QDir().mkpath(blocked));  // a folder where the socket should be
  const QString deep = dir_.path() + QLatin1Char('/') + QString(110, QLatin1Char('d'));
  ASSERT_TRUE(QDir().mkpath(deep));
  const Case cases[] = {
      {"its folder does not exist", dir_.path() + QStringLiteral("/missing/SwingarmClass")},
      {"a folder stands where the socket should be", blocked},
      {"the path is too long for a socket", deep + QStringLiteral("/SwingarmClass")},
  };
  for (const Case& c : cases) {
    raises_ = 0;
    const QStringList places = {c.socketPath, Fallback()};
    SingleInstance first(places, [this] { ++raises_; });
    EXPECT_EQ(first.ClaimInstance(), SingleInstance::Claim::kFirst) << c.what;
    first.MarkStartupComplete();
    EXPECT_TRUE(IsSocket(Fallback())) << c.what << ": nobody listens in the fallback";
    SingleInstance second(places, [&c] { ADD_FAILURE() << c.what << ": second raised"; });
    EXPECT_EQ(second.ClaimInstance(), SingleInstance::Claim::kHandedOver) << c.what;
    EXPECT_TRUE(SpinUntil([this] { return raises_ == 1; })) << c.what << ": first not raised";
  }
}

// The socket cannot be made anywhere, but the lock beside it can: the first runs, and a second
// start is refused rather than run as a second meter. Both say so on one line.
TEST_F(SingleInstancePlaces, WhenNoPlaceCanListenASecondStartIsRefusedNotRunToo) {
  ASSERT_TRUE(QDir().mkpath(Path()));  // a folder where the socket should be
  SingleInstance first(Path(), [] { ADD_FAILURE() << "raised without a socket"; });
  SingleInstance::Claim claimed{};
  EXPECT_EQ(LinesIn(StderrOf(first, &claimed)), 1u);
  EXPECT_EQ(claimed, SingleInstance::Claim::kFirst);
  first.MarkStartupComplete();

  SingleInstance second(Path(), nullptr);
  EXPECT_EQ(LinesIn(StderrOf(second, &claimed)), 1u);
  EXPECT_EQ(claimed, SingleInstance::Claim::kAlreadyRunning) << "a second meter would run";

  first.Release();
  SingleInstance afterwards(Path(), nullptr);
  StderrOf(afterwards, &claimed);
  EXPECT_EQ(claimed, SingleInstance::Claim::kFirst) << "a released guard still keeps starts out";
}

// Nothing can be set up anywhere and nobody answers: the meter runs, and says so once.
TEST_F(SingleInstancePlaces, WithNoUsablePlaceAtAllItRunsAndSaysSoOnce) {
  const QStringList nowhere[] = {
      {},
      {dir_.path() + QStringLiteral("/missing/SwingarmClass"),
       fallback_.path() + QStringLiteral("/missing/SwingarmClass")},
  };
  for (const QStringList& places : nowhere) {
    SingleInstance alone(places, nullptr);
    SingleInstance::Claim claimed{};
    const std::string where = places.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(LinesIn(StderrOf(alone, &claimed)), 1u) << where;
    EXPECT_EQ(claimed, SingleInstance::Claim::kUnguarded);
  }
}

// Two starts at the same moment: the one that finds the guard taken waits for the other to
// listen, then hands over to it.
TEST_F(SingleInstanceTest, AStartThatFindsTheGuardTakenWaitsForTheFirstToAnswer) {
  const QByteArray lockPath = (Path() + QStringLiteral(".lock")).toLocal8Bit();
  const int lock = open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  // The other start: it holds the lock and begins to listen a little later.
  int listener = -1;
  std::thread otherStart([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Path().toLocal8Bit().constData(), sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
      ADD_FAILURE() << "the test's listener failed: " << std::strerror(errno);
    }
  });
  SingleInstance start(Path(), [] { ADD_FAILURE() << "the waiting start was raised"; });
  EXPECT_EQ(start.ClaimInstance(), SingleInstance::Claim::kHandedOver);
  otherStart.join();
  close(listener);
  close(lock);
}

TEST(SingleInstancePath, FallsBackToAPrivateFolderOfThisUserInTheCacheDirectory) {
  QTemporaryDir cache;
  ASSERT_TRUE(cache.isValid());
  const QByteArray previous = qgetenv("XDG_CACHE_HOME");
  setenv("XDG_CACHE_HOME", cache.path().toLocal8Bit().constData(), 1);
  struct Restore {
    QByteArray value;
    ~Restore() {
      if (value.isEmpty()) unsetenv("XDG_CACHE_HOME");
      else setenv("XDG_CACHE_HOME", value.constData(), 1);
    }
  } restore{previous};

  const QStringList paths = SingleInstance::DefaultSocketPaths();
  ASSERT_EQ(paths.size(), 2) << paths.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(paths[0], SingleInstance::DefaultSocketPath());
  const QFileInfo socket(paths[1]);
  EXPECT_EQ(socket.fileName(), QStringLiteral("SwingarmClass"));
  const QString folder = socket.path();
  EXPECT_TRUE(folder.startsWith(cache.path() + QStringLiteral("/swingarm-")))
      << folder.toStdString();
  const QByteArray folderPath = folder.toLocal8Bit();
  struct stat info {};
  ASSERT_EQ(lstat(folderPath.constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(info.st_mode & 0777, 0700u) << std::oct << info.st_mode;

  // A folder of that name that others may enter, or a link to somewhere else, is not used.
  ASSERT_EQ(chmod(folderPath.constData(), 0755), 0);
  EXPECT_EQ(SingleInstance::DefaultSocketPaths().size(), 1);
  ASSERT_EQ(rmdir(folderPath.constData()), 0);
  const QByteArray elsewhere = (cache.path() + QStringLiteral("/elsewhere")).toLocal8Bit();
  ASSERT_EQ(mkdir(elsewhere.constData(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.constData(), folderPath.constData()), 0);
  EXPECT_EQ(SingleInstance::DefaultSocketPaths().size(), 1);
}

TEST(SingleInstancePath, LivesInThePrivateRuntimeDirectory) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  ASSERT_FALSE(runtime.isEmpty());
  EXPECT_EQ(PrivateRuntimeDirectory(), runtime);
  EXPECT_EQ(SingleInstance::DefaultSocketPath(), runtime + QStringLiteral("/SwingarmClass"));
}

}  // namespace
