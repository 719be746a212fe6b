// Builds a form's native window from its stored description: the top-level
// window, its fonts and controls, the timer, and the binding of the form's
// handlers by name.  Every handler is called through one dispatch point
// that catches an escaping exception and reports it, so the program keeps
// running.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main_window/form_description.h"
#include "main_window/form1.h"
#include "main_window/win32/win32_controls.h"

namespace btthermo {

// The window is also the sensor link's scheduler: the link's call-backs
// arrive as a posted message and a window timer.
class TWin32Form : public TLinkScheduler {
 public:
  // Shows the message of an exception that escaped a handler.
  using TErrorReporter =
      std::function<void(HWND owner, const std::string& message)>;

  // The standard error box: a modal MessageBoxW titled with the window's title.
  static void ShowErrorBox(HWND owner, const std::string& message);

  TWin32Form(const TFormDescription& description, TForm1& form,
             HINSTANCE instance, TErrorReporter reportError = ShowErrorBox);
  ~TWin32Form() override;
  TWin32Form(const TWin32Form&) = delete;
  TWin32Form& operator=(const TWin32Form&) = delete;

  void Show(int showCommand);
  HWND Handle() const { return window_; }

  void WakeSoon() override;
  void WakeAfter(int ms) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Close();
  LRESULT LabelColors(HDC dc, HWND control);
  LRESULT ComboBoxColors(UINT message, HDC dc, HWND control);
  void SetIcon(HINSTANCE instance, const std::string& name);
  void Release();

  void CreateControls(const TFormDescription& description);
  void CreateLabel(const TControlDescription& control, int id);
  void CreateComboBox(const TControlDescription& control, int id);
  void CreateTimer(const TControlDescription& control, int id);
  void AddComponent(const std::string& name, std::unique_ptr<TObject> component);
  HFONT MakeFont(const TFontDescription& font);
  int Scale(int designPixels) const;
  RECT Bounds(const TControlDescription& control) const;

  // Calls a handler; an exception it throws is reported, not propagated.
  // Returns false when the handler ended with an exception.
  bool Dispatch(const std::function<void()>& handler);

  TForm1& form_;
  TErrorReporter reportError_;
  HWND window_ = nullptr;
  int screenDpi_ = 96;
  int designDpi_ = 96;
  TFontDescription formFont_;
  TColor formColor_ = TColor::clBtnFace;
  HBRUSH background_ = nullptr;  // the form's colour, behind the labels
  std::vector<HFONT> fonts_;
  std::vector<std::unique_ptr<TObject>> components_;
  std::map<HWND, TWin32Label*> labels_;
  std::vector<HWND> labelOrder_;  // in creation order
  TWin32ComboBox* comboBox_ = nullptr;
  HWND firstTabStop_ = nullptr;
  std::map<UINT_PTR, std::function<void()>> timerHandlers_;
  TForm1::TCloseEvent onClose_ = nullptr;
};

// Runs the message loop until the main window's WM_QUIT; returns its code.
int RunMessageLoop(HWND mainWindow);

}  // namespace btthermo
