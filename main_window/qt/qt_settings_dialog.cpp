#include "qt_settings_dialog.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>
#include <vector>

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

// A number row on row `row` of the grid: a check box that enables its
// field, or a label naming a field always in use; the field and the place
// of its error.
TSettingsDialog::TNumberRow NumberRow(QGridLayout* grid, int row,
                                      const settings::TNumberRowDescription& description,
                                      const settings::TDialogFields& fields, QWidget* parent) {
  TSettingsDialog::TNumberRow made;
  QWidget* title = nullptr;
  if (description.HasCheckBox()) {
    const bool on = fields.*description.On;
    made.Enabled = CheckBox(description.Text, on, description.Name, parent);
    made.Enabled->setAccessibleName(made.Enabled->text());
    title = made.Enabled;
  } else {
    made.Label = new QLabel(Q(description.Text), parent);
    made.Label->setObjectName(QString::fromLatin1(description.Name));
    made.Label->setAccessibleName(made.Label->text());
    title = made.Label;
  }
  std::tie(made.Value, made.Error) =
      NumberField(grid, row, title, fields.*description.Value, description.Name, parent);
  if (made.Enabled != nullptr) {
    made.Value->setEnabled(made.Enabled->isChecked());
    QObject::connect(made.Enabled, &QCheckBox::toggled, made.Value, &QLineEdit::setEnabled);
  } else {
    made.Label->setBuddy(made.Value);
  }
  return made;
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
  for (std::size_t row = 0; row < settings::kNumberRowCount; ++row) {
    NumberRows[row] =
        NumberRow(grid, static_cast<int>(row), settings::kNumberRows[row], fields, this);
  }
  for (std::size_t row = 0; row < settings::kCheckRowCount; ++row) {
    const settings::TCheckRowDescription& box = settings::kCheckRows[row];
    CheckRows[row] = CheckBox(box.Text, fields.*box.On, box.Name, this);
    layout->addWidget(CheckRows[row]);
  }
  TrayIcon = CheckRows[0];
  MinimizeToTray = CheckRows[1];
  Autostart = CheckRows[2];
  StartMinimized = CheckRows[3];
  MinimizeToTray->setEnabled(settings::MinimizeToTrayEnabled(fields));
  connect(TrayIcon, &QCheckBox::toggled, this,
          [this] { MinimizeToTray->setEnabled(settings::MinimizeToTrayEnabled(Fields())); });

  Mqtt.Group = new QGroupBox(Q(settings::kMqttGroup), this);
  Mqtt.Group->setObjectName(QStringLiteral("mqtt"));
  auto* mqttGrid = new QGridLayout(Mqtt.Group);
  int mqttRow = 0;  // the next row of its grid
  Mqtt.Enabled = CheckBox(settings::kMqttEnabled, fields.MqttEnabled, "mqttEnabled", Mqtt.Group);
  mqttGrid->addWidget(Mqtt.Enabled, mqttRow++, 0, 1, 3);
  Mqtt.Host = TextRow(mqttGrid, mqttRow++, settings::kMqttHost, fields.MqttHost, "mqttHost", true,
                      Mqtt.Group);
  Mqtt.Port = TextRow(mqttGrid, mqttRow++, settings::kMqttPort, fields.MqttPort, "mqttPort", true,
                      Mqtt.Group);
  Mqtt.Port.Value->setMinimumWidth(0);
  Mqtt.Port.Value->setMaximumWidth(
      Mqtt.Port.Value->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
  Mqtt.User = TextRow(mqttGrid, mqttRow++, settings::kMqttUser, fields.MqttUser, "mqttUser", false,
                      Mqtt.Group);
  Mqtt.Password = TextRow(mqttGrid, mqttRow++, settings::kMqttPassword, fields.MqttPassword,
                          "mqttPassword", false, Mqtt.Group);
  Mqtt.Password.Value->setEchoMode(QLineEdit::Password);
  Mqtt.SensorName = TextRow(mqttGrid, mqttRow++, settings::kMqttSensorName, fields.MqttSensorName,
                            "mqttSensorName", false, Mqtt.Group);
  Mqtt.Prefix = TextRow(mqttGrid, mqttRow++, settings::kMqttPrefix, fields.MqttPrefix, "mqttPrefix",
                        true, Mqtt.Group);
  Mqtt.Tls = CheckBox(settings::kMqttTls, fields.MqttTls, "mqttTls", Mqtt.Group);
  mqttGrid->addWidget(Mqtt.Tls, mqttRow++, 0, 1, 3);
  Mqtt.Tls->setVisible(settings::kMqttTlsOffered);
  Mqtt.PasswordPlace =
      new QLabel(Q(settings::PasswordPlaceText(context_.PasswordPlace)), Mqtt.Group);
  Mqtt.PasswordPlace->setObjectName(QStringLiteral("mqttPasswordPlace"));
  mqttGrid->addWidget(Mqtt.PasswordPlace, mqttRow++, 0, 1, 3);
  Mqtt.Status = new QLabel(Mqtt.Group);
  Mqtt.Status->setObjectName(QStringLiteral("mqttStatus"));
  Mqtt.Status->setTextFormat(Qt::PlainText);
  mqttGrid->addWidget(Mqtt.Status, mqttRow++, 0, 1, 3);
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
  for (std::size_t row = 0; row < settings::kNumberRowCount; ++row) {
    const settings::TNumberRowDescription& description = settings::kNumberRows[row];
    if (description.HasCheckBox()) f.*description.On = NumberRows[row].Enabled->isChecked();
    f.*description.Value = NumberRows[row].Value->text().toStdString();
  }
  for (std::size_t row = 0; row < settings::kCheckRowCount; ++row) {
    f.*settings::kCheckRows[row].On = CheckRows[row]->isChecked();
  }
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
  for (const TTextRow* row :
       {&Mqtt.Host, &Mqtt.Port, &Mqtt.User, &Mqtt.Password, &Mqtt.SensorName, &Mqtt.Prefix}) {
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
  for (std::size_t row = 0; row < settings::kNumberRowCount; ++row) {
    NumberRows[row].Error->setText(Q(checked.Errors.*settings::kNumberRows[row].Error));
  }
  Mqtt.Host.Error->setText(Q(checked.Errors.MqttHost));
  Mqtt.Port.Error->setText(Q(checked.Errors.MqttPort));
  Mqtt.Prefix.Error->setText(Q(checked.Errors.MqttPrefix));
  if (!checked.Settings) {
    // The first refused field takes the focus, its text selected.
    std::vector<std::pair<QLineEdit*, QLabel*>> refusable;
    for (const TNumberRow& row : NumberRows) refusable.emplace_back(row.Value, row.Error);
    for (const TTextRow* row : {&Mqtt.Host, &Mqtt.Port, &Mqtt.Prefix}) {
      refusable.emplace_back(row->Value, row->Error);
    }
    for (const auto& [field, error] : refusable) {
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
