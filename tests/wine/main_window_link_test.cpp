// The native window while the sensor link works behind it, in process under
// Wine.  The link opens ports on threads of their own; the serial service
// here holds an open at a gate for as long as a test likes, as a Bluetooth
// port whose device is switched off holds CreateFile for seconds.  Checked:
// the window goes on meanwhile (ticks, repaints, answering other threads),
// a slow open says so, a newer pick wins, closing ends at once and leaks
// nothing; after a drop (a failed read, or silence) the link reconnects
// through the window's own timer, and the status keeps the drop's text
// until the first reading;
// a stale value is drawn in the system's grey and the value's tooltip tells
// when the last reading came; while an alarm holds, the value is red.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main_window/win32/win32_form.h"  // first: see there

#include <commctrl.h>

#include "alarms/alarm_monitor.h"
#include "check.h"
#include "base/wide_text.h"
#include "session/texts.h"

namespace {

using btthermo::Narrow;
using btthermo::TForm1;
using btthermo::win32::TComboBoxControl;
using btthermo::win32::TFormWindow;
using btthermo::win32::TLabelControl;
using btthermo::win32::TTimerControl;

constexpr DWORD kWaitMs = 5000;  // the longest any one wait here may take

// Ports whose devices answer as a test says: an open may wait at a gate or
// fail with a code; a device sends one value (zero byte first) on every
// read, or nothing, or its reads fail.  Every call may come from any thread.
class TGatedSerial final : public btthermo::TSerialService {
 public:
  struct TDevice {
    std::optional<BYTE> value;  // sent on every read; none: silent
    DWORD failOpen = 0;         // CreateFileA fails with this code
    DWORD failRead = 0;         // ReadFile fails with this code
  };

  ~TGatedSerial() override { ReleaseAll(); }

  void Set(const std::string& port, TDevice device) {
    std::lock_guard lock(mutex_);
    devices_[port] = device;
  }
  // Opens of `port` wait from now on until Release(port).
  void Hold(const std::string& port) {
    std::lock_guard lock(mutex_);
    held_.insert(port);
  }
  void Release(const std::string& port) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(port);
    }
    gate_.notify_all();
  }
  void ReleaseAll() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    gate_.notify_all();
  }
  // Waits (bounded) until an open of `port` waits at the gate.
  bool WaitHeld(const std::string& port) {
    std::unique_lock lock(mutex_);
    return gate_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                          [&] { return waiting_.count(port) > 0; });
  }
  bool Waiting(const std::string& port) {
    std::lock_guard lock(mutex_);
    return waiting_.count(port) > 0;
  }

  // The handles each port's opens gave, in order.
  std::vector<HANDLE> Opened(const std::string& port) {
    std::lock_guard lock(mutex_);
    std::vector<HANDLE> handles;
    for (const auto& [handle, name] : names_) {
      if (name == port) handles.push_back(handle);
    }
    return handles;
  }
  std::set<HANDLE> StillOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  // The handle of every read, in order.
  std::vector<HANDLE> Reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPVOID, DWORD, DWORD, HANDLE) override {
    const std::string port = name;
    std::unique_lock lock(mutex_);
    waiting_.insert(port);
    gate_.notify_all();
    gate_.wait(lock, [&] { return held_.count(port) == 0; });
    waiting_.erase(port);
    const TDevice device = devices_[port];
    if (device.failOpen != 0) {
      lastError_ = device.failOpen;
      return INVALID_HANDLE_VALUE;
    }
    next_ += 4;
    const auto handle = reinterpret_cast<HANDLE>(next_);
    names_[handle] = port;
    open_.insert(handle);
    return handle;
  }
  BOOL GetCommState(HANDLE, DCB*) override { return TRUE; }
  BOOL SetCommState(HANDLE, DCB*) override { return TRUE; }
  BOOL SetupComm(HANDLE, DWORD, DWORD) override { return TRUE; }
  BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD, LPDWORD read, LPVOID) override {
    std::lock_guard lock(mutex_);
    reads_.push_back(handle);
    *read = 0;
    const TDevice device = devices_[names_[handle]];
    if (!open_.count(handle)) return Fail(ERROR_INVALID_HANDLE);
    if (device.failRead != 0) return Fail(device.failRead);
    if (device.value) {
      auto* bytes = static_cast<BYTE*>(buffer);
      bytes[0] = 0;
      bytes[1] = *device.value;
      *read = 2;
    }
    return TRUE;
  }
  BOOL PurgeComm(HANDLE, DWORD) override { return TRUE; }
  BOOL CloseHandle(HANDLE handle) override {
    std::lock_guard lock(mutex_);
    return open_.erase(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
  }
  DWORD GetLastError() override { return lastError_; }
  std::string SystemErrorText(DWORD code) override { return "error " + std::to_string(code); }

 private:
  BOOL Fail(DWORD code) {
    lastError_ = code;
    return FALSE;
  }

  static inline thread_local DWORD lastError_ = 0;  // per thread, as on Windows
  std::mutex mutex_;
  std::condition_variable gate_;
  std::set<std::string> held_;
  std::multiset<std::string> waiting_;
  std::map<std::string, TDevice> devices_;
  std::map<HANDLE, std::string> names_;
  std::set<HANDLE> open_;
  std::vector<HANDLE> reads_;
  std::uintptr_t next_ = 0x100;
};

