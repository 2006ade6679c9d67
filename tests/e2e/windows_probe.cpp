// SPDX-License-Identifier: MIT
// windows_probe: the end-to-end tests' view of the meter from the Win32 side, run under Wine in
// the same prefix as swingarm.exe. It reads what X cannot tell: class names, styles, Win32
// rectangles and the texts of a message box's controls.
//
//   windows_probe list          one line per top-level window:
//                               hwnd class visible iconic style exstyle classstyle
//                               left top right bottom clientwidth clientheight title
//                               (tab-separated; numbers in hex where they are bit sets)
//   windows_probe texts HWND    one line per child window: class, then its text
//   windows_probe resources EXE the program's resources: "icon W H BITS" per image of icon
//                               group 101, "version FILE PRODUCT", "string NAME VALUE" per
//                               value of the version record's string table "080904b0",
//                               "translation LANG CODEPAGE", then the manifest's text
//   windows_probe devices       the capture devices' descriptions in enumeration order
//   windows_probe label X Y TEXT
//                               shows a pop-up menu at X, Y whose one item draws TEXT as it
//                               stands, in the system's menu font and colours (no mnemonic
//                               marks are read in it), until ended: a picture of how a menu
//                               shows that text
//   windows_probe deny SUBKEY   gives HKEY_CURRENT_USER\SUBKEY an empty access list, so that
//                               no one can open it, prints "denied" and stays running until
//                               ended: Wine keeps a key's access list only in the running
//                               wineserver, which this process keeps up
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string GetClassText(HWND window) {
  char name[256] = {};
  if (GetClassNameA(window, name, sizeof name) == 0) return "-";
  return name;
}

std::string GetText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  std::string s = text;
  for (char& c : s) {
    if (c == '\n') c = '|';  // one record per line
    if (c == '\r' || c == '\t') c = ' ';
  }
  return s;
}

BOOL CALLBACK PrintTopLevel(HWND window, LPARAM) {
  RECT outer = {};
  RECT client = {};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  std::printf("%p\t%s\t%d\t%d\t%08lx\t%08lx\t%08lx\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\n",
              static_cast<void*>(window), GetClassText(window).c_str(), IsWindowVisible(window) ? 1 : 0,
              IsIconic(window) ? 1 : 0, static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongA(window, GWL_EXSTYLE)),
              static_cast<unsigned long>(GetClassLongA(window, GCL_STYLE)), outer.left, outer.top,
              outer.right, outer.bottom, client.right - client.left, client.bottom - client.top,
              GetText(window).c_str());
  return TRUE;
}

BOOL CALLBACK PrintChild(HWND window, LPARAM) {
  std::printf("%s\t%s\n", GetClassText(window).c_str(), GetText(window).c_str());
  return TRUE;
}

// The icon group's directory as stored in the resource: a header and 14-byte entries.
#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;
};
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

const void* LoadRawResource(HMODULE module, LPCSTR name, LPCSTR type, DWORD* size) {
  HRSRC found = FindResourceA(module, name, type);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return nullptr;
  *size = SizeofResource(module, found);
  return LockResource(loaded);
}

void PrintIcons(HMODULE module) {
  DWORD size = 0;
  const auto* header = static_cast<const GroupIconHeader*>(
      LoadRawResource(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */,
                      &size));
  if (header == nullptr || size < sizeof(GroupIconHeader)) return;
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
  for (WORD i = 0; i < header->count; ++i) {
    const int w = entries[i].width == 0 ? 256 : entries[i].width;
    const int h = entries[i].height == 0 ? 256 : entries[i].height;
    std::printf("icon %d %d %u\n", w, h, static_cast<unsigned>(entries[i].bitCount));
  }
}

void PrintVersion(const char* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path, 0, size, data.data())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    std::printf("version %lu.%lu.%lu.%lu %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
                fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                fixed->dwFileVersionLS & 0xFFFF, fixed->dwProductVersionMS >> 16,
                fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
                fixed->dwProductVersionLS & 0xFFFF);
  }
  WORD* translation = nullptr;
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translation), &length)) {
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
      std::printf("translation %04x %04x\n", translation[i], translation[i + 1]);
    }
  }
  const char* names[] = {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                         "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion",
                         "SpecialBuild"};
  for (const char* name : names) {
    char* value = nullptr;
    const std::string query = std::string("\\StringFileInfo\\080904b0\\") + name;
    if (VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value != nullptr) {
      std::printf("string %s %s\n", name, value);
    }
  }
}

