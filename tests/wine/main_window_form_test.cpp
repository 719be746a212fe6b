// The native window built from Form1's description, in process, under Wine:
// geometry, fonts and colours, self-sizing labels, the port selector's
// auto-completion and change rule, the timer, the readings kept on disk,
// error reporting and close.
// The sensor link runs on a recording service, so every change event shows
// up as one open of the port the selector pointed at.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "form_fixture.h"  // first: see there

#include "check.h"
#include "history/csv.h"
#include "history/folders.h"
#include "history/store_files.h"
#include "base/wide_text.h"

namespace {

using fixture::ControlOf;
using fixture::Described;
using fixture::Scaled;
using fixture::TChange;
using fixture::TFixture;

using btthermo::Narrow;
using btthermo::TForm1;
using btthermo::Widen;
using btthermo::win32::TComboBoxControl;
using btthermo::win32::TFormWindow;
using btthermo::win32::TLabelControl;

RECT ClientRect(HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND LabelHandle(btthermo::TLabel* label) { return dynamic_cast<TLabelControl*>(label)->Handle(); }

// ---- the window ----

void WindowAsDesigned() {
  TFixture f;
  HWND w = f.window.Handle();
  CHECK_EQ(Narrow(btthermo::win32::WindowTextW(w)), std::string("Температура (Bluetooth)"));
  RECT outer{};
  ::GetWindowRect(w, &outer);
  CHECK_EQ(outer.left, 351);
  CHECK_EQ(outer.top, 244);
  CHECK_EQ(outer.right - outer.left, Scaled(305));
  CHECK_EQ(outer.bottom - outer.top, Scaled(224));
  CHECK((::GetWindowLongW(w, GWL_STYLE) & WS_THICKFRAME) != 0);
  CHECK(reinterpret_cast<HBRUSH>(::GetClassLongPtrW(w, GCLP_HBRBACKGROUND)) ==
        ::GetSysColorBrush(COLOR_BTNFACE));
}

// Each label's font, text colour, text and top-left corner.
void LabelsAsDesigned() {
  struct Case {
    const char* name;
    btthermo::TLabel* TForm1::*field;
    const char* text;
    int left, top;
    const wchar_t* face;
    int height;
    BYTE charset;
    bool bold;
    COLORREF color;
  };
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const Case cases[] = {
      {"Label1", &TForm1::Label1, "?", 112, 40, L"Times New Roman", 80, DEFAULT_CHARSET, false,
       text},
      {"Label2", &TForm1::Label2, "", 88, 168, L"MS Sans Serif", 11, DEFAULT_CHARSET, false, text},
      {"Label3", &TForm1::Label3, "Температура датчика", 56, 16, L"Times New Roman", 19,
       RUSSIAN_CHARSET, true, RGB(255, 0, 0)},
      {"Label4", &TForm1::Label4, "градусов ", 208, 64, L"Times New Roman", 16, RUSSIAN_CHARSET,
       true, text},
      {"Label5", &TForm1::Label5, "Цельсия", 208, 88, L"Times New Roman", 16, RUSSIAN_CHARSET, true,
       text},
  };
  TFixture f;
  HDC dc = ::CreateCompatibleDC(nullptr);
  for (const Case& c : cases) {
    std::printf("   %s\n", c.name);
    HWND label = LabelHandle(f.form.*c.field);
    CHECK_EQ(Narrow(btthermo::win32::WindowTextW(label)), std::string(c.text));
    const RECT r = ClientRect(label);
    CHECK_EQ(r.left, Scaled(c.left));
    CHECK_EQ(r.top, Scaled(c.top));

    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)), sizeof font,
                 &font);
    CHECK(std::wstring(font.lfFaceName) == c.face);
    CHECK_EQ(font.lfHeight, -Scaled(c.height));
    CHECK_EQ(font.lfCharSet, c.charset);
    CHECK_EQ(font.lfWeight, c.bold ? FW_BOLD : FW_NORMAL);

    ::SendMessageW(f.window.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(label));
    CHECK_EQ(::GetTextColor(dc), c.color);
  }
  ::DeleteDC(dc);
}

// Text width in the label's own font, line height of that font.
SIZE TextSize(HWND label, const std::wstring& text) {
  HDC dc = ::GetDC(label);
  HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(label, dc);
  return SIZE{size.cx, metrics.tmHeight};
}

