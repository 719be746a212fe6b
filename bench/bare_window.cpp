// A bare Qt window with the program window's widgets and nothing else: the
// five labels and the editable port selector at their places, in the same
// faces, sizes and colours, and the same title; no settings, store, tray,
// D-Bus, translations or single-instance check.  bench/startup_bench.sh
// starts it as the program is started, to set the program's start-up
// against what Qt itself costs for this window.
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace {

QFont Face(const char* name, int pixels, bool bold) {
  QFont font(QString::fromUtf8(name));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void AddLabel(QWidget* window, int left, int top, int width, int height, const char* text,
              const QFont& font, const QColor& color) {
  auto* label = new QLabel(window);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(left, top, width, height);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setText(QString::fromUtf8(text));
  label->adjustSize();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));

  QWidget window;
  window.setWindowTitle(QString::fromUtf8("Температура (Bluetooth)"));
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  const QFont formFont = Face("MS Sans Serif", 11, false);
  window.setFont(formFont);
  window.move(351, 244);
  window.resize(305, 224);

  const QColor text = palette.color(QPalette::WindowText);
  const QFont unitFont = Face("Times New Roman", 16, true);
  AddLabel(&window, 112, 40, 36, 90, "?", Face("Times New Roman", 80, false), text);
  AddLabel(&window, 88, 168, 3, 13, "", formFont, text);
  AddLabel(&window, 56, 16, 190, 22, "Температура датчика", Face("Times New Roman", 19, true),
           QColor(255, 0, 0));
  AddLabel(&window, 208, 64, 67, 19, "градусов ", unitFont, text);
  AddLabel(&window, 208, 88, 62, 19, "Цельсия", unitFont, text);

  auto* combo = new QComboBox(&window);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setGeometry(80, 144, 145, 21);
  for (int i = 1; i <= 10; ++i) combo->addItem(QStringLiteral("COM%1").arg(i));
  combo->setCurrentIndex(-1);
  combo->setEditText(QString::fromUtf8("Выберите порт"));
  combo->setMaxVisibleItems(8);
  combo->setFocus();

  window.show();
  return application.exec();
}
