// SPDX-License-Identifier: MIT
#include "tests/unit/pulse_server_pulse.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/level.h"

namespace testpulse {

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kPollMs = 20;
// Tied to the rate LoadSource asks for: 441 samples at 44100 per second last exactly kChunkNs. A
// chunk is 882 bytes, below PIPE_BUF, so a non-blocking write to the fifo takes all of it or
// nothing and never splits a sample.
constexpr uint32_t kChunkSamples = 441;  // 10 ms
constexpr long kChunkNs = 10 * 1000 * 1000;

// Tries a real connection because a socket file alone proves little: one left by a killed server
// still exists, but nobody accepts on it.
bool CanConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Using >= keeps one byte for the closing zero, which the zeroed address already holds, since
  // copy() does not add one.
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return false;
  }
  path.copy(address.sun_path, path.size());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Success also reaps the child, so its pid must not be waited for or signalled afterwards. With
// 5000 ms and a 20 ms poll it looks 250 times before giving up.
bool WaitForExit(pid_t pid, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += kPollMs) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(kPollMs * 1000);
  }
  return false;
}

}  // namespace

PrivateServer::PrivateServer() {
  // A writable array, because mkdtemp replaces the X's in place. On failure dir_ stays empty,
  // which makes Start refuse and the destructor skip the removal.
  char pattern[] = "/tmp/swingarm-pulse-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made != nullptr) dir_ = made;
  socket_ = dir_ + "/native";
}

PrivateServer::~PrivateServer() {
  // The server is stopped and reaped before its folder goes, so it cannot write into a folder that
  // is being deleted.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, kStopTimeoutMs)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (!dir_.empty()) {
    const std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }
}

// Writes the startup script, forks the server, waits until its socket answers and then loads the
// sources registered so far. It can run again after Kill, which keeps the list of sources.
bool PrivateServer::Start(std::string* error) {
  if (dir_.empty()) {
    *error = "no temporary directory";
    return false;
  }
  const std::string config = dir_ + "/server.pa";
  {
    // The inner block closes the stream, so the script is fully on disk before the server reads
    // it.
    std::ofstream out(config);
    out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
        << "load-module module-null-sink\n";
  }
  unlink(socket_.c_str());  // left by a killed server
  const std::string log = dir_ + "/pulse.log";
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // The setting survives the exec below. Linux sends the signal when the thread that forked
    // ends, so Start belongs on a thread that lives as long as the server is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the tests
    // If the tests died between fork and prctl, no death signal would ever come; a changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(1);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    setenv("HOME", dir_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir_ + "/runtime").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir_ + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
    execlp("pulseaudio", "pulseaudio", "--system=false", "--exit-idle-time=-1",
           "--daemonize=no", "-n", "-F", config.c_str(), "--use-pid-file=no", "--realtime=no",
           "--high-priority=no", "--log-target=stderr", "--log-level=notice",
           static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit keeps the child from flushing stdio buffers copied from
    // the tests, and the parent's poll sees the exit at once.
    _exit(127);
  }
  for (int waited = 0; !CanConnect(socket_); waited += kPollMs) {
    // Checking for an exited child reports a bad start straight away, with the server's log,
    // instead of after the full ten seconds.
    if (waited >= kStartTimeoutMs || waitpid(pid_, nullptr, WNOHANG) == pid_) {
      *error = "the server did not start:\n" + ReadFile(log);
      pid_ = -1;
      return false;
    }
    usleep(kPollMs * 1000);
  }
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (!LoadSource(i)) {
      *error = "could not load source " + sources_[i].name;
      return false;
    }
  }
  if (!sources_.empty() && !SetDefaultSource(sources_[0].name)) {
    *error = "could not set the default source";
    return false;
  }
  return true;
}

// SIGKILL leaves the server no time to tidy up, like a crash. Module numbers mean nothing to the
// next server, so they are reset while the sources stay listed for the next Start.
void PrivateServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  for (Source& source : sources_) source.module = -1;
}

// True only when pactl itself exits with 0; a timeout counts as failure. The output includes error
// text and is filled on failure too. The arguments pass through a shell, so callers do their own
// quoting.
bool PrivateServer::Pactl(const std::string& arguments, std::string* output) {
  const std::string command =
      "PULSE_SERVER='" + Address() + "' timeout 10 pactl " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status == 0;
}

std::string PrivateServer::FifoOf(const std::string& name) const {
  return dir_ + "/" + name + ".fifo";
}

bool PrivateServer::LoadSource(size_t i) {
  Source& source = sources_[i];
  unlink(FifoOf(source.name).c_str());  // the module makes its own fifo
  std::string output;
  // The shell strips the outer quotes and backslashes, so for Test Tone B pactl receives
  // source_properties='device.description="Test Tone B"'. The format has to match the mono 16-bit
  // samples that PacedWriter writes.
  const std::string arguments =
      "load-module module-pipe-source source_name=" + source.name + " file=" +
      FifoOf(source.name) + " format=s16le rate=44100 channels=1 "
      "\"source_properties='device.description=\\\"" + source.description + "\\\"'\"";
  if (!Pactl(arguments, &output)) return false;
  // On success pactl prints the new module's number, which RemoveSource needs to unload it.
  source.module = atoi(output.c_str());
  return true;
}

