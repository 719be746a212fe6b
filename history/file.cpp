#include "file.h"

#include "sensor_link/serial_port.h"  // the system's error texts

namespace btthermo::history {

TError SystemFailure(unsigned long code) {
  std::string text = SystemSerialService().SystemErrorText(static_cast<DWORD>(code));
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace btthermo::history
