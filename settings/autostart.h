// Starting the program with the user's session ("Запускать вместе с
// системой").  Platform twins: autostart_posix.cpp writes the XDG autostart
// entry $XDG_CONFIG_HOME/autostart/btthermo.desktop; autostart_win.cpp the
// value "btthermo" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
#pragma once

#include <string>

#include "history/file.h"

namespace btthermo::settings {

// The argument that starts the program minimised.
inline constexpr const char* kMinimizedArgument = "--minimized";

// The path of the program running now (UTF-8); empty when unknown.
std::string RunningProgramPath();

// The command line that starts `program`, with kMinimizedArgument when
// minimized.  Linux: the Exec value of a desktop entry, the path quoted and
// escaped by the Desktop Entry rules; Windows: the path in double quotes.
std::string AutostartCommand(const std::string& program, bool minimized);

// Where the entry lives: the .desktop file's path, or the Run key's value
// name after the key.
std::string AutostartLocation();

// Writes the entry for `program` (on) or removes it (off; no entry is no
// error).  The system's error text when it could not.
btthermo::TError SetAutostart(bool on, const std::string& program, bool minimized);

// The entry's command line as it stands; empty when there is none.
std::string AutostartEntry();

}  // namespace btthermo::settings
