// The program without its window: the settings and the store they are kept
// in, the sensor session, the autostart entry, the MQTT device id, and the
// start-up both front ends make (UseSystem).  A window makes a program,
// shows what its session tells, and forwards its events here; a test drives
// it alike.  No GUI toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alarms/notifier.h"
#include "history/history_view.h"
#include "history/reading_store.h"
#include "mqtt/mqtt_publisher.h"
#include "program/port_selector.h"
#include "sensor_link/bluetooth.h"
#include "sensor_link/port_connection.h"
#include "session/sensor_session.h"
#include "settings/settings.h"
#include "settings/settings_dialog.h"
#include "tray/tray_view.h"

namespace btthermo::program {

// The COM names the settings assign to paired Bluetooth sensors
// (TSettings::BluetoothPorts), as the link's opens read them on threads of
// their own.  The program keeps it up to date (FollowBluetoothPorts).
class TBluetoothPorts {
 public:
  bluetooth::TAssignments Get() const;
  // From the settings' text; true when that changed anything.
  bool Set(const std::string& settingsText);

 private:
  mutable std::mutex mutex_;
  std::string text_;
  bluetooth::TAssignments assignments_;
};

// The serial service of the program's link: the system's serial lines, and
// a paired Bluetooth sensor for each COM name `ports` assigns to one
// (bluetooth::BluetoothPortChooser).  Never destroyed, as the system's own
// service: an open or a close may still run on its own thread while the
// program ends.
TSerialService& ProgramSerialService(std::shared_ptr<const TBluetoothPorts> ports);

class TProgram {
 public:
  // What is kept between runs: the port last picked and the settings
  // dialog's choices.  Defaults until UseSettings.  First, as the session
  // below reads them.
  settings::TSettings Settings;

 private:
  session::TSensorSession session_;

 public:
  explicit TProgram(TPortLink& link);
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  // The sensor shown: its link, history, store, alarms and publishing.
  session::TSensorSession& Session() { return session_; }
  const session::TSensorSession& Session() const { return session_; }

  // The main window's save dialog and modal error box, set by the window.
  // Each failure to keep the settings, the log's, the store's and an
  // export's failures are said in the error box (unset: nowhere), after the
  // tick or the event that found them.
  btthermo::TDialogs Dialogs;
  // Each alarm's start and end goes here: the desktop's notifications, set
  // where the system has them; none: the window alone shows the alarm.
  std::unique_ptr<alarms::TNotifier> Notifier;

  // The start-up of the program on this system: the settings in the
  // system's store, the autostart entry naming the running program, every
  // reading kept in the data folder, and the readings published over MQTT
  // when the settings say so.
  void UseSystem();
  // Loads Settings from `store` and keeps them there from now on: each
  // pick's port, each ApplySettings.  `program` is the path the autostart
  // entry starts.  Without it nothing is kept (tests).
  void UseSettings(settings::TSettingsStore& store, std::string program);
  // Keeps `ports` to Settings' BluetoothPorts from now on: at once, as the
  // settings are loaded or applied, and at each tick (for a change made
  // to Settings directly).
  void FollowBluetoothPorts(std::shared_ptr<TBluetoothPorts> ports);
  // Keeps every reading on disk (TSensorSession::UseStore).
  void UseStore(std::string dataFolder);
  // Publishes the readings over MQTT as Settings say (called after
  // UseSettings; without it nothing is published).  The device id is made
  // once, while publishing is on, from this computer's name and the port
  // (the remembered one at start, else the first port that delivers a
  // reading), and kept with the settings after the tick that made it.
  void UsePublisher(
      std::unique_ptr<mqtt::TMqttPublisher> publisher = std::make_unique<mqtt::TMqttPublisher>());
  // nullptr without UsePublisher.
  const mqtt::TMqttPublisher* Publisher() const { return publisher_; }
  // The publisher's status text ("MQTT: подключено", the last error);
  // empty while publishing is off, or without UsePublisher.
  std::string MqttStatusText() const { return session_.MqttStatusText(); }
  // What the settings dialog is opened with: this system's context and the
  // MQTT status line from the publisher.
  settings::TDialogContext SettingsDialogContext() const;

