#include "run_history.h"

namespace btthermo::history {

TError TRunHistory::Add(TTime time, int celsius, std::optional<TSteadyTime> steady) {
  readings_.Append(time, celsius, steady);
  TError error = log_.Append(TReading{time, celsius, steady});
  if (OnAdded) OnAdded();
  return error;
}

}  // namespace btthermo::history
