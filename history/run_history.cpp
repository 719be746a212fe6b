#include "run_history.h"

namespace btthermo::history {

TError TRunHistory::Add(TTime time, int celsius) {
  readings_.Append(time, celsius);
  log_.Append(TReading{time, celsius});
  if (OnAdded) OnAdded();
  return log_.TakeError();
}

}  // namespace btthermo::history
