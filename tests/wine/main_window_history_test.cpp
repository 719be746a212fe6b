// The history in the native window, in process, under Wine: the context
// menu (right click, Shift+F10) and the system menu open the history window,
// one at a time; its chart strokes the readings the link shows and follows
// them live; the export writes the readings of the span shown; the running log
// started from the menu keeps every reading shown, and one that fails says
// so once.  Menus and dialogs are the real ones, driven from a timer that
// runs inside their own message loops.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "form_fixture.h"  // first: see there

#include <winioctl.h>

#include "bench/store_fixture.h"
#include "check.h"
#include "driver.h"
#include "history/csv.h"
#include "history/reading_store.h"
#include "history/local_time.h"
#include "history/texts.h"
#include "main_window/win32/win32_gdi.h"
#include "settings/texts.h"
#include "base/wide_text.h"
#include "tests/shared/history_view_cases.h"
#include "tests/shared/write_gate.h"

namespace {

using namespace std::chrono_literals;
using btthermo::Narrow;
using btthermo::TReading;
using btthermo::Widen;
using btthermo::history::TChartLayout;
using btthermo::history::TClock;
using btthermo::win32::THistoryWindow;
using fixture::TFixture;
namespace history = btthermo::history;

const std::string kHistory = history::kMenuHistory;
const std::string kStartLog = history::kMenuStartLog;
const std::string kStopLog = history::kMenuStopLog;
const std::string kSettings = btthermo::settings::kMenuSettings;
const std::vector<std::string> kMenuIdle = {kHistory, kStartLog, kSettings};

// ---- waiting, windows ----

bool PumpUntil(const std::function<bool()>& done, DWORD ms = 10000) {
  const DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > ms) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    TFixture::Pump();
  }
  return true;
}

std::string ClassName(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return Narrow(name);
}

// The visible top-level windows of this thread of a class.
std::vector<HWND> ThreadWindows(const std::string& className) {
  struct TSearch {
    std::string className;
    std::vector<HWND> found;
  } search{className, {}};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        if (::IsWindowVisible(window) && ClassName(window) == s->className) {
          s->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string Text(HWND window) { return Narrow(btthermo::win32::WindowTextW(window)); }

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += "\"" + text + "\" ";
  return joined;
}

// Checks a menu's items, printing them when they differ.
bool MenuIs(const std::vector<std::string>& items, const std::vector<std::string>& expected,
            int line) {
  return check::Record(items == expected, "menu items", __FILE__, line,
                       "got " + Joined(items) + "expected " + Joined(expected));
}

bool StartsWith(const std::string& text, const std::string& start) {
  return check::Record(text.rfind(start, 0) == 0, "starts with", __FILE__, __LINE__,
                       "\"" + text + "\" does not start with \"" + start + "\"");
}

// Leaves the ticks to the test: the window's own timer stops.
void StopTheTimer(TFixture& f) {
  ::KillTimer(f.window.Handle(),
              dynamic_cast<btthermo::win32::TTimerControl*>(f.form.Timer1)->Id());
}

POINT CenterOnScreen(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// ---- real input ----

void SendKeys(std::initializer_list<std::pair<WORD, bool>> keys) {
  std::vector<INPUT> inputs;
  for (const auto& [key, up] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void ShiftF10() {
  SendKeys({{VK_SHIFT, false}, {VK_F10, false}, {VK_F10, true}, {VK_SHIFT, true}});
}

// A right click at a point of the screen, once the pointer is there over
// the window expected.
bool RightClickAt(POINT at, HWND expected) {
  return driver::ClickAt(at, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, [&] {
    return PumpUntil(
        [&] {
          POINT cursor{};
          ::GetCursorPos(&cursor);
          return cursor.x == at.x && cursor.y == at.y && ::WindowFromPoint(at) == expected;
        },
        5000);
  });
}

// Brings the main window to the front with the focus in its port selector,
// so that real keys and clicks reach it.
bool Activate(TFixture& f) {
  ::SetForegroundWindow(f.window.Handle());
  ::SetFocus(f.Edit());
  return PumpUntil(
      [&] { return ::GetForegroundWindow() == f.window.Handle() && ::GetFocus() == f.Edit(); });
}

// ---- menus ----

// Lets the window's messages run until none came for a moment (at most a
// few seconds), so that the window manager has finished moving the focus.
void Settle() {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < 3000) {
    if (::MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT) == WAIT_TIMEOUT) return;
    TFixture::Pump();
  }
}

// Acts on the next popup menu this thread shows, from a timer that runs in
// the menu's own loop: records the menu's items, then moves the highlight
// to the item `choose` with the arrow keys and presses Enter, or presses
// Escape when the menu has no such item.  The menu is lost when it goes
// away by itself, or does not show within five seconds.
class TMenuPicker {
 public:
  enum class TResult { kWaiting, kChosen, kDismissed, kLost };

  explicit TMenuPicker(std::string choose) : choose_(std::move(choose)) {
    active_ = this;
    timer_ = ::SetTimer(nullptr, 0, 20, &Tick);
  }
  ~TMenuPicker() {
    ::KillTimer(nullptr, timer_);
    active_ = nullptr;
  }
  TMenuPicker(const TMenuPicker&) = delete;
  TMenuPicker& operator=(const TMenuPicker&) = delete;

  TResult Result() const { return result_; }
  bool Done() const { return result_ != TResult::kWaiting; }
  const std::vector<std::string>& Items() const { return items_; }
  // The menu showed and is over, though the picker did not act on it.
  void MenuEnded() {
    if (result_ == TResult::kWaiting) result_ = TResult::kLost;
  }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (active_ != nullptr && !active_->Done()) active_->Step();
  }

  void Step() {
    const auto menus = ThreadWindows("#32768");
    if (menus.empty()) {
      if (shown_ || ++ticks_ > 250) result_ = TResult::kLost;
      return;
    }
    shown_ = true;
    HWND window = menus.front();
    HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
    if (items_.empty()) {
      for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        items_.push_back(Narrow(text));
      }
    }
    const auto wanted = std::find(items_.begin(), items_.end(), choose_);
    if (choose_.empty() || wanted == items_.end()) {
      ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
      result_ = TResult::kDismissed;
      return;
    }
    const int index = static_cast<int>(wanted - items_.begin());
    if (::GetMenuState(menu, static_cast<UINT>(index), MF_BYPOSITION) & MF_HILITE) {
      ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
      result_ = TResult::kChosen;
    } else {
      ::PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    }
  }

  static inline TMenuPicker* active_ = nullptr;
  std::string choose_;
  UINT_PTR timer_ = 0;
  int ticks_ = 0;
  bool shown_ = false;
  TResult result_ = TResult::kWaiting;
  std::vector<std::string> items_;
};

// Makes a menu of `window` show by `gesture`, with the window in front as
// when the user clicks it, and chooses the item `choose` in it ("":
// dismisses the menu); gives the items shown, empty when no menu showed.
// A menu lost as the window manager moved the focus is asked for again,
// three times in all.  `synchronous`: the gesture returns once the menu is
// over (a sent message).
template <typename Gesture>
std::vector<std::string> PickFromMenu(HWND window, const std::string& choose, Gesture gesture,
                                      bool synchronous) {
  for (int attempt = 1;; ++attempt) {
    ::SetForegroundWindow(window);
    PumpUntil([&] { return ::GetForegroundWindow() == window; }, 3000);
    Settle();
    TMenuPicker picker(choose);
    gesture();
    if (synchronous) picker.MenuEnded();
    PumpUntil([&] { return picker.Done(); });
    TFixture::Pump();
    if (picker.Result() != TMenuPicker::TResult::kLost || attempt == 3) {
      check::Record(picker.Result() == TMenuPicker::TResult::kChosen || choose.empty(), "chosen",
                    __FILE__, __LINE__,
                    "\"" + choose + "\" not chosen in " + Joined(picker.Items()));
      return picker.Items();
    }
    std::printf("   (the menu went away by itself: again)\n");
  }
}

// A context menu as a right click at the middle of `target` asks for it
// (the main window when none is given; keyboard: as the menu key does);
// chooses the item `choose` ("" dismisses the menu) and gives the items
// shown.
std::vector<std::string> ContextMenu(TFixture& f, const std::string& choose, HWND target = nullptr,
                                     bool keyboard = false) {
  if (target == nullptr) target = f.window.Handle();
  return PickFromMenu(
      f.window.Handle(), choose,
      [&] {
        const POINT point = CenterOnScreen(target);
        ::SendMessageW(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target),
                       keyboard ? LPARAM(-1) : MAKELPARAM(point.x, point.y));
      },
      true);
}

