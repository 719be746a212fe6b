// End-to-end test of the one running copy of the real btthermo.exe, from
// outside.  The settings are emptied first (no port, no tray icon).
//
//   - A first copy runs; its window minimised, the program is started
//     again with no argument: that start ends with exit code 0 within a
//     few seconds, there is still one window of the program's class
//     ("TForm1") on the desktop, and the first copy's window is restored
//     and in the foreground.  Hidden (as in the tray), the same: shown and
//     in the foreground.
//   - Minimised again, a start with --minimized (what the Run value gives
//     at logon) ends with exit code 0 and leaves the window minimised.
//   - The first copy ended with TerminateProcess: the next start runs
//     normally, with a window of its own, and answers a later start in
//     turn; closed, it ends with exit code 0.
//
//   instance_e2e_driver.exe <path of btthermo.exe>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include "check.h"
#include "driver.h"

namespace {

using driver::TProgram;
using driver::WaitFor;

constexpr wchar_t kWindowClass[] = L"TForm1";
constexpr DWORD kHandOverMs = 10000;  // a later start's whole life
constexpr DWORD kShowMs = 10000;      // the window brought out

// The top-level windows of the program's class, shown or not, of any
// process.
int ClassWindows() {
  int count = 0;
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kWindowClass, nullptr); window != nullptr;
       window = ::FindWindowExW(nullptr, window, kWindowClass, nullptr)) {
    ++count;
  }
  return count;
}

// Starts the program with `argument` (if any) and waits for it to end;
// its exit code, or -1 when it did not end within kHandOverMs.
long LaterStart(const wchar_t* path, const wchar_t* argument = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring commandLine = L"\"" + std::wstring(path) + L"\"";
  if (argument != nullptr) commandLine += L" " + std::wstring(argument);
  PROCESS_INFORMATION process{};
  if (!CHECK(::CreateProcessW(path, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process))) {
    return -1;
  }
  long code = -1;
  if (::WaitForSingleObject(process.hProcess, kHandOverMs) == WAIT_OBJECT_0) {
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    code = static_cast<long>(exitCode);
  } else {
    std::printf("   the later start still runs after %lu ms\n", kHandOverMs);
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, kHandOverMs);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

void Minimise(HWND window) {
  ::ShowWindow(window, SW_MINIMIZE);
  CHECK(WaitFor(kShowMs, [window] { return ::IsIconic(window) != FALSE; }));
}

// A later start with no argument brings `window` out: restored, shown, in
// the foreground, and no second window of the class comes of it.
void BroughtOutByLaterStart(const wchar_t* path, HWND window) {
  CHECK_EQ(LaterStart(path), 0L);
  CHECK_EQ(ClassWindows(), 1);
  CHECK(WaitFor(kShowMs, [window] {
    return ::IsWindowVisible(window) && !::IsIconic(window) && ::GetForegroundWindow() == window;
  }));
  CHECK(::IsWindowVisible(window));
  CHECK(!::IsIconic(window));
}

void LaterStartsHandOver(const wchar_t* path) {
  TProgram first(path);
  if (first.window == nullptr) return;
  CHECK_EQ(ClassWindows(), 1);

  std::printf("   minimised, then started again\n");
  Minimise(first.window);
  BroughtOutByLaterStart(path, first.window);

  std::printf("   hidden, then started again\n");
  ::ShowWindow(first.window, SW_HIDE);
  CHECK(WaitFor(kShowMs, [&first] { return !::IsWindowVisible(first.window); }));
  BroughtOutByLaterStart(path, first.window);

  std::printf("   minimised, then started with --minimized\n");
  Minimise(first.window);
  CHECK_EQ(LaterStart(path, L"--minimized"), 0L);
  CHECK_EQ(ClassWindows(), 1);
  CHECK(::IsIconic(first.window));
  CHECK_EQ(::WaitForSingleObject(first.process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  std::printf("   ended by TerminateProcess, then started again\n");
  first.Kill();
  CHECK(WaitFor(kShowMs, [] { return ClassWindows() == 0; }));
  TProgram again(path);
  if (again.window == nullptr) return;
  CHECK_EQ(ClassWindows(), 1);
  Minimise(again.window);
  BroughtOutByLaterStart(path, again.window);
  again.Close();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: instance_e2e_driver <path of btthermo.exe>\n");
    return 2;
  }
  { driver::TSettings fresh(true); }  // no port, no tray icon
  check::Run("a later start hands over to the running copy, also after TerminateProcess",
             [&] { LaterStartsHandOver(argv[1]); });
  return check::Summary();
}
