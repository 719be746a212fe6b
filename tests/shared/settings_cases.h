// Settings for the stores' round trips on both systems: every field away
// from its default, each number at an end of its range.
#pragma once

#include "settings/settings.h"

namespace btthermo::settings::cases {

inline TSettings Everything() {
  TSettings s;
  s.Port = "COM10";
  s.UpperLimit = 255;
  s.LowerLimit = 0;
  s.SilenceMinutes = 1440;
  s.KeepDays = 366;
  s.TrayIcon = true;
  s.MinimizeToTray = true;
  s.Autostart = true;
  s.StartMinimized = true;
  return s;
}

}  // namespace btthermo::settings::cases
