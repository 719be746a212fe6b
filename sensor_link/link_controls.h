// The little the sensor link needs from the window's controls.  The window's
// labels and its port selector implement these, whatever toolkit draws them.
#pragma once

#include <string>

namespace btthermo {

// A label whose caption the link writes (the value and the status label).
class TCaptionControl {
 public:
  virtual ~TCaptionControl() = default;
  virtual void SetCaption(const std::string& text) = 0;  // UTF-8
};

// The port selector: which list entry is current, and appending to the list.
class TPortSelectorControl {
 public:
  virtual ~TPortSelectorControl() = default;
  // Position of the current list entry, or -1 when no entry is current.
  virtual int ItemIndex() const = 0;
  virtual void AddItem(const std::string& text) = 0;  // UTF-8
};

}  // namespace btthermo
