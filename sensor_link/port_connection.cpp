#include "port_connection.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace btthermo {

namespace {
constexpr int kInquiryFirst = 1;
constexpr int kInquiryLast = 32;
constexpr DWORD kQueueSize = 2;  // driver queues asked for, each direction
constexpr DWORD kReadSize = 2;   // one pair per tick

bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

std::atomic<int> gOpensInFlight{0};
std::atomic<int> gClosesInFlight{0};

int Milliseconds(TPortLink::TClock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}

// Gives `work` a thread of its own, or runs it here when no thread is to be
// had.
void RunDetached(const std::function<void()>& work) {
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();
  }
}
}  // namespace

// ---- Work on a port, on threads of their own -------------------------------

// Where finished opens report to: the link's scheduler while there is one.
// Opens that outlive their link hold this, not the link.
struct TPortLink::TWaker {
  std::mutex mutex;
  TLinkScheduler* scheduler = nullptr;

  void WakeSoon() {
    std::lock_guard lock(mutex);
    if (scheduler != nullptr) scheduler->WakeSoon();
  }
};

// Something under way on a named port that holds it until it is over: a
// close, or an open nobody wants any more (its handle is closed when it
// arrives).  A new open of the same port waits for it.
struct TPortLink::TPortWork {
  std::string name;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;  // the port is free of this work

  void Release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  bool Released() {
    std::lock_guard lock(mutex);
    return released;
  }
  void WaitReleased() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return released; });
  }
  bool WaitReleased(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return released; });
  }
};

// One CloseHandle.  Its result is kept for the window's close, which may
// wait a moment for it.
struct TPortLink::TClosing : TPortWork {
  TSerialService* serial = nullptr;
  HANDLE handle = nullptr;
  BOOL closed = 0;
  DWORD error = 0;        // the system error when it failed
  std::string errorText;  // and its text
  std::exception_ptr exception;

  static void Start(const std::shared_ptr<TClosing>& closing, const TOpenRunner& runner) {
    ++gClosesInFlight;
    auto work = [closing] {
      try {
        closing->closed = closing->serial->CloseHandle(closing->handle);
        if (!closing->closed) {
          closing->error = closing->serial->GetLastError();
          closing->errorText = closing->serial->SystemErrorText(closing->error);
        }
      } catch (...) {
        closing->exception = std::current_exception();
      }
      closing->Release();
      --gClosesInFlight;
    };
    if (runner) return runner(work);
    RunDetached(work);
  }
};

struct TPortLink::TAttempt : TPortWork {
  enum TStage { kOpenFailed, kGetStateFailed, kSetStateFailed, kConfigured };

  TSerialService* serial = nullptr;
  std::shared_ptr<TWaker> waker;
  // Closes and abandoned opens of this port to wait for before opening.
  std::vector<std::shared_ptr<TPortWork>> after;

  bool done = false;       // the results below are complete
  bool abandoned = false;  // nobody wants them: the handle is to be closed

  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB dcb{};
  TStage stage = kOpenFailed;
  DWORD error = 0;        // the system error of the failed stage
  std::string errorText;  // and its text
  std::exception_ptr exception;

  // The stages of a selection, in order, up to the first that fails.
  void Run() {
    for (const auto& work : after) work->WaitReleased();
    after.clear();
    if (Abandoned()) return;  // overtaken while waiting: no open at all
    try {
      handle = serial->CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return Failed(kOpenFailed);
      if (Abandoned()) return;  // overtaken meanwhile: Finish() closes it
      if (!serial->GetCommState(handle, &dcb)) return Failed(kGetStateFailed);
      dcb.BaudRate = 9600;
      dcb.Parity = NOPARITY;
      dcb.ByteSize = 8;
      dcb.StopBits = ONESTOPBIT;
      if (!serial->SetCommState(handle, &dcb)) return Failed(kSetStateFailed);
      serial->SetupComm(handle, kQueueSize, kQueueSize);
      stage = kConfigured;
    } catch (...) {
      exception = std::current_exception();
    }
  }

  bool Abandoned() {
    std::lock_guard lock(mutex);
    return abandoned;
  }

  bool Done() {
    std::lock_guard lock(mutex);
    return done;
  }

  void Failed(TStage failedStage) {
    stage = failedStage;
    error = serial->GetLastError();
    errorText = serial->SystemErrorText(error);
  }

