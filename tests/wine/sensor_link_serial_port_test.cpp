// The Win32 serial service and the port connection on real ports, run under
// Wine.  scripts/test_windows.sh maps the COM names to simulated sensors:
//   COM3   pairs 00 17 (23, zero first)      COM4  pairs 19 00 (25, value first)
//   COM5   a silent sensor                   COM10 pairs 4D 00 (77, value first)
// and leaves COM8 without a device.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "check.h"
#include "sensor_link/port_connection.h"
#include "sensor_link/port_list.h"
#include "sensor_link/port_list_win.h"
#include "sensor_link/serial_port.h"
#include "session/texts.h"

namespace {

using btthermo::TLinkStatus;
using btthermo::TPortLink;

constexpr int kDataWaitMs = 5000;  // longest wait for a sensor's bytes

// What a label shows as the link's events reach it.
struct TCaption {
  std::string text_ = "?";
  TLinkStatus told_;  // the status label's last status as the link told it
  bool grayed_ = false;
  std::string hint_;
};

// The link's events go to a status label and a value label, as the window
// shows them (the session's texts).
void ShowOn(TPortLink& link, TCaption& label2, TCaption* label1 = nullptr) {
  link.OnStatus = [&label2](const TLinkStatus& status) {
    label2.text_ = btthermo::session::StatusText(status);
    label2.told_ = status;
  };
  if (label1 == nullptr) return;
  link.OnValue = [label1](const std::string& text) { label1->text_ = text; };
  link.OnValueHint = [label1](std::chrono::system_clock::time_point time) {
    label1->hint_ = btthermo::session::LastReadingHint(time);
  };
  link.OnStale = [label1](bool stale) { label1->grayed_ = stale; };
}

// Picks the entry and lets its open finish and show, as the window's event
// loop would: the open runs on a thread of its own.
void PickAndSettle(TPortLink& link, int itemIndex, DCB& dcb) {
  link.ComPortChange(btthermo::PortIdentity({}, itemIndex), dcb);
  CHECK(link.WaitForOpen(std::chrono::seconds(10)));
  link.LinkNotify(dcb);
}

btthermo::TSerialService& Serial() { return btthermo::SystemSerialService(); }

HANDLE Open(const char* name) {
  return Serial().CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The system's text for a code, read through the wide API and trimmed by
// hand: an independent account of what SystemErrorText must give.
std::string WideSystemText(DWORD code) {
  wchar_t buffer[256] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, 256, nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  std::string utf8(text.size() * 3, '\0');
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size));
  return utf8;
}

DWORD BytesWaiting(HANDLE port) {
  COMSTAT status{};
  DWORD errors = 0;
  ::ClearCommError(port, &errors, &status);
  return status.cbInQue;
}

void WaitForBytes(HANDLE port, DWORD count) {
  for (int waited = 0; waited < kDataWaitMs && BytesWaiting(port) < count; waited += 10) {
    ::Sleep(10);
  }
}

void OpenSetsTheReadBound() {
  HANDLE port = Open("COM3");
  if (!CHECK(port != INVALID_HANDLE_VALUE)) return;
  COMMTIMEOUTS timeouts{};
  CHECK(::GetCommTimeouts(port, &timeouts));
  CHECK_EQ(timeouts.ReadIntervalTimeout, 0u);
  CHECK_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  CHECK_EQ(timeouts.ReadTotalTimeoutConstant, btthermo::kReadBoundMs);
  CHECK(Serial().CloseHandle(port));
}

// A pty keeps the baud rate and the stop bits; it forces 8 bits, no parity.
void SettingsRoundTrip() {
  struct Case {
    DWORD baud;
    BYTE stopBits;
  };
  for (const Case c : {Case{9600, ONESTOPBIT}, Case{19200, TWOSTOPBITS}}) {
    HANDLE port = Open("COM3");
    if (!CHECK(port != INVALID_HANDLE_VALUE)) return;
    DCB dcb{};
    CHECK(Serial().GetCommState(port, &dcb));
    dcb.BaudRate = c.baud;
    dcb.Parity = NOPARITY;
    dcb.ByteSize = 8;
    dcb.StopBits = c.stopBits;
    CHECK(Serial().SetCommState(port, &dcb));
    DCB back{};
    CHECK(Serial().GetCommState(port, &back));
    CHECK_EQ(back.BaudRate, c.baud);
    CHECK_EQ(back.StopBits, c.stopBits);
    CHECK_EQ(back.ByteSize, 8);
    CHECK_EQ(back.Parity, NOPARITY);
    Serial().CloseHandle(port);
  }
}

