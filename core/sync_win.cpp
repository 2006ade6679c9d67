// SPDX-License-Identifier: MIT
// The sync port on Windows: an auto-reset event, CreateThread, the performance counter and a
// single-threaded COM apartment for the capture objects.
#include <windows.h>
#include <objbase.h>

#include "core/sync.h"

// Carries Win32 handles inside the opaque StopEvent and MeterThreadHandle pointers by casting, so
// neither type has a body here and a failed creation comes out as nullptr.
StopEvent* CreateStopEvent() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto-reset, not signalled
  return reinterpret_cast<StopEvent*>(event);
}

void SignalStopEvent(StopEvent* event) { SetEvent(reinterpret_cast<HANDLE>(event)); }

WaitResult WaitForStopEvent(StopEvent* event, uint32_t timeoutMs) {
  const DWORD result = WaitForSingleObject(reinterpret_cast<HANDLE>(event), timeoutMs);
  if (result == WAIT_TIMEOUT) return WaitResult::kTimeout;
  if (result == WAIT_OBJECT_0) return WaitResult::kSignalled;
  // Covers WAIT_FAILED, which a null handle gives.
  return WaitResult::kFailed;
}

namespace {
// Bridges the portable body signature to the WINAPI one CreateThread requires. It is set before
// the thread is created, because the new thread may read it at once.
uint32_t (*g_threadBody)(void*) = nullptr;
DWORD WINAPI RunThreadBody(LPVOID parameter) { return g_threadBody(parameter); }
}  // namespace

MeterThreadHandle* StartThread(uint32_t (*body)(void*)) {
  g_threadBody = body;  // one metering thread at a time
  HANDLE thread = CreateThread(nullptr, 0, RunThreadBody, nullptr, 0, nullptr);
  return reinterpret_cast<MeterThreadHandle*>(thread);
}

void JoinThread(MeterThreadHandle* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

int64_t ReadPerformanceCounter() {
  LARGE_INTEGER count;
  // Preset to 0, so a failed query gives 0 and not an indeterminate value; for the frequency
  // below, 0 is the value that means no counter.
  count.QuadPart = 0;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

int64_t ReadPerformanceFrequency() {
  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

bool EnterThreadApartment() {
  // S_FALSE, for a thread already initialised in this mode, counts as success and also needs its
  // CoUninitialize. A failure such as RPC_E_CHANGED_MODE must not be balanced, hence the false.
  return !FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void LeaveThreadApartment() { CoUninitialize(); }
