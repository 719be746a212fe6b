#include "run_history.h"

namespace btthermo::history {

TError TRunHistory::Add(TTime time, int celsius, std::optional<TSteadyTime> steady) {
  readings_.Append(time, celsius, steady);
  log_.Append(TReading{time, celsius, steady});
  if (OnAdded) OnAdded();
  return log_.TakeError();
}

void TRunHistory::SetLimits(std::optional<int> upper, std::optional<int> lower) {
  if (marks_.UpperLimit == upper && marks_.LowerLimit == lower) return;
  marks_.UpperLimit = upper;
  marks_.LowerLimit = lower;
  if (OnAdded) OnAdded();
}

void TRunHistory::AddAlarmStart(TTime time) {
  auto& starts = marks_.AlarmStarts;
  if (starts.size() >= kMostAlarmStarts) starts.erase(starts.begin());
  starts.push_back(time);
  if (OnAdded) OnAdded();
}

}  // namespace btthermo::history
