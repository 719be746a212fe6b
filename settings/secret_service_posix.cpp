#include "secret_service.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "texts.h"

namespace btthermo::settings::secret_service {

namespace {

using namespace std::chrono_literals;

// How long a call may take before the Secret Service counts as absent: the
// question whether one is there, and one store, lookup or removal (which a
// service starting on demand, or one unlocking its keyring, needs).
constexpr auto kProbeTime = 1s;
constexpr auto kCallTime = 5s;
constexpr int kProbeMilliseconds = 1000;

const SecretSchema kSchema = {
    "io.github.btthermo.Mqtt",
    SECRET_SCHEMA_NONE,
    {{"settings_file", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"device_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Runs `work` on a thread of its own and waits at most `limit` for its
// result; nothing after that.  A call that overruns finishes by itself
// later, holding nothing of the caller's.
template <class T>
std::optional<T> WithinTime(std::function<T()> work, std::chrono::milliseconds limit) {
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
  std::future<T> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// A session bus to ask, where GLib would find one without launching it.
bool SessionBusExists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  struct stat status {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
         S_ISSOCK(status.st_mode);
}

// The bus's answer to a call of org.freedesktop.DBus naming the Secret
// Service: whether it is owned, or whether it is among the names the bus
// can start.
bool BusKnowsSecretService(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kProbeMilliseconds, nullptr, &error);
  if (owned == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean hasOwner = FALSE;
  g_variant_get(owned, "(b)", &hasOwner);
  g_variant_unref(owned);
  if (hasOwner) return true;
  GVariant* names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      kProbeMilliseconds, nullptr, &error);
  if (names == nullptr) {
    g_clear_error(&error);
    return false;
  }
  bool activatable = false;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name)) {
    if (g_strcmp0(name, "org.freedesktop.secrets") == 0) activatable = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return activatable;
}

}  // namespace

bool Available() {
  if (!SessionBusExists()) return false;
  return WithinTime<bool>(
             [] {
               GError* error = nullptr;
               GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
               if (bus == nullptr) {
                 g_clear_error(&error);
                 return false;
               }
               // The shared connection must not end the program when the
               // bus goes away.
               g_dbus_connection_set_exit_on_close(bus, FALSE);
               const bool known = BusKnowsSecretService(bus);
               g_object_unref(bus);
               return known;
             },
             kProbeTime)
      .value_or(false);
}

bool Store(const TSecretKey& key, const std::string& password) {
  if (!SessionBusExists()) return false;
  return WithinTime<bool>(
             [key, password] {
               GError* error = nullptr;
               secret_password_clear_sync(&kSchema, nullptr, &error, "settings_file",
                                          key.SettingsFile.c_str(), nullptr);
               g_clear_error(&error);
               const gboolean stored = secret_password_store_sync(
                   &kSchema, SECRET_COLLECTION_DEFAULT, kSecretLabel, password.c_str(),
                   nullptr, &error, "settings_file", key.SettingsFile.c_str(), "host",
                   key.Host.c_str(), "user", key.User.c_str(), "device_id",
                   key.DeviceId.c_str(), nullptr);
               g_clear_error(&error);
               return stored == TRUE;
             },
             kCallTime)
      .value_or(false);
}

std::optional<std::string> Lookup(const TSecretKey& key) {
  if (!SessionBusExists()) return std::nullopt;
  return WithinTime<std::optional<std::string>>(
             [key]() -> std::optional<std::string> {
               GError* error = nullptr;
               gchar* found = secret_password_lookup_sync(
                   &kSchema, nullptr, &error, "settings_file", key.SettingsFile.c_str(),
                   "host", key.Host.c_str(), "user", key.User.c_str(), "device_id",
                   key.DeviceId.c_str(), nullptr);
               g_clear_error(&error);
               if (found == nullptr) return std::nullopt;
               std::string password = found;
               secret_password_free(found);
               return password;
             },
             kCallTime)
      .value_or(std::nullopt);
}

bool Clear(const std::string& settingsFile) {
  if (!SessionBusExists()) return false;
  return WithinTime<bool>(
             [settingsFile] {
               GError* error = nullptr;
               secret_password_clear_sync(&kSchema, nullptr, &error, "settings_file",
                                          settingsFile.c_str(), nullptr);
               const bool asked = error == nullptr;
               g_clear_error(&error);
               return asked;
             },
             kCallTime)
      .value_or(false);
}

}  // namespace btthermo::settings::secret_service
