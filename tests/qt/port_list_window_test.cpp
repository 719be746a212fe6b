// The port selector past its ten entries: a port typed as "COMn", the ports
// above COM10 after a drop-down, and such a port remembered and connected at
// the next start.  Real windows offscreen; ports in a temporary ports folder.
#include <QLineEdit>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "sim_fixture.h"
#include "window_fixture.h"

namespace btthermo::testing {
namespace {

using TNames = std::vector<std::string>;

const TNames kDesign = {"COM1", "COM2", "COM3", "COM4", "COM5",
                        "COM6", "COM7", "COM8", "COM9", "COM10"};

TNames DesignAnd(const TNames& above) {
  TNames all = kDesign;
  all.insert(all.end(), above.begin(), above.end());
  return all;
}

void TypeInto(qt::TComboBoxControl* combo, const char* text) {
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), text);
}

// Drops the list down with a click on the box's arrow, as the user does,
// and closes it again.
void DropDown(qt::TComboBoxControl* combo) {
  QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(combo->width() - 4, combo->height() / 2));
  ASSERT_TRUE(combo->view()->isVisible()) << "the click opened no list";
  combo->hidePopup();
}

// A window on the system's serial service, its opens run in place.
struct TRealWindow {
  TRealWindow() {
    link.SetOpenRunner([](std::function<void()> open) { open(); });
    window.show();
  }
  ~TRealWindow() { window.close(); }
  qt::TComboBoxControl* Combo() const { return dynamic_cast<qt::TComboBoxControl*>(form.ComPort); }

  TPortLink link;
  TForm1 form{link};
  qt::TFormWindow window{Form1Description(), form};
};

// Typed text naming a port opens it, whatever its case and the blanks
// around it, and a port typed is tried again after a failure as a pick from
// the list is; other text opens nothing worth another attempt.
TEST(TypedPortTest, ACom12TypedOpensThatPortAndShowsItsReadings) {
  TPortsFolder config;
  TSensorPty sensor;
  config.Map("COM12", sensor.DevicePath());
  TRealWindow w;

  TypeInto(w.Combo(), " com12 ");
  EXPECT_EQ(w.form.ComPort->Text(), " com12 ");
  EXPECT_EQ(w.form.ComPort->ItemIndex(), -1);
  EXPECT_EQ(w.form.Label2->Caption(), "Соединение установлено");
  EXPECT_TRUE(w.form.Program().Session().Link().PortReady);
  sensor.Send({0x00, 0x1A});
  ASSERT_TRUE(sensor.WaitQueued(2));
  w.form.Timer1Timer(w.form.Timer1);
  EXPECT_EQ(w.form.Label1->Caption(), "26");
}

