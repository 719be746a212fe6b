// The "Bluetooth-датчик" dialog without a window: its rows and message from
// a watch, the port it offers first, "Отвязать" and OK.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shared/fake_bluetooth.h"
#include "settings/bluetooth_dialog.h"
#include "settings/texts.h"

namespace btthermo::settings {
namespace {

using bluetooth::TDevice;
using testing::TFakeDeviceWatch;

// The last field tells whether the device is connected; only kThermo's row gets "подключено". The
// two addresses differ, so the tests can tell which device a row or an assignment means.
const TDevice kHc05{"98:D3:31:F5:12:34", "HC-05", false};
const TDevice kThermo{"00:11:22:33:44:55", "Термометр", true};

// Ports that lead to a device by the serial service's rules.
TPortLeads Leading(std::set<std::string> names) {
  // The set is captured by copy because the returned function outlives the parameter.
  return [names](const std::string& name) { return names.count(name) != 0; };
}

// Builds a model the way the tests need it: the kept assignments and the port check go in first,
// then the watch fills the rows. With the default arguments no port is taken, so COM1 is offered.
TBluetoothDialogModel Following(const bluetooth::TDeviceWatch& watch, const std::string& kept = {},
                                TPortLeads leads = {}) {
  TBluetoothDialogModel model(kept, leads);
  model.Follow(&watch);
  return model;
}

TEST(BluetoothDialogTest, RowsAndTheMessageFollowTheWatch) {
  struct TCase {
    const char* Name;
    std::vector<TDevice> Devices;
    bool Service;
    std::vector<TBluetoothRow> Rows;
    std::string Message;
    // The row selected without any Select call: the first one, or -1 when there are no rows. OK is
    // enabled, and Accept gives a value, exactly when this is not -1.
    int Selected;
  };
  const TCase cases[] = {
      {"two devices, one connected",
       {kHc05, kThermo},
       true,
       {{"HC-05 (98:D3:31:F5:12:34)", "", "98:D3:31:F5:12:34"},
        {"Термометр (00:11:22:33:44:55)", "подключено", "00:11:22:33:44:55"}},
       "",
       0},
      {"none paired",
       {},
       true,
       {},
       "Нет сопряжённых устройств с последовательным портом. Выполните сопряжение датчика в "
       "настройках Bluetooth (или в bluetoothctl: pair, trust).",
       -1},
      {"no service", {}, false, {}, "Служба Bluetooth не отвечает", -1},
      // What a watch without its service still lists is not shown.
      {"no service, stale list", {kHc05}, false, {}, "Служба Bluetooth не отвечает", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFakeDeviceWatch watch(c.Devices, c.Service);
    const TBluetoothDialogModel model = Following(watch);
    EXPECT_EQ(model.Rows(), c.Rows);
    EXPECT_EQ(std::string(model.Message()), c.Message);
    EXPECT_EQ(model.Selected(), c.Selected);
    EXPECT_EQ(model.OkEnabled(), c.Selected >= 0);
    EXPECT_EQ(model.Accept().has_value(), c.Selected >= 0);
  }
  // A program without a watch is one without a service.
  TBluetoothDialogModel unwatched("", {});
  unwatched.Follow(nullptr);
  EXPECT_TRUE(unwatched.Rows().empty());
  EXPECT_EQ(std::string(unwatched.Message()), kBluetoothServiceGone);
  EXPECT_FALSE(unwatched.OkEnabled());
}

// Follow is called again after each change of the watch to bring the rows up to date. The
// selection is carried over by device and not by row number.
TEST(BluetoothDialogTest, TheSelectionStaysWithItsDeviceAsDevicesComeAndGo) {
  TFakeDeviceWatch watch({kThermo});
  TBluetoothDialogModel model = Following(watch);
  EXPECT_EQ(model.Selected(), 0);

  // The new device takes row 0 and pushes the selected one to row 1, so a selection kept by number
  // would now point at HC-05.
  watch.Change({kHc05, kThermo});  // paired while the dialog is open
  model.Follow(&watch);
  ASSERT_EQ(model.Rows().size(), 2u);
  EXPECT_EQ(model.Selected(), 1) << "still Термометр";
  model.Select(0);
  // Selected is signed because -1 means no row, hence the cast before indexing.
  EXPECT_EQ(model.Rows()[static_cast<std::size_t>(model.Selected())].Address, kHc05.address);

  watch.Change({kThermo});  // the selected one removed: the first row is
  model.Follow(&watch);
  EXPECT_EQ(model.Selected(), 0);
  EXPECT_EQ(model.Rows()[0].Address, kThermo.address);

  watch.Change({});  // none left
  model.Follow(&watch);
  EXPECT_EQ(model.Selected(), -1);
  EXPECT_FALSE(model.OkEnabled());
  EXPECT_EQ(model.Accept(), std::nullopt);
  EXPECT_EQ(std::string(model.Message()), kBluetoothNoDevices);

  watch.Change({kHc05});
  model.Follow(&watch);
  // After an empty list the selection does not stay at -1: the first device to appear is selected
  // and the message goes away.
  EXPECT_EQ(model.Selected(), 0);
  EXPECT_EQ(std::string(model.Message()), "");
  model.Select(-1);
  EXPECT_FALSE(model.OkEnabled());
  // Nothing is selected at this point, so a row number past the end must not turn OK back on.
  model.Select(5);  // no such row
  EXPECT_FALSE(model.OkEnabled());
}

// The port offered is the first of the ten that has no kept assignment and leads to no device.
// When all ten are taken it falls back to COM1.
TEST(BluetoothDialogTest, ThePortOfferedFirstLeadsToNoDevice) {
  EXPECT_EQ(BluetoothPortChoices(),
            (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                      "COM8", "COM9", "COM10"}));
  struct TCase {
    const char* Name;
    // Assignments are written as port=address, joined by semicolons.
    std::string Kept;             // TSettings::BluetoothPorts
    std::set<std::string> Leads;  // ports folder, /dev devices
    std::string First;
  };
  const std::set<std::string> firstNine = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                           "COM6", "COM7", "COM8", "COM9"};
  // In the third case COM1 and COM3 are assigned while COM2 and COM4 lead to devices, so COM5 is
  // the first one left. In the last case nine ports lead to devices and COM10 is assigned, which
  // gives the fallback.
  const TCase cases[] = {
      {"nothing anywhere", "", {}, "COM1"},
      {"a device at COM1", "", {"COM1"}, "COM2"},
      {"assigned and devices",
       "COM1=98:D3:31:F5:12:34;COM3=00:11:22:33:44:55",
       {"COM2", "COM4"},
       "COM5"},
      {"an assignment beyond the list counts for nothing", "COM12=98:D3:31:F5:12:34", {}, "COM1"},
      {"only the last free", "", firstNine, "COM10"},
      {"none free", "COM10=98:D3:31:F5:12:34", firstNine, "COM1"},
  };
  const TFakeDeviceWatch watch({kHc05});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Following(watch, c.Kept, Leading(c.Leads)).Port(), c.First);
  }
}

