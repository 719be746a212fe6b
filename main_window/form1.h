// The program's window class.  Its fields and handlers are toolkit-neutral;
// a toolkit's form builder creates the controls from the stored form
// description, fills the component fields and binds the handlers by name.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "alarms/alarm_monitor.h"
#include "alarms/notifier.h"
#include "components.h"
#include "history/history_view.h"
#include "history/reading_store.h"
#include "history/run_history.h"
#include "history/store_closer.h"
#include "mqtt/mqtt_publisher.h"
#include "sensor_link/port_connection.h"
#include "program/program.h"
#include "session/sensor_session.h"
#include "settings/settings.h"
#include "settings/settings_dialog.h"
#include "tray/tray_view.h"

namespace btthermo {

class TForm1 : public TObject {
 public:
  // A window over a program of its own on `link` (tests), or over
  // `program`, which outlives it.
  explicit TForm1(TPortLink& link = Unit1());
  explicit TForm1(program::TProgram& program);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

 private:
  TForm1(std::unique_ptr<program::TProgram> own, program::TProgram* program);
  std::unique_ptr<program::TProgram> ownProgram_;  // made for it, or none
  program::TProgram& program_;

 public:
  program::TProgram& Program() { return program_; }
  const program::TProgram& Program() const { return program_; }
  session::TSensorSession& Session() { return program_.Session(); }

  // Components, owned by the toolkit's window.
  TLabel* Label1 = nullptr;     // the value
  TComboBox* ComPort = nullptr; // the port selector
  TLabel* Label2 = nullptr;     // the status line
  TTimer* Timer1 = nullptr;     // the polling timer
  TLabel* Label3 = nullptr;     // heading
  TLabel* Label4 = nullptr;     // unit, first line
  TLabel* Label5 = nullptr;     // unit, second line
  HANDLE InquiryHandle = nullptr;
  DCB& Dcb;  // the session's line settings

  // Every reading shown in this run, and the running log (the session's).
  history::TRunHistory& History;
  // The main window's save dialog and modal error box, set by the window.
  // A running log that failed is reported there once (the log has
  // stopped), after the tick that found it.
  history::TDialogs Dialogs;

  // The log's menu item ("Записывать в файл…" / "Остановить запись") and
  // its command: asks for a file and starts the log, or stops it.
  const char* LogMenuText() const { return History.LogMenuText(); }
  void LogCommand() { history::StartOrStopLog(History, Dialogs); }

  // What is kept between runs (the program's).
  settings::TSettings& Settings;
  // Loads Settings from `store` and keeps them there from now on: each
  // pick's port, each OK of the settings dialog.  `program` is the path
  // the autostart entry starts.  Without it nothing is kept (tests).
  void UseSettings(settings::TSettingsStore& store, std::string program) {
    program_.UseSettings(store, std::move(program));
  }
  // Start-up, once the window is built: the remembered port goes into
  // ComPort and is connected to as a pick would be, with its stages in
  // Label2.  Nothing happens when no port is remembered.
  void ConnectRemembered();
  // The settings dialog's OK: keeps `chosen` (all but the port, which
  // stays) and applies it: the autostart entry follows.  A failure to keep
  // them is shown in the error box.
  void ApplySettings(const settings::TSettings& chosen) { program_.ApplySettings(chosen); }
  // The window starts minimised: asked on the command line (the autostart
  // entry does) or by the setting.
  bool StartsMinimized(bool minimizedArgument) const {
    return program_.StartsMinimized(minimizedArgument);
  }

