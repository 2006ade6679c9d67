// SPDX-License-Identifier: MIT
// tone_writer: feeds a PulseAudio pipe source with exact 16-bit mono samples in real time.
//
// A pipe source has no clock of its own, so this writer is the clock: it writes 441 samples
// (10 ms at 44100 Hz) at every 10 ms deadline of CLOCK_MONOTONIC. The signal is changed by
// lines on standard input; each change takes effect with the next chunk, and once that chunk is
// written the writer answers "ok <CLOCK_MONOTONIC ns>" on standard output, so a test knows when
// the new signal reached the pipe.
//
//   sine <dB> [Hz]              sine whose Level is <dB> dBFS: peak = 32767 * 10^(dB/20)
//   silence                     zero samples
//   alternate <dB1> <dB2> <ms> [Hz]
//                               sine at dB1 for <ms>, then at dB2 for <ms>, and so on
//   quit                        end
//
// Sample n of a sine (n counted from the start of the signal) is
// lround(peak * sin(2 pi f n / 44100)); the tests recompute the same values.
// The fifo is reopened whenever its reader goes away (server killed, module unloaded), while
// the pacing goes on. End of standard input ends the writer.
//
// Usage: tone_writer --fifo PATH [--chunks N] [--no-pace]
//   --no-pace with --chunks N writes N chunks at once (to a file or pipe) and exits, for checks
//   of the samples themselves.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRateHz = 44100;
constexpr int kChunkSamples = 441;             // 10 ms
constexpr int64_t kChunkPeriodNs = 10000000;   // 10 ms
constexpr int64_t kMaxLagNs = 200000000;       // behind by more than 200 ms: resynchronise
constexpr double kFullScale = 32767.0;
constexpr double kDefaultToneHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;

enum class SignalKind { kSilence, kSine, kAlternate };

struct Signal {
  SignalKind kind = SignalKind::kSilence;
  double peak[2] = {0.0, 0.0};  // sample units
  double frequencyHz = kDefaultToneHz;
  int64_t halfPeriodSamples = 0;  // alternate: samples per level
};

double PeakForLevelDb(double db) { return kFullScale * std::pow(10.0, db / 20.0); }

int16_t ClampSample(long value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return static_cast<int16_t>(value);
}

// Sample n (counted from the start of the signal).
int16_t ComputeSample(const Signal& s, int64_t n) {
  if (s.kind == SignalKind::kSilence) return 0;
  double peak = s.peak[0];
  if (s.kind == SignalKind::kAlternate && s.halfPeriodSamples > 0) {
    peak = s.peak[(n / s.halfPeriodSamples) % 2];
  }
  const double phase = 2.0 * kPi * s.frequencyHz * static_cast<double>(n) / kSampleRateHz;
  return ClampSample(std::lround(peak * std::sin(phase)));
}

// Parses one command line; false (with a message) when it is not understood.
bool ParseCommand(const std::string& line, Signal* out, bool* quit, std::string* error) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  Signal s;
  if (word == "silence") {
    s.kind = SignalKind::kSilence;
  } else if (word == "sine") {
    double db = 0.0;
    if (!(in >> db)) {
      *error = "sine needs a level in dB";
      return false;
    }
    if (!(in >> s.frequencyHz)) s.frequencyHz = kDefaultToneHz;
    s.kind = SignalKind::kSine;
    s.peak[0] = s.peak[1] = PeakForLevelDb(db);
  } else if (word == "alternate") {
    double db1 = 0.0, db2 = 0.0, ms = 0.0;
    if (!(in >> db1 >> db2 >> ms) || ms <= 0.0) {
      *error = "alternate needs two levels in dB and a positive time in ms";
      return false;
    }
    if (!(in >> s.frequencyHz)) s.frequencyHz = kDefaultToneHz;
    s.kind = SignalKind::kAlternate;
    s.peak[0] = PeakForLevelDb(db1);
    s.peak[1] = PeakForLevelDb(db2);
    s.halfPeriodSamples = std::llround(ms * kSampleRateHz / 1000.0);
    if (s.halfPeriodSamples < 1) s.halfPeriodSamples = 1;
  } else if (word == "quit") {
    *quit = true;
    return true;
  } else {
    *error = "unknown command: " + line;
    return false;
  }
  *out = s;
  return true;
}

int64_t ReadMonotonicNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    std::perror("tone_writer: clock_gettime");
    std::exit(1);
  }
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t deadline) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
  ts.tv_nsec = static_cast<long>(deadline % 1000000000);
  int rc;
  while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr)) == EINTR) {
  }
  if (rc != 0) {
    std::fprintf(stderr, "tone_writer: clock_nanosleep: %s\n", std::strerror(rc));
    std::exit(1);
  }
}

