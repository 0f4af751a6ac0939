// The tests' one door into the shared state of a sheet search problem: its
// memories (each a guarded value, reached under its lock), its stripe
// locks, its native budget and its allowances, to read what a call left
// behind or to set up a state that is slow to reach through the search.
#pragma once

#include "sheet_search/sheet_search_problem.hpp"

namespace nesting::rect_refined {

struct SheetSearchProblemProbe {
  static auto& fill_results(const SheetSearchProblem& p) { return p.fill_results_; }
  static auto& fill_stripes(const SheetSearchProblem& p) { return p.fill_stripes_; }
  static auto& remembered_fills(const SheetSearchProblem& p) { return p.remembered_fills_; }
  static auto& evaluated_plans(const SheetSearchProblem& p) { return p.evaluated_plans_; }
  static auto& refill_attempts(const SheetSearchProblem& p) { return p.refill_attempts_; }
  static auto& classifications(const SheetSearchProblem& p) { return p.classifications_; }
  static auto& seen_transitions(const SheetSearchProblem& p) { return p.seen_transitions_; }
  static auto& seed_modes_tried(const SheetSearchProblem& p) { return p.seed_modes_tried_; }
  static auto& seed_attempts(const SheetSearchProblem& p) { return p.seed_attempts_; }
  static auto& solved_sheets(const SheetSearchProblem& p) { return p.solved_sheets_; }
  static auto& native_budget(const SheetSearchProblem& p) { return p.native_budget_; }
  // Writable even through a const problem, which tests hold to the
  // searches' signatures; every problem is built non-const.
  static Allowance& allowance(const SheetSearchProblem& p, AllowanceKind kind) {
    return const_cast<Allowance&>(p.allowances_[static_cast<std::size_t>(kind)]);
  }
};

using Probe = SheetSearchProblemProbe;

}  // namespace nesting::rect_refined
