#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "folders.h"
#include "settings.h"

namespace btthermo::settings {

namespace {

}  // namespace

std::string ConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config";
}

history::TError MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return std::nullopt;
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? std::nullopt : history::SystemFailure(ENOTDIR);
  }
  if (auto error = MakeFolders(history::FolderOf(folder))) return error;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return history::SystemFailure(errno);
  return std::nullopt;
}

history::TError ReplaceFile(const std::string& path, const std::string& text) {
  if (auto error = MakeFolders(history::FolderOf(path))) return error;
  history::TFile file;
  if (auto error = file.Open(path, history::TFile::TMode::Replace)) return error;
  if (auto error = file.Write(text)) return error;  // Close removes the temporary
  return file.Commit();
}

TSystemSettingsStore::TSystemSettingsStore(std::string where) : where_(std::move(where)) {}

std::string TSystemSettingsStore::DefaultLocation() {
  return ConfigFolder() + "/btthermo/settings.ini";
}

TSettings TSystemSettingsStore::Load() const {
  std::string text;
  if (history::ReadWholeFile(where_, text)) return {};  // missing or unreadable
  return ParseSettings(text);
}

history::TError TSystemSettingsStore::Save(const TSettings& settings) {
  return ReplaceFile(where_, FormatSettings(settings));
}

}  // namespace btthermo::settings
