// The generic engine over the layout problem: one part of its run (see engine_parts.hpp).
#include "layout/engine_instances.hpp"

namespace nesting {
NESTING_ENGINE_PART_SEARCH(template, ::nesting::rect_refined::LayoutEngineProblem)
}  // namespace nesting
