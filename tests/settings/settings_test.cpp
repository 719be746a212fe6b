// The settings without a window: the file's reading and writing, the store
// in a private folder, the autostart entry and the dialog's checks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "history/file.h"
#include "settings/autostart.h"
#include "settings/settings.h"
#include "settings/settings_dialog.h"
#include "settings/texts.h"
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

// Sets an environment variable (nothing: unsets it) until destroyed.
class TEnvironment {
 public:
  TEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A private folder, XDG_CONFIG_HOME while the test runs.  No session bus
// (none named, none in the private runtime folder): the MQTT password
// goes to the settings file, and the user's keyring is never asked.
class ConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/btthermo-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    config_.emplace("XDG_CONFIG_HOME", (folder_ / "config").string());
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    runtime_.emplace("XDG_RUNTIME_DIR", folder_.string());
  }
  void TearDown() override {
    config_.reset();
    bus_.reset();
    runtime_.reset();
    fs::remove_all(folder_);
  }
  fs::path folder_;
  std::optional<TEnvironment> config_, bus_, runtime_;
};

fs::perms ModeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST_F(ConfigFolderTest, StoreKeepsEverySettingInTheConfigFolder) {
  TSystemSettingsStore store;
  EXPECT_EQ(store.Where(), (folder_ / "config/btthermo/settings.ini").string());
  EXPECT_EQ(store.Load(), TSettings{});  // nothing kept yet: the defaults

  ASSERT_EQ(store.Save(cases::Everything()), std::nullopt);  // makes the folders
  EXPECT_EQ(TSystemSettingsStore().Load(), cases::Everything());
  // With a password in it, for its owner's eyes only.
  EXPECT_EQ(ModeOf(store.Where()), fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file left beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(folder_ / "config/btthermo"), fs::directory_iterator()),
      1);

  TSettings typed;
  typed.Port = "мой датчик";  // text typed into the selector, UTF-8
  typed.LowerLimit = 18;
  ASSERT_EQ(store.Save(typed), std::nullopt);
  EXPECT_EQ(store.Load(), typed);
  EXPECT_NE(ReadText(store.Where()).find("port=мой датчик\n"), std::string::npos);
}

// Blanks typed around a text setting are dropped before it is kept, by
// the dialog's check and by KeepTrimmed, so that what is kept is what the
// file reads back; the user's name and the password keep theirs.
TEST_F(ConfigFolderTest, TextsAreKeptWithoutTheBlanksAroundThem) {
  for (const cases::TBlanks& blanks : cases::kBlanks) {
    SCOPED_TRACE(std::string("[") + blanks.before + "|" + blanks.after + "]");
    const TSettings typed = cases::WithBlanks(blanks.before, blanks.after);
    ASSERT_NE(typed, cases::Everything());
    TSettings trimmed = typed;
    KeepTrimmed(trimmed);
    EXPECT_EQ(trimmed, cases::Everything());

    // The dialog: fields with blanks give the trimmed settings.
    TDialogFields fields = FieldsFor(cases::Everything());
    fields.MqttHost = typed.MqttHost;
    fields.MqttSensorName = typed.MqttSensorName;
    fields.MqttPrefix = typed.MqttPrefix;
    fields.MqttUser = " " + fields.MqttUser + " ";
    TSettings expected = cases::Everything();
    expected.MqttUser = fields.MqttUser;
    EXPECT_EQ(CheckFields(fields, cases::Everything()).Settings, expected);
    // From settings held with blanks, too (the port and the device id are
    // not the dialog's).
    EXPECT_EQ(CheckFields(FieldsFor(typed), typed).Settings, cases::Everything());

    // The file: written trimmed, read back as it was kept, and a file
    // written with blanks reads back without them.
    TSystemSettingsStore store;
    ASSERT_EQ(store.Save(trimmed), std::nullopt);
    EXPECT_EQ(store.Load(), trimmed);
    EXPECT_EQ(ParseSettings(FormatSettings(typed)), cases::Everything());
  }
}

