// End-to-end test of the real btthermo.exe, from outside, as a user would
// drive it: start it, find its window by title, type "COM3" into the port
// selector with real keystrokes, and read what the window shows.  COM3 is a
// simulated sensor sending 00 17 (23) that hangs up after a while and comes
// back as a new device at the same path, sending 00 18 (24)
// (scripts/test_windows.sh).  Wine keeps the port open after the hang-up
// and its reads return nothing, so the program has to notice the silence
// and reconnect by itself: nobody touches the window after typing "COM3".
// Meanwhile the stale 23 is drawn in the system's grey, read back from the
// screen.  Then Shift+F10 opens the context menu, a click on "История…"
// opens the history window, and it shows both values.
//
//   link_e2e_driver.exe <path of btthermo.exe>
//
// Prints the time from start to window shown as a figure.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "driver.h"

namespace {

using driver::FindProcessWindow;
using driver::kConnected;
using driver::LabelTexts;
using driver::LeftClickAt;
using driver::SendKey;
using driver::Text;
using driver::TProgram;
using driver::Utf8;

const wchar_t kHistoryTitle[] = L"История температуры";
constexpr DWORD kFirstTickMs = 1500;   // one timer interval and some
constexpr DWORD kResultWaitMs = 10000;
// From the first reading to the sensor's return: it hangs up 14 s after it
// started, the program drops the port after 10 s of silence and tries again
// a second later; the next tick shows the new value.
constexpr DWORD kReturnWaitMs = 45000;

// A combo box keeps its text in its edit field, which another process can
// only read by asking: WM_GETTEXT is marshalled across processes.
std::string AskedText(HWND window) {
  wchar_t buffer[256] = {};
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 2000, &copied);
  return Utf8(buffer);
}

bool HasClass(HWND window, const wchar_t* name) {
  wchar_t buffer[64] = {};
  ::GetClassNameW(window, buffer, 64);
  return ::lstrcmpiW(buffer, name) == 0;
}

std::vector<HWND> Children(HWND parent, const wchar_t* className) {
  struct Search { const wchar_t* className; std::vector<HWND> found; } search{className, {}};
  ::EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (::GetParent(child) == ::GetAncestor(child, GA_ROOT) &&
            HasClass(child, s->className)) {
          s->found.push_back(child);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool Shows(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void PrintTexts(const std::vector<std::string>& texts) {
  for (const auto& text : texts) std::printf("   label: \"%s\"\n", text.c_str());
}

// Keystrokes as a keyboard sends them, one Unicode character each.
void Type(const std::wstring& text) {
  for (wchar_t c : text) {
    INPUT keys[2] = {};
    for (INPUT& key : keys) {
      key.type = INPUT_KEYBOARD;
      key.ki.wScan = c;
      key.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    keys[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    ::SendInput(2, keys, sizeof(INPUT));
    ::Sleep(50);
  }
}

bool WaitForReading(HWND window) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < kResultWaitMs) {
    const auto texts = LabelTexts(window);
    if (Shows(texts, kConnected) && Shows(texts, "23")) return true;
    ::Sleep(100);
  }
  return false;
}

// The label showing `text`, or nullptr.
HWND LabelShowing(HWND window, const std::string& text) {
  for (HWND label : Children(window, L"Static")) {
    if (Text(label) == text) return label;
  }
  return nullptr;
}

// How the label's text is drawn on the screen: in the window text colour
// (black), in the system's grey, or neither to be seen.
enum class TShade { kText, kGray, kUnseen };

TShade ShadeOnScreen(HWND label) {
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  const COLORREF gray = ::GetSysColor(COLOR_GRAYTEXT);
  int texts = 0, grays = 0;
  for (const COLORREF pixel : driver::ScreenPixels(label)) {
    texts += pixel == text;
    grays += pixel == gray;
  }
  if (grays > 0 && texts == 0) return TShade::kGray;
  if (texts > grays) return TShade::kText;
  return TShade::kUnseen;
}

// Waits for the returned sensor's value, noting whether the old one was
// drawn in grey meanwhile.
bool WaitForReturn(HWND window, HWND value, bool& grayed) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < kReturnWaitMs) {
    if (Text(value) == "24") return true;
    if (Text(value) == "23" && ShadeOnScreen(value) == TShade::kGray) {
      grayed = true;
    }
    ::Sleep(200);
  }
  PrintTexts(LabelTexts(window));
  return false;
}

HWND WaitForProcessWindow(DWORD processId, const wchar_t* className, const wchar_t* title) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < kResultWaitMs) {
    if (HWND window = FindProcessWindow(processId, className, title)) return window;
    ::Sleep(50);
  }
  return nullptr;
}

