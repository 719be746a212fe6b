#include "form1.h"

#include <utility>

#include "settings/autostart.h"

namespace btthermo {

TForm1::TForm1(TPortLink& link) : link_(link) {
  link_.OnReading = [this](const TReading& reading) {
    // The link stamps the wall time; the steady time keeps the history's
    // spans right when the wall clock is set.
    if (auto error = History.Add(reading.time, reading.celsius,
                                 history::TSteadyClock::now())) {
      logError_ = *error;
    }
    Alarms.OnReading(reading);
    ShowAlarm();
  };
  WatchAlarms();
}

void TForm1::SetAlarmClocks(alarms::TAlarmClocks clocks) {
  Alarms = alarms::TAlarmMonitor(std::move(clocks));
  WatchAlarms();
}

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
  if (auto latest = History.Readings().Latest()) {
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
  return tray::TrayView(state);
}

TForm1::~TForm1() { link_.OnReading = nullptr; }

void TForm1::ComPortChange(TObject* /*Sender*/) {
  // The pick is kept first, so that a link that throws still leaves it;
  // a failure to keep it is said once the pick has been shown.
  history::TError error;
  if (store_ != nullptr && ComPort->Text() != Settings.Port) {
    Settings.Port = ComPort->Text();
    error = store_->Save(Settings);
    if (!error) portSaveFailed_ = false;
  }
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
}

void TForm1::ConnectRemembered() {
  if (Settings.Port.empty() || ComPort == nullptr) return;
  ComPort->SetText(Settings.Port);
  link_.ComPortChange(*ComPort, *Label2, Dcb);
}

void TForm1::ApplySettings(const settings::TSettings& chosen) {
  settings::TSettings next = chosen;
  next.Port = Settings.Port;
  const bool autostartChanged = next.Autostart != Settings.Autostart ||
                                next.StartMinimized != Settings.StartMinimized;
  Settings = next;
  WatchAlarms();
  ShowAlarm();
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
  // Said once the tick is over, so that a message box's own event loop
  // never runs inside the link's tick.  The log writes on its own thread:
  // a failure it met since the last tick is picked up here.
  if (auto error = History.TakeLogError()) logError_ = *error;
  if (!logError_.empty()) {
    const std::string error = std::exchange(logError_, {});
    if (Dialogs.ShowError) Dialogs.ShowError(history::FileErrorMessage(error));
  }
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) {
  link_.FormClose(*Label2);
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