// Before Start this only registers the source; with a server running it loads it at once.
bool PrivateServer::AddPipeSource(const std::string& name, const std::string& description) {
  sources_.push_back({name, description, -1});
  return pid_ <= 0 || LoadSource(sources_.size() - 1);
}

bool PrivateServer::RemoveSource(const std::string& name) {
  for (Source& source : sources_) {
    // A negative number means the source is not loaded. The entry stays in the list after
    // unloading so that ReloadSource can find it by name.
    if (source.name != name || source.module < 0) continue;
    const bool ok = Pactl("unload-module " + std::to_string(source.module), nullptr);
    source.module = -1;
    return ok;
  }
  return false;
}

bool PrivateServer::ReloadSource(const std::string& name) {
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i].name == name) return LoadSource(i);
  }
  return false;
}

bool PrivateServer::SetDefaultSource(const std::string& name) {
  return Pactl("set-default-source " + name, nullptr);
}

// An empty result can also mean that pactl failed. The null sink's monitor is listed beside the
// pipe sources, so look entries up by name and not by position.
std::vector<std::pair<uint32_t, std::string>> PrivateServer::ListSources() {
  std::vector<std::pair<uint32_t, std::string>> result;
  std::string output;
  if (!Pactl("list short sources", &output)) return result;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    uint32_t index = 0;
    std::string name;
    if (fields >> index >> name) result.emplace_back(index, name);
  }
  return result;
}

int PrivateServer::ClientCount() {
  std::string output;
  if (!Pactl("list short clients", &output)) return -1;
  std::istringstream lines(output);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // The pactl process doing the listing is itself a client and must not be counted.
    if (!line.empty() && line.find("pactl") == std::string::npos) ++count;
  }
  return count;
}

std::unique_ptr<PrivateServer> StartTwoSourceServer(const std::string& descriptionA,
                                                    std::string* error) {
  auto server = std::make_unique<PrivateServer>();
  // The order matters: Start makes the first source, tone_a, the default.
  if (!server->AddPipeSource("tone_a", descriptionA) ||
      !server->AddPipeSource("tone_b", "Test Tone B")) {
    *error = "could not add the pipe sources";
    return nullptr;
  }
  if (!server->Start(error)) return nullptr;
  return server;
}

ScopedPulseServer::ScopedPulseServer(const std::string& address) {
  const char* old = getenv("PULSE_SERVER");
  // Remembered separately so that a variable that was set but empty is restored as empty and not
  // removed.
  hadOld_ = old != nullptr;
  if (hadOld_) old_ = old;
  setenv("PULSE_SERVER", address.c_str(), 1);
}

ScopedPulseServer::~ScopedPulseServer() {
  if (hadOld_) {
    setenv("PULSE_SERVER", old_.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

// The thread starts inside the initializer list, so the members Run reads must be declared before
// thread_.
PacedWriter::PacedWriter(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { Run(); }) {}

PacedWriter::~PacedWriter() {
  stop_.store(true);
  thread_.join();
}

void PacedWriter::Run() {
  int fd = -1;
  int16_t chunk[kChunkSamples];
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stop_.load()) {
    // Deadlines are absolute and advance by a fixed step, so time spent writing does not add up to
    // drift. The carry turns 995,000,000 + 10,000,000 ns into 5,000,000 ns of the next second.
    next.tv_nsec += kChunkNs;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    // A stall keeps the fifo open and the clock running: the reader sees no hang-up, and no burst
    // of late chunks follows.
    if (stalled_.load()) continue;
    // Without a reader a non-blocking open fails at once instead of waiting, so the loop still
    // notices stop_ and retries on the next tick.
    if (fd < 0) fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // no server or no source yet
    const int16_t amplitude = amplitude_.load();
    for (uint32_t i = 0; i < kChunkSamples; ++i) {
      chunk[i] = static_cast<int16_t>((i % 2 == 0) ? amplitude : -amplitude);
    }
    const ssize_t written = write(fd, chunk, sizeof chunk);
    // EAGAIN means the fifo is full; that chunk is dropped and the descriptor kept.
    if (written < 0 && errno != EAGAIN) {  // the reader went away: the source is gone
      close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);
}

// Gets the expected level from ComputeLevel itself, over one full window of the same alternating
// samples Run writes. The window size is in bytes, hence the division by two for 16-bit samples.
float SquareWaveLevel(int16_t amplitude) {
  std::vector<int16_t> window(kLevelWindowBytes / 2);
  for (size_t i = 0; i < window.size(); ++i) {
    window[i] = static_cast<int16_t>((i % 2 == 0) ? amplitude : -amplitude);
  }
  return ComputeLevel(window.data(), static_cast<uint32_t>(window.size()), nullptr, 0);
}

}  // namespace testpulse
