// The main window's context menu: its items, texts and states as the log
// starts and stops, and the log's item keeping to what it said.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "history/texts.h"
#include "main_window/form_menu.h"
#include "settings/texts.h"

namespace btthermo {
namespace {

// Keeps the menu's order, so one comparison of vectors checks the texts, their number and their
// sequence.
std::vector<std::string> Texts(const std::vector<TFormMenuItem>& menu) {
  std::vector<std::string> texts;
  for (const TFormMenuItem& item : menu) texts.push_back(item.Text);
  return texts;
}

class FormMenuTest : public ::testing::Test {
 protected:
  // The process id and the test's name in the folder's name keep test processes running side by
  // side from sharing a log file.
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("btthermo-form-menu-" + std::to_string(::getpid()) + "-" + test->name());
    std::filesystem::create_directories(folder_);
  }
  // The log is stopped and waited for before its folder is removed, so that log.csv is not still
  // being written when remove_all runs. Both calls are also made when no log is on, as at the end
  // of the first test.
  void TearDown() override {
    history_.StopLog();
    history_.WaitForLog();
    std::filesystem::remove_all(folder_);
  }
  std::string LogPath() const { return (folder_ / "log.csv").string(); }

  history::TRunHistory history_;
  std::filesystem::path folder_;
};

TEST_F(FormMenuTest, ItemsInOrderTheLogsTextFollowingTheLog) {
  // The Bluetooth sensors' item last: Linux offers it (Windows' menu,
  // without it, is checked under Wine: tests/wine/main_window_history_test.cpp).
  const std::vector<TFormCommand> commands = {TFormCommand::kHistory, TFormCommand::kLog,
                                              TFormCommand::kSettings, TFormCommand::kBluetooth};
  struct TCase {
    bool Logging;
    const char* LogText;
  };
  // Off, on, off again: the third round shows that the text goes back once the log has stopped.
  // The same history_ serves all three rounds, so each starts from the state the last one left.
  for (const TCase& c : {TCase{false, history::kMenuStartLog}, TCase{true, history::kMenuStopLog},
                         TCase{false, history::kMenuStartLog}}) {
    SCOPED_TRACE(c.Logging);
    if (c.Logging) {
      // StartLog's result tests true when the log could not be started.
      ASSERT_FALSE(history_.StartLog(LogPath()));
    } else if (history_.Logging()) {
      history_.StopLog();
    }
    ASSERT_EQ(history_.Logging(), c.Logging);
    const std::vector<TFormMenuItem> menu = FormMenu(history_);
    EXPECT_EQ(Texts(menu),
              (std::vector<std::string>{history::kMenuHistory, c.LogText, settings::kMenuSettings,
                                        "Bluetooth-датчик…"}));
    // Fatal, because the loop below indexes commands by the menu's size; a longer menu would read
    // past the end of it.
    ASSERT_EQ(menu.size(), commands.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
      EXPECT_EQ(menu[i].Command, commands[i]);
      EXPECT_TRUE(menu[i].Enabled);
      EXPECT_FALSE(menu[i].Checked);
    }
  }
  // The log is off after the last round, so item 1 offers to start it. The words are written out
  // here because a comparison with kMenuStartLog alone would hold whatever that constant said.
  EXPECT_EQ(Texts(FormMenu(history_))[1], "Записывать в файл…");
}

// All four pairs of states: the choice counts only when the log is as it was when the menu opened.
// If the menu opened while logging and the log has ended since, the item offered a stop, and
// choosing it must not be taken as a wish to start.
TEST_F(FormMenuTest, TheLogsItemDoesOnlyWhatItSaidWhenTheMenuOpened) {
  struct TCase {
    bool LoggingWhenOpened, LoggingWhenChosen, Meant;
  };
  for (const TCase& c : {TCase{false, false, true}, TCase{true, true, true},
                         TCase{true, false, false}, TCase{false, true, false}}) {
    SCOPED_TRACE(std::to_string(c.LoggingWhenOpened) + " " + std::to_string(c.LoggingWhenChosen));
    // The state carries over from case to case, so the log is touched only where it differs: left
    // off, started, stopped, started again.
    if (c.LoggingWhenChosen && !history_.Logging()) {
      ASSERT_FALSE(history_.StartLog(LogPath()));
    } else if (!c.LoggingWhenChosen && history_.Logging()) {
      history_.StopLog();
    }
    ASSERT_EQ(history_.Logging(), c.LoggingWhenChosen);
    EXPECT_EQ(LogItemStillMeant(history_, c.LoggingWhenOpened), c.Meant);
  }
}

}  // namespace
}  // namespace btthermo