TEST(BluetoothDialogTest, UnassignIsShownForAPortLeadingToASensorAndRemovesIt) {
  const TFakeDeviceWatch watch({kHc05, kThermo});
  TBluetoothDialogModel model =
      Following(watch, "COM3=98:D3:31:F5:12:34;COM5=00:11:22:33:44:55", Leading({"COM1"}));
  // COM1 is passed over because it leads to a device, though it has no assignment.
  EXPECT_EQ(model.Port(), "COM2");
  EXPECT_FALSE(model.UnassignShown());
  struct TCase {
    const char* Port;
    bool Shown;
  };
  // Only an assignment makes a port removable: COM1 leads to a device but has none, so the button
  // stays hidden. COM10 comes last because the checks after the loop expect it to be still chosen.
  for (const TCase& c : {TCase{"COM1", false}, TCase{"COM3", true}, TCase{"COM4", false},
                         TCase{"COM5", true}, TCase{"COM10", false}}) {
    model.ChoosePort(c.Port);
    EXPECT_EQ(model.Port(), c.Port);
    EXPECT_EQ(model.UnassignShown(), c.Shown) << c.Port;
  }
  // A port outside the list is ignored and the earlier choice stays.
  model.ChoosePort("COM11");  // not offered
  EXPECT_EQ(model.Port(), "COM10");
  model.ChoosePort("");
  EXPECT_EQ(model.Port(), "COM10");

  model.ChoosePort("COM3");
  // Unassign returns the assignments that remain, as text to keep, and also drops the entry from
  // the model, so the button disappears.
  EXPECT_EQ(model.Unassign(), "COM5=00:11:22:33:44:55");
  EXPECT_FALSE(model.UnassignShown());
  EXPECT_EQ(model.Port(), "COM3") << "the dialog stays on the port";
  // OK afterwards starts from what is left.
  model.Select(1);
  // Row 1 is the thermometer, which COM5 already has: one device may be assigned to two ports.
  EXPECT_EQ(model.Accept(), "COM3=00:11:22:33:44:55;COM5=00:11:22:33:44:55");
  model.ChoosePort("COM5");
  // Accept only returned its text and did not store COM3 in the model. COM5 was therefore the last
  // assignment, and removing it leaves an empty string.
  EXPECT_EQ(model.Unassign(), "");
}

// Accept adds the chosen port to the kept assignments, or replaces the address if the port already
// has one, as with COM4 in the last case. Other ports keep theirs.
TEST(BluetoothDialogTest, OkAssignsTheChosenPortToTheSelectedDevice) {
  struct TCase {
    const char* Name;
    std::string Kept;
    const char* Port;  // nullptr: the one offered first
    // Row 0 is HC-05 and row 1 the thermometer, in the order the watch lists them.
    int Row;
    std::string Kept2;  // what OK keeps
  };
  const TCase cases[] = {
      {"the first free port", "", nullptr, 0, "COM1=98:D3:31:F5:12:34"},
      {"beside another", "COM1=00:11:22:33:44:55", nullptr, 0,
       "COM1=00:11:22:33:44:55;COM2=98:D3:31:F5:12:34"},
      {"a port chosen", "", "COM10", 1, "COM10=00:11:22:33:44:55"},
      {"in place of the port's sensor", "COM4=98:D3:31:F5:12:34", "COM4", 1,
       "COM4=00:11:22:33:44:55"},
  };
  const TFakeDeviceWatch watch({kHc05, kThermo});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBluetoothDialogModel model = Following(watch, c.Kept);
    // Without a choice the offered port stands: with COM1 assigned in the second case, that is
    // COM2.
    if (c.Port != nullptr) model.ChoosePort(c.Port);
    model.Select(c.Row);
    ASSERT_TRUE(model.OkEnabled());
    EXPECT_EQ(model.Accept(), c.Kept2);
    // What OK keeps reads back as the same assignments.
    EXPECT_EQ(bluetooth::FormatAssignments(bluetooth::ParseAssignments(*model.Accept())), c.Kept2);
  }
  // An address told in lower case is kept as the settings keep it.
  const TFakeDeviceWatch lower({{"98:d3:31:f5:12:ab", "HC-06", false}});
  // Row 0 and COM1 come from the defaults, so no Select or ChoosePort is needed; the letters in
  // the address come out in upper case.
  EXPECT_EQ(Following(lower).Accept(), "COM1=98:D3:31:F5:12:AB");
}

}  // namespace
}  // namespace btthermo::settings