// Closes the history window; the main window is active again.
void CloseHistory(TFixture& f, HWND window) {
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  CHECK(PumpUntil([&] { return ::GetForegroundWindow() == f.window.Handle(); }));
}

HWND ShowHistory(TFixture& f) {
  ContextMenu(f, kHistory);
  THistoryWindow* open = f.window.History();
  return open != nullptr ? open->Handle() : nullptr;
}

// ---- the save dialog ----

// Answers the next save dialog this thread shows, from a timer inside its
// loop: types path as the file name and presses the OK button, then answers
// "Yes" when asked whether to replace the file.  Gives up after twenty
// seconds, cancelling whatever dialog is still up.
class TSaveDialogDriver {
 public:
  explicit TSaveDialogDriver(std::wstring path) : path_(std::move(path)) {
    active_ = this;
    timer_ = ::SetTimer(nullptr, 0, 50, &Tick);
  }
  ~TSaveDialogDriver() {
    ::KillTimer(nullptr, timer_);
    active_ = nullptr;
  }
  TSaveDialogDriver(const TSaveDialogDriver&) = delete;
  TSaveDialogDriver& operator=(const TSaveDialogDriver&) = delete;

  bool Done() const { return done_; }
  bool Shown() const { return shown_; }
  bool AskedToReplace() const { return askedToReplace_; }
  // The dialog's caption and the name it offered before the driver typed.
  const std::string& Caption() const { return caption_; }
  const std::string& Offered() const { return offered_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (active_ != nullptr && !active_->done_) active_->Step();
  }

  void Step() {
    const auto dialogs = ThreadWindows("#32770");
    if (++ticks_ > 400) {
      for (HWND dialog : dialogs) ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      done_ = dialogs.empty();
      return;
    }
    if (!shown_) {
      for (HWND dialog : dialogs) {
        HWND name = ::GetDlgItem(dialog, 0x47C);                  // cmb13, the name box
        if (name == nullptr) name = ::GetDlgItem(dialog, 0x480);  // edt1
        if (name == nullptr) continue;
        caption_ = Narrow(btthermo::win32::WindowTextW(dialog));
        offered_ = Narrow(btthermo::win32::WindowTextW(name));
        ::SetWindowTextW(name, path_.c_str());
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
        shown_ = true;
      }
      return;
    }
    for (HWND dialog : dialogs) {
      if (HWND yes = ::GetDlgItem(dialog, IDYES)) {
        askedToReplace_ = true;
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
                       reinterpret_cast<LPARAM>(yes));
      }
    }
    done_ = dialogs.empty();
  }

  static inline TSaveDialogDriver* active_ = nullptr;
  std::wstring path_;
  UINT_PTR timer_ = 0;
  int ticks_ = 0;
  bool shown_ = false, askedToReplace_ = false, done_ = false;
  std::string caption_, offered_;
};

// ---- files ----

// A fresh folder in the temporary folder, removed with its files after.
class TTempDir {
 public:
  TTempDir() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"btthermo-window-" + std::to_wstring(::GetCurrentProcessId()) +
            L"-" + std::to_wstring(++count_);
    ::CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TTempDir() {
    WIN32_FIND_DATAW found;
    const HANDLE find = ::FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        ::DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
      } while (::FindNextFileW(find, &found));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(path_.c_str());
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::wstring Wide(const std::wstring& name) const { return path_ + L"\\" + name; }
  std::string operator/(const std::wstring& name) const { return Narrow(Wide(name)); }

 private:
  static inline int count_ = 0;
  std::wstring path_;
};

std::string ReadText(const std::string& path) {
  std::string text;
  if (history::ReadWholeFile(path, text)) return "(unreadable)";
  return text;
}

