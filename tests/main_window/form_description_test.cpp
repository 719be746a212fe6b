// The checks every builder runs on a form description: Form1's passes, and
// each kind of fault is refused with the control and the property named.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "main_window/form_description.h"

namespace btthermo {
namespace {

// Returns a reference into the description itself, so a change made through it is what
// CheckDescription later sees. A name that is not there throws instead of returning; the table
// below makes its changes outside the try block, so a misspelt control ends the test as an error
// and cannot pass for a refusal.
TControlDescription& ControlOf(TFormDescription& d, const std::string& name) {
  if (TControlDescription* c = d.Find(name)) return *c;
  throw std::logic_error("no control " + name);
}

// The base for the table below: each case there alters this same description, so a refusal can be
// put down to the alteration only while the unaltered form passes.
TEST(CheckDescriptionTest, Form1IsBuildable) {
  EXPECT_NO_THROW(CheckDescription(Form1Description()));
}

TEST(CheckDescriptionTest, RefusesWhatNoWindowCanShow) {
  struct Case {
    // Alters the description in place, through the reference.
    std::function<void(TFormDescription&)> change;
    // The whole text of the exception, not a part of it; it also labels the case in a failure's
    // trace.
    const char* message;
  };
  // A control's fault starts with the control's name. Faults of the form's own font or
  // PixelsPerInch start with Form1, and so does a control left without a name. ItemIndex is tried
  // on both sides of its range, 10 and -2. The Label1 case goes through Font->, so it needs
  // Form1's Label1 to have a font of its own.
  const Case cases[] = {
      // A property the control's kind does not have.
      {[](auto& d) { ControlOf(d, "Label2").OnChange = "ComPortChange"; },
       "Label2: a label has no OnChange"},
      {[](auto& d) { ControlOf(d, "Timer1").OnDropDown = "ComPortDropDown"; },
       "Timer1: a timer has no OnDropDown"},
      {[](auto& d) { ControlOf(d, "Label3").Items = {"COM1"}; }, "Label3: a label has no Items"},
      {[](auto& d) { ControlOf(d, "Label4").TabOrder = 1; }, "Label4: a label has no TabOrder"},
      {[](auto& d) { ControlOf(d, "ComPort").AutoSize = true; },
       "ComPort: a combo box has no AutoSize"},
      {[](auto& d) { ControlOf(d, "ComPort").OnTimer = "Timer1Timer"; },
       "ComPort: a combo box has no OnTimer"},
      {[](auto& d) { ControlOf(d, "Timer1").Text = "tick"; }, "Timer1: a timer has no Text"},
      {[](auto& d) { ControlOf(d, "Timer1").Left = 10; },
       "Timer1: a timer has no position or size"},
      {[](auto& d) { ControlOf(d, "Timer1").Sorted = true; }, "Timer1: a timer has no Sorted"},
      // Values out of range.
      {[](auto& d) { ControlOf(d, "ComPort").ItemIndex = 10; },
       "ComPort: ItemIndex 10 is not an entry of the list"},
      {[](auto& d) { ControlOf(d, "ComPort").ItemIndex = -2; },
       "ComPort: ItemIndex -2 is not an entry of the list"},
      {[](auto& d) { ControlOf(d, "ComPort").ItemHeight = -1; },
       "ComPort: ItemHeight must not be negative"},
      {[](auto& d) { ControlOf(d, "ComPort").DropDownCount = 0; },
       "ComPort: DropDownCount must be at least 1"},
      {[](auto& d) { ControlOf(d, "Timer1").Interval = 0; }, "Timer1: Interval must be positive"},
      {[](auto& d) { ControlOf(d, "Label1").Font->Height = 0; },
       "Label1: the font's Height must be positive"},
      {[](auto& d) { d.Font.Name.clear(); }, "Form1: the font has no name"},
      {[](auto& d) { d.PixelsPerInch = 0; }, "Form1: PixelsPerInch must be positive"},
      // Names.
      {[](auto& d) { ControlOf(d, "Label5").Name = "Label4"; },
       "Label4: two controls have this name"},
      {[](auto& d) { ControlOf(d, "Label5").Name.clear(); }, "Form1: a control has no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Built anew for each case, so that one case's fault is gone before the next is tried.
    TFormDescription description = Form1Description();
    c.change(description);
    try {
      CheckDescription(description);
      // Reached only when nothing was thrown. It does not end the test, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace btthermo