  // The paired Bluetooth sensors, for the "Bluetooth-датчик" dialog
  // (settings/bluetooth_dialog.h): UseSystem's is
  // bluetooth::SystemDeviceWatch(); a test gives its own.  Given once,
  // before anyone listens; BluetoothWatch() is nullptr until then.
  void UseBluetoothWatch(std::unique_ptr<bluetooth::TDeviceWatch> watch);
  bluetooth::TDeviceWatch* BluetoothWatch() const { return bluetoothWatch_.get(); }
  // Whoever shows the devices (one at a time) is called after the watch's
  // devices changed, on the watch's own thread.  Set and cleared on any
  // thread: once the call that clears it has returned, the listener is
  // not running and will not run.
  void SetOnBluetoothChanged(std::function<void()> onChanged);
  // "Отвязать" and OK of that dialog: keeps `bluetoothPorts` as
  // TSettings::BluetoothPorts, saved as ApplySettings saves; a failure to
  // keep it goes to OnError.
  void SaveBluetoothPorts(const std::string& bluetoothPorts);

  // The window starts minimised: asked on the command line (the autostart
  // entry does) or by the setting.
  bool StartsMinimized(bool minimizedArgument) const {
    return minimizedArgument || Settings.StartMinimized;
  }
  // The settings dialog's OK: keeps `chosen` (all but the port, which
  // stays) and applies it: the autostart entry follows.  A failure to keep
  // them goes to Dialogs' error box.
  void ApplySettings(const settings::TSettings& chosen);

  // A port picked (`name` as picked or typed, `listIndex` its entry, -1:
  // none): kept as the remembered port first, so that a link that throws
  // still leaves it, then opened; a failure to keep it is said once, until
  // a save works again, after the pick has been shown.
  void PickPort(const std::string& name, int listIndex);
  // The remembered port, at start: opened as a pick would be, its earlier
  // runs shown at once.
  void OpenRemembered(const std::string& name, int listIndex);
  // The ports above COM10 this system has (SystemPortsAboveListed), the
  // Bluetooth ones of the settings (BluetoothPorts) included.  Opens none.
  std::vector<std::string> PortsAboveListed() const;
  // The selector's entries after COM10 made those ports (each time the
  // list drops down, and at start); the text and the pick stay.
  void ListPortsAboveListed(TPortTextControl* selector) const;
  // The timer's tick: the session's, then a device id made is kept.
  void Tick();
  // The window closes: the port is closed and publishing stops.
  void Close() { session_.Close(); }

  // Start-up, once the window is built: the ports above COM10 join the
  // selector's list (ListPortsAboveListed), then the remembered port goes
  // into the window's port selector and is connected to as a pick would be
  // (OpenRemembered), with its stages in the status line.  Nothing happens
  // when no port is remembered, or without a selector.
  void ConnectRemembered(TPortTextControl* selector);
  // The log's menu item ("Записывать в файл…" / "Остановить запись"): asks
  // for a file in Dialogs and starts the running log, or stops it.
  void LogCommand();
  // The tray icon's digits, colour and tooltip as the window shows now:
  // the latest value, stale or alarmed as the value label, the port picked
  // (as `selector` reads, or the remembered one without it), and the MQTT
  // status on a second line while publishing is on.  The window redraws
  // its icon when this changes.
  tray::TTrayView TrayView(const TPortTextControl* selector) const;

 private:
  settings::TSettingsStore* store_ = nullptr;
  std::unique_ptr<settings::TSettingsStore> systemStore_;  // UseSystem's
  std::string program_;
  bool portSaveFailed_ = false;                      // said once, until a save works again
  const mqtt::TMqttPublisher* publisher_ = nullptr;  // the session's
  std::shared_ptr<TBluetoothPorts> bluetoothPorts_;  // FollowBluetoothPorts'
  // The listener of the watch's changes, guarded for the watch's thread;
  // the watch goes first, so that it calls nothing gone.
  std::mutex bluetoothMutex_;
  std::function<void()> onBluetoothChanged_;
  std::unique_ptr<bluetooth::TDeviceWatch> bluetoothWatch_;

  void ShowError(const btthermo::TMessage& message) const;
  void SaveDeviceId();
  void KeepBluetoothPorts();
};

}  // namespace btthermo::program
