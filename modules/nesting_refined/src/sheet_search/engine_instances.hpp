// The generic engine's run over the sheet search, declared as instantiated in
// parts by the sheet_search/engine_part_*.cpp units (see engine_parts.hpp). Units
// that run the engine over SheetSearchEngineProblem include this header.
#pragma once

#include "engine_parts.hpp"
#include "sheet_search/sheet_search_engine.hpp"

namespace nesting {
NESTING_ENGINE_PARTS(extern template, ::nesting::rect_refined::SheetSearchEngineProblem)
}  // namespace nesting
