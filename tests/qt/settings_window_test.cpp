// The settings on the Qt window: the dialog opened from the context menu,
// its checks and its two buttons, the port kept between runs, the failure
// to keep them, and the autostart entry.  Every test runs in a private
// $XDG_CONFIG_HOME.
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>

#include "main_window/qt/qt_settings_dialog.h"
#include "settings/autostart.h"
#include "settings/texts.h"
#include "sim_fixture.h"
#include "tests/shared/settings_cases.h"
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
    form.Program().UseSettings(store, "/opt/bt thermo/btthermo");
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
  EXPECT_EQ(form.Program().Settings, expected);
  EXPECT_TRUE(form.Program().StartsMinimized(false));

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

// The reminder's row, under the silence's and above the kept days, off by
// default; each case of the shared table typed in and OK pressed.
TEST_F(SettingsWindowTest, ReminderRowKeepsItsMinutesOrSaysWhyNot) {
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    EXPECT_EQ(dialog->Reminder.Enabled->text(), "Напоминать, пока тревога длится, каждые, мин");
    EXPECT_FALSE(dialog->Reminder.Enabled->isChecked());
    EXPECT_FALSE(dialog->Reminder.Value->isEnabled());
    EXPECT_EQ(dialog->Reminder.Value->text(), "");
    EXPECT_GT(dialog->Reminder.Enabled->y(), dialog->Silence.Enabled->y());
    EXPECT_LT(dialog->Reminder.Enabled->y(), dialog->KeepDays.Label->y());
  }));
  for (const settings::cases::TReminderInput& input : settings::cases::kReminderInputs) {
    SCOPED_TRACE(std::string(input.on ? "on " : "off ") + input.text);
    const TSettings before = store.Load();
    bool closed = false;
    ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
      if (dialog->Reminder.Enabled->isChecked() != input.on) Toggle(dialog->Reminder.Enabled);
      EXPECT_EQ(dialog->Reminder.Value->isEnabled(), input.on);
      dialog->Reminder.Value->setText(QString::fromUtf8(input.text));
      Click(dialog, QDialogButtonBox::Ok);
      closed = !dialog->isVisible();
      EXPECT_EQ(dialog->Reminder.Error->text(), input.reason);
      if (!closed) {
        EXPECT_EQ(dialog->focusWidget(), dialog->Reminder.Value);
      }
    }));
    EXPECT_EQ(closed, std::string(input.reason).empty());
    if (!closed) {
      EXPECT_EQ(store.Load(), before);  // nothing kept
      continue;
    }
    EXPECT_EQ(store.Load().ReminderMinutes, input.minutes);
    EXPECT_EQ(form.Program().Session().Alarms.Limits().reminder, input.minutes);  // applied at once
  }
}

TEST_F(SettingsWindowTest, CancelChangesNothing) {
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    Type(dialog->Upper.Value, "99");
    Toggle(dialog->Autostart);
    Click(dialog, QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog->isVisible());
  }));
  EXPECT_EQ(store.Load(), kept);
  EXPECT_EQ(form.Program().Settings, kept);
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
  EXPECT_EQ(form.Program().Settings.Port, "COM4");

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

// Blanks typed around a port or a text of the dialog are not kept: the
// file, the settings in force and the dialog opened again all have the
// text without them.
TEST_F(SettingsWindowTest, BlanksAroundATypedTextAreNotKept) {
  Combo()->lineEdit()->selectAll();
  QTest::keyClicks(Combo()->lineEdit(), " COM4 ");
  EXPECT_EQ(form.Program().Settings.Port, "COM4");
  EXPECT_EQ(store.Load().Port, "COM4");
  std::ifstream file(store.Where());
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_NE(text.find("port=COM4\n"), std::string::npos) << text;

  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    Toggle(dialog->Mqtt.Enabled);
    Type(dialog->Mqtt.Host.Value, "  broker.local\t");
    Type(dialog->Mqtt.Prefix.Value, " ha ");
    dialog->Mqtt.SensorName.Value->setText(" Кухня ");
    Click(dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog->isVisible());
  }));
  EXPECT_EQ(form.Program().Settings.MqttHost, "broker.local");
  EXPECT_EQ(form.Program().Settings.MqttPrefix, "ha");
  EXPECT_EQ(form.Program().Settings.MqttSensorName, "Кухня");
  EXPECT_EQ(store.Load(), form.Program().Settings);
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    EXPECT_EQ(dialog->Mqtt.Host.Value->text(), "broker.local");
    EXPECT_EQ(dialog->Mqtt.Prefix.Value->text(), "ha");
    EXPECT_EQ(dialog->Mqtt.SensorName.Value->text(), "Кухня");
  }));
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
  EXPECT_EQ(messages[0].message, (btthermo::TMessage{"Настройки не сохранены", "Not a directory"}));
  EXPECT_EQ(form.Program().Settings.UpperLimit, 40);  // in force for this run
}

