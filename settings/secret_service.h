// The MQTT password in the desktop's Secret Service (Linux, through
// libsecret), under the schema "io.github.btthermo.Mqtt".  Every call is
// bounded in time: a session bus or a service that does not answer soon
// counts as none, and the caller falls back to its file.
#pragma once

#include <optional>
#include <string>

namespace btthermo::settings::secret_service {

// What an item is filed under: the settings file it belongs to, and the
// broker's host, the user and the device id it is for.
struct TSecretKey {
  std::string SettingsFile, Host, User, DeviceId;
};

// A Secret Service runs on the session bus or can be started there.  No
// session bus at all (DBUS_SESSION_BUS_ADDRESS unset or empty and no
// $XDG_RUNTIME_DIR/bus): false at once, and no bus is ever launched.
bool Available();

// Keeps `password` under `key` in the default collection, replacing any
// item of the same settings file.  False when it could not.
bool Store(const TSecretKey& key, const std::string& password);

// The password kept under `key`; nothing when none is, or no answer came.
std::optional<std::string> Lookup(const TSecretKey& key);

// Removes every item of the settings file.  False when it could not ask.
bool Clear(const std::string& settingsFile);

}  // namespace btthermo::settings::secret_service