// A label fits its text as it changes; its top-left and the others stay.
void LabelsSizeToTheirText() {
  TFixture f;
  HWND value = LabelHandle(f.form.Label1);
  HWND unit = LabelHandle(f.form.Label4);
  const RECT unitBefore = ClientRect(unit);
  for (const char* text : {"?", "7", "23", "255", "0"}) {
    f.form.Label1->SetCaption(text);
    const RECT r = ClientRect(value);
    const SIZE expected = TextSize(value, Widen(text));
    CHECK_EQ(r.left, Scaled(112));
    CHECK_EQ(r.top, Scaled(40));
    CHECK_EQ(r.right - r.left, expected.cx);
    CHECK_EQ(r.bottom - r.top, expected.cy);
    const RECT unitNow = ClientRect(unit);
    CHECK(::EqualRect(&unitBefore, &unitNow));
  }
  CHECK(TextSize(value, L"255").cx > TextSize(value, L"7").cx);
}

// ---- what the screen shows ----

RECT ScreenRect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

// The pixels the screen shows in a rectangle (screen coordinates), as
// 0x00RRGGBB row by row: what the user sees there.
struct TScreenShot {
  RECT area{};
  std::vector<std::uint32_t> pixels;

  explicit TScreenShot(const RECT& r) : area(r) {
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
      HGDIOBJ previous = ::SelectObject(memory, bitmap);
      ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
      ::GdiFlush();
      const auto* first = static_cast<const std::uint32_t*>(bits);
      pixels.assign(first, first + static_cast<std::size_t>(width) * height);
      for (auto& pixel : pixels) pixel &= 0xFFFFFFu;
      ::SelectObject(memory, previous);
      ::DeleteObject(bitmap);
    } else {
      std::fprintf(stderr, "screen shot of %ld x %ld failed\n", r.right - r.left, r.bottom - r.top);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
  }

  // The part of the shot inside `r` (screen coordinates, within the area).
  std::vector<std::uint32_t> Part(const RECT& r) const {
    std::vector<std::uint32_t> part;
    const int width = area.right - area.left;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const std::size_t at = static_cast<std::size_t>(y - area.top) * width +
                               static_cast<std::size_t>(x - area.left);
        // Outside the shot (or no shot at all): a colour no pixel has.
        const bool inside = y >= area.top && y < area.bottom && x >= area.left && x < area.right &&
                            at < pixels.size();
        part.push_back(inside ? pixels[at] : 0xFF000000u);
      }
    }
    return part;
  }
};

