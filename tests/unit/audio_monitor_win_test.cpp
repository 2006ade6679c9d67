// SPDX-License-Identifier: MIT
// CAudioMonitor over a fake DirectSound: device lists, Open's fallbacks and failures with what
// each leaves held, the capture format asked for, and the level read through the buffer.
#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_monitor.h"
#include "capture/directsound_api_win.h"
#include "capture/stall_watch.h"
#include "core/level.h"

// Allocation failures on demand: this binary's global operator new fails the n-th allocation
// after a countdown is armed on the calling thread, as a full heap would.
namespace {
thread_local int t_allocationsBeforeFailure = 0;  // 0: never fail
bool FailThisAllocation() {
  if (t_allocationsBeforeFailure == 0) return false;
  return --t_allocationsBeforeFailure == 0;
}
void* Allocate(std::size_t size) {
  void* p = FailThisAllocation() ? nullptr : std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// One fake capture device, as the fake enumerator reports it and the fake create opens it.
struct FakeDevice {
  bool hasGuid = true;
  GUID guid{};
  std::wstring description;
  bool failCreate = false;
  bool failBuffer = false;
  bool failQuery = false;
  bool failStart = false;
};

struct FakeDirectSound;
FakeDirectSound* g_fake = nullptr;

// Reference counts of every object handed out, so that a test sees what is still held.
struct ObjectCounts {
  int liveCaptures = 0;
  int liveBuffers = 0;
};

// A COM object ends in its own Release (delete this), never through a pointer to one of its
// interfaces, which have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeBuffer final : public IDirectSoundCaptureBuffer8 {
 public:
  FakeBuffer(const FakeDevice& device, ObjectCounts* counts)
      : device_(device), counts_(counts), ring(kCaptureRingBytes, 0) {
    ++counts_->liveBuffers;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    queriedIid = iid;
    if (device_.failQuery || !IsEqualIID(iid, IID_IDirectSoundCaptureBuffer8)) {
      *object = reinterpret_cast<void*>(0x1);  // garbage the caller must not keep
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IDirectSoundCaptureBuffer8*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const int left = --refs_;
    if (left == 0) {
      --counts_->liveBuffers;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // IDirectSoundCaptureBuffer
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCBCAPS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD capture, LPDWORD read) override {
    ++positionQueries;
    captureAsked = (capture != nullptr);
    if (failPosition) return DSERR_NODRIVER;
    *read = readPosition;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX, DWORD, LPDWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUNDCAPTURE, LPCDSCBUFFERDESC) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2,
                                 LPDWORD n2, DWORD flags) override {
    ++locks;
    lockOffset = offset;
    lockBytes = bytes;
    lockFlags = flags;
    if (failLock) return DSERR_INVALIDPARAM;
    const DWORD first = std::min<DWORD>(bytes, kCaptureRingBytes - offset);
    *p1 = ring.data() + offset;
    *n1 = first;
    *p2 = (first < bytes) ? ring.data() : nullptr;
    *n2 = bytes - first;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Start(DWORD flags) override {
    ++starts;
    startFlags = flags;
    return device_.failStart ? DSERR_NODRIVER : DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    ++stops;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override {
    ++unlocks;
    unlockArgs = {p1, n1, p2, n2};
    return DS_OK;
  }

  // IDirectSoundCaptureBuffer8
  HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFXStatus(DWORD, LPDWORD) override { return E_NOTIMPL; }

  void WriteSample(uint32_t byteOffset, int16_t value) {
    std::memcpy(ring.data() + byteOffset % kCaptureRingBytes, &value, sizeof value);
  }

  struct UnlockArgs {
    void* p1;
    DWORD n1;
    void* p2;
    DWORD n2;
  };

  // Behaviour and what happened.
  DWORD readPosition = 0;
  bool failPosition = false;
  bool failLock = false;
  IID queriedIid{};
  int positionQueries = 0;
  bool captureAsked = false;
  int locks = 0;
  DWORD lockOffset = 0;
  DWORD lockBytes = 0;
  DWORD lockFlags = 0xFFFFFFFF;
  int unlocks = 0;
  UnlockArgs unlockArgs{};
  int starts = 0;
  DWORD startFlags = 0;
  int stops = 0;

 private:
  FakeDevice device_;
  ObjectCounts* counts_;
  int refs_ = 1;

 public:
  std::vector<uint8_t> ring;
};

class FakeCapture final : public IDirectSoundCapture {
 public:
  FakeCapture(const FakeDevice& device, ObjectCounts* counts) : device_(device), counts_(counts) {
    ++counts_->liveCaptures;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const int left = --refs_;
    if (left == 0) {
      --counts_->liveCaptures;
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC description,
                                                LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                LPUNKNOWN outer) override;
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return E_NOTIMPL; }

 private:
  FakeDevice device_;
  ObjectCounts* counts_;
  int refs_ = 1;
};
#pragma GCC diagnostic pop

// The fake platform: its devices, and a record of every call the monitor made.
struct FakeDirectSound {
  std::vector<FakeDevice> devices;
  ObjectCounts counts;

  int enumerations = 0;
  int creates = 0;
  bool createdDefault = false;  // the last create was given no identifier
  GUID createdGuid{};
  bool createOuterGiven = false;
  // The last buffer request.
  DSCBUFFERDESC description{};
  WAVEFORMATEX format{};
  std::vector<uint8_t> formatExtra;  // the bytes the format's extra-size field announces
  bool bufferOuterGiven = false;
  FakeBuffer* lastBuffer = nullptr;  // valid while the monitor holds it
  // Arms the allocation countdown for the callbacks of the next enumeration (0: not armed);
  // whether it ran out there.
  int failAllocationInCallbacks = 0;
  bool allocationFailed = false;
};

HRESULT FakeCapture::CreateCaptureBuffer(LPCDSCBUFFERDESC description,
                                         LPDIRECTSOUNDCAPTUREBUFFER* buffer, LPUNKNOWN outer) {
  // A real DirectSound reads the record by its size field and refuses anything but its size.
  if (description->dwSize != sizeof(DSCBUFFERDESC)) return DSERR_INVALIDPARAM;
  g_fake->description = *description;
  g_fake->format = *description->lpwfxFormat;
  const uint8_t* extra = reinterpret_cast<const uint8_t*>(description->lpwfxFormat + 1);
  g_fake->formatExtra.assign(extra, extra + description->lpwfxFormat->cbSize);
  g_fake->bufferOuterGiven = (outer != nullptr);
  if (device_.failBuffer) return DSERR_BADFORMAT;
  FakeBuffer* created = new FakeBuffer(device_, counts_);
  g_fake->lastBuffer = created;
  *buffer = created;
  return DS_OK;
}

// The description is handed to the callback in a buffer that is overwritten afterwards, and so
// is the identifier: the monitor must copy both.
HRESULT WINAPI FakeEnumerate(LPDSENUMCALLBACKW callback, LPVOID context) {
  ++g_fake->enumerations;
  std::vector<std::vector<wchar_t>> descriptions;
  for (const FakeDevice& device : g_fake->devices) {
    descriptions.emplace_back(device.description.begin(), device.description.end());
    descriptions.back().push_back(L'\0');
  }
  // Only the monitor's callbacks meet the armed countdown, not the fake's own allocations.
  t_allocationsBeforeFailure = g_fake->failAllocationInCallbacks;
  for (size_t i = 0; i < g_fake->devices.size(); ++i) {
    GUID guid = g_fake->devices[i].guid;
    std::vector<wchar_t>& description = descriptions[i];
    const wchar_t module[] = L"fake.drv";
    if (!callback(g_fake->devices[i].hasGuid ? &guid : nullptr, description.data(), module,
                  context)) {
      break;
    }
    std::memset(&guid, 0xAB, sizeof guid);
    std::fill(description.begin(), description.end(), L'#');
  }
  g_fake->allocationFailed = g_fake->failAllocationInCallbacks != 0 &&
                             t_allocationsBeforeFailure == 0;
  t_allocationsBeforeFailure = 0;
  return DS_OK;
}

HRESULT WINAPI FakeCreate(LPCGUID guid, LPDIRECTSOUNDCAPTURE8* capture, LPUNKNOWN outer) {
  ++g_fake->creates;
  g_fake->createdDefault = (guid == nullptr);
  if (guid != nullptr) g_fake->createdGuid = *guid;
  g_fake->createOuterGiven = (outer != nullptr);
  for (const FakeDevice& device : g_fake->devices) {
    const bool match = (guid == nullptr) ? !device.hasGuid
                                         : (device.hasGuid && IsEqualGUID(*guid, device.guid));
    if (!match) continue;
    if (device.failCreate) break;
    *capture = new FakeCapture(device, &g_fake->counts);
    return DS_OK;
  }
  *capture = reinterpret_cast<LPDIRECTSOUNDCAPTURE8>(0x1);  // garbage the caller must not keep
  return DSERR_NODRIVER;
}

GUID MakeGuid(uint8_t seed) {
  GUID g;
  std::memset(&g, seed, sizeof g);
  g.Data1 = 0x11110000u + seed;
  return g;
}

FakeDevice Device(const wchar_t* description, uint8_t seed) {
  FakeDevice d;
  d.guid = MakeGuid(seed);
  d.description = description;
  return d;
}

FakeDevice DefaultDevice(const wchar_t* description) {
  FakeDevice d;
  d.hasGuid = false;
  d.description = description;
  return d;
}

// The stall rule's clock, moved by the tests.
int64_t g_nowMs = 0;
int64_t ReadFakeClockMs() { return g_nowMs; }

class AudioMonitorWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    SetDirectSoundCaptureApi({FakeEnumerate, FakeCreate});
    g_nowMs = 0;
    SetCaptureClock(ReadFakeClockMs);
  }
  void TearDown() override {
    SetCaptureClock(nullptr);
    SetDirectSoundCaptureApi(SystemDirectSoundCaptureApi());
    g_fake = nullptr;
  }

  // Default device, then two with identifiers.
  void UseThreeDevices() {
    fake.devices = {DefaultDevice(L"Primary Sound Driver"), Device(L"Line In", 1),
                    Device(L"Microphone", 2)};
  }

  FakeDirectSound fake;
};

TEST_F(AudioMonitorWinTest, ListsDevicesInEnumerationOrderWithCopiedNames) {
  // A 48-character description: longer than the 8-bit enumerator's limit of 31.
  const wchar_t kLong[] = L"Unix FIFO source /tmp/swingarm/a-long-name.fifo!";
  fake.devices = {DefaultDevice(L"Primary Sound Driver"), Device(kLong, 1),
                  Device(L"Mic", 2)};
  CAudioMonitor monitor;
  EXPECT_EQ(fake.enumerations, 1);
  ASSERT_EQ(monitor.GetDeviceCount(), 3u);
  EXPECT_STREQ(monitor.GetDeviceName(0), "Primary Sound Driver");
  EXPECT_STREQ(monitor.GetDeviceName(1), "Unix FIFO source /tmp/swingarm/a-long-name.fifo!");
  EXPECT_STREQ(monitor.GetDeviceName(2), "Mic");
  EXPECT_EQ(monitor.GetDeviceName(3), nullptr);
  EXPECT_EQ(monitor.GetCurrentDevice(), 0u);
  EXPECT_EQ(fake.creates, 0) << "listing opens nothing";
}

// The callback runs inside the system's enumerator, which no exception may cross. Whichever
// allocation fails, that one device is left out and every other is listed, in order, and
// opens its own identifier.
TEST_F(AudioMonitorWinTest, ADeviceThatCannotBeCopiedIsLeftOutOfTheList) {
  UseThreeDevices();
  const std::vector<std::string> all = {"Primary Sound Driver", "Line In", "Microphone"};
  int failures = 0;
  for (int failAt = 1; failAt < 100; ++failAt) {
    SCOPED_TRACE(failAt);
    fake.failAllocationInCallbacks = failAt;
    std::unique_ptr<CAudioMonitor> monitor;
    ASSERT_NO_THROW(monitor.reset(new CAudioMonitor()));
    if (!fake.allocationFailed) {
      EXPECT_EQ(monitor->GetDeviceCount(), 3u) << "nothing failed: every device is listed";
      break;
    }
    ++failures;
    ASSERT_EQ(monitor->GetDeviceCount(), 2u);
    std::vector<std::string> listed;
    for (uint32_t i = 0; i < 2; ++i) {
      ASSERT_NE(monitor->GetDeviceName(i), nullptr);
      listed.push_back(monitor->GetDeviceName(i));
    }
    const bool inOrder = (listed == std::vector<std::string>{all[1], all[2]}) ||
                         (listed == std::vector<std::string>{all[0], all[2]}) ||
                         (listed == std::vector<std::string>{all[0], all[1]});
    EXPECT_TRUE(inOrder) << listed[0] << ", " << listed[1];
    for (uint32_t i = 0; i < 2; ++i) {  // identifiers stayed with their names
      ASSERT_TRUE(monitor->Open(i));
      if (listed[i] == all[0]) {
        EXPECT_TRUE(fake.createdDefault);
      } else {
        ASSERT_FALSE(fake.createdDefault);
        EXPECT_TRUE(IsEqualGUID(fake.createdGuid, MakeGuid(listed[i] == all[1] ? 1 : 2)));
      }
    }
  }
  EXPECT_GE(failures, 3) << "each device's copy allocates at least once";
  fake.failAllocationInCallbacks = 0;
}

TEST_F(AudioMonitorWinTest, NoDevices) {
  CAudioMonitor monitor;
  EXPECT_EQ(monitor.GetDeviceCount(), 0u);
  EXPECT_FALSE(monitor.Open(0));
  EXPECT_FALSE(monitor.Open(3));
  EXPECT_EQ(monitor.GetDeviceName(0), nullptr);
  EXPECT_EQ(monitor.GetCurrentDevice(), 0u);
  EXPECT_EQ(fake.creates, 0);
  float level = 0.0f;
  monitor.MeasureLevel(&level);
  EXPECT_EQ(level, kLevelFloorDb);
}

TEST_F(AudioMonitorWinTest, OpenUsesTheCopiedIdentifierAndDeviceZeroWhenOutOfRange) {
  struct Case {
    uint32_t index;
    uint32_t current;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {0xFFFFFFFFu, 0}};
  UseThreeDevices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CAudioMonitor monitor;
    EXPECT_TRUE(monitor.Open(c.index));
    EXPECT_EQ(monitor.GetCurrentDevice(), c.current);
    EXPECT_FALSE(fake.createOuterGiven);
    if (c.current == 0) {
      EXPECT_TRUE(fake.createdDefault) << "a device without identifier opens the default one";
    } else {
      ASSERT_FALSE(fake.createdDefault);
      EXPECT_TRUE(IsEqualGUID(fake.createdGuid, MakeGuid(static_cast<uint8_t>(c.current))));
    }
    EXPECT_EQ(fake.counts.liveCaptures, 1);
    EXPECT_EQ(fake.counts.liveBuffers, 1);
  }
  EXPECT_EQ(fake.counts.liveCaptures, 0);
  EXPECT_EQ(fake.counts.liveBuffers, 0);
}

TEST_F(AudioMonitorWinTest, AsksForOneSecondOfSixteenBitMonoAndStartsLooping) {
  UseThreeDevices();
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(1));
  EXPECT_EQ(fake.description.dwSize, sizeof(DSCBUFFERDESC));
  EXPECT_EQ(fake.description.dwFlags, 0u);
  EXPECT_EQ(fake.description.dwBufferBytes, 88200u);
  EXPECT_EQ(fake.description.dwReserved, 0u);
  EXPECT_EQ(fake.description.dwFXCount, 0u);
  EXPECT_EQ(fake.description.lpDSCFXDesc, nullptr);
  EXPECT_FALSE(fake.bufferOuterGiven);
  EXPECT_EQ(fake.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(fake.format.nChannels, 1);
  EXPECT_EQ(fake.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(fake.format.nAvgBytesPerSec, 88200u);
  EXPECT_EQ(fake.format.nBlockAlign, 2);
  EXPECT_EQ(fake.format.wBitsPerSample, 16);
  EXPECT_EQ(fake.format.cbSize, 18);
  EXPECT_EQ(fake.formatExtra, std::vector<uint8_t>(18, 0))
      << "the announced extra bytes belong to the format record and are zero";

  FakeBuffer* buffer = fake.lastBuffer;
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(IsEqualIID(buffer->queriedIid, IID_IDirectSoundCaptureBuffer8));
  EXPECT_EQ(buffer->starts, 1);
  EXPECT_EQ(buffer->startFlags, static_cast<DWORD>(DSCBSTART_LOOPING));
  EXPECT_EQ(fake.counts.liveBuffers, 1) << "the first interface is released, the version 8 kept";
}

// What each failing step of Open leaves held, and that the destructor releases it.
TEST_F(AudioMonitorWinTest, FailedOpenKeepsWhatWasObtainedUntilClosed) {
  struct Case {
    const char* what;
    void (*breakDevice)(FakeDevice&);
    int captures;    // held after the failed Open
    int buffers;
    bool measures;   // MeasureLevel reads the buffer
  };
  const Case cases[] = {
      {"device refuses to open", [](FakeDevice& d) { d.failCreate = true; }, 0, 0, false},
      {"buffer cannot be created", [](FakeDevice& d) { d.failBuffer = true; }, 1, 0, false},
      {"no version 8 interface", [](FakeDevice& d) { d.failQuery = true; }, 1, 0, false},
      {"buffer does not start", [](FakeDevice& d) { d.failStart = true; }, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseThreeDevices();
    c.breakDevice(fake.devices[1]);
    fake.lastBuffer = nullptr;
    {
      CAudioMonitor monitor;
      EXPECT_FALSE(monitor.Open(1));
      EXPECT_EQ(monitor.GetCurrentDevice(), 1u);
      EXPECT_STREQ(monitor.GetDeviceName(monitor.GetCurrentDevice()), "Line In");
      EXPECT_EQ(fake.counts.liveCaptures, c.captures);
      EXPECT_EQ(fake.counts.liveBuffers, c.buffers);

      float level = 0.0f;
      if (c.measures) {
        fake.lastBuffer->readPosition = 1000;
        for (uint32_t i = 0; i < 441; ++i) fake.lastBuffer->WriteSample(118 + 2 * i, 1);
      }
      monitor.MeasureLevel(&level);
      if (c.measures) {
        EXPECT_EQ(fake.lastBuffer->lockOffset, 118u) << "the window that ends at the position";
        EXPECT_NEAR(level, -87.29844f, 1e-4f);
      } else {
        EXPECT_EQ(level, kLevelFloorDb);
      }
    }
    EXPECT_EQ(fake.counts.liveCaptures, 0);
    EXPECT_EQ(fake.counts.liveBuffers, 0);
  }
}

TEST_F(AudioMonitorWinTest, ReopeningClosesTheFirstCaptureAndCloseIsIdempotent) {
  UseThreeDevices();
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(2));
  FakeBuffer* first = fake.lastBuffer;
  first->AddRef();  // keep it alive to look at it afterwards
  ASSERT_TRUE(monitor.Open(1));
  EXPECT_EQ(first->stops, 1) << "the first capture was stopped";
  EXPECT_EQ(fake.counts.liveCaptures, 1);
  EXPECT_EQ(fake.counts.liveBuffers, 2) << "the new buffer and the test's reference";
  first->Release();
  EXPECT_TRUE(IsEqualGUID(fake.createdGuid, MakeGuid(1)));
  monitor.Close();
  EXPECT_EQ(fake.counts.liveCaptures, 0);
  EXPECT_EQ(fake.counts.liveBuffers, 0);
  monitor.Close();  // nothing held: nothing happens
  EXPECT_EQ(monitor.GetCurrentDevice(), 1u);
}

TEST_F(AudioMonitorWinTest, CloseStopsTheBufferBeforeReleasingIt) {
  UseThreeDevices();
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(0));
  FakeBuffer* buffer = fake.lastBuffer;
  buffer->AddRef();  // keep it alive to look at it afterwards
  monitor.Close();
  EXPECT_EQ(buffer->stops, 1);
  EXPECT_EQ(fake.counts.liveBuffers, 1) << "only the test's own reference is left";
  buffer->Release();
  EXPECT_EQ(fake.counts.liveBuffers, 0);
}

// The ring walk over the capture buffer: read position only, the window locked with flags 0 and
// unlocked with exactly what the lock gave, nothing unlocked after a failure.
TEST_F(AudioMonitorWinTest, MeasuresTheWindowEndingAtTheReadPosition) {
  UseThreeDevices();
  CAudioMonitor monitor;
  ASSERT_TRUE(monitor.Open(0));
  FakeBuffer* buffer = fake.lastBuffer;
  // A full-scale square wave in the window that wraps: the last 482 bytes and the first 400.
  for (uint32_t i = 0; i < 441; ++i) {
    buffer->WriteSample(87718 + 2 * i, (i % 2 == 0) ? 32767 : -32767);
  }
  buffer->readPosition = 400;
  float level = 0.0f;
  monitor.MeasureLevel(&level);
  EXPECT_FALSE(buffer->captureAsked);
  EXPECT_EQ(buffer->lockOffset, 87718u);
  EXPECT_EQ(buffer->lockBytes, 882u);
  EXPECT_EQ(buffer->lockFlags, 0u);
  EXPECT_NEAR(level, 3.0103f, 1e-3f);
  ASSERT_EQ(buffer->unlocks, 1);
  EXPECT_EQ(buffer->unlockArgs.p1, buffer->ring.data() + 87718);
  EXPECT_EQ(buffer->unlockArgs.n1, 482u);
  EXPECT_EQ(buffer->unlockArgs.p2, buffer->ring.data());
  EXPECT_EQ(buffer->unlockArgs.n2, 400u);

  buffer->failPosition = true;
  monitor.MeasureLevel(&level);
  EXPECT_EQ(level, kLevelFloorDb);
  EXPECT_EQ(buffer->locks, 1) << "no lock after a failed position query";

  buffer->failPosition = false;
  buffer->failLock = true;
  level = 0.0f;
  monitor.MeasureLevel(&level);
  EXPECT_EQ(level, kLevelFloorDb);
  EXPECT_EQ(buffer->unlocks, 1) << "nothing to unlock after a failed lock";
}

// A capture whose read position stops moving (DirectSound under Wine once its audio server is
// gone) holds old sound: after a stall it measures as silence without reading the buffer, and
// as sound again once the position moves. Holds shorter than the stall limit, as delivery in
// steps gives, are measured; so is a buffer whose position never moved, however long. The
// readings come every 10 ms, as from the metering thread.
TEST_F(AudioMonitorWinTest, StalledCaptureMeasuresAsSilenceUntilItMovesAgain) {
  constexpr float kSquareWaveDb = 3.0103f;
  constexpr DWORD kStepBytes = 882;  // one delivery of 10 ms
  constexpr int64_t kTickMs = 10;
  constexpr int64_t kHoldReadings = kCaptureStallMs / kTickMs;  // still measured
  UseThreeDevices();
  CAudioMonitor monitor;
  FakeBuffer* buffer = nullptr;
  auto open = [&](uint32_t device) {
    ASSERT_TRUE(monitor.Open(device));
    buffer = fake.lastBuffer;
    for (uint32_t i = 0; i < kCaptureRingBytes / 2; ++i) {
      buffer->WriteSample(2 * i, (i % 2 == 0) ? 32767 : -32767);  // the same level everywhere
    }
  };
  auto measure = [&](DWORD position) {
    buffer->readPosition = position;
    float level = 0.0f;
    monitor.MeasureLevel(&level);
    g_nowMs += kTickMs;
    return level;
  };

  open(0);
  for (int i = 0; i < 100; ++i) ASSERT_NEAR(measure(1000), kSquareWaveDb, 1e-3f) << i;
  DWORD position = 1000;
  for (int step = 0; step < 8; ++step) {
    position = (position + kStepBytes) % kCaptureRingBytes;
    for (int64_t hold = 0; hold < kHoldReadings; ++hold) {
      ASSERT_NEAR(measure(position), kSquareWaveDb, 1e-3f) << "step " << step << " hold " << hold;
    }
  }
  const int locks = buffer->locks;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(measure(position), kLevelFloorDb) << i;
  EXPECT_EQ(buffer->locks, locks) << "the stalled buffer's old data was read";
  position = (position + kStepBytes) % kCaptureRingBytes;
  EXPECT_NEAR(measure(position), kSquareWaveDb, 1e-3f) << "moving again";

  // A new buffer is judged afresh: it has not moved yet.
  for (int64_t hold = 0; hold < kHoldReadings; ++hold) measure(position);
  ASSERT_EQ(measure(position), kLevelFloorDb);
  open(1);
  for (int i = 0; i < 100; ++i) ASSERT_NEAR(measure(5000), kSquareWaveDb, 1e-3f) << i;
}

// The monitor joins a COM apartment for its lifetime and leaves it again; on a thread that is
// already in the multithreaded apartment it cannot join, and then lists nothing.
TEST_F(AudioMonitorWinTest, JoinsAndLeavesTheApartmentOfItsThread) {
  UseThreeDevices();
  HRESULT afterwards = E_FAIL;
  std::thread([&] {
    { CAudioMonitor monitor; }
    // Had the monitor stayed in the single-threaded apartment, this would fail.
    afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(afterwards)) CoUninitialize();
  }).join();
  EXPECT_EQ(afterwards, S_OK);

  uint32_t count = 99;
  bool opened = true;
  int enumerations = fake.enumerations;
  std::thread([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
      CAudioMonitor monitor;
      count = monitor.GetDeviceCount();
      opened = monitor.Open(0);
    }
    CoUninitialize();
  }).join();
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(opened);
  EXPECT_EQ(fake.enumerations, enumerations);

  // Already in a single-threaded apartment: joining again counts as success, and is undone.
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      CAudioMonitor monitor;
      count = monitor.GetDeviceCount();
    }
    CoUninitialize();
    afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(afterwards)) CoUninitialize();
  }).join();
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(afterwards, S_OK);
}

}  // namespace