// Shift+F10 in the port selector shows the window's context menu; a click
// on its first item, "История…", opens the history window, which shows the
// current value (24, from the returned sensor) and the minimum (23, from
// before the hang-up).
void ShowHistory(HWND window, DWORD processId) {
  ::SetForegroundWindow(window);
  SendKey(VK_SHIFT, false);
  SendKey(VK_F10, false);
  SendKey(VK_F10, true);
  SendKey(VK_SHIFT, true);
  HWND menu = WaitForProcessWindow(processId, L"#32768", nullptr);
  if (!CHECK(menu != nullptr)) return;
  RECT items{};
  ::GetWindowRect(menu, &items);
  // Two items: a quarter of the way down is in the first.
  LeftClickAt(POINT{(items.left + items.right) / 2, items.top + (items.bottom - items.top) / 4});

  HWND history = WaitForProcessWindow(processId, nullptr, kHistoryTitle);
  if (!CHECK(history != nullptr)) return;
  CHECK(::GetWindow(history, GW_OWNER) == window);
  // A stat reads as three texts in a row: caption, value, time.
  const auto stated = [](const std::vector<std::string>& texts, const std::string& caption,
                         const std::string& value) {
    for (std::size_t i = 0; i + 2 < texts.size(); ++i) {
      if (texts[i] == caption && texts[i + 1] == value && !texts[i + 2].empty()) return true;
    }
    return false;
  };
  const auto shown = [history, stated] {
    return stated(LabelTexts(history), "Сейчас", "24 °C");
  };
  const DWORD start = ::GetTickCount();
  while (!shown() && ::GetTickCount() - start < kResultWaitMs) ::Sleep(100);
  if (!CHECK(shown())) PrintTexts(LabelTexts(history));
  const auto texts = LabelTexts(history);
  CHECK(stated(texts, "Минимум", "23 °C"));

  ::PostMessageW(history, WM_CLOSE, 0, 0);
  const DWORD closing = ::GetTickCount();
  while (::IsWindow(history) && ::GetTickCount() - closing < kResultWaitMs) ::Sleep(50);
  CHECK(!::IsWindow(history));
}

// The program's resources: MAINICON, one 32 x 32 image in 16 colours, and
// a version record.
void CheckResources(const wchar_t* program) {
  HMODULE image = ::LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!CHECK(image != nullptr)) return;
#pragma pack(push, 2)
  struct IconDirectory {
    WORD reserved, type, count;
    BYTE width, height, colorCount, reserved2;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
  };
#pragma pack(pop)
  HRSRC icon = ::FindResourceW(image, L"MAINICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  if (CHECK(icon != nullptr)) {
    const auto* group = static_cast<const IconDirectory*>(
        ::LockResource(::LoadResource(image, icon)));
    CHECK_EQ(group->count, 1);
    CHECK_EQ(group->width, 32);
    CHECK_EQ(group->height, 32);
    CHECK_EQ(group->colorCount, 16);
  }
  CHECK(::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)) != nullptr);  // RT_VERSION
  ::FreeLibrary(image);
}

void Drive(TProgram& program) {
  HWND window = program.window;
  const auto initial = LabelTexts(window);
  for (const char* text : {"?", "", "Температура датчика", "градусов ", "Цельсия"}) {
    if (!CHECK(Shows(initial, text))) PrintTexts(initial);
  }
  const auto boxes = Children(window, L"ComboBox");
  if (!CHECK_EQ(boxes.size(), 1u)) return;
  HWND box = boxes[0];
  CHECK_EQ(AskedText(box), std::string("Выберите порт"));

  // Keys typed before the window's first tick can be lost under Wine.
  ::Sleep(kFirstTickMs);
  ::SetForegroundWindow(window);
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &focus);
  CHECK(::GetParent(focus.hwndFocus) == box);  // the selector's edit field
  Type(L"COM3");

  if (!CHECK(WaitForReading(window))) PrintTexts(LabelTexts(window));
  CHECK_EQ(AskedText(box), std::string("COM3"));
  CHECK_EQ(::SendMessageW(box, CB_GETCURSEL, 0, 0), 2);

  // The sensor goes and comes back; the window is left alone.
  HWND value = LabelShowing(window, "23");
  if (CHECK(value != nullptr)) {
    CHECK(ShadeOnScreen(value) == TShade::kText);
    const DWORD start = ::GetTickCount();
    bool grayed = false;
    CHECK(WaitForReturn(window, value, grayed));
    std::printf("figure: the value came back %lu ms after the first reading was seen\n",
                static_cast<unsigned long>(::GetTickCount() - start));
    CHECK(grayed);
    CHECK(Shows(LabelTexts(window), kConnected));
    CHECK(ShadeOnScreen(value) == TShade::kText);
    CHECK_EQ(AskedText(box), std::string("COM3"));
  }

  ShowHistory(window, program.process.dwProcessId);
  program.Close();
}

// A second start, as the autostart entry makes it (with --minimized): the
// port picked in the first run, kept in the registry, is shown and opened
// without a pick; the window starts minimised.
void Restart(const wchar_t* program) {
  wchar_t kept[64] = {};
  DWORD size = sizeof kept;
  CHECK_EQ(::RegGetValueW(HKEY_CURRENT_USER, driver::kKey, L"Port", RRF_RT_REG_SZ,
                          nullptr, kept, &size),
           0L);
  CHECK_EQ(Utf8(kept), std::string("COM3"));

  TProgram started(program, L"--minimized");
  HWND window = started.window;
  if (window == nullptr) return;
  CHECK(::IsIconic(window));
  const auto boxes = Children(window, L"ComboBox");
  if (CHECK_EQ(boxes.size(), 1u)) {
    CHECK_EQ(AskedText(boxes[0]), std::string("COM3"));
    CHECK_EQ(::SendMessageW(boxes[0], CB_GETCURSEL, 0, 0), 2);
  }
  // The open has run: the status line is no longer empty.
  const DWORD start = ::GetTickCount();
  while (Shows(LabelTexts(window), "") && ::GetTickCount() - start < kResultWaitMs) {
    ::Sleep(100);
  }
  if (!CHECK(!Shows(LabelTexts(window), ""))) PrintTexts(LabelTexts(window));
  started.Close(true);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: link_e2e_driver <path of btthermo.exe>\n");
    return 2;
  }
  CheckResources(argv[1]);
  {
    TProgram program(argv[1]);
    if (program.process.hProcess == nullptr) return check::Summary();
    if (program.window != nullptr) {
      std::printf("figure: window shown %lu ms after start under Wine\n",
                  static_cast<unsigned long>(::GetTickCount() - program.startTick));
      Drive(program);
    }
  }
  Restart(argv[1]);
  return check::Summary();
}
