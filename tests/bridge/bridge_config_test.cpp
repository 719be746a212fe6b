// The bridge's configuration: what a file gives, every error at its line,
// and the MQTT password's two places.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge_config.h"
#include "bridge/texts.h"

namespace btthermo::bridge {
namespace {

namespace fs = std::filesystem;
// Parse() hands this over only as the name that errors carry; the text parsed comes from the test
// itself.
const std::string kFile = "/etc/btthermo/bridge.conf";

TConfigResult Parse(const std::string& text) { return ParseBridgeConfig(text, kFile, "Cellar-Pi"); }

// The form of an error tied to a line: At(2, "x") is "/etc/btthermo/bridge.conf:2: x".
std::string At(int line, const std::string& what) {
  return kFile + ":" + std::to_string(line) + ": " + what;
}

TEST(BridgeConfig, ReadsEverySectionAndKey) {
  const TConfigResult result = Parse(
      "# a comment\n"
      "\n"
      "[mqtt]\n"
      "host = broker.lan \n"
      "port=8883\r\n"
      "user= bridge user\n"
      "tls=1\n"
      "prefix=ha\n"
      "id=cellar\n"
      "password_file=/etc/btthermo/mqtt-password\n"
      "[sensor kitchen]\n"
      "  # an indented comment\n"
      "port=/dev/serial/by-id/usb-FTDI-if00\n"
      "name=Кухня\\\\верх\n"
      "upper_limit=30\n"
      "lower_limit=5\n"
      "silence_minutes=10\n"
      "reminder_minutes=\n"
      "keep_days=366\n"
      "[sensor garage]\n"
      "port=COM3\n"
      "[sensor shed]\n"
      "bluetooth=aa:bb:cc:00:11:2f\n");
  // The errors are printed when parsing fails, and the test stops here because the next line
  // dereferences Config.
  ASSERT_TRUE(result.Config) << testing::PrintToString(result.Errors);
  const TBridgeConfig& config = *result.Config;
  // The blanks around the equals sign and after the value are dropped here, unlike the leading
  // blank of the user name below.
  EXPECT_EQ(config.Mqtt.Host, "broker.lan");
  // The line ends in \r\n; the carriage return does not spoil the number.
  EXPECT_EQ(config.Mqtt.Port, 8883);
  EXPECT_EQ(config.Mqtt.User, " bridge user");  // as typed
  EXPECT_TRUE(config.Mqtt.Tls);
  EXPECT_EQ(config.Mqtt.Prefix, "ha");
  EXPECT_EQ(config.Mqtt.Id, "cellar");
  EXPECT_EQ(config.Mqtt.PasswordFile, "/etc/btthermo/mqtt-password");
  EXPECT_EQ(config.Mqtt.PasswordFileLine, 10);
  ASSERT_EQ(config.Sensors.size(), 3u);
  const TSensorConfig& kitchen = config.Sensors[0];
  EXPECT_EQ(kitchen.Id, "kitchen");
  EXPECT_EQ(kitchen.Port, "/dev/serial/by-id/usb-FTDI-if00");
  // The four backslashes in the C++ literal are two in the text, and those two stand for one in
  // the name.
  EXPECT_EQ(kitchen.Name, "Кухня\\верх");  // escaped as the window's file
  EXPECT_EQ(kitchen.UpperLimit, 30);
  EXPECT_EQ(kitchen.LowerLimit, 5);
  EXPECT_EQ(kitchen.SilenceMinutes, 10);
  // A key present with nothing after the equals sign reads as not set, where a 0 would be out of
  // range.
  EXPECT_EQ(kitchen.ReminderMinutes, std::nullopt);
  // 366 is the highest value accepted; 400 is refused in the table of errors below.
  EXPECT_EQ(kitchen.KeepDays, 366);
  EXPECT_EQ(kitchen.Line, 11);
  const TSensorConfig& garage = config.Sensors[1];
  EXPECT_EQ(garage.Port, "COM3");
  // Without a name key the sensor is called by the word in its section header.
  EXPECT_EQ(garage.Name, "garage");
  EXPECT_EQ(garage.UpperLimit, std::nullopt);
  EXPECT_EQ(garage.KeepDays, 31);
  // The address is kept in capitals, so the spelling in the file does not matter when addresses
  // are compared.
  EXPECT_EQ(config.Sensors[2].Bluetooth, "AA:BB:CC:00:11:2F");
  EXPECT_EQ(config.Sensors[2].Port, "");
  // Sensor() gives a pointer to the element in Sensors itself, not to a copy, so it is good only
  // while the configuration lives and the vector is unchanged.
  EXPECT_EQ(config.Sensor("garage"), &config.Sensors[1]);
  // The bridge's id and the sensor's are joined by an underscore.
  EXPECT_EQ(SensorDeviceId(config.Mqtt, kitchen), "cellar_kitchen");
}

TEST(BridgeConfig, DefaultsWithoutMqtt) {
  const TConfigResult result = Parse("[sensor a]\nport=/dev/ttyUSB0\n");
  ASSERT_TRUE(result.Config);
  EXPECT_EQ(result.Config->Mqtt.Host, "");
  EXPECT_EQ(result.Config->Mqtt.Port, 1883);
  EXPECT_EQ(result.Config->Mqtt.Prefix, "homeassistant");
  // "Cellar-Pi" is put into small letters and its hyphen becomes an underscore. An id written in
  // the file is not repaired this way: "Cellar Pi" is an error.
  EXPECT_EQ(result.Config->Mqtt.Id, "cellar_pi");  // from the host name
  EXPECT_EQ(SensorDeviceId(result.Config->Mqtt, result.Config->Sensors[0]), "cellar_pi_a");
  EXPECT_TRUE(Parse("").Config);  // an empty file runs nothing
}

// Where an error is placed depends on its kind. A bad value is told at its own line; a missing
// port, limits in the wrong order or both port and bluetooth at the section's header, since no
// single key is at fault. A duplicate is told at the second occurrence and ends with the line of
// the first.
TEST(BridgeConfig, EveryErrorAtItsLine) {
  using namespace std::string_literals;
  // The s suffix makes one operand a std::string, since two C strings cannot be joined with +.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> errors;
  } cases[] = {
      {"unknown key", "[mqtt]\nhots=broker\n", {At(2, kConfigUnknownKey + ": hots"s)}},
      {"unknown sensor key",
       "[sensor a]\nport=COM1\nlimit=3\n",
       {At(3, kConfigUnknownKey + ": limit"s)}},
      {"bad number",
       "[sensor a]\nport=COM1\nupper_limit=3O\n",
       {At(3, "upper_limit: "s + kConfigBadNumber + ": «3O»")}},
      {"out of range",
       "[sensor a]\nport=COM1\nupper_limit=256\n",
       {At(3, "upper_limit: 256 "s + kConfigOutOfRange + " 0…255")}},
      {"minutes out of range",
       "[sensor a]\nport=COM1\nsilence_minutes=0\n",
       {At(3, "silence_minutes: 0 "s + kConfigOutOfRange + " 1…1440")}},
      {"days out of range",
       "[sensor a]\nport=COM1\nkeep_days=400\n",
       {At(3, "keep_days: 400 "s + kConfigOutOfRange + " 1…366")}},
      {"broker port",
       "[mqtt]\nport=70000\n",
       {At(2, "port: 70000 "s + kConfigOutOfRange + " 1…65535")}},
      {"flag", "[mqtt]\ntls=yes\n", {At(2, "tls: "s + kConfigBadFlag)}},
      {"no port", "[sensor a]\nname=A\n", {At(1, kConfigNoPort)}},
      {"empty port", "[sensor a]\nport=\n", {At(2, kConfigBadPort)}},
      {"relative port", "[sensor a]\nport=ttyUSB0\n", {At(2, kConfigBadPort)}},
      {"port and bluetooth",
       "[sensor a]\nport=COM1\nbluetooth=00:11:22:33:44:55\n",
       {At(1, kConfigPortAndBluetooth)}},
      {"bad address",
       "[sensor a]\nbluetooth=00:11:22:33:44\n",
       {At(2, kConfigBadAddress + ": «00:11:22:33:44»"s)}},
      {"two sensors on one port",
       "[sensor a]\nport=/dev/ttyUSB0\n[sensor b]\nport=/dev/ttyUSB0\n",
       {At(4, "/dev/ttyUSB0: "s + kConfigSamePort + " [sensor a]")}},
      {"two sensors on one address",
       "[sensor a]\nbluetooth=00:11:22:33:44:55\n[sensor b]\nbluetooth=00:11:22:33:44:55\n",
       {At(4, "00:11:22:33:44:55: "s + kConfigSamePort + " [sensor a]")}},
      {"duplicate section",
       "[sensor a]\nport=COM1\n[sensor a]\nport=COM2\n",
       {At(3, "[sensor a]: "s + kConfigDuplicateSection + " 1")}},
      {"duplicate mqtt", "[mqtt]\n[mqtt]\n", {At(2, "[mqtt]: "s + kConfigDuplicateSection + " 1")}},
      {"duplicate key",
       "[mqtt]\nhost=a\nhost=b\n",
       {At(3, "host: "s + kConfigDuplicateKey + " 2")}},
      {"unknown section",
       "[sensors]\nport=COM1\n",
       {At(1, kConfigUnknownSection + ": [sensors]"s)}},
      {"key outside a section", "host=a\n", {At(1, kConfigKeyOutsideSection + ": host"s)}},
      {"no equals sign", "[mqtt]\nhost broker\n", {At(2, kConfigBadLine)}},
      {"open header", "[mqtt\n", {At(1, kConfigBadLine)}},
      {"password in the file", "[mqtt]\nhost=a\npassword=secret\n", {At(3, kConfigPasswordInFile)}},
      {"relative password file",
       "[mqtt]\npassword_file=pw\n",
       {At(2, kConfigPasswordFileRelative)}},
      {"limits in the wrong order",
       "[sensor a]\nport=COM1\nupper_limit=5\nlower_limit=5\n",
       {At(1, kConfigLimitsOrder)}},
      {"sensor name unfit for a folder",
       "[sensor a/b]\nport=COM1\n",
       {At(1, kConfigBadSensorName)}},
      {"bad bridge id", "[mqtt]\nid=Cellar Pi\n", {At(2, kConfigBadBridgeId)}},
      {"bad prefix", "[mqtt]\nprefix=ha/#\n", {At(2, kConfigBadPrefix)}},
      {"empty name", "[sensor a]\nport=COM1\nname= \n", {At(3, "name: "s + kConfigEmptyValue)}},
      {"every error told",
       "[mqtt]\nport=x\n[sensor a]\nkeep_days=0\n",
       {At(2, "port: "s + kConfigBadNumber + ": «x»"),
        At(4, "keep_days: 0 "s + kConfigOutOfRange + " 1…366"), At(3, kConfigNoPort)}},
  };
  for (const auto& c : cases) {
    const TConfigResult result = Parse(c.text);
    EXPECT_FALSE(result.Config) << c.name;
    EXPECT_EQ(result.Errors, c.errors) << c.name;
  }
}

// ---- The password -----------------------------------------------------------

class BridgePassword : public testing::Test {
 protected:
  // Each test gets a folder of its own, with a credentials folder inside that plays the part of
  // the one systemd gives a service.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "btthermo-bridge-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, so `pattern` holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/credentials");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& path, const std::string& text, mode_t mode) const {
    std::ofstream(path, std::ios::binary) << text;
    // chmod sets the exact mode whatever the umask took away when the file was created. A failed
    // assertion here leaves only Write(), not the test that called it.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // A configuration naming `passwordFile`; its path.
  std::string Config(const std::string& passwordFile) const {
    const std::string config = root_ + "/bridge.conf";
    Write(config, "[mqtt]\nhost=broker\npassword_file=" + passwordFile + "\n", 0644);
    return config;
  }
  std::string root_;
};

TEST_F(BridgePassword, FromAFileOnlyItsOwnerReads) {
  const std::string password = root_ + "/password";
  // The order matters: the second round writes over the file left by the first, and a file already
  // at 0400 could not be opened for writing by an ordinary user.
  for (const mode_t mode : {0600, 0400}) {
    Write(password, "s3cret pass\n", mode);
    const TConfigResult result = LoadBridgeConfig(Config(password), "host", "");
    ASSERT_TRUE(result.Config) << testing::PrintToString(result.Errors);
    EXPECT_EQ(result.Config->Mqtt.Password, "s3cret pass");  // its line end dropped
    // PasswordSource names the place the password was taken from, which tells this file from the
    // systemd credential.
    EXPECT_EQ(result.Config->Mqtt.PasswordSource, password);
  }
}

TEST_F(BridgePassword, AFileOthersMayReadIsRefusedWithTheReason) {
  const std::string password = root_ + "/password";
  // One mode opens the file to the group, one to others and one to both; any of these bits is
  // enough for a refusal.
  for (const mode_t mode : {0640, 0604, 0644}) {
    Write(password, "s3cret", mode);
    const std::string config = Config(password);
    const TConfigResult result = LoadBridgeConfig(config, "host", "");
    EXPECT_FALSE(result.Config) << std::oct << mode;
    char octal[8];
    // Four octal digits with a leading zero, so 0640 prints as "0640"; with the closing null that
    // fits the 8 bytes.
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(result.Errors, std::vector<std::string>{config + ":3: " + password + " (" + octal +
                                                      "): " + kConfigPasswordFileOpen})
        << std::oct << mode;
  }
}

TEST_F(BridgePassword, AMissingFileIsAnError) {
  const std::string config = Config(root_ + "/none");
  const TConfigResult result = LoadBridgeConfig(config, "host", "");
  EXPECT_FALSE(result.Config);
  ASSERT_EQ(result.Errors.size(), 1u);
  // Only the beginning is compared, which leaves the rest of the message open.
  EXPECT_EQ(result.Errors[0].rfind(config + ":3: " + kConfigPasswordFileUnreadable, 0), 0u)
      << result.Errors[0];
}

TEST_F(BridgePassword, TheCredentialComesFirst) {
  // Both characters of the \r\n must go, or the password sent to the broker would carry a carriage
  // return.
  Write(root_ + "/credentials/mqtt-password", "from systemd\r\n", 0400);
  // The password file named is not needed then, even one others may read.
  const std::string open = root_ + "/password";
  // With mode 0644 this file would be refused if it were looked at, so a successful load shows
  // that the credential made it unnecessary.
  Write(open, "other", 0644);
  const TConfigResult result = LoadBridgeConfig(Config(open), "host", root_ + "/credentials");
  ASSERT_TRUE(result.Config) << testing::PrintToString(result.Errors);
  EXPECT_EQ(result.Config->Mqtt.Password, "from systemd");
  EXPECT_EQ(result.Config->Mqtt.PasswordSource, root_ + "/credentials/mqtt-password");
  // A credentials folder without it: the file named.
  fs::remove(root_ + "/credentials/mqtt-password");
  // Now the file is really used, so it must first be closed to the group and others.
  chmod(open.c_str(), 0600);
  const TConfigResult fallback = LoadBridgeConfig(Config(open), "host", root_ + "/credentials");
  ASSERT_TRUE(fallback.Config);
  EXPECT_EQ(fallback.Config->Mqtt.Password, "other");
}

TEST_F(BridgePassword, AnUnreadableConfigurationIsNamed) {
  const TConfigResult result = LoadBridgeConfig(root_ + "/missing.conf", "host", "");
  EXPECT_FALSE(result.Config);
  ASSERT_EQ(result.Errors.size(), 1u);
  // Nothing was parsed, so the message has the path alone, without a line number.
  EXPECT_EQ(result.Errors[0].rfind(root_ + "/missing.conf: " + kConfigUnreadable, 0), 0u);
}

TEST(BluetoothAddress, SixHexPairs) {
  EXPECT_EQ(ParseBluetoothAddress("0a:1B:2c:3D:4e:5F"), "0A:1B:2C:3D:4E:5F");
  // Among the bad forms are five pairs instead of six, hyphens as separators, a letter that is no
  // hex digit, a trailing colon and no separators at all.
  for (const char* bad : {"", "0a:1b:2c:3d:4e", "0a-1b-2c-3d-4e-5f", "0g:1b:2c:3d:4e:5f",
                          "0a:1b:2c:3d:4e:5f:", "0a1b2c3d4e5f"}) {
    EXPECT_EQ(ParseBluetoothAddress(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace btthermo::bridge
