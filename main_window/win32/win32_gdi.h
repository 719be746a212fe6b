// GDI objects with an owner: TGdiObject deletes the pen, brush, font or
// bitmap it holds when it goes; TSelection selects an object into a device
// context and puts the one it replaced back when it goes; TMemoryDc is a
// memory device context deleted when it goes.  Every GDI
// object the Win32 front end creates is held by one of these, so none
// leaks on an early return or an exception.
#pragma once

#include "base/win.h"

#include <utility>

namespace btthermo::win32 {

template <typename THandle>
class TGdiObject {
 public:
  TGdiObject() = default;
  explicit TGdiObject(THandle handle) : handle_(handle) {}
  TGdiObject(TGdiObject&& other) noexcept : handle_(other.Release()) {}
  TGdiObject& operator=(TGdiObject&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  TGdiObject(const TGdiObject&) = delete;
  TGdiObject& operator=(const TGdiObject&) = delete;
  ~TGdiObject() { Reset(); }

  THandle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Deletes the object held, if any, and holds `handle` instead.
  void Reset(THandle handle = nullptr) {
    if (handle_ != nullptr) ::DeleteObject(handle_);
    handle_ = handle;
  }
  // Gives the object up, undeleted.
  THandle Release() { return std::exchange(handle_, nullptr); }

 private:
  THandle handle_ = nullptr;
};

using TGdiFont = TGdiObject<HFONT>;
using TGdiBrush = TGdiObject<HBRUSH>;
using TGdiPen = TGdiObject<HPEN>;
using TGdiBitmap = TGdiObject<HBITMAP>;

// An object selected into a device context for the selection's lifetime.
class TSelection {
 public:
  TSelection(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
  TSelection(const TSelection&) = delete;
  TSelection& operator=(const TSelection&) = delete;
  ~TSelection() {
    if (old_ != nullptr && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
  }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// A memory device context compatible with `dc` (the screen's: none),
// deleted when it goes.  Objects selected into it with TSelection are
// put back before: declare those after it.
class TMemoryDc {
 public:
  explicit TMemoryDc(HDC dc = nullptr) : dc_(::CreateCompatibleDC(dc)) {}
  TMemoryDc(const TMemoryDc&) = delete;
  TMemoryDc& operator=(const TMemoryDc&) = delete;
  ~TMemoryDc() {
    if (dc_ != nullptr) ::DeleteDC(dc_);
  }
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

}  // namespace btthermo::win32
