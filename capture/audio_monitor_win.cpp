#include "capture/audio_monitor_win.h"

#include <objbase.h>

#include <cstring>

#include "core/level.h"

namespace {

constexpr WORD kChannels = 1;
constexpr DWORD kSampleRateHz = 44100;
constexpr WORD kBitsPerSample = 16;
constexpr WORD kBlockAlignBytes = 2;
constexpr DWORD kBytesPerSecond = kSampleRateHz * kBlockAlignBytes;  // 88200
constexpr WORD kFormatExtraBytes = 18;

DirectSoundCaptureApi g_api = SystemDirectSoundCaptureApi();

// The capture format record. Its extra-size field announces 18 bytes after the record; they are
// kept here, zeroed, so that a reader that honours the field stays inside this object.
struct CaptureFormat {
  WAVEFORMATEX format;
  BYTE extra[kFormatExtraBytes];
};

CaptureFormat MakeCaptureFormat() {
  CaptureFormat f;
  std::memset(&f, 0, sizeof f);
  f.format.wFormatTag = WAVE_FORMAT_PCM;
  f.format.nChannels = kChannels;
  f.format.nSamplesPerSec = kSampleRateHz;
  f.format.nAvgBytesPerSec = kBytesPerSecond;
  f.format.nBlockAlign = kBlockAlignBytes;
  f.format.wBitsPerSample = kBitsPerSample;
  f.format.cbSize = kFormatExtraBytes;
  return f;
}

// One second of capture, no effects. dwSize is the record's own size (40 bytes in a 64-bit
// build): DirectSound rejects any other value with DSERR_INVALIDPARAM.
DSCBUFFERDESC MakeBufferDescription(CaptureFormat* format) {
  DSCBUFFERDESC d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof(DSCBUFFERDESC);
  d.dwFlags = 0;
  d.dwBufferBytes = kBytesPerSecond;
  d.dwReserved = 0;
  d.lpwfxFormat = &format->format;
  d.dwFXCount = 0;
  d.lpDSCFXDesc = nullptr;
  return d;
}

// The capture buffer seen as the ring the level measurement walks. A stalled capture has no
// read position: its data is old, and the needle is to fall instead of showing it.
class DirectSoundRing final : public CaptureRingPort {
 public:
  DirectSoundRing(IDirectSoundCaptureBuffer8* buffer, ReadPositionWatch* watch)
      : buffer_(buffer), watch_(watch) {}

  bool GetReadPosition(uint32_t* position) override {
    DWORD read = 0;
    if (FAILED(buffer_->GetCurrentPosition(nullptr, &read))) return false;
    if (!NoteReadPosition(watch_, read)) return false;
    *position = read;
    return true;
  }

  bool Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
            const void** span2, uint32_t* bytes2) override {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    if (FAILED(buffer_->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0))) return false;
    *span1 = p1;
    *bytes1 = n1;
    *span2 = p2;
    *bytes2 = n2;
    return true;
  }

  void Unlock(const void* span1, uint32_t bytes1, const void* span2, uint32_t bytes2) override {
    buffer_->Unlock(const_cast<void*>(span1), bytes1, const_cast<void*>(span2), bytes2);
  }

 private:
  IDirectSoundCaptureBuffer8* buffer_;
  ReadPositionWatch* watch_;
};

// The description in the ANSI code page, zero-terminated; empty when it cannot be converted.
std::vector<char> ConvertDescription(LPCWSTR description) {
  if (description == nullptr) return {};
  const int bytes = WideCharToMultiByte(CP_ACP, 0, description, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::vector<char> name(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_ACP, 0, description, -1, name.data(), bytes, nullptr, nullptr) !=
      bytes) {
    return {};
  }
  name.back() = '\0';
  return name;
}

}  // namespace

bool NoteReadPosition(ReadPositionWatch* watch, uint32_t position) {
  if (!watch->seen || position != watch->last) {
    watch->moved = watch->moved || watch->seen;
    watch->seen = true;
    watch->last = position;
    watch->unchanged = 0;
    return true;
  }
  if (watch->unchanged < kStalledReadings) ++watch->unchanged;
  return !watch->moved || watch->unchanged < kStalledReadings;
}

