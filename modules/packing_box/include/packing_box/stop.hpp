// The stop of box decoding and compaction is the job's stop token (its
// cancel flag and deadline, nesting_common/stop.hpp). Readers only look at
// it; any number of decodes may share one.
#pragma once

#include "nesting_common/stop.hpp"

namespace nesting {

// True when the flag is present and set, or the deadline is present and
// reached. The flag is read first.
// The clock is read only when there is a deadline: the decoder asks once per
// extreme point, and a clock read costs more than the rest of that step.
inline bool stop_requested(const StopToken& stop) {
  return stop.cancel_requested() || (stop.deadline && stop.deadline_passed());
}

}  // namespace nesting
