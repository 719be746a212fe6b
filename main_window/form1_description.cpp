// The stored description of Form1, the program's window.
#include "form_description.h"

#include <utility>

namespace btthermo {

const TControlDescription* TFormDescription::Find(const std::string& name) const {
  for (const auto& c : Controls) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

TControlDescription* TFormDescription::Find(const std::string& name) {
  return const_cast<TControlDescription*>(std::as_const(*this).Find(name));
}

namespace {

TFormDescription MakeForm1() {
  TFormDescription f;
  f.Name = "Form1";
  f.ClassName = "TForm1";
  f.Left = 351;
  f.Top = 244;
  f.Width = 305;
  f.Height = 224;
  f.Sizeable = true;
  f.Caption = "Температура (Bluetooth)";
  f.Color = TColor::clBtnFace;
  f.Font = {"MS Sans Serif", 11, TFontCharset::DEFAULT_CHARSET, TColor::clWindowText, false};
  f.PixelsPerInch = 96;
  f.TextHeight = 13;
  f.Icon = "MAINICON";
  f.OnClose = "FormClose";

  const TFontDescription unitFont{"Times New Roman", 16, TFontCharset::RUSSIAN_CHARSET,
                                  TColor::clWindowText, true};

  // Every label sizes itself to its text; Width and Height are as designed.
  auto label = [](const char* name, int left, int top, int width, int height, const char* text,
                  std::optional<TFontDescription> font) {
    TControlDescription c;
    c.Name = name;
    c.Kind = TControlKind::kLabel;
    c.Left = left;
    c.Top = top;
    c.Width = width;
    c.Height = height;
    c.Text = text;
    c.Font = std::move(font);
    c.AutoSize = true;
    return c;
  };

  const TControlDescription label1 =
      label("Label1", 112, 40, 36, 90, "?",
            TFontDescription{"Times New Roman", 80, TFontCharset::DEFAULT_CHARSET,
                             TColor::clWindowText, false});
  const TControlDescription label2 =
      label("Label2", 88, 168, 3, 13, "", std::nullopt);  // the form's font
  const TControlDescription label3 = label(
      "Label3", 56, 16, 190, 22, "Температура датчика",
      TFontDescription{"Times New Roman", 19, TFontCharset::RUSSIAN_CHARSET, TColor::clRed, true});
  // The trailing blank of "градусов " is part of the design.
  const TControlDescription label4 = label("Label4", 208, 64, 67, 19, "градусов ", unitFont);
  const TControlDescription label5 = label("Label5", 208, 88, 62, 19, "Цельсия", unitFont);

  TControlDescription comPort;
  comPort.Name = "ComPort";
  comPort.Kind = TControlKind::kComboBox;
  comPort.Left = 80;
  comPort.Top = 144;
  comPort.Width = 145;
  comPort.Height = 21;
  comPort.Text = "Выберите порт";
  comPort.Items = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10"};
  comPort.ItemIndex = -1;
  comPort.ItemHeight = 13;
  comPort.DropDownCount = 8;
  comPort.Editable = true;
  comPort.Sorted = false;
  comPort.AutoComplete = true;
  comPort.TabOrder = 0;
  comPort.OnChange = "ComPortChange";
  comPort.OnDropDown = "ComPortDropDown";

  TControlDescription timer1;
  timer1.Name = "Timer1";
  timer1.Kind = TControlKind::kTimer;
  timer1.Interval = 1000;
  timer1.Enabled = true;
  timer1.OnTimer = "Timer1Timer";

  f.Controls = {label1, label2, label3, label4, label5, comPort, timer1};
  return f;
}

}  // namespace

const TFormDescription& Form1Description() {
  static const TFormDescription form = MakeForm1();
  return form;
}

}  // namespace btthermo