const char kConnected[] = "Соединение установлено";

// One window with its form and link on the gated service; opens run on
// threads of their own, as in the program.
struct TFixture {
  TGatedSerial serial;
  btthermo::TPortLink link{serial};
  TForm1 form{link};
  std::vector<std::string> errors;
  TFormWindow window{
      btthermo::Form1Description(), form, ::GetModuleHandleW(nullptr),
      [this](HWND, const btthermo::TMessage& message) { errors.push_back(message.Text); }};
  int ticks = 0;   // Timer1's ticks dispatched
  int paints = 0;  // WM_PAINT dispatched to the window or its controls
  // Should the window wait for an open after all, the gates open by
  // themselves after a while, so that the test fails instead of hanging.
  HANDLE over = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread safetyNet{[this] {
    if (::WaitForSingleObject(over, 4 * kWaitMs) != WAIT_OBJECT_0) {
      serial.ReleaseAll();
    }
  }};

  TFixture() {
    serial.Set("COM3", {0x17});  // 23
    serial.Set("COM4", {0x19});  // 25
    window.Show(SW_SHOWNORMAL);
    Pump([] { return false; }, 50);
  }
  // Nothing may outlive the service an open calls.
  ~TFixture() {
    ::SetEvent(over);
    safetyNet.join();
    ::CloseHandle(over);
    serial.ReleaseAll();
    for (int i = 0; i < 500 && PortThreads() > 0; ++i) ::Sleep(10);
    CHECK_EQ(PortThreads(), 0);
  }
  static int PortThreads() { return btthermo::OpensInFlight() + btthermo::ClosesInFlight(); }

  HWND Handle() { return window.Handle(); }
  UINT_PTR TimerId() { return dynamic_cast<TTimerControl*>(form.Timer1)->Id(); }
  TLabelControl& Value() { return *dynamic_cast<TLabelControl*>(form.Label1); }
  std::string Status() { return form.Label2->Caption(); }

  // Runs the window's message loop, as the program does, until `done` or
  // until `ms` have passed; false then.
  bool Pump(const std::function<bool()>& done, DWORD ms = kWaitMs) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
      if (::GetTickCount() - start >= ms) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_TIMER && message.hwnd == window.Handle() &&
            message.wParam == TimerId()) {
          ++ticks;
        }
        if (message.message == WM_PAINT) ++paints;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
    return true;
  }
  // Lets one more tick of Timer1 run.
  bool PumpTick() {
    const int seen = ticks;
    return Pump([&] { return ticks > seen; });
  }

  // Picks entry `index` as a click in the dropped list does.
  void Pick(int index) {
    HWND box = dynamic_cast<TComboBoxControl*>(form.ComPort)->Handle();
    ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(box));
  }
};

