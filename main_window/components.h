// Toolkit-neutral component classes of the form.  Each toolkit (Qt on Linux,
// Win32 on Windows) derives its own controls from these; the form class
// only ever sees these interfaces.
#pragma once

#include <string>
#include <vector>

#include "program/port_selector.h"

namespace btthermo {

class TObject {
 public:
  virtual ~TObject() = default;
};

// A label.  Every label can be greyed out and carry a tooltip; the window
// does so with the value label as the session tells.
class TLabel : public TObject {
 public:
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& text) = 0;  // UTF-8
  // True: the text is drawn in the system's grey-text colour; false: in the
  // label's own colour.
  virtual void SetGrayed(bool grayed) = 0;
  // True while an alarm holds (alarms/alarm_monitor.h): the text is drawn
  // in the alarm's red, which wins over the grey; false: as before.
  virtual void SetAlarm(bool alarm) = 0;
  // The tooltip shown when the pointer rests on the label; empty: none.
  virtual void SetHint(const std::string& text) = 0;  // UTF-8
};

// The port selector; its entry, text and SetText come from TPortTextControl.
class TComboBox : public TObject, public TPortTextControl {
 public:
  virtual void AddItem(const std::string& text) = 0;  // UTF-8
};

class TTimer : public TObject {
 public:
  virtual int Interval() const = 0;  // milliseconds
  virtual bool Enabled() const = 0;
};

// What becomes of a window after its close handler ran.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The action every toolkit hands a form's close handler, as the original
// platform does for a main window: caHide.  Any action but caNone closes it.
inline constexpr TCloseAction kDefaultCloseAction = TCloseAction::caHide;

}  // namespace btthermo
