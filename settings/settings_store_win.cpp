#include "folders.h"
#include "base/win.h"
#include "base/wide_text.h"
#include "setting_fields.h"
#include "settings.h"

#include <dpapi.h>

#include <vector>

namespace btthermo::settings {

namespace {

std::optional<std::string> ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return Narrow(text);
}

// A REG_DWORD value; anything else (missing, another type) is none.
std::optional<DWORD> ReadNumber(HKEY key, const wchar_t* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> ReadInRange(HKEY key, const wchar_t* name, int lowest, int highest) {
  const std::optional<DWORD> value = ReadNumber(key, name);
  if (!value || *value < static_cast<DWORD>(lowest) || *value > static_cast<DWORD>(highest)) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

LONG WriteText(HKEY key, const wchar_t* name, const std::string& text) {
  const std::wstring wide = Widen(text);
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

LONG WriteNumber(HKEY key, const wchar_t* name, DWORD value) {
  return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LONG WriteOptional(HKEY key, const wchar_t* name, const std::optional<int>& value) {
  if (value) return WriteNumber(key, name, static_cast<DWORD>(*value));
  const LONG result = ::RegDeleteValueW(key, name);
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG DeleteValue(HKEY key, const wchar_t* name) {
  const LONG result = ::RegDeleteValueW(key, name);
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// The MQTT password sealed for the current user with DPAPI, as a REG_BINARY
// value; no password: no value.
constexpr const wchar_t* kPasswordValue = L"mqtt_password";
constexpr const wchar_t* kPasswordDescription = L"btthermo MQTT password";

LONG WritePassword(HKEY key, const std::string& password) {
  if (password.empty()) return DeleteValue(key, kPasswordValue);
  DATA_BLOB plain{static_cast<DWORD>(password.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
  DATA_BLOB sealed{};
  if (!::CryptProtectData(&plain, kPasswordDescription, nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
    return static_cast<LONG>(::GetLastError());
  }
  const LONG result =
      ::RegSetValueExW(key, kPasswordValue, 0, REG_BINARY, sealed.pbData, sealed.cbData);
  ::SecureZeroMemory(sealed.pbData, sealed.cbData);
  ::LocalFree(sealed.pbData);
  return result;
}

// The password; empty when there is none, or it cannot be unsealed (another
// user's, another machine's, damaged).
std::string ReadPassword(HKEY key) {
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(key, kPasswordValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_BINARY || size == 0) {
    return {};
  }
  std::vector<BYTE> blob(size);
  if (::RegQueryValueExW(key, kPasswordValue, nullptr, &type, blob.data(), &size) !=
          ERROR_SUCCESS ||
      type != REG_BINARY) {
    return {};
  }
  DATA_BLOB sealed{size, blob.data()};
  DATA_BLOB plain{};
  if (!::CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain)) {
    return {};
  }
  std::string password(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
  ::SecureZeroMemory(plain.pbData, plain.cbData);
  ::LocalFree(plain.pbData);
  return password;
}

bool HasValue(HKEY key, const wchar_t* name) {
  return ::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The value a setting is kept in: its name, or the one it had before while
// only that is there.
const wchar_t* NameToRead(HKEY key, const wchar_t* name, const wchar_t* oldName) {
  return oldName == nullptr || HasValue(key, name) || !HasValue(key, oldName) ? name : oldName;
}

// A setting from the registry; missing, another type or out of range: the
// default (a number without one: none).
template <TSettingKind Kind, typename T>
void ReadValue(HKEY key, const wchar_t* name, T& field, int lowest, int highest,
               const T& fallback) {
  if constexpr (Kind == TSettingKind::kSecret) {
    field = ReadPassword(key);
  } else if constexpr (Kind == TSettingKind::kFlag) {
    const std::optional<DWORD> value = ReadNumber(key, name);
    field = value ? *value == 1 : fallback;  // 1: on; any other number: off
  } else if constexpr (Kind == TSettingKind::kNumber) {
    field = ReadInRange(key, name, lowest, highest).value_or(fallback);
  } else if constexpr (Kind == TSettingKind::kOptional) {
    field = ReadInRange(key, name, lowest, highest);
  } else {
    field = ReadText(key, name).value_or(fallback);
  }
}

template <TSettingKind Kind, typename T>
LONG WriteValue(HKEY key, const wchar_t* name, const T& field) {
  if constexpr (Kind == TSettingKind::kSecret) {
    return WritePassword(key, field);
  } else if constexpr (Kind == TSettingKind::kFlag) {
    return WriteNumber(key, name, field ? 1 : 0);
  } else if constexpr (Kind == TSettingKind::kNumber) {
    return WriteNumber(key, name, static_cast<DWORD>(field));
  } else if constexpr (Kind == TSettingKind::kOptional) {
    return WriteOptional(key, name, field);
  } else {
    return WriteText(key, name, field);
  }
}

}  // namespace

std::string ComputerName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) {
    size = 256;
    if (!::GetComputerNameW(name, &size) || size == 0) return "localhost";
  }
  return Narrow(std::wstring(name, size));
}

TPasswordPlace SystemPasswordPlace() { return TPasswordPlace::kDpapi; }

std::string ConfigFolder() { return {}; }

btthermo::TError MakeFolders(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  if (::CreateDirectoryW(Widen(folder).c_str(), nullptr) ||
      ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return std::nullopt;
  }
  return btthermo::SystemFailure(::GetLastError());
}

btthermo::TError ReplaceFile(const std::string& path, const std::string& text,
                             history::TFile::TMode mode) {
  history::TFile file;
  if (auto error = file.Open(path, mode)) return error;
  if (auto error = file.Write(text)) return error;
  return file.Commit();
}

TSystemSettingsStore::TSystemSettingsStore(std::string where) : where_(std::move(where)) {}

std::string TSystemSettingsStore::DefaultLocation() { return "Software\\btthermo"; }

TSettings TSystemSettingsStore::Load() const {
  TSettings settings;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, Widen(where_).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return settings;
  }
  const TSettings defaults;
#define BTTHERMO_READ(Member, Kind, Key, OldName, Lowest, Highest)                               \
  ReadValue<TSettingKind::Kind>(key, NameToRead(key, L"" Key, OldName), settings.Member, Lowest, \
                                Highest, defaults.Member);
  BTTHERMO_SETTING_FIELDS(BTTHERMO_READ)
#undef BTTHERMO_READ
  ::RegCloseKey(key);
  KeepValid(settings);
  return settings;
}

btthermo::TError TSystemSettingsStore::Save(const TSettings& settings) {
  HKEY key = nullptr;
  LONG result = ::RegCreateKeyExW(HKEY_CURRENT_USER, Widen(where_).c_str(), 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return btthermo::SystemFailure(result);
  const auto keep = [&result](LONG step) {
    if (step != ERROR_SUCCESS && result == ERROR_SUCCESS) result = step;
  };
  // Each setting under its name; the name it had before goes.
#define BTTHERMO_WRITE(Member, Kind, Key, OldName, Lowest, Highest)    \
  keep(WriteValue<TSettingKind::Kind>(key, L"" Key, settings.Member)); \
  if (const wchar_t* oldName = OldName) keep(DeleteValue(key, oldName));
  BTTHERMO_SETTING_FIELDS(BTTHERMO_WRITE)
#undef BTTHERMO_WRITE
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS) return btthermo::SystemFailure(result);
  return std::nullopt;
}

}  // namespace btthermo::settings
