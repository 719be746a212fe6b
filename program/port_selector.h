// The port selector as the program sees it: the entry current, the name
// picked or typed, and a name put there by the program (the remembered
// port, at start).  The window's selector implements it, whatever toolkit
// draws it.
#pragma once

#include <string>

namespace btthermo {

class TPortTextControl {
 public:
  virtual ~TPortTextControl() = default;
  // Position of the current list entry, or -1 when no entry is current.
  virtual int ItemIndex() const = 0;
  virtual std::string Text() const = 0;  // UTF-8
  // Puts text in the selector, as if typed: the entry equal to it, ignoring
  // case, becomes current (none: -1).  Fires no change event.
  virtual void SetText(const std::string& text) = 0;
};

}  // namespace btthermo
