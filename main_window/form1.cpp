#include "form1.h"

#include <iostream>
#include <utility>

#include "mqtt/topics.h"
#include "settings/autostart.h"

namespace btthermo {

TForm1::TForm1(TPortLink& link)
    : link_(link) {
  link_.OnReading = [this](const TReading& reading) {
    // The link stamps the wall time; the steady time keeps the history's
    // spans right when the wall clock is set.
    const history::TSteadyTime steady = history::TSteadyClock::now();
    StoreReady();  // the history hands the reading to the port's store
    if (auto error = History.Add(reading.time, reading.celsius, steady)) {
      logError_ = *error;
    }
    Alarms.OnReading(reading);
    ShowAlarm();
    PublishReading(reading.celsius);
  };
  WatchAlarms();
}

void TForm1::SetAlarmClocks(alarms::TAlarmClocks clocks) {
  Alarms = alarms::TAlarmMonitor(std::move(clocks));
  WatchAlarms();
}

// The settings' ranges and the monitor's are one: a limit the dialog takes
// is one the monitor takes.
static_assert(settings::kLowestDegrees == alarms::kMinLimit);
static_assert(settings::kHighestDegrees == alarms::kMaxLimit);
static_assert(settings::kFewestMinutes == alarms::kMinSilence);
static_assert(settings::kMostMinutes == alarms::kMaxSilence);

// The monitor follows the settings' limits and tells the notifier; the
// history's chart shows the limits and marks where each alarm began.
void TForm1::WatchAlarms() {
  Alarms.SetLimits({Settings.UpperLimit, Settings.LowerLimit, Settings.SilenceMinutes});
  History.SetLimits(Alarms.Limits().upper, Alarms.Limits().lower);
  Alarms.OnEvent = [this](const alarms::TAlarmEvent& event) {
    if (alarms::StartsAlarm(event.type)) History.AddAlarmStart(event.time);
    if (Notifier) alarms::Notify(*Notifier, event);
  };
}

// Label1 is told when the alarm starts or ends, not on every tick.
void TForm1::ShowAlarm() {
  const bool alarmed = Alarms.Alarmed();
  if (Label1 == nullptr || alarmed == alarmShown_) return;
  alarmShown_ = alarmed;
  Label1->SetAlarm(alarmed);
}

tray::TTrayView TForm1::TrayView() const {
  tray::TTrayState state;
  if (auto latest = History.Latest()) {
    state.celsius = latest->Celsius;
    state.arrived = latest->Time;
  }
  // The selector's text names a port once one was picked; before that it
  // is the prompt "Выберите порт".
  if (link_.State() != TLinkState::kNoPort) {
    state.port = ComPort != nullptr ? ComPort->Text() : Settings.Port;
  }
  state.stale = link_.Stale();
  state.alarmed = Alarms.Alarmed();
  state.mqttStatus = MqttStatusText();
  return tray::TrayView(state);
}

// ---- Publishing over MQTT ----

void TForm1::UsePublisher(std::unique_ptr<mqtt::TMqttPublisher> publisher) {
  publisher_ = std::move(publisher);
  if (publisher_ != nullptr) computerName_ = settings::ComputerName();
  StartPublishing();
}

// The remembered port is the one published until another delivers.
void TForm1::StartPublishing() {
  if (publisher_ == nullptr) return;
  publishedPort_ = Settings.Port;
  if (MakeDeviceId()) deviceIdUnsaved_ = true;
  ConfigurePublisher();
}

std::string TForm1::MqttStatusText() const {
  return publisher_ != nullptr ? publisher_->Status().Text : std::string();
}

settings::TDialogContext TForm1::SettingsDialogContext() const {
  settings::TDialogContext context = settings::SystemDialogContext();
  if (publisher_ != nullptr) context.MqttStatus = [this] { return MqttStatusText(); };
  return context;
}

// The device id is made once, while publishing is on and a port is known,
// and kept from then on whatever port is picked later.
bool TForm1::MakeDeviceId() {
  if (publisher_ == nullptr || !Settings.MqttEnabled || !Settings.MqttDeviceId.empty() ||
      publishedPort_.empty()) {
    return false;
  }
  Settings.MqttDeviceId = mqtt::DeviceId(computerName_, publishedPort_);
  return true;
}

// Settings the publisher already has change nothing there: this is called
// whenever they may have changed.  Off, or with no device id yet, it is
// told the default (off) settings.
void TForm1::ConfigurePublisher() {
  if (publisher_ == nullptr) return;
  mqtt::TPublishSettings publish;
  if (Settings.MqttEnabled && !Settings.MqttDeviceId.empty()) {
    publish.Enabled = true;
    publish.Host = Settings.MqttHost;
    publish.Port = Settings.MqttPort;
    publish.UserName = Settings.MqttUser;
    publish.Password = Settings.MqttPassword;
    publish.UseTls = Settings.MqttTls && settings::kMqttTlsOffered;
    publish.DeviceId = Settings.MqttDeviceId;
    // The default name follows the port whose readings are published.
    settings::TSettings named = Settings;
    named.Port = publishedPort_;
    publish.SensorName = settings::SensorName(named, computerName_);
    publish.DiscoveryPrefix = Settings.MqttPrefix;
  }
  publisher_->Configure(publish);
}

// A port's first reading makes it the one published (its default name, and
// the device id if there is none yet); the reading follows.
void TForm1::PublishReading(int celsius) {
  if (publisher_ == nullptr) return;
  if (storePort_ != publishedPort_) {
    publishedPort_ = storePort_;
    if (MakeDeviceId()) deviceIdUnsaved_ = true;
    ConfigurePublisher();
  }
  publisher_->Reading(celsius);
  sensorOnline_ = true;
}

// The sensor delivers while the link is polled and its value is not stale;
// a loss is told once, and again only after a reading in between.
void TForm1::PublishLoss() {
  if (publisher_ == nullptr || !sensorOnline_) return;
  const TLinkState state = link_.State();
  const bool polled = state == TLinkState::kReady || state == TLinkState::kRecovering;
  if (polled && !link_.Stale()) return;
  sensorOnline_ = false;
  publisher_->SensorLost();
}

// A device id made while the link ticked (or at start) is kept once the
// tick is over, as the port's failure to keep is said.
void TForm1::SaveDeviceId() {
  if (!std::exchange(deviceIdUnsaved_, false) || store_ == nullptr) return;
  if (history::TError error = store_->Save(Settings); error && Dialogs.ShowError) {
    Dialogs.ShowError(settings::SaveErrorMessage(*error));
  }
}

TForm1::~TForm1() {
  link_.OnReading = nullptr;
  history::CancelExport(History);  // it ends with the program
  // What the store still has to write goes to the disk before the program
  // ends, unless the disk is stuck.
  CloseStoreLater();
  WaitStoresClosed(kStoreCloseWait);
}

// ---- The store of readings kept on disk ----

// The one place the store's options are made: the days of full readings
// kept come from the settings; the readings held in memory, the default.
history::TStoreOptions TForm1::StoreOptions() const {
  history::TStoreOptions options;
  options.KeepDays = Settings.KeepDays;
  return options;
}

void TForm1::UseStore(std::string dataFolder) { dataFolder_ = std::move(dataFolder); }

// A pick names the port whose readings are stored from now on; the store of
// another port is done with.
void TForm1::StorePort(const std::string& port) {
  storePort_ = port;
  if (readingStore_ != nullptr &&
      readingStore_->Folder() != history::TReadingStore::PortFolder(*dataFolder_, port)) {
    CloseStoreLater();
  }
}

// The store of the port picked, made at its first reading (or at start
// with a remembered port), becomes the history's: the readings go there,
// and the history window shows what it keeps, earlier runs included.
void TForm1::StoreReady() {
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
void TForm1::OpenStore() {
  if (readingStore_ == nullptr || storeOpened_) return;
  if (storeCloser_.Closing(readingStore_->Folder())) return;
  storeOpened_ = true;
  readingStore_->Open(history::TClock::now());
}

// Close joins the store's thread, which first writes what waits: on a
// thread of its own (TStoreCloser), as the link closes its ports, so that a
// stuck disk holds that thread and not the window.  A store not yet opened
// is opened there once the earlier close of its folder is over, so that its
// readings are written too.  A failure to write met by now is not told any more:
// that port is no longer shown.
void TForm1::CloseStoreLater() {
  if (readingStore_ == nullptr) return;
  History.UseStore(nullptr);
  storeCloser_.CloseLater(std::move(readingStore_), storeOpened_);
}

bool TForm1::WaitStoresClosed(std::chrono::milliseconds timeout) const {
  return storeCloser_.WaitAll(timeout);
}

// After a tick, as the log's failure is: the store says a failure to write
// once, and again only after writing worked in between.  Notes on files in
// the port's folder that the store leaves alone go to the standard error
// (seen where the program was started from a terminal); the window has no
// place for them.
void TForm1::ReportStore() {
  OpenStore();
  if (readingStore_ == nullptr) return;
  for (const std::string& note : readingStore_->TakeNotes()) std::cerr << note << '\n';
  if (auto error = readingStore_->TakeError(); error && Dialogs.ShowError) {
    Dialogs.ShowError(history::StoreErrorMessage(*error));
  }
}

void TForm1::ComPortChange(TObject* /*Sender*/) {
  // The pick is kept first, so that a link that throws still leaves it;
  // a failure to keep it is said once the pick has been shown.
  history::TError error;
  settings::TSettings next = Settings;
  next.Port = ComPort->Text();
  settings::KeepTrimmed(next);  // kept as it will read back
  if (store_ != nullptr && next.Port != Settings.Port) {
    Settings = next;
    error = store_->Save(Settings);
    if (!error) portSaveFailed_ = false;
  }
  StorePort(ComPort->Text());
  link_.ComPortChange(*ComPort, *Label2, Dcb);
  if (error && !std::exchange(portSaveFailed_, true) && Dialogs.ShowError) {
    Dialogs.ShowError(settings::SaveErrorMessage(*error));
  }
}

void TForm1::UseSettings(settings::TSettingsStore& store, std::string program) {
  store_ = &store;
  program_ = std::move(program);
  Settings = store.Load();
  WatchAlarms();
  StartPublishing();
}

void TForm1::ConnectRemembered() {
  if (Settings.Port.empty() || ComPort == nullptr) return;
  ComPort->SetText(Settings.Port);
  StorePort(ComPort->Text());
  StoreReady();  // a port remembered: its earlier runs show at once
  link_.ComPortChange(*ComPort, *Label2, Dcb);
}

void TForm1::ApplySettings(const settings::TSettings& chosen) {
  settings::TSettings next = chosen;
  next.Port = Settings.Port;
  next.MqttDeviceId = Settings.MqttDeviceId;  // made here, never chosen
  settings::KeepTrimmed(next);  // kept as it will read back
  const bool autostartChanged = next.Autostart != Settings.Autostart ||
                                next.StartMinimized != Settings.StartMinimized;
  const bool keepDaysChanged = next.KeepDays != Settings.KeepDays;
  Settings = next;
  // The store takes its days at opening: the next reading opens it anew,
  // and its retention then applies the new number.
  if (keepDaysChanged) CloseStoreLater();
  WatchAlarms();
  ShowAlarm();
  MakeDeviceId();  // kept by the save below
  ConfigurePublisher();
  if (store_ == nullptr) return;
  history::TError error = store_->Save(Settings);
  // The entry is written again whenever it is on, so that it names the
  // program as it runs now.
  if ((Settings.Autostart || autostartChanged) && !program_.empty()) {
    history::TError entryError =
        settings::SetAutostart(Settings.Autostart, program_, Settings.StartMinimized);
    if (!error) error = entryError;
  }
  if (error && Dialogs.ShowError) Dialogs.ShowError(settings::SaveErrorMessage(*error));
}

void TForm1::Timer1Timer(TObject* /*Sender*/) {
  link_.Timer1Timer(*Label1, *Label2);
  Alarms.Tick();
  ShowAlarm();
  PublishLoss();
  // Said once the tick is over, so that a message box's own event loop
  // never runs inside the link's tick.  The log writes on its own thread:
  // a failure it met since the last tick is picked up here.
  if (auto error = History.TakeLogError()) logError_ = *error;
  if (!logError_.empty()) {
    const std::string error = std::exchange(logError_, {});
    if (Dialogs.ShowError) Dialogs.ShowError(history::FileErrorMessage(error));
  }
  ReportStore();
  // An export whose history window was closed is reported here.
  history::ReportExport(History, Dialogs);
  SaveDeviceId();
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) {
  link_.FormClose(*Label2);
  history::CancelExport(History);  // the file chosen stays as it was
  if (publisher_ != nullptr) publisher_->Stop();
}

void TForm1::LinkNotify() { link_.LinkNotify(*Label2, Dcb); }

void TForm1::InquiryPort() { link_.InquiryPort(*ComPort, InquiryHandle); }

TForm1::TNotifyEvent TForm1::FindNotifyEvent(const std::string& name) {
  if (name == "ComPortChange") return &TForm1::ComPortChange;
  if (name == "Timer1Timer") return &TForm1::Timer1Timer;
  return nullptr;
}

TForm1::TCloseEvent TForm1::FindCloseEvent(const std::string& name) {
  if (name == "FormClose") return &TForm1::FormClose;
  return nullptr;
}

namespace {
template <typename T>
bool Assign(T*& field, TObject* component) {
  auto* typed = dynamic_cast<T*>(component);
  if (typed == nullptr) return false;
  field = typed;
  return true;
}
}  // namespace

bool TForm1::SetComponent(const std::string& name, TObject* component) {
  if (name == "Label1") return Assign(Label1, component);
  if (name == "ComPort") return Assign(ComPort, component);
  if (name == "Label2") return Assign(Label2, component);
  if (name == "Timer1") return Assign(Timer1, component);
  if (name == "Label3") return Assign(Label3, component);
  if (name == "Label4") return Assign(Label4, component);
  if (name == "Label5") return Assign(Label5, component);
  return false;
}

}  // namespace btthermo
