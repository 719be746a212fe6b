/*
 * Ties the settings, their store, the sensor session, the MQTT publisher and the Bluetooth watch
 * together behind the calls a window makes. Changes go into Settings first, then to the Bluetooth
 * assignments and the session, and to the store if one was given; failures end in ShowError.
 * Settings are to be loaded before the publisher is attached, as UseSystem does. Two parts face
 * other threads and have a mutex each: TBluetoothPorts and the Bluetooth listener.
 */
#include "program.h"

#include <utility>

#include "history/folders.h"
#include "sensor_link/port_list.h"
#include "settings/autostart.h"

namespace btthermo::program {

// Returns a copy made under the lock, so the caller can go on using it while Set replaces the
// original.
bluetooth::TAssignments TBluetoothPorts::Get() const {
  std::lock_guard lock(mutex_);
  return assignments_;
}

bool TBluetoothPorts::Set(const std::string& settingsText) {
  std::lock_guard lock(mutex_);
  // Tick gets here every time through KeepBluetoothPorts; comparing the text first spares parsing
  // it again when nothing changed.
  if (settingsText == text_) return false;
  text_ = settingsText;
  assignments_ = bluetooth::ParseAssignments(settingsText);
  return true;
}

TSerialService& ProgramSerialService(std::shared_ptr<const TBluetoothPorts> ports) {
  // The lambda shares ownership of `ports`, which therefore lives as long as the service, and
  // calls Get each time it is asked, so later assignments are seen.
  return *TransportSerialService(bluetooth::BluetoothPortChooser([ports = std::move(ports)] {
            return ports->Get();
          })).release();
}

TProgram::TProgram(TPortLink& link) : session_(link, Settings) {
  // The handlers look up Notifier and Dialogs when an event comes, so the window may set both
  // after construction. They hold `this`, which is one reason a program cannot be copied.
  session_.OnAlarmEvent = [this](const alarms::TAlarmEvent& event) {
    if (Notifier) alarms::Notify(*Notifier, event);
  };
  session_.OnLogFailure = [this](const btthermo::TMessage& message) { ShowError(message); };
  session_.OnStoreFailure = [this](const btthermo::TMessage& message) { ShowError(message); };
  session_.OnExportFailure = [this](const btthermo::TMessage& message) { ShowError(message); };
}

TProgram::~TProgram() = default;

void TProgram::ShowError(const btthermo::TMessage& message) const {
  if (Dialogs.ShowError) Dialogs.ShowError(message);
}

void TProgram::UseSystem() {
  // Held in a member because UseSettings keeps only a pointer to the store.
  systemStore_ = std::make_unique<settings::TSystemSettingsStore>();
  UseSettings(*systemStore_, settings::RunningProgramPath());
  UseStore(history::DataFolder());
  UsePublisher();  // over MQTT, when the settings say so
  UseBluetoothWatch(bluetooth::SystemDeviceWatch());
}

void TProgram::UseBluetoothWatch(std::unique_ptr<bluetooth::TDeviceWatch> watch) {
  bluetoothWatch_ = std::move(watch);
  if (bluetoothWatch_ == nullptr) return;
  bluetoothWatch_->SetOnChanged([this] {
    // Held while the listener runs, which makes SetOnBluetoothChanged wait for a call in progress.
    // The listener itself must not call SetOnBluetoothChanged: the mutex is not recursive.
    std::lock_guard lock(bluetoothMutex_);
    if (onBluetoothChanged_) onBluetoothChanged_();
  });
}

void TProgram::SetOnBluetoothChanged(std::function<void()> onChanged) {
  std::lock_guard lock(bluetoothMutex_);
  onBluetoothChanged_ = std::move(onChanged);
}

void TProgram::SaveBluetoothPorts(const std::string& bluetoothPorts) {
  // Changed in memory before the save, so a failed save still leaves the new assignments in use
  // for this run.
  Settings.BluetoothPorts = bluetoothPorts;
  settings::KeepTrimmed(Settings);  // kept as it will read back
  KeepBluetoothPorts();             // the next open already goes by them
  if (store_ == nullptr) return;
  if (btthermo::TError error = store_->Save(Settings); error) {
    ShowError(settings::SaveErrorMessage(*error));
  }
}

void TProgram::UseSettings(settings::TSettingsStore& store, std::string program) {
  // The store is not owned and has to outlive the program's use of it.
  store_ = &store;
  program_ = std::move(program);
  Settings = store.Load();
  KeepBluetoothPorts();
  session_.SettingsLoaded();
}

void TProgram::FollowBluetoothPorts(std::shared_ptr<TBluetoothPorts> ports) {
  bluetoothPorts_ = std::move(ports);
  KeepBluetoothPorts();
}

void TProgram::KeepBluetoothPorts() {
  // Does nothing until FollowBluetoothPorts has given an object to keep up to date.
  if (bluetoothPorts_ != nullptr) bluetoothPorts_->Set(Settings.BluetoothPorts);
}

void TProgram::UseStore(std::string dataFolder) { session_.UseStore(std::move(dataFolder)); }

void TProgram::UsePublisher(std::unique_ptr<mqtt::TMqttPublisher> publisher) {
  // Taken before the move below hands ownership on to the session; this pointer only observes. A
  // null publisher clears it and detaches publishing.
  publisher_ = publisher.get();
  if (publisher == nullptr) return session_.UsePublisher(nullptr, {});
  session_.UsePublisher(std::make_unique<session::TMqttSessionPublisher>(std::move(publisher)),
                        settings::ComputerName());
}

settings::TDialogContext TProgram::SettingsDialogContext() const {
  settings::TDialogContext context = settings::SystemDialogContext();
  // The callback holds `this`, so the context must not be used after the program is gone.
  if (publisher_ != nullptr) context.MqttStatus = [this] { return MqttStatusText(); };
  return context;
}

void TProgram::ApplySettings(const settings::TSettings& chosen) {
  settings::TSettings next = chosen;
  // Whatever `chosen` holds for the port and the device id is ignored; the current values win.
  next.Port = Settings.Port;
  next.MqttDeviceId = Settings.MqttDeviceId;  // made here, never chosen
  settings::KeepTrimmed(next);                // kept as it will read back
  // Compared while Settings still holds the old values, and after trimming, so that a difference
  // trimming removes does not count as a change.
  const bool autostartChanged =
      next.Autostart != Settings.Autostart || next.StartMinimized != Settings.StartMinimized;
  const bool keepDaysChanged = next.KeepDays != Settings.KeepDays;
  Settings = next;
  KeepBluetoothPorts();
  session_.SettingsChanged(keepDaysChanged);  // a device id made is kept below
  if (store_ == nullptr) return;
  btthermo::TError error = store_->Save(Settings);
  // The entry is written again whenever it is on, so that it names the
  // program as it runs now.
  if ((Settings.Autostart || autostartChanged) && !program_.empty()) {
    btthermo::TError entryError =
        settings::SetAutostart(Settings.Autostart, program_, Settings.StartMinimized);
    // The store's error takes precedence, so at most one box appears. The autostart entry is
    // attempted even when the save failed.
    if (!error) error = entryError;
  }
  if (error) ShowError(settings::SaveErrorMessage(*error));
}

void TProgram::PickPort(const std::string& name, int listIndex) {
  btthermo::TError error;
  settings::TSettings next = Settings;
  next.Port = name;
  settings::KeepTrimmed(next);  // kept as it will read back
  // Picking the remembered port again writes nothing. The comparison uses the trimmed name, while
  // Open below gets the name as given.
  if (store_ != nullptr && next.Port != Settings.Port) {
    Settings = next;
    error = store_->Save(Settings);
    if (!error) portSaveFailed_ = false;
  }
  session_.Open(name, listIndex);
  // The exchange runs only when there is an error: the first failure finds false, sets the flag
  // and is shown, and further ones find true and stay quiet until a successful save resets it.
  if (error && !std::exchange(portSaveFailed_, true)) {
    ShowError(settings::SaveErrorMessage(*error));
  }
}

void TProgram::OpenRemembered(const std::string& name, int listIndex) {
  session_.OpenRemembered(name, listIndex);
}

void TProgram::ConnectRemembered(TPortTextControl* selector) {
  // Comes before SetText so that a remembered COM12, if present, is already an entry and gets an
  // index instead of -1.
  ListPortsAboveListed(selector);
  if (Settings.Port.empty() || selector == nullptr) return;
  selector->SetText(Settings.Port);
  // Read back from the selector, so that the name and index opened are those it now shows.
  OpenRemembered(selector->Text(), selector->ItemIndex());
}

void TProgram::LogCommand() { history::StartOrStopLog(session_.History, Dialogs); }

tray::TTrayView TProgram::TrayView(const TPortTextControl* selector) const {
  const history::TRunHistory& History = session_.History;
  tray::TTrayState state;
  // Before the first reading both fields keep their defaults.
  if (auto latest = History.Latest()) {
    state.celsius = latest->Celsius;
    state.arrived = latest->Time;
  }
  // The selector's text names a port once one was picked; before that it
  // is the prompt "Выберите порт".
  const TPortLink& link = session_.Link();
  if (link.State() != TLinkState::kNoPort) {
    state.port = selector != nullptr ? selector->Text() : Settings.Port;
  }
  state.stale = link.Stale();
  state.alarmed = session_.Alarms.Alarmed();
  state.mqttStatus = MqttStatusText();
  return tray::TrayView(state);
}

std::vector<std::string> TProgram::PortsAboveListed() const {
  // Parsed from Settings and not taken from bluetoothPorts_, which may be unset.
  return SystemPortsAboveListed(bluetooth::ParseAssignments(Settings.BluetoothPorts));
}

void TProgram::ListPortsAboveListed(TPortTextControl* selector) const {
  if (selector == nullptr) return;
  selector->SetItems(WithPortsAboveListed(selector->Items(), PortsAboveListed()));
}

void TProgram::Tick() {
  // Done before the session's tick, so that an open begun there already goes by the current
  // assignments.
  KeepBluetoothPorts();
  session_.Tick();
  SaveDeviceId();
}

// A device id made while the link ticked (or at start) is kept once the
// tick is over, as the port's failure to keep is said.
void TProgram::SaveDeviceId() {
  // Called on every tick, but writes only when the session reports a device id made and there is a
  // store to keep it.
  if (!session_.DeviceIdMade() || store_ == nullptr) return;
  if (btthermo::TError error = store_->Save(Settings); error) {
    ShowError(settings::SaveErrorMessage(*error));
  }
}

}  // namespace btthermo::program
