// SPDX-License-Identifier: MIT
#include "capture/audio_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_monitor_seam_pulse.h"
#include "capture/stall_watch.h"
#include "core/level.h"
#include "core/metering.h"
#include "core/scale.h"
#include "tests/unit/diagnostic_lines.h"
#include "tests/unit/pulse_server_pulse.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int16_t kToneA = 3000;
constexpr int16_t kToneB = 12000;

using testpulse::ScopedPulseServer;
using Lines = std::vector<std::string>;

constexpr char kCannotConnect[] = "swingarm: cannot connect to the audio server: ";
constexpr char kConnectedAgain[] = "swingarm: connected to the audio server again";

// Polls `done` until it holds or `limitMs` passes; whether it held.
bool WaitFor(const std::function<bool()>& done, long long limitMs) {
  const Clock::time_point deadline = Clock::now() + milliseconds(limitMs);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Waits until the monitor has tried `more` further connections: a failure streak that long.
bool WaitForConnectionRetries(const CAudioMonitor& monitor, uint32_t more) {
  const uint32_t target = AudioMonitorTestAccess::ConnectionsTried(monitor) + more;
  return WaitFor([&] { return AudioMonitorTestAccess::ConnectionsTried(monitor) >= target; },
                 1000 * (more + 3));
}

void CountCall(void* calls) { static_cast<std::atomic<int>*>(calls)->fetch_add(1); }

float Measure(CAudioMonitor& monitor) {
  float level = 12345.0f;
  monitor.MeasureLevel(&level);
  return level;
}

// Polls the monitor's level until it equals `expected` exactly; the milliseconds it took, or
// -1 when it did not within `limitMs`.
long long TimeUntilLevel(CAudioMonitor& monitor, float expected, long long limitMs) {
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < milliseconds(limitMs)) {
    if (Measure(monitor) == expected) {
      return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return -1;
}

TEST(AudioMonitorWithoutServer, ListsNothingAndNeverOpens) {
  const Clock::time_point start = Clock::now();
  CAudioMonitor monitor;
  EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "the UI thread waited too long";
  EXPECT_EQ(monitor.GetDeviceCount(), 0u);
  EXPECT_EQ(monitor.GetDeviceName(0), nullptr);
  EXPECT_FALSE(monitor.Open(0));
  EXPECT_FALSE(monitor.Open(3));
  EXPECT_EQ(monitor.GetCurrentDevice(), 0u);
  EXPECT_EQ(Measure(monitor), kLevelFloorDb);
  monitor.Close();
  monitor.Close();
}

// The refusal is told once, however often the monitor retries, in the server's own words; the
// same reason explains the failed Open.
TEST(AudioMonitorWithoutServer, TellsTheRefusalOnceAndKeepsItsReason) {
  fixtures::DiagnosticLines diagnostics;
  CAudioMonitor monitor;
  EXPECT_EQ(diagnostics.Lines(), (Lines{std::string(kCannotConnect) + "Connection refused"}));
  ASSERT_TRUE(WaitForConnectionRetries(monitor, 2)) << "the connection is not retried";
  EXPECT_EQ(diagnostics.Lines(), (Lines{std::string(kCannotConnect) + "Connection refused"}));
  EXPECT_FALSE(monitor.Open(0));
  EXPECT_STREQ(monitor.GetLastErrorText(), "Connection refused");
}

// A meter started before its audio server: a private server with one source that the
// monitors point at, not running until the test starts it.
class AudioMonitorBeforeTheServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.AddPipeSource("tone_a", "Test Tone A"));
    pointAtServer_ = std::make_unique<ScopedPulseServer>(server_.Address());
  }

  bool StartServer() {
    std::string error;
    const bool started = server_.Start(&error);
    if (!started) ADD_FAILURE() << error;
    return started;
  }

  testpulse::PrivateServer server_;
  std::unique_ptr<ScopedPulseServer> pointAtServer_;
  fixtures::DiagnosticLines diagnostics;
};