  // Publishes the result, or closes the handle if nobody wants it.
  void Finish() {
    bool unwanted = false;
    {
      std::lock_guard lock(mutex);
      unwanted = abandoned;
      done = true;
    }
    changed.notify_all();
    if (!unwanted) return waker->WakeSoon();
    if (IsOpen(handle)) {
      try {
        serial->CloseHandle(handle);
      } catch (...) {
        // Nobody to tell: this port was never shown.
      }
      handle = INVALID_HANDLE_VALUE;
    }
    Release();
  }

  // The link gives up on this open.  Returns true when the result had
  // already arrived, so that the caller closes its handle.
  bool Abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    return done;
  }

  static void Start(const std::shared_ptr<TAttempt>& attempt, const TOpenRunner& runner) {
    ++gOpensInFlight;
    auto work = [attempt] {
      attempt->Run();
      attempt->Finish();
      --gOpensInFlight;
    };
    if (runner) return runner(work);
    RunDetached(work);
  }
};

int OpensInFlight() { return gOpensInFlight.load(); }
int ClosesInFlight() { return gClosesInFlight.load(); }

TLinkState NextLinkState(TLinkState state, TLinkEvent event, bool retried) {
  using S = TLinkState;
  using E = TLinkEvent;
  const bool opening = state == S::kOpening || state == S::kOpeningSlow || state == S::kRetrying;
  const bool polled = state == S::kReady || state == S::kRecovering;
  const S trouble = retried ? S::kRetryWait : S::kDown;
  switch (event) {
    case E::kPick:
      return S::kOpening;
    case E::kRepick:
      return state == S::kRetrying ? S::kOpening : state;
    case E::kNoticeDue:
      return state == S::kOpening ? S::kOpeningSlow : state;
    case E::kRetryDue:
      return state == S::kRetryWait ? S::kRetrying : state;
    case E::kOpened:
      if (state == S::kRetrying) return S::kRecovering;
      return opening ? S::kReady : state;
    case E::kOpenFailed:
      return opening ? trouble : state;
    case E::kReading:
      return state == S::kRecovering ? S::kReady : state;
    case E::kDropped:
      return polled ? trouble : state;
    case E::kClosed:
      return S::kNoPort;
  }
  return state;
}

const char* StateName(TLinkState state) {
  switch (state) {
    case TLinkState::kNoPort:
      return "kNoPort";
    case TLinkState::kOpening:
      return "kOpening";
    case TLinkState::kOpeningSlow:
      return "kOpeningSlow";
    case TLinkState::kReady:
      return "kReady";
    case TLinkState::kDown:
      return "kDown";
    case TLinkState::kRetryWait:
      return "kRetryWait";
    case TLinkState::kRetrying:
      return "kRetrying";
    case TLinkState::kRecovering:
      return "kRecovering";
  }
  return "?";
}

bool IsFailure(TLinkStage stage) {
  switch (stage) {
    case TLinkStage::kConnecting:
    case TLinkStage::kOpened:
    case TLinkStage::kConnected:
    case TLinkStage::kNoData:
      return false;
    case TLinkStage::kOpenFailed:
    case TLinkStage::kSetupFailed:
    case TLinkStage::kDropped:
    case TLinkStage::kCloseFailed:
      return true;
  }
  return false;
}

const char* StageName(TLinkStage stage) {
  switch (stage) {
    case TLinkStage::kConnecting:
      return "kConnecting";
    case TLinkStage::kOpened:
      return "kOpened";
    case TLinkStage::kConnected:
      return "kConnected";
    case TLinkStage::kNoData:
      return "kNoData";
    case TLinkStage::kOpenFailed:
      return "kOpenFailed";
    case TLinkStage::kSetupFailed:
      return "kSetupFailed";
    case TLinkStage::kDropped:
      return "kDropped";
    case TLinkStage::kCloseFailed:
      return "kCloseFailed";
  }
  return "?";
}

// A failure shows the system's text, whatever stage failed; any other stage
// shows its own.
bool SaysTheSame(const TLinkStatus& a, const TLinkStatus& b) {
  if (IsFailure(a.stage) != IsFailure(b.stage)) return false;
  if (IsFailure(a.stage)) return a.errorText == b.errorText;
  return a.stage == b.stage && a.port == b.port;
}

// ---- The value ------------------------------------------------------------

