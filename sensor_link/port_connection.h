// The port connection and the temperature polling: the logic behind the
// window's three events (port picked, timer tick, window closed) and the
// port inquiry.  TForm1's handlers forward here with their own controls and
// fields, so this code needs no GUI toolkit.
#pragma once

#include <string>

#include "link_controls.h"
#include "serial_port.h"

namespace btthermo {

// Status texts shown in the status label.
inline constexpr const char* kStatusPortOpened = "Порт открыт";
inline constexpr const char* kStatusConnected = "Соединение установлено";

// The link's state for the whole run: the open port and whether it is ready
// to be polled.  The running program has one, Unit1(); tests make their own.
class TPortLink {
 public:
  explicit TPortLink(TSerialService& serial = SystemSerialService())
      : serial_(serial) {}

  // Result of the most recent open made by ComPortChange: a port handle,
  // INVALID_HANDLE_VALUE when that open failed, 0 before any selection.
  HANDLE PortHandle = nullptr;
  // True while the latest selection has fully configured PortHandle and no
  // read on it has failed since.
  bool PortReady = false;

  // The selector's change event: open the port at the current entry's
  // position + 1 and set it to 9600 baud 8N1, reporting each stage in
  // Label2.  Dcb is the window's line-settings record.
  void ComPortChange(const TPortSelectorControl& ComPort,
                     TCaptionControl& Label2, DCB& Dcb);

  // The timer's tick: on a ready link, read one reading into Label1.
  void Timer1Timer(TCaptionControl& Label1, TCaptionControl& Label2);

  // The window's close event: close PortHandle, reporting a failure.
  void FormClose(TCaptionControl& Label2);

  // Probes COM1 to COM32 and appends each one that opens to the selector's
  // list.  Nothing in the program calls it.
  void InquiryPort(TPortSelectorControl& ComPort, HANDLE& InquiryHandle);

  TSerialService& Serial() { return serial_; }

 private:
  // The system error text for the failure that was just reported.
  std::string LastErrorText();

  TSerialService& serial_;
};

// The link of the running program (module-level state beside the window).
TPortLink& Unit1();

// The value text for one reading: the first byte, or the second when the
// first is zero, in decimal as an unsigned byte.
std::string ReadingText(BYTE b0, BYTE b1);

}  // namespace btthermo
