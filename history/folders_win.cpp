// The user's documents folder and the program's data folder on Windows:
// the known folders Documents and LocalAppData.
// shell32 and ole32 are loaded when asked, so the program imports nothing
// beyond the few system DLLs it always needs.
#include "base/win.h"

#include "folders.h"
#include "history_view.h"

namespace btthermo::history {

namespace {

// FOLDERID_Documents, {FDD39AD0-238F-46AF-ADB4-6C85480369C7}.
const GUID kDocuments = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

template <typename T>
T Function(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// FOLDERID_LocalAppData, {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}.
const GUID kLocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// SHGetKnownFolderPath(id); empty when the system has none.
std::string KnownFolder(const GUID& id) {
  using TGetKnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
  using TFree = void(WINAPI*)(LPVOID);
  std::string folder;
  HMODULE shell = ::LoadLibraryW(L"shell32.dll");
  HMODULE ole = ::LoadLibraryW(L"ole32.dll");
  const auto get = Function<TGetKnownFolderPath>(shell, "SHGetKnownFolderPath");
  const auto free = Function<TFree>(ole, "CoTaskMemFree");
  PWSTR path = nullptr;
  if (get != nullptr && get(id, 0, nullptr, &path) == S_OK && path != nullptr) {
    folder = Utf8(path);
  }
  if (path != nullptr && free != nullptr) free(path);
  if (ole != nullptr) ::FreeLibrary(ole);
  if (shell != nullptr) ::FreeLibrary(shell);
  return folder;
}

std::string Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD size = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return size > 0 && size < MAX_PATH ? Utf8(value) : std::string();
}

}  // namespace

// SHGetKnownFolderPath(FOLDERID_Documents); the profile folder without it.
std::string DocumentsFolder() {
  std::string folder = KnownFolder(kDocuments);
  if (!folder.empty()) return folder;
  return Environment(L"USERPROFILE");
}

// SHGetKnownFolderPath(FOLDERID_LocalAppData), else %LOCALAPPDATA%, with
// "\\btthermo" after it.
std::string DataFolder() {
  std::string folder = KnownFolder(kLocalAppData);
  if (folder.empty()) folder = Environment(L"LOCALAPPDATA");
  return folder + "\\btthermo";
}

std::string ReservedNameSafe(std::string name) {
  const std::size_t dot = name.find('.');
  std::string device = name.substr(0, dot);
  for (char& c : device) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool numbered = device.size() == 4 &&
                        (device.starts_with("COM") || device.starts_with("LPT")) &&
                        device[3] >= '0' && device[3] <= '9';
  const bool reserved =
      numbered || device == "CON" || device == "PRN" || device == "AUX" || device == "NUL";
  if (!reserved) return name;
  // The device's part, a '_', then the rest ("COM3.csv" -> "COM3_.csv").
  return name.substr(0, device.size()) + "_" + name.substr(device.size());
}

}  // namespace btthermo::history
