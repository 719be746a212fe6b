#include "form1.h"

#include <iostream>
#include <utility>

#include "settings/autostart.h"

namespace btthermo {

TForm1::TForm1(TPortLink& link)
    : session_(link, Settings), Dcb(session_.Dcb()),
      History(session_.History),
      Alarms(session_.Alarms) {
  // The session's events land on the window's controls and boxes.
  session_.OnStatus = [this](const std::string& text) {
    if (Label2 != nullptr) Label2->SetCaption(text);
  };
  session_.OnValue = [this](const std::string& text) {
    if (Label1 != nullptr) Label1->SetCaption(text);
  };
  session_.OnValueHint = [this](const std::string& text) {
    if (Label1 != nullptr) Label1->SetHint(text);
  };
  session_.OnStale = [this](bool stale) {
    if (Label1 != nullptr) Label1->SetGrayed(stale);
  };
  session_.OnAlarm = [this](bool alarmed) {
    if (Label1 != nullptr) Label1->SetAlarm(alarmed);
  };
  session_.OnAlarmEvent = [this](const alarms::TAlarmEvent& event) {
    if (Notifier) alarms::Notify(*Notifier, event);
  };
  session_.OnLogFailure = [this](const history::TMessage& message) { ShowError(message); };
  session_.OnStoreFailure = [this](const history::TMessage& message) { ShowError(message); };
}

TForm1::~TForm1() = default;

void TForm1::ShowError(const history::TMessage& message) const {
  if (Dialogs.ShowError) Dialogs.ShowError(message);
}

void TForm1::SetAlarmClocks(alarms::TAlarmClocks clocks) {
  session_.SetAlarmClocks(std::move(clocks));
}

tray::TTrayView TForm1::TrayView() const {
  tray::TTrayState state;
  if (auto latest = History.Latest()) {
    state.celsius = latest->Celsius;
    state.arrived = latest->Time;
  }
  // The selector's text names a port once one was picked; before that it
  // is the prompt "Выберите порт".
  const TPortLink& link = std::as_const(session_).Link();
  if (link.State() != TLinkState::kNoPort) {
    state.port = ComPort != nullptr ? ComPort->Text() : Settings.Port;
  }
  state.stale = link.Stale();
  state.alarmed = Alarms.Alarmed();
  state.mqttStatus = MqttStatusText();
  return tray::TrayView(state);
}

// ---- Publishing over MQTT ----

void TForm1::UsePublisher(std::unique_ptr<mqtt::TMqttPublisher> publisher) {
  publisher_ = publisher.get();
  if (publisher == nullptr) return session_.UsePublisher(nullptr, {});
  session_.UsePublisher(std::make_unique<session::TMqttSessionPublisher>(std::move(publisher)),
                        settings::ComputerName());
}

std::string TForm1::MqttStatusText() const { return session_.MqttStatusText(); }

settings::TDialogContext TForm1::SettingsDialogContext() const {
  settings::TDialogContext context = settings::SystemDialogContext();
  if (publisher_ != nullptr) context.MqttStatus = [this] { return MqttStatusText(); };
  return context;
}

// A device id made while the link ticked (or at start) is kept once the
// tick is over, as the port's failure to keep is said.
void TForm1::SaveDeviceId() {
  if (!session_.DeviceIdMade() || store_ == nullptr) return;
  if (history::TError error = store_->Save(Settings); error) {
    ShowError(settings::SaveErrorMessage(*error));
  }
}

// ---- The store of readings kept on disk ----

void TForm1::UseStore(std::string dataFolder) { session_.UseStore(std::move(dataFolder)); }

bool TForm1::WaitStoresClosed(std::chrono::milliseconds timeout) const {
  return session_.WaitStoresClosed(timeout);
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
  session_.Open(ComPort->Text(), ComPort->ItemIndex());
  if (error && !std::exchange(portSaveFailed_, true) && Dialogs.ShowError) {
    Dialogs.ShowError(settings::SaveErrorMessage(*error));
  }
}

void TForm1::UseSettings(settings::TSettingsStore& store, std::string program) {
  store_ = &store;
  program_ = std::move(program);
  Settings = store.Load();
  session_.SettingsLoaded();
}

void TForm1::ConnectRemembered() {
  if (Settings.Port.empty() || ComPort == nullptr) return;
  ComPort->SetText(Settings.Port);
  session_.OpenRemembered(ComPort->Text(), ComPort->ItemIndex());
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
  session_.SettingsChanged(keepDaysChanged);  // a device id made is kept below
  if (store_ == nullptr) return;
  history::TError error = store_->Save(Settings);
  // The entry is written again whenever it is on, so that it names the
  // program as it runs now.
  if ((Settings.Autostart || autostartChanged) && !program_.empty()) {
    history::TError entryError =
        settings::SetAutostart(Settings.Autostart, program_, Settings.StartMinimized);
    if (!error) error = entryError;
  }
  if (error) ShowError(settings::SaveErrorMessage(*error));
}

void TForm1::Timer1Timer(TObject* /*Sender*/) {
  session_.Tick();
  SaveDeviceId();
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) { session_.Close(); }

void TForm1::LinkNotify() { session_.LinkNotify(); }

void TForm1::InquiryPort() { session_.Link().InquiryPort(*ComPort, InquiryHandle); }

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
