// What the programs that drive the real btthermo.exe from outside share:
// texts of its windows, finding its windows, waiting, and reading its
// pixels back from the screen, and keys and clicks as a user makes them.
// Include after <windows.h>.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace driver {

inline std::string Utf8(const std::wstring& text) {
  std::string out(text.size() * 3, '\0');
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         out.data(), static_cast<int>(out.size()), nullptr,
                                         nullptr);
  out.resize(static_cast<std::size_t>(std::max(size, 0)));
  return out;
}

// A window's own text (a label's caption, a window's title).
inline std::string Text(HWND window) {
  wchar_t buffer[256] = {};
  ::GetWindowTextW(window, buffer, 256);
  return Utf8(buffer);
}

// A visible top-level window of the process with the class or title given
// (nullptr: any).
inline HWND FindProcessWindow(DWORD processId, const wchar_t* className, const wchar_t* title) {
  for (HWND window = ::FindWindowExW(nullptr, nullptr, className, title); window != nullptr;
       window = ::FindWindowExW(nullptr, window, className, title)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == processId && ::IsWindowVisible(window)) return window;
  }
  return nullptr;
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

// A key pressed or released, as the keyboard sends it.
inline void SendKey(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ::SendInput(1, &input, sizeof(INPUT));
}

// A left click at a point of the screen, as the mouse makes it.
inline void LeftClickAt(POINT at) {
  const int width = ::GetSystemMetrics(SM_CXSCREEN) - 1;
  const int height = ::GetSystemMetrics(SM_CYSCREEN) - 1;
  INPUT inputs[3] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    input.mi.dx = ::MulDiv(at.x, 65535, width);
    input.mi.dy = ::MulDiv(at.y, 65535, height);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  }
  ::SendInput(1, inputs, sizeof(INPUT));
  ::Sleep(100);
  inputs[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
  inputs[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
  ::SendInput(2, inputs + 1, sizeof(INPUT));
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
