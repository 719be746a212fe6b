#include "qt_tray.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>

namespace btthermo::qt {

namespace {

QColor ColorOf(const history::TRgb& rgb) { return QColor(rgb.R, rgb.G, rgb.B); }

// The largest bold pixel size whose digits fit `width` and `height`.
QFont DigitsFont(const QString& text, double width, double height) {
  QFont font;
  font.setBold(true);
  font.setPixelSize(100);
  const QRectF bounds = QFontMetricsF(font).tightBoundingRect(text);
  const double scale = std::min(width / std::max(1.0, bounds.width()),
                                height / std::max(1.0, bounds.height()));
  font.setPixelSize(std::max(1, static_cast<int>(100 * scale)));
  // Rounding may leave it a pixel too wide: shrink until it fits.
  while (font.pixelSize() > 1 &&
         QFontMetricsF(font).tightBoundingRect(text).width() > width) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  return font;
}

}  // namespace

QImage DrawTrayIcon(const tray::TTrayIcon& icon, int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  const double radius = side * tray::kCornerPercent / 100.0;
  const QRectF square(0.5, 0.5, side - 1.0, side - 1.0);  // the border's centre line
  painter.setPen(QPen(ColorOf(tray::kIconBorder), 1.0));
  painter.setBrush(ColorOf(tray::kIconBackground));
  painter.drawRoundedRect(square, radius, radius);

  // The digits, centred by their ink, not their advance.
  const QString text = QString::fromStdString(icon.text);
  const double room = side - 2.0 * (tray::kIconMargin + 1);  // inside the border
  const QFont font = DigitsFont(text, room, room);
  const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
  painter.setFont(font);
  painter.setPen(ColorOf(icon.color));
  painter.drawText(QPointF((side - ink.width()) / 2.0 - ink.left(),
                           (side - ink.height()) / 2.0 - ink.top()),
                   text);
  return image;
}

QIcon MakeTrayIcon(const tray::TTrayIcon& icon) {
  QIcon result;
  for (int side : kTrayIconSides) {
    result.addPixmap(QPixmap::fromImage(DrawTrayIcon(icon, side)));
  }
  return result;
}

TQtTray::TQtTray(TTrayCommands commands, QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()) {
  for (const tray::TTrayMenuItem& item : tray::TrayMenu()) {
    if (item.command == tray::TTrayCommand::kNone) {
      menu_->addSeparator();
      continue;
    }
    const tray::TTrayCommand command = item.command;
    menu_->addAction(QString::fromUtf8(item.text), this, [menu = commands.Menu, command] {
      if (menu) menu(command);
    });
  }
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this,
          [click = std::move(commands.Click)](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && click) click();
          });
}

TQtTray::~TQtTray() {
  icon_->hide();
  icon_->setContextMenu(nullptr);
}

void TQtTray::Show(const tray::TTrayView& view) {
  if (shown_ && *shown_ == view) return;
  if (!shown_ || !(shown_->icon == view.icon)) {
    icon_->setIcon(MakeTrayIcon(view.icon));
    ++redraws_;
  }
  if (!shown_ || shown_->tooltip != view.tooltip) {
    icon_->setToolTip(QString::fromStdString(view.tooltip));
  }
  shown_ = view;
  icon_->show();
}

}  // namespace btthermo::qt
