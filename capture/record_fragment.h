// SPDX-License-Identifier: MIT
// How much the meter's record stream (16-bit mono at 44100 Hz) asks the audio server to
// deliver at a time, chosen from what the server says it is.
#pragma once
#include <cstdint>

// True when the server's name says it is PipeWire's PulseAudio service ("PulseAudio (on
// PipeWire 0.3.65)"). False for a null name.
bool IsPipeWireServer(const char* serverName);

// The fragment size in bytes for a server of this name whose default sample rate is
// `serverRateHz` (0 when unknown).
// - PulseAudio: 882 bytes, 10 ms, so that every metering tick sees a fresh window.
// - PipeWire: a stream's fragment becomes its node.latency, and the whole graph (every player
//   with it) runs at the smallest latency any node asks for. The meter asks for no less than
//   PipeWire's default quantum of 1024 frames, whether the graph runs at the server's rate or
//   switches to the meter's own: 1024 frames of the stream (2048 bytes, 23.2 ms), more when
//   the server's rate is below 44100 Hz. At 48 kHz PipeWire rounds the 1114 frames this makes
//   down to its power-of-two quantum, 1024. The metering tick still measures the newest 10 ms
//   that have arrived.
uint32_t ChooseRecordFragmentBytes(const char* serverName, uint32_t serverRateHz);
