// Where the program keeps what it stores for the user: the data folder,
// and in it a folder per port.  (The documents folder the save dialogs
// suggest is in history_view.h.)
#pragma once

#include <string>
#include <string_view>

namespace btthermo::history {

// The program's data folder, whether or not it exists yet: on Linux
// $XDG_DATA_HOME/btthermo (an absolute XDG_DATA_HOME only), else
// ~/.local/share/btthermo; on Windows %LOCALAPPDATA%\btthermo (the known
// folder LocalAppData).  Platform twins: folders_posix.cpp, folders_win.cpp.
std::string DataFolder();

// The name of the folder a port's readings are kept in: the port name
// ("COM3" stays "COM3") with every byte that Linux or Windows does not take
// in a file name (a control character, '/', '\\', '<', '>', ':', '"',
// '|', '?', '*') made '_', and '_', '.' and ' ' trimmed from both ends (a
// name Windows would not keep), so "/dev/rfcomm0" is kept in "dev_rfcomm0".
// The name is never empty, "." or ".." ("port" stands in), and at most 64
// bytes long.  On Windows a name that the system keeps for a device gets a
// '_' after it (ReservedNameSafe): "COM3_".
std::string PortFolderName(std::string_view port);

// A file or folder name as this system takes it: on Windows, a device's
// name ("CON", "PRN", "AUX", "NUL", "COM0".."COM9", "LPT0".."LPT9", in any
// case, alone or before a '.') with a '_' after its device part, since
// Windows opens the device under such a name, whatever the folder; the
// name as it is elsewhere.  Platform twins: folders_posix.cpp,
// folders_win.cpp.
std::string ReservedNameSafe(std::string name);

}  // namespace btthermo::history
