#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "folders.h"
#include "secret_service.h"
#include "settings.h"

namespace btthermo::settings {

namespace {

// The settings file may hold the MQTT password: it is its owner's alone.
constexpr history::TFile::TMode kPrivate = history::TFile::TMode::kReplacePrivate;

secret_service::TSecretKey SecretKeyOf(const std::string& file, const TSettings& settings) {
  return {file, settings.MqttHost, settings.MqttUser, settings.MqttDeviceId};
}

}  // namespace

std::string ConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config";
}

btthermo::TError MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return std::nullopt;
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? std::nullopt : btthermo::SystemFailure(ENOTDIR);
  }
  if (auto error = MakeFolders(history::FolderOf(folder))) return error;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return btthermo::SystemFailure(errno);
  return std::nullopt;
}

btthermo::TError ReplaceFile(const std::string& path, const std::string& text,
                             history::TFile::TMode mode) {
  if (auto error = MakeFolders(history::FolderOf(path))) return error;
  history::TFile file;
  if (auto error = file.Open(path, mode)) return error;
  if (auto error = file.Write(text)) return error;  // Close removes the temporary
  return file.Commit();
}

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

TPasswordPlace SystemPasswordPlace() {
  return secret_service::Available() ? TPasswordPlace::kSecretService
                                     : TPasswordPlace::kPrivateFile;
}

TSystemSettingsStore::TSystemSettingsStore(std::string where) : where_(std::move(where)) {}

std::string TSystemSettingsStore::DefaultLocation() {
  return ConfigFolder() + "/btthermo/settings.ini";
}

TSettings TSystemSettingsStore::Load() const {
  // A save killed midway may have left its temporary file (with the
  // password in it): the program's start clears it away.
  history::RemoveStaleTemporaries(where_);
  std::string text;
  if (history::ReadWholeFile(where_, text)) return {};  // missing or unreadable
  bool inKeyring = false;
  TSettings settings = ParseSettings(text, &inKeyring);
  secretMayBeKept_ = inKeyring;
  secretUnread_ = false;
  keptSecret_.reset();
  if (!settings.MqttPassword.empty()) {
    // A password in the file is for its owner's eyes only.
    struct stat status {};
    if (::stat(where_.c_str(), &status) == 0 && (status.st_mode & 077) != 0) {
      ::chmod(where_.c_str(), status.st_mode & 0700);
    }
  } else if (inKeyring) {
    const secret_service::TSecretKey key = SecretKeyOf(where_, settings);
    if (auto password = secret_service::Lookup(key)) {
      settings.MqttPassword = *password;
      keptSecret_ = TKeptSecret{key.Host, key.User, key.DeviceId, *password};
    } else {
      secretUnread_ = true;
    }
  }
  return settings;
}

btthermo::TError TSystemSettingsStore::Save(const TSettings& settings) {
  const secret_service::TSecretKey key = SecretKeyOf(where_, settings);
  const TKeptSecret wanted{key.Host, key.User, key.DeviceId, settings.MqttPassword};
  bool inKeyring = false;
  if (settings.MqttPassword.empty() && secretUnread_) {
    // The keyring did not answer when the settings were read: its password
    // stays there for the next run rather than being lost.
    return ReplaceFile(where_, FormatSettings(settings, true), kPrivate);
  }
  secretUnread_ = false;
  if (!settings.MqttPassword.empty()) {
    if (keptSecret_ == wanted) {
      inKeyring = true;  // there already
    } else if (refusedSecret_ != wanted && secret_service::Available()) {
      if (secret_service::Store(key, settings.MqttPassword)) {
        inKeyring = true;
        keptSecret_ = wanted;
        secretMayBeKept_ = true;
      } else {
        // A locked keyring whose prompt was dismissed, say: not asked again
        // for the same password at every save.
        refusedSecret_ = wanted;
      }
    }
  }
  if (!inKeyring && (secretMayBeKept_ || keptSecret_)) {
    // No password, or one in the file now: none left behind in the keyring.
    if (secret_service::Available() && secret_service::Clear(where_)) {
      secretMayBeKept_ = false;
    }
    keptSecret_.reset();
  }
  return ReplaceFile(where_, FormatSettings(settings, inKeyring), kPrivate);
}

}  // namespace btthermo::settings
