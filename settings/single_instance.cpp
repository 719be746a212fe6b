#include "single_instance.h"

namespace btthermo::settings {

TStartAction StartAction(bool anotherRuns, bool minimizedArgument) {
  if (!anotherRuns) return TStartAction::kRun;
  // A start with the session (the autostart entry) finds the copy the user
  // has already started: its window stays where the user put it.
  return minimizedArgument ? TStartAction::kEnd : TStartAction::kShowRunning;
}

}  // namespace btthermo::settings
