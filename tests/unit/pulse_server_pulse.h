// SPDX-License-Identifier: MIT
// A private PulseAudio server for tests: its own socket and state under a temporary directory,
// a null sink, and pipe sources fed in real time with exactly known samples.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testpulse {

class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Starts the server and loads every source added so far, in the same order. The first
  // source becomes the default. False (with the server's log in *error) when it does not come
  // up within a few seconds.
  bool Start(std::string* error);
  // SIGKILL, as a crashing or restarting server: its clients lose the connection.
  void Kill();
  bool Running() const { return pid_ > 0; }

  // "unix:<socket>", for PULSE_SERVER.
  std::string Address() const { return "unix:" + socket_; }

  // A module-pipe-source with this name and description (loaded now when running).
  bool AddPipeSource(const std::string& name, const std::string& description);
  bool RemoveSource(const std::string& name);  // unloads its module, as when unplugged
  bool ReloadSource(const std::string& name);
  bool SetDefaultSource(const std::string& name);
  std::string FifoOf(const std::string& name) const;
  // (index, name) of every source the server lists, in index order.
  std::vector<std::pair<uint32_t, std::string>> ListSources();
  // Clients connected to the server, not counting the pactl that asks; -1 on failure.
  int ClientCount();

 private:
  bool Pactl(const std::string& arguments, std::string* output);
  bool LoadSource(size_t i);

  struct Source {
    std::string name;
    std::string description;
    int module = -1;
  };
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  std::vector<Source> sources_;
};

// A server with two pipe sources, "tone_a" (described as `descriptionA`, the default) and
// "tone_b" ("Test Tone B"), started. Null, with the reason in *error, when it does not come up.
std::unique_ptr<PrivateServer> StartTwoSourceServer(const std::string& descriptionA,
                                                    std::string* error);

// Points libpulse at `address` for clients created while it lives; then restores the
// PULSE_SERVER there was before (or none).
class ScopedPulseServer {
 public:
  explicit ScopedPulseServer(const std::string& address);
  ~ScopedPulseServer();
  ScopedPulseServer(const ScopedPulseServer&) = delete;
  ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Writes a square wave of +-amplitude (every sample the same magnitude, so any window of it
// has the same level) to a pipe source's fifo, 441 samples every 10 ms, paced on
// CLOCK_MONOTONIC. Reopens the fifo whenever the server makes a new one; drops what cannot be
// written.
class PacedWriter {
 public:
  explicit PacedWriter(std::string fifo);
  ~PacedWriter();
  PacedWriter(const PacedWriter&) = delete;
  PacedWriter& operator=(const PacedWriter&) = delete;

  void SetAmplitude(int16_t amplitude) { amplitude_.store(amplitude); }
  // Stops writing altogether: the source then delivers nothing (a stalled device).
  void SetStalled(bool stalled) { stalled_.store(stalled); }

 private:
  void Run();

  std::string fifo_;
  std::atomic<int16_t> amplitude_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The level the meter computes for a window of the writer's square wave.
float SquareWaveLevel(int16_t amplitude);

}  // namespace testpulse
