#include "qt_history_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "qt_controls.h"
#include "history/texts.h"
#include "qt_form.h"

namespace btthermo::qt {

using history::TTime;

namespace {


// ---- Save dialogs ----

QString DialogSavePath(const TSaveRequest& request) {
  QFileDialog dialog(request.Parent, request.Caption, request.SuggestedPath,
                     QStringLiteral("CSV (*.csv)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.ConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

TSavePathAsker& Asker() {
  static TSavePathAsker asker = DialogSavePath;
  return asker;
}

}  // namespace

TSavePathAsker SetSavePathAsker(TSavePathAsker asker) {
  return std::exchange(Asker(), std::move(asker));
}

QString AskSavePath(const TSaveRequest& request) {
  return Asker() ? Asker()(request) : QString();
}

void ShowFileError(QWidget* parent, const QString& error) {
  const QString title = parent != nullptr
                            ? parent->window()->windowTitle()
                            : QApplication::applicationDisplayName();
  auto* box = new QMessageBox(QMessageBox::Warning, title, error,
                              QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();  // returns at once; the box goes when it is closed
}

QString DialogCaption(const char* commandText) {
  QString caption = QString::fromUtf8(commandText);
  if (caption.endsWith(QChar(0x2026))) caption.chop(1);
  return caption;
}

QString SuggestedCsvPath() {
  QString folder =
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QDir(folder).filePath(QStringLiteral("btthermo-") +
                               QDate::currentDate().toString(Qt::ISODate) +
                               QStringLiteral(".csv"));
}

// ---- The chart ----

history::TChartMetrics ChartMetrics(const QFontMetrics& metrics) {
  // Every character a label may hold gets the room of the widest of them.
  int widest = 1;
  for (const QChar c : QStringLiteral("0123456789:.°C")) {
    widest = std::max(widest, metrics.horizontalAdvance(c));
  }
  return {metrics.height(), widest};
}

namespace {

QColor Mix(const QColor& a, const QColor& b, double share_of_b) {
  auto channel = [&](int x, int y) {
    return static_cast<int>(x + (y - x) * share_of_b + 0.5);
  };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                channel(a.blue(), b.blue()));
}

QLineF Line(const history::TLine& line) {
  return {line.From.X, line.From.Y, line.To.X, line.To.Y};
}

QRect Rect(const history::TRect& r) {
  return {r.Left, r.Top, r.Width, r.Height};
}

void DrawLabel(QPainter& painter, const history::TLabel& label) {
  int align = Qt::AlignVCenter | Qt::TextDontClip | Qt::TextSingleLine;
  switch (label.Align) {
    case history::TAlign::Left: align |= Qt::AlignLeft; break;
    case history::TAlign::Center: align |= Qt::AlignHCenter; break;
    case history::TAlign::Right: align |= Qt::AlignRight; break;
  }
  painter.drawText(Rect(label.Box), align, Q(label.Text));
}

}  // namespace

void PaintChart(QPainter& painter, const history::TChartLayout& layout,
                const QPalette& palette) {
  painter.save();
  const QColor base = palette.color(QPalette::Base);
  const QColor ink = palette.color(QPalette::WindowText);
  const QRect plot = Rect(layout.Plot);

  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(plot, base);
  painter.setPen(QPen(Mix(base, palette.color(QPalette::Text), 0.15), 0));
  for (const auto* ticks : {&layout.TimeTicks, &layout.CelsiusTicks}) {
    for (const history::TTick& tick : *ticks) painter.drawLine(Line(tick.Grid));
  }
  painter.setPen(QPen(Mix(base, ink, 0.55), 0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(plot);

  painter.setPen(QPen(ink, 0));
  for (const auto* ticks : {&layout.TimeTicks, &layout.CelsiusTicks}) {
    for (const history::TTick& tick : *ticks) {
      painter.drawLine(Line(tick.Mark));
      DrawLabel(painter, tick.Label);
    }
  }
  DrawLabel(painter, layout.Unit);

  // Each segment between gaps is a polyline of its own.  The pen is one
  // pixel wide: QPainter strokes that on its fast path, while a wider
  // antialiased pen, outlining polylines that fold back in every column,
  // takes tens to hundreds of milliseconds for a long run.
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(kChartLineColor, 1.0, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
  QPolygonF polyline;
  for (const std::vector<history::TPointF>& line : layout.Lines) {
    polyline.clear();
    polyline.reserve(static_cast<qsizetype>(line.size()));
    for (const history::TPointF& point : line) polyline.append({point.X, point.Y});
    painter.drawPolyline(polyline);
  }
  painter.restore();
}

THistoryChart::THistoryChart(const history::TRunHistory& history,
                             QWidget* parent)
    : QWidget(parent), history_(history), now_([] { return history::TInstant::Now(); }) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void THistoryChart::SetSpan(history::TSpan span) {
  span_ = span;
  update();
}

history::TChartLayout THistoryChart::LayOut() const {
  return history::LayOutChart(history_.Readings(), span_, now_(), width(),
                              height(), ChartMetrics(fontMetrics()));
}

void THistoryChart::paintEvent(QPaintEvent* /*e*/) {
  QPainter painter(this);
  drawn_ = LayOut();
  PaintChart(painter, drawn_, palette());
}

// ---- The window ----

THistoryWindow::THistoryWindow(history::TRunHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Window),
      history_(history),
      now_([] { return history::TInstant::Now(); }) {
  setWindowTitle(QString::fromUtf8(history::kHistoryTitle));

  auto* top = new QHBoxLayout;
  spans_ = new QButtonGroup(this);
  for (int i = 0; i < static_cast<int>(std::size(history::kSpans)); ++i) {
    auto* choice = new QRadioButton(QString::fromUtf8(history::SpanLabel(history::kSpans[i])), this);
    choice->setChecked(history::kSpans[i] == history::kDefaultSpan);
    spans_->addButton(choice, i);
    top->addWidget(choice);
  }
  top->addStretch(1);
  saveButton_ = new QPushButton(QString::fromUtf8(history::kSaveCsv), this);
  top->addWidget(saveButton_);

  auto* stats = new QHBoxLayout;
  current_ = AddStat(stats, history::kNow, QStringLiteral("now"));
  stats->addSpacing(24);
  minimum_ = AddStat(stats, history::kMinimum, QStringLiteral("minimum"));
  stats->addSpacing(24);
  maximum_ = AddStat(stats, history::kMaximum, QStringLiteral("maximum"));
  stats->addStretch(1);

  chart_ = new THistoryChart(history_, this);
  chart_->SetClock(now_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(stats);
  layout->addWidget(chart_, 1);
  resize(640, 360);

  connect(spans_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (!checked) return;
    chart_->SetSpan(history::kSpans[id]);
    Refresh();
  });
  connect(saveButton_, &QPushButton::clicked, this,
          [this] { Dispatch([this] { SaveCsv(); }); });

  history_.OnAdded = [this] { Refresh(); };
  // The span ends now: it moves on while no reading arrives.
  clockTimer_ = new QTimer(this);
  clockTimer_->setInterval(1000);
  connect(clockTimer_, &QTimer::timeout, this, [this] { Refresh(); });
  clockTimer_->start();
  Refresh();
}

THistoryWindow::~THistoryWindow() { history_.OnAdded = nullptr; }

THistoryWindow::TStat THistoryWindow::AddStat(QHBoxLayout* row,
                                              const char* caption,
                                              const QString& name) {
  TStat stat;
  auto* label = new QLabel(QString::fromUtf8(caption), this);
  stat.Value = new QLabel(this);
  stat.Value->setObjectName(name + QStringLiteral("Value"));
  QFont bold = stat.Value->font();
  bold.setBold(true);
  stat.Value->setFont(bold);
  stat.Time = new QLabel(this);
  stat.Time->setObjectName(name + QStringLiteral("Time"));
  label->setBuddy(stat.Value);
  row->addWidget(label);
  row->addWidget(stat.Value);
  row->addWidget(stat.Time);
  return stat;
}

void THistoryWindow::ShowStat(const TStat& stat,
                              const std::optional<history::TReading>& reading,
                              const history::TInstant& now) {
  stat.Value->setText(Q(history::SummaryValueText(reading)));
  stat.Time->setText(Q(history::SummaryTimeText(reading, now)));
}

void THistoryWindow::SetSpan(history::TSpan span) {
  const auto at = std::find(std::begin(history::kSpans), std::end(history::kSpans), span);
  QAbstractButton* choice = spans_->button(static_cast<int>(at - std::begin(history::kSpans)));
  if (choice != nullptr) choice->setChecked(true);  // shown when it toggles
}

void THistoryWindow::SetClock(std::function<history::TInstant()> now) {
  now_ = std::move(now);
  chart_->SetClock(now_);
  Refresh();
}

void THistoryWindow::Refresh() {
  const history::TInstant now = now_();
  const history::TSpanSummary summary =
      history::Summarize(history_.Readings(), chart_->Span(), now);
  ShowStat(current_, summary.Current, now);
  ShowStat(minimum_, summary.Minimum, now);
  ShowStat(maximum_, summary.Maximum, now);
  chart_->update();
}

void THistoryWindow::SaveCsv() {
  const QString path = AskSavePath(
      {this, DialogCaption(history::kSaveCsv), SuggestedCsvPath(), true});
  if (path.isEmpty()) return;
  if (history::TError error = history_.Export(path.toStdString())) {
    ShowFileError(this, Q(*error));
  }
}

}  // namespace btthermo::qt
