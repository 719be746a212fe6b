#include "history_view.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "local_time.h"
#include "reading_store.h"
#include "texts.h"

namespace btthermo::history {

namespace {

TSummaryLine Line(const char* caption, const std::optional<TReading>& reading,
                  const TInstant& now) {
  return {caption, SummaryValueText(reading), SummaryTimeText(reading, now)};
}

// The folder and the name joined with the platform's separator.
std::string Join(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  if (folder.empty()) return name;
  if (folder.back() == '/' || folder.back() == separator) return folder + name;
  return folder + separator + name;
}

// A bucket longer than any span: one pass for the extremes and the first
// minute, without a bucket per minute.
constexpr std::chrono::minutes kWholeSpanBucket{1440 * 366 * 100};

}  // namespace

TTimeRange ShownRange(const TRunHistory& history, TSpan span, const TInstant& now) {
  if (DrawsReadings(span)) {
    TTimeRange range;
    history.ReadReadings(
        [&](const TReadings& readings) { range = SpanRange(readings, span, now); });
    return range;
  }
  if (const auto length = SpanLength(span)) return {now.Wall - *length, now.Wall};
  // "Всё время": from the first minute kept.
  TTimeRange range{now.Wall - std::chrono::minutes(1), now.Wall};
  const TSummarySpan all = history.SummarizeSpan(TTime::min(), now.Wall, kWholeSpanBucket);
  if (!all.Buckets.empty() && all.First) range.From = std::min(range.From, *all.First);
  return range;
}

TSummaryView SummaryView(const TRunHistory& history, TSpan span, const TInstant& now) {
  TSpanSummary summary;
  if (DrawsReadings(span)) {
    history.ReadReadings(
        [&](const TReadings& readings) { summary = Summarize(readings, span, now); });
  } else {
    summary.Current = history.Latest();
    const TTimeRange range = ShownRange(history, span, now);
    const TSummarySpan shown = history.SummarizeSpan(range.From, range.To, kWholeSpanBucket);
    if (shown.Lowest) summary.Minimum = TReading{shown.Lowest->Minute, shown.Lowest->Min};
    if (shown.Highest) summary.Maximum = TReading{shown.Highest->Minute, shown.Highest->Max};
  }
  return {Line(kNow, summary.Current, now), Line(kMinimum, summary.Minimum, now),
          Line(kMaximum, summary.Maximum, now)};
}

TChartLayout ChartView(const TRunHistory& history, TSpan span, const TInstant& now, int width,
                       int height, const TChartMetrics& metrics) {
  if (DrawsReadings(span)) {
    TChartLayout layout;
    history.ReadReadings([&](const TReadings& readings) {
      layout = LayOutChart(readings, span, now, width, height, metrics, history.Marks());
    });
    return layout;
  }
  const TTimeRange range = ShownRange(history, span, now);
  const std::chrono::minutes bucket =
      SummaryBucket(std::chrono::ceil<std::chrono::seconds>(range.To - range.From), width);
  const TSummarySpan shown = history.SummarizeSpan(range.From, range.To, bucket);
  return LayOutSummaryChart(shown.Buckets, bucket, range.From, range.To, width, height, metrics,
                            history.Marks());
}

std::string StoreLine(const TRunHistory& history) {
  const TReadingStore* store = history.Store();
  if (store == nullptr) return {};
  const TError failing = store->Failing();
  if (!failing) return {};
  return std::string(kStoreNotWritten) + ": " + *failing;
}

std::vector<TSpanChoice> SpanChoices(TSpan current) {
  std::vector<TSpanChoice> choices;
  for (const TSpan span : kSpans) choices.push_back({span, SpanLabel(span), span == current});
  return choices;
}

std::string DialogCaption(const char* commandText) {
  std::string caption = commandText;
  const std::string ellipsis = "…";
  if (caption.size() >= ellipsis.size() &&
      caption.compare(caption.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
    caption.resize(caption.size() - ellipsis.size());
  }
  return caption;
}

std::string SuggestedFileName(TTime now) {
  const TLocalTime local = LocalTime(now);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.Year % 10000, local.Month % 100,
                local.Day % 100);
  return std::string(kFilePrefix) + date + kFileSuffix;
}

TSaveRequest ExportRequest(TTime now) {
  return {DialogCaption(kSaveCsv), Join(DocumentsFolder(), SuggestedFileName(now)), true};
}

TSaveRequest LogRequest(TTime now) {
  return {DialogCaption(kMenuStartLog), Join(DocumentsFolder(), SuggestedFileName(now)), false};
}

std::optional<std::string> XdgDocumentsDir(const char* environmentValue,
                                           const std::optional<std::string>& userDirs,
                                           const std::string& home) {
  std::optional<std::string> value;
  if (environmentValue != nullptr && *environmentValue != '\0') {
    value = environmentValue;
  } else if (userDirs) {
    // Lines of the form XDG_DOCUMENTS_DIR="$HOME/Documents"; the last wins.
    std::size_t start = 0;
    while (start < userDirs->size()) {
      std::size_t end = userDirs->find('\n', start);
      if (end == std::string::npos) end = userDirs->size();
      std::string line = userDirs->substr(start, end - start);
      start = end + 1;
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      line.erase(0, first);
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (line.compare(0, key.size(), key) != 0) continue;
      std::string text = line.substr(key.size());
      while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
      }
      value = text;
    }
  }
  if (!value || value->empty()) return std::nullopt;
  std::string path = *value;
  if (path.compare(0, 5, "$HOME") == 0) path = home + path.substr(5);
  if (path.empty() || path.front() != '/') return std::nullopt;  // must be absolute
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string homeTrimmed = home;
  while (homeTrimmed.size() > 1 && homeTrimmed.back() == '/') homeTrimmed.pop_back();
  if (path == homeTrimmed) return std::nullopt;
  return path;
}

