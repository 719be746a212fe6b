#include "port_connection.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace btthermo {

namespace {
constexpr int kInquiryFirst = 1;
constexpr int kInquiryLast = 32;
constexpr DWORD kQueueSize = 2;   // driver queues asked for, each direction
constexpr DWORD kReadSize = 2;    // one pair per tick

bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

std::atomic<int> gOpensInFlight{0};

int Milliseconds(TPortLink::TClock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}
}  // namespace

// ---- One open, on its own thread ----------------------------------------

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

struct TPortLink::TAttempt {
  enum TStage { kOpenFailed, kGetStateFailed, kSetStateFailed, kConfigured };

  TSerialService* serial = nullptr;
  std::shared_ptr<TWaker> waker;
  std::string name;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;       // the results below are complete
  bool abandoned = false;  // nobody wants them: the handle is to be closed

  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB dcb{};
  TStage stage = kOpenFailed;
  std::string error;       // the system error text of the failed stage
  std::exception_ptr exception;

  // The stages of a selection, in order, up to the first that fails.
  void Run() {
    try {
      handle = serial->CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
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
    error = serial->SystemErrorText(serial->GetLastError());
  }

  // Publishes the result, or closes the handle if nobody wants it.
  void Finish() {
    bool close = false;
    {
      std::lock_guard lock(mutex);
      close = abandoned && IsOpen(handle);
      done = true;
    }
    finished.notify_all();
    if (close) {
      CloseQuietly();
    } else {
      waker->WakeSoon();
    }
  }

  // The link gives up on this open.  Returns true when the result had
  // already arrived, so that the caller closes its handle.
  bool Abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    return done;
  }

  void CloseQuietly() {
    try {
      serial->CloseHandle(handle);
    } catch (...) {
      // Nobody to tell: this port was never shown.
    }
    handle = INVALID_HANDLE_VALUE;
  }

  static void Start(const std::shared_ptr<TAttempt>& attempt,
                    const TOpenRunner& runner) {
    ++gOpensInFlight;
    auto work = [attempt] {
      attempt->Run();
      attempt->Finish();
      --gOpensInFlight;
    };
    if (runner) return runner(work);
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      work();  // no thread to be had: open here and now
    }
  }
};

int OpensInFlight() { return gOpensInFlight.load(); }

// ---- Texts ----------------------------------------------------------------

std::string ConnectingText(const std::string& portName) {
  return "Подключение к " + portName + "…";
}

std::string LastReadingHint(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return std::string("Последнее показание в ") + clock;
}

std::string ReadingText(BYTE b0, BYTE b1) {
  if (b0 == 0) b0 = b1;
  return std::to_string(static_cast<unsigned>(b0));
}

// ---- The link -------------------------------------------------------------

TPortLink& Unit1() {
  static TPortLink link;
  return link;
}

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

void TPortLink::SetClock(std::function<TClock::time_point()> now) {
  now_ = std::move(now);
}

TPortLink::TClock::time_point TPortLink::Now() const {
  return now_ ? now_() : TClock::now();
}

std::string TPortLink::LastErrorText() {
  return serial_.SystemErrorText(serial_.GetLastError());
}

void TPortLink::Show(TCaptionControl& Label2, const std::string& text) {
  shownStatus_ = text;
  Label2.SetCaption(text);
}

bool TPortLink::Opening() const { return attempt_ != nullptr; }

void TPortLink::ComPortChange(const TPortSelectorControl& ComPort,
                              TCaptionControl& Label2, DCB& Dcb) {
  const int index = ComPort.ItemIndex();
  portName_ = PortName(index + 1);
  // Only a numbered entry is worth trying again: edited text that matches
  // none names no port the user could mean.
  reconnect_ = index >= 0;

  // A new selection replaces the old link: an open still running loses,
  // and the port held is released, so that picking the same port again is
  // not refused as busy and nothing leaks.  Until this selection is fully
  // configured the link is not ready.
  Abandon();
  retryAt_.reset();
  nextPause_ = link_timing::kFirstRetry;
  PortReady = false;
  StartAttempt(Label2, Dcb, /*automatic=*/false);
}

void TPortLink::StartAttempt(TCaptionControl& Label2, DCB& Dcb,
                             bool automatic) {
  // One port at a time: one that opened but took no settings goes now.
  if (IsOpen(PortHandle)) serial_.CloseHandle(PortHandle);
  PortHandle = nullptr;

  auto attempt = std::make_shared<TAttempt>();
  attempt->serial = &serial_;
  attempt->waker = waker_;
  attempt->name = portName_;
  attempt->dcb = Dcb;
  attempt_ = attempt;
  automatic_ = automatic;
  noticeShown_ = false;
  openStarted_ = Now();
  TAttempt::Start(attempt, openRunner_);

  // Most opens take well under a millisecond: show those at once, as part
  // of the pick, and leave only slow ones to finish in the background.
  WaitForOpen(link_timing::kQuickOpen);
  LinkNotify(Label2, Dcb);
}

void TPortLink::Abandon() {
  if (attempt_ == nullptr) return;
  const std::shared_ptr<TAttempt> attempt = std::move(attempt_);
  attempt_ = nullptr;
  if (attempt->Abandon()) attempt->CloseQuietly();
}