TEST_F(SettingsWindowTest, MqttGroupLoadsChecksAndKeepsItsFields) {
  kept.MqttHost = "broker.local";
  kept.MqttPort = 8883;
  kept.MqttUser = "дом";
  kept.MqttPassword = "секрет";
  kept.MqttPrefix = "ha";
  ASSERT_EQ(store.Save(kept), std::nullopt);
  form.Program().UseSettings(store, "/opt/bt thermo/btthermo");
  ASSERT_TRUE(WithDialog([&](TSettingsDialog* dialog) {
    const TSettingsDialog::TMqttGroup& m = dialog->Mqtt;
    EXPECT_EQ(m.Group->title(), "MQTT");
    EXPECT_TRUE(m.Group->isVisible());
    EXPECT_EQ(m.Enabled->text(), "Публиковать по MQTT");
    EXPECT_EQ(m.Host.Label->text(), "Сервер");
    EXPECT_EQ(m.Port.Label->text(), "Порт");
    EXPECT_EQ(m.User.Label->text(), "Имя пользователя");
    EXPECT_EQ(m.Password.Label->text(), "Пароль");
    EXPECT_EQ(m.SensorName.Label->text(), "Имя датчика");
    EXPECT_EQ(m.Prefix.Label->text(), "Префикс Home Assistant");
    EXPECT_EQ(m.Tls->text(), "Использовать TLS");
    EXPECT_TRUE(m.Tls->isVisible());  // offered on Linux
    // What is kept; the sensor's name its default for no port.
    EXPECT_FALSE(m.Enabled->isChecked());
    EXPECT_EQ(m.Host.Value->text(), "broker.local");
    EXPECT_EQ(m.Port.Value->text(), "8883");
    EXPECT_EQ(m.User.Value->text(), "дом");
    EXPECT_EQ(m.Password.Value->text(), "секрет");
    EXPECT_EQ(m.Password.Value->echoMode(), QLineEdit::Password);
    EXPECT_EQ(m.SensorName.Value->text(),
              "Температура (" + QString::fromStdString(settings::ComputerName()) + ")");
    EXPECT_EQ(m.Prefix.Value->text(), "ha");
    // Off: every field but the box waits for it.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m.Host.Value, m.Port.Value, m.User.Value, m.Password.Value,
                                         m.SensorName.Value, m.Prefix.Value, m.Tls}) {
      EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    EXPECT_TRUE(m.Enabled->isEnabled());
    Toggle(m.Enabled);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m.Host.Value, m.Port.Value, m.User.Value, m.Password.Value,
                                         m.SensorName.Value, m.Prefix.Value, m.Tls}) {
      EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }

    // Refused: no server, a port out of range, a wildcard in the prefix.
    m.Host.Value->clear();
    Type(m.Port.Value, "70000");
    Type(m.Prefix.Value, "ha/#");
    Click(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(m.Host.Error->text(), "Введите имя или адрес сервера");
    EXPECT_EQ(m.Port.Error->text(), "Введите целое число от 1 до 65535");
    EXPECT_EQ(m.Prefix.Error->text(), "Нужен префикс без «+», «#» и пустых уровней");
    EXPECT_EQ(dialog->focusWidget(), m.Host.Value);
    EXPECT_EQ(store.Load(), kept);

    Type(m.Host.Value, "10.0.0.5");
    Type(m.Port.Value, "1883");
    Type(m.Prefix.Value, "homeassistant");
    m.Password.Value->setText("новый");  // QTest types ASCII only
    m.SensorName.Value->setText("Кухня");
    Toggle(m.Tls);
    Click(dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog->isVisible());
  }));
  TSettings expected = kept;
  expected.MqttEnabled = true;
  expected.MqttHost = "10.0.0.5";
  expected.MqttPort = 1883;
  expected.MqttPrefix = "homeassistant";
  expected.MqttPassword = "новый";
  expected.MqttSensorName = "Кухня";
  expected.MqttTls = true;
  EXPECT_EQ(store.Load(), expected);
  EXPECT_EQ(form.Program().Settings, expected);
}