TMessage FileErrorMessage(const std::string& systemError) { return {kFileErrorTitle, systemError}; }

TMessage StoreErrorMessage(const std::string& systemError) {
  return {kStoreErrorTitle, std::string(kStoreNotWritten) + ": " + systemError};
}

TRect ErrorBoxPlace(int width, int height, const TRect& window, const TRect& value,
                    const TRect& screen) {
  // `along`, moved so that `size` from it lies within [from, to).
  const auto kept = [](int along, int size, int from, int to) {
    return std::max(from, std::min(along, to - size));
  };
  const auto fits = [&](const TRect& box) {
    return box.Left >= screen.Left && box.Top >= screen.Top && box.Right() <= screen.Right() &&
           box.Bottom() <= screen.Bottom();
  };
  // Below, above, right of, left of `by`.
  const auto around = [&](const TRect& by) {
    const int x = kept(by.Left + (by.Width - width) / 2, width, screen.Left, screen.Right());
    const int y = kept(by.Top + (by.Height - height) / 2, height, screen.Top, screen.Bottom());
    return std::vector<TRect>{{x, by.Bottom(), width, height},
                              {x, by.Top - height, width, height},
                              {by.Right(), y, width, height},
                              {by.Left - width, y, width, height}};
  };
  for (const TRect& by : {window, value}) {
    for (const TRect& box : around(by)) {
      if (fits(box)) return box;
    }
  }
  const TRect below = around(window).front();
  return {below.Left, kept(below.Top, height, screen.Top, screen.Bottom()), width, height};
}

void StartOrStopLog(TRunHistory& history, const TDialogs& dialogs) {
  if (history.Logging()) {
    history.StopLog();
    return;
  }
  const std::optional<std::string> path =
      dialogs.AskSavePath ? dialogs.AskSavePath(LogRequest(TClock::now())) : std::nullopt;
  if (!path || path->empty()) return;
  if (TError error = history.StartLog(*path)) {
    if (dialogs.ShowError) dialogs.ShowError(FileErrorMessage(*error));
  }
}

void ExportSpan(TRunHistory& history, TSpan span, const TInstant& now, const TDialogs& dialogs) {
  if (history.Exporting().Running()) return;
  const std::optional<std::string> path =
      dialogs.AskSavePath ? dialogs.AskSavePath(ExportRequest(now.Wall)) : std::nullopt;
  if (!path || path->empty()) return;
  const TTimeRange range = ShownRange(history, span, now);
  history.StartExport(range.From, range.To, *path);
}

TExportView ExportView(TRunHistory& history, const TDialogs& dialogs) {
  TExportJob& job = history.Exporting();
  if (job.Running()) {
    return {kExportProgress + std::to_string(job.RowsWritten()), false, true};
  }
  if (const std::optional<TExportOutcome> outcome = job.TakeOutcome()) {
    if (outcome->Error && dialogs.ShowError) dialogs.ShowError(FileErrorMessage(*outcome->Error));
  }
  return {};
}

void FollowExport(TRunHistory& history) { history.SetExportFollowed(true); }

void LeaveExport(TRunHistory& history) { history.SetExportFollowed(false); }

void ReportExport(TRunHistory& history, const TDialogs& dialogs) {
  if (!history.ExportFollowed()) ExportView(history, dialogs);
}

void CancelExport(TRunHistory& history) { history.Exporting().Cancel(); }

}  // namespace btthermo::history