// Records every text the status label is given, through its window.
class TTextLog {
 public:
  explicit TTextLog(HWND label) : label_(label) {
    ::SetPropW(label_, kProp, this);
    previous_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(label_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
  ~TTextLog() {
    if (!::IsWindow(label_)) return;
    ::SetWindowLongPtrW(label_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    ::RemovePropW(label_, kProp);
  }
  std::vector<std::string> texts;

 private:
  static constexpr const wchar_t* kProp = L"btthermo.test.log";
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<TTextLog*>(::GetPropW(window, kProp));
    if (message == WM_SETTEXT && lParam != 0) {
      self->texts.push_back(Narrow(reinterpret_cast<const wchar_t*>(lParam)));
    }
    return ::CallWindowProcW(self->previous_, window, message, wParam, lParam);
  }
  HWND label_;
  WNDPROC previous_ = nullptr;
};

// ---- opens that take their time ----

// While an open waits, the window runs: Timer1 ticks (and reads nothing),
// it repaints, another thread's message is answered, and after a moment
// the status says the port is being connected to.  The open's result is
// shown when it comes.
void SlowOpenHoldsNothing() {
  TFixture f;
  TTextLog status(dynamic_cast<TLabelControl*>(f.form.Label2)->Handle());
  f.serial.Hold("COM3");
  f.Pick(2);
  // The pick has returned while the open still waits.
  CHECK(f.serial.WaitHeld("COM3"));
  CHECK_EQ(f.Status(), std::string());

  std::atomic<bool> answered{false};
  std::atomic<bool> asked{false};
  std::thread other([&] {
    DWORD_PTR result = 0;
    answered = ::SendMessageTimeoutW(f.Handle(), WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &result) != 0;
    asked = true;
  });
  CHECK(f.Pump([&] { return asked.load(); }));
  other.join();
  CHECK(answered);

  const int paints = f.paints;
  ::InvalidateRect(f.Handle(), nullptr, TRUE);
  CHECK(f.Pump([&] { return f.paints > paints; }));
  CHECK(!::GetUpdateRect(f.Handle(), nullptr, FALSE));

  CHECK(f.Pump([&] { return f.Status() == btthermo::session::ConnectingText("COM3"); }));
  CHECK(f.PumpTick());
  CHECK(f.serial.Reads().empty());
  CHECK(f.serial.Waiting("COM3"));
  CHECK(f.link.Opening());
  CHECK_EQ(f.Status(), btthermo::session::ConnectingText("COM3"));
  CHECK(status.texts == std::vector<std::string>{"Подключение к COM3…"});

  f.serial.Release("COM3");
  CHECK(f.Pump([&] { return f.Status() == kConnected; }));
  CHECK(f.Pump([&] { return f.form.Label1->Caption() == "23"; }));
  CHECK(status.texts ==
        (std::vector<std::string>{"Подключение к COM3…", "Порт открыт", kConnected}));
  CHECK(f.errors.empty());
}

// An open that is over at once never says it is connecting.
void QuickOpenShowsNoNotice() {
  TFixture f;
  TTextLog status(dynamic_cast<TLabelControl*>(f.form.Label2)->Handle());
  f.Pick(2);
  CHECK(f.Pump([&] { return f.Status() == kConnected; }));
  CHECK(f.PumpTick());
  CHECK(status.texts == (std::vector<std::string>{"Порт открыт", kConnected}));
}

// A pick made while an earlier open still waits wins: its texts stay, and
// the earlier port's handle, when it comes, is closed and never read.
void NewerPickWins() {
  struct Case {
    const char* what;
    DWORD failOpen;      // COM4's open
    const char* status;  // what stays in the status label
    const char* value;   // the value once Timer1 has ticked
  };
  const Case cases[] = {
      {"the newer port opens", 0, kConnected, "25"},
      {"the newer port fails", ERROR_FILE_NOT_FOUND, "error 2", "?"},
  };
  for (const Case& c : cases) {
    std::printf("   %s\n", c.what);
    TFixture f;
    f.serial.Set("COM4", {0x19, c.failOpen});
    f.serial.Hold("COM3");
    f.Pick(2);
    CHECK(f.serial.WaitHeld("COM3"));
    f.Pick(3);
    CHECK(f.Pump([&] { return f.Status() == c.status; }));

    f.serial.Release("COM3");
    CHECK(f.Pump([&] { return btthermo::OpensInFlight() == 0; }));
    CHECK(f.PumpTick());
    CHECK_EQ(f.Status(), std::string(c.status));
    CHECK_EQ(f.form.Label1->Caption(), std::string(c.value));

    const auto com3 = f.serial.Opened("COM3");
    if (CHECK_EQ(com3.size(), 1u)) {
      CHECK(!f.serial.StillOpen().count(com3[0]));
      for (HANDLE read : f.serial.Reads()) CHECK(read != com3[0]);
    }
    const std::size_t stillOpen = c.failOpen == 0 ? 1 : 0;  // COM4's
    CHECK_EQ(f.serial.StillOpen().size(), stillOpen);
    CHECK(f.errors.empty());
  }
}

// Closing the window while an open waits ends the message loop at once;
// the handle that comes later is closed.
void CloseDuringSlowOpen() {
  TFixture f;
  f.serial.Hold("COM3");
  f.Pick(2);
  CHECK(f.serial.WaitHeld("COM3"));
  CHECK(f.Pump([&] { return f.Status() == btthermo::session::ConnectingText("COM3"); }));

  ::PostMessageW(f.Handle(), WM_CLOSE, 0, 0);
  const int code = btthermo::win32::RunMessageLoop(f.Handle());
  CHECK_EQ(code, 0);
  CHECK(f.Handle() == nullptr);
  CHECK(f.serial.Waiting("COM3"));  // the loop ended before the open did

  f.serial.Release("COM3");
  for (int i = 0; i < 500 && btthermo::OpensInFlight() > 0; ++i) ::Sleep(10);
  CHECK_EQ(btthermo::OpensInFlight(), 0);
  CHECK_EQ(f.serial.Opened("COM3").size(), 1u);
  CHECK(f.serial.StillOpen().empty());
  CHECK(f.serial.Reads().empty());
}

// ---- the value: reconnection, stale grey, tooltip ----

// Colours the label's text is painted in, read back from the window: how
// many pixels have exactly each colour asked about.
std::map<COLORREF, int> PaintedColors(HWND label, const std::vector<COLORREF>& colors) {
  ::RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  RECT r{};
  ::GetClientRect(label, &r);
  HDC dc = ::GetDC(label);
  std::map<COLORREF, int> counts;
  for (COLORREF color : colors) counts[color] = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const auto it = counts.find(::GetPixel(dc, x, y));
      if (it != counts.end()) ++it->second;
    }
  }
  ::ReleaseDC(label, dc);
  return counts;
}

