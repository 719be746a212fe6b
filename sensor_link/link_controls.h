// The little the sensor link needs from the window: its controls, and a way
// to be called back on the window's thread.  The window's labels and its
// port selector implement these, whatever toolkit draws them.
#pragma once

#include <string>

namespace btthermo {

// A label whose caption the link writes (the value and the status label).
class TCaptionControl {
 public:
  virtual ~TCaptionControl() = default;
  virtual void SetCaption(const std::string& text) = 0;  // UTF-8
};

// The value label: besides its caption, the link greys it out while the
// reading it shows is stale and gives it a tooltip.
class TValueControl : public TCaptionControl {
 public:
  // True: the text is drawn in the system's grey-text colour; false: in the
  // label's own colour.
  virtual void SetGrayed(bool grayed) = 0;
  // True while an alarm holds (alarms/alarm_monitor.h): the text is drawn
  // in the alarm's red, which wins over the grey; false: as before.
  virtual void SetAlarm(bool alarm) = 0;
  // The tooltip shown when the pointer rests on the label; empty: none.
  virtual void SetHint(const std::string& text) = 0;  // UTF-8
};

// The port selector: which list entry is current, and appending to the list.
class TPortSelectorControl {
 public:
  virtual ~TPortSelectorControl() = default;
  // Position of the current list entry, or -1 when no entry is current.
  virtual int ItemIndex() const = 0;
  virtual void AddItem(const std::string& text) = 0;  // UTF-8
};

// The port selector with its text: the name picked or typed, and a name
// put there by the program (the remembered port, at start).
class TPortTextControl : public TPortSelectorControl {
 public:
  virtual std::string Text() const = 0;  // UTF-8
  // Puts text in the selector, as if typed: the entry equal to it, ignoring
  // case, becomes current (none: -1).  Fires no change event.
  virtual void SetText(const std::string& text) = 0;
};

// The window's event loop as the link sees it.  The link opens ports on
// threads of their own and waits for retries; it asks the window to call
// it back (TForm1::LinkNotify) on the window's thread.
class TLinkScheduler {
 public:
  virtual ~TLinkScheduler() = default;
  // Any thread: call back as soon as the window's thread is free.
  virtual void WakeSoon() = 0;
  // The window's thread only: call back once after `ms` milliseconds.  A
  // later request replaces an earlier one that has not run yet.
  virtual void WakeAfter(int ms) = 0;
};

}  // namespace btthermo