// The pipe, opened when a reader exists; -1 while there is none.
class FifoOutput {
 public:
  // `createFile`: write a plain file (checks of the samples) instead of waiting for a fifo.
  FifoOutput(std::string path, bool createFile) : path_(std::move(path)), create_(createFile) {}
  ~FifoOutput() { CloseFifo(); }

  // Writes one chunk, opening the fifo first when needed. A chunk written while no reader
  // exists is dropped: the signal goes on in real time either way.
  void WriteChunk(const int16_t* samples, size_t count) {
    if (fd_ < 0 && !OpenFifo()) return;
    const char* bytes = reinterpret_cast<const char*>(samples);
    size_t left = count * sizeof(int16_t);
    while (left > 0) {
      const ssize_t n = write(fd_, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) {  // the reader went away
        CloseFifo();
        return;
      }
      if (n < 0) {
        std::perror("tone_writer: write");
        std::exit(1);
      }
      bytes += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  bool OpenFifo() {
    // Non-blocking open fails at once (ENXIO) while no reader exists, instead of hanging.
    const int fd = create_ ? open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                           : open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENXIO && errno != ENOENT && errno != EINTR) {
        std::fprintf(stderr, "tone_writer: open %s: %s\n", path_.c_str(), std::strerror(errno));
        std::exit(1);
      }
      return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      std::perror("tone_writer: fcntl");
      std::exit(1);
    }
    fd_ = fd;
    return true;
  }

  void CloseFifo() {
    if (fd_ >= 0 && close(fd_) != 0) std::perror("tone_writer: close");
    fd_ = -1;
  }

  std::string path_;
  bool create_;
  int fd_ = -1;
};

// Command lines from standard input, read without blocking the pacing.
class CommandReader {
 public:
  // Appends every complete line now available (with `wait`, every line up to the end of the
  // input); false once standard input has ended.
  bool ReadLines(std::vector<std::string>* lines, bool wait) {
    for (;;) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int rc = poll(&p, 1, wait ? -1 : 0);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        std::perror("tone_writer: poll");
        std::exit(1);
      }
      if (rc == 0) break;
      char buf[512];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        break;
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
    size_t eol;
    while ((eol = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines->push_back(line);
    }
    return !ended_;
  }

 private:
  std::string pending_;
  bool ended_ = false;
};

struct Options {
  std::string fifo;
  long chunks = -1;  // -1: until quit or end of input
  bool pace = true;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--fifo" && i + 1 < argc) {
      o->fifo = argv[++i];
    } else if (a == "--chunks" && i + 1 < argc) {
      o->chunks = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--no-pace") {
      o->pace = false;
    } else {
      return false;
    }
  }
  return !o->fifo.empty() && (o->pace || o->chunks >= 0);
}

void ReportApplied(int64_t whenNs) {
  std::printf("ok %lld\n", static_cast<long long>(whenNs));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: tone_writer --fifo PATH [--chunks N] [--no-pace]\n");
    return 2;
  }
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::perror("tone_writer: signal");
    return 1;
  }
  FifoOutput out(options.fifo, !options.pace);
  CommandReader commands;
  Signal signalNow;
  int64_t sampleIndex = 0;
  bool inputOpen = true;
  bool quit = false;
  int64_t deadline = ReadMonotonicNs();
  std::vector<int16_t> chunk(kChunkSamples);

  for (long written = 0; !quit && (options.chunks < 0 || written < options.chunks); ++written) {
    if (options.pace) SleepUntilNs(deadline);
    std::vector<std::string> lines;
    if (inputOpen) inputOpen = commands.ReadLines(&lines, !options.pace);
    bool changed = false;
    for (const std::string& line : lines) {
      std::string error;
      if (!ParseCommand(line, &signalNow, &quit, &error)) {
        std::fprintf(stderr, "tone_writer: %s\n", error.c_str());
        std::printf("error %s\n", error.c_str());
        std::fflush(stdout);
        continue;
      }
      sampleIndex = 0;
      changed = true;
    }
    if (quit) break;
    for (int i = 0; i < kChunkSamples; ++i) chunk[static_cast<size_t>(i)] =
        ComputeSample(signalNow, sampleIndex++);
    out.WriteChunk(chunk.data(), chunk.size());
    if (changed) ReportApplied(ReadMonotonicNs());
    if (!inputOpen && options.pace) break;  // the test that drove us is gone

    deadline += kChunkPeriodNs;
    const int64_t now = ReadMonotonicNs();
    if (now - deadline > kMaxLagNs) deadline = now;  // stalled: do not burst to catch up
  }
  return 0;
}
