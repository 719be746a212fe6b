// libsecret, and GIO and GObject with it, are opened on the first call
// that asks the Secret Service, not at the program's start: a start that
// asks nothing (no session bus, or no MQTT password) never loads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "settings/secret_service.h"

namespace btthermo::settings::secret_service {
namespace {

// Whether a library whose file name starts with `name` is mapped into this
// process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/" + name) != std::string::npos) return true;
  }
  return false;
}

TEST(SecretServiceLibrary, OpenedOnTheFirstCallThatAsksTheService) {
  ASSERT_TRUE(Mapped("libc.so")) << "the maps are read";
  EXPECT_FALSE(Mapped("libsecret-1.so"));
  EXPECT_FALSE(Mapped("libgio-2.0.so"));

  // No session bus at all: answered at once, and nothing opened.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(Available());
  EXPECT_FALSE(Lookup({"settings.ini", "broker", "user", "id"}).has_value());
  EXPECT_FALSE(Mapped("libsecret-1.so"));

  // A bus named but not there: the library is opened to ask it, and the
  // answer is still no service.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/btthermo-test-bus", 1);
  EXPECT_FALSE(Available());
  EXPECT_TRUE(Mapped("libsecret-1.so"));
  EXPECT_TRUE(Mapped("libgio-2.0.so"));
}

}  // namespace
}  // namespace btthermo::settings::secret_service
