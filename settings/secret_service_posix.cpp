#include "secret_service.h"

#include <dlfcn.h>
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

const SecretSchema kSchema = {"io.github.btthermo.Mqtt",
                              SECRET_SCHEMA_NONE,
                              {{"settings_file", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"device_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Debian's libsecret-1-0 (its run-time name; the package depends on it).
// It brings GIO and GObject with it, whose loading and set-up is a good
// part of a bare window's start-up: opened on first use, it costs nothing
// to a start that asks the Secret Service nothing.
constexpr const char* kLibraryName = "libsecret-1.so.0";

// The functions used here, each under its own name: libsecret's, and
// those of GIO, GObject and GLib, which the library is linked with.
// clang-format off
#define BTTHERMO_SECRET_FUNCTIONS(F)                                                   \
  F(secret_password_clear_sync) F(secret_password_store_sync)                         \
  F(secret_password_lookup_sync) F(secret_password_free) F(g_bus_get_sync)            \
  F(g_dbus_connection_set_exit_on_close) F(g_dbus_connection_call_sync)               \
  F(g_object_unref) F(g_clear_error) F(g_variant_new) F(g_variant_get)                \
  F(g_variant_unref) F(g_variant_type_checked_) F(g_variant_iter_loop)                \
  F(g_variant_iter_free) F(g_strcmp0)
// clang-format on

// libsecret, opened once, on first use; its functions are all null when it
// could not be opened, and the Secret Service then counts as absent.
struct TLibrary {
#define BTTHERMO_MEMBER(name) decltype(&::name) name = nullptr;
  BTTHERMO_SECRET_FUNCTIONS(BTTHERMO_MEMBER)
#undef BTTHERMO_MEMBER
  bool Opened = false;
};

const TLibrary& Lib() {
  static const TLibrary library = [] {
    TLibrary opened;
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return opened;
    bool complete = true;
#define BTTHERMO_FIND(name)                                                \
  opened.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  complete = complete && opened.name != nullptr;
    BTTHERMO_SECRET_FUNCTIONS(BTTHERMO_FIND)
#undef BTTHERMO_FIND
    if (!complete) return TLibrary{};  // none of it, rather than a part
    opened.Opened = true;
    return opened;  // the handle stays open for the program's life
  }();
  return library;
}
#undef BTTHERMO_SECRET_FUNCTIONS

// GLib's macro, with the function it expands to taken from the library.
const GVariantType* VariantType(const char* text) { return Lib().g_variant_type_checked_(text); }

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
  return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The bus's answer to a call of org.freedesktop.DBus naming the Secret
// Service: whether it is owned, or whether it is among the names the bus
// can start.
bool BusKnowsSecretService(GDBusConnection* bus) {
  const TLibrary& lib = Lib();
  GError* error = nullptr;
  GVariant* owned = lib.g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      lib.g_variant_new("(s)", "org.freedesktop.secrets"), VariantType("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kProbeMilliseconds, nullptr, &error);
  if (owned == nullptr) {
    lib.g_clear_error(&error);
    return false;
  }
  gboolean hasOwner = FALSE;
  lib.g_variant_get(owned, "(b)", &hasOwner);
  lib.g_variant_unref(owned);
  if (hasOwner) return true;
  GVariant* names = lib.g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, VariantType("(as)"), G_DBUS_CALL_FLAGS_NONE,
      kProbeMilliseconds, nullptr, &error);
  if (names == nullptr) {
    lib.g_clear_error(&error);
    return false;
  }
  bool activatable = false;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  lib.g_variant_get(names, "(as)", &iter);
  while (lib.g_variant_iter_loop(iter, "&s", &name)) {
    if (lib.g_strcmp0(name, "org.freedesktop.secrets") == 0) activatable = true;
  }
  lib.g_variant_iter_free(iter);
  lib.g_variant_unref(names);
  return activatable;
}

}  // namespace

bool Available() {
  if (!SessionBusExists() || !Lib().Opened) return false;
  return WithinTime<bool>(
             [] {
               const TLibrary& lib = Lib();
               GError* error = nullptr;
               GDBusConnection* bus = lib.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
               if (bus == nullptr) {
                 lib.g_clear_error(&error);
                 return false;
               }
               // The shared connection must not end the program when the
               // bus goes away.
               lib.g_dbus_connection_set_exit_on_close(bus, FALSE);
               const bool known = BusKnowsSecretService(bus);
               lib.g_object_unref(bus);
               return known;
             },
             kProbeTime)
      .value_or(false);
}

bool Store(const TSecretKey& key, const std::string& password) {
  if (!SessionBusExists() || !Lib().Opened) return false;
  return WithinTime<bool>(
             [key, password] {
               const TLibrary& lib = Lib();
               GError* error = nullptr;
               lib.secret_password_clear_sync(&kSchema, nullptr, &error, "settings_file",
                                              key.SettingsFile.c_str(), nullptr);
               lib.g_clear_error(&error);
               const gboolean stored = lib.secret_password_store_sync(
                   &kSchema, SECRET_COLLECTION_DEFAULT, kSecretLabel, password.c_str(), nullptr,
                   &error, "settings_file", key.SettingsFile.c_str(), "host", key.Host.c_str(),
                   "user", key.User.c_str(), "device_id", key.DeviceId.c_str(), nullptr);
               lib.g_clear_error(&error);
               return stored == TRUE;
             },
             kCallTime)
      .value_or(false);
}

std::optional<std::string> Lookup(const TSecretKey& key) {
  if (!SessionBusExists() || !Lib().Opened) return std::nullopt;
  return WithinTime<std::optional<std::string>>(
             [key]() -> std::optional<std::string> {
               const TLibrary& lib = Lib();
               GError* error = nullptr;
               gchar* found = lib.secret_password_lookup_sync(
                   &kSchema, nullptr, &error, "settings_file", key.SettingsFile.c_str(), "host",
                   key.Host.c_str(), "user", key.User.c_str(), "device_id", key.DeviceId.c_str(),
                   nullptr);
               lib.g_clear_error(&error);
               if (found == nullptr) return std::nullopt;
               std::string password = found;
               lib.secret_password_free(found);
               return password;
             },
             kCallTime)
      .value_or(std::nullopt);
}

bool Clear(const std::string& settingsFile) {
  if (!SessionBusExists() || !Lib().Opened) return false;
  return WithinTime<bool>(
             [settingsFile] {
               const TLibrary& lib = Lib();
               GError* error = nullptr;
               lib.secret_password_clear_sync(&kSchema, nullptr, &error, "settings_file",
                                              settingsFile.c_str(), nullptr);
               const bool asked = error == nullptr;
               lib.g_clear_error(&error);
               return asked;
             },
             kCallTime)
      .value_or(false);
}

}  // namespace btthermo::settings::secret_service
