#include "main_window/win32/win32_tray.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "main_window/win32/win32_gdi.h"
#include "base/wide_text.h"

namespace btthermo::win32 {

namespace {

COLORREF Ref(btthermo::TRgb color) { return RGB(color.R, color.G, color.B); }

// Never a colour of the icon's own: marks what lies outside the square.
constexpr COLORREF kOutside = RGB(255, 0, 255);

// The largest bold system font, at most `height` pixels to the em, whose
// `text` fits in `width`.
TGdiFont FittingFont(HDC dc, const std::wstring& text, int width, int height) {
  NONCLIENTMETRICSW system{};
  system.cbSize = sizeof system;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof system, &system, 0);
  LOGFONTW logical = system.lfMessageFont;
  logical.lfWeight = FW_BOLD;
  logical.lfWidth = 0;
  // Smoothing blurs digits a few pixels high: whole pixels read better.
  logical.lfQuality = NONANTIALIASED_QUALITY;
  for (int size = height; size > 1; --size) {
    logical.lfHeight = -size;
    TGdiFont font(::CreateFontIndirectW(&logical));
    SIZE extent{};
    {
      const TSelection measured(dc, font.Get());
      ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    }
    if (extent.cx <= width) return font;
  }
  logical.lfHeight = -1;
  return TGdiFont(::CreateFontIndirectW(&logical));
}

}  // namespace

HICON DrawTrayIcon(const tray::TTrayIcon& icon, int side) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = side;
  info.bmiHeader.biHeight = -side;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  TGdiBitmap color;
  const int maskStride = (side + 15) / 16 * 2;
  std::vector<BYTE> mask(static_cast<std::size_t>(maskStride * side), 0);
  {
    const TMemoryDc memory;
    HDC dc = memory.Get();
    color.Reset(::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color) return nullptr;
    const TSelection bitmap(dc, color.Get());

    RECT all{0, 0, side, side};
    ::FillRect(dc, &all, TGdiBrush(::CreateSolidBrush(kOutside)).Get());
    const TGdiBrush background(::CreateSolidBrush(Ref(tray::kIconBackground)));
    const TGdiPen border(::CreatePen(PS_SOLID, 1, Ref(tray::kIconBorder)));
    const TSelection brush(dc, background.Get());
    const TSelection pen(dc, border.Get());
    const int corner = std::max(2, side * tray::kCornerPercent * 2 / 100);
    ::RoundRect(dc, 0, 0, side, side, corner, corner);

    const std::wstring digits = Widen(icon.text);
    const int room = side - 2 * tray::kIconMargin;
    const TGdiFont font = FittingFont(dc, digits, room, room);
    const TSelection text(dc, font.Get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, Ref(icon.color));
    RECT inside{tray::kIconMargin, 0, side - tray::kIconMargin, side};
    ::DrawTextW(dc, digits.c_str(), static_cast<int>(digits.size()), &inside,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    ::GdiFlush();

    // GDI leaves alpha alone: opaque inside the square, clear outside, with
    // the mask to match for whoever ignores alpha.
    auto* pixels = static_cast<DWORD*>(bits);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        DWORD& pixel = pixels[y * side + x];
        // The DIB holds blue, green, red from the lowest byte up.
        const COLORREF rgb = RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
        if (rgb == kOutside) {
          pixel = 0;
          mask[static_cast<std::size_t>(y * maskStride + x / 8)] |=
              static_cast<BYTE>(0x80 >> (x % 8));
        } else {
          pixel |= 0xFF000000u;
        }
      }
    }
  }  // the bitmap, out of the device context, holds the drawing

  const TGdiBitmap maskBitmap(::CreateBitmap(side, side, 1, 1, mask.data()));
  ICONINFO parts{};
  parts.fIcon = TRUE;
  parts.hbmColor = color.Get();
  parts.hbmMask = maskBitmap.Get();
  return ::CreateIconIndirect(&parts);  // copies both bitmaps
}

void CopyToField(const std::wstring& text, wchar_t* field, std::size_t capacity) {
  if (capacity == 0) return;
  std::size_t length = std::min(text.size(), capacity - 1);
  // A high surrogate without its low half would be half a character.
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 &&
      text[length - 1] <= 0xDBFF) {
    --length;
  }
  std::copy_n(text.data(), length, field);
  field[length] = L'\0';
}

