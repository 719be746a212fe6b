// The settings on the Qt window: the dialog opened from the context menu,
// its checks and its two buttons, the port kept between runs, the failure
// to keep them, and the autostart entry.  Every test runs in a private
// $XDG_CONFIG_HOME.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <functional>

#include "main_window/qt/qt_settings_dialog.h"
#include "settings/autostart.h"
#include "settings/texts.h"
#include "sim_fixture.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using qt::TSettingsDialog;
using settings::TSettings;

class SettingsWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    kept.UpperLimit = 30;
    kept.LowerLimit = 10;
    kept.TrayIcon = true;
    kept.KeepDays = 90;
    ASSERT_EQ(store.Save(kept), std::nullopt);
    form.UseSettings(store, "/opt/bt thermo/btthermo");
  }

 public:
  // Chooses "Настройки…" from the window's context menu; `user` then acts
  // on the dialog from inside its own event loop, once it is up.  Returns
  // false when no dialog came up.
  bool WithDialog(const std::function<void(TSettingsDialog*)>& user) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<TSettingsDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || seen) return;
      seen = true;
      user(dialog);
      // Whatever the user left open is cancelled, so that the test ends.
      if (dialog->isVisible()) dialog->reject();
    });
    poll.start(10);
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, QPoint(20, 200));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return false;
    const QString item = QString::fromUtf8(settings::kMenuSettings);
    for (QAction* action : menu->actions()) {
      if (action->text() == item) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      }
    }
    QCoreApplication::processEvents();
    poll.stop();
    return seen;
  }

  static void Type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
  }
  // A click on the box's mark (a box as wide as the dialog has nothing to
  // click in its middle).
  static void Toggle(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
  }
  static void Click(TSettingsDialog* dialog, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(dialog->Buttons->button(which), Qt::LeftButton);
  }

  TPortsFolder config;  // XDG_CONFIG_HOME for the test
  settings::TSystemSettingsStore store;
  TSettings kept;
};

TEST_F(SettingsWindowTest, DialogShowsTheKeptSettingsRefusesBadInputAndOkKeepsThem) {
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Настройки");
    EXPECT_EQ(dialog->Upper.Enabled->text(), "Верхняя граница, °C");
    EXPECT_EQ(dialog->Silence.Enabled->text(), "Тревога, если нет данных дольше, мин");
    EXPECT_EQ(dialog->KeepDays.Label->text(), "Хранить все показания, дней");
    EXPECT_EQ(dialog->KeepDays.Label->buddy(), dialog->KeepDays.Value);
    EXPECT_EQ(dialog->StartMinimized->text(), "Запускать свёрнутым");
    EXPECT_EQ(dialog->Buttons->button(QDialogButtonBox::Ok)->text(), "OK");
    EXPECT_EQ(dialog->Buttons->button(QDialogButtonBox::Cancel)->text(), "Отмена");
    // What is kept.
    EXPECT_TRUE(dialog->Upper.Enabled->isChecked());
    EXPECT_EQ(dialog->Upper.Value->text(), "30");
    EXPECT_EQ(dialog->Lower.Value->text(), "10");
    EXPECT_FALSE(dialog->Silence.Enabled->isChecked());
    EXPECT_FALSE(dialog->Silence.Value->isEnabled());
    EXPECT_EQ(dialog->KeepDays.Value->text(), "90");
    EXPECT_TRUE(dialog->KeepDays.Value->isVisible());
    EXPECT_TRUE(dialog->KeepDays.Value->isEnabled());
    EXPECT_TRUE(dialog->TrayIcon->isChecked());
    EXPECT_TRUE(dialog->TrayIcon->isVisible());
    EXPECT_TRUE(dialog->MinimizeToTray->isVisible());
    EXPECT_TRUE(dialog->MinimizeToTray->isEnabled());
    EXPECT_TRUE(dialog->Autostart->isVisible());
    EXPECT_FALSE(dialog->Autostart->isChecked());

    // The upper not above the lower, minutes and days out of range:
    // refused, with the reasons beside the fields, and nothing kept.
    Type(dialog->Upper.Value, "5");
    Toggle(dialog->Silence.Enabled);
    EXPECT_TRUE(dialog->Silence.Value->isEnabled());
    Type(dialog->Silence.Value, "0");
    Type(dialog->KeepDays.Value, "367");
    Click(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Upper.Error->text(), "Верхняя граница должна быть выше нижней");
    EXPECT_EQ(dialog->Lower.Error->text(), "");
    EXPECT_EQ(dialog->Silence.Error->text(), "Введите целое число от 1 до 1440");
    EXPECT_EQ(dialog->KeepDays.Error->text(), "Введите целое число от 1 до 366");
    EXPECT_EQ(store.Load(), kept);

    // The days alone refused: the focus goes to their field.
    Type(dialog->Upper.Value, "35");
    Type(dialog->Silence.Value, "90");
    dialog->KeepDays.Value->selectAll();
    QTest::keyClick(dialog->KeepDays.Value, Qt::Key_Backspace);  // emptied
    Click(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Upper.Error->text(), "");
    EXPECT_EQ(dialog->KeepDays.Error->text(), "Введите целое число от 1 до 366");
    EXPECT_EQ(dialog->focusWidget(), dialog->KeepDays.Value);
    EXPECT_EQ(store.Load(), kept);

    Type(dialog->KeepDays.Value, "1");
    Toggle(dialog->Lower.Enabled);  // no lower limit
    Toggle(dialog->StartMinimized);
    Click(dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog->isVisible());
  }));
  TSettings expected = kept;
  expected.UpperLimit = 35;
  expected.LowerLimit.reset();
  expected.SilenceMinutes = 90;
  expected.StartMinimized = true;
  expected.KeepDays = 1;
  EXPECT_EQ(store.Load(), expected);
  EXPECT_EQ(form.Settings, expected);
  EXPECT_TRUE(form.StartsMinimized(false));

  // Opened again, it shows what was just kept.
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    EXPECT_FALSE(dialog->Lower.Enabled->isChecked());
    EXPECT_EQ(dialog->Upper.Value->text(), "35");
    EXPECT_EQ(dialog->Silence.Value->text(), "90");
    EXPECT_EQ(dialog->KeepDays.Value->text(), "1");
    EXPECT_EQ(dialog->Upper.Error->text(), "");
    EXPECT_EQ(dialog->KeepDays.Error->text(), "");
  }));
}

