// The link between the window's events: opens that take their time,
// reconnection after a drop, the silence watchdog and the stale mark.  The
// link runs on a clock the tests turn by hand.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fake_link.h"
#include "sensor_link/port_connection.h"
#include "sim_fixture.h"

namespace btthermo::testing {
namespace {

using namespace std::chrono_literals;
using session::ConnectingText;
using session::kStatusConnected;
using session::kStatusNoData;
using session::kStatusPortOpened;
using session::LastReadingHint;
using TClock = TPortLink::TClock;

// Records what the link asks of the window's event loop.
class TSchedulerRecorder final : public TLinkScheduler {
 public:
  void WakeSoon() override { ++soon; }
  void WakeAfter(int ms) override {
    std::lock_guard lock(mutex);
    after.push_back(ms);
  }
  int LastAfter() {
    std::lock_guard lock(mutex);
    return after.empty() ? -1 : after.back();
  }
  std::atomic<int> soon{0};
  std::mutex mutex;
  std::vector<int> after;
};

// A link on the fake service with a hand-turned clock and a scheduler.
struct TLinkOnClock : TFakeLink {
  TClock::time_point now = TClock::time_point() + 1000h;
  TSchedulerRecorder scheduler;

  TLinkOnClock() {
    link.SetClock([this] { return now; });
    link.SetScheduler(&scheduler);
  }
  // The scheduler goes before the link: no open may call it after.
  ~TLinkOnClock() { link.SetScheduler(nullptr); }
  // Turns the clock and runs the call-back the window would run then.
  void Pass(TClock::duration d) {
    now += d;
    link.LinkNotify(dcb);
    Settle();
  }
  void Send(BYTE value) { serial.incoming = {0, value}; }
};

// ---- The transitions ---------------------------------------------------------

// Every state meets every event; what is not in the table leaves the state
// as it is, except a pick (always an open) and the window's close.
TEST(NextLinkState, EveryStateMeetsEveryEvent) {
  using S = TLinkState;
  using E = TLinkEvent;
  const S states[] = {S::kNoPort, S::kOpening,   S::kOpeningSlow, S::kReady,
                      S::kDown,   S::kRetryWait, S::kRetrying,    S::kRecovering};
  const E events[] = {E::kPick,       E::kRepick,  E::kNoticeDue, E::kRetryDue, E::kOpened,
                      E::kOpenFailed, E::kReading, E::kDropped,   E::kClosed};
  const struct {
    S from;
    E event;
    S retried;     // the pick named a list entry
    S notRetried;  // it did not
  } changes[] = {
      {S::kRetrying, E::kRepick, S::kOpening, S::kOpening},
      {S::kOpening, E::kNoticeDue, S::kOpeningSlow, S::kOpeningSlow},
      {S::kRetryWait, E::kRetryDue, S::kRetrying, S::kRetrying},
      {S::kOpening, E::kOpened, S::kReady, S::kReady},
      {S::kOpeningSlow, E::kOpened, S::kReady, S::kReady},
      {S::kRetrying, E::kOpened, S::kRecovering, S::kRecovering},
      {S::kOpening, E::kOpenFailed, S::kRetryWait, S::kDown},
      {S::kOpeningSlow, E::kOpenFailed, S::kRetryWait, S::kDown},
      {S::kRetrying, E::kOpenFailed, S::kRetryWait, S::kDown},
      {S::kRecovering, E::kReading, S::kReady, S::kReady},
      {S::kReady, E::kDropped, S::kRetryWait, S::kDown},
      {S::kRecovering, E::kDropped, S::kRetryWait, S::kDown},
  };
  for (const S from : states) {
    for (const E event : events) {
      for (const bool retried : {true, false}) {
        S expected = from;
        if (event == E::kPick) expected = S::kOpening;
        if (event == E::kClosed) expected = S::kNoPort;
        for (const auto& c : changes) {
          if (c.from == from && c.event == event) {
            expected = retried ? c.retried : c.notRetried;
          }
        }
        EXPECT_EQ(StateName(NextLinkState(from, event, retried)), StateName(expected))
            << StateName(from) << " event " << static_cast<int>(event)
            << (retried ? " retried" : "");
      }
    }
  }
}

// ---- Reconnection ----------------------------------------------------------

TEST(Reconnect, AFailedReadDropsTheLinkAndTheSamePortIsOpenedAgain) {
  TLinkOnClock f;
  f.Pick(2);
  ASSERT_TRUE(f.link.PortReady);
  f.Send(23);
  f.Tick();
  ASSERT_EQ(f.value.caption, "23");

  f.serial.failReadFile = 121;
  f.status.history.clear();
  f.Tick();
  EXPECT_EQ(f.status.history, std::vector<std::string>{"error 121"});
  EXPECT_EQ(StageName(f.status.told.back().stage), std::string("kDropped"));
  EXPECT_EQ(f.status.told.back().error, 121u);
  EXPECT_FALSE(f.link.PortReady);
  EXPECT_EQ(f.link.State(), TLinkState::kRetryWait);
  f.WaitClosed();
  EXPECT_EQ(f.serial.OpenCount(), 0u) << "the dropped port is released";
  EXPECT_TRUE(f.value.grayed) << "the last value is stale once the link drops";
  ASSERT_TRUE(f.link.RetryAt());
  EXPECT_EQ(*f.link.RetryAt() - f.now, link_timing::kFirstRetry);
  EXPECT_EQ(f.scheduler.LastAfter(), 1000);

  // Nothing happens before the pause is over; then the same port opens
  // again, quietly: the drop's text stays until a reading comes.
  f.serial.failReadFile = 0;
  f.Pass(999ms);
  EXPECT_EQ(f.serial.Count("CreateFileA COM3"), 1);
  f.Pass(1ms);
  EXPECT_EQ(f.serial.Count("CreateFileA COM3"), 2);
  EXPECT_EQ(f.status.history, std::vector<std::string>{"error 121"});
  EXPECT_TRUE(f.link.PortReady);
  EXPECT_EQ(f.link.State(), TLinkState::kRecovering);
  EXPECT_EQ(f.serial.OpenCount(), 1u);

  f.Send(25);
  f.Tick();
  EXPECT_EQ(f.value.caption, "25");
  EXPECT_FALSE(f.value.grayed);
  EXPECT_EQ(f.status.history, (std::vector<std::string>{"error 121", kStatusConnected}));
  EXPECT_EQ(f.link.State(), TLinkState::kReady);
}

TEST(Reconnect, PausesGrowToTenSecondsAndRepeatedFailuresDoNotFlicker) {
  TLinkOnClock f;
  f.serial.existing = {};  // the adapter is unplugged
  f.Pick(2);
  EXPECT_EQ(f.status.history, std::vector<std::string>{"error 2"});

  const std::chrono::milliseconds pauses[] = {1s, 2s, 4s, 8s, 10s, 10s, 10s};
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    ASSERT_TRUE(f.link.RetryAt()) << i;
    EXPECT_EQ(*f.link.RetryAt() - f.now, pauses[i]) << i;
    f.Pass(pauses[i]);
    EXPECT_EQ(f.serial.Count("CreateFileA COM3"), static_cast<int>(i) + 2) << i;
  }
  // Every attempt failed the same way: the status was written once.
  EXPECT_EQ(f.status.history, std::vector<std::string>{"error 2"});

