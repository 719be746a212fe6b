// The Bluetooth sensor's dialog on the Qt window: its menu item, the rows
// of the watch's devices, a device paired while it is open, "Отвязать",
// and OK keeping the assignment and picking its port in the selector.
// Every test runs in a private $XDG_CONFIG_HOME, the watch a fake one.
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "fake_bluetooth.h"
#include "main_window/qt/qt_bluetooth_dialog.h"
#include "sensor_link/serial_port_posix.h"
#include "session/texts.h"
#include "settings/texts.h"
#include "sim_fixture.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using bluetooth::TDevice;
using qt::TBluetoothDialog;

const TDevice kHc05{"98:D3:31:F5:12:34", "HC-05", false};
const TDevice kThermo{"00:11:22:33:44:55", "Термометр", true};

class BluetoothWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    kept.BluetoothPorts = "COM3=00:11:22:33:44:55";
    ASSERT_EQ(store.Save(kept), std::nullopt);
    form.Program().UseSettings(store, "");
    auto owned = std::make_unique<TFakeDeviceWatch>(std::vector<TDevice>{kHc05, kThermo});
    watch = owned.get();
    form.Program().UseBluetoothWatch(std::move(owned));
  }

 public:
  // The texts of the window's context menu, opened with a right-click;
  // `choose`, when one of them, is then clicked.
  QStringList MenuTexts(const QString& choose = {}) {
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, QPoint(20, 200));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return {};
    QStringList texts;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      texts.push_back(action->text());
      if (action->text() == choose) chosen = action;
    }
    if (chosen != nullptr) {
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
    } else {
      menu->close();
    }
    return texts;
  }

  // Chooses "Bluetooth-датчик…" from the context menu; `user` then acts on
  // the dialog from inside its own event loop, once it is up.  Returns
  // false when no dialog came up.
  bool WithDialog(const std::function<void(TBluetoothDialog*)>& user) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<TBluetoothDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || seen) return;
      seen = true;
      user(dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    poll.start(10);
    MenuTexts(QString::fromUtf8(settings::kMenuBluetooth));
    QCoreApplication::processEvents();
    poll.stop();
    return seen;
  }

  static QStringList Rows(const TBluetoothDialog* dialog) {
    QStringList rows;
    for (int i = 0; i < dialog->Devices->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = dialog->Devices->topLevelItem(i);
      rows.push_back(item->text(0) + QStringLiteral(" | ") + item->text(1));
    }
    return rows;
  }
  static QPushButton* Ok(const TBluetoothDialog* dialog) {
    return dialog->Buttons->button(QDialogButtonBox::Ok);
  }

  TPortsFolder config;  // XDG_CONFIG_HOME for the test
  settings::TSystemSettingsStore store;
  settings::TSettings kept;
  TFakeDeviceWatch* watch = nullptr;  // the program's
};

