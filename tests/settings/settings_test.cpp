// The settings without a window: the file's reading and writing, the store
// in a private folder, the autostart entry and the dialog's checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// A private folder, XDG_CONFIG_HOME while the test runs.
class ConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/btthermo-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) oldConfig_ = old;
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  }
  void TearDown() override {
    if (oldConfig_) {
      ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(folder_);
  }
  fs::path folder_;
  std::optional<std::string> oldConfig_;
};

TEST_F(ConfigFolderTest, StoreKeepsEverySettingInTheConfigFolder) {
  TSystemSettingsStore store;
  EXPECT_EQ(store.Where(), (folder_ / "config/btthermo/settings.ini").string());
  EXPECT_EQ(store.Load(), TSettings{});  // nothing kept yet: the defaults

  ASSERT_EQ(store.Save(cases::Everything()), std::nullopt);  // makes the folders
  EXPECT_EQ(TSystemSettingsStore().Load(), cases::Everything());
  // No temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "config/btthermo"),
                          fs::directory_iterator()),
            1);

  TSettings typed;
  typed.Port = "мой датчик";  // text typed into the selector, UTF-8
  typed.LowerLimit = 18;
  ASSERT_EQ(store.Save(typed), std::nullopt);
  EXPECT_EQ(store.Load(), typed);
  EXPECT_NE(ReadText(store.Where()).find("port=мой датчик\n"), std::string::npos);
}

TEST_F(ConfigFolderTest, SaveThatCannotWriteSaysWhy) {
  // A file where the folder should be: refused even for root, unlike a
  // read-only folder.
  std::ofstream(folder_ / "blocked") << "a file";
  TSystemSettingsStore store((folder_ / "blocked/btthermo/settings.ini").string());
  const history::TError error = store.Save(cases::Everything());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Not a directory");
  EXPECT_EQ(store.Load(), TSettings{});
  EXPECT_EQ(SaveErrorMessage(*error), (history::TMessage{"Настройки не сохранены",
                                                         "Not a directory"}));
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
      // The upper not above the lower: neither limit.
      {"upper_limit=20\nlower_limit=20\nsilence_minutes=1\n",
       with([](TSettings& s) { s.SilenceMinutes = 1; })},
      // Comments and unknown keys are ignored; the last of a key wins.
      {"# port=COM9\ncolour=red\nport=COM1\nport=COM2\nupper_limit=\n",
       with([](TSettings& s) { s.Port = "COM2"; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSettings(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(ParseSettings(FormatSettings(cases::Everything())), cases::Everything());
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
      {fields(true, "256", true, "-1", true, "0", "0"), {degrees, degrees, minutes, days},
       {}, {}, {}, 0},
      {fields(true, "2.5", true, "десять", true, "1441", "367"),
       {degrees, degrees, minutes, days}, {}, {}, {}, 0},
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
  // The defaults: every box off and empty, the kept days showing 31.
  TDialogFields defaults;
  defaults.KeepDays = "31";
  EXPECT_EQ(FieldsFor(TSettings{}), defaults);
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
