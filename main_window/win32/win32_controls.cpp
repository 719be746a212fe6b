#include "main_window/win32/win32_controls.h"

#include <commctrl.h>

#include <algorithm>

#include "alarms/alarm_monitor.h"
#include "main_window/win32/win32_gdi.h"
#include "base/wide_text.h"

namespace btthermo::win32 {

int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

HFONT MessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    if (HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont)) return font;
  }
  LOGFONTW fallback{};
  ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof fallback, &fallback);
  return ::CreateFontIndirectW(&fallback);
}

std::wstring WindowTextW(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

namespace {

HWND CreateChild(const wchar_t* className, const std::wstring& text, DWORD style, HWND parent,
                 int id, const RECT& bounds) {
  return ::CreateWindowExW(
      0, className, text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, bounds.left,
      bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

// A character that the edit field inserts (not a control code).
bool IsTypedCharacter(WPARAM code) { return code >= 0x20 && code != 0x7F; }

// Messages through which the user edits the text of the box.
bool IsEditingMessage(UINT message) {
  switch (message) {
    case WM_CHAR:
    case WM_KEYDOWN:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_UNDO:
    case EM_UNDO:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- TLabelControl ----

TLabelControl::TLabelControl(HWND parent, int id, const RECT& bounds, HFONT font,
                             COLORREF textColor, const std::string& caption, bool autoSize)
    : font_(font), textColor_(textColor), autoSize_(autoSize) {
  // SS_NOTIFY: the label sees the pointer, so that its tooltip can.
  window_ = CreateChild(L"STATIC", Widen(caption), SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY,
                        parent, id, bounds);
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  if (autoSize_) FitToText();
}

void TLabelControl::SetCaption(const std::string& text) {
  ::SetWindowTextW(window_, Widen(text).c_str());
  if (autoSize_) {
    FitToText();
  } else {
    ::InvalidateRect(window_, nullptr, TRUE);
  }
}

std::string TLabelControl::Caption() const { return Narrow(WindowTextW(window_)); }

COLORREF TLabelControl::TextColor() const {
  if (alarm_) {
    const auto red = alarms::kAlarmColor;
    return RGB(red.R, red.G, red.B);
  }
  return grayed_ ? ::GetSysColor(COLOR_GRAYTEXT) : textColor_;
}

void TLabelControl::SetGrayed(bool grayed) {
  if (grayed == grayed_) return;
  grayed_ = grayed;
  ::InvalidateRect(window_, nullptr, TRUE);
}

void TLabelControl::SetAlarm(bool alarm) {
  if (alarm == alarm_) return;
  alarm_ = alarm;
  ::InvalidateRect(window_, nullptr, TRUE);
}

void TLabelControl::SetHint(const std::string& text) {
  HWND parent = ::GetParent(window_);
  if (toolTip_ == nullptr) {
    if (text.empty()) return;
    toolTip_ = ::CreateWindowExW(
        WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr,
        reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    if (toolTip_ == nullptr) return;
  }
  std::wstring wide = Widen(text);
  // The size every version of the common controls accepts.
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = parent;
  tool.uId = reinterpret_cast<UINT_PTR>(window_);
  tool.lpszText = wide.data();
  if (text.empty()) {
    if (toolAdded_) ::SendMessageW(toolTip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    toolAdded_ = false;
  } else if (!toolAdded_) {
    toolAdded_ =
        ::SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != FALSE;
  } else {
    ::SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Width of the text and height of a line, in the label's own font.
void TLabelControl::FitToText() {
  const std::wstring text = WindowTextW(window_);
  HDC dc = ::GetDC(window_);
  SIZE extent{};
  TEXTMETRICW metrics{};
  {
    const TSelection measured(dc, font_);
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::GetTextMetricsW(dc, &metrics);
  }
  ::ReleaseDC(window_, dc);

  ::SetWindowPos(window_, nullptr, 0, 0, extent.cx, metrics.tmHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(window_, nullptr, TRUE);
}

// ---- TComboBoxControl ----

TComboBoxControl::TComboBoxControl(HWND parent, int id, const TLayout& layout, HFONT font,
                                   const TOptions& options, const std::vector<std::string>& items,
                                   const std::string& text)
    : autoComplete_(options.autoComplete), textColor_(options.textColor) {
  const DWORD style = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL |
                      (options.tabStop ? WS_TABSTOP : 0) | (options.sorted ? CBS_SORT : 0);
  window_ = CreateChild(L"COMBOBOX", L"", style, parent, id, layout.bounds);
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ::GetComboBoxInfo(window_, &info);
  edit_ = info.hwndItem;
  list_ = info.hwndList;

  // Some systems' boxes pass an item height to their list only when they
  // draw the entries themselves: tell the list directly as well.
  if (layout.itemHeight > 0) {
    ::SendMessageW(window_, CB_SETITEMHEIGHT, 0, layout.itemHeight);
    ::SendMessageW(list_, LB_SETITEMHEIGHT, 0, layout.itemHeight);
  }
  // The height a drop-down combo box is given includes its list.
  const auto itemHeight = ::SendMessageW(list_, LB_GETITEMHEIGHT, 0, 0);
  RECT outer = layout.bounds;
  outer.bottom += layout.dropDownCount * static_cast<int>(itemHeight) + 2;
  ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  for (const auto& item : items) AddItem(item);
  ::SetWindowTextW(window_, Widen(text).c_str());

  // Every keystroke and edit command reaches the edit field first.
  ::SetWindowLongPtrW(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  editProc_ = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
}

int TComboBoxControl::ItemIndex() const {
  return static_cast<int>(::SendMessageW(window_, CB_GETCURSEL, 0, 0));
}

void TComboBoxControl::AddItem(const std::string& text) {
  ::SendMessageW(window_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

std::string TComboBoxControl::Text() const { return Narrow(WindowTextW(window_)); }

std::vector<std::string> TComboBoxControl::Items() const {
  std::vector<std::string> items;
  const auto count = ::SendMessageW(window_, CB_GETCOUNT, 0, 0);
  for (WPARAM i = 0; static_cast<LRESULT>(i) < count; ++i) {
    const auto length = ::SendMessageW(window_, CB_GETLBTEXTLEN, i, 0);
    std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(window_, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<std::size_t>(length));
    items.push_back(Narrow(item));
  }
  return items;
}

void TComboBoxControl::SetText(const std::string& text) {
  const std::wstring wide = Widen(text);
  const auto index = ::SendMessageW(window_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(wide.c_str()));
  updating_ = true;
  ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  if (index == CB_ERR) ::SetWindowTextW(edit_, wide.c_str());
  updating_ = false;
}

void TComboBoxControl::SetItems(const std::vector<std::string>& items) {
  const std::vector<std::string> now = Items();
  std::size_t kept = 0;
  while (kept < now.size() && kept < items.size() && now[kept] == items[kept]) ++kept;
  if (kept == now.size() && kept == items.size()) return;
  const auto current = ::SendMessageW(window_, CB_GETCURSEL, 0, 0);
  // A current entry among those kept stays as it is, and so does the text.
  const bool moves = current != CB_ERR && static_cast<std::size_t>(current) >= kept;
  const std::string entry = moves ? now[static_cast<std::size_t>(current)] : std::string();
  const std::wstring text = WindowTextW(edit_);
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
  updating_ = true;
  for (std::size_t i = now.size(); i > kept; --i) {
    ::SendMessageW(window_, CB_DELETESTRING, i - 1, 0);
  }
  for (std::size_t i = kept; i < items.size(); ++i) AddItem(items[i]);
  if (moves) {
    const std::vector<std::string> after = Items();
    const auto found = std::find(after.begin(), after.end(), entry);
    const auto index = found == after.end() ? CB_ERR : found - after.begin();
    // The list box is told directly: CB_SETCURSEL would replace the text.
    ::SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  if (WindowTextW(edit_) != text) {
    ::SetWindowTextW(edit_, text.c_str());
    ::SendMessageW(edit_, EM_SETSEL, start, end);
  }
  updating_ = false;
}

void TComboBoxControl::DroppingDown() {
  if (onDropDown_) onDropDown_();
}

void TComboBoxControl::SelectionChanged() {
  if (updating_) return;
  const auto index = ::SendMessageW(window_, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return;
  // When the box notifies a pick its edit field may still show the old text
  // (the list is dropped, or the field is updated afterwards): put the
  // entry's text there before anyone is told.
  updating_ = true;
  ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  updating_ = false;
  Changed();
}

LRESULT CALLBACK TComboBoxControl::EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TComboBoxControl*>(::GetWindowLongPtrW(edit, GWLP_USERDATA));
  return self->EditMessage(message, wParam, lParam);
}

// Lets the edit field handle the message, then reports an edit of the text
// unless the message was already reported as a pick (an arrow key in the
// field changes the list's selection, and the box notifies that itself).
LRESULT TComboBoxControl::EditMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The keyboard's menu key or Shift+F10: the window's menu, not the edit
  // field's.
  if (message == WM_CONTEXTMENU && LOWORD(lParam) == 0xFFFF && HIWORD(lParam) == 0xFFFF) {
    return ::SendMessageW(::GetParent(window_), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit_),
                          lParam);
  }
  if (updating_ || !IsEditingMessage(message)) {
    return ::CallWindowProcW(editProc_, edit_, message, wParam, lParam);
  }
  if (message == WM_CHAR && autoComplete_ && IsTypedCharacter(wParam) &&
      AutoComplete(static_cast<wchar_t>(wParam))) {
    return 0;
  }
  const std::wstring before = WindowTextW(edit_);
  const unsigned changesBefore = changes_;
  const LRESULT result = ::CallWindowProcW(editProc_, edit_, message, wParam, lParam);
  if (changes_ == changesBefore && WindowTextW(edit_) != before) TextEdited();
  return result;
}

// Typing at the end of the text: when the text typed so far is the start of
// a list entry, completes it to that entry, makes the entry current and
// selects the completed tail.  Returns false, changing nothing, otherwise.
bool TComboBoxControl::AutoComplete(wchar_t typed) {
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
  const std::wstring text = WindowTextW(edit_);
  if (end < text.size()) return false;

  const std::wstring prefix = text.substr(0, start) + typed;
  const auto index = ::SendMessageW(window_, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(prefix.c_str()));
  if (index == CB_ERR) return false;

  updating_ = true;
  ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  ::SendMessageW(window_, CB_SETEDITSEL, 0, MAKELPARAM(prefix.size(), static_cast<WORD>(-1)));
  updating_ = false;
  Changed();
  return true;
}

// After a free edit, the entry whose text equals the new text is current,
// or none.  The list box is told directly: CB_SETCURSEL would replace the
// text the user typed.
void TComboBoxControl::TextEdited() {
  const std::wstring text = WindowTextW(edit_);
  const auto index = ::SendMessageW(window_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(text.c_str()));
  ::SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  Changed();
}

void TComboBoxControl::Changed() {
  ++changes_;
  if (onChange_) onChange_();
}

// ---- TTimerControl ----

TTimerControl::TTimerControl(HWND owner, UINT_PTR id, int interval, bool enabled)
    : owner_(owner), id_(id), interval_(interval), enabled_(enabled) {
  if (enabled_) ::SetTimer(owner_, id_, static_cast<UINT>(interval_), nullptr);
}

TTimerControl::~TTimerControl() {
  if (enabled_ && ::IsWindow(owner_)) ::KillTimer(owner_, id_);
}

}  // namespace btthermo::win32