// Once the server is there, the monitor says so once and tells its owner once, who lists the
// devices anew.
TEST_F(AudioMonitorBeforeTheServer, TellsItsOwnerWhenTheServerComesUp) {
  CAudioMonitor monitor;
  ASSERT_EQ(monitor.GetDeviceCount(), 0u);
  std::atomic<int> returns{0};
  monitor.SetServerReturnedHandler(CountCall, &returns);
  ASSERT_EQ(diagnostics.LinesStartingWith(kCannotConnect).size(), 1u);

  ASSERT_TRUE(StartServer());
  ASSERT_TRUE(WaitFor([&] { return returns.load() > 0; }, 5000)) << "the owner was not told";
  EXPECT_EQ(returns.load(), 1);
  const Lines lines = diagnostics.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(kCannotConnect, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], kConnectedAgain);

  CAudioMonitor relisted;  // what the owner does on the news
  EXPECT_EQ(relisted.GetDeviceCount(), 3u);  // the default, the null sink's monitor, tone_a
  EXPECT_EQ(diagnostics.Lines(), lines) << "a new monitor on a running server says nothing";
  EXPECT_EQ(returns.load(), 1);
}

// The server came back before the owner set its handler: setting it tells the owner at once.
TEST_F(AudioMonitorBeforeTheServer, AReturnBeforeTheHandlerIsSetIsToldWhenItIsSet) {
  CAudioMonitor monitor;
  ASSERT_TRUE(StartServer());
  ASSERT_TRUE(WaitFor([&] { return !diagnostics.LinesStartingWith(kConnectedAgain).empty(); },
                      5000));
  std::atomic<int> returns{0};
  monitor.SetServerReturnedHandler(CountCall, &returns);
  EXPECT_EQ(returns.load(), 1);
  monitor.SetServerReturnedHandler(nullptr, nullptr);
  monitor.SetServerReturnedHandler(CountCall, &returns);
  EXPECT_EQ(returns.load(), 1) << "one return is told once";
}

TEST(AudioMonitorDevices, AddDeviceCopiesTheName) {
  CAudioMonitor monitor;  // no server: starts empty
  std::string name = "USB Microphone";
  AudioMonitorTestAccess::AddDevice(monitor, nullptr, "Default capture device");
  AudioMonitorTestAccess::AddDevice(monitor, "alsa_input.usb", name.c_str());
  name.assign("overwritten");
  ASSERT_EQ(monitor.GetDeviceCount(), 2u);
  EXPECT_STREQ(monitor.GetDeviceName(0), "Default capture device");
  EXPECT_STREQ(monitor.GetDeviceName(1), "USB Microphone");
  EXPECT_EQ(monitor.GetDeviceName(2), nullptr);
}

// One private server with two pipe sources for the whole suite; each test gets fresh writers.
class AudioMonitorOnServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    server_ = testpulse::StartTwoSourceServer("Test Tone A", &error);
    ASSERT_NE(server_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    server_.reset();
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    if (!server_->Running()) {
      std::string error;
      ASSERT_TRUE(server_->Start(&error)) << error;
    }
    ASSERT_TRUE(server_->SetDefaultSource("tone_a"));
    pointAtServer_ = std::make_unique<ScopedPulseServer>(server_->Address());
    writerA_ = std::make_unique<testpulse::PacedWriter>(server_->FifoOf("tone_a"));
    writerB_ = std::make_unique<testpulse::PacedWriter>(server_->FifoOf("tone_b"));
    writerA_->SetAmplitude(kToneA);
    writerB_->SetAmplitude(kToneB);
  }
  void TearDown() override {
    writerA_.reset();
    writerB_.reset();
    pointAtServer_.reset();
  }

  // The device whose label is `label`, or the device count.
  static uint32_t DeviceLabelled(const CAudioMonitor& monitor, const char* label) {
    for (uint32_t i = 0; i < monitor.GetDeviceCount(); ++i) {
      if (std::strcmp(monitor.GetDeviceName(i), label) == 0) return i;
    }
    return monitor.GetDeviceCount();
  }

  static std::unique_ptr<testpulse::PrivateServer> server_;
  std::unique_ptr<ScopedPulseServer> pointAtServer_;
  std::unique_ptr<testpulse::PacedWriter> writerA_;
  std::unique_ptr<testpulse::PacedWriter> writerB_;
};

std::unique_ptr<testpulse::PrivateServer> AudioMonitorOnServer::server_;

