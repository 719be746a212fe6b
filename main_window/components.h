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

// The port selector; its text and SetText come from TPortTextControl.
class TComboBox : public TObject, public TPortTextControl {
 public:
  virtual std::vector<std::string> Items() const = 0;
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
