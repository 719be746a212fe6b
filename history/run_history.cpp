#include "run_history.h"

namespace btthermo::history {

TError TRunHistory::Add(TTime time, int celsius) {
  readings_.Append(time, celsius);
  TError error = log_.Append(TReading{time, celsius});
  if (OnAdded) OnAdded();
  return error;
}

}  // namespace btthermo::history