TEST_F(AudioMonitorOnServer, ListsTheDefaultThenEverySourceInIndexOrder) {
  CAudioMonitor monitor;
  const auto sources = server_->ListSources();
  ASSERT_EQ(sources.size(), 3u);  // the null sink's monitor and the two pipe sources
  ASSERT_EQ(monitor.GetDeviceCount(), 4u);
  EXPECT_STREQ(monitor.GetDeviceName(0), "Default capture device");
  EXPECT_STREQ(monitor.GetDeviceName(1), "Monitor of Null Output");
  EXPECT_STREQ(monitor.GetDeviceName(2), "Test Tone A");
  EXPECT_STREQ(monitor.GetDeviceName(3), "Test Tone B");
  EXPECT_EQ(sources[1].second, "tone_a");
  EXPECT_EQ(sources[2].second, "tone_b");
  EXPECT_EQ(monitor.GetDeviceName(4), nullptr);
}

TEST_F(AudioMonitorOnServer, MeasuresExactlyWhatTheSourceDelivers) {
  CAudioMonitor monitor;
  const uint32_t b = DeviceLabelled(monitor, "Test Tone B");
  ASSERT_LT(b, monitor.GetDeviceCount());
  ASSERT_TRUE(monitor.Open(b));
  EXPECT_EQ(monitor.GetCurrentDevice(), b);
  EXPECT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 1000),
            0);
  // The meter follows a change within a few fragments.
  writerB_->SetAmplitude(200);
  const long long followed =
      TimeUntilLevel(monitor, testpulse::SquareWaveLevel(200), 1000);
  EXPECT_GE(followed, 0);
  EXPECT_LT(followed, 100);
}

TEST_F(AudioMonitorOnServer, TheDefaultDeviceRecordsFromTheServersDefaultSource) {
  ASSERT_TRUE(server_->SetDefaultSource("tone_b"));
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(0));
  EXPECT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 1000),
            0);
}

TEST_F(AudioMonitorOnServer, AnIndexBeyondTheListOpensDeviceZero) {
  CAudioMonitor monitor;
  for (uint32_t index : {monitor.GetDeviceCount(), 99u}) {
    ASSERT_TRUE(monitor.Open(index)) << index;
    EXPECT_EQ(monitor.GetCurrentDevice(), 0u) << index;
    EXPECT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 1000),
              0);
  }
}

TEST_F(AudioMonitorOnServer, ClosingStopsTheLevelAndReopeningResumesIt) {
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Test Tone A")));
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 1000),
            0);
  monitor.Close();
  EXPECT_EQ(Measure(monitor), kLevelFloorDb);
  monitor.Close();
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Test Tone B")));
  EXPECT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 1000),
            0);
}

TEST_F(AudioMonitorOnServer, AStalledSourceReadsAsSilenceNotAsItsLastLevel) {
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Test Tone A")));
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 1000),
            0);
  writerA_->SetStalled(true);
  const long long fell = TimeUntilLevel(monitor, kLevelFloorDb, 2000);
  EXPECT_GE(fell, 0);
  EXPECT_LT(fell, 1000);
  writerA_->SetStalled(false);
  EXPECT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 1000),
            0);
}

// A lost source or server: the needle falls within a second, and the capture comes back by
// itself on the same source once it is there again, with the device list unchanged.
TEST_F(AudioMonitorOnServer, ARemovedSourceRestsAndResumesWhenItReturns) {
  CAudioMonitor monitor;
  const uint32_t b = DeviceLabelled(monitor, "Test Tone B");
  ASSERT_TRUE(monitor.Open(b));
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 1000),
            0);
  ASSERT_TRUE(server_->RemoveSource("tone_b"));
  const long long fell = TimeUntilLevel(monitor, kLevelFloorDb, 2000);
  EXPECT_GE(fell, 0);
  EXPECT_LT(fell, 1000);
  // Not silently moved to another source meanwhile: two retries on the missing source later,
  // it still reads as silence, and did at every reading in between.
  const uint32_t streams = AudioMonitorTestAccess::StreamsCreated(monitor);
  const Clock::time_point retried = Clock::now() + milliseconds(6000);
  while (AudioMonitorTestAccess::StreamsCreated(monitor) < streams + 2 &&
         Clock::now() < retried) {
    ASSERT_EQ(Measure(monitor), kLevelFloorDb) << "moved to another source";
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_GE(AudioMonitorTestAccess::StreamsCreated(monitor), streams + 2) << "no retries";
  EXPECT_EQ(Measure(monitor), kLevelFloorDb);

  ASSERT_TRUE(server_->ReloadSource("tone_b"));
  const long long resumed =
      TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 4000);
  EXPECT_GE(resumed, 0);
  EXPECT_LT(resumed, 3000);
  EXPECT_EQ(monitor.GetCurrentDevice(), b);
  EXPECT_EQ(monitor.GetDeviceCount(), 4u);
}

