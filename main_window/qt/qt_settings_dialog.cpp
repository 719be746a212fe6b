#include "qt_settings_dialog.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "qt_controls.h"
#include "settings/texts.h"

namespace btthermo::qt {

namespace {

QCheckBox* CheckBox(const char* text, bool checked, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(Q(text), parent);
  box->setChecked(checked);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

// A check box that enables its number field, the field and the place of
// its error, on one row of the grid.
TSettingsDialog::TNumberRow NumberRow(QGridLayout* grid, int row, const char* text, bool on,
                                      const std::string& value, const char* name,
                                      QWidget* parent) {
  TSettingsDialog::TNumberRow r{CheckBox(text, on, name, parent), new QLineEdit(Q(value), parent),
                                new QLabel(parent)};
  r.Value->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
  r.Value->setEnabled(on);
  r.Value->setMaximumWidth(r.Value->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
  r.Error->setObjectName(QString::fromLatin1(name) + QStringLiteral("Error"));
  r.Error->setTextFormat(Qt::PlainText);
  QPalette palette = r.Error->palette();
  palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
  r.Error->setPalette(palette);
  r.Enabled->setAccessibleName(r.Enabled->text());
  r.Value->setAccessibleName(r.Enabled->text());
  QObject::connect(r.Enabled, &QCheckBox::toggled, r.Value, &QLineEdit::setEnabled);
  grid->addWidget(r.Enabled, row, 0);
  grid->addWidget(r.Value, row, 1);
  grid->addWidget(r.Error, row, 2);
  return r;
}

}  // namespace

TSettingsDialog::TSettingsDialog(const settings::TSettings& current, QWidget* parent)
    : QDialog(parent), current_(current) {
  setWindowTitle(Q(settings::kDialogTitle));
  const settings::TDialogFields fields = settings::FieldsFor(current);

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  Upper = NumberRow(grid, 0, settings::kUpperLimit, fields.UpperOn, fields.Upper, "upper", this);
  Lower = NumberRow(grid, 1, settings::kLowerLimit, fields.LowerOn, fields.Lower, "lower", this);
  Silence = NumberRow(grid, 2, settings::kSilenceAlarm, fields.SilenceOn, fields.Silence,
                      "silence", this);
  TrayIcon = CheckBox(settings::kTrayIcon, fields.TrayIcon, "trayIcon", this);
  MinimizeToTray = CheckBox(settings::kMinimizeToTray, fields.MinimizeToTray, "minimizeToTray", this);
  Autostart = CheckBox(settings::kAutostart, fields.Autostart, "autostart", this);
  StartMinimized = CheckBox(settings::kStartMinimized, fields.StartMinimized, "startMinimized", this);
  for (QCheckBox* box : {TrayIcon, MinimizeToTray, Autostart, StartMinimized}) {
    layout->addWidget(box);
  }
  MinimizeToTray->setEnabled(settings::MinimizeToTrayEnabled(fields));
  connect(TrayIcon, &QCheckBox::toggled, this,
          [this] { MinimizeToTray->setEnabled(settings::MinimizeToTrayEnabled(Fields())); });

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(Q(settings::kOk));
  Buttons->button(QDialogButtonBox::Cancel)->setText(Q(settings::kCancel));
  connect(Buttons, &QDialogButtonBox::accepted, this, &TSettingsDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TSettingsDialog::reject);
  layout->addWidget(Buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

settings::TDialogFields TSettingsDialog::Fields() const {
  settings::TDialogFields f;
  f.UpperOn = Upper.Enabled->isChecked();
  f.Upper = Upper.Value->text().toStdString();
  f.LowerOn = Lower.Enabled->isChecked();
  f.Lower = Lower.Value->text().toStdString();
  f.SilenceOn = Silence.Enabled->isChecked();
  f.Silence = Silence.Value->text().toStdString();
  f.TrayIcon = TrayIcon->isChecked();
  f.MinimizeToTray = MinimizeToTray->isChecked();
  f.Autostart = Autostart->isChecked();
  f.StartMinimized = StartMinimized->isChecked();
  return f;
}

void TSettingsDialog::accept() {
  const settings::TDialogResult checked = settings::CheckFields(Fields(), current_);
  Upper.Error->setText(Q(checked.Errors.Upper));
  Lower.Error->setText(Q(checked.Errors.Lower));
  Silence.Error->setText(Q(checked.Errors.Silence));
  if (!checked.Settings) {
    // The first refused field takes the focus, its text selected.
    for (const TNumberRow* row : {&Upper, &Lower, &Silence}) {
      if (!row->Error->text().isEmpty()) {
        row->Value->setFocus();
        row->Value->selectAll();
        break;
      }
    }
    return;
  }
  result_ = checked.Settings;
  QDialog::accept();
}

}  // namespace btthermo::qt
