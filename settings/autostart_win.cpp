#include "autostart.h"
#include "base/win.h"
#include "base/wide_text.h"

namespace btthermo::settings {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"btthermo";

}  // namespace

std::string RunningProgramPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return Narrow(path);
}

std::string AutostartCommand(const std::string& program, bool minimized) {
  std::string command = "\"" + program + "\"";
  if (minimized) command += std::string(" ") + kMinimizedArgument;
  return command;
}

std::string AutostartLocation() {
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\btthermo";
}

btthermo::TError SetAutostart(bool on, const std::string& program, bool minimized) {
  HKEY key = nullptr;
  LONG result = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr);
  if (result != ERROR_SUCCESS) return btthermo::SystemFailure(result);
  if (on) {
    const std::wstring command = Widen(AutostartCommand(program, minimized));
    result =
        ::RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    result = ::RegDeleteValueW(key, kValueName);
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
  }
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS) return btthermo::SystemFailure(result);
  return std::nullopt;
}

std::string AutostartEntry() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring text(1024, L'\0');
  DWORD type = 0, size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const LONG result = ::RegQueryValueExW(key, kValueName, nullptr, &type,
                                         reinterpret_cast<BYTE*>(text.data()), &size);
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return {};
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return Narrow(text);
}

}  // namespace btthermo::settings
