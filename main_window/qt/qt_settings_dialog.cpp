#include "qt_settings_dialog.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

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

// A number field and the place of its error, columns 1 and 2 of a row of
// the grid; `title` (column 0) names both.
std::pair<QLineEdit*, QLabel*> NumberField(QGridLayout* grid, int row, QWidget* title,
                                           const std::string& value, const char* name,
                                           QWidget* parent) {
  auto* field = new QLineEdit(Q(value), parent);
  field->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
  field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
  auto* error = new QLabel(parent);
  error->setObjectName(QString::fromLatin1(name) + QStringLiteral("Error"));
  error->setTextFormat(Qt::PlainText);
  QPalette palette = error->palette();
  palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
  error->setPalette(palette);
  field->setAccessibleName(title->accessibleName());
  grid->addWidget(title, row, 0);
  grid->addWidget(field, row, 1);
  grid->addWidget(error, row, 2);
  return {field, error};
}

// A check box that enables its number field, the field and the place of
// its error, on one row of the grid.
TSettingsDialog::TNumberRow NumberRow(QGridLayout* grid, int row, const char* text, bool on,
                                      const std::string& value, const char* name,
                                      QWidget* parent) {
  QCheckBox* box = CheckBox(text, on, name, parent);
  box->setAccessibleName(box->text());
  const auto [field, error] = NumberField(grid, row, box, value, name, parent);
  field->setEnabled(on);
  QObject::connect(box, &QCheckBox::toggled, field, &QLineEdit::setEnabled);
  return {box, field, error};
}

// A number field always in use, named by a label, on one row of the grid.
TSettingsDialog::TPlainNumberRow PlainNumberRow(QGridLayout* grid, int row, const char* text,
                                                const std::string& value, const char* name,
                                                QWidget* parent) {
  auto* label = new QLabel(Q(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAccessibleName(label->text());
  const auto [field, error] = NumberField(grid, row, label, value, name, parent);
  label->setBuddy(field);
  return {label, field, error};
}

// A text field of the MQTT group on one row of its grid: label, field and,
// for a field that can be refused, the place of the reason.
TSettingsDialog::TTextRow TextRow(QGridLayout* grid, int row, const char* text,
                                  const std::string& value, const char* name, bool refusable,
                                  QWidget* parent) {
  auto* label = new QLabel(Q(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAccessibleName(label->text());
  auto* field = new QLineEdit(Q(value), parent);
  field->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
  field->setAccessibleName(label->text());
  field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QString(28, QLatin1Char('0'))));
  label->setBuddy(field);
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1);
  QLabel* error = nullptr;
  if (refusable) {
    error = new QLabel(parent);
    error->setObjectName(QString::fromLatin1(name) + QStringLiteral("Error"));
    error->setTextFormat(Qt::PlainText);
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
    error->setPalette(palette);
    grid->addWidget(error, row, 2);
  }
  return {label, field, error};
}

}  // namespace

