// The settings' form of the COM names assigned to Bluetooth sensors.
#include <gtest/gtest.h>

#include "sensor_link/bluetooth.h"

namespace btthermo::bluetooth {
namespace {

// The check is strict: six pairs of hex digits in either case, joined by colons, with nothing
// before or after. The leading space refused here is accepted around an entry's parts by
// ParseAssignments.
TEST(BluetoothAddress, SixHexPairs) {
  struct TCase {
    const char* text;
    bool address;
  } const cases[] = {
      {"98:D3:31:F5:12:34", true},
      {"98:d3:31:f5:12:34", true},
      {"98:D3:31:F5:12", false},
      {"98:D3:31:F5:12:345", false},
      {"98-D3-31-F5-12-34", false},
      {"98:D3:31:G5:12:34", false},
      {"", false},
      {" 98:D3:31:F5:12:34", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAddress(c.text), c.address) << c.text;
}

TEST(BluetoothAssignments, ReadsWhatItWrites) {
  const TAssignments assignments = {{"COM3", "98:D3:31:F5:12:34"}, {"COM12", "00:11:22:33:44:55"}};
  const std::string text = FormatAssignments(assignments);
  // Entries come out ordered by name as text, not by port number or by the order given: "COM12"
  // precedes "COM3" because '1' sorts before '3'.
  EXPECT_EQ(text, "COM12=00:11:22:33:44:55;COM3=98:D3:31:F5:12:34");
  EXPECT_EQ(ParseAssignments(text), assignments);
  EXPECT_EQ(FormatAssignments({}), "");
  EXPECT_TRUE(ParseAssignments("").empty());
}

// A name counts from COM1 to COM255 without a leading zero, so COM0, COM256 and COM03 are dropped.
// What is kept comes out trimmed and in upper case, and empty pieces between semicolons are
// skipped.
TEST(BluetoothAssignments, DropsWhatNamesNoPortOrNoAddress) {
  struct TCase {
    const char* text;
    // Empty where the text holds no usable entry.
    TAssignments read;
  } const cases[] = {
      {" com3 = 98:d3:31:f5:12:34 ", {{"COM3", "98:D3:31:F5:12:34"}}},
      {"COM255=98:D3:31:F5:12:34", {{"COM255", "98:D3:31:F5:12:34"}}},
      {"COM256=98:D3:31:F5:12:34", {}},
      {"COM0=98:D3:31:F5:12:34", {}},
      {"COM03=98:D3:31:F5:12:34", {}},
      {"LPT1=98:D3:31:F5:12:34", {}},
      {"COM3=HC-05", {}},
      {"COM3", {}},
      {"=98:D3:31:F5:12:34", {}},
      {";;COM4=98:D3:31:F5:12:34;", {{"COM4", "98:D3:31:F5:12:34"}}},
      // The first of two for one name counts.
      {"COM4=98:D3:31:F5:12:34;COM4=00:11:22:33:44:55", {{"COM4", "98:D3:31:F5:12:34"}}},
      // One sensor may sit behind two names.
      {"COM4=98:D3:31:F5:12:34;COM5=98:D3:31:F5:12:34",
       {{"COM4", "98:D3:31:F5:12:34"}, {"COM5", "98:D3:31:F5:12:34"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAssignments(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace btthermo::bluetooth