// The value is drawn in the label's own colour (live) or the system's grey
// (stale): the colour the window gives it, and the pixels on screen.
void CheckDrawnIn(TFixture& f, bool grayed) {
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const COLORREF gray = ::GetSysColor(COLOR_GRAYTEXT);
  HWND label = f.Value().Handle();
  HDC dc = ::CreateCompatibleDC(nullptr);
  ::SendMessageW(f.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(label));
  CHECK_EQ(::GetTextColor(dc), grayed ? gray : text);
  ::DeleteDC(dc);

  auto painted = PaintedColors(label, {text, gray});
  if (grayed) {
    CHECK(painted[gray] > 0);
    CHECK_EQ(painted[text], 0);
  } else {
    CHECK(painted[text] > painted[gray]);
  }
}

// The text of the value's tooltip, with checks that it is the label's.
std::optional<std::string> ToolTipText(TFixture& f) {
  HWND tip = f.Value().ToolTip();
  if (tip == nullptr) return std::nullopt;
  if (::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0) == 0) return std::nullopt;
  wchar_t text[128] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = f.Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(f.Value().Handle());
  tool.lpszText = text;
  CHECK(::SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)) != 0);
  CHECK((tool.uFlags & TTF_IDISHWND) != 0);
  tool.lpszText = text;
  ::SendMessageW(tip, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&tool));
  return Narrow(text);
}

int SecondsOfDay(const SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; }

