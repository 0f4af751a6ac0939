// The stateless operations the commands call without the shared state: the
// two Random Factory generators and the review of imported shapes. Each is
// attached here when its module lands; until then it is empty and the
// command answers that it is not available.
#pragma once

#include "veltrix_app/app_state.hpp"

namespace veltrix::app {

const Factories& default_factories();

}  // namespace veltrix::app
