// Classification of sheet groups through the native leftovers classifier,
// with its per-problem cache.
#include "sheet_search/sheet_classify.hpp"

#include <limits>

namespace nesting::rect_refined {

// Turns a group of sheets into a sub-problem, its part counts by type and the bins it may use, and
// obtains the native portfolio flags for it. That pair is looked up in the problem's memory first;
// only a miss builds the items and a native instance. The instance is handed over by value, so it
// is gone before the flags are stored. Native failures are recorded on the problem but not stored
// as answers, so the same group can be asked again.
std::vector<NativeRectItem> native_items_from_counts(const std::vector<std::int32_t>& counts,
                                                     const std::vector<SheetSearchItem>& templates,
                                                     const SheetSearchState& state) {
  std::vector<NativeRectItem> items;
  for (std::size_t t = 0; t < counts.size() && t < templates.size(); ++t) {
    if (counts[t] <= 0) continue;
    // A type with no price, because the state has no price list or a shorter one, is valued at
    // 1.0.
    const double price = state.prices && t < state.prices->size() ? (*state.prices)[t] : 1.0;
    items.push_back(NativeRectItem{templates[t].width, templates[t].height, counts[t], templates[t].fixed_orientation,
                                   price});
  }
  return items;
}

NativeResult<LeftoversPortfolioFlags> classify_and_free_instance(NativeInstance instance) {
  if (!instance) return std::unexpected(std::string("invalid native search instance"));
  return classify_native_leftovers(*instance);
}

std::optional<LeftoversPortfolioFlags> classify_sheet_group(const SheetSearchProblem& problem,
                                                            const SheetSearchState& state,
                                                            const std::vector<std::size_t>& sheet_indices,
                                                            std::uint64_t extra_sheets, ClassifyMode mode,
                                                            std::uint64_t bound) {
  if (sheet_indices.empty() || sheet_search_should_stop(problem)) return std::nullopt;
  static const std::vector<SheetLayout> kNoSheets;
  const std::vector<SheetLayout>& plan = state.layout ? state.layout->sheets : kNoSheets;
  const std::uint64_t sheets = plan.size();
  const std::uint64_t listed = sheet_indices.size();
  // Without a layout the plan is the empty static list, so any listed sheet ends here; the check
  // also keeps the unsigned subtraction below from wrapping.
  if (sheets < listed) return std::nullopt;
  const std::uint64_t others = sheets - listed;

  std::uint64_t upper = bound;
  if (mode != ClassifyMode::Bound) {
    const std::uint64_t available = sheet_search_sheet_limit(problem);
    // The sum saturates at the largest value instead of wrapping to a small one; the sheet limit
    // then caps it.
    const std::uint64_t with_extra =
        extra_sheets > std::numeric_limits<std::uint64_t>::max() - sheets ? std::numeric_limits<std::uint64_t>::max()
                                                                          : sheets + extra_sheets;
    upper = std::min(available, with_extra);
  }
  // Sheets outside the group keep their bins. With 5 sheets, 2 of them listed and an upper count
  // of 6, 3 bins are taken and 3 remain; an upper count of 3 leaves none and is refused.
  if (upper <= others) return std::nullopt;
  const std::uint64_t bins = upper - others;
  // The native entry takes the bin count as a signed 32-bit number, so this makes the later cast
  // exact.
  if (bins > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;

  std::vector<std::int32_t> counts(problem.part_type_count(), 0);
  for (std::size_t index : sheet_indices) {
    if (index >= plan.size()) return std::nullopt;
    for (const Placement& p : plan[index].placements) {
      const auto type = problem.part_type_index(p.part_type_id);
      if (!type || *type >= counts.size()) return std::nullopt;
      if (counts[*type] == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
      ++counts[*type];
    }
  }

  if (auto hit = find_classification(problem, {counts, bins})) return *hit;
  const auto items = native_items_from_counts(counts, problem.items(), state);
  auto instance = create_native_sheet_instance(problem.bin_width(), problem.bin_height(),
                                               static_cast<std::int32_t>(bins), items, kLeftoversObjective);
  if (!instance) {
    record_native_failure(problem, std::move(instance.error()));
    return std::nullopt;
  }
  auto flags = classify_and_free_instance(std::move(*instance));
  if (!flags) {
    record_native_failure(problem, std::move(flags.error()));
    return std::nullopt;
  }
  store_classification(problem, {std::move(counts), bins}, *flags);
  return *flags;
}

}  // namespace nesting::rect_refined