bool TPortLink::WaitForOpen(std::chrono::milliseconds timeout) {
  if (attempt_ == nullptr) return true;
  std::unique_lock lock(attempt_->mutex);
  return attempt_->finished.wait_for(lock, timeout,
                                     [this] { return attempt_->done; });
}

void TPortLink::LinkNotify(TCaptionControl& Label2, DCB& Dcb) {
  if (attempt_ != nullptr) {
    if (attempt_->Done()) {
      Apply(Label2, Dcb);
    } else if (!noticeShown_ &&
               Now() - openStarted_ >= link_timing::kConnectingNotice) {
      noticeShown_ = true;
      Show(Label2, ConnectingText(portName_));
    }
  }
  if (attempt_ == nullptr && retryAt_ && Now() >= *retryAt_) {
    retryAt_.reset();
    StartAttempt(Label2, Dcb, /*automatic=*/true);
    return;  // StartAttempt has scheduled what follows
  }
  ScheduleNext();
}

// Shows a finished open the way a pick always has: each stage reached
// overwrites the status label, so the last one remains.  A reconnection
// that fails the same way as the last one leaves the label alone.
void TPortLink::Apply(TCaptionControl& Label2, DCB& Dcb) {
  const std::shared_ptr<TAttempt> attempt = std::move(attempt_);
  attempt_ = nullptr;
  PortHandle = attempt->handle;
  if (attempt->stage != TAttempt::kOpenFailed) Dcb = attempt->dcb;
  if (attempt->exception) {
    reconnect_ = false;
    std::rethrow_exception(attempt->exception);
  }

  if (attempt->stage == TAttempt::kConfigured) {
    Show(Label2, kStatusPortOpened);
    Show(Label2, kStatusConnected);
    PortReady = true;
    lastByte_ = Now();
    return;
  }
  if (!(automatic_ && attempt->error == shownStatus_)) {
    if (attempt->stage != TAttempt::kOpenFailed) {
      Show(Label2, kStatusPortOpened);
    }
    Show(Label2, attempt->error);
  }
  if (reconnect_) ScheduleRetry();
}

void TPortLink::ScheduleRetry() {
  retryAt_ = Now() + nextPause_;
  nextPause_ = std::min<TClock::duration>(nextPause_ * 2,
                                          link_timing::kLongestRetry);
}

// Asks to be called back when the next thing is due: the slow-open notice,
// or a reconnection.  A finished open calls back by itself.
void TPortLink::ScheduleNext() {
  std::optional<TClock::time_point> due;
  if (attempt_ != nullptr && !noticeShown_) {
    due = openStarted_ + link_timing::kConnectingNotice;
  } else if (attempt_ == nullptr && retryAt_) {
    due = retryAt_;
  }
  if (!due) return;
  std::lock_guard lock(waker_->mutex);
  if (waker_->scheduler != nullptr) {
    waker_->scheduler->WakeAfter(std::max(1, Milliseconds(*due - Now())));
  }
}

// The link is gone: release the port, say why (when there is a text), and
// try again after a pause if the user picked a numbered entry.
void TPortLink::Drop(TCaptionControl& Label2, const std::string& text) {
  PortReady = false;
  if (IsOpen(PortHandle)) serial_.CloseHandle(PortHandle);
  PortHandle = nullptr;
  if (!text.empty()) Show(Label2, text);
  if (reconnect_) {
    ScheduleRetry();
    ScheduleNext();
  }
}

void TPortLink::Timer1Timer(TValueControl& Label1, TCaptionControl& Label2) {
  if (PortReady) {
    BYTE buffer[kReadSize] = {0, 0};
    DWORD received = 0;
    if (!serial_.ReadFile(PortHandle, buffer, kReadSize, &received, nullptr)) {
      // The device went away or the connection ended: say so, once for
      // this drop, and try again after a pause.
      Drop(Label2, LastErrorText());
    } else {
      serial_.PurgeComm(PortHandle, kPurgeAll);
      if (received > 0) lastByte_ = Now();
      // No byte, or a lone zero whose reading would be the missing second
      // byte: no reading this tick, the shown value stays.
      if (received == 2 || (received == 1 && buffer[0] != 0)) {
        ShowReading(Label1, buffer[0], buffer[1]);
      } else if (Now() - lastByte_ >= link_timing::kSilenceLimit) {
        // A port whose device has gone may stay open and just go quiet
        // (Bluetooth on Windows does): start over as after a failed read.
        Drop(Label2, {});
      }
    }
  }
  UpdateStale(Label1);
}

void TPortLink::ShowReading(TValueControl& Label1, BYTE b0, BYTE b1) {
  const TReading reading{std::chrono::system_clock::now(),
                         b0 != 0 ? b0 : b1};
  Label1.SetCaption(ReadingText(b0, b1));
  Label1.SetHint(LastReadingHint(reading.time));
  lastReading_ = Now();
  nextPause_ = link_timing::kFirstRetry;  // the link has proved itself
  if (OnReading) OnReading(reading);
}

void TPortLink::UpdateStale(TValueControl& Label1) {
  const bool stale =
      lastReading_ &&
      (!PortReady || Now() - *lastReading_ >= link_timing::kStaleAfter);
  if (stale == grayed_) return;
  grayed_ = stale;
  Label1.SetGrayed(stale);
}

void TPortLink::FormClose(TCaptionControl& Label2) {
  Abandon();
  retryAt_.reset();
  reconnect_ = false;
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
