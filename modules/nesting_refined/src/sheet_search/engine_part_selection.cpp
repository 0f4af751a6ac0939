// The generic engine over the sheet search: one part of its run (see engine_parts.hpp).
#include "sheet_search/engine_instances.hpp"

namespace nesting {
NESTING_ENGINE_PART_SELECTION(template, ::nesting::rect_refined::SheetSearchEngineProblem)
}  // namespace nesting