std::string ReadingText(BYTE b0, BYTE b1) {
  if (b0 == 0) b0 = b1;
  return std::to_string(static_cast<unsigned>(b0));
}

// ---- The link -------------------------------------------------------------

TPortLink::TPortLink(TSerialService& serial)
    : serial_(serial), waker_(std::make_shared<TWaker>()) {}

TPortLink::~TPortLink() {
  SetScheduler(nullptr);
  Abandon();
}

void TPortLink::SetScheduler(TLinkScheduler* scheduler) {
  std::lock_guard lock(waker_->mutex);
  waker_->scheduler = scheduler;
}

void TPortLink::SetClock(std::function<TClock::time_point()> now) { now_ = std::move(now); }

TPortLink::TClock::time_point TPortLink::Now() const { return now_ ? now_() : TClock::now(); }

void TPortLink::Enter(TLinkEvent event) { Enter(event, numberedPick_); }

// Moves to the next state; trouble followed by an attempt sets its time.
void TPortLink::Enter(TLinkEvent event, bool retried) {
  const TLinkState before = state_;
  state_ = NextLinkState(state_, event, retried);
  if (state_ == TLinkState::kRetryWait && before != TLinkState::kRetryWait) {
    retryAt_ = Now() + nextPause_;
    nextPause_ = std::min<TClock::duration>(nextPause_ * 2, link_timing::kLongestRetry);
  }
}

// ---- Facts read from the state ------------------------------------------------

HANDLE TPortLink::Handle() const {
  switch (state_) {
    case TLinkState::kNoPort:
    case TLinkState::kOpening:
    case TLinkState::kOpeningSlow:
    case TLinkState::kRetrying:
      return nullptr;
    case TLinkState::kReady:
    case TLinkState::kRecovering:
    case TLinkState::kDown:
    case TLinkState::kRetryWait:
      return port_;
  }
  return nullptr;
}

bool TPortLink::Ready() const {
  return state_ == TLinkState::kReady || state_ == TLinkState::kRecovering;
}

// The status shown is trouble_.
bool TPortLink::ShowsTrouble() const {
  switch (state_) {
    case TLinkState::kDown:
    case TLinkState::kRetryWait:
    case TLinkState::kRetrying:
    case TLinkState::kRecovering:
      return true;
    default:
      return false;
  }
}

bool TPortLink::Opening() const { return attempt_ != nullptr; }

std::optional<TPortLink::TClock::time_point> TPortLink::RetryAt() const {
  if (state_ != TLinkState::kRetryWait) return std::nullopt;
  return retryAt_;
}

// ---- Events ---------------------------------------------------------------

void TPortLink::Status(TLinkStage stage, DWORD error, std::string errorText) {
  if (OnStatus) OnStatus(TLinkStatus{stage, portName_, error, std::move(errorText)});
}

void TPortLink::ComPortChange(const TPortIdentity& port, DCB& Dcb) {
  const std::string& name = port.device;
  nextPause_ = link_timing::kFirstRetry;

  if (attempt_ != nullptr && attempt_->name == name) {
    // The port whose open still runs (a Bluetooth device taking its time):
    // a second open would only find it busy, so this pick takes that open
    // over.  From now on it is the pick's: its stages will be shown.
    numberedPick_ = port.listed;
    if (state_ == TLinkState::kRetrying) openStarted_ = Now();
    Enter(TLinkEvent::kRepick);
    WaitForOpen(link_timing::kQuickOpen);
    LinkNotify(Dcb);
    return;
  }

  // A new selection replaces the old link: an open still running loses,
  // and the port held is released (off this thread), so that nothing
  // leaks; an open of the same port waits for that release.
  Abandon();
  if (IsOpen(port_)) CloseLater(port_);
  port_ = nullptr;
  portName_ = name;
  // Only a numbered entry is worth trying again: edited text that matches
  // none names no port the user could mean.
  numberedPick_ = port.listed;
  StartAttempt(Dcb, TLinkEvent::kPick);
}

