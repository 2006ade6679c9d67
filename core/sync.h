// SPDX-License-Identifier: MIT
// The few threading services the metering thread needs, one implementation per platform
// (sync_posix.cpp, sync_win.cpp).
#pragma once
#include <cstdint>

// An auto-reset event: one signal releases one wait, which consumes it.
struct StopEvent;
StopEvent* CreateStopEvent();  // non-signalled; nullptr on failure
void SignalStopEvent(StopEvent* event);

enum class WaitResult { kTimeout, kSignalled, kFailed };
WaitResult WaitForStopEvent(StopEvent* event, uint32_t timeoutMs);

// A joinable thread running body(nullptr) at once. nullptr when it cannot be created.
struct MeterThreadHandle;
MeterThreadHandle* StartThread(uint32_t (*body)(void*));
void JoinThread(MeterThreadHandle* thread);  // waits without a time limit, then releases it

// High-resolution counter. A frequency of 0 means there is none.
int64_t ReadPerformanceCounter();
int64_t ReadPerformanceFrequency();

// Per-thread set-up the platform's capture objects need (a COM apartment on Windows).
// EnterThreadApartment's result says whether LeaveThreadApartment must be called.
bool EnterThreadApartment();
void LeaveThreadApartment();
