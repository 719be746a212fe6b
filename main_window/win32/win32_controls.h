// The form's components as native Win32 controls: STATIC labels, an
// editable drop-down COMBOBOX and a window timer.  Each derives from the
// toolkit-neutral component class the form and the sensor link use.
#pragma once

#include "base/win.h"

#include <functional>
#include <string>
#include <vector>

#include "main_window/components.h"

namespace btthermo::win32 {

// The window text of any window, as UTF-16.
std::wstring WindowTextW(HWND window);

// The screen's pixels per inch (96 when it cannot tell).
int ScreenDpi();

// A new copy of the system's font for dialogs and messages (the default GUI
// font where the system does not say); the caller deletes it.
HFONT MessageFont();

// A STATIC label that sizes itself to its text when AutoSize is on; its
// top-left stays fixed.
class TLabelControl final : public TLabel {
 public:
  // With autoSize off the label keeps `bounds` whatever its text.
  TLabelControl(HWND parent, int id, const RECT& bounds, HFONT font, COLORREF textColor,
                const std::string& caption, bool autoSize);

  void SetCaption(const std::string& text) override;
  std::string Caption() const override;
  // Greyed: drawn in the system's grey-text colour (COLOR_GRAYTEXT).
  void SetGrayed(bool grayed) override;
  // Alarm: drawn in the alarm's red (alarms::kAlarmColor), greyed or not.
  void SetAlarm(bool alarm) override;
  // A tooltip control of its own, made on first use.
  void SetHint(const std::string& text) override;

  HWND Handle() const { return window_; }
  // The colour the parent draws the text in.
  COLORREF TextColor() const;
  // The tooltip control, or nullptr before any hint was set.
  HWND ToolTip() const { return toolTip_; }

 private:
  void FitToText();

  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  COLORREF textColor_ = 0;
  bool grayed_ = false;
  bool alarm_ = false;
  HWND toolTip_ = nullptr;
  bool toolAdded_ = false;
  bool autoSize_ = true;
};

// An editable drop-down combo box with auto-completion.
//
// The change handler runs exactly once per user action, never for the
// box's own updates:
//  - picking a list entry (mouse or arrow keys): once, after the box's text
//    has been set to the entry;
//  - typing a character that makes the text the start of a list entry
//    (with auto-completion on): the text is completed to that entry, which
//    becomes current, and the completed tail is selected so that further
//    typing replaces it; once;
//  - any other edit of the text (a character with no match, Backspace,
//    Delete, cut, paste, undo): once, with the entry whose text equals the
//    new text current, or none (item index -1).
//
// A right click on the edit field shows the field's own menu (cut, copy,
// paste); the keyboard's menu key or Shift+F10 there shows the parent
// window's context menu instead.
class TComboBoxControl final : public TComboBox {
 public:
  struct TLayout {
    RECT bounds;        // the selection field's position and width
    int itemHeight;     // height of one list entry; 0: the system's
    int dropDownCount;  // entries visible in the drop-down
  };
  struct TOptions {
    bool tabStop;       // reached with the Tab key
    bool sorted;        // the list sorted, ignoring case
    bool autoComplete;  // typing completes to a list entry
    COLORREF textColor;
  };

  TComboBoxControl(HWND parent, int id, const TLayout& layout, HFONT font, const TOptions& options,
                   const std::vector<std::string>& items, const std::string& text);

  int ItemIndex() const override;
  void AddItem(const std::string& text) override;
  std::string Text() const override;
  std::vector<std::string> Items() const override;
  void SetText(const std::string& text) override;
  void SetItems(const std::vector<std::string>& items) override;

  HWND Handle() const { return window_; }
  HWND EditHandle() const { return edit_; }
  HWND ListHandle() const { return list_; }
  COLORREF TextColor() const { return textColor_; }

  // The change handler; set once by the form.
  void SetOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

  // The drop-down handler, run before the list shows; set once by the form.
  void SetOnDropDown(std::function<void()> handler) { onDropDown_ = std::move(handler); }

  // The parent forwards the box's CBN_SELCHANGE notification here.
  void SelectionChanged();
  // ... and its CBN_DROPDOWN, sent before the list shows.
  void DroppingDown();

 private:
  static LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT EditMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool AutoComplete(wchar_t typed);
  void TextEdited();
  void Changed();

  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  HWND list_ = nullptr;
  WNDPROC editProc_ = nullptr;
  bool autoComplete_ = false;
  COLORREF textColor_ = 0;
  std::function<void()> onChange_;
  std::function<void()> onDropDown_;
  unsigned changes_ = 0;   // change events fired so far
  bool updating_ = false;  // the box itself is changing its text
};

// A window timer that ticks on the owner's message loop.
class TTimerControl final : public TTimer {
 public:
  TTimerControl(HWND owner, UINT_PTR id, int interval, bool enabled);
  ~TTimerControl() override;
  TTimerControl(const TTimerControl&) = delete;
  TTimerControl& operator=(const TTimerControl&) = delete;

  int Interval() const override { return interval_; }
  bool Enabled() const override { return enabled_; }
  UINT_PTR Id() const { return id_; }

 private:
  HWND owner_;
  UINT_PTR id_;
  int interval_;
  bool enabled_;
};

// The object behind one of the program's windows, for its window procedure:
// the window was created with the object as lpCreateParams, and from
// WM_NCCREATE on the object is kept in GWLP_USERDATA and learns its window
// handle (`handle`).  nullptr for messages before that, and after the
// object cleared GWLP_USERDATA on its way out.
template <typename T>
T* WindowObject(HWND window, UINT message, LPARAM lParam, HWND T::*handle) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->*handle = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  return reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace btthermo::win32