TEST(TypedPortTest, ATypedPortIsRetriedAsAListedOneAndOtherTextIsNot) {
  TPortsFolder config;  // no port leads anywhere
  const struct {
    const char* typed;
    TLinkState state;
  } cases[] = {
      {"COM13", TLinkState::kRetryWait}, {"com200", TLinkState::kRetryWait},
      {"COM3", TLinkState::kRetryWait},  // the list's entry, for comparison
      {"COM256", TLinkState::kDown},     {"xyz", TLinkState::kDown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TRealWindow w;
    TypeInto(w.Combo(), c.typed);
    EXPECT_EQ(w.form.Program().Session().Link().State(), c.state);
  }
}

// After a drop-down the list shows, after COM10, the ports folder's COM12
// and the Bluetooth assignment's COM15; the next drop-down follows the
// folder, and the text and the pick stay.
TEST_F(WindowTest, TheListShowsThePortsAboveCom10AfterADropDown) {
  TPortsFolder config;
  config.Map("COM12", "/dev/null");
  config.Map("COM3", "/dev/null");  // listed already: not again
  form.Program().Settings.BluetoothPorts = "COM15=98:D3:31:F5:12:34";
  EXPECT_EQ(form.ComPort->Items(), kDesign);  // nothing before a drop-down

  Combo()->setCurrentIndex(2);
  DropDown(Combo());
  EXPECT_EQ(form.ComPort->Items(), DesignAnd({"COM12", "COM15"}));
  EXPECT_EQ(Combo()->view()->model()->rowCount(), 12);
  EXPECT_EQ(form.ComPort->Text(), "COM3");
  EXPECT_EQ(form.ComPort->ItemIndex(), 2);

  // An entry after COM10 opens its own port.
  changes.clear();
  PickWithMouse(10);
  EXPECT_EQ(changes, (std::vector<Seen>{{11, "COM12"}}));
  EXPECT_EQ(form.ComPort->ItemIndex(), 10);

  // COM40 comes: the pick stays on COM12, now still at 10.
  config.Map("COM40", "/dev/null");
  DropDown(Combo());
  EXPECT_EQ(form.ComPort->Items(), DesignAnd({"COM12", "COM15", "COM40"}));
  EXPECT_EQ(form.ComPort->Text(), "COM12");
  EXPECT_EQ(form.ComPort->ItemIndex(), 10);

  // COM12 goes while picked: its text stays, with no entry current; COM11
  // before it would not take its place.
  std::filesystem::remove(config.ConfigHome() + "/btthermo/ports/COM12");
  config.Map("COM11", "/dev/null");
  DropDown(Combo());
  EXPECT_EQ(form.ComPort->Items(), DesignAnd({"COM11", "COM15", "COM40"}));
  EXPECT_EQ(form.ComPort->Text(), "COM12");
  EXPECT_EQ(form.ComPort->ItemIndex(), -1);

  // Picked further down, the entry follows its text to its new place.
  PickWithMouse(12);
  EXPECT_EQ(form.ComPort->Text(), "COM40");
  form.Program().Settings.BluetoothPorts.clear();
  DropDown(Combo());
  EXPECT_EQ(form.ComPort->Items(), DesignAnd({"COM11", "COM40"}));
  EXPECT_EQ(form.ComPort->Text(), "COM40");
  EXPECT_EQ(form.ComPort->ItemIndex(), 11);

  // Typed text stays as typed.
  TypeInto(Combo(), "xyz");
  config.Map("COM99", "/dev/null");
  DropDown(Combo());
  EXPECT_EQ(form.ComPort->Text(), "xyz");
  EXPECT_EQ(form.ComPort->ItemIndex(), -1);
  EXPECT_EQ(form.ComPort->Items(), DesignAnd({"COM11", "COM40", "COM99"}));
  EXPECT_TRUE(errors.empty());
}

// A restart: COM12, typed in the first run, is remembered; the next start
// lists it after COM10 (the ports folder), shows it current and connects.
TEST(TypedPortRestartTest, ARememberedCom12IsRestoredAndConnectedAtStart) {
  TPortsFolder config;
  TSensorPty sensor;
  config.Map("COM12", sensor.DevicePath());
  settings::TSystemSettingsStore store;

  const auto run = [&](const std::function<void(TForm1&)> body) {
    TPortLink link;
    link.SetOpenRunner([](std::function<void()> open) { open(); });
    TForm1 form(link);
    form.Program().UseSettings(store, "");
    qt::TFormWindow window(Form1Description(), form);
    form.Program().ConnectRemembered(form.ComPort);
    window.show();
    body(form);
    window.close();
  };

  run([&](TForm1& form) {
    EXPECT_EQ(form.ComPort->Items(), DesignAnd({"COM12"}));  // listed at start
    TypeInto(dynamic_cast<qt::TComboBoxControl*>(form.ComPort), " com12 ");
    EXPECT_EQ(form.Label2->Caption(), "Соединение установлено");
  });
  EXPECT_EQ(store.Load().Port, "com12");

  run([&](TForm1& form) {
    EXPECT_EQ(form.ComPort->Items(), DesignAnd({"COM12"}));
    EXPECT_EQ(form.ComPort->Text(), "COM12");
    EXPECT_EQ(form.ComPort->ItemIndex(), 10);
    EXPECT_EQ(form.Label2->Caption(), "Соединение установлено");
    EXPECT_TRUE(form.Program().Session().Link().PortReady);
    sensor.Send({0x00, 0x1B});
    ASSERT_TRUE(sensor.WaitQueued(2));
    form.Timer1Timer(form.Timer1);
    EXPECT_EQ(form.Label1->Caption(), "27");
  });

  // Without the ports folder's entry the remembered text still names the
  // port: it is tried (and, found nowhere, tried again later).
  std::filesystem::remove(config.ConfigHome() + "/btthermo/ports/COM12");
  run([&](TForm1& form) {
    EXPECT_EQ(form.ComPort->Items(), kDesign);
    EXPECT_EQ(form.ComPort->Text(), "com12");
    EXPECT_EQ(form.ComPort->ItemIndex(), -1);
    EXPECT_EQ(form.Program().Session().Link().State(), TLinkState::kRetryWait);
  });
}

}  // namespace
}  // namespace btthermo::testing
