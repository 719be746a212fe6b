#include "sensor_session.h"

#include <iostream>
#include <utility>

#include "mqtt/topics.h"
#include "texts.h"

namespace btthermo::session {

TSensorSession::TSensorSession(TPortLink& link, settings::TSettings& settings)
    : link_(link), settings_(settings) {
  // What the link reports goes on as the session's own events, its stages
  // and its reading's time as the texts shown (texts.h).
  link_.OnStatus = [this](const TLinkStatus& status) {
    if (OnStatus) OnStatus(StatusText(status));
  };
  link_.OnValue = [this](const std::string& text) {
    if (OnValue) OnValue(text);
  };
  link_.OnValueHint = [this](std::chrono::system_clock::time_point time) {
    if (OnValueHint) OnValueHint(LastReadingHint(time));
  };
  link_.OnStale = [this](bool stale) {
    if (OnStale) OnStale(stale);
  };
  link_.OnReading = [this](const TReading& reading) {
    // The link stamps the wall time; the steady time keeps the history's
    // spans right when the wall clock is set.
    const history::TSteadyTime steady = history::TSteadyClock::now();
    StoreReady();  // the history hands the reading to the port's store
    if (auto error = History.Add(reading.Time, reading.Celsius, steady)) {
      logError_ = *error;
    }
    Alarms.OnReading(reading);
    ShowAlarm();
    PublishReading(reading.Celsius);
    if (OnReading) OnReading(reading);
  };
  WatchAlarms();
}

TSensorSession::~TSensorSession() {
  link_.OnReading = nullptr;
  link_.OnStatus = nullptr;
  link_.OnValue = nullptr;
  link_.OnValueHint = nullptr;
  link_.OnStale = nullptr;
  history::CancelExport(History);  // it ends with the program
  CloseStoreLater();
  WaitStoresClosed(kStoreCloseWait);
}

void TSensorSession::SetAlarmClocks(alarms::TAlarmClocks clocks) {
  Alarms = alarms::TAlarmMonitor(std::move(clocks));
  WatchAlarms();
}

// The settings' ranges and the monitor's are one: a limit the dialog takes
// is one the monitor takes.
static_assert(settings::kLowestDegrees == alarms::kMinLimit);
static_assert(settings::kHighestDegrees == alarms::kMaxLimit);
static_assert(settings::kFewestMinutes == alarms::kMinSilence);
static_assert(settings::kMostMinutes == alarms::kMaxSilence);

// The monitor follows the settings' limits; the history's chart shows the
// limits and marks where each alarm began.
void TSensorSession::WatchAlarms() {
  Alarms.SetLimits({settings_.UpperLimit, settings_.LowerLimit, settings_.SilenceMinutes,
                    settings_.ReminderMinutes});
  History.SetLimits(Alarms.Limits().upper, Alarms.Limits().lower);
  Alarms.OnEvent = [this](const alarms::TAlarmEvent& event) {
    if (alarms::StartsAlarm(event.type)) History.AddAlarmStart(event.time);
    PublishAlarm(event);
    if (OnAlarmEvent) OnAlarmEvent(event);
  };
}

// Told when the alarm starts or ends, not on every tick.
void TSensorSession::ShowAlarm() {
  const bool alarmed = Alarms.Alarmed();
  if (alarmed == alarmShown_) return;
  alarmShown_ = alarmed;
  if (OnAlarm) OnAlarm(alarmed);
}

void TSensorSession::SettingsLoaded() {
  WatchAlarms();
  StartPublishing();
}

void TSensorSession::SettingsChanged(bool keepDaysChanged) {
  // The store takes its days at opening: the next reading opens it anew,
  // and its retention then applies the new number.
  if (keepDaysChanged) CloseStoreLater();
  WatchAlarms();
  ShowAlarm();
  MakeDeviceId();  // kept by the owner's save that follows
  ConfigurePublisher();
}

// ---- The link ----

void TSensorSession::Open(const std::string& name, int listIndex) {
  Open(PortIdentity(name, listIndex));
}

void TSensorSession::OpenRemembered(const std::string& name, int listIndex) {
  OpenRemembered(PortIdentity(name, listIndex));
}

void TSensorSession::Open(const TPortIdentity& port) {
  StorePort(port.shown);
  link_.ComPortChange(port, dcb_);
}

void TSensorSession::OpenRemembered(const TPortIdentity& port) {
  StorePort(port.shown);
  StoreReady();  // a port remembered: its earlier runs show at once
  link_.ComPortChange(port, dcb_);
}

void TSensorSession::Tick() {
  link_.Timer1Timer();
  Alarms.Tick();
  ShowAlarm();
  PublishLoss();
  // Told once the tick is over, so that a message box's own event loop
  // never runs inside the link's tick.  The log writes on its own thread:
  // a failure it met since the last tick is picked up here.
  if (auto error = History.TakeLogError()) logError_ = *error;
  if (!logError_.empty()) {
    const std::string error = std::exchange(logError_, {});
    if (OnLogFailure) OnLogFailure(history::FileErrorMessage(error));
  }
  ReportStore();
  // An export whose history window was closed is told here.
  history::ReportExport(History, exportDialogs_);
}

void TSensorSession::LinkNotify() { link_.LinkNotify(dcb_); }

void TSensorSession::Close() {
  link_.FormClose();
  history::CancelExport(History);  // the file chosen stays as it was
  if (publisher_ != nullptr) publisher_->Stop();
}

// ---- Publishing ----

void TSensorSession::UsePublisher(std::unique_ptr<TSessionPublisher> publisher,
                                  std::string computerName) {
  publisher_ = std::move(publisher);
  computerName_ = std::move(computerName);
  StartPublishing();
}

// The remembered port is the one published until another delivers.
void TSensorSession::StartPublishing() {
  if (publisher_ == nullptr) return;
  publishedPort_ = settings_.Port;
  if (MakeDeviceId()) deviceIdMade_ = true;
  ConfigurePublisher();
}

std::string TSensorSession::MqttStatusText() const {
  return publisher_ != nullptr ? publisher_->StatusText() : std::string();
}

// The device id is made once, while publishing is on and a port is known,
// and kept from then on whatever port is picked later.
bool TSensorSession::MakeDeviceId() {
  if (publisher_ == nullptr || !settings_.MqttEnabled || !settings_.MqttDeviceId.empty() ||
      publishedPort_.empty()) {
    return false;
  }
  settings_.MqttDeviceId = mqtt::DeviceId(computerName_, publishedPort_);
  return true;
}

// Settings the publisher already has change nothing there: this is called
// whenever they may have changed.  Off, or with no device id yet, it is
// told the default (off) settings.
void TSensorSession::ConfigurePublisher() {
  if (publisher_ == nullptr) return;
  mqtt::TPublishSettings publish;
  if (settings_.MqttEnabled && !settings_.MqttDeviceId.empty()) {
    publish.Enabled = true;
    publish.Host = settings_.MqttHost;
    publish.Port = settings_.MqttPort;
    publish.UserName = settings_.MqttUser;
    publish.Password = settings_.MqttPassword;
    publish.UseTls = settings_.MqttTls && settings::kMqttTlsOffered;
    publish.DeviceId = settings_.MqttDeviceId;
    // The default name follows the port whose readings are published.
    settings::TSettings named = settings_;
    named.Port = publishedPort_;
    publish.SensorName = settings::SensorName(named, computerName_);
    publish.DiscoveryPrefix = settings_.MqttPrefix;
  }
  publisher_->Configure(publish);
}

// A port's first reading makes it the one published (its default name, and
// the device id if there is none yet); the reading follows.
void TSensorSession::PublishReading(int celsius) {
  if (publisher_ == nullptr) return;
  if (storePort_ != publishedPort_) {
    publishedPort_ = storePort_;
    if (MakeDeviceId()) deviceIdMade_ = true;
    ConfigurePublisher();
  }
  publisher_->Reading(celsius);
  sensorOnline_ = true;
}

// The sensor delivers while the link is polled and its value is not stale;
// a loss is told once, and again only after a reading in between.
void TSensorSession::PublishLoss() {
  if (publisher_ == nullptr || !sensorOnline_) return;
  const TLinkState state = link_.State();
  const bool polled = state == TLinkState::kReady || state == TLinkState::kRecovering;
  if (polled && !link_.Stale()) return;
  sensorOnline_ = false;
  publisher_->SensorLost();
}

// An alarm's start says its kind; an end says the alarm that still holds
// (the temperature and the silence may overlap), or, with none left, the
// kind that ended.  Reminders change nothing.  The monitor's state is
// already the new one when it tells the event.
void TSensorSession::PublishAlarm(const alarms::TAlarmEvent& event) {
  if (publisher_ == nullptr) return;
  using T = alarms::TAlarmEventType;
  switch (event.type) {
    case T::kTooHigh:
      temperatureAlarm_ = kAlarmUpper;
      publisher_->Alarm(true, temperatureAlarm_);
      return;
    case T::kTooLow:
      temperatureAlarm_ = kAlarmLower;
      publisher_->Alarm(true, temperatureAlarm_);
      return;
    case T::kNoData:
      publisher_->Alarm(true, kAlarmSilence);
      return;
    case T::kBackToNormal:
    case T::kDataAgain:
    case T::kWithdrawn:
      if (Alarms.TemperatureAlarmed()) {
        publisher_->Alarm(true, temperatureAlarm_);
      } else if (Alarms.SilenceAlarmed()) {
        publisher_->Alarm(true, kAlarmSilence);
      } else {
        const bool silence = event.kind == alarms::TAlarmKind::kSilence;
        publisher_->Alarm(false, silence ? std::string(kAlarmSilence) : temperatureAlarm_);
      }
      return;
    case T::kReminder:
      return;
  }
}

// ---- The store of readings kept on disk ----

// The one place the store's options are made: the days of full readings
// kept come from the settings; the readings held in memory, the default.
history::TStoreOptions TSensorSession::StoreOptions() const {
  history::TStoreOptions options;
  options.KeepDays = settings_.KeepDays;
  return options;
}

void TSensorSession::UseStore(std::string dataFolder) { dataFolder_ = std::move(dataFolder); }

// A pick names the port whose readings are stored from now on; the store of
// another port is done with.
void TSensorSession::StorePort(const std::string& port) {
  storePort_ = port;
  if (readingStore_ != nullptr &&
      readingStore_->Folder() != history::TReadingStore::PortFolder(*dataFolder_, port)) {
    CloseStoreLater();
  }
}

// The store of the port picked, made at its first reading (or at start
// with a remembered port), becomes the history's: the readings go there,
// and the history window shows what it keeps, earlier runs included.
void TSensorSession::StoreReady() {
  if (!dataFolder_) return;
  if (readingStore_ == nullptr) {
    readingStore_ = std::make_unique<history::TReadingStore>(
        history::TReadingStore::PortFolder(*dataFolder_, storePort_), StoreOptions());
    storeOpened_ = false;
  }
  History.UseStore(readingStore_.get());
  OpenStore();
}

// Two stores never write one folder at once: a store whose folder an
// earlier store is still closing keeps its readings in memory until a
// tick finds that close over (the readings handed over before Open are
// written first thing).
void TSensorSession::OpenStore() {
  if (readingStore_ == nullptr || storeOpened_) return;
  if (storeCloser_.Closing(readingStore_->Folder())) return;
  storeOpened_ = true;
  readingStore_->Open(history::TClock::now());
}

// Close joins the store's thread, which first writes what waits: on a
// thread of its own (TStoreCloser), as the link closes its ports, so that a
// stuck disk holds that thread and not the driver's.  A store not yet
// opened is opened there once the earlier close of its folder is over, so
// that its readings are written too.  A failure to write met by now is not
// told any more: that port is no longer shown.
void TSensorSession::CloseStoreLater() {
  if (readingStore_ == nullptr) return;
  History.UseStore(nullptr);
  storeCloser_.CloseLater(std::move(readingStore_), storeOpened_);
}

bool TSensorSession::WaitStoresClosed(std::chrono::milliseconds timeout) const {
  return storeCloser_.WaitAll(timeout);
}

// After a tick, as the log's failure is: the store tells a failure to write
// once, and again only after writing worked in between.  Notes on files in
// the port's folder that the store leaves alone go to the standard error
// (seen where the program was started from a terminal); a window has no
// place for them.
void TSensorSession::ReportStore() {
  OpenStore();
  if (readingStore_ == nullptr) return;
  for (const std::string& note : readingStore_->TakeNotes()) std::cerr << note << '\n';
  if (auto error = readingStore_->TakeError(); error && OnStoreFailure) {
    OnStoreFailure(history::StoreErrorMessage(*error));
  }
}

}  // namespace btthermo::session
