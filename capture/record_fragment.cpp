// SPDX-License-Identifier: MIT
#include "capture/record_fragment.h"

#include <cstring>

#include "core/level.h"

namespace {

constexpr uint64_t kStreamRateHz = 44100;
constexpr uint64_t kBytesPerFrame = 2;
constexpr uint64_t kPipeWireDefaultQuantumFrames = 1024;  // at the graph's rate

}  // namespace

bool IsPipeWireServer(const char* serverName) {
  return serverName != nullptr && std::strstr(serverName, "PipeWire") != nullptr;
}

uint32_t ChooseRecordFragmentBytes(const char* serverName, uint32_t serverRateHz) {
  if (!IsPipeWireServer(serverName)) return kLevelWindowBytes;
  uint64_t frames = kPipeWireDefaultQuantumFrames;
  if (serverRateHz != 0 && serverRateHz < kStreamRateHz) {
    // The default quantum's duration at the server's rate, in whole frames of the stream.
    frames = (kPipeWireDefaultQuantumFrames * kStreamRateHz + serverRateHz - 1) / serverRateHz;
  }
  return static_cast<uint32_t>(frames * kBytesPerFrame);
}
