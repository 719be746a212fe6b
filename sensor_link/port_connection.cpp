#include "port_connection.h"

namespace btthermo {

namespace {
constexpr int kInquiryFirst = 1;
constexpr int kInquiryLast = 32;
constexpr DWORD kQueueSize = 2;   // driver queues asked for, each direction
constexpr DWORD kReadSize = 2;    // one pair per tick

bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
}  // namespace

TPortLink& Unit1() {
  static TPortLink link;
  return link;
}

std::string ReadingText(BYTE b0, BYTE b1) {
  if (b0 == 0) b0 = b1;
  return std::to_string(static_cast<unsigned>(b0));
}

std::string TPortLink::LastErrorText() {
  return serial_.SystemErrorText(serial_.GetLastError());
}

void TPortLink::ComPortChange(const TPortSelectorControl& ComPort,
                              TCaptionControl& Label2, DCB& Dcb) {
  const std::string name = PortName(ComPort.ItemIndex() + 1);

  // A new selection replaces the old link: release the port it held, so that
  // picking the same port again is not refused as busy and nothing leaks.
  // Until this selection is fully configured the link is not ready.
  PortReady = false;
  if (IsOpen(PortHandle)) serial_.CloseHandle(PortHandle);

  PortHandle = serial_.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (PortHandle == INVALID_HANDLE_VALUE) {
    Label2.SetCaption(LastErrorText());
    return;
  }
  Label2.SetCaption(kStatusPortOpened);

  if (!serial_.GetCommState(PortHandle, &Dcb)) {
    Label2.SetCaption(LastErrorText());
    return;
  }
  Dcb.BaudRate = 9600;
  Dcb.Parity = NOPARITY;
  Dcb.ByteSize = 8;
  Dcb.StopBits = ONESTOPBIT;
  if (!serial_.SetCommState(PortHandle, &Dcb)) {
    Label2.SetCaption(LastErrorText());
    return;
  }
  Label2.SetCaption(kStatusConnected);
  serial_.SetupComm(PortHandle, kQueueSize, kQueueSize);
  PortReady = true;
}

void TPortLink::Timer1Timer(TCaptionControl& Label1, TCaptionControl& Label2) {
  if (!PortReady) return;

  BYTE buffer[kReadSize] = {0, 0};
  DWORD received = 0;
  if (!serial_.ReadFile(PortHandle, buffer, kReadSize, &received, nullptr)) {
    // The link dropped (device unplugged, sensor out of range): say so once
    // and stop polling until the user picks a port again.
    Label2.SetCaption(LastErrorText());
    PortReady = false;
    return;
  }
  serial_.PurgeComm(PortHandle, kPurgeAll);

  // No byte, or a lone zero whose reading would be the missing second byte:
  // no reading this tick, the shown value stays.
  if (received == 0 || (received == 1 && buffer[0] == 0)) return;
  Label1.SetCaption(ReadingText(buffer[0], buffer[1]));
}

void TPortLink::FormClose(TCaptionControl& Label2) {
  PortReady = false;
  if (!serial_.CloseHandle(PortHandle)) Label2.SetCaption(LastErrorText());
  PortHandle = nullptr;
}

void TPortLink::InquiryPort(TPortSelectorControl& ComPort,
                            HANDLE& InquiryHandle) {
  for (int n = kInquiryFirst; n <= kInquiryLast; ++n) {
    const std::string name = PortName(n);
    InquiryHandle = serial_.CreateFileA(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED, nullptr);
    if (InquiryHandle != INVALID_HANDLE_VALUE) {
      ComPort.AddItem(name);
      serial_.CloseHandle(InquiryHandle);
    }
  }
}

}  // namespace btthermo
