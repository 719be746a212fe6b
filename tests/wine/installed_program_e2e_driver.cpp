// Checks an installed btthermo from its Start-menu shortcut: the shortcut
// leads to the installed btthermo.exe, which starts, shows its window and
// ends when the window is closed.  While it runs, a silent uninstall refuses
// and leaves the program in place.  Run by tests/wine/installer_test.sh
// after a silent install.
//
//   installed_program_e2e_driver.exe <shortcut .lnk> <installed btthermo.exe>
//                               <its uninstall.exe>
//
// Prints the time from start to window shown as a figure.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <string>

#include "check.h"
#include "driver.h"

namespace {

using driver::Utf8;

const wchar_t kTitle[] = L"Температура (Bluetooth)";
constexpr DWORD kWindowWaitMs = 30000;
constexpr DWORD kExitWaitMs = 10000;
constexpr DWORD kUninstallWaitMs = 30000;

// The full path of a file, with Windows' own spelling of each part, so that
// two names of one file compare equal.
std::wstring LongPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  if (::GetLongPathNameW(path.c_str(), buffer, MAX_PATH) == 0) return path;
  return buffer;
}

// Where the shortcut leads, or "" when it cannot be read.
std::wstring ShortcutTarget(const std::wstring& shortcut) {
  IShellLinkW* link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
    return {};
  }
  std::wstring target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH))) {
      target = path;
    }
    file->Release();
  }
  link->Release();
  return target;
}

// Runs the uninstaller silently in place (_?= keeps it from copying itself
// to a temporary folder and returning at once) and gives its exit code, or
// -1 when it could not be run or did not end in time.
long UninstallInPlace(const std::wstring& uninstaller, const std::wstring& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring commandLine = L"\"" + uninstaller + L"\" /S _?=" + folder;
  if (!::CreateProcessW(uninstaller.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  long result = -1;
  if (::WaitForSingleObject(process.hProcess, kUninstallWaitMs) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    result = static_cast<long>(exitCode);
  } else {
    ::TerminateProcess(process.hProcess, 1);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return result;
}

HWND WaitForWindow(DWORD processId, DWORD startTick) {
  HWND window = nullptr;
  driver::WaitFor(
      kWindowWaitMs,
      [&] {
        window = driver::FindProcessWindow(processId, nullptr, kTitle);
        return window != nullptr;
      },
      startTick);
  return window;
}

void StartAndClose(const std::wstring& program, const std::wstring& uninstaller) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring commandLine = L"\"" + program + L"\"";
  const DWORD startTick = ::GetTickCount();
  if (!CHECK(::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &process))) {
    std::printf("   cannot start %s (error %lu)\n", Utf8(program).c_str(),
                static_cast<unsigned long>(::GetLastError()));
    return;
  }
  HWND window = WaitForWindow(process.dwProcessId, startTick);
  if (CHECK(window != nullptr)) {
    std::printf("figure: the installed program's window shown %lu ms after start\n",
                static_cast<unsigned long>(::GetTickCount() - startTick));
    // The uninstaller cannot remove a running program: it stops, with an
    // error, and the program stays.
    const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
    const long uninstalled = UninstallInPlace(uninstaller, folder);
    if (!CHECK(uninstalled > 0)) {
      std::printf("   the uninstaller ended with %ld while the program ran\n", uninstalled);
    }
    CHECK(::GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES);
    CHECK(::GetFileAttributesW(uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES);
    CHECK(::IsWindow(window));

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK_EQ(::WaitForSingleObject(process.hProcess, kExitWaitMs), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    CHECK_EQ(exitCode, 0u);
  } else {
    std::printf("   no window \"%s\" of the installed program within %lu ms\n",
                Utf8(kTitle).c_str(), static_cast<unsigned long>(kWindowWaitMs));
  }
  if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::printf(
        "usage: installed_program_e2e_driver <shortcut .lnk> <installed btthermo.exe> "
        "<its uninstall.exe>\n");
    return 2;
  }
  const std::wstring shortcut = argv[1];
  const std::wstring program = argv[2];
  const std::wstring uninstaller = argv[3];
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  check::Run("the Start-menu shortcut leads to the installed program", [&] {
    const std::wstring target = ShortcutTarget(shortcut);
    if (!CHECK(!target.empty())) {
      std::printf("   cannot read the shortcut %s\n", Utf8(shortcut).c_str());
      return;
    }
    // File names on Windows ignore case.
    if (!CHECK(::lstrcmpiW(LongPath(target).c_str(), LongPath(program).c_str()) == 0)) {
      std::printf("   the shortcut leads to %s, not to %s\n", Utf8(target).c_str(),
                  Utf8(program).c_str());
    }
  });
  check::Run(
      "the installed program shows its window, is kept by the uninstaller while "
      "it runs, and ends when it is closed",
      [&] { StartAndClose(program, uninstaller); });

  ::CoUninitialize();
  return check::Summary();
}
