// SPDX-License-Identifier: MIT
// The record stream's fragment size, chosen from the audio server's name and rate.
#include "capture/record_fragment.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordFragment, TenMillisecondsOnPulseAudioAndTheDefaultQuantumOnPipeWire) {
  struct Case {
    const char* serverName;
    uint32_t rateHz;
    uint32_t bytes;
  };
  const Case cases[] = {
      {"pulseaudio", 44100, 882},
      {"pulseaudio", 48000, 882},
      {"PulseAudio", 48000, 882},
      {nullptr, 48000, 882},  // no server information: as PulseAudio
      {"", 48000, 882},
      {"pipewire", 48000, 882},  // only PipeWire's own spelling names it
      {"PulseAudio (on PipeWire 0.3.65)", 48000, 2048},
      {"PulseAudio (on PipeWire 1.2.7)", 44100, 2048},
      {"PulseAudio (on PipeWire 0.3.65)", 96000, 2048},
      {"PulseAudio (on PipeWire 0.3.65)", 0, 2048},       // rate unknown
      {"PulseAudio (on PipeWire 0.3.65)", 32000, 2824},   // 1411.2 frames, rounded up
      {"PulseAudio (on PipeWire 0.3.65)", 22050, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverName != nullptr ? c.serverName : "(null)");
    SCOPED_TRACE(c.rateHz);
    EXPECT_EQ(ChooseRecordFragmentBytes(c.serverName, c.rateHz), c.bytes);
  }
}

// Whatever the server's rate, the fragment lasts at least PipeWire's default quantum of 1024
// frames both at that rate and at the stream's own 44100 Hz, and is whole 16-bit frames.
TEST(RecordFragment, OnPipeWireNeverShorterThanTheDefaultQuantum) {
  for (uint32_t rate = 8000; rate <= 384000; rate += 50) {
    const uint32_t bytes = ChooseRecordFragmentBytes("PulseAudio (on PipeWire 0.3.65)", rate);
    ASSERT_EQ(bytes % 2, 0u) << rate;
    const double seconds = (bytes / 2) / 44100.0;
    ASSERT_GE(seconds * rate, 1024.0 - 1e-9) << rate;
    ASSERT_GE(seconds * 44100.0, 1024.0 - 1e-9) << rate;
  }
}

}  // namespace