// How many pixels of `part` have the colour `color`.
std::size_t CountColor(const std::vector<std::uint32_t>& part, COLORREF color) {
  const std::uint32_t rgb = (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
  std::size_t count = 0;
  for (std::uint32_t pixel : part) count += pixel == rgb;
  return count;
}

// Pumps messages until the screen shows what `ready` wants, for at most
// fifteen seconds (Wine puts a window's painting on the screen a little later).
template <typename Ready>
TScreenShot WaitForScreen(const RECT& area, Ready ready) {
  for (int waited = 0;; waited += 20) {
    TFixture::Pump();
    TScreenShot shot(area);
    if (ready(shot) || waited >= 15000) return shot;  // bounded, generous on a busy machine
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// A three-digit value reaches the unit words at x = 208.  The labels made
// later lie on top of the value, as on the form's original platform, so the
// words show exactly as they did beside "?".
void UnitWordsStayReadableOverALongValue() {
  TFixture f;
  HWND value = LabelHandle(f.form.Label1);
  const HWND units[] = {LabelHandle(f.form.Label4), LabelHandle(f.form.Label5)};
  const RECT window = ScreenRect(f.window.Handle());
  const COLORREF ink = ::GetSysColor(COLOR_WINDOWTEXT);

  const TScreenShot before = WaitForScreen(window, [&](const TScreenShot& s) {
    return CountColor(s.Part(ScreenRect(units[0])), ink) > 0 &&
           CountColor(s.Part(ScreenRect(units[1])), ink) > 0;
  });
  for (HWND unit : units) CHECK(CountColor(before.Part(ScreenRect(unit)), ink) > 20);

  f.form.Label1->SetCaption("255");
  const RECT wide = ScreenRect(value);
  RECT overlap{};
  for (HWND unit : units) {
    const RECT unitRect = ScreenRect(unit);
    CHECK(::IntersectRect(&overlap, &wide, &unitRect));  // the value reaches it
  }
  // The value's own part of the screen, left of the units, shows "255".
  const RECT valueOnly{wide.left, wide.top, ScreenRect(units[0]).left, wide.bottom};
  // Waits for the repaint to be over: a shot taken while it runs may hold
  // the value's background erased and the units not yet drawn again.
  const auto settled = [&](const TScreenShot& s) {
    if (CountColor(s.Part(valueOnly), ink) <= CountColor(before.Part(valueOnly), ink)) return false;
    for (HWND unit : units) {
      if (s.Part(ScreenRect(unit)) != before.Part(ScreenRect(unit))) return false;
    }
    return true;
  };
  const TScreenShot after = WaitForScreen(window, settled);
  CHECK(CountColor(after.Part(valueOnly), ink) > CountColor(before.Part(valueOnly), ink));
  for (HWND unit : units) {
    CHECK(after.Part(ScreenRect(unit)) == before.Part(ScreenRect(unit)));
  }
}

// ---- the port selector ----

void SelectorAsDesigned() {
  TFixture f;
  TComboBoxControl& box = f.Box();
  const std::vector<std::string> items = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                          "COM6", "COM7", "COM8", "COM9", "COM10"};
  CHECK(box.Items() == items);
  CHECK_EQ(box.Text(), std::string("Выберите порт"));
  CHECK_EQ(box.ItemIndex(), -1);
  const LONG style = ::GetWindowLongW(box.Handle(), GWL_STYLE);
  CHECK_EQ(style & 3, CBS_DROPDOWN);
  CHECK((style & WS_TABSTOP) != 0);
  CHECK((style & CBS_SORT) == 0);
  CHECK(::GetFocus() == f.Edit());
  CHECK_EQ(ClientRect(box.Handle()).left, Scaled(80));
  CHECK_EQ(ClientRect(box.Handle()).top, Scaled(144));

  // Dropped, the list shows eight entries.
  ::SendMessageW(box.Handle(), CB_SHOWDROPDOWN, TRUE, 0);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ::GetComboBoxInfo(box.Handle(), &info);
  RECT list{};
  ::GetClientRect(info.hwndList, &list);
  const auto itemHeight = ::SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0);
  CHECK_EQ((list.bottom - list.top) / itemHeight, 8);
  ::SendMessageW(box.Handle(), CB_SHOWDROPDOWN, FALSE, 0);
  CHECK(f.serial.opens.empty());
}

// One user action on the selector: characters typed into its edit field
// ('\b' is Backspace, '\x7f' the Delete key), or picking entry `pick`.
struct TAction {
  std::wstring typed;
  int pick = -1;
  bool arrowDown = false;
};

void Perform(TFixture& f, const TAction& action) {
  if (action.pick >= 0) {
    // As the dropped list does when an entry is clicked: it selects the
    // entry and notifies while the edit field still shows the old text.
    HWND box = f.Box().Handle();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ::GetComboBoxInfo(box, &info);
    ::SetWindowTextW(f.Edit(), L"stale");
    ::SendMessageW(info.hwndList, LB_SETCURSEL, static_cast<WPARAM>(action.pick), 0);
    ::SendMessageW(f.window.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(box));
  }
  if (action.arrowDown) ::SendMessageW(f.Edit(), WM_KEYDOWN, VK_DOWN, 0);
  for (wchar_t c : action.typed) {
    if (c == L'\x7f') {
      ::SendMessageW(f.Edit(), WM_KEYDOWN, VK_DELETE, 0);
    } else {
      ::SendMessageW(f.Edit(), WM_CHAR, c, 0);
    }
  }
  TFixture::Pump();
}

// Each action fires the change event once, with the text already set; the
// open it causes names the port of the current entry (COM0 for none).
void ChangeFiresOncePerAction() {
  struct Case {
    const char* what;
    std::vector<TAction> actions;
    const char* text;
    int index;
    DWORD selStart;
    DWORD selEnd;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"a prefix completes", {{L"C"}}, "COM1", 0, 1, 4, {"COM1"}},
      {"typing on through the completion",
       {{L"C"}, {L"O"}, {L"M"}, {L"3"}},
       "COM3",
       2,
       4,
       4,
       {"COM1", "COM1", "COM1", "COM3"}},
      {"a longer entry",
       {{L"COM1"}, {L"0"}},
       "COM10",
       9,
       5,
       5,
       {"COM1", "COM1", "COM1", "COM1", "COM10"}},
      {"no match", {{L"X"}}, "X", -1, 1, 1, {"COM0"}},
      {"backspace removes the completed tail", {{L"C"}, {L"\b"}}, "C", -1, 1, 1, {"COM1", "COM0"}},
      {"backspace to an exact entry",
       {{L"COM10"}, {L"\b"}},
       "COM1",
       0,
       4,
       4,
       {"COM1", "COM1", "COM1", "COM1", "COM10", "COM1"}},
      {"delete key removes the completed tail",
       {{L"C"}, {L"\x7f"}},
       "C",
       -1,
       1,
       1,
       {"COM1", "COM0"}},
      {"a key that changes nothing fires nothing", {{L"X"}, {L"\x7f"}}, "X", -1, 1, 1, {"COM0"}},
      {"picking an entry", {{L"", 4}}, "COM5", 4, 0, 4, {"COM5"}},
      {"arrow key picks the next entry",
       {{L"C"}, {L"", -1, true}},
       "COM2",
       1,
       0,
       4,
       {"COM1", "COM2"}},
  };
  for (const Case& c : cases) {
    std::printf("   %s\n", c.what);
    TFixture f;
    for (const TAction& action : c.actions) Perform(f, action);
    CHECK_EQ(f.Box().Text(), std::string(c.text));
    CHECK_EQ(f.Box().ItemIndex(), c.index);
    CHECK(f.OpenedNames() == c.opened);
    for (const auto& open : f.serial.opens) {
      // Picks and completions name the entry the text shows.
      if (open.name != "COM0") CHECK_EQ(open.selectorText, open.name);
    }
    if (c.actions.back().pick < 0 && !c.actions.back().arrowDown) {
      DWORD start = 0, end = 0;
      ::SendMessageW(f.Edit(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
      CHECK_EQ(start, c.selStart);
      CHECK_EQ(end, c.selEnd);
    }
  }
}

// ---- the ports above COM10 ----

// Puts a port in the registry's serial device map (volatile, writable under
// Wine) under a value of the test's own, or takes it out again.
void InDeviceMap(const wchar_t* value, const wchar_t* port) {
  HKEY key = nullptr;
  if (!CHECK_EQ(
          ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          0L)) {
    return;
  }
  if (port != nullptr) {
    CHECK_EQ(::RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                              static_cast<DWORD>((::lstrlenW(port) + 1) * sizeof(wchar_t))),
             0L);
  } else {
    ::RegDeleteValueW(key, value);
  }
  ::RegCloseKey(key);
}

std::vector<std::string> DesignAnd(const std::vector<std::string>& above) {
  std::vector<std::string> all = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                  "COM6", "COM7", "COM8", "COM9", "COM10"};
  all.insert(all.end(), above.begin(), above.end());
  return all;
}

