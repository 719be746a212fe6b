// The stored description of a form: every property the window and its
// controls are built from.  It is plain data, shared by all toolkits; each
// toolkit's builder turns it into real widgets and binds the named handlers.
//
// Positions and sizes are pixels at PixelsPerInch (96); a builder scales them
// for screens of another density.  Font heights are character heights in
// pixels (the cell height less the internal leading), as on Windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace btthermo {

// Colours by meaning; the toolkit maps system colours to its own palette.
enum class TColor {
  clBtnFace,     // system colour of a button's face (dialog background)
  clWindowText,  // system colour of text in windows
  clRed,         // pure red, RGB(255, 0, 0)
};

// Windows character-set numbers, kept so that each label keeps its meaning.
// <windows.h> defines the same names as macros: set them aside here.
#pragma push_macro("DEFAULT_CHARSET")
#pragma push_macro("RUSSIAN_CHARSET")
#undef DEFAULT_CHARSET
#undef RUSSIAN_CHARSET
enum class TFontCharset : int {
  DEFAULT_CHARSET = 1,
  RUSSIAN_CHARSET = 204,
};

struct TFontDescription {
  std::string Name;  // face name as designed, e.g. "Times New Roman"
  int Height = 0;    // character height in pixels
  TFontCharset Charset = TFontCharset::DEFAULT_CHARSET;
  TColor Color = TColor::clWindowText;
  bool Bold = false;
};
#pragma pop_macro("RUSSIAN_CHARSET")
#pragma pop_macro("DEFAULT_CHARSET")

enum class TControlKind { kLabel, kComboBox, kTimer };

struct TControlDescription {
  std::string Name;
  TControlKind Kind = TControlKind::kLabel;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Text;  // caption of a label, text of a combo box (UTF-8)
  // Own font; when empty the control uses the form's font.
  std::optional<TFontDescription> Font;
  bool AutoSize = false;  // label sizes itself to its text, top-left fixed

  // Combo box only.
  std::vector<std::string> Items;
  int ItemIndex = -1;  // current entry at start; -1: none
  int ItemHeight = 0;
  int DropDownCount = 8;  // entries visible in the drop-down
  bool Editable = true;   // text can be typed (a drop-down, not a list)
  bool Sorted = false;
  bool AutoComplete = false;
  int TabOrder = -1;  // -1: takes no focus by tab

  // Timer only.
  int Interval = 1000;  // milliseconds
  bool Enabled = true;

  // Handler names, looked up on the form class; empty: not bound.
  std::string OnChange;    // combo box
  std::string OnDropDown;  // combo box: its list is about to drop down
  std::string OnTimer;     // timer
};

struct TFormDescription {
  std::string Name;           // "Form1"
  std::string ClassName;      // "TForm1"
  int Left = 0, Top = 0;      // outer (frame) position on the screen
  int Width = 0, Height = 0;  // outer (frame) size
  bool Sizeable = true;
  std::string Caption;  // window title (UTF-8)
  TColor Color = TColor::clBtnFace;
  TFontDescription Font;  // the form's font, inherited by controls
  int PixelsPerInch = 96;
  int TextHeight = 13;
  std::string Icon;  // icon resource name
  std::string OnClose;
  std::vector<TControlDescription> Controls;  // in creation order

  // The control of that name, or nullptr.
  const TControlDescription* Find(const std::string& name) const;
  TControlDescription* Find(const std::string& name);
};

// Throws std::invalid_argument, naming the control and the property, when a
// description cannot be built as it stands: two controls share a name, a
// control sets a property its kind does not have (a label's OnChange, a
// timer's Items), or a value is out of range (ItemIndex past the list, a
// timer's Interval of 0, PixelsPerInch of 0).  Each toolkit's builder runs
// this check before it builds anything, and then applies every property or
// refuses, in the same way, what it cannot draw.
void CheckDescription(const TFormDescription& form);

// Throws std::invalid_argument for what no builder draws: a form of another
// class than TForm1, a combo box whose text cannot be typed (only the
// drop-down with an edit field is made).
void RefuseWhatNoBuilderDraws(const TFormDescription& form);

// The one window of the program.
const TFormDescription& Form1Description();

}  // namespace btthermo