// Sources plugged and unplugged while the monitor lives: its owner hears of each change within
// a second, the list it then takes is the server's, and the current device follows the opened
// source to wherever it stands (beyond the list while it is gone).
TEST_F(AudioMonitorOnServer, TheListFollowsTheServersSourcesAndTheOpenedSource) {
  CAudioMonitor monitor;
  std::atomic<int> changes{0};
  monitor.SetDevicesChangedHandler(CountCall, &changes);
  const uint32_t b = DeviceLabelled(monitor, "Test Tone B");
  ASSERT_EQ(b, 3u);
  ASSERT_TRUE(monitor.Open(b));
  EXPECT_FALSE(monitor.UpdateDevices()) << "nothing has changed";
  EXPECT_STREQ(monitor.GetDeviceIdentifier(0), nullptr);
  EXPECT_STREQ(monitor.GetDeviceIdentifier(b), "tone_b");

  struct Step {
    const char* what;
    std::function<bool()> change;
    std::vector<const char*> identifiers;  // after the default device
    uint32_t current;
  };
  const Step steps[] = {
      {"A unplugged: B moves up", [] { return server_->RemoveSource("tone_a"); },
       {"null.monitor", "tone_b"}, 2},
      {"A back: after B", [] { return server_->ReloadSource("tone_a"); },
       {"null.monitor", "tone_b", "tone_a"}, 2},
      {"B, the opened one, unplugged: none is current",
       [] { return server_->RemoveSource("tone_b"); }, {"null.monitor", "tone_a"}, 3},
      {"B back: current again, last", [] { return server_->ReloadSource("tone_b"); },
       {"null.monitor", "tone_a", "tone_b"}, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = changes.load();
    ASSERT_TRUE(step.change());
    const auto listed = [&] {
      if (monitor.GetDeviceCount() != step.identifiers.size() + 1) return false;
      for (size_t i = 0; i < step.identifiers.size(); ++i) {
        const char* identifier = monitor.GetDeviceIdentifier(static_cast<uint32_t>(i + 1));
        if (identifier == nullptr || std::strcmp(identifier, step.identifiers[i]) != 0) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(WaitFor([&] { return changes.load() > before; }, 1000)) << "not told in time";
    EXPECT_TRUE(WaitFor([&] { return monitor.UpdateDevices(), listed(); }, 1000));
    EXPECT_EQ(monitor.GetCurrentDevice(), step.current);
    EXPECT_STREQ(monitor.GetDeviceName(0), "Default capture device");
  }
  EXPECT_STREQ(monitor.GetDeviceName(3), "Test Tone B");
  EXPECT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 4000), 0)
      << "the returned source is not metered again";
}

TEST_F(AudioMonitorOnServer, AKilledServerRestsAndResumesWhenItIsBack) {
  CAudioMonitor monitor;
  const uint32_t a = DeviceLabelled(monitor, "Test Tone A");
  ASSERT_TRUE(monitor.Open(a));
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 1000),
            0);
  server_->Kill();
  const long long fell = TimeUntilLevel(monitor, kLevelFloorDb, 2000);
  EXPECT_GE(fell, 0);
  EXPECT_LT(fell, 1000);

  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
  const long long resumed =
      TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 4000);
  EXPECT_GE(resumed, 0);
  EXPECT_LT(resumed, 3000);
  EXPECT_EQ(monitor.GetCurrentDevice(), a);
  EXPECT_EQ(monitor.GetDeviceCount(), 4u);
}

