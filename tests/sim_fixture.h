// Test fixtures: a pseudo-terminal that plays the sensor, a private ports
// folder that gives it a COM name, and controls that record what the link
// writes into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_link/link_controls.h"
#include "sensor_link/port_connection.h"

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

class TCaptionRecorder final : public TValueControl {
 public:
  explicit TCaptionRecorder(std::string initial = "") : caption(std::move(initial)) {}
  void SetCaption(const std::string& text) override {
    caption = text;
    history.push_back(text);
  }
  void SetGrayed(bool g) override { grayed = g; }
  void SetAlarm(bool) override {}
  void SetHint(const std::string& text) override { hint = text; }
  std::string caption;
  std::vector<std::string> history;
  bool grayed = false;
  std::string hint;
};

class TSelectorStub final : public TPortSelectorControl {
 public:
  int index = -1;
  std::vector<std::string> items;
  int ItemIndex() const override { return index; }
  void AddItem(const std::string& text) override { items.push_back(text); }
};

// Waits (bounded) for the open in progress and lets the link show it, as the
// window's event loop would.  False when the open is still running.
inline bool Settle(TPortLink& link, TCaptionControl& status, DCB& dcb) {
  const bool finished = link.WaitForOpen(std::chrono::seconds(10));
  link.LinkNotify(status, dcb);
  return finished;
}

// Picks the selector's entry and settles its open.
inline bool PickAndSettle(TPortLink& link, const TPortSelectorControl& selector,
                          TCaptionControl& status, DCB& dcb) {
  link.ComPortChange(selector, status, dcb);
  return Settle(link, status, dcb);
}

// Number of descriptors this process has open.
int OpenDescriptorCount();

}  // namespace btthermo::testing