const DirectSoundCaptureApi& SystemDirectSoundCaptureApi() {
  static const DirectSoundCaptureApi api{DirectSoundCaptureEnumerateW, DirectSoundCaptureCreate8};
  return api;
}

void SetDirectSoundCaptureApi(const DirectSoundCaptureApi& api) { g_api = api; }

CAudioMonitor::CAudioMonitor()
    : m_comInitialized(FALSE), m_currentDevice(0), m_capture(nullptr), m_buffer(nullptr) {
  // S_FALSE (the thread had joined already) is a success and must be balanced as well.
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    m_comInitialized = TRUE;
    g_api.enumerate(EnumCallback, this);  // a failed enumeration leaves the list as it got
  }
}

CAudioMonitor::~CAudioMonitor() {
  Close();
  if (m_comInitialized) CoUninitialize();
  for (size_t i = 0; i < m_names.size(); ++i) {
    delete m_identifiers[i];
    delete[] m_names[i];
  }
}

bool CAudioMonitor::Open(uint32_t index) {
  if (m_identifiers.empty()) return false;
  Close();
  if (index >= GetDeviceCount()) index = 0;
  m_currentDevice = index;

  if (FAILED(g_api.create(m_identifiers[index], &m_capture, nullptr))) {
    m_capture = nullptr;
    return false;
  }
  CaptureFormat format = MakeCaptureFormat();
  const DSCBUFFERDESC description = MakeBufferDescription(&format);
  IDirectSoundCaptureBuffer* first = nullptr;
  if (FAILED(m_capture->CreateCaptureBuffer(&description, &first, nullptr)) ||
      first == nullptr) {
    return false;
  }
  bool started = false;
  if (SUCCEEDED(first->QueryInterface(IID_IDirectSoundCaptureBuffer8,
                                      reinterpret_cast<void**>(&m_buffer)))) {
    started = SUCCEEDED(m_buffer->Start(DSCBSTART_LOOPING));
  } else {
    m_buffer = nullptr;
  }
  first->Release();
  return started;
}

void CAudioMonitor::Close() {
  if (m_buffer != nullptr) {
    m_buffer->Stop();
    m_buffer->Release();
    m_buffer = nullptr;
  }
  if (m_capture != nullptr) {
    m_capture->Release();
    m_capture = nullptr;
  }
  m_positionWatch = ReadPositionWatch();
}

uint32_t CAudioMonitor::GetDeviceCount() const {
  return static_cast<uint32_t>(m_identifiers.size());
}

const char* CAudioMonitor::GetDeviceName(uint32_t index) const {
  if (index >= m_names.size()) return nullptr;
  return m_names[index];
}

uint32_t CAudioMonitor::GetCurrentDevice() const { return m_currentDevice; }

void CAudioMonitor::MeasureLevel(float* level) {
  if (m_buffer == nullptr) {
    MeasureRingLevel(nullptr, level);
    return;
  }
  DirectSoundRing ring(m_buffer, &m_positionWatch);
  MeasureRingLevel(&ring, level);
}

void CAudioMonitor::AddDevice(const GUID* identifier, const char* description) {
  // Both arrays grow first, so that they stay parallel should a copy fail to allocate.
  m_identifiers.push_back(nullptr);
  m_names.push_back(nullptr);
  if (identifier != nullptr) m_identifiers.back() = new GUID(*identifier);
  if (description != nullptr) {
    const size_t bytes = std::strlen(description) + 1;
    char* name = new char[bytes];
    std::memcpy(name, description, bytes);
    m_names.back() = name;
  }
}

BOOL CALLBACK CAudioMonitor::EnumCallback(LPGUID identifier, LPCWSTR description,
                                          LPCWSTR /*module*/, LPVOID context) {
  CAudioMonitor* monitor = static_cast<CAudioMonitor*>(context);
  const std::vector<char> name = ConvertDescription(description);
  monitor->AddDevice(identifier, name.empty() ? nullptr : name.data());
  return TRUE;
}