// "Последнее показание в HH:MM:SS", a time between `before` and `after`.
void CheckHintBetween(TFixture& f, const SYSTEMTIME& before, const SYSTEMTIME& after) {
  const auto hint = ToolTipText(f);
  if (!CHECK(hint.has_value())) return;
  const std::string prefix = "Последнее показание в ";
  int h = -1, m = -1, s = -1;
  const bool parsed = hint->rfind(prefix, 0) == 0 && hint->size() == prefix.size() + 8 &&
                      std::sscanf(hint->c_str() + prefix.size(), "%2d:%2d:%2d", &h, &m, &s) == 3;
  if (!CHECK(parsed)) {
    std::printf("   tooltip: \"%s\"\n", hint->c_str());
    return;
  }
  const int shown = h * 3600 + m * 60 + s;
  if (SecondsOfDay(before) <= SecondsOfDay(after)) {  // no midnight between
    CHECK(SecondsOfDay(before) <= shown && shown <= SecondsOfDay(after));
  }
}

// No tooltip before the first reading; then the value's time.  A ready link
// that brings no reading for 5 s greys the value; the next reading makes
// it black again.  The link's clock is turned by hand, Timer1 ticks really.
void StaleValueGreysAndTellsItsTime() {
  TFixture f;
  auto now = btthermo::TPortLink::TClock::now();
  f.link.SetClock([&] { return now; });
  f.Pick(2);
  CHECK(f.Pump([&] { return f.Status() == kConnected; }));
  CHECK(!ToolTipText(f).has_value());

  SYSTEMTIME before{}, after{};
  ::GetLocalTime(&before);
  CHECK(f.Pump([&] { return f.form.Label1->Caption() == "23"; }));
  ::GetLocalTime(&after);
  CheckDrawnIn(f, false);
  CheckHintBetween(f, before, after);
  const auto firstHint = ToolTipText(f);

  // Silent for a moment: still live.
  f.serial.Set("COM3", {});
  now += std::chrono::milliseconds(4900);
  CHECK(f.PumpTick());
  CheckDrawnIn(f, false);
  // Silent for 5 s: grey, with the old text and tooltip.
  now += std::chrono::milliseconds(100);
  CHECK(f.PumpTick());
  CHECK(f.link.PortReady);
  CHECK_EQ(f.form.Label1->Caption(), std::string("23"));
  CheckDrawnIn(f, true);
  CHECK(ToolTipText(f) == firstHint);

  f.serial.Set("COM3", {0x19});
  ::GetLocalTime(&before);
  CHECK(f.Pump([&] { return f.form.Label1->Caption() == "25"; }));
  ::GetLocalTime(&after);
  CheckDrawnIn(f, false);
  CheckHintBetween(f, before, after);
  CHECK(f.errors.empty());
  f.link.SetClock({});  // `now` goes before the link does
}

// The value is drawn in `color`, and in none of `others`: the colour the
// window gives it, and the pixels on screen.
void CheckDrawnInOnly(TFixture& f, COLORREF color, const std::vector<COLORREF>& others) {
  HWND label = f.Value().Handle();
  HDC dc = ::CreateCompatibleDC(nullptr);
  ::SendMessageW(f.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(label));
  CHECK_EQ(::GetTextColor(dc), color);
  ::DeleteDC(dc);
  std::vector<COLORREF> all = others;
  all.push_back(color);
  auto painted = PaintedColors(label, all);
  CHECK(painted[color] > 0);
  for (COLORREF other : others) CHECK_EQ(painted[other], 0);
}

// While an alarm holds the value is red, stale or not; when it ends the
// value has the colour it would have had without it.
void AlarmDrawsTheValueRed() {
  TFixture f;
  auto now = btthermo::TPortLink::TClock::now();
  f.link.SetClock([&] { return now; });
  f.Pick(2);
  CHECK(f.Pump([&] { return f.form.Label1->Caption() == "23"; }));
  const auto alarm = btthermo::alarms::kAlarmColor;
  const COLORREF red = RGB(alarm.R, alarm.G, alarm.B);
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const COLORREF gray = ::GetSysColor(COLOR_GRAYTEXT);

  f.form.Label1->SetAlarm(true);
  CheckDrawnInOnly(f, red, {text, gray});
  // Stale as well: still red.
  f.serial.Set("COM3", {});
  now += std::chrono::seconds(5);
  CHECK(f.PumpTick());
  CHECK(f.link.Stale());
  CheckDrawnInOnly(f, red, {text, gray});
  // The alarm ends while stale: grey; it comes back: red at once.
  f.form.Label1->SetAlarm(false);
  CheckDrawnIn(f, true);
  f.form.Label1->SetAlarm(true);
  CheckDrawnInOnly(f, red, {text, gray});
  // A fresh reading leaves it red; the alarm's end gives the own colour.
  f.serial.Set("COM3", {0x19});
  CHECK(f.Pump([&] { return f.form.Label1->Caption() == "25"; }));
  CHECK(!f.link.Stale());
  CheckDrawnInOnly(f, red, {text, gray});
  f.form.Label1->SetAlarm(false);
  CheckDrawnIn(f, false);
  CHECK_EQ(PaintedColors(f.Value().Handle(), {red})[red], 0);
  f.link.SetClock({});  // `now` goes before the link does
}

