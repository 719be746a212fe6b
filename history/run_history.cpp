#include "run_history.h"

namespace btthermo::history {

TError TRunHistory::Add(TTime time, int celsius, std::optional<TSteadyTime> steady) {
  readings_.Append(time, celsius, steady);
  log_.Append(TReading{time, celsius, steady});
  if (OnAdded) OnAdded();
  return log_.TakeError();
}

}  // namespace btthermo::history