void PrintManifest(HMODULE module) {
  DWORD size = 0;
  const char* text = static_cast<const char*>(
      LoadRawResource(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */, &size));
  if (text != nullptr) std::printf("manifest\n%.*s\n", static_cast<int>(size), text);
}

int PrintResources(const char* path) {
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", path);
    return 1;
  }
  PrintIcons(module);
  PrintVersion(path);
  PrintManifest(module);
  FreeLibrary(module);
  return 0;
}

BOOL CALLBACK PrintDevice(LPGUID, LPCWSTR description, LPCWSTR, LPVOID) {
  char name[512] = {};
  WideCharToMultiByte(CP_ACP, 0, description, -1, name, sizeof name - 1, nullptr, nullptr);
  std::printf("%s\n", name);
  return TRUE;
}

// The text the owner-drawn item of `label` shows, and the menu font it is drawn in.
const char* g_labelText = "";
HFONT g_menuFont = nullptr;
constexpr int kLabelMarginPixels = 24;

LRESULT CALLBACK LabelOwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_MEASUREITEM) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, g_menuFont);
    SIZE size = {};
    GetTextExtentPoint32A(dc, g_labelText, static_cast<int>(std::strlen(g_labelText)), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    measure->itemWidth = static_cast<UINT>(size.cx + 2 * kLabelMarginPixels);
    measure->itemHeight = static_cast<UINT>(size.cy + kLabelMarginPixels / 2);
    return TRUE;
  }
  if (message == WM_DRAWITEM) {
    auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
    FillRect(draw->hDC, &draw->rcItem, GetSysColorBrush(COLOR_MENU));
    HGDIOBJ old = SelectObject(draw->hDC, g_menuFont);
    SetTextColor(draw->hDC, GetSysColor(COLOR_MENUTEXT));
    SetBkMode(draw->hDC, TRANSPARENT);
    RECT text = draw->rcItem;
    text.left += kLabelMarginPixels;
    DrawTextA(draw->hDC, g_labelText, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(draw->hDC, old);
    return TRUE;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

int ShowLabel(int x, int y, const char* text) {
  g_labelText = text;
  NONCLIENTMETRICSA metrics;
  ZeroMemory(&metrics, sizeof metrics);
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) ||
      (g_menuFont = CreateFontIndirectA(&metrics.lfMenuFont)) == nullptr) {
    std::fprintf(stderr, "no menu font\n");
    return 1;
  }
  WNDCLASSA cls = {};
  cls.lpfnWndProc = LabelOwnerProc;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = "ProbeLabelOwner";
  HWND owner = RegisterClassA(&cls) != 0
                   ? CreateWindowExA(0, cls.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr,
                                     nullptr, cls.hInstance, nullptr)
                   : nullptr;
  HMENU menu = owner != nullptr ? CreatePopupMenu() : nullptr;
  if (menu == nullptr || !AppendMenuA(menu, MF_OWNERDRAW, 1, nullptr)) {
    std::fprintf(stderr, "cannot make the label's menu\n");
    return 1;
  }
  std::printf("shown\n");
  std::fflush(stdout);
  for (;;) TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN, x, y, 0, owner, nullptr);
}

// An empty access list grants nothing, so every later open of the key fails.
int DenyKeyAccess(const char* subkey) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, WRITE_DAC, &key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot open %s for WRITE_DAC: %ld\n", subkey, status);
    return 1;
  }
  SECURITY_DESCRIPTOR descriptor;
  ACL empty;
  const bool built = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                     InitializeAcl(&empty, sizeof empty, ACL_REVISION) &&
                     SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
  status = built ? RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor)
                 : static_cast<LONG>(GetLastError());
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot set the access list of %s: %ld\n", subkey, status);
    return 1;
  }
  std::printf("denied\n");
  std::fflush(stdout);
  for (;;) Sleep(INFINITE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "list") {
    EnumWindows(PrintTopLevel, 0);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "texts") {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
    if (!IsWindow(window)) {
      std::fprintf(stderr, "no window %s\n", argv[2]);
      return 1;
    }
    EnumChildWindows(window, PrintChild, 0);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "resources") return PrintResources(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "devices") {
    return FAILED(DirectSoundCaptureEnumerateW(PrintDevice, nullptr)) ? 1 : 0;
  }
  if (argc == 3 && std::string(argv[1]) == "deny") return DenyKeyAccess(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "label") {
    return ShowLabel(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  }
  std::fprintf(stderr,
               "usage: windows_probe list | texts HWND | resources EXE | devices | label X Y TEXT | "
               "deny SUBKEY\n");
  return 2;
}
