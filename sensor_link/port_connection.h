// The port connection and the temperature polling: the logic behind the
// window's three events (port picked, timer tick, window closed), the port
// inquiry, and the link's upkeep between them: opens that run off the
// window's thread, reconnection after a drop, and the stale mark on an old
// reading.  It tells what happens through events (the session passes them
// on, and makes the texts shown), so this code needs no GUI toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/reading.h"
#include "link_scheduler.h"
#include "link_status.h"
#include "port_identity.h"
#include "serial_port.h"

namespace btthermo {

// The link's timing.
namespace link_timing {
using std::chrono::milliseconds;
// How long a pick waits for its open before leaving it to run on.
inline constexpr milliseconds kQuickOpen{5};
// An open pending this long says so (TLinkStage::kConnecting).
inline constexpr milliseconds kConnectingNotice{300};
// Pauses before reconnecting: the first, doubled after each failed
// attempt up to the longest.
inline constexpr milliseconds kFirstRetry{1000};
inline constexpr milliseconds kLongestRetry{10000};
// A reading older than this is shown as stale.
inline constexpr milliseconds kStaleAfter{5000};
// A ready link that delivers no byte for this long counts as dropped.
inline constexpr milliseconds kSilenceLimit{10000};
// How long the window's close waits for its port's close, so that a quick
// failure is still reported; a slower close is left to finish on its own.
inline constexpr milliseconds kCloseReport{50};
}  // namespace link_timing

// Where the link stands.  Every event (TLinkEvent) moves it through one
// function, NextLinkState, and the public facts (PortHandle, PortReady,
// whether the status shown is a trouble's) are read from it.
enum class TLinkState {
  kNoPort,       // nothing picked yet, or the window has closed
  kOpening,      // a pick's open runs: its stages will be shown
  kOpeningSlow,  // the same, and the status has told kConnecting
  kReady,        // configured and polled; the status tells how it went
  kDown,         // the open failed or the link dropped, and the pick named
                 // no list entry: nothing follows until the next pick
  kRetryWait,    // the open failed or the link dropped: the next attempt is
                 // due at RetryAt(); the status keeps the trouble's text
  kRetrying,     // an automatic attempt runs; the status keeps that text
  kRecovering,   // an attempt connected and is polled; the status keeps
                 // the trouble's text until the first reading
};

// What moves the link from one state to the next.
enum class TLinkEvent {
  kPick,        // a pick starts an open
  kRepick,      // a pick of the port whose open runs: the pick takes it over
  kNoticeDue,   // a pick's open has run for kConnectingNotice
  kRetryDue,    // the pause is over: an automatic attempt starts
  kOpened,      // the open in progress configured its port
  kOpenFailed,  // the open in progress failed at some stage
  kReading,     // a reading arrived
  kDropped,     // a read failed, or the sensor was silent for kSilenceLimit
  kClosed,      // the window closes
};

// The link's transitions, all of them: the state after `event` in `state`.
// `retried`: the pick named a list entry, so trouble is followed by another
// attempt.  An event that means nothing in a state leaves it as it is.
TLinkState NextLinkState(TLinkState state, TLinkEvent event, bool retried);

// "kRetryWait" and so on, for test messages.
const char* StateName(TLinkState state);

class TPortLink;

// A fact derived from the link's state, read like a field.
template <typename T>
class TLinkFact {
 public:
  TLinkFact(const TPortLink& link, T (TPortLink::*get)() const) : link_(link), get_(get) {}
  TLinkFact(const TLinkFact&) = delete;
  TLinkFact& operator=(const TLinkFact&) = delete;
  operator T() const { return (link_.*get_)(); }

 private:
  const TPortLink& link_;
  T (TPortLink::*get_)() const;
};

// The link's state for the whole run: the open port and whether it is ready
// to be polled.  The running program makes one for its session (main());
// tests make their own.
//
// Everything here runs on the window's thread except the opens and the
// closes: each open (CreateFileA, GetCommState, SetCommState, SetupComm) and
// each CloseHandle runs on a thread of its own, so that a device that takes
// seconds to answer, or to let go, never holds the window.  An open's
// result comes back through the scheduler (LinkNotify); an open overtaken
// by a newer pick, or by the window's close, has its handle closed when it
// arrives and is never shown or polled.  An open waits first for every
// close (and every abandoned open) of the same port still under way, so
// that it does not find the port busy.
//
// The status (OnStatus): a pick tells each stage (kOpened, kConnected, or
// the failing stage with the system's error; kConnecting while its open
// takes longer than kConnectingNotice).  Once the link is in trouble (the
// pick failed, a read failed, or the sensor went silent: kNoData), the
// trouble's status stays while automatic attempts run: they tell no stages
// and no notice, and a failure tells only a status that shows differently
// from the one shown (SaysTheSame).  The first reading after the trouble
// tells kConnected.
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
  const TLinkFact<HANDLE> PortHandle{*this, &TPortLink::Handle};
  // True while the latest open has fully configured PortHandle and the
  // link has not dropped since (kReady, kRecovering).
  const TLinkFact<bool> PortReady{*this, &TPortLink::Ready};

