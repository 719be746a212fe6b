// Test fixtures: a pseudo-terminal that plays the sensor, a private ports
// folder that gives it a COM name, and labels that record what the link's
// events show.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sensor_link/port_connection.h"
#include "session/texts.h"

namespace btthermo::testing {

// A temporary $XDG_CONFIG_HOME with an empty btthermo/ports folder, in force
// for the test's lifetime.
class TPortsFolder {
 public:
  TPortsFolder();
  ~TPortsFolder();
  TPortsFolder(const TPortsFolder&) = delete;
  TPortsFolder& operator=(const TPortsFolder&) = delete;

  // Makes "name" (e.g. "COM3") lead to target.
  void Map(const std::string& name, const std::string& target) const;
  const std::string& ConfigHome() const { return root_; }

 private:
  std::string root_;
  std::string oldConfigHome_;
  bool hadConfigHome_ = false;
};

// A pseudo-terminal whose far end the program opens as a serial port.  The
// test writes the sensor's bytes into the master side.
class TSensorPty {
 public:
  TSensorPty();
  ~TSensorPty();
  TSensorPty(const TSensorPty&) = delete;
  TSensorPty& operator=(const TSensorPty&) = delete;

  const std::string& DevicePath() const { return slave_; }
  void Send(const std::vector<std::uint8_t>& bytes) const;
  // Waits (bounded) until the port side has at least this many bytes queued.
  bool WaitQueued(int bytes) const;
  void HangUp();  // closes the master: the port side sees a hang-up
  int MasterFd() const { return master_; }

 private:
  int master_ = -1;
  int observer_ = -1;
  std::string slave_;
};

// What a label of the window shows as the link's events reach it: its
// caption and every caption it was given, and for the value its grey and
// its tooltip.  For the status label, also each status as the link told it.
struct TCaptionRecorder {
  explicit TCaptionRecorder(std::string initial = "") : caption(std::move(initial)) {}
  void SetCaption(const std::string& text) {
    caption = text;
    history.push_back(text);
  }
  std::string caption;
  std::vector<std::string> history;
  std::vector<TLinkStatus> told;
  bool grayed = false;
  std::string hint;
};

// For its lifetime, the link's events go to a status label and a value
// label as the window shows them: the status as the session's text
// (session::StatusText), the value, its tooltip (session::LastReadingHint)
// and its grey.  The events set before come back when it ends; OnReading is
// left alone.
class TLinkRecorder {
 public:
  TLinkRecorder(TPortLink& link, TCaptionRecorder& status, TCaptionRecorder* value = nullptr)
      : link_(link),
        status_(std::move(link.OnStatus)),
        value_(std::move(link.OnValue)),
        hint_(std::move(link.OnValueHint)),
        stale_(std::move(link.OnStale)) {
    link.OnStatus = [&status](const TLinkStatus& told) {
      status.told.push_back(told);
      status.SetCaption(session::StatusText(told));
    };
    link.OnValue = nullptr;
    link.OnValueHint = nullptr;
    link.OnStale = nullptr;
    if (value == nullptr) return;
    link.OnValue = [value](const std::string& text) { value->SetCaption(text); };
    link.OnValueHint = [value](std::chrono::system_clock::time_point time) {
      value->hint = session::LastReadingHint(time);
    };
    link.OnStale = [value](bool stale) { value->grayed = stale; };
  }
  ~TLinkRecorder() {
    link_.OnStatus = std::move(status_);
    link_.OnValue = std::move(value_);
    link_.OnValueHint = std::move(hint_);
    link_.OnStale = std::move(stale_);
  }
  TLinkRecorder(const TLinkRecorder&) = delete;
  TLinkRecorder& operator=(const TLinkRecorder&) = delete;

 private:
  TPortLink& link_;
  decltype(TPortLink::OnStatus) status_;
  decltype(TPortLink::OnValue) value_;
  decltype(TPortLink::OnValueHint) hint_;
  decltype(TPortLink::OnStale) stale_;
};

// Waits (bounded) for the open in progress and lets the link show it, as the
// window's event loop would.  False when the open is still running.
inline bool Settle(TPortLink& link, DCB& dcb) {
  const bool finished = link.WaitForOpen(std::chrono::seconds(10));
  link.LinkNotify(dcb);
  return finished;
}

// Picks the list's entry at `listIndex` (COM3 for 2) and settles its open.
inline bool PickAndSettle(TPortLink& link, int listIndex, DCB& dcb) {
  link.ComPortChange(PortIdentity({}, listIndex), dcb);
  return Settle(link, dcb);
}

// Number of descriptors this process has open.
int OpenDescriptorCount();

}  // namespace btthermo::testing