// A process that dies mid-save, as by kill -9: its temporary settings
// file, named as TFile names it, stays behind it.  Returns the dead pid.
pid_t KilledInTheMiddleOfASave(const std::string& where) {
  const pid_t child = ::fork();
  if (child == 0) {
    history::TFile file;
    if (!file.Open(where, history::TFile::TMode::kReplacePrivate) &&
        !file.Write("mqtt_password=secret\n")) {
      ::raise(SIGKILL);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return child;
}

// The next start (the store's Load) removes the temporary files a killed
// save left: its own pattern only, of a process gone or older than a
// minute; a save in progress elsewhere and every other file stay.
TEST_F(ConfigFolderTest, AStartRemovesTheTemporaryFilesOfAKilledSave) {
  TSystemSettingsStore store;
  ASSERT_EQ(store.Save(cases::Everything()), std::nullopt);
  const fs::path folder = fs::path(store.Where()).parent_path();
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  };

  const std::string dead = std::to_string(KilledInTheMiddleOfASave(store.Where()));
  std::set<std::string> found = names();
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found.erase("settings.ini"), 1u);
  const std::string left = *found.begin();  // ".settings.ini.PID-N.tmp"
  EXPECT_EQ(left.rfind(".settings.ini." + dead + "-", 0), 0u) << left;
  EXPECT_EQ(ModeOf(folder / left), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadText(folder / left), "mqtt_password=secret\n");

  const std::string me = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());
  const auto make = [&](const std::string& name, std::chrono::minutes age = {}) {
    std::ofstream(folder / name) << "x";
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - age);
  };
  // Removed: the dead process's, and a running one's older than a minute.
  make(".settings.ini." + dead + "-9017.tmp");
  make(".settings.ini." + parent + "-2.tmp", std::chrono::minutes(2));
  // Kept: running processes' fresh files, other names, other kinds.
  const std::set<std::string> kept = {
      "settings.ini",
      ".settings.ini." + me + "-0.tmp",
      ".settings.ini." + parent + "-1.tmp",
      ".settings.ini." + dead + "-0.tmp.bak",
      ".settings.ini." + dead + ".tmp",
      ".settings.ini." + dead + "-.tmp",
      ".settings.ini.-0.tmp",
      ".settings.ini.x" + dead + "-0.tmp",
      "settings.ini." + dead + "-0.tmp",
      ".other.ini." + dead + "-0.tmp",
      ".settings.ini." + dead + "-9003.tmp",  // a folder
      ".settings.ini." + dead + "-9004.tmp",  // a link
      "notes.txt",
  };
  make(".settings.ini." + me + "-0.tmp");
  make(".settings.ini." + parent + "-1.tmp");
  for (const std::string& name : kept) {
    if (name.find("-9003.tmp") != std::string::npos) {
      fs::create_directory(folder / name);
    } else if (name.find("-9004.tmp") != std::string::npos) {
      fs::create_symlink("notes.txt", folder / name);
    } else if (name != "settings.ini" && !fs::exists(folder / name)) {
      make(name, std::chrono::minutes(5));
    }
  }

  EXPECT_EQ(TSystemSettingsStore().Load(), cases::Everything());
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(ReadText(folder / "notes.txt"), "x");
}

TEST_F(ConfigFolderTest, SaveThatCannotWriteSaysWhy) {
  // A file where the folder should be: refused even for root, unlike a
  // read-only folder.
  std::ofstream(folder_ / "blocked") << "a file";
  TSystemSettingsStore store((folder_ / "blocked/btthermo/settings.ini").string());
  const btthermo::TError error = store.Save(cases::Everything());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Not a directory");
  EXPECT_EQ(store.Load(), TSettings{});
  EXPECT_EQ(SaveErrorMessage(*error),
            (btthermo::TMessage{"Настройки не сохранены", "Not a directory"}));
}