void DropDown(TFixture& f) {
  ::SendMessageW(f.Box().Handle(), CB_SHOWDROPDOWN, TRUE, 0);
  TFixture::Pump();
  ::SendMessageW(f.Box().Handle(), CB_SHOWDROPDOWN, FALSE, 0);
  TFixture::Pump();
}

// The list drops down (CBN_DROPDOWN) after the serial device map's ports
// above COM10, the text and the pick kept; an entry after COM10 opens its
// port, and so does its name typed.
void PortsAboveCom10AfterADropDown() {
  InDeviceMap(L"\\Device\\btthermoTest12", L"COM12");
  InDeviceMap(L"\\Device\\btthermoTest15", L"COM15");
  {
    TFixture f;
    CHECK(f.Box().Items() == DesignAnd({}));  // nothing before a drop-down
    Perform(f, {L"", 2});
    DropDown(f);
    CHECK(f.Box().Items() == DesignAnd({"COM12", "COM15"}));
    CHECK_EQ(f.Box().Text(), std::string("COM3"));
    CHECK_EQ(f.Box().ItemIndex(), 2);

    Perform(f, {L"", 10});
    CHECK_EQ(f.Box().Text(), std::string("COM12"));
    CHECK(f.OpenedNames() == (std::vector<std::string>{"COM3", "COM12"}));

    // COM12 goes while picked and COM11 comes: the text stays, no entry is
    // current.
    InDeviceMap(L"\\Device\\btthermoTest12", nullptr);
    InDeviceMap(L"\\Device\\btthermoTest11", L"COM11");
    DropDown(f);
    CHECK(f.Box().Items() == DesignAnd({"COM11", "COM15"}));
    CHECK_EQ(f.Box().Text(), std::string("COM12"));
    CHECK_EQ(f.Box().ItemIndex(), -1);

    // Picked further down, the entry follows its text to its new place.
    Perform(f, {L"", 11});
    CHECK_EQ(f.Box().Text(), std::string("COM15"));
    InDeviceMap(L"\\Device\\btthermoTest11", nullptr);
    DropDown(f);
    CHECK(f.Box().Items() == DesignAnd({"COM15"}));
    CHECK_EQ(f.Box().Text(), std::string("COM15"));
    CHECK_EQ(f.Box().ItemIndex(), 10);

    // Typed with a blank before it (no entry completes it): that port.
    f.serial.opens.clear();
    ::SendMessageW(f.Edit(), EM_SETSEL, 0, -1);
    Perform(f, {L" com40"});
    CHECK_EQ(f.Box().Text(), std::string(" com40"));
    CHECK_EQ(f.Box().ItemIndex(), -1);
    CHECK_EQ(f.OpenedNames().back(), std::string("COM40"));
    DropDown(f);
    CHECK_EQ(f.Box().Text(), std::string(" com40"));
    CHECK(f.errors.empty());
  }
  InDeviceMap(L"\\Device\\btthermoTest15", nullptr);
}

