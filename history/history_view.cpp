#include "history_view.h"

#include <cstdio>
#include <exception>

#include "local_time.h"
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

}  // namespace

TSummaryView SummaryView(const TReadings& readings, TSpan span, const TInstant& now) {
  const TSpanSummary summary = Summarize(readings, span, now);
  return {Line(kNow, summary.Current, now), Line(kMinimum, summary.Minimum, now),
          Line(kMaximum, summary.Maximum, now)};
}

TChartLayout ChartView(const TRunHistory& history, TSpan span, const TInstant& now,
                       int width, int height, const TChartMetrics& metrics) {
  return LayOutChart(history.Readings(), span, now, width, height, metrics, history.Marks());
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
  return {DialogCaption(kMenuStartLog), Join(DocumentsFolder(), SuggestedFileName(now)),
          false};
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

TMessage FileErrorMessage(const std::string& systemError) {
  return {kFileErrorTitle, systemError};
}

TMessage StoreErrorMessage(const std::string& systemError) {
  return {kStoreNotWritten, systemError};
}

TMessage ExceptionMessage(const std::string& what) { return {kErrorTitle, what}; }

std::optional<TMessage> RunHandler(const std::function<void()>& handler) {
  try {
    handler();
    return std::nullopt;
  } catch (const std::exception& e) {
    return ExceptionMessage(e.what());
  } catch (...) {
    return ExceptionMessage(kUnknownError);
  }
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

void ExportRun(const TRunHistory& history, const TDialogs& dialogs) {
  const std::optional<std::string> path =
      dialogs.AskSavePath ? dialogs.AskSavePath(ExportRequest(TClock::now())) : std::nullopt;
  if (!path || path->empty()) return;
  if (TError error = history.Export(*path)) {
    if (dialogs.ShowError) dialogs.ShowError(FileErrorMessage(*error));
  }
}

}  // namespace btthermo::history
