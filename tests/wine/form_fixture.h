// The test fixture of the native window, shared by the Wine test programs:
// Form1's window on a recording serial service, so that every change event
// shows up as one open of the port the selector pointed at, and every tick
// reads a value the test chose.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "main_window/win32/win32_form.h"  // first: <windows.h> as the window has it

namespace fixture {

using btthermo::TForm1;
using btthermo::win32::TComboBoxControl;
using btthermo::win32::TFormWindow;

HANDLE const kPort = reinterpret_cast<HANDLE>(0x1234);

// Records each open with the selector's text at that moment.  "COM9" throws,
// standing for any exception escaping a handler; so does a close while
// throwOnClose is set.  Each read gives the bytes 00 and the next of
// `values`; when none is left, the last value again (at first 0x17, 23 °C).
class TRecordingSerial final : public btthermo::TSerialService {
 public:
  struct TOpen {
    std::string name;
    std::string selectorText;
  };
  std::vector<TOpen> opens;
  int closes = 0;
  bool throwOnClose = false;
  const btthermo::TComboBox* selector = nullptr;
  std::deque<BYTE> values;
  BYTE lastValue = 0x17;

  HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPVOID, DWORD, DWORD, HANDLE) override {
    opens.push_back({name, selector != nullptr ? selector->Text() : ""});
    if (std::string(name) == "COM9") throw std::runtime_error("port COM9 fell over");
    return kPort;
  }
  BOOL GetCommState(HANDLE, DCB*) override { return TRUE; }
  BOOL SetCommState(HANDLE, DCB*) override { return TRUE; }
  BOOL SetupComm(HANDLE, DWORD, DWORD) override { return TRUE; }
  BOOL ReadFile(HANDLE, LPVOID buffer, DWORD, LPDWORD read, LPVOID) override {
    auto* bytes = static_cast<BYTE*>(buffer);
    if (!values.empty()) {
      lastValue = values.front();
      values.pop_front();
    }
    bytes[0] = 0x00;
    bytes[1] = lastValue;
    *read = 2;
    return TRUE;
  }
  BOOL PurgeComm(HANDLE, DWORD) override { return TRUE; }
  BOOL CloseHandle(HANDLE) override {
    ++closes;
    if (throwOnClose) throw std::runtime_error("the port would not close");
    return TRUE;
  }
  DWORD GetLastError() override { return 0; }
  std::string SystemErrorText(DWORD) override { return {}; }
};

// A change to Form1's description.
using TChange = std::function<void(btthermo::TFormDescription&)>;

inline btthermo::TFormDescription Described(const TChange& change) {
  btthermo::TFormDescription description = btthermo::Form1Description();
  if (change) change(description);
  return description;
}

inline btthermo::TControlDescription& ControlOf(btthermo::TFormDescription& d,
                                                const std::string& name) {
  if (btthermo::TControlDescription* c = d.Find(name)) return *c;
  throw std::logic_error("no control " + name);
}

// One window with its form, link and recording service, built from Form1's
// description (with a change, if given).  Errors are collected in `errors`
// unless another reporter is given.  Its save dialogs are replaced: each
// gives the next of savePaths (cancelled when none is left) and is recorded
// in asked.  The window is shown unless `shown` is false (as the program
// started into the tray leaves it).
struct TFixture {
  struct TAsk {
    HWND owner;
    bool confirmOverwrite;
    std::string caption, suggestedPath;
  };

  TRecordingSerial serial;
  btthermo::TPortLink link{serial};
  TForm1 form{link};
  std::vector<std::string> errors;           // the texts of the error boxes
  std::vector<btthermo::TMessage> messages;  // the boxes in full
  std::deque<std::optional<std::string>> savePaths;
  std::vector<TAsk> asked;
  TFormWindow window;

  explicit TFixture(const TChange& change = {}, TFormWindow::TErrorReporter reporter = {},
                    bool shown = true)
      : window(Described(change), form, ::GetModuleHandleW(nullptr),
               reporter
                   ? reporter
                   : TFormWindow::TErrorReporter([this](HWND, const btthermo::TMessage& message) {
                       errors.push_back(message.Text);
                       messages.push_back(message);
                     })) {
    // The opens run in place, inside the change handler, so that the
    // service sees the selector as the handler saw it.
    link.SetOpenRunner([](std::function<void()> open) { open(); });
    serial.selector = form.ComPort;
    window.SetAskSavePath([this](HWND owner, const btthermo::TSaveRequest& request) {
      asked.push_back({owner, request.ConfirmOverwrite, request.Caption, request.SuggestedPath});
      std::optional<std::string> path;
      if (!savePaths.empty()) {
        path = savePaths.front();
        savePaths.pop_front();
      }
      return path;
    });
    if (shown) window.Show(SW_SHOWNORMAL);
    Pump();
  }
  TComboBoxControl& Box() { return *dynamic_cast<TComboBoxControl*>(form.ComPort); }
  HWND Edit() { return Box().EditHandle(); }

  static void Pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  std::vector<std::string> OpenedNames() const {
    std::vector<std::string> names;
    for (const auto& open : serial.opens) names.push_back(open.name);
    return names;
  }
};

inline int Scaled(int pixels) {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return ::MulDiv(pixels, dpi, 96);
}

}  // namespace fixture
