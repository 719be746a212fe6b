#include "single_instance.h"

namespace btthermo::settings {

TStartAction StartAction(bool anotherRuns, bool minimizedArgument) {
  if (!anotherRuns) return TStartAction::kRun;
  // A start with the session (the autostart entry) finds the copy the user
  // has already started: its window stays where the user put it.
  return minimizedArgument ? TStartAction::kEnd : TStartAction::kShowRunning;
}

std::optional<int> HandOver(const TInstanceClaim& claim, bool minimizedArgument,
                            history::TError& failure) {
  switch (StartAction(claim.AnotherRuns(), minimizedArgument)) {
    case TStartAction::kRun:
      return std::nullopt;
    case TStartAction::kEnd:
      return 0;
    case TStartAction::kShowRunning:
      failure = claim.AskToShow();
      return failure ? 1 : 0;
  }
  return std::nullopt;
}

}  // namespace btthermo::settings
