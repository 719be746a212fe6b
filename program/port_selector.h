// The port selector as the program sees it: the entry current, the name
// picked or typed, and a name put there by the program (the remembered
// port, at start).  The window's selector implements it, whatever toolkit
// draws it.
#pragma once

#include <string>
#include <vector>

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
  // The list's entries, and making `items` the list's entries: entries
  // already there in the same place stay untouched; the text shown stays
  // as it is, and the entry current before stays current: the first of the
  // new list with its text, or none when the new list has no such entry.
  // Fires no change event.
  virtual std::vector<std::string> Items() const = 0;
  virtual void SetItems(const std::vector<std::string>& items) = 0;
};

}  // namespace btthermo
