// The checks every toolkit's builder runs on a form description.
#include "form_description.h"

#include <set>
#include <stdexcept>

namespace btthermo {

namespace {

[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

const char* KindName(TControlKind kind) {
  switch (kind) {
    case TControlKind::kLabel:
      return "label";
    case TControlKind::kComboBox:
      return "combo box";
    case TControlKind::kTimer:
      return "timer";
  }
  return "control";
}

void CheckFont(const std::string& where, const TFontDescription& font) {
  if (font.Name.empty()) Refuse(where, "the font has no name");
  if (font.Height <= 0) Refuse(where, "the font's Height must be positive");
}

// A property that a control's kind does not have must keep its default.
void CheckKindHasProperties(const TControlDescription& c) {
  const TControlDescription defaults;
  const bool label = c.Kind == TControlKind::kLabel;
  const bool combo = c.Kind == TControlKind::kComboBox;
  const bool timer = c.Kind == TControlKind::kTimer;
  struct Property {
    const char* name;
    bool kindHasIt;
    bool isDefault;
  };
  const Property properties[] = {
      {"position or size", !timer, c.Left == 0 && c.Top == 0 && c.Width == 0 && c.Height == 0},
      {"Text", !timer, c.Text.empty()},
      {"Font", !timer, !c.Font},
      {"AutoSize", label, c.AutoSize == defaults.AutoSize},
      {"Items", combo, c.Items.empty()},
      {"ItemIndex", combo, c.ItemIndex == defaults.ItemIndex},
      {"ItemHeight", combo, c.ItemHeight == defaults.ItemHeight},
      {"DropDownCount", combo, c.DropDownCount == defaults.DropDownCount},
      {"Editable", combo, c.Editable == defaults.Editable},
      {"Sorted", combo, c.Sorted == defaults.Sorted},
      {"AutoComplete", combo, c.AutoComplete == defaults.AutoComplete},
      {"TabOrder", combo, c.TabOrder == defaults.TabOrder},
      {"Interval", timer, c.Interval == defaults.Interval},
      {"Enabled", timer, c.Enabled == defaults.Enabled},
      {"OnChange", combo, c.OnChange.empty()},
      {"OnDropDown", combo, c.OnDropDown.empty()},
      {"OnTimer", timer, c.OnTimer.empty()},
  };
  for (const Property& p : properties) {
    if (!p.kindHasIt && !p.isDefault) {
      Refuse(c.Name, std::string("a ") + KindName(c.Kind) + " has no " + p.name);
    }
  }
}

void CheckValues(const TControlDescription& c) {
  if (c.Font) CheckFont(c.Name, *c.Font);
  if (c.Kind == TControlKind::kComboBox) {
    if (c.ItemIndex < -1 || c.ItemIndex >= static_cast<int>(c.Items.size())) {
      Refuse(c.Name, "ItemIndex " + std::to_string(c.ItemIndex) + " is not an entry of the list");
    }
    if (c.ItemHeight < 0) Refuse(c.Name, "ItemHeight must not be negative");
    if (c.DropDownCount < 1) Refuse(c.Name, "DropDownCount must be at least 1");
  }
  if (c.Kind == TControlKind::kTimer && c.Interval <= 0) {
    Refuse(c.Name, "Interval must be positive");
  }
}

}  // namespace

void RefuseWhatNoBuilderDraws(const TFormDescription& form) {
  if (form.ClassName != "TForm1") {
    throw std::invalid_argument(form.Name + ": a TForm1 window cannot show a " + form.ClassName);
  }
  for (const TControlDescription& c : form.Controls) {
    if (c.Kind == TControlKind::kComboBox && !c.Editable) {
      throw std::invalid_argument(
          c.Name + ": only a combo box whose text can be typed (Editable) is supported");
    }
  }
}

void CheckDescription(const TFormDescription& form) {
  if (form.PixelsPerInch <= 0) Refuse(form.Name, "PixelsPerInch must be positive");
  CheckFont(form.Name, form.Font);
  std::set<std::string> names;
  for (const TControlDescription& c : form.Controls) {
    if (c.Name.empty()) Refuse(form.Name, "a control has no name");
    if (!names.insert(c.Name).second) Refuse(c.Name, "two controls have this name");
    CheckKindHasProperties(c);
    CheckValues(c);
  }
}

}  // namespace btthermo
