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
// opens the history window, and it shows both values.  Last, a port above
// the list's ten entries: COM12, a sensor sending 00 1F (31), typed into
// the selector; COM12 and COM15 in the registry's serial device map listed
// after COM10 once the list drops down; COM12 remembered and connected at
// the next start.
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
constexpr DWORD kFirstTickMs = 1500;  // one timer interval and some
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
  ::SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                        2000, &copied);
  return Utf8(buffer);
}

bool HasClass(HWND window, const wchar_t* name) {
  wchar_t buffer[64] = {};
  ::GetClassNameW(window, buffer, 64);
  return ::lstrcmpiW(buffer, name) == 0;
}

std::vector<HWND> Children(HWND parent, const wchar_t* className) {
  struct Search {
    const wchar_t* className;
    std::vector<HWND> found;
  } search{className, {}};
  ::EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (::GetParent(child) == ::GetAncestor(child, GA_ROOT) && HasClass(child, s->className)) {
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
  const auto shown = [history, stated] { return stated(LabelTexts(history), "Сейчас", "24 °C"); };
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
    const auto* group =
        static_cast<const IconDirectory*>(::LockResource(::LoadResource(image, icon)));
    CHECK_EQ(group->count, 1);
    CHECK_EQ(group->width, 32);
    CHECK_EQ(group->height, 32);
    CHECK_EQ(group->colorCount, 16);
  }
  CHECK(::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)) !=
        nullptr);  // RT_VERSION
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
  CHECK_EQ(
      ::RegGetValueW(HKEY_CURRENT_USER, driver::kKey, L"Port", RRF_RT_REG_SZ, nullptr, kept, &size),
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

// The selector's list entries, asked across the process boundary.
std::vector<std::string> AskedItems(HWND box) {
  std::vector<std::string> items;
  DWORD_PTR count = 0;
  ::SendMessageTimeoutW(box, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
  for (DWORD_PTR i = 0; i < count; ++i) {
    wchar_t buffer[64] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                          2000, &copied);
    items.push_back(Utf8(buffer));
  }
  return items;
}

std::vector<std::string> AfterCom10(const std::vector<std::string>& items) {
  const auto last = std::find(items.begin(), items.end(), "COM10");
  if (last == items.end()) return {};
  return {last + 1, items.end()};
}

void PrintItems(const std::vector<std::string>& items) {
  std::string all;
  for (const auto& item : items) all += " " + item;
  std::printf("   list:%s\n", all.c_str());
}

bool WaitForValue(HWND window, const std::string& value) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < kResultWaitMs) {
    const auto texts = LabelTexts(window);
    if (Shows(texts, kConnected) && Shows(texts, value)) return true;
    ::Sleep(100);
  }
  PrintTexts(LabelTexts(window));
  return false;
}

// The serial device map's values the driver adds; the key is the system's,
// volatile, and Wine fills it with the ports it maps (COM12 included).
const wchar_t* const kMapValues[] = {L"\\Device\\btthermoE2e12", L"\\Device\\btthermoE2e15"};

void ListInDeviceMap(bool listed) {
  HKEY key = nullptr;
  if (!CHECK_EQ(
          ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          0L)) {
    return;
  }
  const std::wstring ports[] = {L"COM12", L"COM15"};
  for (int i = 0; i < 2; ++i) {
    if (listed) {
      CHECK_EQ(::RegSetValueExW(key, kMapValues[i], 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(ports[i].c_str()),
                                static_cast<DWORD>((ports[i].size() + 1) * sizeof(wchar_t))),
               0L);
    } else {
      ::RegDeleteValueW(key, kMapValues[i]);
    }
  }
  ::RegCloseKey(key);
}

// COM12 typed with a blank before it, so that no entry completes it: the
// text names the port, which opens and shows its sensor's 31.  Then COM12
// and COM15 join the serial device map, and the list shows them after COM10
// once it drops down (a click on its arrow), the text and the value as they
// were.
void TypeAPortAboveTheList(const wchar_t* path) {
  {
    driver::TSettings settings(false);
    settings.Text(L"Port", L"");  // a start with no port remembered
  }
  ListInDeviceMap(false);
  TProgram program(path);
  HWND window = program.window;
  if (window == nullptr) return;
  const auto boxes = Children(window, L"ComboBox");
  if (!CHECK_EQ(boxes.size(), 1u)) return;
  HWND box = boxes[0];
  CHECK_EQ(AskedText(box), std::string("Выберите порт"));
  const auto atStart = AskedItems(box);
  if (!CHECK(std::find(atStart.begin(), atStart.end(), "COM15") == atStart.end())) {
    PrintItems(atStart);
  }

  ::Sleep(kFirstTickMs);
  ::SetForegroundWindow(window);
  Type(L" COM12");
  CHECK(WaitForValue(window, "31"));
  CHECK_EQ(AskedText(box), std::string(" COM12"));
  CHECK_EQ(::SendMessageW(box, CB_GETCURSEL, 0, 0), CB_ERR);

  ListInDeviceMap(true);
  CHECK(AfterCom10(AskedItems(box)) == AfterCom10(atStart));  // not before a drop-down
  RECT field{};
  ::GetWindowRect(box, &field);
  LeftClickAt(POINT{field.right - 6, (field.top + field.bottom) / 2});
  const bool dropped = driver::WaitFor(
      kResultWaitMs, [box] { return ::SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0; });
  CHECK(dropped);
  const auto items = AskedItems(box);
  if (!CHECK(AfterCom10(items) == (std::vector<std::string>{"COM12", "COM15"}))) {
    PrintItems(items);
  }
  CHECK_EQ(items.size(), 12u);
  ::SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);
  CHECK_EQ(AskedText(box), std::string(" COM12"));
  CHECK(WaitForValue(window, "31"));
  program.Close();
}

// The next start: COM12 was kept as the port (trimmed), is listed after
// COM10 as the current entry, and is connected without a pick.
void RestartOnAPortAboveTheList(const wchar_t* path) {
  wchar_t kept[64] = {};
  DWORD size = sizeof kept;
  CHECK_EQ(
      ::RegGetValueW(HKEY_CURRENT_USER, driver::kKey, L"Port", RRF_RT_REG_SZ, nullptr, kept, &size),
      0L);
  CHECK_EQ(Utf8(kept), std::string("COM12"));

  TProgram started(path);
  HWND window = started.window;
  if (window != nullptr) {
    const auto boxes = Children(window, L"ComboBox");
    if (CHECK_EQ(boxes.size(), 1u)) {
      CHECK_EQ(AskedText(boxes[0]), std::string("COM12"));
      CHECK_EQ(::SendMessageW(boxes[0], CB_GETCURSEL, 0, 0), 10);
      const auto items = AskedItems(boxes[0]);
      if (!CHECK(AfterCom10(items) == (std::vector<std::string>{"COM12", "COM15"}))) {
        PrintItems(items);
      }
    }
    CHECK(WaitForValue(window, "31"));
    started.Close();
  }
  ListInDeviceMap(false);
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
  TypeAPortAboveTheList(argv[1]);
  RestartOnAPortAboveTheList(argv[1]);
  return check::Summary();
}