TEST_F(SettingsWindowTest, CancelChangesNothing) {
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    Type(dialog->Upper.Value, "99");
    Toggle(dialog->Autostart);
    Click(dialog, QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog->isVisible());
  }));
  EXPECT_EQ(store.Load(), kept);
  EXPECT_EQ(form.Settings, kept);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(settings::AutostartLocation())));
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsWindowTest, AutostartEntryFollowsTheCheckBox) {
  const QString entry = QString::fromStdString(config.ConfigHome() + "/autostart/btthermo.desktop");
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    Toggle(dialog->Autostart);
    Toggle(dialog->StartMinimized);
    Click(dialog, QDialogButtonBox::Ok);
  }));
  ASSERT_TRUE(QFile::exists(entry));
  EXPECT_EQ(settings::AutostartEntry(), "\"/opt/bt thermo/btthermo\" --minimized");
  EXPECT_TRUE(store.Load().Autostart);

  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    Toggle(dialog->Autostart);
    Click(dialog, QDialogButtonBox::Ok);
  }));
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsWindowTest, EachPickKeepsThePortAndAFailureToKeepItIsSaidOnce) {
  QTest::keyClicks(Combo()->lineEdit(), "COM4");
  EXPECT_EQ(store.Load().Port, "COM4");
  EXPECT_EQ(form.Settings.Port, "COM4");

  // The folder becomes a file: nothing can be kept there any more.
  const std::string folder = config.ConfigHome() + "/btthermo";
  ASSERT_EQ(std::system(("rm -rf '" + folder + "' && touch '" + folder + "'").c_str()), 0);
  Combo()->lineEdit()->selectAll();
  QTest::keyClicks(Combo()->lineEdit(), "COM5");
  Combo()->lineEdit()->selectAll();
  QTest::keyClicks(Combo()->lineEdit(), "COM6");
  QCoreApplication::processEvents();  // the box goes up from the event loop
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message.Title, "Настройки не сохранены");
  EXPECT_EQ(messages[0].message.Text, "Not a directory");
  EXPECT_EQ(messages[0].parent, window.get());
  EXPECT_EQ(form.Label2->Caption(), "Соединение установлено");  // the pick went on
}

TEST_F(SettingsWindowTest, OkThatCannotKeepTheSettingsSaysSoAndTheyStillApply) {
  const std::string folder = config.ConfigHome() + "/btthermo";
  ASSERT_EQ(std::system(("rm -rf '" + folder + "' && touch '" + folder + "'").c_str()), 0);
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    Type(dialog->Upper.Value, "40");
    Click(dialog, QDialogButtonBox::Ok);
  }));
  QCoreApplication::processEvents();  // the box goes up from the event loop
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, (history::TMessage{"Настройки не сохранены", "Not a directory"}));
  EXPECT_EQ(form.Settings.UpperLimit, 40);  // in force for this run
}

// A restart: a new TForm1 and window on the same config folder show the
// port picked before and connect to it by themselves, to a sensor on a
// pseudo-terminal.
TEST(SettingsRestartTest, TheRememberedPortIsShownAndConnectedWithoutAPick) {
  TPortsFolder config;
  TSensorPty sensor;
  config.Map("COM3", sensor.DevicePath());
  settings::TSystemSettingsStore store;

  const auto run = [&](const std::function<void(TForm1&, qt::TFormWindow&)> body) {
    TPortLink link;
    link.SetOpenRunner([](std::function<void()> open) { open(); });
    TForm1 form(link);
    form.UseSettings(store, "");
    qt::TFormWindow window(Form1Description(), form);
    form.ConnectRemembered();
    window.show();
    body(form, window);
    window.close();
  };

  run([&](TForm1& form, qt::TFormWindow&) {
    EXPECT_EQ(form.ComPort->Text(), "Выберите порт");  // nothing remembered yet
    EXPECT_EQ(form.Label2->Caption(), "");
    auto* combo = dynamic_cast<qt::TQtComboBox*>(form.ComPort);
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), "COM3");
    EXPECT_EQ(form.Label2->Caption(), "Соединение установлено");
  });
  EXPECT_EQ(store.Load().Port, "COM3");

  run([&](TForm1& form, qt::TFormWindow&) {
    EXPECT_EQ(form.ComPort->Text(), "COM3");
    EXPECT_EQ(form.ComPort->ItemIndex(), 2);
    EXPECT_EQ(form.Label2->Caption(), "Соединение установлено");
    EXPECT_TRUE(form.Link().PortReady);
    sensor.Send({0x00, 0x1A});
    ASSERT_TRUE(sensor.WaitQueued(2));
    form.Timer1Timer(form.Timer1);
    EXPECT_EQ(form.Label1->Caption(), "26");
  });
}

}  // namespace
}  // namespace btthermo::testing
