// The layout problem's local search: a best-improvement descent run by the
// engine when a worker starts, when it finishes and when it expands a
// candidate task. Pass after pass it tries a small set of sequence moves on
// copies of the current state and moves to the best improving copy, until no
// move improves, a limit is reached or the descent's bound ends it: a short
// time slice when the run has a deadline, an evaluation count otherwise (so
// a run without a deadline depends on its seed and budgets only). It changes
// only its own state and the problem's counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

struct LocalSearchSettings {
  bool limited = false;
  std::uint64_t evaluation_limit = 0;  // read when limited
  bool has_context = true;             // the engine's context must be present
};

struct LocalSearchOutcome {
  LayoutState state;
  std::uint64_t evaluations = 0;  // the start evaluation plus one per move attempted
  std::uint64_t accepted = 0;     // passes that moved to a better state
  std::uint64_t unaccepted = 0;   // moves examined that were not the accepted one
};

// The time slice of a level in milliseconds: 0 for level 0 (no search), 60
// for levels 2 and 3, 100 for level 4, 30 otherwise.
std::uint64_t local_search_slice_ms(std::uint8_t level);

// The evaluations a descent may spend when the run has no deadline: the
// level's slice in milliseconds times 32 part evaluations per millisecond,
// divided by the part count, and at least 2 (the start and one move).
std::uint64_t local_search_descent_evaluations(std::uint8_t level, std::size_t part_count);

LocalSearchOutcome layout_problem_local_search(const LayoutProblem& problem, LayoutState state,
                                               const LocalSearchSettings& settings, std::uint8_t level);

}  // namespace nesting::rect_refined
