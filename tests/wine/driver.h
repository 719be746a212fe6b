// What the programs that drive the real btthermo.exe from outside share:
// starting, killing and closing it, its settings in the registry, texts of
// its windows, finding its windows, waiting, and reading its pixels back
// from the screen, and keys and clicks as a user makes them.
// Include after <windows.h>.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"

namespace driver {

// The main window's title, and where the program keeps its settings
// (under HKEY_CURRENT_USER).
inline constexpr wchar_t kTitle[] = L"Температура (Bluetooth)";
inline constexpr wchar_t kKey[] = L"Software\\btthermo";
inline constexpr char kConnected[] = "Соединение установлено";
// How long the program may take to show its window, to connect to a
// remembered port, and to end.
inline constexpr DWORD kWindowWaitMs = 30000;
inline constexpr DWORD kConnectWaitMs = 15000;
inline constexpr DWORD kExitWaitMs = 10000;

inline std::string Utf8(const std::wstring& text) {
  std::string out(text.size() * 3, '\0');
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<std::size_t>(std::max(size, 0)));
  return out;
}

// A window's own text (a label's caption, a window's title).
inline std::string Text(HWND window) {
  wchar_t buffer[256] = {};
  ::GetWindowTextW(window, buffer, 256);
  return Utf8(buffer);
}

// A top-level window of the process with the class or title given
// (nullptr: any): a visible one, or with `shown` false, hidden or not.
inline HWND FindProcessWindow(DWORD processId, const wchar_t* className, const wchar_t* title,
                              bool shown = true) {
  for (HWND window = ::FindWindowExW(nullptr, nullptr, className, title); window != nullptr;
       window = ::FindWindowExW(nullptr, window, className, title)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == processId && (!shown || ::IsWindowVisible(window))) return window;
  }
  return nullptr;
}

// The window's labels (its Static children), in the order of creation.
inline std::vector<HWND> Labels(HWND window) {
  std::vector<HWND> found;
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    ::GetClassNameW(child, name, 16);
    if (::lstrcmpiW(name, L"Static") == 0) found.push_back(child);
  }
  return found;
}

inline std::vector<std::string> LabelTexts(HWND window) {
  std::vector<std::string> texts;
  for (HWND label : Labels(window)) texts.push_back(Text(label));
  return texts;
}

// Whether one of the window's labels reads `text`.
inline bool Shows(HWND window, const std::string& text) {
  for (HWND label : Labels(window)) {
    if (Text(label) == text) return true;
  }
  return false;
}

inline void PrintTexts(HWND window) {
  for (HWND label : Labels(window)) std::printf("   label: \"%s\"\n", Text(label).c_str());
}

// Polls `condition` until it holds or `ms` have passed since `start`.
template <typename Condition>
bool WaitFor(DWORD ms, Condition condition, DWORD start = ::GetTickCount()) {
  while (!condition()) {
    if (::GetTickCount() - start >= ms) return false;
    ::Sleep(20);
  }
  return true;
}

// The program's settings key, opened to write values as the program keeps
// them: emptied first when `fresh`, else as it stands.
class TSettings {
 public:
  explicit TSettings(bool fresh) {
    if (fresh) ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    CHECK_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key_, nullptr),
             0L);
  }
  ~TSettings() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  void Text(const wchar_t* name, const std::wstring& text) {
    Set(name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void Number(const wchar_t* name, DWORD value) {
    Set(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  void Binary(const wchar_t* name, const BYTE* data, DWORD size) {
    Set(name, REG_BINARY, data, size);
  }

 private:
  void Set(const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    CHECK_EQ(::RegSetValueExW(key_, name, 0, type, data, size), 0L);
  }
  HKEY key_ = nullptr;
};

// The real btthermo.exe, started by the driver.  The destructor ends it if
// it still runs.
struct TProgram {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
  DWORD startTick = 0;  // just before the start

  // Starts the program at `path`, with `argument` (if any) on its command
  // line, and waits for its main window: shown on the screen, or with
  // `shown` false, there at all.  `window` stays null if it never comes.
  explicit TProgram(const wchar_t* path, const wchar_t* argument = nullptr, bool shown = true) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + std::wstring(path) + L"\"";
    if (argument != nullptr) commandLine += L" " + std::wstring(argument);
    startTick = ::GetTickCount();
    if (!CHECK(::CreateProcessW(path, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process))) {
      return;
    }
    WaitFor(kWindowWaitMs, [this, shown] {
      window = FindProcessWindow(process.dwProcessId, nullptr, kTitle, shown);
      return window != nullptr;
    });
    CHECK(window != nullptr);
  }
  ~TProgram() {
    if (process.hProcess == nullptr) return;
    if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, kExitWaitMs);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  // TerminateProcess: the program ends where it is, nothing of it runs on.
  void Kill() {
    CHECK(::TerminateProcess(process.hProcess, 9));
    CHECK_EQ(::WaitForSingleObject(process.hProcess, kExitWaitMs), WAIT_OBJECT_0);
  }
  // Closes the window; the program ends with it, with the exit code 0
  // unless `anyExitCode`.
  void Close(bool anyExitCode = false) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK_EQ(::WaitForSingleObject(process.hProcess, kExitWaitMs), WAIT_OBJECT_0);
    if (anyExitCode) return;
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    CHECK_EQ(exitCode, 0u);
  }
};

// The program started on a remembered port: its window shown, then
// connected to the port.
struct TConnectedProgram : TProgram {
  explicit TConnectedProgram(const wchar_t* path) : TProgram(path) {
    if (window == nullptr) return;
    if (!CHECK(WaitFor(kConnectWaitMs, [this] { return Shows(window, kConnected); }))) {
      PrintTexts(window);
    }
  }
};

// A key pressed or released, as the keyboard sends it.
inline void SendKey(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ::SendInput(1, &input, sizeof(INPUT));
}

// A click at a point of the screen, as the mouse makes it: the pointer
// moves there, `arrived` is waited for, then the button goes down and up
// (`down`, `up`: its MOUSEEVENTF_ flags).  Returns what `arrived` gave.
template <typename Arrived>
bool ClickAt(POINT at, DWORD down, DWORD up, Arrived arrived) {
  const int width = ::GetSystemMetrics(SM_CXSCREEN) - 1;
  const int height = ::GetSystemMetrics(SM_CYSCREEN) - 1;
  INPUT inputs[3] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    input.mi.dx = ::MulDiv(at.x, 65535, width);
    input.mi.dy = ::MulDiv(at.y, 65535, height);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  }
  inputs[1].mi.dwFlags |= down;
  inputs[2].mi.dwFlags |= up;
  ::SendInput(1, inputs, sizeof(INPUT));
  const bool there = arrived();
  ::SendInput(2, inputs + 1, sizeof(INPUT));
  return there;
}

// A left click at a point of the screen, the pointer given 100 ms to get
// there.
inline void LeftClickAt(POINT at) {
  ClickAt(at, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, [] {
    ::Sleep(100);
    return true;
  });
}

// The window's pixels as the screen shows them, row by row, copied in one
// go (GetPixel one by one takes longer than a tick under Wine).
inline std::vector<COLORREF> ScreenPixels(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return {};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC copy = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateDIBSection(copy, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<COLORREF> pixels;
  if (bitmap != nullptr) {
    HGDIOBJ old = ::SelectObject(copy, bitmap);
    ::BitBlt(copy, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    const auto* p = static_cast<const DWORD*>(bits);
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int i = 0; i < width * height; ++i) {
      pixels.push_back(RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF));
    }
    ::SelectObject(copy, old);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(copy);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

}  // namespace driver