void TPortLink::StartAttempt(DCB& Dcb, TLinkEvent event) {
  auto attempt = std::make_shared<TAttempt>();
  attempt->serial = &serial_;
  attempt->waker = waker_;
  attempt->name = portName_;
  attempt->dcb = Dcb;
  std::erase_if(releasing_, [](const auto& work) { return work->Released(); });
  for (const auto& work : releasing_) {
    if (work->name == portName_) attempt->after.push_back(work);
  }
  attempt_ = attempt;
  Enter(event);
  openStarted_ = Now();
  TAttempt::Start(attempt, openRunner_);

  // Most opens take well under a millisecond: show those at once, as part
  // of the pick, and leave only slow ones to finish in the background.
  WaitForOpen(link_timing::kQuickOpen);
  LinkNotify(Dcb);
}

// Gives up the open in progress; its handle is closed when it arrives.
void TPortLink::Abandon() {
  if (attempt_ == nullptr) return;
  const std::shared_ptr<TAttempt> attempt = std::move(attempt_);
  attempt_ = nullptr;
  if (!attempt->Abandon()) {
    releasing_.push_back(attempt);
  } else if (IsOpen(attempt->handle)) {
    CloseLater(attempt->handle);
  }
}

// Closes `handle` of the picked port on a thread of its own.
std::shared_ptr<TPortLink::TClosing> TPortLink::CloseLater(HANDLE handle) {
  std::erase_if(releasing_, [](const auto& work) { return work->Released(); });
  auto closing = std::make_shared<TClosing>();
  closing->name = portName_;
  closing->serial = &serial_;
  closing->handle = handle;
  releasing_.push_back(closing);
  TClosing::Start(closing, openRunner_);
  return closing;
}

bool TPortLink::WaitForOpen(std::chrono::milliseconds timeout) {
  if (attempt_ == nullptr) return true;
  std::unique_lock lock(attempt_->mutex);
  return attempt_->changed.wait_for(lock, timeout, [this] { return attempt_->done; });
}

void TPortLink::LinkNotify(DCB& Dcb) {
  switch (state_) {
    case TLinkState::kOpening:
      if (attempt_->Done()) {
        Apply(Dcb);
      } else if (Now() - openStarted_ >= link_timing::kConnectingNotice) {
        Status(TLinkStage::kConnecting);
        Enter(TLinkEvent::kNoticeDue);
      }
      break;
    case TLinkState::kOpeningSlow:
    case TLinkState::kRetrying:
      if (attempt_->Done()) Apply(Dcb);
      break;
    case TLinkState::kRetryWait:
      if (Now() >= retryAt_) {
        // One port at a time: one that opened but took no settings goes.
        if (IsOpen(port_)) CloseLater(port_);
        port_ = nullptr;
        StartAttempt(Dcb, TLinkEvent::kRetryDue);
        return;  // StartAttempt has scheduled what follows
      }
      break;
    case TLinkState::kNoPort:
    case TLinkState::kReady:
    case TLinkState::kDown:
    case TLinkState::kRecovering:
      break;
  }
  ScheduleNext();
}

// Shows a finished open.  A pick's: each stage reached overwrites the status
// label, so the last one remains.  An automatic attempt's: nothing while it
// connects (the first reading will say so), and a failure only when its
// text differs from the one shown.
void TPortLink::Apply(DCB& Dcb) {
  const std::shared_ptr<TAttempt> attempt = std::move(attempt_);
  attempt_ = nullptr;
  const bool automatic = state_ == TLinkState::kRetrying;
  port_ = attempt->handle;
  if (attempt->stage != TAttempt::kOpenFailed) Dcb = attempt->dcb;
  if (attempt->exception) {
    // A failing service is no trouble to wait out: nothing follows.
    trouble_ = TLinkStatus{};
    Enter(TLinkEvent::kOpenFailed, /*retried=*/false);
    std::rethrow_exception(attempt->exception);
  }

  if (attempt->stage == TAttempt::kConfigured) {
    lastByte_ = Now();
    if (!automatic) {
      Status(TLinkStage::kOpened);
      Status(TLinkStage::kConnected);
    }
    Enter(TLinkEvent::kOpened);
    return;
  }
  const bool opened = attempt->stage != TAttempt::kOpenFailed;
  if (!automatic && opened) Status(TLinkStage::kOpened);
  Trouble(opened ? TLinkStage::kSetupFailed : TLinkStage::kOpenFailed, attempt->error,
          attempt->errorText);
  Enter(TLinkEvent::kOpenFailed);
}

// Tells a trouble, unless the status shown already says the same from the
// trouble before.
void TPortLink::Trouble(TLinkStage stage, DWORD error, std::string errorText) {
  TLinkStatus status{stage, portName_, error, std::move(errorText)};
  if (!ShowsTrouble() || !SaysTheSame(status, trouble_)) {
    if (OnStatus) OnStatus(status);
  }
  trouble_ = std::move(status);
}