TEST_F(AudioMonitorOnServer, DestroyingWhileTheServerIsGoneDoesNotHang) {
  auto monitor = std::make_unique<CAudioMonitor>();
  ASSERT_TRUE(monitor->Open(0));
  ASSERT_GE(TimeUntilLevel(*monitor, testpulse::SquareWaveLevel(kToneA), 1000), 0);
  server_->Kill();
  // Destroyed once the monitor has seen the loss (the needle rests), while it retries.
  ASSERT_GE(TimeUntilLevel(*monitor, kLevelFloorDb, 2000), 0);
  const Clock::time_point start = Clock::now();
  monitor.reset();
  EXPECT_LT(Clock::now() - start, milliseconds(500));
}

// All is well: nothing said. The server killed: one line, however long it stays away. Back:
// one line, and the capture resumes without a line of its own (its stop was not told).
TEST_F(AudioMonitorOnServer, AKilledServerIsToldOnceAndItsReturnOnce) {
  fixtures::DiagnosticLines diagnostics;
  CAudioMonitor monitor;
  std::atomic<int> returns{0};
  monitor.SetServerReturnedHandler(CountCall, &returns);
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Test Tone A")));
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 1000), 0);
  EXPECT_STREQ(monitor.GetLastErrorText(), "");
  EXPECT_EQ(diagnostics.Lines(), Lines{}) << "something was said while all is well";

  server_->Kill();
  ASSERT_GE(TimeUntilLevel(monitor, kLevelFloorDb, 2000), 0);
  ASSERT_TRUE(WaitForConnectionRetries(monitor, 2));
  const Lines lost = diagnostics.Lines();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].rfind(kCannotConnect, 0), 0u) << lost[0];
  EXPECT_GT(lost[0].size(), std::strlen(kCannotConnect)) << "no reason given";
  EXPECT_STRNE(monitor.GetLastErrorText(), "");

  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 4000), 0);
  EXPECT_EQ(diagnostics.Lines(), (Lines{lost[0], kConnectedAgain}));
  EXPECT_EQ(returns.load(), 1);
}

// A named source unplugged: one line naming it, none for the failed retries on it, and one
// when it is back.
TEST_F(AudioMonitorOnServer, ALostSourceIsToldOnceAndItsReturnOnce) {
  fixtures::DiagnosticLines diagnostics;
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Test Tone B")));
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 1000), 0);
  ASSERT_TRUE(server_->RemoveSource("tone_b"));
  ASSERT_GE(TimeUntilLevel(monitor, kLevelFloorDb, 2000), 0);
  const uint32_t streams = AudioMonitorTestAccess::StreamsCreated(monitor);
  ASSERT_TRUE(WaitFor([&] { return AudioMonitorTestAccess::StreamsCreated(monitor) >= streams + 2; },
                      6000));
  const Lines lost = diagnostics.Lines();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].rfind("swingarm: capture from tone_b stopped: ", 0), 0u) << lost[0];

  ASSERT_TRUE(server_->ReloadSource("tone_b"));
  ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneB), 4000), 0);
  EXPECT_EQ(diagnostics.Lines(), (Lines{lost[0], "swingarm: capturing again from tone_b"}));
}

// Open on a source that has gone since the list was made: false, with the server's reason,
// told once on stderr.
TEST_F(AudioMonitorOnServer, AFailedOpenKeepsTheServersReason) {
  fixtures::DiagnosticLines diagnostics;
  CAudioMonitor monitor;
  const uint32_t b = DeviceLabelled(monitor, "Test Tone B");
  ASSERT_TRUE(server_->RemoveSource("tone_b"));
  EXPECT_FALSE(monitor.Open(b));
  EXPECT_STREQ(monitor.GetLastErrorText(), "No such entity");
  EXPECT_EQ(diagnostics.Lines(), Lines{"swingarm: capture from tone_b stopped: No such entity"});
  monitor.Close();
  ASSERT_TRUE(server_->ReloadSource("tone_b"));
  ASSERT_TRUE(monitor.Open(b));
  EXPECT_STREQ(monitor.GetLastErrorText(), "");
}

