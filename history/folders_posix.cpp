// The user's documents folder and the program's data folder on Linux and
// other XDG desktops.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "folders.h"
#include "history_view.h"

namespace btthermo::history {

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR in
// ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs; the home folder when
// neither names a folder that exists.
std::string DocumentsFolder() {
  const char* homeValue = std::getenv("HOME");
  const std::string home = homeValue != nullptr ? homeValue : "";
  const char* configValue = std::getenv("XDG_CONFIG_HOME");
  const std::string config =
      configValue != nullptr && *configValue == '/' ? std::string(configValue) : home + "/.config";
  const auto documents =
      XdgDocumentsDir(std::getenv("XDG_DOCUMENTS_DIR"), ReadText(config + "/user-dirs.dirs"), home);
  if (documents && IsFolder(*documents)) return *documents;
  return home;
}

}  // namespace btthermo::history

namespace btthermo::history {

std::string DataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && *data == '/') return std::string(data) + "/btthermo";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/btthermo";
}

// Linux keeps no names for devices outside /dev.
std::string ReservedNameSafe(std::string name) { return name; }

}  // namespace btthermo::history
