/*
 * Turns the port names the system reports into the tail of the selector's list: names are reduced
 * to numbers, filtered, ordered and spelled afresh, and the result replaces whatever followed the
 * last fixed entry.
 */
#include "port_list.h"

#include <algorithm>
#include <set>

#include "port_identity.h"
#include "serial_port.h"

namespace btthermo {

std::vector<std::string> PortsAboveListed(const std::vector<std::string>& names) {
  std::set<int> numbers;
  for (const std::string& name : names) {
    const int number = ComPortNumber(name);
    // The set orders by number and drops repeats: "COM12", " com11 ", "COM12" give COM11, COM12.
    // Unreadable names count as 0 and fail this test too.
    if (number > kListedPorts) numbers.insert(number);
  }
  std::vector<std::string> ports;
  for (const int number : numbers) ports.push_back(PortName(number));
  return ports;
}

std::vector<std::string> WithPortsAboveListed(std::vector<std::string> entries,
                                              const std::vector<std::string>& above) {
  const std::string last = PortName(kListedPorts);
  const auto end = std::find(entries.begin(), entries.end(), last);
  if (end == entries.end()) return entries;
  // Dropping the old tail first keeps repeated merges from piling up ports.
  entries.erase(end + 1, entries.end());
  entries.insert(entries.end(), above.begin(), above.end());
  return entries;
}

std::vector<std::string> SystemPortsAboveListed(const bluetooth::TAssignments& assigned) {
  return PortsAboveListed(SystemPortNames(assigned));
}

}  // namespace btthermo
