// One sensor's life: its link, the readings of this run and the store that
// keeps them on disk, the alarm monitor that watches them, and what goes to
// the publisher.  Driven by plain calls (a port picked, the timer's tick,
// the end) and reporting through plain events, so that a window, a test or
// a service drive it alike; the window only copies the events onto its
// controls.  No GUI toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "alarms/alarm_monitor.h"
#include "history/history_view.h"
#include "history/reading_store.h"
#include "history/run_history.h"
#include "history/store_closer.h"
#include "sensor_link/port_connection.h"
#include "session_publisher.h"
#include "settings/settings.h"
#include "settings/settings_dialog.h"

namespace btthermo::session {

class TSensorSession {
 public:
  // `settings` belong to the owner and outlive the session: the limits,
  // the days kept and the publishing settings are read from them, and the
  // device id made here is written into them (DeviceIdMade says when).
  TSensorSession(TPortLink& link, settings::TSettings& settings);
  // What the store still has to write goes to the disk first, unless the
  // disk is stuck (kStoreCloseWait).
  ~TSensorSession();
  TSensorSession(const TSensorSession&) = delete;
  TSensorSession& operator=(const TSensorSession&) = delete;

  // ---- Events, on the driver's thread ----
  // The status line's text: each stage of an open, a trouble, a failed close
  // (the link's TLinkStatus as StatusText shows it, texts.h).
  std::function<void(const std::string& text)> OnStatus;
  // The value shown and its tooltip (LastReadingHint), as each reading
  // arrives.
  std::function<void(const std::string& text)> OnValue;
  std::function<void(const std::string& text)> OnValueHint;
  // The value shown turned stale (true) or fresh again (false).
  std::function<void(bool stale)> OnStale;
  // Each reading, after the history, the store and the alarms have it.
  std::function<void(const TReading& reading)> OnReading;
  // An alarm holds (true) or no longer does (false): told on the change.
  std::function<void(bool alarmed)> OnAlarm;
  // Each alarm's start and end as the monitor tells it.
  std::function<void(const alarms::TAlarmEvent& event)> OnAlarmEvent;
  // The running log failed (the log has stopped): its message, once, after
  // the tick that found it.
  std::function<void(const btthermo::TMessage& message)> OnLogFailure;
  // The store could not write: its message, once per failure, after the
  // tick that found it; the readings go on.
  std::function<void(const btthermo::TMessage& message)> OnStoreFailure;
  // An export that failed after its history window closed: its message,
  // once, after the tick that found it ended.
  std::function<void(const btthermo::TMessage& message)> OnExportFailure;

  // ---- Calls ----
  // Keeps every reading on disk from now on, in the store of the port's
  // folder in dataFolder (TReadingStore::PortFolder; history::DataFolder()
  // in the program).  A pick of another port, or the remembered port
  // opened, hands the store of the port before it over to close; the new
  // port's store is opened with its first reading, so that text typed into
  // a selector on its way to a port's name (each edit is a pick) makes no
  // folder.  Without it nothing is written (tests).
  void UseStore(std::string dataFolder);
  // Publishes the readings as the settings say; nullptr: nothing is.
  // `computerName` makes the device id and the sensor's default name.
  void UsePublisher(std::unique_ptr<TSessionPublisher> publisher, std::string computerName);
  // The settings were loaded: the monitor takes their limits, and the
  // publisher starts with the remembered port as the one published.
  void SettingsLoaded();
  // The settings changed (the settings dialog's OK): the monitor and the
  // publisher follow; new days to keep reopen the store at the next reading.
  void SettingsChanged(bool keepDaysChanged);

  // Opens the port picked: `name` is what the user picked or typed (its
  // readings are stored and published under it), `listIndex` its position
  // in the list of ports, -1 for typed text that names no entry.
  void Open(const std::string& name, int listIndex);
  // The same for the port remembered from the last run: its store (with the
  // earlier runs) is opened at once, not at its first reading.
  void OpenRemembered(const std::string& name, int listIndex);
  // The same with the port's identity made by the caller (a service names
  // its devices by path, its stores by the sensor's name).
  void Open(const TPortIdentity& port);
  void OpenRemembered(const TPortIdentity& port);
  // The timer's tick: one read, the alarms' silence, the sensor's loss, and
  // the failures met since the last tick.
  void Tick();
  // The link's call-back on the driver's thread (TLinkScheduler).
  void LinkNotify();
  // The end: the port is closed and publishing stops.
  void Close();
  // A device id was made since the last call (at start, or in a tick):
  // the owner keeps the settings.
  bool DeviceIdMade() { return std::exchange(deviceIdMade_, false); }

  // Starts watching anew on other clocks (tests turn them by hand).
  void SetAlarmClocks(alarms::TAlarmClocks clocks);

  // ---- What it holds ----
  TPortLink& Link() { return link_; }
  const TPortLink& Link() const { return link_; }
  DCB& Dcb() { return dcb_; }
  // Every reading of this run, and the running log.
  history::TRunHistory History;
  alarms::TAlarmMonitor Alarms;
  // The store the readings go to: nullptr without UseStore, and from a pick
  // until that port's first reading (a remembered port's: at start).
  const history::TReadingStore* ReadingStore() const { return readingStore_.get(); }
  // Stores handed over to close are closed on threads of their own: a
  // stuck disk never holds the driver.  Waits until they are all closed
  // (every reading handed to them written, or their writing failed); false
  // when timeout passed first.  The session's end waits at most
  // kStoreCloseWait for them, then leaves what is still on its way.
  bool WaitStoresClosed(std::chrono::milliseconds timeout) const;
  static constexpr std::chrono::milliseconds kStoreCloseWait{3000};
  // nullptr without UsePublisher.
  const TSessionPublisher* Publisher() const { return publisher_.get(); }
  // The publisher's status text; empty while publishing is off, or without
  // a publisher.
  std::string MqttStatusText() const;

 private:
  // An ended export is told through OnExportFailure; nothing is asked.
  const btthermo::TDialogs exportDialogs_{{}, [this](const btthermo::TMessage& message) {
                                            if (OnExportFailure) OnExportFailure(message);
                                          }};
  TPortLink& link_;
  settings::TSettings& settings_;
  DCB dcb_{};
  std::string logError_;     // a log failure not yet told
  bool alarmShown_ = false;  // what OnAlarm last told

  void WatchAlarms();
  void ShowAlarm();

  // ---- Publishing ----
  void StartPublishing();
  bool MakeDeviceId();
  void ConfigurePublisher();
  void PublishReading(int celsius);
  void PublishLoss();
  void PublishAlarm(const alarms::TAlarmEvent& event);
  std::unique_ptr<TSessionPublisher> publisher_;
  std::string computerName_;      // for the device id and the sensor's name
  std::string publishedPort_;     // the port whose readings are published
  bool sensorOnline_ = false;     // a reading was published since the last loss
  bool deviceIdMade_ = false;     // not yet taken by DeviceIdMade
  std::string temperatureAlarm_;  // the kind of the latest temperature alarm

  // ---- The store of readings kept on disk ----
  history::TStoreOptions StoreOptions() const;
  void StorePort(const std::string& port);
  void StoreReady();
  void OpenStore();
  void CloseStoreLater();
  void ReportStore();
  std::optional<std::string> dataFolder_;  // set by UseStore
  std::string storePort_;                  // the port picked, whose readings are stored
  std::unique_ptr<history::TReadingStore> readingStore_;
  bool storeOpened_ = false;
  history::TStoreCloser storeCloser_;
};

}  // namespace btthermo::session