  // A different failure replaces the text; plugging the adapter in connects.
  f.serial.existing = {"COM3"};
  f.serial.failSetCommState = 31;
  f.Pass(10s);
  EXPECT_EQ(f.status.caption, "error 31");
  f.serial.failSetCommState = 0;
  f.Pass(10s);
  EXPECT_EQ(f.status.caption, "error 31") << "until the first reading";
  EXPECT_TRUE(f.link.PortReady);
  EXPECT_FALSE(f.link.RetryAt());
  EXPECT_EQ(f.serial.OpenCount(), 1u) << "each attempt released the last one";
  f.Send(20);
  f.Tick();
  EXPECT_EQ(f.status.caption, kStatusConnected);
}

TEST(Reconnect, OnlyANumberedEntryIsTriedAgain) {
  const struct {
    int index;
    bool retried;
  } cases[] = {{-1, false}, {0, true}, {9, true}};
  for (const auto& c : cases) {
    TLinkOnClock f;
    f.serial.existing = {};
    f.Pick(c.index);
    EXPECT_EQ(f.link.RetryAt().has_value(), c.retried) << c.index;
  }
}

TEST(Reconnect, ANewPickOrTheCloseCancelsTheRetry) {
  for (const bool close : {false, true}) {
    TLinkOnClock f;
    f.serial.existing = {"COM4"};
    f.Pick(2);
    ASSERT_TRUE(f.link.RetryAt());
    if (close) {
      f.link.FormClose();
    } else {
      f.Pick(3);
    }
    EXPECT_FALSE(f.link.RetryAt());
    f.Pass(60s);
    EXPECT_EQ(f.serial.Count("CreateFileA COM3"), 1) << close;
  }
}

TEST(Reconnect, ASilentLinkIsDroppedAfterTenSecondsButASlowOneIsNot) {
  TLinkOnClock f;
  f.Pick(2);
  f.Send(20);
  f.Tick();

  // A byte every 9 s keeps the link.
  for (int i = 0; i < 3; ++i) {
    f.now += 9s;
    f.Send(21);
    f.Tick();
  }
  EXPECT_TRUE(f.link.PortReady);
  EXPECT_EQ(f.value.caption, "21");

  // Ten seconds with nothing: the port is closed, the value marked stale,
  // and the status says that nothing comes.
  for (int i = 0; i < 10; ++i) {
    f.now += 1s;
    f.Tick();
  }
  EXPECT_FALSE(f.link.PortReady);
  f.WaitClosed();
  EXPECT_EQ(f.serial.OpenCount(), 0u);
  EXPECT_TRUE(f.value.grayed);
  EXPECT_EQ(f.status.caption, kStatusNoData);
  ASSERT_TRUE(f.link.RetryAt());
  f.Pass(1s);
  EXPECT_TRUE(f.link.PortReady);
  EXPECT_EQ(f.serial.Count("CreateFileA COM3"), 2);
}

// ---- The status line through a drop and the attempts after it -------------

// What happens next to the sensor, the port or the link, one step at a time.
enum class TStep {
  kReading,      // the sensor sends a reading, the timer ticks
  kSilence,      // ten ticks, one a second, without a byte
  kReadFails,    // the next read fails with "error 2" (the port is gone)
  kPortGone,     // opens fail with "error 2" from now on
  kBadSettings,  // opens get no settings ("error 31") from now on
  kPortBack,     // opens work again
  kAttempt,      // the pause is over: an attempt runs and finishes
  kSlowAttempt,  // the same, the attempt's open taking two seconds
};

struct TStatusCase {
  const char* what;
  bool pickFails;  // the pick itself fails with "error 2"
  std::vector<TStep> steps;
  // Every text written into the status label, the pick's own included.
  std::vector<std::string> texts;
};

void Take(TLinkOnClock& f, TStep step) {
  switch (step) {
    case TStep::kReading:
      f.Send(40);
      f.Tick();
      ASSERT_EQ(f.value.caption, "40");
      f.value.caption.clear();
      break;
    case TStep::kSilence:
      ASSERT_TRUE(f.link.PortReady);
      for (int i = 0; i < 10; ++i) {
        f.now += 1s;
        f.Tick();
      }
      ASSERT_FALSE(f.link.PortReady);
      break;
    case TStep::kReadFails:
      f.serial.failReadFile = TFakeSerial::kNotFound;
      f.Tick();
      f.serial.failReadFile = 0;
      ASSERT_FALSE(f.link.PortReady);
      break;
    case TStep::kPortGone:
      f.serial.existing = {};
      break;
    case TStep::kBadSettings:
      f.serial.existing = {"COM3"};
      f.serial.failSetCommState = 31;
      break;
    case TStep::kPortBack:
      f.serial.existing = {"COM3"};
      f.serial.failSetCommState = 0;
      break;
    case TStep::kAttempt:
      ASSERT_TRUE(f.link.RetryAt());
      f.Pass(*f.link.RetryAt() - f.now);
      ASSERT_FALSE(f.link.Opening());
      break;
    case TStep::kSlowAttempt: {
      ASSERT_TRUE(f.link.RetryAt());
      f.serial.HoldOpens();
      f.now = *f.link.RetryAt();
      f.link.LinkNotify(f.dcb);
      ASSERT_TRUE(f.serial.WaitOpensHeld(1));
      ASSERT_EQ(f.link.State(), TLinkState::kRetrying);
      // The window's call-backs while the open takes its time.
      for (int i = 0; i < 20; ++i) {
        f.now += 100ms;
        f.link.LinkNotify(f.dcb);
        f.Tick();
      }
      f.serial.ReleaseOpens();
      f.Settle();
      break;
    }
  }
}

// Whether a trouble's status shows what the status shown already does: a
// failure by its system text, whatever stage failed; any other stage by
// itself.
TEST(StatusAfterADrop, TwoStatusesSayTheSameWhenTheyShowTheSame) {
  using S = TLinkStage;
  const struct {
    TLinkStatus a, b;
    bool same;
  } cases[] = {
      {{S::kDropped, "COM3", 2, "error 2"}, {S::kOpenFailed, "COM3", 2, "error 2"}, true},
      {{S::kDropped, "COM3", 2, "error 2"}, {S::kSetupFailed, "COM3", 31, "error 31"}, false},
      {{S::kNoData, "COM3", 0, ""}, {S::kNoData, "COM3", 0, ""}, true},
      {{S::kNoData, "COM3", 0, ""}, {S::kOpenFailed, "COM3", 0, ""}, false},
      {{S::kConnected, "COM3", 0, ""}, {S::kNoData, "COM3", 0, ""}, false},
      {{S::kConnecting, "COM3", 0, ""}, {S::kConnecting, "COM4", 0, ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaysTheSame(c.a, c.b), c.same) << StageName(c.a.stage) << " " << StageName(c.b.stage);
    EXPECT_EQ(SaysTheSame(c.b, c.a), c.same) << StageName(c.b.stage) << " " << StageName(c.a.stage);
  }
}

TEST(StatusAfterADrop, TheTroubleStaysUntilAReadingAndAttemptsShowNoStages) {
  using enum TStep;
  const std::string noData = kStatusNoData;
  const std::string connected = kStatusConnected;
  const std::string opened = kStatusPortOpened;
  const TStatusCase cases[] = {
      {"a silent sensor",
       false,
       {kSilence, kAttempt, kSilence, kSlowAttempt, kSilence, kAttempt, kReading},
       {opened, connected, noData, connected}},
      {"a failed read, then attempts failing the same way",
       false,
       {kPortGone, kReadFails, kAttempt, kAttempt, kAttempt, kPortBack, kAttempt, kReading},
       {opened, connected, "error 2", connected}},
      {"slow attempts failing the same way",
       false,
       {kPortGone, kReadFails, kSlowAttempt, kSlowAttempt, kPortBack, kSlowAttempt, kReading},
       {opened, connected, "error 2", connected}},
      {"different errors are shown, each once",
       false,
       {kPortGone, kReadFails, kAttempt, kBadSettings, kAttempt, kSlowAttempt, kPortGone, kAttempt,
        kPortBack, kAttempt, kSilence, kAttempt, kReading, kReading},
       {opened, connected, "error 2", "error 31", "error 2", noData, connected}},
      {"a failed pick tried again",
       true,
       {kAttempt, kSlowAttempt, kBadSettings, kAttempt, kPortBack, kAttempt, kSilence, kAttempt,
        kReading},
       {"error 2", "error 31", noData, connected}},
  };
  for (const TStatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    TLinkOnClock f;
    if (c.pickFails) f.serial.existing = {};
    f.Pick(2);
    if (!c.pickFails) Take(f, kReading);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      Take(f, c.steps[i]);
      if (::testing::Test::HasFatalFailure()) break;
    }
    EXPECT_EQ(f.status.history, c.texts);
    EXPECT_EQ(f.link.State(), TLinkState::kReady) << StateName(f.link.State());
    f.WaitClosed();
    EXPECT_EQ(f.serial.OpenCount(), 1u);
  }
}

// ---- Opens that take their time --------------------------------------------

TEST(SlowOpen, TheWindowIsNotHeldAndSaysSoAfter300Ms) {
  TLinkOnClock f;
  f.serial.HoldOpens();
  f.StartPick(2);  // returns while the open waits
  ASSERT_TRUE(f.serial.WaitOpensHeld(1));
  EXPECT_TRUE(f.link.Opening());
  EXPECT_TRUE(f.status.history.empty());
  EXPECT_EQ(f.scheduler.LastAfter(), 300);

  // Ticks read nothing meanwhile.
  f.Tick();
  EXPECT_EQ(f.serial.Count("ReadFile"), 0);

  f.now += 299ms;
  f.link.LinkNotify(f.dcb);
  EXPECT_TRUE(f.status.history.empty());
  f.now += 1ms;
  f.link.LinkNotify(f.dcb);
  EXPECT_EQ(f.status.history, std::vector<std::string>{"Подключение к COM3…"});

  // The open finishes: the thread asks to be called back, and the stages
  // replace the notice.
  const int woken = f.scheduler.soon;
  f.serial.ReleaseOpens();
  ASSERT_TRUE(f.link.WaitForOpen(10s));
  for (int i = 0; i < 1000 && f.scheduler.soon == woken; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GT(f.scheduler.soon, woken);
  f.link.LinkNotify(f.dcb);
  EXPECT_EQ(f.status.history,
            (std::vector<std::string>{"Подключение к COM3…", kStatusPortOpened, kStatusConnected}));
  EXPECT_TRUE(f.link.PortReady);
}

TEST(SlowOpen, ANewerPickWinsAndTheOlderHandleIsClosedWhenItArrives) {
  TLinkOnClock f;
  f.serial.existing = {"COM3", "COM4"};
  f.serial.HoldOpens();
  f.StartPick(2);  // COM3, held
  ASSERT_TRUE(f.serial.WaitOpensHeld(1));
  f.StartPick(3);  // COM4, held too
  ASSERT_TRUE(f.serial.WaitOpensHeld(2));
  f.serial.ReleaseOpens();
  f.Settle();
  ASSERT_TRUE(WaitNoPortThreads());
  f.link.LinkNotify(f.dcb);

  EXPECT_EQ(f.status.history, (std::vector<std::string>{kStatusPortOpened, kStatusConnected}));
  EXPECT_TRUE(f.link.PortReady);
  EXPECT_EQ(f.serial.OpenCount(), 1u) << "COM3's handle was closed on arrival";
  // Only COM4 was configured and polled.
  EXPECT_EQ(f.serial.Count("GetCommState"), 1);
  f.Send(30);
  f.Tick();
  EXPECT_EQ(f.value.caption, "30");
}

TEST(SlowOpen, PickingThePortWhoseOpenRunsKeepsWaitingForIt) {
  // The open that runs is a pick's, or an automatic attempt's after a drop:
  // either way the pick starts no second open, and shows its stages.
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "during an attempt" : "during a pick");
    TLinkOnClock f;
    if (automatic) {
      f.Pick(2);
      f.serial.failReadFile = 121;
      f.Tick();
      f.serial.failReadFile = 0;
      f.serial.HoldOpens();
      f.now = *f.link.RetryAt();
      f.link.LinkNotify(f.dcb);
      ASSERT_EQ(f.link.State(), TLinkState::kRetrying);
    } else {
      f.serial.HoldOpens();
      f.StartPick(2);
    }
    ASSERT_TRUE(f.serial.WaitOpensHeld(1));
    f.status.history.clear();

    f.StartPick(2);
    EXPECT_EQ(OpensInFlight(), 1);
    EXPECT_EQ(f.link.State(), TLinkState::kOpening);
    f.now += link_timing::kConnectingNotice;
    f.link.LinkNotify(f.dcb);
    f.serial.ReleaseOpens();
    f.Settle();
    EXPECT_EQ(f.status.history, (std::vector<std::string>{ConnectingText("COM3"), kStatusPortOpened,
                                                          kStatusConnected}));
    EXPECT_EQ(f.serial.Count("CreateFileA COM3"), automatic ? 2 : 1);
    EXPECT_TRUE(f.link.PortReady);
    f.WaitClosed();
    EXPECT_EQ(f.serial.OpenCount(), 1u);
  }
}

