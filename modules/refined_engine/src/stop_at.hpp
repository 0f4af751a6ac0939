// The stop tests with an explicit reading of the clock, so that a test can
// place the time limit's edge exactly; the engine itself reads the clock.
#pragma once

#include "refined_engine/stop.hpp"

namespace nesting::refined {

bool search_should_stop_at(StopClock& clock, const RunPlan& plan, WorkerStatistics& stats, MonoClock::time_point now);
bool worker_should_stop_at(StopClock& clock, const RunPlan& plan, WorkerStatistics& stats, MonoClock::time_point now);

}  // namespace nesting::refined