// ---- timer, errors, close ----

void TimerTicksIntoTheHandler() {
  TFixture f;
  CHECK_EQ(f.form.Timer1->Interval(), 1000);
  CHECK(f.form.Timer1->Enabled());
  Perform(f, {L"COM3"});
  CHECK_EQ(f.form.Label2->Caption(), std::string("Соединение установлено"));
  // The first real tick shows the reading; wait for it, bounded.
  for (int waited = 0; waited < 5000 && f.form.Label1->Caption() == "?"; waited += 20) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    TFixture::Pump();
  }
  CHECK_EQ(f.form.Label1->Caption(), std::string("23"));
}

// Every reading shown goes to the port's day file in the data folder,
// %LOCALAPPDATA%\btthermo (the test's Wine prefix's own), in the folder
// "COM3_": Windows opens the device under the name "COM3", whatever the
// folder.
void ReadingsShownAreKeptInLocalAppData() {
  namespace history = btthermo::history;
  const std::string data = history::DataFolder();
  TFixture f;
  f.form.Program().UseStore(data);
  f.serial.values = {21, 22, 23};
  Perform(f, {L"COM3"});
  for (int tick = 0; tick < 3; ++tick) f.form.Timer1Timer(f.form.Timer1);
  CHECK_EQ(f.form.Label1->Caption(), std::string("23"));
  const history::TReadingStore* store = f.form.Program().Session().ReadingStore();
  if (!CHECK(store != nullptr)) return;
  CHECK(store->WaitWritten(std::chrono::seconds(10)));
  CHECK_EQ(store->Folder(), data + "/COM3_");
  std::string expected = std::string(history::kCsvHeader) + "\n";
  for (const btthermo::TReading& reading : f.form.Program().Session().History.AllReadings()) {
    expected += history::CsvRow(reading);
  }
  std::string stored;
  for (const history::TStoreFile& day : history::ListDayFiles(store->Folder())) {
    std::ifstream in(std::filesystem::path(std::u8string(day.Path.begin(), day.Path.end())),
                     std::ios::binary);
    stored.append(std::istreambuf_iterator<char>(in), {});
  }
  CHECK(f.form.Program().Session().History.Size() >= 3);
  CHECK_EQ(stored, expected);
  CHECK(f.errors.empty());
}

void ExceptionIsReportedAndTheProgramGoesOn() {
  TFixture f;
  Perform(f, {L"", 8});  // COM9 throws
  CHECK_EQ(f.errors.size(), 1u);
  if (!f.errors.empty()) CHECK_EQ(f.errors[0], std::string("port COM9 fell over"));
  CHECK(::IsWindow(f.window.Handle()));
  Perform(f, {L"", 2});
  CHECK_EQ(f.form.Label2->Caption(), std::string("Соединение установлено"));
  CHECK_EQ(f.errors.size(), 1u);
}

// The standard error box that TFormWindow::ShowErrorBox puts up: found from
// a timer that runs inside the box's own message loop, read, and closed.
struct TShownBox {
  std::string text;
  std::string title;
  HWND owner = nullptr;
  RECT frame{};            // the box, on the screen
  bool textWhole = false;  // its text's control has room for all of it
};
std::vector<TShownBox>& ShownBoxes() {
  static std::vector<TShownBox> boxes;
  return boxes;
}

void CALLBACK CloseErrorBox(HWND, UINT, UINT_PTR, DWORD) {
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM) -> BOOL {
        wchar_t className[16] = {};
        ::GetClassNameW(window, className, 16);
        if (std::wstring(className) != L"#32770" || !::IsWindowVisible(window)) {
          return TRUE;
        }
        TShownBox box;
        HWND text = ::GetDlgItem(window, 0xFFFF);
        box.text = Narrow(btthermo::win32::WindowTextW(text));
        box.title = Narrow(btthermo::win32::WindowTextW(window));
        box.owner = ::GetWindow(window, GW_OWNER);
        ::GetWindowRect(window, &box.frame);
        // The text as the control draws it, broken into lines at its width.
        RECT control{}, needed{};
        ::GetClientRect(text, &control);
        needed.right = control.right;
        HDC dc = ::GetDC(text);
        HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(text, WM_GETFONT, 0, 0)));
        const std::wstring wide = btthermo::win32::WindowTextW(text);
        ::DrawTextW(dc, wide.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        ::SelectObject(dc, old);
        ::ReleaseDC(text, dc);
        box.textWhole = needed.right <= control.right && needed.bottom <= control.bottom;
        ShownBoxes().push_back(box);
        ::PostMessageW(window, WM_COMMAND, IDOK, 0);
        return FALSE;
      },
      0);
}