TEST_F(ConfigFolderTest, WithoutASecretServiceThePasswordIsInAFileOnlyItsOwnerReads) {
  EXPECT_EQ(SystemPasswordPlace(), TPasswordPlace::kPrivateFile);
  TSystemSettingsStore store;
  TSettings s;
  s.MqttHost = "broker";
  s.MqttUser = "me";
  s.MqttPassword = "секрет\nдве строки";
  ASSERT_EQ(store.Save(s), std::nullopt);
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(ModeOf(store.Where()), ownerOnly);
  const std::string text = ReadText(store.Where());
  EXPECT_NE(text.find("mqtt_password=секрет\\nдве строки\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("mqtt_password_keyring"), std::string::npos);
  EXPECT_EQ(TSystemSettingsStore().Load(), s);

  // A file another program left readable by all is written anew 0600.
  fs::permissions(store.Where(), fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
  s.MqttPassword = "другой";
  ASSERT_EQ(store.Save(s), std::nullopt);
  EXPECT_EQ(ModeOf(store.Where()), ownerOnly);
  EXPECT_EQ(store.Load(), s);

  // One found readable by all while holding a password is narrowed on
  // reading, before anything is saved.
  fs::permissions(store.Where(), fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(TSystemSettingsStore().Load(), s);
  EXPECT_EQ(ModeOf(store.Where()), ownerOnly);

  // No password: no line of it in the file.
  s.MqttPassword.clear();
  ASSERT_EQ(store.Save(s), std::nullopt);
  EXPECT_EQ(ReadText(store.Where()).find("mqtt_password"), std::string::npos);
  EXPECT_EQ(store.Load(), s);
}

TEST(SettingsFile, PrintedSettingsNeverShowThePassword) {
  std::ostringstream printed;
  printed << cases::Everything();
  EXPECT_NE(printed.str().find("broker.home.arpa"), std::string::npos) << printed.str();
  EXPECT_EQ(printed.str().find("пароль"), std::string::npos) << printed.str();
  EXPECT_NE(printed.str().find("MqttPassword=(hidden)"), std::string::npos);
  // Nor do gtest's messages about them, which print them the same way.
  EXPECT_EQ(::testing::PrintToString(cases::Everything()), printed.str());
}

TEST(SettingsFile, MqttPrefixesAndSensorNames) {
  struct Case {
    const char* prefix;
    bool valid;
  };
  for (const Case& c : {Case{"homeassistant", true}, Case{"home/assistant", true},
                        Case{"дом", true}, Case{"", false}, Case{"/homeassistant", false},
                        Case{"homeassistant/", false}, Case{"home//assistant", false},
                        Case{"home/+", false}, Case{"#", false}, Case{"a#b", false}}) {
    EXPECT_EQ(mqtt::UsablePrefix(c.prefix), c.valid) << c.prefix;
  }
  EXPECT_EQ(mqtt::DefaultSensorName("COM3", "kitchen-pc"), "Температура COM3 (kitchen-pc)");
  EXPECT_EQ(mqtt::DefaultSensorName("", "kitchen-pc"), "Температура (kitchen-pc)");
  TSettings s;
  s.Port = "COM4";
  EXPECT_EQ(SensorName(s, "pc"), "Температура COM4 (pc)");
  s.MqttSensorName = "Кухня";
  EXPECT_EQ(SensorName(s, "pc"), "Кухня");
  EXPECT_FALSE(ComputerName().empty());
}

// What is read is what writing it back gives: a port holds no carriage
// return (the file's writer drops them), and the texts taken without
// blanks around them lose those an escape gave them too.
TEST(SettingsFile, WhatIsReadIsWhatWritingItBackGives) {
  const struct {
    const char* text;
    const char* port;
    const char* host;
    const char* prefix;
    const char* deviceId;
  } cases[] = {
      {"port=/dev/rfcomm0\r\xf6\xf6\n", "/dev/rfcomm0\xf6\xf6", "", "homeassistant", ""},
      {"port= COM\r3 \r\n", "COM3", "", "homeassistant", ""},
      {"port=\r\r\n", "", "", "homeassistant", ""},
      {"mqtt_host=\\ broker\\n\nmqtt_prefix=\\nha \nmqtt_device_id=\\r id\n", "", "broker", "ha",
       "id"},
      {"mqtt_host=a\\\\b \n", "", "a\\b", "homeassistant", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TSettings read = ParseSettings(c.text);
    EXPECT_EQ(read.Port, c.port);
    EXPECT_EQ(read.MqttHost, c.host);
    EXPECT_EQ(read.MqttPrefix, c.prefix);
    EXPECT_EQ(read.MqttDeviceId, c.deviceId);
    EXPECT_EQ(ParseSettings(FormatSettings(read)), read);
  }
}

TEST(SettingsFile, MalformedValuesFallBackToTheirDefaultsOnly) {
  struct Case {
    const char* text;
    TSettings expected;
  };
  const auto with = [](auto change) {
    TSettings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"", {}},
      {"\x01\xff garbage\n=\n==\nport\n", {}},
      {"port=COM3\r\nupper_limit=30\r\n", with([](TSettings& s) {
         s.Port = "COM3";
         s.UpperLimit = 30;
       })},
      // Out of range, wrong types: that key's default, the rest kept.
      {"port=COM4\nupper_limit=256\nlower_limit=-1\nsilence_minutes=0\nautostart=1\n",
       with([](TSettings& s) {
         s.Port = "COM4";
         s.Autostart = true;
       })},
      {"upper_limit=warm\nlower_limit=12.5\nsilence_minutes=1441\ntray_icon=yes\n"
       "start_minimized=1\n",
       with([](TSettings& s) { s.StartMinimized = true; })},
      {"upper_limit=99999999999999\nminimize_to_tray=2\nlower_limit= 7 \n",
       with([](TSettings& s) { s.LowerLimit = 7; })},
      // The kept days: within 1..366, else the default 31.
      {"keep_days= 1 \n", with([](TSettings& s) { s.KeepDays = 1; })},
      {"keep_days=366\n", with([](TSettings& s) { s.KeepDays = 366; })},
      {"keep_days=0\nport=COM7\n", with([](TSettings& s) { s.Port = "COM7"; })},
      {"keep_days=367\n", {}},
      {"keep_days=week\n", {}},
      {"keep_days=\n", {}},
      // The reminder: within 1..1440 minutes, else none.
      {"reminder_minutes= 15 \n", with([](TSettings& s) { s.ReminderMinutes = 15; })},
      {"reminder_minutes=1440\n", with([](TSettings& s) { s.ReminderMinutes = 1440; })},
      {"reminder_minutes=0\n", {}},
      {"reminder_minutes=1441\n", {}},
      {"reminder_minutes=often\nreminder_minutes=\n", {}},
      // The upper not above the lower: neither limit.
      {"upper_limit=20\nlower_limit=20\nsilence_minutes=1\n",
       with([](TSettings& s) { s.SilenceMinutes = 1; })},
      // Comments and unknown keys are ignored; the last of a key wins.
      {"# port=COM9\ncolour=red\nport=COM1\nport=COM2\nupper_limit=\n",
       with([](TSettings& s) { s.Port = "COM2"; })},
      // MQTT: the port within 1..65535, a prefix without wildcards or
      // empty levels, else their defaults; texts unescaped.
      {"mqtt_port=0\nmqtt_prefix=home/+\nmqtt_enabled=1\n",
       with([](TSettings& s) { s.MqttEnabled = true; })},
      {"mqtt_port=65536\nmqtt_prefix=home//x\n", {}},
      {"mqtt_port=1\nmqtt_prefix=\nmqtt_tls=1\n", with([](TSettings& s) {
         s.MqttPort = 1;
         s.MqttTls = true;
       })},
      {"mqtt_port= 8883 \nmqtt_prefix= ha/test \nmqtt_host= broker \n"
       "mqtt_password=a\\\\b\\nc\\r\nmqtt_user= u \nmqtt_device_id=btthermo_pc_com3\n",
       with([](TSettings& s) {
         s.MqttPort = 8883;
         s.MqttPrefix = "ha/test";
         s.MqttHost = "broker";
         s.MqttPassword = "a\\b\nc\r";
         s.MqttUser = " u ";
         s.MqttDeviceId = "btthermo_pc_com3";
       })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSettings(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(ParseSettings(FormatSettings(cases::Everything())), cases::Everything());

  // A password kept in the keyring leaves only a mark in the file.
  bool inKeyring = false;
  const std::string marked = FormatSettings(cases::Everything(), true);
  EXPECT_EQ(marked.find("пароль"), std::string::npos);
  TSettings withoutPassword = cases::Everything();
  withoutPassword.MqttPassword.clear();
  EXPECT_EQ(ParseSettings(marked, &inKeyring), withoutPassword);
  EXPECT_TRUE(inKeyring);
  ParseSettings(FormatSettings(cases::Everything()), &inKeyring);
  EXPECT_FALSE(inKeyring);
}

// The file as written: one line a setting, in a fixed order; no password
// line without a password, its mark instead while the keyring holds it.
TEST(SettingsFile, IsWrittenOneLineASettingInItsOrder) {
  TSettings s;
  s.Port = "COM3";
  s.UpperLimit = 30;
  s.ReminderMinutes = 10;
  s.MqttUser = "a\\b";
  const std::string lines =
      "upper_limit=30\n"
      "lower_limit=\n"
      "silence_minutes=\n"
      "reminder_minutes=10\n"
      "keep_days=31\n"
      "tray_icon=0\n"
      "minimize_to_tray=0\n"
      "autostart=0\n"
      "start_minimized=0\n"
      "mqtt_enabled=0\n"
      "mqtt_host=\n"
      "mqtt_port=1883\n"
      "mqtt_user=a\\\\b\n";
  const std::string rest =
      "mqtt_sensor_name=\n"
      "mqtt_prefix=homeassistant\n"
      "mqtt_tls=0\n"
      "mqtt_device_id=\n"
      "bluetooth_ports=\n";
  EXPECT_EQ(FormatSettings(s), "# btthermo settings\nport=COM3\n" + lines + rest);
  EXPECT_EQ(FormatSettings(s, true),
            "# btthermo settings\nport=COM3\n" + lines + "mqtt_password_keyring=1\n" + rest);
  s.MqttPassword = "p";
  EXPECT_EQ(FormatSettings(s),
            "# btthermo settings\nport=COM3\n" + lines + "mqtt_password=p\n" + rest);
}

TEST(SettingsDialog, ChecksEachFieldAndGivesTheReasonBesideIt) {
  TSettings current;
  current.Port = "COM5";
  struct Case {
    TDialogFields fields;
    TFieldErrors errors;
    std::optional<int> upper, lower, silence;
    int keepDays;
  };
  const auto fields = [](bool upperOn, const char* upper, bool lowerOn, const char* lower,
                         bool silenceOn, const char* silence, const char* keepDays = "31") {
    TDialogFields f;
    f.UpperOn = upperOn;
    f.Upper = upper;
    f.LowerOn = lowerOn;
    f.Lower = lower;
    f.SilenceOn = silenceOn;
    f.Silence = silence;
    f.KeepDays = keepDays;
    return f;
  };
  const std::string degrees = "Введите целое число от 0 до 255";
  const std::string minutes = "Введите целое число от 1 до 1440";
  const std::string days = "Введите целое число от 1 до 366";
  const std::string order = "Верхняя граница должна быть выше нижней";
  const Case cases[] = {
      {fields(false, "", false, "", false, ""), {"", "", "", ""}, {}, {}, {}, 31},
      // A field whose box is off counts for nothing, whatever it holds.
      {fields(false, "abc", false, "-5", false, "0"), {"", "", "", ""}, {}, {}, {}, 31},
      {fields(true, "30", true, "10", true, "15", "7"), {"", "", "", ""}, 30, 10, 15, 7},
      {fields(true, " 255 ", true, "0", true, "1440", "1"), {"", "", "", ""}, 255, 0, 1440, 1},
      {fields(false, "", false, "", false, "", " 366 "), {"", "", "", ""}, {}, {}, {}, 366},
      {fields(true, "", false, "", false, ""), {degrees, "", "", ""}, {}, {}, {}, 0},
      {fields(true, "256", true, "-1", true, "0", "0"),
       {degrees, degrees, minutes, days},
       {},
       {},
       {},
       0},
      {fields(true, "2.5", true, "десять", true, "1441", "367"),
       {degrees, degrees, minutes, days},
       {},
       {},
       {},
       0},
      // The kept days have no check box: an empty or wordy field is refused.
      {fields(false, "", false, "", false, "", ""), {"", "", "", days}, {}, {}, {}, 0},
      {fields(false, "", false, "", false, "", "месяц"), {"", "", "", days}, {}, {}, {}, 0},
      {fields(true, "20", true, "20", false, ""), {order, "", "", ""}, {}, {}, {}, 0},
      {fields(true, "19", true, "20", true, "x"), {order, "", minutes, ""}, {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    const TDialogResult result = CheckFields(c.fields, current);
    SCOPED_TRACE(c.fields.Upper + "|" + c.fields.Lower + "|" + c.fields.Silence + "|" +
                 c.fields.KeepDays);
    EXPECT_EQ(result.Errors, c.errors);
    if (c.errors.Any()) {
      EXPECT_FALSE(result.Settings.has_value());  // nothing half-applied
      continue;
    }
    ASSERT_TRUE(result.Settings.has_value());
    EXPECT_EQ(result.Settings->Port, "COM5");
    EXPECT_EQ(result.Settings->UpperLimit, c.upper);
    EXPECT_EQ(result.Settings->LowerLimit, c.lower);
    EXPECT_EQ(result.Settings->SilenceMinutes, c.silence);
    EXPECT_EQ(result.Settings->KeepDays, c.keepDays);
  }

  // The check boxes go straight through, and the fields show what is kept.
  TDialogFields boxes = FieldsFor(cases::Everything());
  EXPECT_TRUE(boxes.UpperOn && boxes.LowerOn && boxes.SilenceOn);
  EXPECT_EQ(boxes.Upper, "255");
  EXPECT_EQ(boxes.Lower, "0");
  EXPECT_EQ(boxes.Silence, "1440");
  EXPECT_EQ(boxes.KeepDays, "366");
  EXPECT_EQ(CheckFields(boxes, cases::Everything()).Settings, cases::Everything());
  // The defaults: every box off and empty, the kept days showing 31, the
  // MQTT port, prefix and the sensor's default name.
  TDialogFields defaults;
  defaults.KeepDays = "31";
  defaults.MqttPort = "1883";
  defaults.MqttPrefix = "homeassistant";
  defaults.MqttSensorName = "Температура (pc)";
  EXPECT_EQ(FieldsFor(TSettings{}, "pc"), defaults);
}

// The reminder's row, the cases both dialogs are driven through.
TEST(SettingsDialog, ChecksTheReminderRow) {
  for (const cases::TReminderInput& input : cases::kReminderInputs) {
    SCOPED_TRACE(std::string(input.on ? "on " : "off ") + input.text);
    TDialogFields fields = FieldsFor(TSettings{});
    EXPECT_FALSE(fields.ReminderOn);
    fields.ReminderOn = input.on;
    fields.Reminder = input.text;
    const TDialogResult result = CheckFields(fields, TSettings{});
    EXPECT_EQ(result.Errors.Reminder, input.reason);
    EXPECT_EQ(result.Errors.Any(), !std::string(input.reason).empty());
    if (result.Errors.Any()) {
      EXPECT_FALSE(result.Settings.has_value());
      continue;
    }
    ASSERT_TRUE(result.Settings.has_value());
    EXPECT_EQ(result.Settings->ReminderMinutes, input.minutes);
    EXPECT_EQ(FieldsFor(*result.Settings).ReminderOn, input.minutes.has_value());
  }
}

TEST(SettingsDialog, ChecksTheMqttFieldsWhilePublishingIsOn) {
  TSettings current;
  current.Port = "COM3";
  current.MqttHost = "old-broker";
  current.MqttPort = 1884;
  current.MqttPrefix = "old";
  current.MqttDeviceId = "btthermo_pc_com3";
  const std::string host = "Введите имя или адрес сервера";
  const std::string port = "Введите целое число от 1 до 65535";
  const std::string prefix = "Нужен префикс без «+», «#» и пустых уровней";
  struct Case {
    bool on;
    const char *host, *port, *prefix;
    TFieldErrors errors;
    const char* keptHost;  // after OK, when accepted
    int keptPort;
    const char* keptPrefix;
  };
  const Case cases[] = {
      {true, " broker ", " 1 ", "ha", {}, "broker", 1, "ha"},
      {true, "10.0.0.2", "65535", "home/assistant", {}, "10.0.0.2", 65535, "home/assistant"},
      {true, "", "1883", "homeassistant", {"", "", "", "", host, "", ""}, "", 0, ""},
      {true, "my broker", "1883", "homeassistant", {"", "", "", "", host, "", ""}, "", 0, ""},
      {true, "b", "0", "ha", {"", "", "", "", "", port, ""}, "", 0, ""},
      {true, "b", "65536", "ha", {"", "", "", "", "", port, ""}, "", 0, ""},
      {true, "b", "порт", "ha", {"", "", "", "", "", port, ""}, "", 0, ""},
      {true, "b", "1883", "", {"", "", "", "", "", "", prefix}, "", 0, ""},
      {true, "b", "1883", "ha/#", {"", "", "", "", "", "", prefix}, "", 0, ""},
      {true, "b", "1883", "a/+/b", {"", "", "", "", "", "", prefix}, "", 0, ""},
      {true, "b", "1883", "ha//x", {"", "", "", "", "", "", prefix}, "", 0, ""},
      {true, "", "x", "/", {"", "", "", "", host, port, prefix}, "", 0, ""},
      // Off: nothing refused; what is valid is kept, the rest stays.
      {false, "", "x", "#", {}, "", 1884, "old"},
      {false, "new", "1885", "ha", {}, "new", 1885, "ha"},
  };
  for (const Case& c : cases) {
    TDialogFields f = FieldsFor(current, "pc");
    f.MqttEnabled = c.on;
    f.MqttHost = c.host;
    f.MqttPort = c.port;
    f.MqttPrefix = c.prefix;
    const TDialogResult result = CheckFields(f, current, "pc");
    SCOPED_TRACE(std::string(c.host) + "|" + c.port + "|" + c.prefix);
    EXPECT_EQ(result.Errors, c.errors);
    if (c.errors.Any()) {
      EXPECT_FALSE(result.Settings.has_value());
      continue;
    }
    ASSERT_TRUE(result.Settings.has_value());
    EXPECT_EQ(result.Settings->MqttEnabled, c.on);
    EXPECT_EQ(result.Settings->MqttHost, c.keptHost);
    EXPECT_EQ(result.Settings->MqttPort, c.keptPort);
    EXPECT_EQ(result.Settings->MqttPrefix, c.keptPrefix);
    EXPECT_EQ(result.Settings->MqttDeviceId, "btthermo_pc_com3");  // never in the dialog
  }

  // The sensor's name: its default for the port stays unset, so that it
  // follows the port; another is kept as typed.
  TDialogFields f = FieldsFor(current, "pc");
  EXPECT_EQ(f.MqttSensorName, "Температура COM3 (pc)");
  EXPECT_EQ(CheckFields(f, current, "pc").Settings->MqttSensorName, "");
  f.MqttSensorName = "Кухня";
  EXPECT_EQ(CheckFields(f, current, "pc").Settings->MqttSensorName, "Кухня");
  f.MqttSensorName = "  ";
  EXPECT_EQ(CheckFields(f, current, "pc").Settings->MqttSensorName, "");

  // The fields other than the box wait for it; TLS and the password go
  // through as they are.
  EXPECT_FALSE(MqttFieldsEnabled(FieldsFor(current)));
  f.MqttEnabled = true;
  f.MqttHost = "b";
  EXPECT_TRUE(MqttFieldsEnabled(f));
  f.MqttTls = true;
  f.MqttUser = "u";
  f.MqttPassword = " p w ";
  const TDialogResult result = CheckFields(f, current, "pc");
  ASSERT_TRUE(result.Settings.has_value());
  EXPECT_TRUE(result.Settings->MqttTls);
  EXPECT_EQ(result.Settings->MqttUser, "u");
  EXPECT_EQ(result.Settings->MqttPassword, " p w ");
  EXPECT_EQ(FieldsFor(*result.Settings, "pc").MqttPassword, " p w ");

  EXPECT_STREQ(PasswordPlaceText(TPasswordPlace::kSecretService),
               "Пароль хранится в связке ключей");
  EXPECT_STREQ(PasswordPlaceText(TPasswordPlace::kPrivateFile),
               "Пароль хранится в файле настроек, доступном только вам");
  EXPECT_STREQ(PasswordPlaceText(TPasswordPlace::kDpapi), "Пароль защищён Windows (DPAPI)");
}

TEST(Autostart, ExecLineQuotesThePathByTheDesktopEntryRules) {
  EXPECT_EQ(AutostartCommand("/usr/bin/btthermo", false), "\"/usr/bin/btthermo\"");
  EXPECT_EQ(AutostartCommand("/usr/bin/btthermo", true), "\"/usr/bin/btthermo\" --minimized");
  // '"', '`', '$', '\' get a backslash, which the string escape doubles;
  // '%' is doubled.
  EXPECT_EQ(AutostartCommand("/opt/my \"bt\" $x `y` 100% a\\b", false),
            "\"/opt/my \\\\\"bt\\\\\" \\\\$x \\\\`y\\\\` 100%% a\\\\\\\\b\"");
}

TEST_F(ConfigFolderTest, AutostartEntryComesAndGoes) {
  const fs::path entry = folder_ / "config/autostart/btthermo.desktop";
  EXPECT_EQ(AutostartLocation(), entry.string());
  EXPECT_EQ(SetAutostart(false, "/usr/bin/btthermo", false), std::nullopt);  // none: fine

  ASSERT_EQ(SetAutostart(true, "/opt/bt thermo/btthermo", true), std::nullopt);
  const std::string text = ReadText(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/bt thermo/btthermo\" --minimized\n"), std::string::npos)
      << text;
  EXPECT_EQ(AutostartEntry(), "\"/opt/bt thermo/btthermo\" --minimized");

  ASSERT_EQ(SetAutostart(true, "/opt/bt thermo/btthermo", false), std::nullopt);
  EXPECT_EQ(AutostartEntry(), "\"/opt/bt thermo/btthermo\"");

  ASSERT_EQ(SetAutostart(false, "/opt/bt thermo/btthermo", false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(AutostartEntry(), "");
}

TEST(Autostart, RunningProgramPathIsThisTest) {
  EXPECT_EQ(fs::path(RunningProgramPath()).filename(), "settings_tests");
}

}  // namespace
}  // namespace btthermo::settings
