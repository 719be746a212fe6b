// The MQTT password in a real Secret Service: gnome-keyring on a private
// session bus, started by secret_service_test.sh, which runs the
// SecretService tests there and the NoSecretService tests on a second
// private bus where no one provides the service (and nothing can be
// started).  Never the user's bus or keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/settings.h"
#include "tests/shared/settings_cases.h"

namespace btthermo::settings {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The schema as the keyring has it, read from outside the store.
const SecretSchema kSchema = {
    "io.github.btthermo.Mqtt",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"settings_file", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// The password the keyring holds for a settings file, asked directly.
std::optional<std::string> InKeyring(const std::string& file) {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&kSchema, nullptr, &error, "settings_file",
                                             file.c_str(), nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  if (found == nullptr) return std::nullopt;
  std::string password = found;
  secret_password_free(found);
  return password;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus != nullptr && std::getenv("BTTHERMO_TEST_PRIVATE_BUS") != nullptr &&
                std::string(bus) == std::getenv("BTTHERMO_TEST_PRIVATE_BUS"))
        << "run by tests/settings/secret_service_test.sh, on its private bus";
    char pattern[] = "/tmp/btthermo-keyring-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = (folder_ / "btthermo/settings.ini").string();
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
  std::string file_;
};

using SecretService = KeyringTest;
using NoSecretService = KeyringTest;

TEST_F(SecretService, KeepsThePasswordOutOfTheFile) {
  EXPECT_EQ(SystemPasswordPlace(), TPasswordPlace::kSecretService);
  TSystemSettingsStore store(file_);
  const TSettings everything = cases::Everything();
  ASSERT_EQ(store.Save(everything), std::nullopt);
  std::string text = ReadText(file_);
  EXPECT_EQ(text.find("пароль"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmqtt_password_keyring=1\n"), std::string::npos) << text;
  EXPECT_EQ(InKeyring(file_), everything.MqttPassword);
  // Read back by a store that knows nothing yet.
  EXPECT_EQ(TSystemSettingsStore(file_).Load(), everything);

  // A new password replaces the item; another broker files it anew.
  TSettings changed = everything;
  changed.MqttPassword = "новый";
  changed.MqttHost = "other-broker";
  ASSERT_EQ(store.Save(changed), std::nullopt);
  EXPECT_EQ(InKeyring(file_), "новый");
  EXPECT_EQ(TSystemSettingsStore(file_).Load(), changed);

  // Another settings file's password is its own.
  const std::string other = (folder_ / "other.ini").string();
  TSettings second = everything;
  second.MqttPassword = "второй";
  ASSERT_EQ(TSystemSettingsStore(other).Save(second), std::nullopt);
  EXPECT_EQ(TSystemSettingsStore(file_).Load(), changed);
  EXPECT_EQ(TSystemSettingsStore(other).Load(), second);

  // No password: the item goes, and so does the mark.
  changed.MqttPassword.clear();
  TSystemSettingsStore fresh(file_);
  fresh.Load();
  ASSERT_EQ(fresh.Save(changed), std::nullopt);
  EXPECT_EQ(InKeyring(file_), std::nullopt);
  text = ReadText(file_);
  EXPECT_EQ(text.find("mqtt_password"), std::string::npos) << text;
  EXPECT_EQ(TSystemSettingsStore(file_).Load(), changed);
  EXPECT_EQ(InKeyring(other), "второй");
}

TEST_F(NoSecretService, ABusWithoutOneFallsBackToThePrivateFile) {
  EXPECT_EQ(SystemPasswordPlace(), TPasswordPlace::kPrivateFile);
  TSystemSettingsStore store(file_);
  ASSERT_EQ(store.Save(cases::Everything()), std::nullopt);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadText(file_).find("mqtt_password_keyring"), std::string::npos);
  EXPECT_NE(ReadText(file_).find("\nmqtt_password="), std::string::npos);
  EXPECT_EQ(TSystemSettingsStore(file_).Load(), cases::Everything());
}

}  // namespace
}  // namespace btthermo::settings
