// SPDX-License-Identifier: MIT
// The platform services the DirectSound monitor calls, substitutable so that its tests reach
// every failure path: the two DirectSound entry points, and the clock of the stall rule.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdint>

struct DirectSoundCaptureApi {
  HRESULT(WINAPI* enumerate)(LPDSENUMCALLBACKW callback, LPVOID context);
  HRESULT(WINAPI* create)(LPCGUID device, LPDIRECTSOUNDCAPTURE8* capture, LPUNKNOWN outer);
};
const DirectSoundCaptureApi& SystemDirectSoundCaptureApi();
// Monitors created afterwards use `api`.
void SetDirectSoundCaptureApi(const DirectSoundCaptureApi& api);

// The monotonic clock, in milliseconds, that judges whether a capture has stalled: the
// performance counter, or `readClockMs` once set (nullptr: the performance counter again).
void SetCaptureClock(int64_t (*readClockMs)());