void WriteText(const std::string& path, const std::string& text) {
  const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string Rows(const std::vector<TReading>& readings) {
  std::string rows;
  for (const TReading& reading : readings) rows += history::CsvRow(reading);
  return rows;
}

std::vector<TReading> Kept(const TFixture& f) {
  const auto all = f.form.Program().Session().History.AllReadings();
  return {all.begin(), all.end()};
}

// Makes the file at path a log (its header first, its last line whole) as
// large as its file system allows (sparse: it takes no room), so that a
// write at its end fails as on a full disk.  Gives the error code of such a
// write, or 0 when none failed.
DWORD FillToTheLimit(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD bytes = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
  const auto fits = [file](LONGLONG size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  };
  LONGLONG low = 0, high = LLONG_MAX;  // low fits; high does not, or is the most
  if (fits(high)) {
    low = high;
  } else {
    while (high - low > 1) {
      const LONGLONG middle = low + (high - low) / 2;
      (fits(middle) ? low : high) = middle;
    }
  }
  // Setting a size may take a byte more than the file may hold, or a byte
  // less: write up to the limit.
  fits(low);
  LARGE_INTEGER end{};
  DWORD written = 0;
  ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
  ::WriteFile(file, "time,celsius\n", 13, &written, nullptr);
  ::SetFilePointerEx(file, end, nullptr, FILE_END);
  DWORD error = 0;
  for (int i = 0; i < 16 && error == 0; ++i) {
    if (!::WriteFile(file, "\n", 1, &written, nullptr)) error = ::GetLastError();
  }
  ::CloseHandle(file);
  return error;
}

// ---- the chart's pixels ----

struct TPicture {
  int Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;  // 0x00RRGGBB, top row first

  COLORREF At(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return CLR_INVALID;
    const std::uint32_t p = Pixels[static_cast<std::size_t>(y) * Width + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // A pixel of the readings' colour within `radius` of (x, y).
  bool LineNear(double x, double y, int radius = 2) const {
    const int cx = static_cast<int>(x + 0.5), cy = static_cast<int>(y + 0.5);
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        if (At(cx + dx, cy + dy) == btthermo::win32::ColorRef(history::kChartStyle.Line))
          return true;
      }
    }
    return false;
  }
  // Any pixel of the readings' colour in column x between top and bottom.
  bool LineInColumn(int x, int top, int bottom) const {
    for (int y = top; y <= bottom; ++y) {
      if (At(x, y) == btthermo::win32::ColorRef(history::kChartStyle.Line)) return true;
    }
    return false;
  }
};

// The chart as it is on the screen (from its window's DC after a paint), or
// as it prints itself into a bitmap.
TPicture ChartPicture(HWND chart, bool printed) {
  RECT client{};
  ::GetClientRect(chart, &client);
  TPicture picture;
  picture.Width = client.right;
  picture.Height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.Width;
  info.bmiHeader.biHeight = -picture.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  if (printed) {
    ::SendMessageW(chart, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  } else {
    ::RedrawWindow(chart, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC screen = ::GetDC(chart);
    ::BitBlt(memory, 0, 0, picture.Width, picture.Height, screen, 0, 0, SRCCOPY);
    ::ReleaseDC(chart, screen);
  }
  ::GdiFlush();
  const auto* first = static_cast<const std::uint32_t*>(bits);
  picture.Pixels.assign(first, first + static_cast<std::size_t>(picture.Width) * picture.Height);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return picture;
}

// The y of a value on the chart, from its °C ticks.
double YOf(const TChartLayout& layout, double celsius) {
  const auto& ticks = layout.CelsiusTicks;
  if (ticks.size() < 2) return -1;
  const double v0 = std::stod(ticks.front().Label.Text);
  const double v1 = std::stod(ticks.back().Label.Text);
  const double y0 = ticks.front().Position, y1 = ticks.back().Position;
  return y0 + (celsius - v0) * (y1 - y0) / (v1 - v0);
}

std::size_t Points(const TChartLayout& layout) {
  std::size_t points = 0;
  for (const auto& line : layout.Lines) points += line.size();
  return points;
}

// ---- the link ----

// Picks COM3 in the selector; the recording service opens it at once.
void Connect(TFixture& f) {
  HWND box = f.Box().Handle();
  ::SendMessageW(box, CB_SETCURSEL, 2, 0);
  ::SendMessageW(f.window.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
  CHECK_EQ(f.form.Label2->Caption(), std::string("Соединение установлено"));
}

// A tick of the window's timer that reads `celsius`.
void Tick(TFixture& f, int celsius) {
  f.serial.values.push_back(static_cast<BYTE>(celsius));
  f.form.Timer1Timer(f.form.Timer1);
  CHECK_EQ(f.form.Label1->Caption(), std::to_string(celsius));
}

// Every reading the link shows, timer ticks included, and those shown
// while the running log was on.
struct TShown {
  std::vector<TReading> readings, whileLogging;
  explicit TShown(TFixture& f) {
    auto keep = f.link.OnReading;
    f.link.OnReading = [this, &f, keep](const btthermo::TReading& reading) {
      readings.push_back({reading.Time, reading.Celsius});
      if (f.form.Program().Session().History.Logging()) whileLogging.push_back(readings.back());
      keep(reading);
    };
  }
};

// A stat as its three texts read: caption, value, time.
std::string StatText(const THistoryWindow& open, int index) {
  const auto& stat = open.Stat(index);
  return Text(stat.Caption) + "|" + Text(stat.Value) + "|" + Text(stat.Time);
}
std::string Summary(const char* label, const TReading& reading) {
  return std::string(label) + "|" + std::to_string(reading.Celsius) + " °C|" +
         history::ClockText(reading.Time);
}
// Clicks the span's radio button, as the user does.
void ChooseSpan(const THistoryWindow& open, int index) {
  ::SendMessageW(open.SpanButton(index), BM_CLICK, 0, 0);
}

// A control's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The window's controls as laid out: every one shown lies within the
// client area and overlaps no other; the spans take the top row; the
// export's button ends the values' row at the right; the chart is under
// them, the store's line and the export's, while shown, under the chart.
void CheckControlsFit(const THistoryWindow& open) {
  RECT client{};
  ::GetClientRect(open.Handle(), &client);
  std::vector<HWND> controls;
  for (int i = 0; i < THistoryWindow::kSpanCount; ++i) controls.push_back(open.SpanButton(i));
  controls.push_back(open.SaveButton());
  for (int i = 0; i < 3; ++i) {
    for (HWND text : {open.Stat(i).Caption, open.Stat(i).Value, open.Stat(i).Time}) {
      controls.push_back(text);
    }
  }
  controls.push_back(open.Chart());
  if (::IsWindowVisible(open.StoreLine())) controls.push_back(open.StoreLine());
  if (::IsWindowVisible(open.ExportLine())) controls.push_back(open.ExportLine());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const RECT r = PlaceOf(controls[i]);
    if (!CHECK(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom &&
               r.right > r.left && r.bottom > r.top)) {
      std::printf("   \"%s\" at %ld,%ld..%ld,%ld in %ldx%ld\n", Text(controls[i]).c_str(), r.left,
                  r.top, r.right, r.bottom, client.right, client.bottom);
    }
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      RECT other = PlaceOf(controls[j]), both{};
      if (!CHECK(!::IntersectRect(&both, &r, &other))) {
        std::printf("   \"%s\" overlaps \"%s\"\n", Text(controls[i]).c_str(),
                    Text(controls[j]).c_str());
      }
    }
  }
  const RECT span = PlaceOf(open.SpanButton(0)), save = PlaceOf(open.SaveButton());
  const RECT value = PlaceOf(open.Stat(0).Value), chart = PlaceOf(open.Chart());
  for (int i = 1; i < THistoryWindow::kSpanCount; ++i) {
    CHECK_EQ(PlaceOf(open.SpanButton(i)).top, span.top);
  }
  CHECK(save.top >= span.bottom);
  CHECK(value.top >= save.top && value.bottom <= save.bottom);
  CHECK(client.right - save.right <= fixture::Scaled(8));
  CHECK(chart.top >= save.bottom);
  if (::IsWindowVisible(open.StoreLine())) {
    CHECK(PlaceOf(open.StoreLine()).top >= chart.bottom);
  }
  if (::IsWindowVisible(open.ExportLine())) {
    CHECK(PlaceOf(open.ExportLine()).top >= chart.bottom);
  }
}

// ---- the menus ----

void ContextMenuOpensTheHistoryWindow() {
  TFixture f;
  CHECK(f.window.History() == nullptr);
  // Anywhere on the window: its own area, a label, the menu key in the
  // port selector.
  CHECK(ContextMenu(f, "") == kMenuIdle);
  CHECK(
      ContextMenu(f, "", dynamic_cast<btthermo::win32::TLabelControl*>(f.form.Label3)->Handle()) ==
      kMenuIdle);
  CHECK(ContextMenu(f, "", f.Edit(), true) == kMenuIdle);
  CHECK(f.window.History() == nullptr);  // dismissed: nothing happens

  CHECK(ContextMenu(f, kHistory) == kMenuIdle);
  THistoryWindow* open = f.window.History();
  if (!CHECK(open != nullptr)) return;
  HWND window = open->Handle();
  CHECK(::IsWindowVisible(window));
  CHECK_EQ(Text(window), std::string("История температуры"));
  CHECK(::GetWindow(window, GW_OWNER) == f.window.Handle());
  for (const WPARAM size : {ICON_BIG, ICON_SMALL}) {  // the program's icon
    const LRESULT icon = ::SendMessageW(window, WM_GETICON, size, 0);
    CHECK(icon != 0 && icon == ::SendMessageW(f.window.Handle(), WM_GETICON, size, 0));
  }
  CHECK((::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0);
  CHECK((::GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) != 0);  // resizable
  RECT client{};
  ::GetClientRect(window, &client);
  CHECK_EQ(client.right, fixture::Scaled(640));
  CHECK_EQ(client.bottom, fixture::Scaled(360));

  // Its controls: the span choice at "1 час", the button, the texts.
  std::vector<std::string> spans, checked;
  for (int i = 0; i < THistoryWindow::kSpanCount; ++i) {
    spans.push_back(Text(open->SpanButton(i)));
    CHECK_EQ(::GetWindowLongW(open->SpanButton(i), GWL_STYLE) & BS_TYPEMASK,
             static_cast<LONG>(BS_AUTORADIOBUTTON));
    if (::SendMessageW(open->SpanButton(i), BM_GETCHECK, 0, 0) == BST_CHECKED) {
      checked.push_back(spans.back());
    }
  }
  CHECK(spans == btthermo::testing::kExpectedSpanLabels);
  CHECK(checked == std::vector<std::string>{"1 час"});
  CHECK(open->Span() == history::TSpan::kOneHour);
  CHECK_EQ(Text(open->SaveButton()), std::string("Сохранить CSV…"));
  CHECK_EQ(StatText(*open, 0), std::string("Сейчас|—|"));
  CHECK_EQ(StatText(*open, 1), std::string("Минимум|—|"));
  CHECK_EQ(StatText(*open, 2), std::string("Максимум|—|"));
  CheckControlsFit(*open);
  CHECK(!::IsWindowVisible(open->StoreLine()));  // no store, nothing to say

  // Escape closes it.
  ::SetForegroundWindow(window);
  ::SetFocus(open->SpanButton(1));
  MSG escape{open->SpanButton(1), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
  if (!::IsDialogMessageW(window, &escape)) ::DispatchMessageW(&escape);
  fixture::TFixture::Pump();
  CHECK(!::IsWindow(window));
}

// A real right click on the window's own area and Shift+F10 in the port
// selector show the window's menu; a right click in the selector's edit
// field keeps the field's own menu (cut, copy, paste).
void RealClicksAndKeysShowTheMenu() {
  const struct {
    const char* what;
    bool key;          // Shift+F10 rather than a right click
    bool onEditField;  // the click goes to the selector's edit field
    bool windowsMenu;  // the window's menu shows
  } cases[] = {
      {"right click on the window", false, false, true},
      {"Shift+F10 in the selector", true, false, true},
      {"right click in the selector's edit field", false, true, false},
  };
  for (const auto& c : cases) {
    std::printf("   %s\n", c.what);
    TFixture f;
    if (!CHECK(Activate(f))) continue;
    const auto items = PickFromMenu(
        f.window.Handle(), c.windowsMenu ? kHistory : "",
        [&] {
          Activate(f);
          if (c.key) {
            ShiftF10();
          } else {
            RECT client{};
            ::GetClientRect(f.window.Handle(), &client);
            POINT at{client.right - fixture::Scaled(12), client.bottom - fixture::Scaled(12)};
            ::ClientToScreen(f.window.Handle(), &at);
            CHECK(c.onEditField ? RightClickAt(CenterOnScreen(f.Edit()), f.Edit())
                                : RightClickAt(at, f.window.Handle()));
          }
        },
        false);
    if (c.windowsMenu) {
      MenuIs(items, kMenuIdle, __LINE__);
      CHECK(f.window.History() != nullptr);
    } else {
      CHECK(!items.empty());
      CHECK(std::find(items.begin(), items.end(), kHistory) == items.end());
      CHECK(f.window.History() == nullptr);
    }
  }
}

// "История…" in the system menu, as the title bar's right click shows it.
void SystemMenuOpensTheHistoryWindow() {
  TFixture f;
  HMENU system = ::GetSystemMenu(f.window.Handle(), FALSE);
  // "История…", then "Настройки…", at the end.
  const int last = ::GetMenuItemCount(system) - 2;
  wchar_t text[64] = {};
  ::GetMenuStringW(system, static_cast<UINT>(last), text, 64, MF_BYPOSITION);
  CHECK_EQ(Narrow(text), kHistory);
  CHECK(::GetMenuItemID(system, last) < 0xF000);
  ::GetMenuStringW(system, static_cast<UINT>(last + 1), text, 64, MF_BYPOSITION);
  CHECK_EQ(Narrow(text), kSettings);

  // A right click on the title bar: the system menu, not the window's.
  const auto items = PickFromMenu(
      f.window.Handle(), kHistory,
      [&] {
        RECT frame{};
        ::GetWindowRect(f.window.Handle(), &frame);
        const POINT caption{
            (frame.left + frame.right) / 2,
            frame.top + ::GetSystemMetrics(SM_CYFRAME) + ::GetSystemMetrics(SM_CYCAPTION) / 2};
        ::SendMessageW(f.window.Handle(), WM_CONTEXTMENU,
                       reinterpret_cast<WPARAM>(f.window.Handle()),
                       MAKELPARAM(caption.x, caption.y));
      },
      true);
  CHECK(items.size() >= 2 && items[items.size() - 2] == kHistory && items.back() == kSettings);
  CHECK(std::find(items.begin(), items.end(), kStartLog) == items.end());
  CHECK(PumpUntil([&] { return f.window.History() != nullptr; }));
}

// A second "История…" brings the open window to the front, restored; once
// closed, it opens anew.  The window follows the run only while open.
void OneHistoryWindowAtATime() {
  TFixture f;
  HWND first = ShowHistory(f);
  if (!CHECK(first != nullptr)) return;
  CHECK(f.form.Program().Session().History.OnAdded != nullptr);

  ::SetForegroundWindow(f.window.Handle());
  PumpUntil([&] { return ::GetForegroundWindow() == f.window.Handle(); });
  CHECK(ShowHistory(f) == first);
  CHECK(PumpUntil([&] { return ::GetForegroundWindow() == first; }));
  CHECK_EQ(ThreadWindows("BtthermoHistory").size(), 1u);

  ::ShowWindow(first, SW_MINIMIZE);
  TFixture::Pump();
  ::SendMessageW(f.window.Handle(), WM_SYSCOMMAND, fixture::TFormWindow::kCommandHistory, 0);
  CHECK(f.window.History() != nullptr && f.window.History()->Handle() == first);
  CHECK(!::IsIconic(first));
  CHECK_EQ(ThreadWindows("BtthermoHistory").size(), 1u);
  // Some window managers minimize the owner with the window it owns.
  if (::IsIconic(f.window.Handle())) ::ShowWindow(f.window.Handle(), SW_RESTORE);

  CloseHistory(f, first);
  CHECK(!::IsWindow(first));
  CHECK(f.window.History() == nullptr);
  CHECK(f.form.Program().Session().History.OnAdded == nullptr);
  HWND second = ShowHistory(f);
  CHECK(second != nullptr && ::IsWindowVisible(second));

  // Closing the main window takes the history window with it.
  ::SendMessageW(f.window.Handle(), WM_CLOSE, 0, 0);
  CHECK(!::IsWindow(second));
  CHECK(f.form.Program().Session().History.OnAdded == nullptr);
}

// ---- the chart ----

// Readings the link shows, before and after the window opened: the chart
// strokes them (checked in its pixels, on the screen and printed) and the
// texts name the current value, minimum and maximum with their times.
void ChartShowsTheLinksReadingsLive() {
  TFixture f;
  Connect(f);
  for (int celsius : {20, 30, 25}) Tick(f, celsius);
  HWND window = ShowHistory(f);
  if (!CHECK(window != nullptr)) return;
  THistoryWindow& open = *f.window.History();

  const auto check = [&](int low, int high, int current) {
    const auto kept = Kept(f);
    const auto first = [&](int celsius) {
      return *std::find_if(kept.begin(), kept.end(),
                           [celsius](const TReading& r) { return r.Celsius == celsius; });
    };
    CHECK_EQ(StatText(open, 0), Summary(history::kNow, kept.back()));
    CHECK_EQ(kept.back().Celsius, current);
    CHECK_EQ(StatText(open, 1), Summary(history::kMinimum, first(low)));
    CHECK_EQ(StatText(open, 2), Summary(history::kMaximum, first(high)));

    for (bool printed : {false, true}) {
      const TPicture picture = ChartPicture(open.Chart(), printed);
      const TChartLayout& layout = open.LastLayout();
      if (!CHECK(!layout.Lines.empty())) return;
      CHECK(layout.CelsiusLow <= low && layout.CelsiusHigh >= high);
      CHECK(Points(layout) >= 2);
      // The readings all came within the last seconds: a stroke at the
      // right end from the lowest to the highest, nothing on the left.
      const double x = layout.Lines.back().back().X;
      CHECK(x > layout.Plot.Left + layout.Plot.Width * 0.9);
      CHECK(picture.LineNear(x, YOf(layout, low)));
      CHECK(picture.LineNear(x, YOf(layout, high)));
      CHECK(picture.LineNear(x, YOf(layout, (low + high) / 2.0)));
      CHECK(!picture.LineInColumn(layout.Plot.Left + layout.Plot.Width / 2, layout.Plot.Top,
                                  layout.Plot.Bottom()));
      if (high < layout.CelsiusHigh) {
        CHECK(!picture.LineNear(x, YOf(layout, layout.CelsiusHigh)));
      }
    }
  };
  check(20, 30, 25);

  // A new reading shows at once: the texts at the tick, the chart at its paint.
  Tick(f, 41);
  CHECK_EQ(StatText(open, 2), Summary(history::kMaximum, Kept(f).back()));
  check(20, 41, 41);
  Tick(f, 12);
  check(12, 41, 12);
}

// Readings more than five seconds apart are two lines with a gap between
// them; a span shows only its own readings.
void ChartBreaksAtGapsAndFollowsTheSpan() {
  TFixture f;
  const auto now = TClock::now();
  for (int i = 0; i < 60; ++i)
    f.form.Program().Session().History.Add(now - 2h + std::chrono::seconds(i), 5);
  for (int i = 0; i < 60; ++i)
    f.form.Program().Session().History.Add(now - 500s + std::chrono::seconds(i), 20);
  for (int i = 0; i < 60; ++i)
    f.form.Program().Session().History.Add(now - 200s + std::chrono::seconds(i), 30);
  HWND window = ShowHistory(f);
  if (!CHECK(window != nullptr)) return;
  THistoryWindow& open = *f.window.History();

  const struct {
    int index;  // of the span's radio button
    history::TSpan span;
    std::size_t lines;
    int minimum, maximum;
  } cases[] = {
      {0, history::TSpan::kTenMinutes, 2, 20, 30},
      {1, history::TSpan::kOneHour, 2, 20, 30},
      {6, history::TSpan::kAll, 3, 5, 30},
  };
  for (const auto& c : cases) {
    std::printf("   %s\n", history::SpanLabel(c.span));
    ChooseSpan(open, c.index);
    CHECK(open.Span() == c.span);
    StartsWith(StatText(open, 1), "Минимум|" + std::to_string(c.minimum) + " °C|");
    StartsWith(StatText(open, 2), "Максимум|" + std::to_string(c.maximum) + " °C|");

    const TPicture picture = ChartPicture(open.Chart(), false);
    const TChartLayout& layout = open.LastLayout();
    if (!CHECK_EQ(layout.Lines.size(), c.lines)) continue;
    const auto& before = layout.Lines[c.lines - 2];
    const auto& after = layout.Lines[c.lines - 1];
    const int gap = static_cast<int>((before.back().X + after.front().X) / 2);
    CHECK(before.back().X + 4 < after.front().X);
    CHECK(!picture.LineInColumn(gap, layout.Plot.Top, layout.Plot.Bottom()));
    CHECK(picture.LineNear((before.front().X + before.back().X) / 2, YOf(layout, 20)));
    CHECK(picture.LineNear((after.front().X + after.back().X) / 2, YOf(layout, 30)));
  }
}

// ---- the export ----

// The export has ended and the window shows so: "Сохранить CSV…" can be
// pressed again and the progress line is hidden.
bool ExportShownDone(TFixture& f, const THistoryWindow& open) {
  return PumpUntil([&] {
    return !f.form.Program().Session().History.Exporting().Running() &&
           ::IsWindowEnabled(open.SaveButton()) && !::IsWindowVisible(open.ExportLine());
  });
}

// The files of a folder (names, sorted).
std::vector<std::string> FilesIn(const TTempDir& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(Widen(dir / L""), ignored)) {
    if (entry.is_regular_file()) names.push_back(Narrow(entry.path().filename().wstring()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

int SpanIndex(const THistoryWindow& open, history::TSpan span);

// A week from a store of two days' readings, on a slow disk (a gate
// before each chunk of rows): while it writes, the line under the chart
// says how many rows are written and the button cannot be pressed; at the
// end the file holds every row.  A second export goes on when its window
// is closed halfway: the window opened again shows its progress, and the
// file is complete under the chosen name, no temporary left.
void SlowExportShowsItsProgressAndGoesOnWhenClosed() {
  const TTempDir dir;
  const std::string folder = dir / L"port";
  const auto now = TClock::now();
  btthermo::history::bench::GenerateStore(folder, now - 1h, 48h, 48h);
  history::TReadingStore store(folder);
  store.Open(now);
  CHECK(store.WaitLoaded(60s));
  {
    TFixture f;
    StopTheTimer(f);
    f.form.Program().Session().History.UseStore(&store);
    HWND window = ShowHistory(f);
    if (CHECK(window != nullptr)) {
      THistoryWindow& open = *f.window.History();
      ChooseSpan(open, SpanIndex(open, history::TSpan::kWeek));
      const LONG chartBottom = PlaceOf(open.Chart()).bottom;
      const std::string path = dir / L"неделя.csv";
      WriteText(path, "old content\n");
      auto gate = std::make_shared<btthermo::testing::TWriteGate>(3);
      f.form.Program().Session().History.Exporting().SetBeforeWrite(
          btthermo::testing::TWriteGate::Hook(gate));
      f.savePaths.push_back(path);
      ::SendMessageW(open.SaveButton(), BM_CLICK, 0, 0);
      CHECK(gate->WaitHeld());
      const std::size_t written = f.form.Program().Session().History.Exporting().RowsWritten();
      const std::string progress = history::kExportProgress + std::to_string(written);
      CHECK(written > 0);
      CHECK(PumpUntil([&] { return Text(open.ExportLine()) == progress; }));
      CHECK_EQ(Text(open.ExportLine()), "Сохранение… строк: " + std::to_string(written));
      CHECK(::IsWindowVisible(open.ExportLine()));
      CHECK(!::IsWindowEnabled(open.SaveButton()));
      CHECK(PlaceOf(open.Chart()).bottom < chartBottom);  // the line has its room
      CHECK(PlaceOf(open.ExportLine()).top > PlaceOf(open.Chart()).bottom);
      CHECK_EQ(ReadText(path), "old content\n");
      CheckControlsFit(open);
      // More rows, a larger count.
      gate->Allow(2);
      CHECK(gate->WaitHeld());
      const std::string later =
          history::kExportProgress +
          std::to_string(f.form.Program().Session().History.Exporting().RowsWritten());
      CHECK(later != progress);
      CHECK(PumpUntil([&] { return Text(open.ExportLine()) == later; }));

      gate->Open();
      CHECK(ExportShownDone(f, open));
      CHECK(f.errors.empty());
      const auto read = history::ReadCsv(path);
      if (CHECK(read.has_value())) {
        CHECK_EQ(read->Readings.size(), static_cast<std::size_t>(48 * 3600));
      }
      CHECK_EQ(PlaceOf(open.Chart()).bottom, chartBottom);
      CHECK_EQ(f.asked.size(), 1u);

      // Closed while it writes: it writes on, and the window opened again
      // meanwhile shows how far it is.
      const std::string closedPath = dir / L"закрыто.csv";
      auto held = std::make_shared<btthermo::testing::TWriteGate>(2);
      f.form.Program().Session().History.Exporting().SetBeforeWrite(
          btthermo::testing::TWriteGate::Hook(held));
      f.savePaths.push_back(closedPath);
      ::SendMessageW(open.SaveButton(), BM_CLICK, 0, 0);
      CHECK(held->WaitHeld());
      CHECK(PumpUntil([&] { return ::IsWindowVisible(open.ExportLine()) != FALSE; }));
      ::SendMessageW(window, WM_CLOSE, 0, 0);
      CHECK(PumpUntil([&] { return !::IsWindow(window); }));
      CHECK(f.form.Program().Session().History.Exporting().Running());
      HWND reopened = ShowHistory(f);
      if (CHECK(reopened != nullptr)) {
        THistoryWindow& again = *f.window.History();
        const std::string line =
            history::kExportProgress +
            std::to_string(f.form.Program().Session().History.Exporting().RowsWritten());
        CHECK(PumpUntil([&] { return Text(again.ExportLine()) == line; }));
        CHECK(::IsWindowVisible(again.ExportLine()));
        CHECK(!::IsWindowEnabled(again.SaveButton()));
        held->Open();
        CHECK(ExportShownDone(f, again));
        CloseHistory(f, reopened);
      }
      held->Open();
      CHECK(f.form.Program().Session().History.Exporting().Wait(10s));
      const auto whole = history::ReadCsv(closedPath);
      if (CHECK(whole.has_value())) {  // complete under the chosen name
        CHECK_EQ(whole->Readings.size(), static_cast<std::size_t>(48 * 3600));
      }
      CHECK(FilesIn(dir) == (std::vector<std::string>{"закрыто.csv", "неделя.csv"}));
      CHECK(f.errors.empty());
    }
    f.form.Program().Session().History.UseStore(nullptr);
  }
  store.Close();
  std::error_code ignored;
  std::filesystem::remove_all(Widen(folder), ignored);
}

// An export whose history window was closed, and which then fails (a
// folder took the chosen name meanwhile), is told in the main window's
// error box after its tick, once.
void ExportFailingAfterItsWindowClosedIsToldByTheMainWindow() {
  std::vector<std::pair<HWND, std::string>> boxes;
  TFixture f({}, [&boxes](HWND owner, const btthermo::TMessage& message) {
    boxes.emplace_back(owner, message.Text);
  });
  const TTempDir dir;
  StopTheTimer(f);
  Connect(f);
  for (int celsius : {21, 22}) Tick(f, celsius);
  HWND window = ShowHistory(f);
  if (!CHECK(window != nullptr)) return;
  const std::string path = dir / L"занято.csv";
  auto held = std::make_shared<btthermo::testing::TWriteGate>(0);
  f.form.Program().Session().History.Exporting().SetBeforeWrite(
      btthermo::testing::TWriteGate::Hook(held));
  f.savePaths.push_back(path);
  ::SendMessageW(f.window.History()->SaveButton(), BM_CLICK, 0, 0);
  CHECK(held->WaitHeld());
  CloseHistory(f, window);
  CHECK(::CreateDirectoryW(Widen(path).c_str(), nullptr) != FALSE);
  held->Open();
  CHECK(f.form.Program().Session().History.Exporting().Wait(10s));
  CHECK(boxes.empty());
  Tick(f, 23);
  CHECK(PumpUntil([&] { return !boxes.empty(); }));
  if (CHECK_EQ(boxes.size(), 1u)) {
    CHECK(boxes[0].first == f.window.Handle());
    CHECK_EQ(boxes[0].second, btthermo::SystemSerialService().SystemErrorText(ERROR_ACCESS_DENIED));
  }
  Tick(f, 24);
  TFixture::Pump();
  CHECK_EQ(boxes.size(), 1u);   // once
  CHECK(FilesIn(dir).empty());  // no temporary left
  ::RemoveDirectoryW(Widen(path).c_str());
}

// The main window's end cancels an export under way: nothing under the
// chosen name, no temporary left.
void MainWindowsEndCancelsARunningExport() {
  TFixture f;
  const TTempDir dir;
  StopTheTimer(f);
  Connect(f);
  for (int celsius : {21, 22}) Tick(f, celsius);
  HWND window = ShowHistory(f);
  if (!CHECK(window != nullptr)) return;
  auto held = std::make_shared<btthermo::testing::TWriteGate>(0);
  f.form.Program().Session().History.Exporting().SetBeforeWrite(
      btthermo::testing::TWriteGate::Hook(held));
  f.savePaths.push_back(dir / L"конец.csv");
  ::SendMessageW(f.window.History()->SaveButton(), BM_CLICK, 0, 0);
  CHECK(held->WaitHeld());
  HWND main = f.window.Handle();
  ::SendMessageW(main, WM_CLOSE, 0, 0);
  CHECK(!::IsWindow(main));
  CHECK(!::IsWindow(window));
  held->Open();
  CHECK(f.form.Program().Session().History.Exporting().Wait(10s));
  const auto outcome = f.form.Program().Session().History.Exporting().TakeOutcome();
  CHECK(outcome.has_value() && outcome->Cancelled);
  CHECK(FilesIn(dir).empty());
  CHECK(f.errors.empty());
}

// The export writes the readings of the span shown: "1 час" leaves a
// reading of three hours ago out, "Всё время" takes it.
void ExportWritesTheShownSpan() {
  TFixture f;
  const TTempDir dir;
  const auto now = TClock::now();
  f.form.Program().Session().History.Add(now - 3h, 7);  // outside the hour
  StopTheTimer(f);
  Connect(f);
  for (int celsius : {21, 22, 23, 24}) Tick(f, celsius);
  HWND window = ShowHistory(f);
  if (!CHECK(window != nullptr)) return;
  THistoryWindow& open = *f.window.History();
  // The export writes on a thread of its own; the window says it is over
  // at its next look (the button back, the progress line gone).
  const auto save = [&] {
    ::SendMessageW(open.SaveButton(), BM_CLICK, 0, 0);
    TFixture::Pump();
    CHECK(ExportShownDone(f, open));
  };

  // Each replaces what the file held.
  const auto kept = Kept(f);
  CHECK_EQ(kept.size(), 5u);
  const std::string path = dir / L"экспорт.csv";
  const struct {
    int span;  // the radio button's index
    std::vector<TReading> exported;
  } cases[] = {{1, {kept.begin() + 1, kept.end()}}, {6, kept}};
  for (const auto& c : cases) {
    ChooseSpan(open, c.span);
    std::printf("   %s\n", Text(open.SpanButton(c.span)).c_str());
    WriteText(path, "old content\n");
    f.asked.clear();
    f.savePaths.push_back(path);
    save();
    if (CHECK_EQ(f.asked.size(), 1u)) {
      CHECK(f.asked[0].owner == window);
      CHECK(f.asked[0].confirmOverwrite);
    }
    CHECK_EQ(ReadText(path), "time,celsius\n" + Rows(c.exported));
    const auto read = history::ReadCsv(path);
    if (CHECK(read.has_value()) && CHECK_EQ(read->Readings.size(), c.exported.size())) {
      for (std::size_t i = 0; i < c.exported.size(); ++i)
        CHECK_EQ(read->Readings[i].Celsius, c.exported[i].Celsius);
    }
  }

  // Cancelled: nothing happens.
  save();
  CHECK_EQ(f.asked.size(), 2u);
  CHECK(f.errors.empty());

  // A folder that is not there: the system's text, once; the window stays.
  f.savePaths.push_back(dir / L"нет\\экспорт.csv");
  save();
  CHECK(PumpUntil([&] { return !f.errors.empty(); }));
  const std::string expected =
      btthermo::SystemSerialService().SystemErrorText(ERROR_PATH_NOT_FOUND);
  CHECK(f.errors == std::vector<std::string>{expected});
  CHECK(::IsWindow(window));
}

// ---- the running log ----

// Started from the menu into a file that has rows: every reading shown from
// then on is appended, the history window opening and closing meanwhile,
// until the menu stops it; the file holds them after the window closed.
void RunningLogKeepsEveryReadingShown() {
  TFixture f;
  const TTempDir dir;
  const std::string path = dir / L"журнал.csv";
  const std::string before = "time,celsius\n2026-12-15T14:03:27+03:00,19\n";
  WriteText(path, before);
  Connect(f);
  Tick(f, 18);  // before the log: not in it

  TShown shown(f);
  f.savePaths.push_back(path);
  CHECK(ContextMenu(f, kStartLog) == kMenuIdle);
  if (CHECK_EQ(f.asked.size(), 1u)) {
    CHECK(f.asked[0].owner == f.window.Handle());
    CHECK(!f.asked[0].confirmOverwrite);  // appended to, never replaced
  }
  CHECK(f.form.Program().Session().History.Logging());
  for (int celsius : {20, 21}) Tick(f, celsius);
  HWND window = ShowHistory(f);
  CHECK(PumpUntil([&] { return shown.readings.size() >= 4; }));  // the timer ticks on
  Tick(f, 22);
  CloseHistory(f, window);
  for (int celsius : {23, 24}) Tick(f, celsius);
  CHECK(shown.whileLogging.size() >= 6);
  CHECK_EQ(shown.whileLogging.size(), shown.readings.size());
  CHECK(f.form.Program().Session().History.WaitForLog());  // written on the log's own thread
  CHECK_EQ(ReadText(path), before + Rows(shown.whileLogging));

  // The menu now stops it.
  CHECK(ContextMenu(f, kStopLog) == (std::vector<std::string>{kHistory, kStopLog, kSettings}));
  CHECK(!f.form.Program().Session().History.Logging());
  Tick(f, 25);
  CHECK(shown.readings.size() > shown.whileLogging.size());
  HWND main = f.window.Handle();
  ::SendMessageW(main, WM_CLOSE, 0, 0);
  CHECK(!::IsWindow(main));
  CHECK_EQ(ReadText(path), before + Rows(shown.whileLogging));
  const auto read = history::ReadCsv(path);
  if (CHECK(read.has_value())) CHECK_EQ(read->Readings.size(), shown.whileLogging.size() + 1);
  CHECK(f.errors.empty());
}

// ---- the shared cases: what the window shows, read off its controls ----

void ShowsWhatTheSharedCasesExpect() {
  using namespace btthermo::testing;
  for (const THistoryViewCase& c : HistoryViewCases()) {
    std::printf("   %s\n", c.Name);
    TFixture f;
    StopTheTimer(f);
    const auto now = TClock::now();
    for (const TAgoReading& r : c.Readings)
      f.form.Program().Session().History.Add(now - r.Ago, r.Celsius);
    // The limits come with the settings dialog's OK, the starts from the
    // alarms the window watches.
    btthermo::settings::TSettings chosen = f.form.Program().Settings;
    chosen.UpperLimit = c.UpperLimit;
    chosen.LowerLimit = c.LowerLimit;
    f.form.Program().ApplySettings(chosen);
    for (const auto ago : c.AlarmStartsAgo)
      f.form.Program().Session().History.AddAlarmStart(now - ago);
    HWND window = ShowHistory(f);
    if (!CHECK(window != nullptr)) continue;
    THistoryWindow& open = *f.window.History();

    std::vector<std::string> labels, checked;
    for (int i = 0; i < THistoryWindow::kSpanCount; ++i) {
      labels.push_back(Text(open.SpanButton(i)));
      if (labels.back() == ExpectedCheckedLabel(c.Span)) ChooseSpan(open, i);
    }
    for (int i = 0; i < THistoryWindow::kSpanCount; ++i) {
      if (::SendMessageW(open.SpanButton(i), BM_GETCHECK, 0, 0) == BST_CHECKED) {
        checked.push_back(Text(open.SpanButton(i)));
      }
    }
    CHECK(labels == kExpectedSpanLabels);
    CHECK(checked == std::vector<std::string>{ExpectedCheckedLabel(c.Span)});
    const TExpectedStat* stats[] = {&c.Now, &c.Minimum, &c.Maximum};
    for (int i = 0; i < 3; ++i) {
      CHECK_EQ(StatText(open, i), std::string(stats[i]->Caption) + "|" + stats[i]->Value + "|" +
                                      ExpectedTime(*stats[i], now));
    }
    CheckControlsFit(open);

    // The chart: each limit a line on its row, each alarm start a mark at
    // its time, read back from the pixels drawn.
    const TPicture picture = ChartPicture(open.Chart(), false);
    const TChartLayout& drawn = open.LastLayout();
    const TPixelAt pixelAt = [&](int x, int y) {
      const COLORREF p = picture.At(x, y);
      if (p == CLR_INVALID) return btthermo::TRgb{1, 2, 3};
      return btthermo::TRgb{GetRValue(p), GetGValue(p), GetBValue(p)};
    };
    std::vector<int> limits;
    for (const history::TLimitLine& limit : drawn.Limits) {
      limits.push_back(limit.Celsius);
      CHECK(LimitRowShare(drawn, limit, pixelAt) > 0.8);
    }
    CHECK(limits == c.LimitsDrawn);
    if (CHECK_EQ(drawn.AlarmMarks.size(), c.MarksDrawn)) {
      for (const history::TAlarmMark& mark : drawn.AlarmMarks) {
        CHECK(std::abs(mark.X - XOf(drawn, mark.Time)) <= 0.5);
        CHECK(MarkPixels(mark, pixelAt) >= 9);
        CHECK(MarkAtItsTime(drawn, mark, pixelAt));
      }
    }
    if (c.LimitsDrawn.empty() && c.MarksDrawn == 0) {
      int marked = 0;  // no limit and no mark: neither colour anywhere
      for (int y = 0; y < picture.Height; ++y) {
        for (int x = 0; x < picture.Width; ++x) {
          const btthermo::TRgb p = pixelAt(x, y);
          marked += p == history::kChartStyle.Limit || p == history::kChartStyle.AlarmMark;
        }
      }
      CHECK_EQ(marked, 0);
    }

    ::SendMessageW(open.SaveButton(), BM_CLICK, 0, 0);
    if (CHECK_EQ(f.asked.size(), 1u)) {
      CHECK_EQ(f.asked[0].caption, kExpectedSaveCaption);
      const std::string& path = f.asked[0].suggestedPath;
      CHECK_EQ(path.substr(path.find_last_of("\\/") + 1), ExpectedFileName(now));
    }
  }
}

// ---- the store of readings ----

// The chart's pixels as the shared checks read them.
btthermo::testing::TPixelAt PixelsOf(const TPicture& picture) {
  return [&picture](int x, int y) {
    const COLORREF p = picture.At(x, y);
    if (p == CLR_INVALID) return btthermo::TRgb{1, 2, 3};
    return btthermo::TRgb{GetRValue(p), GetGValue(p), GetBValue(p)};
  };
}

// The radio button of a span, by its label.
int SpanIndex(const THistoryWindow& open, history::TSpan span) {
  for (int i = 0; i < THistoryWindow::kSpanCount; ++i) {
    if (Text(open.SpanButton(i)) == history::SpanLabel(span)) return i;
  }
  return -1;
}

// A store as a long run leaves it (the benchmark's generator: a reading a
// second for a month, a summary a minute for a year, up to an hour ago) behind the form's history:
// beyond a day the chart fills a band from each bucket's lowest to its highest value with the means
// over it; a day draws the readings themselves, with no band.
void LongSpansDrawBandsBehindTheirMeans() {
  const TTempDir dir;
  const std::string folder = dir / L"port";  // not "COM3": a device's name on Windows
  const auto now = TClock::now();
  btthermo::history::bench::GenerateStore(folder, now - 1h, 31 * 24h, 365 * 24h);
  history::TReadingStore store(folder);
  store.Open(now);
  CHECK(store.WaitLoaded(60s));
  {
    TFixture f;
    StopTheTimer(f);
    f.form.Program().Session().History.UseStore(&store);
    HWND window = ShowHistory(f);
    if (CHECK(window != nullptr)) {
      THistoryWindow& open = *f.window.History();
      const struct {
        history::TSpan span;
        bool bands;
      } cases[] = {{history::TSpan::kDay, false},
                   {history::TSpan::kWeek, true},
                   {history::TSpan::kYear, true},
                   {history::TSpan::kAll, true}};
      for (const auto& c : cases) {
        std::printf("   %s\n", history::SpanLabel(c.span));
        ChooseSpan(open, SpanIndex(open, c.span));
        if (!CHECK(open.Span() == c.span)) continue;
        const TPicture picture = ChartPicture(open.Chart(), false);
        const TChartLayout& layout = open.LastLayout();
        const auto pixelAt = PixelsOf(picture);
        CHECK(layout.Bands.empty() != c.bands);
        // The lines (the readings, or the means) over everything else.
        const auto [drawn, points] = btthermo::testing::LinePointsDrawn(layout, pixelAt);
        CHECK(points >= 2);
        CHECK_EQ(drawn, points);
        if (c.bands) {
          const auto inside = btthermo::testing::BandPixels(layout, pixelAt);
          std::printf("   %d pixels inside the bands\n", inside.Checked);
          CHECK(inside.Checked >= 100);
          CHECK_EQ(inside.InBand, inside.Checked);
        } else {
          int band = 0;
          for (int y = 0; y < picture.Height; ++y) {
            for (int x = 0; x < picture.Width; ++x) {
              band += pixelAt(x, y) == history::kChartStyle.Band;
            }
          }
          CHECK_EQ(band, 0);
        }
        CheckControlsFit(open);  // the times with their dates fit beside the button
      }
    }
    f.form.Program().Session().History.UseStore(nullptr);
  }
  store.Close();
  std::error_code ignored;
  std::filesystem::remove_all(Widen(folder), ignored);
}

// While the store cannot be written (its folder lies under a regular
// file), a red line under the chart says so and why; a working store
// shows none.  The chart gives the line its room.
void StoreLineSaysTheStoreFails() {
  const TTempDir dir;
  WriteText(dir / L"файл", "not a folder\n");
  const struct {
    const char* what;
    std::wstring folder;
    bool shown, held;  // held: another copy has the folder's store open
  } cases[] = {{"a working store", L"port", false, false},
               {"a store under a regular file", L"файл\\port", true, false},
               {"a store another copy holds", L"held", true, true}};
  LONG chartBottomWithout = 0;  // the chart's bottom with no line under it
  for (const auto& c : cases) {
    std::printf("   %s\n", c.what);
    std::unique_ptr<history::TReadingStore> holder;
    if (c.held) {
      holder = std::make_unique<history::TReadingStore>(dir / c.folder);
      holder->Open(TClock::now());
      CHECK(holder->WaitLoaded(10s));
    }
    history::TReadingStore store(dir / c.folder);
    store.Open(TClock::now());
    {
      TFixture f;
      StopTheTimer(f);
      f.form.Program().Session().History.UseStore(&store);
      HWND window = ShowHistory(f);
      if (CHECK(window != nullptr)) {
        THistoryWindow& open = *f.window.History();
        f.form.Program().Session().History.Add(TClock::now(), 20);
        CHECK(store.WaitWritten(10s));
        ::SendMessageW(window, WM_TIMER, 1, 0);  // the window's refresh
        const std::string line = history::StoreLine(f.form.Program().Session().History);
        CHECK(line.empty() != c.shown);
        CHECK((::IsWindowVisible(open.StoreLine()) != FALSE) == c.shown);
        CHECK_EQ(Text(open.StoreLine()), line);
        if (c.shown) {
          StartsWith(line, std::string(history::kStoreNotWritten) + ": ");
          CHECK(line.size() > std::string(history::kStoreNotWritten).size() + 2);
          if (c.held) {
            CHECK_EQ(line,
                     std::string(history::kStoreNotWritten) + ": " + history::kStoreOpenElsewhere);
          }
          // Red, as the window paints it.
          HDC dc = ::CreateCompatibleDC(nullptr);
          ::SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(open.StoreLine()));
          CHECK_EQ(::GetTextColor(dc), RGB(0xC0, 0x00, 0x00));
          ::DeleteDC(dc);
          CHECK(PlaceOf(open.Chart()).bottom < chartBottomWithout);
        } else {
          chartBottomWithout = PlaceOf(open.Chart()).bottom;
        }
        CheckControlsFit(open);
      }
      f.form.Program().Session().History.UseStore(nullptr);
    }
    store.Close();
    if (holder) holder->Close();
  }
  std::error_code ignored;
  std::filesystem::remove_all(Widen(dir / L"port"), ignored);
  std::filesystem::remove_all(Widen(dir / L"held"), ignored);
}

// A log that cannot start says why and does not log; one whose write fails
// (here: the file reached the largest size its file system allows) says so
// once, stops, and the window goes on showing readings.
void FailingLogIsReportedOnce() {
  TFixture f;
  const TTempDir dir;
  StopTheTimer(f);
  Connect(f);

  f.savePaths.push_back(dir / L"нет\\журнал.csv");
  ContextMenu(f, kStartLog);
  const std::string notFound =
      btthermo::SystemSerialService().SystemErrorText(ERROR_PATH_NOT_FOUND);
  CHECK(f.errors == std::vector<std::string>{notFound});
  CHECK(!f.form.Program().Session().History.Logging());
  f.errors.clear();
  f.messages.clear();

  const DWORD full = FillToTheLimit(dir.Wide(L"полный.csv"));
  if (!CHECK(full != 0)) return;
  f.savePaths.push_back(dir / L"полный.csv");
  CHECK(ContextMenu(f, kStartLog) == kMenuIdle);
  CHECK(f.form.Program().Session().History.Logging());
  Tick(f, 30);  // the log's thread fails to write it...
  CHECK(f.form.Program().Session().History.WaitForLog());
  CHECK(!f.form.Program().Session().History.Logging());
  Tick(f, 31);  // ...and the next tick says so
  const std::string expected = btthermo::SystemSerialService().SystemErrorText(full);
  CHECK(!expected.empty());
  CHECK(f.errors == std::vector<std::string>{expected});
  if (CHECK_EQ(f.messages.size(), 1u)) {
    CHECK_EQ(f.messages[0].Title, std::string("Ошибка записи файла"));
  }
  CHECK(!f.form.Program().Session().History.Logging());
  Tick(f, 32);
  CHECK_EQ(f.errors.size(), 1u);
  CHECK_EQ(f.form.Program().Session().History.Size(), 3u);  // kept all the same
  CHECK(ContextMenu(f, "") == kMenuIdle);
  CHECK(::IsWindow(f.window.Handle()));
}

// The real save dialog: the log takes an existing file without a question;
// the export asks before replacing one.
void RealSaveDialogs() {
  TFixture f;
  f.window.SetAskSavePath(btthermo::win32::AskSavePathDialog);
  const TTempDir dir;
  StopTheTimer(f);
  Connect(f);
  Tick(f, 26);

  const std::string log = dir / L"журнал.csv";
  WriteText(log, "time,celsius\n");
  {
    TSaveDialogDriver driver(dir.Wide(L"журнал.csv"));
    ContextMenu(f, kStartLog);
    CHECK(PumpUntil([&] { return driver.Done(); }, 30000));
    CHECK(driver.Shown());
    CHECK(!driver.AskedToReplace());
    CHECK_EQ(driver.Caption(), std::string("Записывать в файл"));
    CHECK_EQ(driver.Offered(), btthermo::testing::ExpectedFileName(TClock::now()));
  }
  CHECK(f.form.Program().Session().History.Logging());
  Tick(f, 27);
  CHECK(f.form.Program().Session().History.WaitForLog());
  CHECK_EQ(ReadText(log), "time,celsius\n" + Rows({Kept(f).back()}));

  const std::string exported = dir / L"экспорт.csv";
  WriteText(exported, "old content\n");
  HWND window = ShowHistory(f);
  if (!CHECK(window != nullptr)) return;
  {
    TSaveDialogDriver driver(dir.Wide(L"экспорт.csv"));
    ::PostMessageW(f.window.History()->SaveButton(), BM_CLICK, 0, 0);
    CHECK(PumpUntil([&] { return driver.Done(); }, 30000));
    CHECK(driver.Shown());
    CHECK(driver.AskedToReplace());
    CHECK_EQ(driver.Caption(), std::string("Сохранить CSV"));
    CHECK_EQ(driver.Offered(), btthermo::testing::ExpectedFileName(TClock::now()));
  }
  CHECK(PumpUntil([&] { return ReadText(exported) != "old content\n"; }));
  CHECK_EQ(ReadText(exported), "time,celsius\n" + Rows(Kept(f)));
  CHECK(f.errors.empty());
}

// The GDI owners: an object is deleted once, by its last owner, a
// selection puts back what it replaced, and drawing the chart leaves the
// device context's pen and brush as they were.
void GdiObjectsHaveOwners() {
  const btthermo::win32::TMemoryDc memory;
  HDC dc = memory.Get();
  CHECK(dc != nullptr);
  const HGDIOBJ firstPen = ::GetCurrentObject(dc, OBJ_PEN);
  const HGDIOBJ firstBrush = ::GetCurrentObject(dc, OBJ_BRUSH);

  HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  {
    const btthermo::win32::TGdiPen owned(pen);
    {
      const btthermo::win32::TSelection selected(dc, owned.Get());
      CHECK(::GetCurrentObject(dc, OBJ_PEN) == pen);
    }
    CHECK(::GetCurrentObject(dc, OBJ_PEN) == firstPen);
    CHECK_EQ(::GetObjectType(pen), static_cast<DWORD>(OBJ_PEN));
  }
  CHECK_EQ(::GetObjectType(pen), 0u);

  HBRUSH brush = ::CreateSolidBrush(RGB(4, 5, 6));
  btthermo::win32::TGdiBrush first(brush);
  btthermo::win32::TGdiBrush second(std::move(first));
  CHECK(!first);
  CHECK(second.Get() == brush);
  first = std::move(second);  // handed back: still one owner
  CHECK(!second);
  CHECK_EQ(::GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
  HBRUSH other = ::CreateSolidBrush(RGB(7, 8, 9));
  first.Reset(other);  // the first brush goes, the other is held
  CHECK_EQ(::GetObjectType(brush), 0u);
  CHECK_EQ(::GetObjectType(other), static_cast<DWORD>(OBJ_BRUSH));
  HBRUSH released = first.Release();
  CHECK(!first);
  CHECK_EQ(::GetObjectType(released), static_cast<DWORD>(OBJ_BRUSH));
  first.Reset(released);
  first.Reset();
  CHECK_EQ(::GetObjectType(released), 0u);

  // A chart with every kind of stroke, drawn into a bitmap in the
  // screen's colours (one compatible with the memory DC would be black and
  // white).
  HDC screen = ::GetDC(nullptr);
  const btthermo::win32::TGdiBitmap bitmap(::CreateCompatibleBitmap(screen, 200, 120));
  ::ReleaseDC(nullptr, screen);
  const btthermo::win32::TSelection drawnInto(dc, bitmap.Get());
  history::TChartLayout layout;
  layout.Plot = {40, 10, 150, 80};
  layout.Unit = {{0, 0, 34, 14}, history::TAlign::kRight, "°C"};
  layout.Limits = {{30, {{40, 30}, {190, 30}}}};
  layout.Bands = {{{50, 40}, {60, 35}, {60, 60}}};
  layout.Lines = {{{50, 45}, {60, 44}}};
  history::TAlarmMark mark;
  mark.Triangle = {{116, 10}, {124, 10}, {120, 16}};
  layout.AlarmMarks = {mark};
  btthermo::win32::DrawChart(dc, layout, 200, 120, 96);
  CHECK(::GetCurrentObject(dc, OBJ_PEN) == firstPen);
  CHECK(::GetCurrentObject(dc, OBJ_BRUSH) == firstBrush);
  CHECK(::GetPixel(dc, 120, 12) == btthermo::win32::ColorRef(history::kChartStyle.AlarmMark));
}

}  // namespace

int main() {
  check::Run("context menu opens the history window", ContextMenuOpensTheHistoryWindow);
  check::Run("real clicks and keys show the menu", RealClicksAndKeysShowTheMenu);
  check::Run("system menu opens the history window", SystemMenuOpensTheHistoryWindow);
  check::Run("one history window at a time", OneHistoryWindowAtATime);
  check::Run("chart shows the link's readings live", ChartShowsTheLinksReadingsLive);
  check::Run("chart breaks at gaps and follows the span", ChartBreaksAtGapsAndFollowsTheSpan);
  check::Run("export writes the shown span", ExportWritesTheShownSpan);
  check::Run("slow export shows its progress and goes on when closed",
             SlowExportShowsItsProgressAndGoesOnWhenClosed);
  check::Run("export failing after its window closed is told by the main window",
             ExportFailingAfterItsWindowClosedIsToldByTheMainWindow);
  check::Run("main window's end cancels a running export", MainWindowsEndCancelsARunningExport);
  check::Run("running log keeps every reading shown", RunningLogKeepsEveryReadingShown);
  check::Run("shows what the shared cases expect", ShowsWhatTheSharedCasesExpect);
  check::Run("long spans draw bands behind their means", LongSpansDrawBandsBehindTheirMeans);
  check::Run("store line says the store fails", StoreLineSaysTheStoreFails);
  check::Run("failing log is reported once", FailingLogIsReportedOnce);
  check::Run("real save dialogs", RealSaveDialogs);
  check::Run("GDI objects have owners", GdiObjectsHaveOwners);
  return check::Summary();
}
