// A small single-stock project with its validated baseline in the layout
// problem's best slot, and a sheet search problem over it, for the sheet
// search's tests.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "sheet_search/sheet_plan.hpp"
#include "sheet_search/sheet_search_problem.hpp"

namespace nesting::rect_refined::testing_support {

// 100 x 100 sheets; four 50x50 parts and two 100x50 strips: a baseline of
// two sheets (or more, depending on the decoder).
inline NestingProjectWire sheet_project() {
  return project({stock("s", 100, 100)}, {part("A", 50, 50, 4), part("B", 100, 50, 2, true)});
}

// Counters compared as (name, value) pairs, so that a failed comparison
// says which count moved.
using NamedFigures = std::vector<std::pair<std::string, std::uint64_t>>;

// Every sheet search counter of a counter reading or a report, by name.
template <class Counters>
NamedFigures sheet_counter_figures(const Counters& c) {
  NamedFigures v;
#define NESTING_TEST_NAMED_FIGURE(name) v.emplace_back(#name, c.name);
  NESTING_SHEET_COUNTERS(NESTING_TEST_NAMED_FIGURE)
#undef NESTING_TEST_NAMED_FIGURE
  return v;
}

struct SheetFixture {
  std::unique_ptr<LayoutProblem> layout;
  std::unique_ptr<SheetSearchProblem> sheets;
  CandidateLayout baseline;
};

// The pools of one sheet's placements, by the problem's part-type index
// (placements of unknown types are left out).
inline PlacementPools placement_pools_of(const SheetSearchProblem& problem, const SheetLayout& sheet) {
  PlacementPools pools(problem.part_type_count());
  for (const Placement& p : sheet.placements)
    if (auto index = problem.part_type_index(p.part_type_id); index && *index < pools.size())
      pools[*index].push_back(p);
  return pools;
}

// One template per part type (kerf 0), flips all 0.
inline std::vector<SheetSearchItem> items_of(const NestingProjectWire& p) {
  std::vector<SheetSearchItem> items;
  for (const PartType& t : p.parts)
    items.push_back(SheetSearchItem{static_cast<std::int64_t>(t.width), static_cast<std::int64_t>(t.height),
                                    static_cast<std::int32_t>(t.quantity), t.rotation_allowed ? 0 : 1});
  return items;
}

// Decodes the plain state, validates it into the best slot, and builds the sheet search problem.
// `cancel`, when given, is the job's flag the problems read.
inline SheetFixture sheet_fixture(NestingProjectWire p = sheet_project(), SolveProfile profile = SolveProfile::Quick,
                                  std::shared_ptr<const std::atomic<bool>> cancel = nullptr) {
  SheetFixture f;
  f.layout = make_problem(std::move(p), true, nullptr, std::move(cancel));
  if (!f.layout) return f;
  const LayoutEvaluation e = layout_problem_evaluate(*f.layout, plain_state(*f.layout));
  if (!e.layout) return f;
  f.baseline = *e.layout;
  validate_candidate_layout(*f.layout, f.baseline);
  const auto& project = f.layout->project();
  f.sheets = make_sheet_search_problem(*f.layout, items_of(project), std::vector<std::uint8_t>(project.parts.size(), 0),
                                       static_cast<std::int64_t>(project.stock[0].width),
                                       static_cast<std::int64_t>(project.stock[0].height), profile,
                                       f.baseline.sheets.size(), std::nullopt);
  return f;
}

}  // namespace nesting::rect_refined::testing_support