// SWINGARM_DEBUG=1: a line per stream event, among them what the server granted.
TEST_F(AudioMonitorOnServer, DebugLinesTellTheStreamsEvents) {
  fixtures::DiagnosticLines diagnostics;
  SetDebugDiagnosticsWanted(true);
  CAudioMonitor monitor;
  // A monitor runs at the latency its recorders ask for: the server grants the fragment. (A
  // pipe source has a fixed latency of its own, which the server grants instead.)
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Monitor of Null Output")));
  const Lines lines = diagnostics.Lines();
  auto has = [&](const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("swingarm: debug: audio server connection ready"));
  EXPECT_TRUE(has("swingarm: debug: record stream from null.monitor ready"));
  EXPECT_TRUE(has("swingarm: debug: record stream from null.monitor: the server granted "
                  "fragsize 882 bytes"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("swingarm: debug: ", 0), 0u) << "not an event line: " << line;
  }
}

int CountThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A device change makes a new monitor and destroys the old one: many in a row leave no
// threads or connections behind.
// What the driven ticks saw: each tick measures the monitor, as the program's do.
struct DrivenTickProbe {
  CAudioMonitor* monitor = nullptr;
  std::atomic<int> ticks{0};
  std::atomic<float> lastLevel{0.0f};
  std::atomic<bool> onTestThread{false};
  std::thread::id testThread;
  Clock::time_point firstTick;
  Clock::time_point twentiethTick;
};
DrivenTickProbe* g_drivenTicks = nullptr;

void MeasureOnDrivenTick(float* level) {
  DrivenTickProbe& p = *g_drivenTicks;
  p.monitor->MeasureLevel(level);
  p.lastLevel = *level;
  if (std::this_thread::get_id() == p.testThread) p.onTestThread = true;
  const int tick = p.ticks.fetch_add(1) + 1;
  if (tick == 1) p.firstTick = Clock::now();
  if (tick == 21) p.twentiethTick = Clock::now();
}

uint32_t RestingFrame() { return 0; }
uint32_t HighFrame() { return 100; }  // in silence it falls on every tick, never settling
void IgnoreFrame(uint32_t) {}
void MeasureSilence(float* level) { *level = kLevelFloorDb; }

const std::atomic<uint32_t> kRestingScale{14};

TEST_F(AudioMonitorOnServer, DrivesTheTicksOnItsOwnThreadAtThePacingWithOrWithoutAStream) {
  std::atomic<uint32_t> dbscale{14};
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "recording" : "not recording");
    DrivenTickProbe probe;
    g_drivenTicks = &probe;
    // A needle that moves on every tick: it rises from rest at the tone, falls in silence.
    SetMeteringPorts({MeasureOnDrivenTick, open ? RestingFrame : HighFrame, IgnoreFrame,
                      &dbscale, ReadPerformanceFrequency()});
    CAudioMonitor monitor;
    probe.monitor = &monitor;
    probe.testThread = std::this_thread::get_id();
    const uint32_t a = DeviceLabelled(monitor, "Test Tone A");
    if (open) {
      ASSERT_TRUE(monitor.Open(a));
      ASSERT_GE(TimeUntilLevel(monitor, testpulse::SquareWaveLevel(kToneA), 1000), 0);
    }
    ASSERT_TRUE(monitor.StartDrivingTicks());
    EXPECT_TRUE(WaitFor([&] { return probe.ticks >= 21; }, 5000));
    monitor.StopDrivingTicks();
    const int ticks = probe.ticks;
    EXPECT_FALSE(probe.onTestThread);
    // Fragments and the timer never tick twice in a period: twenty ticks take about 200 ms.
    if (ticks >= 21) {
      EXPECT_GE(probe.twentiethTick - probe.firstTick, milliseconds(150));
    }
    // Each tick measured the stream's newest samples, or silence without one.
    EXPECT_EQ(probe.lastLevel.load(),
              open ? testpulse::SquareWaveLevel(kToneA) : kLevelFloorDb);
    g_drivenTicks = nullptr;
  }
  SetMeteringPorts({MeasureSilence, RestingFrame, IgnoreFrame, &kRestingScale,
                    ReadPerformanceFrequency()});
}

// A needle for the driven ticks: a frame shown becomes the current one; ticks are counted.
struct DrivenNeedle {
  CAudioMonitor* monitor = nullptr;
  std::atomic<uint32_t> frame{0};
  std::atomic<int> ticks{0};

  // Whether no tick runs for `ms` milliseconds.
  bool StaysStill(long long ms) const {
    const int before = ticks;
    std::this_thread::sleep_for(milliseconds(ms));
    return ticks == before;
  }
};
DrivenNeedle* g_needle = nullptr;

