#include "single_instance.h"

namespace btthermo::settings {

TStartAction StartAction(bool anotherRuns, bool minimizedArgument) {
  if (!anotherRuns) return TStartAction::kRun;
  // A start with the session (the autostart entry) finds the copy the user
  // has already started: its window stays where the user put it.
  return minimizedArgument ? TStartAction::kEnd : TStartAction::kShowRunning;
}

// The claim itself (Claim, Release) is each platform's.
TInstanceClaim::TInstanceClaim(const std::string& folder, const std::string& name)
    : folder_(folder), name_(name) {
  Claim();
}

void TInstanceClaim::Retake() {
  Release();
  anotherRuns_ = false;
  failure_ = std::nullopt;
  Claim();
}

TInstanceClaim::~TInstanceClaim() { Release(); }

std::optional<int> HandOver(TInstanceClaim& claim, bool minimizedArgument,
                            btthermo::TError& failure) {
  switch (StartAction(claim.AnotherRuns(), minimizedArgument)) {
    case TStartAction::kRun:
      return std::nullopt;
    case TStartAction::kEnd:
      return 0;
    case TStartAction::kShowRunning:
      failure = claim.AskToShow();
      if (!failure) return 0;
      // A copy that was ending gives up its claim after its socket or
      // window: this start then runs in its place rather than leave none.
      claim.Retake();
      if (claim.AnotherRuns()) return 1;
      failure = std::nullopt;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace btthermo::settings
