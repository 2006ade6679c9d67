#include "app/single_instance_qt.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/unit/spin_qt.h"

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

TEST(SingleInstancePath, LivesInThePrivateRuntimeDirectory) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  ASSERT_FALSE(runtime.isEmpty());
  EXPECT_EQ(PrivateRuntimeDirectory(), runtime);
  EXPECT_EQ(SingleInstance::DefaultSocketPath(), runtime + QStringLiteral("/SwingarmClass"));
}

}  // namespace
