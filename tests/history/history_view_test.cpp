// The presentation shared by both windows: the documents folder, the save
// requests, the error messages and the log's start/stop flow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <unistd.h>

#include "history/local_time.h"

#include "history/history_view.h"
#include "history/texts.h"

namespace btthermo::history {
namespace {

namespace fs = std::filesystem;

TEST(XdgDocumentsDirTest, ReadsTheEnvironmentThenUserDirs) {
  const std::string home = "/home/анна";
  const struct {
    const char* name;
    const char* environment;
    std::optional<std::string> userDirs;
    std::optional<std::string> expected;
  } cases[] = {
      {"no file, no variable", nullptr, std::nullopt, std::nullopt},
      {"quoted $HOME path", nullptr,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n",
       "/home/анна/Документы"},
      {"absolute path, unquoted", nullptr, "XDG_DOCUMENTS_DIR=/data/docs/\n", "/data/docs"},
      {"the home folder means none", nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
      {"no documents line", nullptr, "XDG_MUSIC_DIR=\"$HOME/Музыка\"\n", std::nullopt},
      {"relative path is refused", nullptr, "XDG_DOCUMENTS_DIR=\"docs\"\n", std::nullopt},
      {"CRLF line", nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\r\n", "/home/анна/Docs"},
      {"the variable wins", "/mnt/Документы", "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n",
       "/mnt/Документы"},
      {"an empty variable is unset", "", "XDG_DOCUMENTS_DIR=\"$HOME/Д\"\n", "/home/анна/Д"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XdgDocumentsDir(c.environment, c.userDirs, home), c.expected);
  }
}

#ifndef _WIN32
// The real lookup against a home folder of files: the folder must exist.
TEST(DocumentsFolderTest, FollowsUserDirsAndFallsBackToHome) {
  const fs::path home = fs::temp_directory_path() / ("btthermo-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / ".config");
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfigText = savedConfig ? savedConfig : "";
  const char* savedDocs = std::getenv("XDG_DOCUMENTS_DIR");
  const std::string savedDocsText = savedDocs ? savedDocs : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DOCUMENTS_DIR");

  EXPECT_EQ(DocumentsFolder(), home.string()) << "no user-dirs.dirs";
  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n";
  EXPECT_EQ(DocumentsFolder(), home.string()) << "named but missing";
  fs::create_directories(home / "Документы");
  EXPECT_EQ(DocumentsFolder(), (home / "Документы").string());
  EXPECT_EQ(ExportRequest(TClock::now()).SuggestedPath,
            (home / "Документы" / SuggestedFileName(TClock::now())).string());
  // XDG_CONFIG_HOME elsewhere: its own user-dirs.dirs, here none.
  fs::create_directories(home / "other");
  ::setenv("XDG_CONFIG_HOME", (home / "other").c_str(), 1);
  EXPECT_EQ(DocumentsFolder(), home.string());

  ::setenv("HOME", savedHome.c_str(), 1);
  if (savedConfig)
    ::setenv("XDG_CONFIG_HOME", savedConfigText.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  if (savedDocs) ::setenv("XDG_DOCUMENTS_DIR", savedDocsText.c_str(), 1);
  fs::remove_all(home);
}
#endif

TEST(SaveRequestTest, CaptionsAndFileName) {
  EXPECT_EQ(DialogCaption(kSaveCsv), "Сохранить CSV");
  EXPECT_EQ(DialogCaption(kMenuStartLog), "Записывать в файл");
  EXPECT_EQ(DialogCaption("Без многоточия"), "Без многоточия");
  const TTime now = TClock::now();
  const TLocalTime local = LocalTime(now);
  char expected[32];
  std::snprintf(expected, sizeof expected, "btthermo-%04d-%02d-%02d.csv", local.Year, local.Month,
                local.Day);
  EXPECT_EQ(SuggestedFileName(now), expected);
  EXPECT_TRUE(ExportRequest(now).ConfirmOverwrite);
  EXPECT_FALSE(LogRequest(now).ConfirmOverwrite) << "the log appends";
}

TEST(FileErrorBoxTest, IsTitledForTheFileAndSaysTheSystemsWords) {
  EXPECT_EQ(FileErrorMessage("No space left on device"),
            (TMessage{"Ошибка записи файла", "No space left on device"}));
}

TEST(StoreErrorBoxTest, TheTitleIsShortAndTheTextSaysItAll) {
  EXPECT_EQ(StoreErrorMessage("Not a directory"),
            (TMessage{"btthermo", "Показания не сохраняются на диск: Not a directory"}));
}

// The error box's place on a 1024 x 768 screen (a task bar's 40 pixels
// at its foot): wherever the window is, the box is on the screen and off
// the value, and off the window while there is room.
TEST(StoreErrorBoxTest, TheBoxGoesWhereItHidesNotTheValue) {
  const TRect screen{0, 0, 1024, 728};
  const int w = 420, h = 140;
  struct Case {
    const char* name;
    TRect window, value;
    TRect expected;
  };
  const Case cases[] = {
      {"below the window", {100, 100, 300, 200}, {120, 140, 100, 60}, {40, 300, w, h}},
      {"below, moved to stay on the screen", {0, 0, 300, 200}, {20, 40, 100, 60}, {0, 200, w, h}},
      {"above a window at the screen's foot",
       {600, 550, 300, 170},
       {620, 590, 100, 60},
       {540, 410, w, h}},
      {"right of a window as tall as the screen",
       {0, 0, 300, 728},
       {20, 40, 100, 60},
       {300, 294, w, h}},
      {"left of one at the right", {724, 0, 300, 728}, {744, 40, 100, 60}, {304, 294, w, h}},
      {"a window filling the screen: below the value",
       {0, 0, 1024, 728},
       {20, 40, 100, 60},
       {0, 100, w, h}},
      {"a filling window, the value at its foot: above it",
       {0, 0, 1024, 728},
       {20, 600, 100, 100},
       {0, 460, w, h}},
      {"a screen too small for both: below the window, on the screen",
       {0, 0, 1024, 728},
       {0, 0, 1024, 728},
       {302, 588, w, h}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRect box = ErrorBoxPlace(w, h, c.window, c.value, screen);
    EXPECT_EQ(std::tuple(box.Left, box.Top, box.Width, box.Height),
              std::tuple(c.expected.Left, c.expected.Top, c.expected.Width, c.expected.Height));
    const auto apart = [&](const TRect& a, const TRect& b) {
      return a.Right() <= b.Left || b.Right() <= a.Left || a.Bottom() <= b.Top ||
             b.Bottom() <= a.Top;
    };
    EXPECT_TRUE(box.Left >= 0 && box.Top >= 0 && box.Right() <= screen.Right() &&
                box.Bottom() <= screen.Bottom());
    if (c.value.Width < screen.Width) {
      EXPECT_TRUE(apart(box, c.value));
    }
  }
}

TEST(StartOrStopLogTest, AsksStartsReportsAndStops) {
  const fs::path dir = fs::temp_directory_path() / ("btthermo-log-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TRunHistory history;
  std::vector<TSaveRequest> asked;
  std::vector<TMessage> shown;
  std::optional<std::string> answer;
  TDialogs dialogs{[&](const TSaveRequest& r) {
                     asked.push_back(r);
                     return answer;
                   },
                   [&](const TMessage& m) { shown.push_back(m); }};

  StartOrStopLog(history, dialogs);  // cancelled
  EXPECT_FALSE(history.Logging());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Caption, "Записывать в файл");

  answer = (dir / "no such folder" / "log.csv").string();
  StartOrStopLog(history, dialogs);
  EXPECT_FALSE(history.Logging());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Title, "Ошибка записи файла");
  EXPECT_FALSE(shown[0].Text.empty());

  answer = (dir / "log.csv").string();
  StartOrStopLog(history, dialogs);
  EXPECT_TRUE(history.Logging());
  EXPECT_STREQ(history.LogMenuText(), "Остановить запись");
  StartOrStopLog(history, dialogs);
  EXPECT_FALSE(history.Logging());
  EXPECT_EQ(asked.size(), 3u) << "stopping asks nothing";
  fs::remove_all(dir);
}

TEST(SpanChoicesTest, RadioButtonsInOrderWithOneChecked) {
  const auto choices = SpanChoices(TSpan::kWeek);
  const char* labels[] = {"10 минут", "1 час", "Сутки", "Неделя", "Месяц", "Год", "Всё время"};
  ASSERT_EQ(choices.size(), std::size(labels));
  for (std::size_t i = 0; i < choices.size(); ++i) {
    EXPECT_EQ(choices[i].Label, labels[i]);
    EXPECT_EQ(choices[i].Checked, choices[i].Span == TSpan::kWeek) << labels[i];
  }
}

}  // namespace
}  // namespace btthermo::history
