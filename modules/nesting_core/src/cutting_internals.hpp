// The reference form of the cut-plan search: every region sorted afresh and
// all its candidates ranked. It gives the same plans as sheet_cut_plan with
// more work; the module's tests hold the two against each other.
#pragma once

#include <cstdint>

#include "nesting_core/cutting.hpp"

namespace nesting {

SheetCutPlan sheet_cut_plan_by_full_search(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf);

}  // namespace nesting