// A read that fails, or a sensor that goes silent (a Bluetooth port on
// Windows stays open when its device goes), drops the link: the value greys
// at once and the status says why.  The window's timer brings the link's
// retry, which opens the same port again with nobody touching the window;
// the status keeps the drop's text until the first reading is back.
void ReconnectsByItselfAfterADrop() {
  struct Case {
    const char* what;
    TGatedSerial::TDevice gone;  // the device while it is away
    const char* status;          // what the status says then
  };
  const Case cases[] = {
      {"a failed read", {0x17, 0, ERROR_OPERATION_ABORTED}, "error 995"},
      {"a silent sensor", {}, btthermo::session::kStatusNoData},
  };
  for (const Case& c : cases) {
    std::printf("   %s\n", c.what);
    TFixture f;
    auto now = btthermo::TPortLink::TClock::now();
    f.link.SetClock([&] { return now; });
    f.Pick(2);
    CHECK(f.Pump([&] { return f.form.Label1->Caption() == "23"; }));
    CheckDrawnIn(f, false);
    TTextLog status(dynamic_cast<TLabelControl*>(f.form.Label2)->Handle());

    f.serial.Set("COM3", c.gone);
    CHECK(f.Pump([&] {
      now += std::chrono::seconds(1);  // each pass a second on the link's clock
      return !f.link.PortReady;
    }));
    CHECK_EQ(f.Status(), std::string(c.status));
    CHECK_EQ(f.form.Label1->Caption(), std::string("23"));
    CheckDrawnIn(f, true);
    CHECK(f.Pump([&] { return f.serial.StillOpen().empty(); }));

    // An attempt connects while the sensor is still away, and the link
    // drops again the same way: the status stays as it is.
    CHECK(f.Pump([&] {
      now += std::chrono::milliseconds(100);
      return f.serial.Opened("COM3").size() >= 2 && !f.link.PortReady;
    }));
    CHECK(status.texts == std::vector<std::string>{c.status});

    f.serial.Set("COM3", {0x19});
    CHECK(f.Pump([&] {
      now += std::chrono::milliseconds(100);
      return f.form.Label1->Caption() == "25";
    }));
    CHECK_EQ(f.Status(), std::string(kConnected));
    CheckDrawnIn(f, false);
    CHECK(status.texts == (std::vector<std::string>{c.status, kConnected}));
    CHECK(f.Pump([&] { return f.serial.StillOpen().size() == 1; }));
    CHECK(f.serial.StillOpen() == std::set<HANDLE>{f.serial.Opened("COM3").back()});
    CHECK(f.errors.empty());

    ::SendMessageW(f.Handle(), WM_CLOSE, 0, 0);
    CHECK(f.serial.StillOpen().empty());
    MSG message;
    CHECK(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    f.link.SetClock({});  // `now` goes before the link does
  }
}

}  // namespace

int main() {
  check::Run("a slow open holds nothing", SlowOpenHoldsNothing);
  check::Run("a quick open shows no notice", QuickOpenShowsNoNotice);
  check::Run("a newer pick wins", NewerPickWins);
  check::Run("close during a slow open", CloseDuringSlowOpen);
  check::Run("a stale value greys and tells its time", StaleValueGreysAndTellsItsTime);
  check::Run("an alarm draws the value red", AlarmDrawsTheValueRed);
  check::Run("reconnects by itself after a drop", ReconnectsByItselfAfterADrop);
  return check::Summary();
}
