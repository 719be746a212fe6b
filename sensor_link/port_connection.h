// The port connection and the temperature polling: the logic behind the
// window's three events (port picked, timer tick, window closed), the port
// inquiry, and the link's upkeep between them: opens that run off the
// window's thread, reconnection after a drop, and the stale mark on an old
// reading.  TForm1's handlers forward here with their own controls and
// fields, so this code needs no GUI toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link_controls.h"
#include "serial_port.h"

namespace btthermo {

// Status texts shown in the status label.
inline constexpr const char* kStatusPortOpened = "Порт открыт";
inline constexpr const char* kStatusConnected = "Соединение установлено";

// "Подключение к COM3…": an open of that port is taking its time.
std::string ConnectingText(const std::string& portName);

// "Последнее показание в 14:03:27", the time in the local time zone.
std::string LastReadingHint(std::chrono::system_clock::time_point time);

// The link's timing.
namespace link_timing {
using std::chrono::milliseconds;
// How long a pick waits for its open before leaving it to run on.
inline constexpr milliseconds kQuickOpen{5};
// An open pending this long says so in the status label.
inline constexpr milliseconds kConnectingNotice{300};
// Pauses before reconnecting: the first, doubled after each failed
// attempt up to the longest.
inline constexpr milliseconds kFirstRetry{1000};
inline constexpr milliseconds kLongestRetry{10000};
// A reading older than this is shown as stale.
inline constexpr milliseconds kStaleAfter{5000};
// A ready link that delivers no byte for this long counts as dropped.
inline constexpr milliseconds kSilenceLimit{10000};
}  // namespace link_timing

// One value shown: when it arrived and the whole degrees Celsius.
struct TReading {
  std::chrono::system_clock::time_point time;
  int celsius = 0;
};

// The link's state for the whole run: the open port and whether it is ready
// to be polled.  The running program has one, Unit1(); tests make their own.
//
// Everything here runs on the window's thread except the opens: each one
// (CreateFileA, GetCommState, SetCommState, SetupComm) runs on a thread of
// its own, so that a device that takes seconds to answer never holds the
// window.  The result comes back through the scheduler (LinkNotify); an
// open overtaken by a newer pick, or by the window's close, has its handle
// closed when it arrives and is never shown or polled.
class TPortLink {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TPortLink(TSerialService& serial = SystemSerialService());
  ~TPortLink();
  TPortLink(const TPortLink&) = delete;
  TPortLink& operator=(const TPortLink&) = delete;

  // Result of the most recent open made by a pick or a reconnection: a port
  // handle, INVALID_HANDLE_VALUE when that open failed, 0 before any
  // selection, while an open is in progress and after the port was closed.
  HANDLE PortHandle = nullptr;
  // True while the latest open has fully configured PortHandle and the
  // link has not dropped since.
  bool PortReady = false;

  // The selector's change event: open the port at the current entry's
  // position + 1 and set it to 9600 baud 8N1, reporting each stage in
  // Label2.  Dcb is the window's line-settings record.  A quick open is
  // reported before this returns; a slow one later, through LinkNotify.
  void ComPortChange(const TPortSelectorControl& ComPort,
                     TCaptionControl& Label2, DCB& Dcb);

  // The timer's tick: on a ready link, read one reading into Label1.  A
  // read that fails, or a link silent for kSilenceLimit, drops the link and
  // a reconnection follows.  Also greys Label1 while its reading is stale.
  void Timer1Timer(TValueControl& Label1, TCaptionControl& Label2);

  // The window's close event: close PortHandle, reporting a failure.  An
  // open in progress is abandoned and no reconnection follows.
  void FormClose(TCaptionControl& Label2);

  // Probes COM1 to COM32 and appends each one that opens to the selector's
  // list.  Nothing in the program calls it.
  void InquiryPort(TPortSelectorControl& ComPort, HANDLE& InquiryHandle);

  // The scheduler's call-back, on the window's thread: shows the result of
  // an open that has finished, says so when one is slow, and starts a
  // reconnection that is due.  Harmless when there is nothing to do.
  void LinkNotify(TCaptionControl& Label2, DCB& Dcb);

  // Where the link asks to be called back; nullptr: nowhere (the owner
  // then calls LinkNotify itself).  The window sets it while it exists.
  void SetScheduler(TLinkScheduler* scheduler);

  // Called on the window's thread with each value shown in Label1.
  std::function<void(const TReading&)> OnReading;

  // True while an open runs.
  bool Opening() const;
  // When the next reconnection is due, if one is.
  std::optional<TClock::time_point> RetryAt() const { return retryAt_; }
  // True while Label1 is greyed out.
  bool Stale() const { return grayed_; }

  // Waits until the open in progress, if any, has finished (it is then
  // shown by the next LinkNotify).  False when it is still running after
  // `timeout`.
  bool WaitForOpen(std::chrono::milliseconds timeout);

  // The clock the link measures its pauses with (tests turn it by hand).
  void SetClock(std::function<TClock::time_point()> now);

  // Runs an open's work somewhere; the default gives each open a thread of
  // its own.  A test that inspects the window from inside the serial
  // service runs them in place instead.  Empty: the default.
  using TOpenRunner = std::function<void(std::function<void()> open)>;
  void SetOpenRunner(TOpenRunner runner) { openRunner_ = std::move(runner); }

  TSerialService& Serial() { return serial_; }

 private:
  struct TAttempt;
  struct TWaker;

  TClock::time_point Now() const;
  std::string LastErrorText();
  void Show(TCaptionControl& Label2, const std::string& text);
  void StartAttempt(TCaptionControl& Label2, DCB& Dcb, bool automatic);
  void Abandon();
  void Apply(TCaptionControl& Label2, DCB& Dcb);
  void Drop(TCaptionControl& Label2, const std::string& text);
  void ScheduleRetry();
  void ScheduleNext();
  void ShowReading(TValueControl& Label1, BYTE b0, BYTE b1);
  void UpdateStale(TValueControl& Label1);

  TSerialService& serial_;
  std::shared_ptr<TWaker> waker_;
  std::function<TClock::time_point()> now_;
  TOpenRunner openRunner_;

  std::string portName_;         // the picked port
  bool reconnect_ = false;       // a numbered entry was picked: keep at it
  std::shared_ptr<TAttempt> attempt_;  // the open in progress
  bool automatic_ = false;       // it is a reconnection, not a pick
  bool noticeShown_ = false;     // it has said "Подключение к …"
  TClock::time_point openStarted_{};
  std::optional<TClock::time_point> retryAt_;
  TClock::duration nextPause_ = link_timing::kFirstRetry;
  std::string shownStatus_;      // what the link last wrote into Label2
  TClock::time_point lastByte_{};     // on the ready link
  std::optional<TClock::time_point> lastReading_;
  bool grayed_ = false;
};

// The link of the running program (module-level state beside the window).
TPortLink& Unit1();

// Opens still running on their threads, abandoned ones included.
int OpensInFlight();

// The value text for one reading: the first byte, or the second when the
// first is zero, in decimal as an unsigned byte.
std::string ReadingText(BYTE b0, BYTE b1);

}  // namespace btthermo
