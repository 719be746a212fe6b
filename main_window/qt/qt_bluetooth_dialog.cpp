/*
 * Draws the shared model on Qt widgets and passes the user's choices back to it. A pick in the
 * list or port box, a release and a change in the watch take the same path: the model is told
 * first, then Show copies its whole state onto the controls. showing_ is set during that copy, so
 * the signals it raises do not return to the model as choices. Releasing a port and OK also hand
 * the model's new assignments to the program to save.
 */
#include "qt_bluetooth_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QVBoxLayout>

#include "qt_controls.h"
#include "sensor_link/serial_port_posix.h"
#include "settings/texts.h"

namespace btthermo::qt {

TBluetoothDialog::TBluetoothDialog(program::TProgram& program, QWidget* parent,
                                   const settings::TPortLeads& leads)
    : QDialog(parent), program_(program), model_(program.Settings.BluetoothPorts, leads) {
  setWindowTitle(Q(settings::kBluetoothTitle));
  auto* layout = new QVBoxLayout(this);

  Devices = new QTreeWidget(this);
  Devices->setObjectName(QStringLiteral("devices"));
  Devices->setColumnCount(2);
  Devices->setHeaderHidden(true);
  Devices->setRootIsDecorated(false);
  Devices->setSelectionMode(QAbstractItemView::SingleSelection);
  Devices->header()->setStretchLastSection(false);
  Devices->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  Devices->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // The width of 48 zeros in the list's own font, so the minimum grows with the font.
  Devices->setMinimumWidth(Devices->fontMetrics().horizontalAdvance(QString(48, QLatin1Char('0'))));
  layout->addWidget(Devices);
  connect(Devices, &QTreeWidget::currentItemChanged, this, [this] {
    // Show moves the current item itself, which raises this signal; without the test Show would be
    // entered again from within.
    if (showing_) return;
    // With no current item the index is -1, which Show also takes as no selection.
    model_.Select(Devices->indexOfTopLevelItem(Devices->currentItem()));
    Show();
  });

  Message = new QLabel(this);
  Message->setObjectName(QStringLiteral("message"));
  Message->setTextFormat(Qt::PlainText);
  Message->setWordWrap(true);
  Message->setMinimumWidth(Devices->minimumWidth());
  layout->addWidget(Message);

  auto* portRow = new QHBoxLayout;
  PortLabel = new QLabel(Q(settings::kBluetoothPort), this);
  PortLabel->setObjectName(QStringLiteral("port"));
  Port = new QComboBox(this);
  Port->setObjectName(QStringLiteral("portValue"));
  // Filled before the signal is connected, so the first entry becoming current is not taken for a
  // choice.
  for (const std::string& name : settings::BluetoothPortChoices()) Port->addItem(Q(name));
  Port->setAccessibleName(PortLabel->text());
  PortLabel->setBuddy(Port);
  Unassign = new QPushButton(Q(settings::kBluetoothUnassign), this);
  Unassign->setObjectName(QStringLiteral("unassign"));
  portRow->addWidget(PortLabel);
  portRow->addWidget(Port);
  portRow->addWidget(Unassign);
  portRow->addStretch();
  layout->addLayout(portRow);
  connect(Port, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    if (showing_) return;
    model_.ChoosePort(name.toStdString());
    Show();
  });
  connect(Unassign, &QPushButton::clicked, this, [this] {
    // Saved at once, so Cancel afterwards does not bring the assignment back.
    program_.SaveBluetoothPorts(model_.Unassign());
    Show();
  });

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(Q(settings::kOk));
  Buttons->button(QDialogButtonBox::Cancel)->setText(Q(settings::kCancel));
  connect(Buttons, &QDialogButtonBox::accepted, this, &TBluetoothDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TBluetoothDialog::reject);
  layout->addWidget(Buttons);
  // Holds the dialog to its layout's size hint, so it resizes itself when Show hides or reveals
  // controls, and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The watch calls on its own thread; the dialog reads it again on its
  // own.  The call is gone with the dialog: a queued one still pending
  // goes with the object.
  program_.SetOnBluetoothChanged([this] {
    QMetaObject::invokeMethod(
        this, [this] { Follow(); }, Qt::QueuedConnection);
  });
  // Read after the call-back is set, so a change in between is not missed, and after all controls
  // exist, since Show touches them.
  Follow();
}

TBluetoothDialog::~TBluetoothDialog() { program_.SetOnBluetoothChanged(nullptr); }

void TBluetoothDialog::Follow() {
  model_.Follow(program_.BluetoothWatch());
  Show();
}

void TBluetoothDialog::Show() {
  showing_ = true;
  const std::vector<settings::TBluetoothRow>& rows = model_.Rows();
  // Rows are rewritten in place, so that the list keeps its scrolling.
  while (Devices->topLevelItemCount() > static_cast<int>(rows.size())) {
    // takeTopLevelItem hands the item over to the caller, so it must be deleted here.
    delete Devices->takeTopLevelItem(Devices->topLevelItemCount() - 1);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QTreeWidgetItem* item = Devices->topLevelItem(static_cast<int>(i));
    // Constructing an item with the tree as parent appends it, which puts it at index i.
    if (item == nullptr) item = new QTreeWidgetItem(Devices);
    item->setText(0, Q(rows[i].Text));
    item->setText(1, Q(rows[i].Status));
  }
  const int selected = model_.Selected();
  Devices->setCurrentItem(selected >= 0 ? Devices->topLevelItem(selected) : nullptr);
  Devices->setVisible(!rows.empty());
  Message->setText(Q(model_.Message()));
  Message->setVisible(rows.empty());
  // The box is not editable, so this selects the entry with that text and changes nothing if there
  // is none.
  Port->setCurrentText(Q(model_.Port()));
  Unassign->setVisible(model_.UnassignShown());
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(model_.OkEnabled());
  showing_ = false;
}

void TBluetoothDialog::accept() {
  const std::optional<std::string> kept = model_.Accept();
  // Without a value from the model nothing is saved and the dialog stays open.
  if (!kept) return;
  program_.SaveBluetoothPorts(*kept);
  // Set before the base class closes the dialog, so whoever is told of the closing can already
  // read Result.
  result_ = model_.Port();
  QDialog::accept();
}

}  // namespace btthermo::qt