// An exception in the close handler is shown in the standard error box, and
// the window stays open, the program running; the next close goes through.
void ExceptionInCloseHandlerKeepsTheWindowOpen() {
  TFixture f({}, TFormWindow::ShowErrorBox);
  HWND w = f.window.Handle();
  f.serial.throwOnClose = true;
  ShownBoxes().clear();
  const UINT_PTR closer = ::SetTimer(nullptr, 0, 50, CloseErrorBox);
  ::SendMessageW(w, WM_CLOSE, 0, 0);
  ::KillTimer(nullptr, closer);

  CHECK_EQ(ShownBoxes().size(), 1u);
  if (!ShownBoxes().empty()) {
    CHECK_EQ(ShownBoxes()[0].text, std::string("the port would not close"));
    CHECK_EQ(ShownBoxes()[0].title, std::string("Ошибка"));
    CHECK(ShownBoxes()[0].owner == w);
  }
  CHECK(::IsWindow(w));
  CHECK(::IsWindowVisible(w));
  MSG message;
  CHECK(!::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));

  f.serial.throwOnClose = false;
  ::SendMessageW(w, WM_CLOSE, 0, 0);
  CHECK(!::IsWindow(w));
  CHECK(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// The store's error box, as the window puts it up: its title and text
// whole, and never over the value: below the window, above it at the work
// area's foot, beside the value when the window fills the work area.
void StoresErrorBoxIsWholeAndLeavesTheValueInSight() {
  TFixture f({}, TFormWindow::ShowErrorBox);
  HWND w = f.window.Handle();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT work = monitor.rcWork;
  RECT designed{};
  ::GetWindowRect(w, &designed);
  const int width = designed.right - designed.left, height = designed.bottom - designed.top;
  enum TSide { kBelow, kAbove, kBesideTheValue };
  const struct {
    const char* where;
    RECT window;
    TSide side;  // of the window
  } cases[] = {
      {"in the middle, where a box centred on it or on the screen would hide the value",
       {(work.left + work.right - width) / 2, (work.top + work.bottom - height) / 2,
        (work.left + work.right + width) / 2, (work.top + work.bottom + height) / 2},
       kBelow},
      {"at the top", {work.left, work.top, work.left + width, work.top + height}, kBelow},
      {"at the foot", {work.left, work.bottom - height, work.left + width, work.bottom}, kAbove},
      {"filling the work area", work, kBesideTheValue},
  };
  for (const auto& c : cases) {
    std::printf("   %s\n", c.where);
    ::SetWindowPos(w, nullptr, c.window.left, c.window.top, c.window.right - c.window.left,
                   c.window.bottom - c.window.top, SWP_NOZORDER);
    TFixture::Pump();
    ShownBoxes().clear();
    const UINT_PTR closer = ::SetTimer(nullptr, 0, 50, CloseErrorBox);
    f.form.Program().Dialogs.ShowError(btthermo::history::StoreErrorMessage("Not a directory"));
    ::KillTimer(nullptr, closer);
    if (!CHECK_EQ(ShownBoxes().size(), 1u)) continue;
    const TShownBox& box = ShownBoxes()[0];
    CHECK_EQ(box.title, std::string("btthermo"));
    CHECK_EQ(box.text, std::string("Показания не сохраняются на диск: Not a directory"));
    CHECK(box.textWhole);
    CHECK(box.owner == w);
    RECT value{}, window{}, both{};
    ::GetWindowRect(LabelHandle(f.form.Label1), &value);
    ::GetWindowRect(w, &window);
    if (!CHECK(!::IntersectRect(&both, &box.frame, &value))) {
      std::printf("   the box %ld,%ld..%ld,%ld over the value %ld,%ld..%ld,%ld\n", box.frame.left,
                  box.frame.top, box.frame.right, box.frame.bottom, value.left, value.top,
                  value.right, value.bottom);
    }
    CHECK(box.frame.left >= work.left && box.frame.top >= work.top &&
          box.frame.right <= work.right && box.frame.bottom <= work.bottom);
    if (c.side == kBelow) CHECK(box.frame.top >= window.bottom);
    if (c.side == kAbove) CHECK(box.frame.bottom <= window.top);
  }
}

// ---- the description, property by property ----

// Each property of the description, set otherwise than Form1 has it, shows
// in the built window: the builder reads it rather than assuming Form1's.
void BuilderAppliesEveryProperty() {
  struct Case {
    const char* what;
    TChange change;
    std::function<void(TFixture&)> check;
  };
  const auto listHeight = [](TFixture& f) {
    return static_cast<int>(::SendMessageW(f.Box().ListHandle(), LB_GETITEMHEIGHT, 0, 0));
  };
  const Case cases[] = {
      {"ItemHeight", [](auto& d) { ControlOf(d, "ComPort").ItemHeight = 24; },
       [&](TFixture& f) { CHECK_EQ(listHeight(f), Scaled(24)); }},
      {"ItemHeight as Form1's", {}, [&](TFixture& f) { CHECK_EQ(listHeight(f), Scaled(13)); }},
      {"Sorted",
       [](auto& d) {
         ControlOf(d, "ComPort").Items = {"COM3", "com10", "COM1", "COM2"};
         ControlOf(d, "ComPort").Sorted = true;
       },
       [](TFixture& f) {
         CHECK((::GetWindowLongW(f.Box().Handle(), GWL_STYLE) & CBS_SORT) != 0);
         CHECK(f.Box().Items() == (std::vector<std::string>{"COM1", "com10", "COM2", "COM3"}));
         f.Box().AddItem("COM15");
         CHECK(f.Box().Items() ==
               (std::vector<std::string>{"COM1", "com10", "COM15", "COM2", "COM3"}));
       }},
      {"not Sorted",
       [](auto& d) {
         ControlOf(d, "ComPort").Items = {"COM3", "COM1"};
       },
       [](TFixture& f) {
         f.Box().AddItem("COM2");
         CHECK(f.Box().Items() == (std::vector<std::string>{"COM3", "COM1", "COM2"}));
       }},
      {"AutoComplete off", [](auto& d) { ControlOf(d, "ComPort").AutoComplete = false; },
       [](TFixture& f) {
         Perform(f, {L"C"});
         CHECK_EQ(f.Box().Text(), std::string("C"));
         CHECK_EQ(f.Box().ItemIndex(), -1);
         CHECK(f.OpenedNames() == std::vector<std::string>{"COM0"});
       }},
      {"ItemIndex and DropDownCount",
       [](auto& d) {
         ControlOf(d, "ComPort").ItemIndex = 4;
         ControlOf(d, "ComPort").DropDownCount = 3;
       },
       [](TFixture& f) {
         CHECK_EQ(f.Box().ItemIndex(), 4);
         CHECK_EQ(f.Box().Text(), std::string("COM5"));
         ::SendMessageW(f.Box().Handle(), CB_SHOWDROPDOWN, TRUE, 0);
         RECT list{};
         ::GetClientRect(f.Box().ListHandle(), &list);
         const auto item = ::SendMessageW(f.Box().ListHandle(), LB_GETITEMHEIGHT, 0, 0);
         CHECK_EQ((list.bottom - list.top) / item, 3);
         ::SendMessageW(f.Box().Handle(), CB_SHOWDROPDOWN, FALSE, 0);
       }},
      {"TabOrder -1", [](auto& d) { ControlOf(d, "ComPort").TabOrder = -1; },
       [](TFixture& f) {
         CHECK((::GetWindowLongW(f.Box().Handle(), GWL_STYLE) & WS_TABSTOP) == 0);
         CHECK(::GetFocus() != f.Edit());
       }},
      {"a font of the combo box's own",
       [](auto& d) {
         ControlOf(d, "ComPort").Font = btthermo::TFontDescription{
             "Times New Roman", 16,
             static_cast<btthermo::TFontCharset>(RUSSIAN_CHARSET),  // a macro here
             btthermo::TColor::clRed, true};
       },
       [](TFixture& f) {
         LOGFONTW font{};
         ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(f.Box().Handle(), WM_GETFONT, 0, 0)),
                      sizeof font, &font);
         CHECK(std::wstring(font.lfFaceName) == L"Times New Roman");
         CHECK_EQ(font.lfHeight, -Scaled(16));
         CHECK_EQ(font.lfWeight, FW_BOLD);
         CHECK_EQ(font.lfCharSet, RUSSIAN_CHARSET);
         HDC dc = ::CreateCompatibleDC(nullptr);
         ::SendMessageW(f.window.Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                        reinterpret_cast<LPARAM>(f.Edit()));
         CHECK_EQ(::GetTextColor(dc), RGB(255, 0, 0));
         ::DeleteDC(dc);
       }},
      {"AutoSize off", [](auto& d) { ControlOf(d, "Label1").AutoSize = false; },
       [](TFixture& f) {
         HWND value = LabelHandle(f.form.Label1);
         for (const char* text : {"?", "255"}) {
           f.form.Label1->SetCaption(text);
           const RECT r = ClientRect(value);
           CHECK_EQ(r.right - r.left, Scaled(36));
           CHECK_EQ(r.bottom - r.top, Scaled(90));
         }
       }},
      {"Interval and Enabled",
       [](auto& d) {
         ControlOf(d, "Timer1").Interval = 250;
         ControlOf(d, "Timer1").Enabled = false;
       },
       [](TFixture& f) {
         CHECK_EQ(f.form.Timer1->Interval(), 250);
         CHECK(!f.form.Timer1->Enabled());
       }},
      {"the icon",
       {},
       [](TFixture& f) {
         CHECK(::SendMessageW(f.window.Handle(), WM_GETICON, ICON_BIG, 0) != 0);
         CHECK(::SendMessageW(f.window.Handle(), WM_GETICON, ICON_SMALL, 0) != 0);
       }},
      {"no icon", [](auto& d) { d.Icon.clear(); },
       [](TFixture& f) { CHECK(::SendMessageW(f.window.Handle(), WM_GETICON, ICON_BIG, 0) == 0); }},
  };
  for (const Case& c : cases) {
    std::printf("   %s\n", c.what);
    TFixture f(c.change);
    c.check(f);
  }
}

