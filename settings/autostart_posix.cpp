#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "autostart.h"
#include "folders.h"
#include "texts.h"
#include "base/error.h"

namespace btthermo::settings {

namespace {

// One argument of an Exec line: in double quotes, with '"', '`', '$' and
// '\' escaped by a backslash; then the string escape of the file format
// doubles every backslash, and '%' (a field code) is written "%%".
std::string ExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '%') {
      escaped += "%%";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string RunningProgramPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::string AutostartCommand(const std::string& program, bool minimized) {
  std::string command = ExecArgument(program);
  if (minimized) command += std::string(" ") + kMinimizedArgument;
  return command;
}

std::string AutostartLocation() { return ConfigFolder() + "/autostart/btthermo.desktop"; }

btthermo::TError SetAutostart(bool on, const std::string& program, bool minimized) {
  const std::string path = AutostartLocation();
  if (!on) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return SystemErrorText(static_cast<unsigned long>(errno));
    }
    return std::nullopt;
  }
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=btthermo\n"
      "Comment=" +
      std::string(kAutostartComment) +
      "\n"
      "Exec=" +
      AutostartCommand(program, minimized) +
      "\n"
      "Icon=io.github.btthermo\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return ReplaceFile(path, entry);
}

std::string AutostartEntry() {
  std::string text;
  if (history::ReadWholeFile(AutostartLocation(), text)) return {};
  const std::string key = "\nExec=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace btthermo::settings