// Asks to be called back when the next thing is due: the slow-open notice,
// or a reconnection.  A finished open calls back by itself.
void TPortLink::ScheduleNext() {
  std::optional<TClock::time_point> due;
  switch (state_) {
    case TLinkState::kOpening:
      due = openStarted_ + link_timing::kConnectingNotice;
      break;
    case TLinkState::kRetryWait:
      due = retryAt_;
      break;
    default:
      break;
  }
  if (!due) return;
  std::lock_guard lock(waker_->mutex);
  if (waker_->scheduler != nullptr) {
    waker_->scheduler->WakeAfter(std::max(1, Milliseconds(*due - Now())));
  }
}

// The link is gone: release the port (off this thread), say why, and try
// again after a pause if the user picked a numbered entry.
void TPortLink::Drop(TLinkStage stage, DWORD error, std::string errorText) {
  if (IsOpen(port_)) CloseLater(port_);
  port_ = nullptr;
  Trouble(stage, error, std::move(errorText));
  Enter(TLinkEvent::kDropped);
  ScheduleNext();
}

void TPortLink::Timer1Timer() {
  if (Ready()) {
    BYTE buffer[kReadSize] = {0, 0};
    DWORD received = 0;
    if (!serial_.ReadFile(port_, buffer, kReadSize, &received, nullptr)) {
      // The device went away or the connection ended: say so, once for
      // this drop, and try again after a pause.
      const DWORD error = serial_.GetLastError();
      Drop(TLinkStage::kDropped, error, serial_.SystemErrorText(error));
    } else {
      serial_.PurgeComm(port_, kPurgeAll);
      if (received > 0) lastByte_ = Now();
      // No byte, or a lone zero whose reading would be the missing second
      // byte: no reading this tick, the shown value stays.
      if (received == 2 || (received == 1 && buffer[0] != 0)) {
        ShowReading(buffer[0], buffer[1]);
      } else if (Now() - lastByte_ >= link_timing::kSilenceLimit) {
        // A port whose device has gone may stay open and just go quiet
        // (Bluetooth on Windows does): start over as after a failed read.
        Drop(TLinkStage::kNoData);
      }
    }
  }
  UpdateStale();
}

void TPortLink::ShowReading(BYTE b0, BYTE b1) {
  if (state_ == TLinkState::kRecovering) {
    // The first reading since the trouble: the link has proved itself.
    Status(TLinkStage::kConnected);
  }
  Enter(TLinkEvent::kReading);
  const TReading reading{std::chrono::system_clock::now(), b0 != 0 ? b0 : b1};
  if (OnValue) OnValue(ReadingText(b0, b1));
  if (OnValueHint) OnValueHint(reading.Time);
  lastReading_ = Now();
  nextPause_ = link_timing::kFirstRetry;
  if (OnReading) OnReading(reading);
}

void TPortLink::UpdateStale() {
  const bool stale =
      lastReading_ && (!Ready() || Now() - *lastReading_ >= link_timing::kStaleAfter);
  if (stale == grayed_) return;
  grayed_ = stale;
  if (OnStale) OnStale(stale);
}

// The port is closed off this thread; a failure that comes at once is shown
// as before, a slow close finishes on its own while the window goes.
void TPortLink::FormClose() {
  Abandon();
  const HANDLE port = Handle();
  port_ = nullptr;
  Enter(TLinkEvent::kClosed);
  const auto closing = CloseLater(port);
  if (!closing->WaitReleased(link_timing::kCloseReport)) return;
  if (closing->exception) std::rethrow_exception(closing->exception);
  if (!closing->closed) {
    Status(TLinkStage::kCloseFailed, closing->error, closing->errorText);
  }
}

std::vector<std::string> TPortLink::InquiryPort(HANDLE& InquiryHandle) {
  std::vector<std::string> found;
  for (int n = kInquiryFirst; n <= kInquiryLast; ++n) {
    const std::string name = PortName(n);
    InquiryHandle = serial_.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (InquiryHandle != INVALID_HANDLE_VALUE) {
      found.push_back(name);
      serial_.CloseHandle(InquiryHandle);
    }
  }
  return found;
}

}  // namespace btthermo
