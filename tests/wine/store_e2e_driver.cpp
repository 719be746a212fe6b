// End-to-end test of the readings the real btthermo.exe keeps on disk,
// across a hard kill, from outside.  The registry remembers COM3, so the
// program connects without a pick; COM3 is a simulated sensor sending 20,
// 21, 22 … each for 2 s (scripts/test_windows.sh).  The program's data
// folder is the Wine prefix's own %LOCALAPPDATA%\btthermo, whose folder of
// COM3, "COM3_" (Windows opens the device under the name "COM3" whatever
// the folder), is emptied first.
//
//   - After a few values shown, TerminateProcess ends the program at once
//     (what kill -9 does on Linux): the day file COM3_\<today>.csv begins
//     with "time,celsius" and holds every value shown, in order, all but at
//     most the last (the reading that may have been on its way).
//   - Started again, the program goes on with the sensor's later, higher
//     values; its history window (the context menu's "История…") shows the
//     killed run's first value as "Минимум": the readings of the earlier
//     run are back after the restart.
//   - Closed normally, the program leaves the day file as the killed run
//     left it, with the new run's values after it.
//
//   store_e2e_driver.exe <path of btthermo.exe>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "driver.h"

namespace {

using driver::kConnectWaitMs;
using driver::LabelTexts;
using driver::LeftClickAt;
using driver::PrintTexts;
using driver::SendKey;
using driver::TConnectedProgram;
using driver::Text;
using driver::WaitFor;

const wchar_t kHistoryTitle[] = L"История температуры";
const char kHeader[] = "time,celsius";
constexpr DWORD kHistoryWaitMs = 10000;
constexpr DWORD kHoldMs = 2000;  // each of the sensor's values
constexpr std::size_t kShownBeforeKill = 4;
constexpr std::size_t kShownAfterRestart = 2;

// ---- The window's texts ----

bool HasClass(HWND window, const wchar_t* name) {
  wchar_t buffer[64] = {};
  ::GetClassNameW(window, buffer, 64);
  return ::lstrcmpiW(buffer, name) == 0;
}

// The number a text begins with ("23", "23 °C"); none for "?" or "".
std::optional<int> Number(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  return std::stoi(text);
}

// The value the main window shows: the label of digits alone.
std::optional<int> ShownValue(HWND window) {
  for (const auto& text : LabelTexts(window)) {
    if (!text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return Number(text);
    }
  }
  return std::nullopt;
}

// The window's own labels (Static controls) with their places on the screen.
std::vector<std::pair<HWND, RECT>> PlacedLabels(HWND window) {
  struct TSearch {
    HWND parent;
    std::vector<std::pair<HWND, RECT>> found;
  } search{window, {}};
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        RECT place{};
        if (::GetParent(child) == s->parent && HasClass(child, L"Static") &&
            ::IsWindowVisible(child) && ::GetWindowRect(child, &place)) {
          s->found.emplace_back(child, place);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A stat of the history window ("Минимум" …): the first text to the right
// of its caption, in its row, that reads "N °C".
std::optional<int> Stat(HWND history, const std::string& caption) {
  const auto labels = PlacedLabels(history);
  const auto captionAt = std::find_if(labels.begin(), labels.end(), [&](const auto& label) {
    return Text(label.first) == caption;
  });
  if (captionAt == labels.end()) return std::nullopt;
  const RECT at = captionAt->second;
  const LONG middle = (at.top + at.bottom) / 2;
  std::optional<std::pair<LONG, int>> nearest;
  for (const auto& [label, place] : labels) {
    const std::string text = Text(label);
    const std::optional<int> value = Number(text);
    const bool degrees = text.size() > 4 && text.compare(text.size() - 4, 4, " °C") == 0;
    if (!value || !degrees || place.left <= at.left || place.top > middle ||
        place.bottom <= middle) {
      continue;
    }
    if (!nearest || place.left < nearest->first) nearest = std::make_pair(place.left, *value);
  }
  if (!nearest) return std::nullopt;
  return nearest->second;
}

// The values the window shows, in order, until `count` different ones
// came one after another.
std::vector<int> Watch(HWND window, std::size_t count) {
  std::vector<int> seen;
  const bool enough = WaitFor(static_cast<DWORD>(count) * kHoldMs + kConnectWaitMs, [&] {
    const std::optional<int> value = ShownValue(window);
    if (value && (seen.empty() || seen.back() != *value)) seen.push_back(*value);
    return seen.size() >= count;
  });
  if (!CHECK(enough)) PrintTexts(window);
  return seen;
}

// ---- The day file ----

std::wstring DayFilePath() {
  wchar_t base[MAX_PATH] = {};
  CHECK(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, base)));
  SYSTEMTIME today{};
  ::GetLocalTime(&today);
  wchar_t name[32] = {};
  ::wsprintfW(name, L"%04u-%02u-%02u.csv", today.wYear, today.wMonth, today.wDay);
  return std::wstring(base) + L"\\btthermo\\COM3_\\" + name;
}

std::wstring PortFolder(const std::wstring& dayFile) {
  return dayFile.substr(0, dayFile.find_last_of(L'\\'));
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

std::string ReadAll(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  ::CloseHandle(file);
  return text;
}

// The values of the file's rows, checking its header and that every row is
// whole ("<time>,<celsius>\n", the time of the file's day).
std::vector<int> RowValues(const std::string& text, const std::string& day) {
  std::vector<int> values;
  std::istringstream lines(text);
  std::string line;
  if (!CHECK(std::getline(lines, line)) || !CHECK_EQ(line, std::string(kHeader))) return values;
  CHECK(text.empty() || text.back() == '\n');  // no torn last row
  while (std::getline(lines, line)) {
    const std::size_t comma = line.find(',');
    const bool whole = comma != std::string::npos && line.compare(0, day.size(), day) == 0 &&
                       Number(line.substr(comma + 1)).has_value();
    if (!CHECK(whole)) {
      std::printf("   row: \"%s\"\n", line.c_str());
      continue;
    }
    values.push_back(*Number(line.substr(comma + 1)));
  }
  return values;
}

// Consecutive equal values as one: the values in the order shown.
std::vector<int> Runs(const std::vector<int>& values) {
  std::vector<int> runs;
  for (int value : values) {
    if (runs.empty() || runs.back() != value) runs.push_back(value);
  }
  return runs;
}

std::string Join(const std::vector<int>& values) {
  std::string text;
  for (int value : values) {
    if (!text.empty()) text += ',';
    text += std::to_string(value);
  }
  return text;
}

// Where `part` begins in `values` as consecutive items.
std::optional<std::size_t> Find(const std::vector<int>& values, const std::vector<int>& part) {
  const auto at = std::search(values.begin(), values.end(), part.begin(), part.end());
  if (at == values.end() && !part.empty()) return std::nullopt;
  return static_cast<std::size_t>(at - values.begin());
}

// ---- The program ----

void RememberCom3() {
  driver::TSettings settings(true);
  settings.Text(L"Port", L"COM3");
}

// Shift+F10 shows the window's context menu; a click on its first item,
// "История…", opens the history window.
HWND ShowHistory(const TConnectedProgram& program) {
  const DWORD id = program.process.dwProcessId;
  ::SetForegroundWindow(program.window);
  SendKey(VK_SHIFT, false);
  SendKey(VK_F10, false);
  SendKey(VK_F10, true);
  SendKey(VK_SHIFT, true);
  HWND menu = nullptr;
  WaitFor(kHistoryWaitMs, [&] {
    menu = driver::FindProcessWindow(id, L"#32768", nullptr);
    return menu != nullptr;
  });
  if (!CHECK(menu != nullptr)) return nullptr;
  RECT items{};
  ::GetWindowRect(menu, &items);
  // Three items: a sixth of the way down is in the middle of the first.
  LeftClickAt(POINT{(items.left + items.right) / 2, items.top + (items.bottom - items.top) / 6});
  HWND history = nullptr;
  WaitFor(kHistoryWaitMs, [&] {
    history = driver::FindProcessWindow(id, nullptr, kHistoryTitle);
    return history != nullptr;
  });
  CHECK(history != nullptr);
  return history;
}

void KilledThenRestarted(const wchar_t* path) {
  const std::wstring dayFile = DayFilePath();
  RemoveTree(PortFolder(dayFile));
  CHECK(::GetFileAttributesW(PortFolder(dayFile).c_str()) == INVALID_FILE_ATTRIBUTES);
  const std::string day = driver::Utf8(dayFile.substr(dayFile.find_last_of(L'\\') + 1, 10));

  // The first run, killed.
  std::vector<int> shown;
  {
    TConnectedProgram first(path);
    if (first.window == nullptr) return;
    shown = Watch(first.window, kShownBeforeKill);
    first.Kill();
  }
  std::printf("killed with TerminateProcess after showing %s\n", Join(shown).c_str());
  if (!CHECK(shown.size() >= kShownBeforeKill)) return;
  const std::string before = ReadAll(dayFile);
  const std::vector<int> stored = RowValues(before, day);
  const std::vector<int> kept = Runs(stored);
  std::printf("after the kill %s holds the values %s\n", driver::Utf8(dayFile).c_str(),
              Join(kept).c_str());
  // Every value shown is stored, in order; only the last reading may be
  // missing, and a reading that came after the last look may be there.
  const std::vector<int> allButLast(shown.begin(), shown.end() - 1);
  const std::optional<std::size_t> at = Find(kept, allButLast);
  if (CHECK(at.has_value())) {
    const std::vector<int> rest(kept.begin() + static_cast<std::ptrdiff_t>(*at + allButLast.size()),
                                kept.end());
    const int last = shown.back();
    const bool tail =
        rest.empty() || rest == std::vector<int>{last} || rest == std::vector<int>{last, last + 1};
    if (!CHECK(tail)) std::printf("   after the values shown: %s\n", Join(rest).c_str());
  }
  if (!CHECK(!stored.empty())) return;
  const int killedMinimum = *std::min_element(stored.begin(), stored.end());
  const int killedMaximum = *std::max_element(stored.begin(), stored.end());

  // Started again: the sensor has gone on to higher values, yet the history
  // window's minimum is the killed run's.
  TConnectedProgram again(path);
  if (again.window == nullptr) return;
  const std::vector<int> shownAgain = Watch(again.window, kShownAfterRestart);
  std::printf("restarted, showing %s\n", Join(shownAgain).c_str());
  CHECK(std::all_of(shownAgain.begin(), shownAgain.end(),
                    [&](int value) { return value > killedMinimum; }));
  HWND history = ShowHistory(again);
  if (history != nullptr) {
    const auto covers = [&] {
      const std::optional<int> minimum = Stat(history, "Минимум");
      const std::optional<int> maximum = Stat(history, "Максимум");
      return minimum == killedMinimum && maximum.has_value() &&
             *maximum >= std::max(killedMaximum, shownAgain.back());
    };
    if (CHECK(WaitFor(kHistoryWaitMs, covers))) {
      std::printf(
          "history window after the restart: \"Минимум\" %d °C (the killed run's), "
          "\"Максимум\" %d °C\n",
          Stat(history, "Минимум").value_or(-1), Stat(history, "Максимум").value_or(-1));
    } else {
      std::printf("   the killed run's values: %d to %d\n", killedMinimum, killedMaximum);
      PrintTexts(history);
    }
    ::PostMessageW(history, WM_CLOSE, 0, 0);
    CHECK(WaitFor(kHistoryWaitMs, [history] { return !::IsWindow(history); }));
  }
  const std::optional<int> lastShown = ShownValue(again.window);
  again.Close();

  // Closed normally: what the killed run left stays, the new run follows.
  const std::string after = ReadAll(dayFile);
  if (!CHECK(after.compare(0, before.size(), before) == 0)) {
    std::printf("   the day file no longer begins with what the killed run left\n");
  }
  const std::vector<int> all = RowValues(after, day);
  const std::vector<int> added =
      Runs(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(stored.size()), all.end()));
  std::printf("closed: the new run appended the values %s\n", Join(added).c_str());
  if (!CHECK(Find(added, shownAgain).has_value())) {
    std::printf("   the restarted window showed %s\n", Join(shownAgain).c_str());
  }
  // The value shown as the window closed is written too.
  if (lastShown) CHECK(Find(added, {*lastShown}).has_value());
  std::size_t headers = 0;
  for (std::size_t next = after.find(kHeader); next != std::string::npos;
       next = after.find(kHeader, next + 1)) {
    ++headers;
  }
  CHECK_EQ(headers, 1u);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: store_e2e_driver <path of btthermo.exe>\n");
    return 2;
  }
  RememberCom3();
  check::Run("the readings kept on disk survive TerminateProcess and reach the history window",
             [&] { KilledThenRestarted(argv[1]); });
  return check::Summary();
}