TEST(SlowOpen, ClosingTheWindowDuringAnOpenLeaksNothing) {
  TFakeSerial serial;
  serial.HoldOpens();
  {
    TPortLink link{serial};
    TCaptionRecorder status;
    const TLinkRecorder events(link, status);
    DCB dcb{};
    link.ComPortChange(PortIdentity({}, 2), dcb);
    ASSERT_TRUE(serial.WaitOpensHeld(1));
    link.FormClose();
    EXPECT_FALSE(link.PortReady);
  }  // the link is gone before its open returns
  serial.ReleaseOpens();
  ASSERT_TRUE(WaitNoPortThreads());
  EXPECT_EQ(serial.OpenCount(), 0u);
  EXPECT_EQ(serial.Count("CreateFileA COM3"), 1);
  EXPECT_EQ(serial.Count("GetCommState"), 0) << "a port nobody wants is not configured";
}

// ---- Closes that take their time -------------------------------------------

// A Bluetooth stack may hold CloseHandle for seconds.  Whatever closes the
// port (a drop, a new pick, the window's close), the call returns while the
// close still waits; an open of the same port waits for it on its own
// thread, so that it does not find the port busy; nothing leaks.
TEST(SlowClose, NoCloseHoldsTheWindowAndNoneLeaks) {
  enum TCloser { kDrop, kPickOther, kPickSame, kWindowClose };
  const struct {
    const char* what;
    TCloser closer;
    std::size_t openAfter;  // handles open once every close is over
    const char* statusAfter;
  } cases[] = {
      {"a failed read", kDrop, 0, "error 121"},
      {"a pick of another port", kPickOther, 1, kStatusConnected},
      {"a pick of the same port", kPickSame, 1, kStatusConnected},
      {"the window's close", kWindowClose, 0, kStatusConnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLinkOnClock f;
    f.serial.existing = {"COM3", "COM4"};
    f.Pick(2);
    ASSERT_TRUE(f.link.PortReady);
    f.serial.HoldCloses();
    // Should a call wait for the close after all, the test fails instead of
    // hanging.
    std::atomic<bool> over{false};
    std::thread safetyNet([&] {
      for (int i = 0; i < 500 && !over; ++i) std::this_thread::sleep_for(10ms);
      f.serial.ReleaseCloses();
    });

    switch (c.closer) {
      case kDrop:
        f.serial.failReadFile = 121;
        f.Tick();
        f.serial.failReadFile = 0;
        break;
      case kPickOther:
        f.StartPick(3);
        break;
      case kPickSame:
        f.StartPick(2);
        break;
      case kWindowClose:
        f.link.FormClose();
        break;
    }
    // The call has returned while its close still waits.
    EXPECT_EQ(ClosesInFlight(), 1);
    EXPECT_TRUE(f.serial.WaitClosesHeld(1));
    EXPECT_EQ(f.serial.Count("CloseHandle"), 0);
    if (c.closer == kPickSame) {
      EXPECT_TRUE(f.link.Opening()) << "the open waits for the close";
      EXPECT_EQ(f.serial.Count("CreateFileA COM3"), 1);
    }
    // The window goes on meanwhile.
    f.Tick();
    f.now += 10ms;
    f.link.LinkNotify(f.dcb);

    over = true;
    safetyNet.join();
    f.Settle();
    f.WaitClosed();
    EXPECT_EQ(f.serial.Count("CloseHandle"), 1);
    EXPECT_EQ(f.serial.OpenCount(), c.openAfter);
    EXPECT_EQ(f.status.caption, c.statusAfter);
    EXPECT_EQ(static_cast<bool>(f.link.PortReady), c.closer != kDrop && c.closer != kWindowClose);
  }
}

// ---- The stale mark and the tooltip ---------------------------------------

TEST(Stale, AReadingOlderThanFiveSecondsIsGreyedUntilTheNextOne) {
  TLinkOnClock f;
  f.Pick(2);
  f.Tick();
  EXPECT_FALSE(f.value.grayed);
  EXPECT_EQ(f.value.hint, "") << "no tooltip before any reading";

  std::vector<TReading> readings;
  f.link.OnReading = [&](const TReading& r) { readings.push_back(r); };
  f.Send(22);
  f.Tick();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].Celsius, 22);
  EXPECT_EQ(f.value.hint, LastReadingHint(readings[0].Time));

  f.now += 4999ms;
  f.serial.incoming = {0};  // a lone zero byte is no reading
  f.Tick();
  EXPECT_FALSE(f.value.grayed);
  f.now += 1ms;
  f.Tick();
  EXPECT_TRUE(f.value.grayed);
  EXPECT_EQ(f.value.caption, "22") << "the value keeps its text";

  f.Send(24);
  f.Tick();
  EXPECT_FALSE(f.value.grayed);
  EXPECT_EQ(f.value.caption, "24");
  EXPECT_EQ(readings.size(), 2u);
}