  // Keeps every reading shown on disk from now on, in the store of the
  // picked port's folder in dataFolder (TReadingStore::PortFolder;
  // history::DataFolder() in the program).  A pick of another port, or the
  // remembered port connected, hands the store of the port before it over
  // to close; the new port's store is opened with its first reading, so
  // that text typed into the selector on its way to a port's name (each
  // edit is a pick) makes no folder.  A store that cannot be written is
  // said once per failure in the error box, after the tick that found it;
  // the readings go on.  Without it nothing is written (tests).
  void UseStore(std::string dataFolder) { program_.UseStore(std::move(dataFolder)); }
  // The store the readings shown go to: nullptr without UseStore, and from
  // a pick until that port's first reading (a remembered port's: at start).
  const history::TReadingStore* ReadingStore() const {
    return program_.Session().ReadingStore();
  }
  // Stores handed over to close are closed on threads of their own: a
  // stuck disk never holds the window.  Waits until they are all closed
  // (every reading handed to them written, or their writing failed); false
  // when timeout passed first.  The window's end waits at most
  // kStoreCloseWait for them, then leaves what is still on its way.
  bool WaitStoresClosed(std::chrono::milliseconds timeout) const {
    return program_.Session().WaitStoresClosed(timeout);
  }
  static constexpr std::chrono::milliseconds kStoreCloseWait =
      session::TSensorSession::kStoreCloseWait;

  // Watches the readings against the settings' limits and silence time:
  // while an alarm holds, Label1 is drawn in the alarm's colour, and each
  // alarm's start and end goes to Notifier (the desktop's notifications,
  // set by the window where the system has them; none: the window alone
  // shows it).  History gets the limits in force and each alarm's start,
  // which the history window's chart shows.
  alarms::TAlarmMonitor& Alarms;  // the session's
  std::unique_ptr<alarms::TNotifier>& Notifier;  // the program's
  // Starts watching anew on other clocks (tests turn them by hand).
  void SetAlarmClocks(alarms::TAlarmClocks clocks) {
    program_.Session().SetAlarmClocks(std::move(clocks));
  }

  // The tray icon's digits, colour and tooltip as the window shows now:
  // the latest value, stale or alarmed as Label1, the port picked, and the
  // MQTT status on a second line while publishing is on.  The window
  // redraws its icon when this changes.
  tray::TTrayView TrayView() const;

  // Publishes the readings shown over MQTT as Settings say (the program
  // calls it after UseSettings; without it nothing is published).  The
  // publisher is configured at once and again on each ApplySettings; each
  // reading shown goes to it, and the sensor lost (the link down, or the
  // value stale) is told once per loss, on the tick that finds it; the
  // window's close stops it (at most TTiming::StopTime).  The device id is
  // made once, while publishing is on, from this computer's name and the
  // port (the remembered one at start, else the first port that delivers a
  // reading, so that text typed on its way to a port's name makes none),
  // and kept with the settings.  Until there is one, nothing is published.
  void UsePublisher(std::unique_ptr<mqtt::TMqttPublisher> publisher =
                        std::make_unique<mqtt::TMqttPublisher>()) {
    program_.UsePublisher(std::move(publisher));
  }
  // nullptr without UsePublisher.
  const mqtt::TMqttPublisher* Publisher() const { return program_.Publisher(); }
  // The publisher's status text ("MQTT: подключено", the last error);
  // empty while publishing is off, or without UsePublisher.
  std::string MqttStatusText() const { return program_.MqttStatusText(); }
  // What the settings dialog is opened with: this system's context and the
  // MQTT status line from the publisher.
  settings::TDialogContext SettingsDialogContext() const {
    return program_.SettingsDialogContext();
  }

  // Event handlers.
  void ComPortChange(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // The sensor link's call-back on the window's thread (see
  // TLinkScheduler): the window calls it when the link asks.
  void LinkNotify();
  // Probes COM1 to COM32 and appends the ones that open to ComPort's list.
  // No event is bound to it.
  void InquiryPort();

  // Handlers by the names a form description uses; nullptr when unknown.
  using TNotifyEvent = void (TForm1::*)(TObject* Sender);
  using TCloseEvent = void (TForm1::*)(TObject* Sender, TCloseAction& Action);
  static TNotifyEvent FindNotifyEvent(const std::string& name);
  static TCloseEvent FindCloseEvent(const std::string& name);

  // Stores a created component in the field of the same name.  Returns
  // false when the form has no such field or the component's kind differs.
  bool SetComponent(const std::string& name, TObject* component);

  TPortLink& Link() { return program_.Session().Link(); }

 private:
  void ShowError(const history::TMessage& message) const;
};

}  // namespace btthermo
