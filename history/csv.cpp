#include "csv.h"

#include "local_time.h"

namespace btthermo::history {

std::string CsvRow(const TReading& reading) {
  return IsoLocalTime(reading.Time) + ',' + std::to_string(reading.Celsius) + '\n';
}

TError ExportCsv(const std::string& path, const TReadings& readings) {
  TFile file;
  if (TError error = file.Open(path, TFile::TMode::Replace)) return error;
  std::string chunk = std::string(kCsvHeader) + '\n';
  for (const TReading reading : readings.All()) {
    chunk += CsvRow(reading);
    if (chunk.size() >= (1 << 16)) {
      if (TError error = file.Write(chunk)) return error;
      chunk.clear();
    }
  }
  if (TError error = file.Write(chunk)) return error;
  if (TError error = file.Sync()) return error;
  return file.Close();
}

TError TCsvLog::Start(const std::string& path) {
  Stop();
  path_ = path;
  if (TError error = file_.Open(path, TFile::TMode::Append)) return error;
  size_ = file_.InitialSize();
  if (size_ == 0) {
    const std::string header = std::string(kCsvHeader) + '\n';
    TError error = file_.Write(header);
    if (!error) error = file_.Sync();
    if (error) {
      file_.Close();
      return error;
    }
    size_ = header.size();
  }
  return std::nullopt;
}

TError TCsvLog::Append(const TReading& reading) {
  if (!file_.IsOpen()) return std::nullopt;
  const std::string row = CsvRow(reading);
  TError error = file_.Write(row);
  if (!error) error = file_.Sync();
  if (error) {
    file_.Truncate(size_);
    file_.Close();
    return error;
  }
  size_ += row.size();
  return std::nullopt;
}

std::optional<std::vector<TReading>> ParseCsv(std::string_view text) {
  std::vector<TReading> readings;
  bool header = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (header) {
      if (line != kCsvHeader) return std::nullopt;
      header = false;
      continue;
    }
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto time = ParseIsoTime(line.substr(0, comma));
    const std::string_view value = line.substr(comma + 1);
    if (!time || value.empty() || value.size() > 3) return std::nullopt;
    int celsius = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      celsius = celsius * 10 + (c - '0');
    }
    if (celsius > 255) return std::nullopt;
    readings.push_back({*time, celsius});
  }
  if (header) return std::nullopt;
  return readings;
}

std::optional<std::vector<TReading>> ReadCsv(const std::string& path) {
  std::string text;
  if (ReadWholeFile(path, text)) return std::nullopt;
  return ParseCsv(text);
}

}  // namespace btthermo::history