// ---- On a real pseudo-terminal -------------------------------------------

// The sensor's device hangs up and a new one appears under the same name,
// again and again: the link follows it, and no descriptor is left behind.
TEST(RealPortReturns, ADeviceThatHangsUpAndReturnsIsReadAgain) {
  TPortsFolder ports;
  auto pty = std::make_unique<TSensorPty>();
  ports.Map("COM3", pty->DevicePath());

  TPortLink link{SystemSerialService()};
  TClock::time_point now = TClock::now();
  link.SetClock([&] { return now; });
  TCaptionRecorder value{"?"}, status;
  const TLinkRecorder events(link, status, &value);
  DCB dcb{};
  PickAndSettle(link, 2, dcb);
  ASSERT_TRUE(link.PortReady);

  int descriptors = -1;
  for (int cycle = 0; cycle < 5; ++cycle) {
    const auto reading = static_cast<std::uint8_t>(30 + cycle);
    pty->Send({0, reading});
    ASSERT_TRUE(pty->WaitQueued(2));
    link.Timer1Timer();
    ASSERT_EQ(value.caption, std::to_string(reading)) << cycle;
    ASSERT_TRUE(WaitNoPortThreads());
    if (cycle == 1) descriptors = OpenDescriptorCount();
    if (cycle > 1) {
      EXPECT_EQ(OpenDescriptorCount(), descriptors) << cycle;
    }

    pty->HangUp();
    link.Timer1Timer();
    ASSERT_FALSE(link.PortReady) << cycle;
    EXPECT_TRUE(value.grayed);

    // While the device is away the attempt fails; then it is back.
    pty.reset();
    now += 1s;
    link.LinkNotify(dcb);  // the pause is over: the attempt starts
    Settle(link, dcb);
    EXPECT_FALSE(link.PortReady);
    pty = std::make_unique<TSensorPty>();
    ports.Map("COM3", pty->DevicePath());
    now += 10s;
    link.LinkNotify(dcb);  // the pause is over: the attempt starts
    Settle(link, dcb);
    ASSERT_TRUE(link.PortReady) << status.caption;
  }
  link.FormClose();
}

}  // namespace
}  // namespace btthermo::testing
