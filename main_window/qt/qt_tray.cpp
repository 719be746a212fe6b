#include "qt_tray.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <utility>

namespace btthermo::qt {

namespace {

QColor ColorOf(const btthermo::TRgb& rgb) { return QColor(rgb.R, rgb.G, rgb.B); }

// The digits' outlines in a bold face, scaled to fill `room` (a square)
// as wide as they can, or as high where they are narrow, and centred in
// it by their ink.
QPainterPath DigitsPath(const QString& text, const QRectF& room) {
  QFont font;
  font.setBold(true);
  font.setPixelSize(100);
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRectF ink = path.boundingRect();
  if (ink.isEmpty()) return path;
  const double scale = std::min(room.width() / ink.width(), room.height() / ink.height());
  QTransform fit;
  fit.translate(room.center().x(), room.center().y());
  fit.scale(scale, scale);
  fit.translate(-ink.center().x(), -ink.center().y());
  return fit.map(path);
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

  // Inside the border, but the margin.
  const double inset = 1.0 + tray::kIconMargin;
  const QRectF room(inset, inset, side - 2 * inset, side - 2 * inset);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ColorOf(icon.color));
  painter.drawPath(DigitsPath(QString::fromStdString(icon.text), room));
  return image;
}

QIcon MakeTrayIcon(const tray::TTrayIcon& icon) {
  QIcon result;
  for (int side : kTrayIconSides) {
    result.addPixmap(QPixmap::fromImage(DrawTrayIcon(icon, side)));
  }
  return result;
}

TTray::TTray(TTrayHandlers handlers, QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()) {
  for (const tray::TTrayMenuItem& item : tray::TrayMenu()) {
    if (item.command == tray::TTrayCommand::kNone) {
      menu_->addSeparator();
      continue;
    }
    const tray::TTrayCommand command = item.command;
    menu_->addAction(QString::fromUtf8(item.text), this, [menu = handlers.Menu, command] {
      if (menu) menu(command);
    });
  }
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this,
          [click = std::move(handlers.Click)](QSystemTrayIcon::ActivationReason reason) {
            if (!click) return;
            switch (reason) {
              case QSystemTrayIcon::Trigger:
                click(tray::TIconPress::kClick);
                break;
              case QSystemTrayIcon::DoubleClick:
                click(tray::TIconPress::kDoubleClick);
                break;
              default:
                click(tray::TIconPress::kOther);
                break;
            }
          });
}

TTray::~TTray() {
  icon_->hide();
  icon_->setContextMenu(nullptr);
}

void TTray::Show(const tray::TTrayView& view) {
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
