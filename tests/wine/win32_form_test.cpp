// The native window built from Form1's description, in process, under Wine:
// geometry, fonts and colours, self-sizing labels, the port selector's
// auto-completion and change rule, the timer, error reporting and close.
// The sensor link runs on a recording service, so every change event shows
// up as one open of the port the selector pointed at.
#include <functional>
#include <string>
#include <vector>

#include "form_fixture.h"  // first: see there

#include "check.h"
#include "main_window/win32/wide_text.h"

namespace {

using fixture::Scaled;
using fixture::TFixture;

using btthermo::Narrow;
using btthermo::TForm1;
using btthermo::TWin32ComboBox;
using btthermo::TWin32Form;
using btthermo::TWin32Label;
using btthermo::Widen;

RECT ClientRect(HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND LabelHandle(btthermo::TLabel* label) {
  return dynamic_cast<TWin32Label*>(label)->Handle();
}

// ---- the window ----

void WindowAsDesigned() {
  TFixture f;
  HWND w = f.window.Handle();
  CHECK_EQ(Narrow(btthermo::WindowTextW(w)), std::string("Температура (Bluetooth)"));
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
    const char* name; btthermo::TLabel* TForm1::*field; const char* text;
    int left, top; const wchar_t* face; int height; BYTE charset; bool bold;
    COLORREF color;
  };
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const Case cases[] = {
      {"Label1", &TForm1::Label1, "?", 112, 40, L"Times New Roman", 80, DEFAULT_CHARSET, false, text},
      {"Label2", &TForm1::Label2, "", 88, 168, L"MS Sans Serif", 11, DEFAULT_CHARSET, false, text},
      {"Label3", &TForm1::Label3, "Температура датчика", 56, 16, L"Times New Roman", 19, RUSSIAN_CHARSET, true, RGB(255, 0, 0)},
      {"Label4", &TForm1::Label4, "градусов ", 208, 64, L"Times New Roman", 16, RUSSIAN_CHARSET, true, text},
      {"Label5", &TForm1::Label5, "Цельсия", 208, 88, L"Times New Roman", 16, RUSSIAN_CHARSET, true, text},
  };
  TFixture f;
  HDC dc = ::CreateCompatibleDC(nullptr);
  for (const Case& c : cases) {
    std::printf("   %s\n", c.name);
    HWND label = LabelHandle(f.form.*c.field);
    CHECK_EQ(Narrow(btthermo::WindowTextW(label)), std::string(c.text));
    const RECT r = ClientRect(label);
    CHECK_EQ(r.left, Scaled(c.left));
    CHECK_EQ(r.top, Scaled(c.top));

    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)),
                 sizeof font, &font);
    CHECK(std::wstring(font.lfFaceName) == c.face);
    CHECK_EQ(font.lfHeight, -Scaled(c.height));
    CHECK_EQ(font.lfCharSet, c.charset);
    CHECK_EQ(font.lfWeight, c.bold ? FW_BOLD : FW_NORMAL);

    ::SendMessageW(f.window.Handle(), WM_CTLCOLORSTATIC,
                   reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
    CHECK_EQ(::GetTextColor(dc), c.color);
  }
  ::DeleteDC(dc);
}

// Text width in the label's own font, line height of that font.
SIZE TextSize(HWND label, const std::wstring& text) {
  HDC dc = ::GetDC(label);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(
                                       ::SendMessageW(label, WM_GETFONT, 0, 0)));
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

// ---- the port selector ----

void SelectorAsDesigned() {
  TFixture f;
  TWin32ComboBox& box = f.Box();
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
struct TAction { std::wstring typed; int pick = -1; bool arrowDown = false; };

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
    ::SendMessageW(f.window.Handle(), WM_COMMAND,
                   MAKEWPARAM(::GetDlgCtrlID(box), CBN_SELCHANGE),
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
    const char* what; std::vector<TAction> actions; const char* text;
    int index; DWORD selStart; DWORD selEnd; std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"a prefix completes", {{L"C"}}, "COM1", 0, 1, 4, {"COM1"}},
      {"typing on through the completion", {{L"C"}, {L"O"}, {L"M"}, {L"3"}},
       "COM3", 2, 4, 4, {"COM1", "COM1", "COM1", "COM3"}},
      {"a longer entry", {{L"COM1"}, {L"0"}}, "COM10", 9, 5, 5,
       {"COM1", "COM1", "COM1", "COM1", "COM10"}},
      {"no match", {{L"X"}}, "X", -1, 1, 1, {"COM0"}},
      {"backspace removes the completed tail", {{L"C"}, {L"\b"}}, "C", -1, 1, 1,
       {"COM1", "COM0"}},
      {"backspace to an exact entry", {{L"COM10"}, {L"\b"}}, "COM1", 0, 4, 4,
       {"COM1", "COM1", "COM1", "COM1", "COM10", "COM1"}},
      {"delete key removes the completed tail", {{L"C"}, {L"\x7f"}}, "C", -1, 1, 1,
       {"COM1", "COM0"}},
      {"a key that changes nothing fires nothing", {{L"X"}, {L"\x7f"}}, "X", -1, 1, 1,
       {"COM0"}},
      {"picking an entry", {{L"", 4}}, "COM5", 4, 0, 4, {"COM5"}},
      {"arrow key picks the next entry", {{L"C"}, {L"", -1, true}}, "COM2", 1, 0, 4,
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
  check::Run("selector as designed", SelectorAsDesigned);
  check::Run("change fires once per action", ChangeFiresOncePerAction);
  check::Run("timer ticks into the handler", TimerTicksIntoTheHandler);
  check::Run("exception is reported, the program goes on",
             ExceptionIsReportedAndTheProgramGoesOn);
  check::Run("close runs FormClose and ends", CloseRunsFormCloseAndEnds);
  return check::Summary();
}