TTray::TTray(HWND window, std::function<tray::TTrayView()> view)
    : window_(window), view_(std::move(view)) {}

TTray::~TTray() {
  Remove();
  if (icon_ != nullptr) ::DestroyIcon(icon_);
}

NOTIFYICONDATAW TTray::Data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  return data;
}

// The icon and tooltip of the current view; NIM_ADD or NIM_MODIFY.  The
// picture is drawn again only when the digits or their colour changed (the
// tooltip's time changes with every reading, the digits seldom).
bool TTray::Add() {
  const tray::TTrayView view = view_();
  const bool redraw = !shown_ || !sent_ || sent_->icon != view.icon || icon_ == nullptr;
  HICON icon = redraw ? DrawTrayIcon(view.icon, ::GetSystemMetrics(SM_CXSMICON)) : icon_;
  NOTIFYICONDATAW data = Data(NIF_ICON | NIF_TIP | NIF_MESSAGE);
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon;
  CopyToField(Widen(view.tooltip), data.szTip, std::size(data.szTip));
  bool ok = ShellNotify(shown_ ? NIM_MODIFY : NIM_ADD, &data) != FALSE;
  if (!ok && shown_) {
    // A change refused: the tray no longer holds the icon (Explorer ended,
    // or restarted with its TaskbarCreated still to come).  The icon is
    // put there anew, whatever is left of it taken away first; refused
    // again, it is lost, and the tray gone until a new taskbar (Readd).
    NOTIFYICONDATAW gone = Data(0);
    ShellNotify(NIM_DELETE, &gone);
    ok = ShellNotify(NIM_ADD, &data) != FALSE;
    if (!ok) {
      shown_ = false;
      lost_ = true;
      sent_.reset();
    }
  }
  if (redraw) {
    // The old picture goes once the tray holds the new one.
    if (ok || !shown_) {
      if (icon_ != nullptr) ::DestroyIcon(icon_);
      icon_ = icon;
    } else {
      ::DestroyIcon(icon);
    }
  }
  if (!shown_) {
    shown_ = ok;
    available_ = ok;
  }
  if (ok) sent_ = view;
  return ok;
}

void TTray::Remove() {
  if (!shown_) return;
  NOTIFYICONDATAW data = Data(0);
  ShellNotify(NIM_DELETE, &data);
  shown_ = false;
  sent_.reset();
}

bool TTray::Sync(bool shown) {
  if (!shown) {
    Remove();
  } else if (!shown_) {
    Add();
  } else if (view_() != sent_) {
    Add();
  }
  return shown_;
}

void TTray::Readd() {
  available_ = true;
  if (!shown_ && !lost_) return;
  // Whatever the tray still holds of the icon goes first, so that the add
  // cannot fail for an icon already there.
  NOTIFYICONDATAW data = Data(0);
  ShellNotify(NIM_DELETE, &data);
  shown_ = false;
  lost_ = false;
  Add();
}

bool TTray::ShowBalloon(const std::string& title, const std::string& text, DWORD flags) {
  if (!shown_ && !Add()) return false;
  NOTIFYICONDATAW data = Data(NIF_INFO);
  CopyToField(Widen(title), data.szInfoTitle, std::size(data.szInfoTitle));
  CopyToField(Widen(text), data.szInfo, std::size(data.szInfo));
  data.dwInfoFlags = flags;
  return ShellNotify(NIM_MODIFY, &data) != FALSE;
}

bool TTray::ClearBalloon() {
  if (!shown_) return false;
  NOTIFYICONDATAW data = Data(NIF_INFO);
  return ShellNotify(NIM_MODIFY, &data) != FALSE;
}

DWORD TAlarmNotifier::Flags(alarms::TUrgency urgency) {
  return (urgency == alarms::TUrgency::kCritical ? NIIF_WARNING : NIIF_INFO) |
         NIIF_RESPECT_QUIET_TIME;
}

bool TAlarmNotifier::Show(const std::string& key, const std::string& summary,
                          const std::string& body, alarms::TUrgency urgency) {
  if (!tray_.ShowBalloon(summary, body, Flags(urgency))) return false;
  shownKey_ = key;
  return true;
}

bool TAlarmNotifier::Withdraw(const std::string& key) {
  if (shownKey_ != key) return false;
  shownKey_.reset();
  return tray_.ClearBalloon();
}

}  // namespace btthermo::win32
