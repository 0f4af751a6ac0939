// The generic engine's run over the layout problem, declared as instantiated in
// parts by the layout/engine_part_*.cpp units (see engine_parts.hpp). Units
// that run the engine over LayoutEngineProblem include this header.
#pragma once

#include "engine_parts.hpp"
#include "layout/engine_problem.hpp"

namespace nesting {
NESTING_ENGINE_PARTS(extern template, ::nesting::rect_refined::LayoutEngineProblem)
}  // namespace nesting