TEST_F(SettingsWindowTest, MqttStatusAndThePasswordsPlaceComeFromTheContext) {
  const struct {
    settings::TPasswordPlace place;
    const char* text;
  } places[] = {
      {settings::TPasswordPlace::kSecretService, "Пароль хранится в связке ключей"},
      {settings::TPasswordPlace::kPrivateFile,
       "Пароль хранится в файле настроек, доступном только вам"},
  };
  for (const auto& place : places) {
    std::string status = "MQTT: подключено";
    settings::TDialogContext context;
    context.ComputerName = "kitchen-pc";
    context.PasswordPlace = place.place;
    context.MqttStatus = [&status] { return status; };
    TSettings current;
    current.Port = "COM3";
    TSettingsDialog dialog(current, window.get(), context);
    dialog.show();
    EXPECT_EQ(dialog.Mqtt.PasswordPlace->text(), place.text);
    EXPECT_TRUE(dialog.Mqtt.PasswordPlace->isVisible());
    EXPECT_EQ(dialog.Mqtt.SensorName.Value->text(), "Температура COM3 (kitchen-pc)");
    EXPECT_EQ(dialog.Mqtt.Status->text(), "MQTT: подключено");
    // A new status shows while the dialog stays open.
    status = "Connection refused";
    QDeadlineTimer deadline(5000);
    while (dialog.Mqtt.Status->text() != "Connection refused" && !deadline.hasExpired()) {
      QTest::qWait(20);
    }
    EXPECT_EQ(dialog.Mqtt.Status->text(), "Connection refused");
    dialog.reject();
  }
  // No status given: an empty line.
  TSettingsDialog plain(TSettings{}, window.get(), settings::TDialogContext{});
  EXPECT_EQ(plain.Mqtt.Status->text(), "");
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
    form.Program().UseSettings(store, "");
    qt::TFormWindow window(Form1Description(), form);
    form.Program().ConnectRemembered(form.ComPort);
    window.show();
    body(form, window);
    window.close();
  };

  run([&](TForm1& form, qt::TFormWindow&) {
    EXPECT_EQ(form.ComPort->Text(), "Выберите порт");  // nothing remembered yet
    EXPECT_EQ(form.Label2->Caption(), "");
    auto* combo = dynamic_cast<qt::TComboBoxControl*>(form.ComPort);
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), "COM3");
    EXPECT_EQ(form.Label2->Caption(), "Соединение установлено");
  });
  EXPECT_EQ(store.Load().Port, "COM3");

  run([&](TForm1& form, qt::TFormWindow&) {
    EXPECT_EQ(form.ComPort->Text(), "COM3");
    EXPECT_EQ(form.ComPort->ItemIndex(), 2);
    EXPECT_EQ(form.Label2->Caption(), "Соединение установлено");
    EXPECT_TRUE(form.Program().Session().Link().PortReady);
    sensor.Send({0x00, 0x1A});
    ASSERT_TRUE(sensor.WaitQueued(2));
    form.Timer1Timer(form.Timer1);
    EXPECT_EQ(form.Label1->Caption(), "26");
  });
}

}  // namespace
}  // namespace btthermo::testing
