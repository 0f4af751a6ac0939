// Leftovers classification of a group of sheets: before the sheet search
// re-packs the parts of some sheets it asks the native leftovers-portfolio
// classifier which searches suit that sub-problem (the group's parts on a
// given number of bins). Answers are cached on the problem by the parts per
// type and the number of bins, so one sub-problem is classified once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sheet_search/sheet_search_problem.hpp"

namespace nesting::rect_refined {

// How the number of bins is found: from the stock's limit and the allowed
// extra sheets, or from a bound the caller gives on the whole plan.
enum class ClassifyMode : std::uint8_t { ExtraSheets = 0, Bound = 1 };

// The flags of the group, or none (empty group, a stop, no room for a bin,
// an unknown index or part type, or a native failure, which is recorded).
// `bound` is read in ClassifyMode::Bound only.
std::optional<LeftoversPortfolioFlags> classify_sheet_group(const SheetSearchProblem& problem,
                                                            const SheetSearchState& state,
                                                            const std::vector<std::size_t>& sheet_indices,
                                                            std::uint64_t extra_sheets, ClassifyMode mode,
                                                            std::uint64_t bound = 0);

// One native item per part type with a positive count, in part type order:
// the template's size and orientation, copies = the count, profit = the
// state's price of the type (the problem's base price when the state has none).
std::vector<NativeRectItem> native_items_from_counts(const std::vector<std::int32_t>& counts,
                                                     const std::vector<SheetSearchItem>& templates,
                                                     const SheetSearchState& state);

// Classifies the instance and releases it, whatever the outcome.
[[nodiscard]] NativeResult<LeftoversPortfolioFlags> classify_and_free_instance(NativeInstance instance);

}  // namespace nesting::rect_refined
