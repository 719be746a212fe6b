// The stored description of Form1, the program's window.
#include "form_description.h"

namespace btthermo {

const TControlDescription* TFormDescription::Find(const std::string& name) const {
  for (const auto& c : Controls) {
    if (c.Name == name) return &c;
  }
  return nullptr;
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
  f.Font = {"MS Sans Serif", 11, TFontCharset::DEFAULT_CHARSET,
            TColor::clWindowText, false};
  f.PixelsPerInch = 96;
  f.TextHeight = 13;
  f.Icon = "MAINICON";
  f.OnClose = "FormClose";

  const TFontDescription unitFont{"Times New Roman", 16,
                                  TFontCharset::RUSSIAN_CHARSET,
                                  TColor::clWindowText, true};

  TControlDescription label1;
  label1.Name = "Label1";
  label1.Kind = TControlKind::Label;
  label1.Left = 112; label1.Top = 40; label1.Width = 36; label1.Height = 90;
  label1.Text = "?";
  label1.Font = TFontDescription{"Times New Roman", 80,
                                 TFontCharset::DEFAULT_CHARSET,
                                 TColor::clWindowText, false};
  label1.AutoSize = true;

  TControlDescription label2;
  label2.Name = "Label2";
  label2.Kind = TControlKind::Label;
  label2.Left = 88; label2.Top = 168; label2.Width = 3; label2.Height = 13;
  label2.Text = "";
  label2.AutoSize = true;

  TControlDescription label3;
  label3.Name = "Label3";
  label3.Kind = TControlKind::Label;
  label3.Left = 56; label3.Top = 16; label3.Width = 190; label3.Height = 22;
  label3.Text = "Температура датчика";
  label3.Font = TFontDescription{"Times New Roman", 19,
                                 TFontCharset::RUSSIAN_CHARSET, TColor::clRed,
                                 true};
  label3.AutoSize = true;

  TControlDescription label4;
  label4.Name = "Label4";
  label4.Kind = TControlKind::Label;
  label4.Left = 208; label4.Top = 64; label4.Width = 67; label4.Height = 19;
  label4.Text = "градусов ";  // the trailing blank is part of the design
  label4.Font = unitFont;
  label4.AutoSize = true;

  TControlDescription label5;
  label5.Name = "Label5";
  label5.Kind = TControlKind::Label;
  label5.Left = 208; label5.Top = 88; label5.Width = 62; label5.Height = 19;
  label5.Text = "Цельсия";
  label5.Font = unitFont;
  label5.AutoSize = true;

  TControlDescription comPort;
  comPort.Name = "ComPort";
  comPort.Kind = TControlKind::ComboBox;
  comPort.Left = 80; comPort.Top = 144; comPort.Width = 145; comPort.Height = 21;
  comPort.Text = "Выберите порт";
  comPort.Items = {"COM1", "COM2", "COM3", "COM4", "COM5",
                   "COM6", "COM7", "COM8", "COM9", "COM10"};
  comPort.ItemIndex = -1;
  comPort.ItemHeight = 13;
  comPort.DropDownCount = 8;
  comPort.Editable = true;
  comPort.Sorted = false;
  comPort.AutoComplete = true;
  comPort.TabOrder = 0;
  comPort.OnChange = "ComPortChange";

  TControlDescription timer1;
  timer1.Name = "Timer1";
  timer1.Kind = TControlKind::Timer;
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