// The whole selection and polling path on each simulated sensor.
void SelectAndPoll() {
  struct Case {
    int itemIndex;
    const char* shown;
  };
  for (const Case c : {Case{2, "23"}, Case{3, "25"}, Case{9, "77"}}) {
    TPortLink link;
    TCaption label1;
    TCaption label2;
    ShowOn(link, label2, &label1);
    DCB dcb{};
    PickAndSettle(link, c.itemIndex, dcb);
    CHECK_EQ(label2.text_, std::string(btthermo::session::kStatusConnected));
    CHECK(link.PortReady);
    WaitForBytes(link.PortHandle, 2);
    link.Timer1Timer();
    CHECK_EQ(label1.text_, std::string(c.shown));
    CHECK(!label1.grayed_);
    CHECK(label1.hint_.rfind("Последнее показание в ", 0) == 0);
    link.FormClose();
    CHECK_EQ(label2.text_, std::string(btthermo::session::kStatusConnected));
  }
}

// With several pairs waiting, a read takes one and the purge drops the rest.
void PurgeDiscardsTheRest() {
  HANDLE port = Open("COM3");
  if (!CHECK(port != INVALID_HANDLE_VALUE)) return;
  Serial().PurgeComm(port, btthermo::kPurgeAll);  // whatever an earlier open left
  WaitForBytes(port, 6);
  CHECK(BytesWaiting(port) >= 6);
  BYTE buffer[2] = {};
  DWORD received = 0;
  CHECK(Serial().ReadFile(port, buffer, 2, &received, nullptr));
  CHECK_EQ(received, 2u);
  CHECK(Serial().PurgeComm(port, btthermo::kPurgeAll));
  CHECK_EQ(BytesWaiting(port), 0u);
  Serial().CloseHandle(port);
}

// A read from a silent sensor comes back (within the read bound), empty.
void SilentSensorReadReturns() {
  HANDLE port = Open("COM5");
  if (!CHECK(port != INVALID_HANDLE_VALUE)) return;
  BYTE buffer[2] = {0xAA, 0xAA};
  DWORD received = 99;
  CHECK(Serial().ReadFile(port, buffer, 2, &received, nullptr));
  CHECK_EQ(received, 0u);
  CHECK_EQ(buffer[0], 0xAA);
  Serial().CloseHandle(port);
}

void MissingPortShowsTheSystemText() {
  CHECK(Open("COM8") == INVALID_HANDLE_VALUE);
  const DWORD code = Serial().GetLastError();
  CHECK(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);

  TPortLink link;
  TCaption label2;
  ShowOn(link, label2);
  DCB dcb{};
  PickAndSettle(link, 7, dcb);  // COM8
  CHECK(link.PortHandle == INVALID_HANDLE_VALUE);
  CHECK(!link.PortReady);
  CHECK(!label2.text_.empty());
  CHECK_EQ(label2.text_, WideSystemText(code));
  // The status carries the system's code and the port along with the text.
  CHECK(label2.told_.stage == btthermo::TLinkStage::kOpenFailed);
  CHECK_EQ(label2.told_.error, code);
  CHECK_EQ(label2.told_.port, std::string("COM8"));
}

void ErrorTexts() {
  const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE};
  for (DWORD code : codes) {
    const std::string text = Serial().SystemErrorText(code);
    CHECK(!text.empty());
    CHECK_EQ(text, WideSystemText(code));
  }
  // A code the system has no message for.
  CHECK_EQ(Serial().SystemErrorText(0x2000ABCDu), std::string());
}

// Closing the window before any selection closes handle 0: that fails and
// its text is shown.
void CloseWithoutSelection() {
  CHECK(!Serial().CloseHandle(nullptr));
  CHECK_EQ(Serial().GetLastError(), ERROR_INVALID_HANDLE);

  TPortLink link;
  TCaption label2;
  ShowOn(link, label2);
  link.FormClose();
  CHECK_EQ(label2.text_, WideSystemText(ERROR_INVALID_HANDLE));
}