void MeasureForNeedle(float* level) {
  g_needle->monitor->MeasureLevel(level);
  g_needle->ticks.fetch_add(1);
}
uint32_t NeedleFrame() { return g_needle->frame; }
void ShowNeedle(uint32_t frame) { g_needle->frame = frame; }

class SettledTicksOnServer : public AudioMonitorOnServer {
 protected:
  void SetUp() override {
    AudioMonitorOnServer::SetUp();
    g_needle = &needle_;
    SetMeteringPorts({MeasureForNeedle, NeedleFrame, ShowNeedle, &dbscale_,
                      ReadPerformanceFrequency()});
  }
  void TearDown() override {
    SetMeteringPorts({MeasureSilence, RestingFrame, IgnoreFrame, &kRestingScale,
                      ReadPerformanceFrequency()});
    g_needle = nullptr;
    AudioMonitorOnServer::TearDown();
  }

  DrivenNeedle needle_;
  std::atomic<uint32_t> dbscale_{14};
};

// A resting needle without a stream cannot move until the stream or the calibration changes:
// no tick runs until then, and one does when either does.
TEST_F(SettledTicksOnServer, WaitForTheStreamOrTheCalibrationWithoutAStream) {
  CAudioMonitor monitor;
  needle_.monitor = &monitor;
  ASSERT_TRUE(monitor.StartDrivingTicks());
  ASSERT_TRUE(WaitFor([&] { return needle_.ticks >= 1; }, 1000));
  EXPECT_TRUE(needle_.StaysStill(300)) << "ticks ran with nothing to change";
  const int before = needle_.ticks;
  monitor.WakeDrivenTicks();
  EXPECT_TRUE(WaitFor([&] { return needle_.ticks == before + 1; }, 1000));
  EXPECT_TRUE(needle_.StaysStill(200)) << "a woken tick that left the needle went on ticking";
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Test Tone A")));
  EXPECT_TRUE(WaitFor([&] { return needle_.frame > 0; }, 2000)) << "the new stream ticked not";
  monitor.StopDrivingTicks();
}

// Standing on the tone's frame, the needle must still fall when the source stalls, though no
// fragment comes to tick it: the stall rule's moment does. At rest on a stalled source the
// ticks wait again, until the source delivers.
TEST_F(SettledTicksOnServer, FallAtTheStallRulesMomentThenWaitForTheSource) {
  CAudioMonitor monitor;
  needle_.monitor = &monitor;
  ASSERT_TRUE(monitor.Open(DeviceLabelled(monitor, "Test Tone A")));
  ASSERT_TRUE(monitor.StartDrivingTicks());
  const uint32_t toneFrame = LookUpScaleFrame(testpulse::SquareWaveLevel(kToneA) + 14.0f);
  ASSERT_GT(toneFrame, 0u);
  ASSERT_TRUE(WaitFor([&] { return needle_.frame == toneFrame; }, 2000));
  writerA_->SetStalled(true);
  const Clock::time_point stalled = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return needle_.frame < toneFrame; }, 3000)) << "it never fell";
  EXPECT_GE(Clock::now() - stalled, milliseconds(kCaptureStallMs - 50)) << "fell before the rule";
  ASSERT_TRUE(WaitFor([&] { return needle_.frame == 0; }, 3000));
  std::this_thread::sleep_for(milliseconds(50));  // the tick that finds it settled
  EXPECT_TRUE(needle_.StaysStill(300)) << "ticks ran on a stalled source at rest";
  writerA_->SetStalled(false);
  EXPECT_TRUE(WaitFor([&] { return needle_.frame == toneFrame; }, 3000));
  monitor.StopDrivingTicks();
}

TEST_F(AudioMonitorOnServer, ManyMonitorsInARowLeaveNoThreadsBehind) {
  const int before = CountThreads();
  for (uint32_t i = 0; i < 200; ++i) {
    CAudioMonitor monitor;
    ASSERT_EQ(monitor.GetDeviceCount(), 4u) << "round " << i;
    monitor.Open(i % 4);
  }
  EXPECT_EQ(CountThreads(), before);
  EXPECT_EQ(server_->ClientCount(), 0) << "connections left open on the server";
}

}  // namespace