TEST_F(BluetoothWindowTest, TheMenusLastItemOpensTheDialogWithThePairedDevices) {
  const QStringList texts = MenuTexts();
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_EQ(texts.back(), "Bluetooth-датчик…");
  EXPECT_EQ(texts.size(), 4);

  // The port offered: the first that leads to no device.  COM2 is in the
  // ports folder, COM3 assigned; the machine's own /dev devices count too.
  config.Map("COM2", "/dev/null");
  std::string first;
  for (int n = 1; n <= 10 && first.empty(); ++n) {
    const std::string name = "COM" + std::to_string(n);
    if (name != "COM3" && !ResolvePortDevice(name, config.ConfigHome())) first = name;
  }
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, "COM2");

  ASSERT_TRUE(WithDialog([&](TBluetoothDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Bluetooth-датчик");
    EXPECT_TRUE(dialog->Devices->isVisible());
    EXPECT_FALSE(dialog->Message->isVisible());
    EXPECT_EQ(Rows(dialog), (QStringList{"HC-05 (98:D3:31:F5:12:34) | ",
                                         "Термометр (00:11:22:33:44:55) | подключено"}));
    EXPECT_EQ(dialog->Devices->currentItem(), dialog->Devices->topLevelItem(0));
    EXPECT_EQ(dialog->PortLabel->text(), "Порт:");
    EXPECT_EQ(dialog->Port->count(), 10);
    EXPECT_EQ(dialog->Port->itemText(9), "COM10");
    EXPECT_EQ(dialog->Port->currentText().toStdString(), first);
    EXPECT_FALSE(dialog->Unassign->isVisible());
    EXPECT_EQ(dialog->Unassign->text(), "Отвязать");
    EXPECT_EQ(Ok(dialog)->text(), "OK");
    EXPECT_TRUE(Ok(dialog)->isEnabled());
    EXPECT_EQ(dialog->Buttons->button(QDialogButtonBox::Cancel)->text(), "Отмена");

    // COM3 leads to a sensor: "Отвязать" is there, and removes it at once.
    dialog->Port->setCurrentIndex(2);
    EXPECT_TRUE(dialog->Unassign->isVisible());
    QTest::mouseClick(dialog->Unassign, Qt::LeftButton);
    EXPECT_FALSE(dialog->Unassign->isVisible());
    EXPECT_EQ(store.Load().BluetoothPorts, "");
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
  }));
  EXPECT_EQ(form.Program().Settings.BluetoothPorts, "");
  EXPECT_TRUE(changes.empty()) << "Отмена picks nothing";
  EXPECT_EQ(form.ComPort->ItemIndex(), -1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(BluetoothWindowTest, TheListFollowsDevicesPairedAndRemovedWhileItIsOpen) {
  watch->Change({});
  ASSERT_TRUE(WithDialog([&](TBluetoothDialog* dialog) {
    EXPECT_FALSE(dialog->Devices->isVisible());
    EXPECT_TRUE(dialog->Message->isVisible());
    EXPECT_EQ(dialog->Message->text(),
              "Нет сопряжённых устройств с последовательным портом. Выполните сопряжение "
              "датчика в настройках Bluetooth (или в bluetoothctl: pair, trust).");
    EXPECT_FALSE(Ok(dialog)->isEnabled());

    watch->Change({kHc05});  // told on the watch's thread
    QTRY_COMPARE(Rows(dialog), QStringList{"HC-05 (98:D3:31:F5:12:34) | "});
    EXPECT_TRUE(dialog->Devices->isVisible());
    EXPECT_FALSE(dialog->Message->isVisible());
    EXPECT_TRUE(Ok(dialog)->isEnabled());

    watch->Change({kHc05, kThermo});
    QTRY_COMPARE(dialog->Devices->topLevelItemCount(), 2);
    dialog->Devices->setCurrentItem(dialog->Devices->topLevelItem(1));
    watch->Change({kThermo});
    QTRY_COMPARE(Rows(dialog), QStringList{"Термометр (00:11:22:33:44:55) | подключено"});
    EXPECT_EQ(dialog->Devices->currentItem(), dialog->Devices->topLevelItem(0));

    watch->Change({}, false);  // the service stopped
    QTRY_COMPARE(dialog->Message->text(), QString("Служба Bluetooth не отвечает"));
    EXPECT_FALSE(dialog->Devices->isVisible());
    EXPECT_FALSE(Ok(dialog)->isEnabled());
  }));
  // Closed, the dialog hears no more.
  watch->Change({kHc05});
  QCoreApplication::processEvents();
  EXPECT_TRUE(errors.empty());
}

TEST_F(BluetoothWindowTest, WithoutAWatchTheServiceDoesNotAnswer) {
  // A window over a program of its own, given no watch.
  TPortLink otherLink{port};
  TForm1 other{otherLink};
  qt::TBluetoothDialog dialog(other.Program(), window.get());
  EXPECT_EQ(dialog.Message->text(), "Служба Bluetooth не отвечает");
  EXPECT_EQ(dialog.Devices->topLevelItemCount(), 0);
  EXPECT_FALSE(Ok(&dialog)->isEnabled());
}

TEST_F(BluetoothWindowTest, OkKeepsTheAssignmentAndPicksItsPortAsTheUserWould) {
  // Opens on their own threads, as in the program, and held: the status
  // says the port is being connected to.
  port.onOpen = nullptr;
  link.SetOpenRunner(nullptr);
  port.HoldOpens();
  ASSERT_TRUE(WithDialog([&](TBluetoothDialog* dialog) {
    dialog->Port->setCurrentIndex(6);
    const QTreeWidgetItem* hc05 = dialog->Devices->topLevelItem(0);
    QTest::mouseClick(dialog->Devices->viewport(), Qt::LeftButton, {},
                      dialog->Devices->visualItemRect(hc05).center());
    EXPECT_EQ(dialog->Devices->currentItem(), hc05);
    QTest::mouseClick(Ok(dialog), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
  }));
  EXPECT_EQ(store.Load().BluetoothPorts, "COM3=00:11:22:33:44:55;COM7=98:D3:31:F5:12:34");
  EXPECT_EQ(form.Program().Settings.BluetoothPorts, store.Load().BluetoothPorts);
  EXPECT_EQ(Combo()->currentText(), "COM7");
  EXPECT_EQ(Combo()->currentIndex(), 6);
  EXPECT_EQ(store.Load().Port, "COM7") << "kept as the port picked";
  ASSERT_TRUE(port.WaitOpensHeld(1));
  QTRY_COMPARE(form.Label2->Caption(), std::string("Подключение к COM7…"));
  port.ReleaseOpens();
  QTRY_COMPARE(form.Label2->Caption(), std::string(session::kStatusConnected));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(WaitNoPortThreads());
}

}  // namespace
}  // namespace btthermo::testing
