// Toolkit-neutral component classes of the form.  Each toolkit (Qt on Linux,
// Win32 on Windows) derives its own controls from these; the form class and
// the sensor link only ever see these interfaces.
#pragma once

#include <string>
#include <vector>

#include "sensor_link/link_controls.h"

namespace btthermo {

class TObject {
 public:
  virtual ~TObject() = default;
};

// A label.  Every label can be greyed out and carry a tooltip; the sensor
// link does so with the value label.
class TLabel : public TObject, public TValueControl {
 public:
  virtual std::string Caption() const = 0;
};

class TComboBox : public TObject, public TPortSelectorControl {
 public:
  virtual std::string Text() const = 0;
  virtual std::vector<std::string> Items() const = 0;
  // Puts text in the selector, as if typed: the entry equal to it, ignoring
  // case, becomes current (none: -1).  Fires no change event.
  virtual void SetText(const std::string& text) = 0;
  // Makes `items` the list's entries.  Entries already there in the same
  // place stay untouched; the text shown stays as it is, and the entry
  // current before stays current: the first of the new list with its text,
  // or none when the new list has no such entry.  Fires no change event.
  virtual void SetItems(const std::vector<std::string>& items) = 0;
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