// "COM10" as a plain file name is no device; the service opens it anyway.
void Com10OpensThroughTheDevicePath() {
  HANDLE plain =
      ::CreateFileA("COM10", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(plain == INVALID_HANDLE_VALUE);
  HANDLE port = Open("COM10");
  CHECK(port != INVALID_HANDLE_VALUE);
  if (port != INVALID_HANDLE_VALUE) Serial().CloseHandle(port);
}

// Sets a string value of `key` (a UTF-16 text with its terminating nul).
bool SetString(HKEY key, const wchar_t* name, const std::wstring& data) {
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

using TNames = std::vector<std::string>;

TNames Sorted(TNames names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The serial device map's form, on a key of the test's own: each string
// value's data is a port's name, whatever the value is called; other types
// are no port's.
void SerialDeviceMapOnAKeyOfOurOwn() {
  const wchar_t* const kKey = L"Software\\btthermo-tests\\SERIALCOMM";
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\btthermo-tests");
  CHECK(btthermo::SerialDeviceMapNames(HKEY_CURRENT_USER, kKey).empty());  // no key

  HKEY key = nullptr;
  if (!CHECK_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                0L)) {
    return;
  }
  CHECK(btthermo::SerialDeviceMapNames(HKEY_CURRENT_USER, kKey).empty());  // no values
  CHECK(SetString(key, L"\\Device\\Serial11", L"COM12"));
  CHECK(SetString(key, L"\\Device\\BthModem0", L"COM40"));
  CHECK(SetString(key, L"\\Device\\Serial0", L"COM1"));
  CHECK(SetString(key, L"Other", L"com15"));
  CHECK(SetString(key, L"Noise", L"LPT1"));
  const DWORD number = 16;
  CHECK_EQ(::RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                            sizeof number),
           0L);
  ::RegCloseKey(key);

  const TNames names = btthermo::SerialDeviceMapNames(HKEY_CURRENT_USER, kKey);
  CHECK(Sorted(names) == (TNames{"COM1", "COM12", "COM40", "LPT1", "com15"}));
  CHECK(btthermo::PortsAboveListed(names) == (TNames{"COM12", "COM15", "COM40"}));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\btthermo-tests");
}

// The system's list reads HKLM's serial device map (writable under Wine, as
// the administrator it runs programs as); assignments play no part here.
void TheSystemsListIsTheSerialDeviceMap() {
  HKEY key = nullptr;
  if (!CHECK_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, btthermo::kSerialDeviceMap, 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                0L)) {
    return;
  }
  const btthermo::bluetooth::TAssignments assigned =
      btthermo::bluetooth::ParseAssignments("COM77=98:D3:31:F5:12:34");
  const TNames before = btthermo::SystemPortsAboveListed(assigned);
  CHECK(std::find(before.begin(), before.end(), "COM200") == before.end());
  CHECK(std::find(before.begin(), before.end(), "COM77") == before.end());
  CHECK(SetString(key, L"\\Device\\btthermoTest", L"COM200"));
  const TNames after = btthermo::SystemPortsAboveListed(assigned);
  CHECK(std::find(after.begin(), after.end(), "COM200") != after.end());
  CHECK(std::is_sorted(after.begin(), after.end(), [](const std::string& a, const std::string& b) {
    return btthermo::ComPortNumber(a) < btthermo::ComPortNumber(b);
  }));
  for (const std::string& name : after) CHECK(btthermo::ComPortNumber(name) > 10);
  CHECK_EQ(::RegDeleteValueW(key, L"\\Device\\btthermoTest"), 0L);
  ::RegCloseKey(key);
}

}  // namespace

int main() {
  check::Run("open sets the read bound", OpenSetsTheReadBound);
  check::Run("settings round-trip", SettingsRoundTrip);
  check::Run("select and poll", SelectAndPoll);
  check::Run("purge discards the rest", PurgeDiscardsTheRest);
  check::Run("silent sensor read returns", SilentSensorReadReturns);
  check::Run("missing port shows the system text", MissingPortShowsTheSystemText);
  check::Run("error texts", ErrorTexts);
  check::Run("close without selection", CloseWithoutSelection);
  check::Run("COM10 opens through the device path", Com10OpensThroughTheDevicePath);
  check::Run("serial device map on a key of our own", SerialDeviceMapOnAKeyOfOurOwn);
  check::Run("the system's list is the serial device map", TheSystemsListIsTheSerialDeviceMap);
  return check::Summary();
}