  // ---- Events, on the window's thread ----
  // Each stage of an open, a trouble, a failed close.
  std::function<void(const TLinkStatus& status)> OnStatus;
  // The value shown, as each reading arrives, and the time its tooltip
  // tells.
  std::function<void(const std::string& text)> OnValue;
  std::function<void(std::chrono::system_clock::time_point time)> OnValueHint;
  // The value shown turned stale (true: greyed) or fresh again (false).
  std::function<void(bool stale)> OnStale;
  // Each value shown, with its wall time (no steady time: whoever keeps it
  // stamps that).
  std::function<void(const TReading&)> OnReading;

  // The port picked: open port.device and set it to 9600 baud 8N1,
  // reporting each stage through OnStatus.  Dcb is the window's
  // line-settings record.  A quick open is reported before this returns; a
  // slow one later, through LinkNotify.  Picking again the port whose open
  // is still running keeps that open.
  void ComPortChange(const TPortIdentity& port, DCB& Dcb);

  // The timer's tick: on a ready link, read one reading (OnValue,
  // OnValueHint, OnReading).  A read that fails, or a link silent for
  // kSilenceLimit, drops the link and a reconnection follows.  Also tells
  // OnStale while its reading turns stale or fresh.
  void Timer1Timer();

  // The window's close event: close PortHandle, reporting a failure that
  // comes within kCloseReport.  An open in progress is abandoned and no
  // reconnection follows.
  void FormClose();

  // The scheduler's call-back, on the window's thread: shows the result of
  // an open that has finished, says so when one is slow, and starts a
  // reconnection that is due.  Harmless when there is nothing to do.
  void LinkNotify(DCB& Dcb);

  // Probes COM1 to COM32 and returns the names of those that open, in
  // order, for the selector's list.  Nothing in the program calls it.
  std::vector<std::string> InquiryPort(HANDLE& InquiryHandle);

  // Where the link asks to be called back; nullptr: nowhere (the owner
  // then calls LinkNotify itself).  The window sets it while it exists.
  void SetScheduler(TLinkScheduler* scheduler);

  TLinkState State() const { return state_; }
  // True while an open runs.
  bool Opening() const;
  // When the next reconnection is due, if one is.
  std::optional<TClock::time_point> RetryAt() const;
  // True while the value shown is stale (OnStale told true last).
  bool Stale() const { return grayed_; }

  // Waits until the open in progress, if any, has finished (it is then
  // shown by the next LinkNotify).  False when it is still running after
  // `timeout`.
  bool WaitForOpen(std::chrono::milliseconds timeout);

  // The clock the link measures its pauses with (tests turn it by hand).
  void SetClock(std::function<TClock::time_point()> now);

  // Runs the work of an open or of a close somewhere; the default gives
  // each a thread of its own.  A test that inspects the window from inside
  // the serial service runs them in place instead.  Empty: the default.
  using TOpenRunner = std::function<void(std::function<void()> open)>;
  void SetOpenRunner(TOpenRunner runner) { openRunner_ = std::move(runner); }

  TSerialService& Serial() { return serial_; }

 private:
  struct TPortWork;
  struct TAttempt;
  struct TClosing;
  struct TWaker;

  HANDLE Handle() const;
  bool Ready() const;
  bool ShowsTrouble() const;
  TClock::time_point Now() const;
  void Status(TLinkStage stage, DWORD error = 0, std::string errorText = {});
  void Trouble(TLinkStage stage, DWORD error = 0, std::string errorText = {});
  void Enter(TLinkEvent event);
  void Enter(TLinkEvent event, bool retried);
  void StartAttempt(DCB& Dcb, TLinkEvent event);
  void Abandon();
  void Apply(DCB& Dcb);
  void Drop(TLinkStage stage, DWORD error = 0, std::string errorText = {});
  std::shared_ptr<TClosing> CloseLater(HANDLE handle);
  void ScheduleNext();
  void ShowReading(BYTE b0, BYTE b1);
  void UpdateStale();

  TSerialService& serial_;
  std::shared_ptr<TWaker> waker_;
  std::function<TClock::time_point()> now_;
  TOpenRunner openRunner_;

  TLinkState state_ = TLinkState::kNoPort;
  // What the last open gave: the port (kReady, kRecovering; kDown and
  // kRetryWait when it opened but took no settings), INVALID_HANDLE_VALUE
  // after a failed open, nullptr once closed.
  HANDLE port_ = nullptr;
  std::string portName_;               // the picked port's device
  bool numberedPick_ = false;          // the pick named a list entry: worth retrying
  std::shared_ptr<TAttempt> attempt_;  // kOpening, kOpeningSlow, kRetrying
  TClock::time_point openStarted_{};
  TClock::time_point retryAt_{};  // kRetryWait
  TClock::duration nextPause_ = link_timing::kFirstRetry;
  TLinkStatus trouble_;  // kDown .. kRecovering: the status shown
  // Closes and abandoned opens still under way, which a new open of the
  // same port waits for.
  std::vector<std::shared_ptr<TPortWork>> releasing_;
  TClock::time_point lastByte_{};  // kReady, kRecovering
  std::optional<TClock::time_point> lastReading_;
  bool grayed_ = false;
};

// Opens still running on their threads, abandoned ones included.
int OpensInFlight();
// Closes still running on their threads.
int ClosesInFlight();

// The value text for one reading: the first byte, or the second when the
// first is zero, in decimal as an unsigned byte.
std::string ReadingText(BYTE b0, BYTE b1);

}  // namespace btthermo