// The windows of class TForm1 this thread has.
int FormWindows() {
  int count = 0;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t className[16] = {};
        ::GetClassNameW(window, className, 16);
        if (std::wstring(className) == L"TForm1") ++*reinterpret_cast<int*>(data);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// What the builder cannot show it refuses, saying what, and leaves nothing
// behind: no window, no request to end the program.
void BuilderRefusesWhatItCannotShow() {
  struct Case {
    const char* what;
    TChange change;
    const char* message;
  };
  const Case cases[] = {
      {"a combo box without a text field",
       [](auto& d) { ControlOf(d, "ComPort").Editable = false; },
       "ComPort: only a combo box whose text can be typed (Editable) is supported"},
      {"an icon the program does not have", [](auto& d) { d.Icon = "OTHERICON"; },
       "Form1: no icon resource OTHERICON"},
      {"another form class", [](auto& d) { d.ClassName = "TForm2"; },
       "Form1: a TForm1 window cannot show a TForm2"},
      {"a property the kind does not have",
       [](auto& d) { ControlOf(d, "Label2").OnChange = "ComPortChange"; },
       "Label2: a label has no OnChange"},
      {"a component the form class does not have",
       [](auto& d) { ControlOf(d, "Label5").Name = "Label6"; }, "the form has no component Label6"},
  };
  for (const Case& c : cases) {
    std::printf("   %s\n", c.what);
    TFixture::Pump();  // windows closed before have asked to end the program
    const int before = FormWindows();
    std::string message;
    try {
      TFixture f(c.change);
    } catch (const std::exception& e) {
      message = e.what();
    }
    CHECK_EQ(message, std::string(c.message));
    CHECK_EQ(FormWindows(), before);
    MSG quit;
    CHECK(!::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  }
}

void CloseRunsFormCloseAndEnds() {
  TFixture f;
  HWND w = f.window.Handle();
  ::SendMessageW(w, WM_CLOSE, 0, 0);
  CHECK_EQ(f.serial.closes, 1);  // FormClose closed the (never opened) port
  CHECK(!::IsWindow(w));
  MSG message;
  CHECK(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace

int main() {
  check::Run("window as designed", WindowAsDesigned);
  check::Run("labels as designed", LabelsAsDesigned);
  check::Run("labels size to their text", LabelsSizeToTheirText);
  check::Run("unit words stay readable over a long value", UnitWordsStayReadableOverALongValue);
  check::Run("selector as designed", SelectorAsDesigned);
  check::Run("change fires once per action", ChangeFiresOncePerAction);
  check::Run("the ports above COM10 after a drop-down", PortsAboveCom10AfterADropDown);
  check::Run("timer ticks into the handler", TimerTicksIntoTheHandler);
  check::Run("readings shown are kept in %LOCALAPPDATA%\\btthermo\\COM3_",
             ReadingsShownAreKeptInLocalAppData);
  check::Run("exception is reported, the program goes on", ExceptionIsReportedAndTheProgramGoesOn);
  check::Run("close runs FormClose and ends", CloseRunsFormCloseAndEnds);
  check::Run("exception in the close handler keeps the window open",
             ExceptionInCloseHandlerKeepsTheWindowOpen);
  check::Run("the store's error box is whole and leaves the value in sight",
             StoresErrorBoxIsWholeAndLeavesTheValueInSight);
  check::Run("builder applies every property", BuilderAppliesEveryProperty);
  check::Run("builder refuses what it cannot show", BuilderRefusesWhatItCannotShow);
  return check::Summary();
}