TSettingsDialog::TSettingsDialog(const settings::TSettings& current, QWidget* parent,
                                 settings::TDialogContext context)
    : QDialog(parent), current_(current), context_(std::move(context)) {
  setWindowTitle(Q(settings::kDialogTitle));
  const settings::TDialogFields fields = settings::FieldsFor(current, context_.ComputerName);

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  Upper = NumberRow(grid, 0, settings::kUpperLimit, fields.UpperOn, fields.Upper, "upper", this);
  Lower = NumberRow(grid, 1, settings::kLowerLimit, fields.LowerOn, fields.Lower, "lower", this);
  Silence = NumberRow(grid, 2, settings::kSilenceAlarm, fields.SilenceOn, fields.Silence,
                      "silence", this);
  KeepDays = PlainNumberRow(grid, 3, settings::kKeepDays, fields.KeepDays, "keepDays", this);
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

  Mqtt.Group = new QGroupBox(Q(settings::kMqttGroup), this);
  Mqtt.Group->setObjectName(QStringLiteral("mqtt"));
  auto* mqttGrid = new QGridLayout(Mqtt.Group);
  Mqtt.Enabled = CheckBox(settings::kMqttEnabled, fields.MqttEnabled, "mqttEnabled", Mqtt.Group);
  mqttGrid->addWidget(Mqtt.Enabled, 0, 0, 1, 3);
  Mqtt.Host = TextRow(mqttGrid, 1, settings::kMqttHost, fields.MqttHost, "mqttHost", true,
                      Mqtt.Group);
  Mqtt.Port = TextRow(mqttGrid, 2, settings::kMqttPort, fields.MqttPort, "mqttPort", true,
                      Mqtt.Group);
  Mqtt.Port.Value->setMinimumWidth(0);
  Mqtt.Port.Value->setMaximumWidth(
      Mqtt.Port.Value->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
  Mqtt.User = TextRow(mqttGrid, 3, settings::kMqttUser, fields.MqttUser, "mqttUser", false,
                      Mqtt.Group);
  Mqtt.Password = TextRow(mqttGrid, 4, settings::kMqttPassword, fields.MqttPassword,
                          "mqttPassword", false, Mqtt.Group);
  Mqtt.Password.Value->setEchoMode(QLineEdit::Password);
  Mqtt.SensorName = TextRow(mqttGrid, 5, settings::kMqttSensorName, fields.MqttSensorName,
                            "mqttSensorName", false, Mqtt.Group);
  Mqtt.Prefix = TextRow(mqttGrid, 6, settings::kMqttPrefix, fields.MqttPrefix, "mqttPrefix",
                        true, Mqtt.Group);
  Mqtt.Tls = CheckBox(settings::kMqttTls, fields.MqttTls, "mqttTls", Mqtt.Group);
  mqttGrid->addWidget(Mqtt.Tls, 7, 0, 1, 3);
  Mqtt.Tls->setVisible(settings::kMqttTlsOffered);
  Mqtt.PasswordPlace =
      new QLabel(Q(settings::PasswordPlaceText(context_.PasswordPlace)), Mqtt.Group);
  Mqtt.PasswordPlace->setObjectName(QStringLiteral("mqttPasswordPlace"));
  mqttGrid->addWidget(Mqtt.PasswordPlace, 8, 0, 1, 3);
  Mqtt.Status = new QLabel(Mqtt.Group);
  Mqtt.Status->setObjectName(QStringLiteral("mqttStatus"));
  Mqtt.Status->setTextFormat(Qt::PlainText);
  mqttGrid->addWidget(Mqtt.Status, 9, 0, 1, 3);
  layout->addWidget(Mqtt.Group);
  FollowMqttEnabled();
  connect(Mqtt.Enabled, &QCheckBox::toggled, this, [this] { FollowMqttEnabled(); });
  ShowMqttStatus();
  statusTimer_.setInterval(settings::kMqttStatusRefreshMs);
  connect(&statusTimer_, &QTimer::timeout, this, [this] { ShowMqttStatus(); });
  statusTimer_.start();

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
  f.KeepDays = KeepDays.Value->text().toStdString();
  f.TrayIcon = TrayIcon->isChecked();
  f.MinimizeToTray = MinimizeToTray->isChecked();
  f.Autostart = Autostart->isChecked();
  f.StartMinimized = StartMinimized->isChecked();
  f.MqttEnabled = Mqtt.Enabled->isChecked();
  f.MqttHost = Mqtt.Host.Value->text().toStdString();
  f.MqttPort = Mqtt.Port.Value->text().toStdString();
  f.MqttUser = Mqtt.User.Value->text().toStdString();
  f.MqttPassword = Mqtt.Password.Value->text().toStdString();
  f.MqttSensorName = Mqtt.SensorName.Value->text().toStdString();
  f.MqttPrefix = Mqtt.Prefix.Value->text().toStdString();
  f.MqttTls = Mqtt.Tls->isChecked();
  return f;
}

void TSettingsDialog::FollowMqttEnabled() {
  const bool on = settings::MqttFieldsEnabled(Fields());
  for (const TTextRow* row : {&Mqtt.Host, &Mqtt.Port, &Mqtt.User, &Mqtt.Password,
                              &Mqtt.SensorName, &Mqtt.Prefix}) {
    row->Label->setEnabled(on);
    row->Value->setEnabled(on);
  }
  Mqtt.Tls->setEnabled(on);
}

void TSettingsDialog::ShowMqttStatus() {
  const QString text = context_.MqttStatus ? Q(context_.MqttStatus()) : QString();
  if (Mqtt.Status->text() != text) Mqtt.Status->setText(text);
}

void TSettingsDialog::accept() {
  const settings::TDialogResult checked =
      settings::CheckFields(Fields(), current_, context_.ComputerName);
  Upper.Error->setText(Q(checked.Errors.Upper));
  Lower.Error->setText(Q(checked.Errors.Lower));
  Silence.Error->setText(Q(checked.Errors.Silence));
  KeepDays.Error->setText(Q(checked.Errors.KeepDays));
  Mqtt.Host.Error->setText(Q(checked.Errors.MqttHost));
  Mqtt.Port.Error->setText(Q(checked.Errors.MqttPort));
  Mqtt.Prefix.Error->setText(Q(checked.Errors.MqttPrefix));
  if (!checked.Settings) {
    // The first refused field takes the focus, its text selected.
    for (const auto& [field, error] :
         {std::pair{Upper.Value, Upper.Error}, std::pair{Lower.Value, Lower.Error},
          std::pair{Silence.Value, Silence.Error}, std::pair{KeepDays.Value, KeepDays.Error},
          std::pair{Mqtt.Host.Value, Mqtt.Host.Error}, std::pair{Mqtt.Port.Value, Mqtt.Port.Error},
          std::pair{Mqtt.Prefix.Value, Mqtt.Prefix.Error}}) {
      if (!error->text().isEmpty()) {
        field->setFocus();
        field->selectAll();
        break;
      }
    }
    return;
  }
  result_ = checked.Settings;
  QDialog::accept();
}

}  // namespace btthermo::qt
