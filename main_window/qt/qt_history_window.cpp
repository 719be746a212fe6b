#include "qt_history_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QPointer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "qt_controls.h"
#include "history/chart_canvas.h"
#include "history/texts.h"
#include "qt_form.h"

namespace btthermo::qt {

namespace {

// ---- Save dialogs ----

QString DialogSavePath(const TSaveDialogRequest& request) {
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

QString AskSavePath(const TSaveDialogRequest& request) {
  return Asker() ? Asker()(request) : QString();
}

btthermo::TDialogs DialogsFor(QWidget* owner) {
  QPointer<QWidget> parent(owner);
  btthermo::TDialogs dialogs;
  dialogs.AskSavePath =
      [parent](const btthermo::TSaveRequest& request) -> std::optional<std::string> {
    const QString path = AskSavePath(
        {parent, Q(request.Caption), Q(request.SuggestedPath), request.ConfirmOverwrite});
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  };
  dialogs.ShowError = [parent](const btthermo::TMessage& message) { ShowError(parent, message); };
  return dialogs;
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

QColor Color(const btthermo::TRgb& rgb) { return QColor(rgb.R, rgb.G, rgb.B); }

QRect Rect(const history::TRect& r) { return {r.Left, r.Top, r.Width, r.Height}; }

QPolygonF Points(const std::vector<history::TPointF>& points) {
  QPolygonF polygon;
  polygon.reserve(static_cast<qsizetype>(points.size()));
  for (const history::TPointF& point : points) polygon.append({point.X, point.Y});
  return polygon;
}

// The chart's canvas over a painter: cosmetic one-pixel pens, no
// antialiasing, the text in the painter's font.  The painter's state is
// saved while the canvas lives and restored when it goes.
class TPainterCanvas final : public history::TChartCanvas {
 public:
  explicit TPainterCanvas(QPainter& painter) : painter_(painter) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setBrush(Qt::NoBrush);
  }
  ~TPainterCanvas() override { painter_.restore(); }
  TPainterCanvas(const TPainterCanvas&) = delete;
  TPainterCanvas& operator=(const TPainterCanvas&) = delete;

  void FillRect(const history::TRect& box, btthermo::TRgb color) override {
    painter_.fillRect(Rect(box), Color(color));
  }

  void Line(const history::TLine& line, btthermo::TRgb color) override {
    SetPen(color);
    painter_.drawLine(QLineF(line.From.X, line.From.Y, line.To.X, line.To.Y));
  }

  void Polyline(const std::vector<history::TPointF>& points, btthermo::TRgb color) override {
    SetPen(color);
    painter_.drawPolyline(Points(points));
  }

  void Polygon(const std::vector<history::TPointF>& points, btthermo::TRgb fill,
               std::optional<btthermo::TRgb> outline) override {
    if (outline) {
      SetPen(*outline);
    } else {
      painter_.setPen(Qt::NoPen);
      pen_.reset();
    }
    painter_.setBrush(Color(fill));
    painter_.drawPolygon(Points(points));
    painter_.setBrush(Qt::NoBrush);
  }

  void Text(const history::TChartLabel& label, btthermo::TRgb color) override {
    SetPen(color);
    int align = Qt::AlignVCenter | Qt::TextDontClip | Qt::TextSingleLine;
    switch (label.Align) {
      case history::TAlign::kLeft:
        align |= Qt::AlignLeft;
        break;
      case history::TAlign::kCenter:
        align |= Qt::AlignHCenter;
        break;
      case history::TAlign::kRight:
        align |= Qt::AlignRight;
        break;
    }
    painter_.drawText(Rect(label.Box), align, Q(label.Text));
  }

 private:
  void SetPen(btthermo::TRgb color) {
    if (pen_ == color) return;
    painter_.setPen(QPen(Color(color), 0));
    pen_ = color;
  }

  QPainter& painter_;
  std::optional<btthermo::TRgb> pen_;  // the colour of the pen set, if one is
};

}  // namespace

void PaintChart(QPainter& painter, const history::TChartLayout& layout, const QRect& widget,
                double scale) {
  TPainterCanvas canvas(painter);
  history::StrokeChart(canvas, layout,
                       {widget.left(), widget.top(), widget.width(), widget.height()}, scale);
}

THistoryChart::THistoryChart(const history::TRunHistory& history, QWidget* parent)
    : QWidget(parent), history_(history), now_([] { return history::TInstant::Now(); }) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void THistoryChart::SetSpan(history::TSpan span) {
  span_ = span;
  update();
}

history::TChartLayout THistoryChart::LayOut() const {
  return history::ChartView(history_, span_, now_(), width(), height(),
                            ChartMetrics(fontMetrics()));
}

void THistoryChart::paintEvent(QPaintEvent* /*e*/) {
  QPainter painter(this);
  drawn_ = LayOut();
  PaintChart(painter, drawn_, rect(), logicalDpiX() / 96.0);
}

// ---- The window ----

THistoryWindow::THistoryWindow(history::TRunHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Window),
      history_(history),
      now_([] { return history::TInstant::Now(); }) {
  setWindowTitle(QString::fromUtf8(history::kHistoryTitle));

  const history::THistoryRows& rows = history::kHistoryRows;
  auto* top = new QHBoxLayout;
  top->setSpacing(rows.Gap);
  spans_ = new QButtonGroup(this);
  int id = 0;
  for (const history::TSpanChoice& span : history::SpanChoices(history::kDefaultSpan)) {
    auto* choice = new QRadioButton(Q(span.Label), this);
    choice->setChecked(span.Checked);
    spans_->addButton(choice, id++);
    top->addWidget(choice);
  }
  top->addStretch(1);

  auto* stats = new QHBoxLayout;
  stats->setSpacing(rows.TextGap);
  // Between the values: the least always, the rest while the row has room.
  const auto spaceBetween = [&] {
    stats->addSpacing(rows.LeastStatSpacing - rows.TextGap);
    stats->addSpacerItem(new QSpacerItem(rows.StatSpacing - rows.LeastStatSpacing, 0,
                                         QSizePolicy::Preferred, QSizePolicy::Minimum));
  };
  const history::TSummaryView captions =
      history::SummaryView(history_, history::kDefaultSpan, now_());
  current_ = AddStat(stats, captions.Now.Caption, QStringLiteral("now"));
  spaceBetween();
  minimum_ = AddStat(stats, captions.Minimum.Caption, QStringLiteral("minimum"));
  spaceBetween();
  maximum_ = AddStat(stats, captions.Maximum.Caption, QStringLiteral("maximum"));
  stats->addStretch(1);
  // The seven spans take the top row; the export goes with the values.
  saveButton_ = new QPushButton(QString::fromUtf8(history::kSaveCsv), this);
  stats->addWidget(saveButton_);

  chart_ = new THistoryChart(history_, this);
  chart_->SetClock(now_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(rows.Margin, rows.Margin, rows.Margin, rows.Margin);
  layout->setSpacing(rows.Gap);
  layout->addLayout(top);
  layout->addLayout(stats);
  layout->addWidget(chart_, 1);
  storeLine_ = new QLabel(this);
  storeLine_->setObjectName(QStringLiteral("storeLine"));
  storeLine_->setWordWrap(true);
  storeLine_->setStyleSheet(QStringLiteral("color: #c00000"));
  storeLine_->hide();
  layout->addWidget(storeLine_);
  exportLine_ = new QLabel(this);
  exportLine_->setObjectName(QStringLiteral("exportLine"));
  exportLine_->hide();
  layout->addWidget(exportLine_);
  resize(rows.ClientWidth, rows.ClientHeight);

  connect(spans_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (!checked) return;
    chart_->SetSpan(history::SpanChoices(chart_->Span())[static_cast<std::size_t>(id)].Span);
    Refresh();
  });
  connect(saveButton_, &QPushButton::clicked, this, [this] { Dispatch([this] { SaveCsv(); }); });

  // Escape closes the window, as a dialog's would.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  history_.OnAdded = [this] { Refresh(); };
  // The span ends now: it moves on while no reading arrives.
  clockTimer_ = new QTimer(this);
  clockTimer_->setInterval(1000);
  connect(clockTimer_, &QTimer::timeout, this, [this] { Refresh(); });
  clockTimer_->start();
  exportTimer_ = new QTimer(this);
  exportTimer_->setInterval(static_cast<int>(history::kExportPollInterval.count()));
  connect(exportTimer_, &QTimer::timeout, this, [this] { Dispatch([this] { ShowExport(); }); });
  Refresh();
  history::FollowExport(history_);
  ShowExport();  // one an earlier window left may still be ending
}

THistoryWindow::~THistoryWindow() {
  history_.OnAdded = nullptr;
  history::LeaveExport(history_);  // it writes on; the main window reports its end
}

THistoryWindow::TStat THistoryWindow::AddStat(QHBoxLayout* row, const std::string& caption,
                                              const QString& name) {
  TStat stat;
  auto* label = new QLabel(Q(caption), this);
  label->setObjectName(name + QStringLiteral("Caption"));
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

void THistoryWindow::ShowStat(const TStat& stat, const history::TSummaryLine& line) {
  stat.Value->setText(Q(line.Value));
  stat.Time->setText(Q(line.Time));
}

void THistoryWindow::SetSpan(history::TSpan span) {
  const std::vector<history::TSpanChoice> choices = history::SpanChoices(span);
  int id = 0;
  while (id < static_cast<int>(choices.size()) && !choices[static_cast<std::size_t>(id)].Checked)
    ++id;
  QAbstractButton* choice = spans_->button(id);
  if (choice != nullptr) choice->setChecked(true);  // shown when it toggles
}

void THistoryWindow::SetClock(std::function<history::TInstant()> now) {
  now_ = std::move(now);
  chart_->SetClock(now_);
  Refresh();
}

void THistoryWindow::Refresh() {
  const history::TSummaryView summary = history::SummaryView(history_, chart_->Span(), now_());
  ShowStat(current_, summary.Now);
  ShowStat(minimum_, summary.Minimum);
  ShowStat(maximum_, summary.Maximum);
  const std::string storeLine = history::StoreLine(history_);
  storeLine_->setText(Q(storeLine));
  storeLine_->setVisible(!storeLine.empty());
  chart_->update();
}

void THistoryWindow::SaveCsv() {
  history::ExportSpan(history_, chart_->Span(), now_(), DialogsFor(this));
  ShowExport();
}

void THistoryWindow::ShowExport() {
  const history::TExportView view = history::ExportView(history_, DialogsFor(this));
  exportLine_->setText(Q(view.Line));
  exportLine_->setVisible(!view.Line.empty());
  saveButton_->setEnabled(view.CanSave);
  if (view.Running && !exportTimer_->isActive()) exportTimer_->start();
  if (!view.Running) exportTimer_->stop();
}

}  // namespace btthermo::qt
