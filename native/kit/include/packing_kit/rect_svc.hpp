// Sequential value correction for rectangle instances: complete layouts are
// built one after another, sheet by sheet, each sheet filled by a
// caller-supplied subproblem over the copies still to place with every item
// type valued at its current price; after each layout the prices are
// corrected from how well each item type fitted.
//
// The loop (iteration k = 0, 1, … until the maximum number of iterations):
// - A layout starts empty with per-type accumulators g_j = 0. Each sheet step
//   polls the end criterion (true: report the partial layout as interrupted
//   and end), ends the iteration when every copy is placed or every sheet is
//   used (the pool keeps the better layout, labelled "iteration k"; report as
//   completed), else solves, for every sheet type with copies left in type
//   order (passing over one that another such type without defects
//   dominates: at least as wide and as high and no dearer, and strictly
//   better in one of these or earlier in type order), a knapsack sub-instance (one sheet of that type, minimum 0, the
//   types with copies left, profit = price, copies = copies left), polling
//   again after each, and keeps the sheet type whose pattern has the highest
//   value (the first on ties).
// - The pattern P is repeated m times, m the sheets of its type left lowered to
//   ⌊r_j / c_j⌋ for every type it places. When P × m would complete the
//   layout, the same types are solved once more as a leftovers sub-instance
//   with copies ⌊r_j / m⌋; that pattern replaces P unless the leftovers order
//   ranks it below P (ties go to it).
// - A pattern of positive value (profit over the sheet cost) is appended m
//   times and feeds the accumulators g_j += m·(s_j c_j + (s_j c_j / S)·W),
//   s_j the item area, S the pattern's item area, W the sheet area minus S
//   truncated; otherwise, with one sheet type, one empty sheet is appended,
//   and with several the pass ends as completed (nothing left fits on any
//   sheet still available).
// - A report corrects the prices first: x_j = g_j + 100·L·u_j (u_j copies
//   left out, L the largest sheet area), g_j = x_j, price_j = 0.5·x_j/copies_j
//   + 0.5·price_j; then the price-report callback gets (layout, prices,
//   completed).
//
// Starting prices: the given list, whose length must equal the number of item
// types ("invalid SVC initial price count") and whose prices must be finite
// and positive ("invalid SVC initial price"), or (w·h)^1.1. Both texts are
// std::invalid_argument. A repetition count below 1 (which a consistent
// subproblem never causes) throws std::logic_error("sequential value
// correction: repetition count <m> below 1"). Reported prices are always
// finite and positive, so they can be fed back: an item type with no copies
// keeps its price. The iteration count is the number of completed passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "packing_kit/rect_solution.hpp"

namespace kit::rect {

struct SvcParameters {
  std::uint64_t maximum_number_of_iterations = 1;
  std::optional<std::vector<double>> initial_prices;
  std::function<bool()> end;  // polled; true ends the run
  // With several sheet types: the subproblems of one step, one per sheet
  // type, run on threads at once (at most the machine's hardware threads at
  // a time), so the subproblem and the end criterion
  // must then be safe to call from several threads. The choice among them
  // is the same either way.
  bool parallel_sheet_types = false;
  std::function<void(const Solution& layout, const std::vector<double>& prices, bool completed)> price_report;
};

struct SvcOutput {
  SolutionPool pool;  // the best complete layout, or the empty solution
  std::uint64_t number_of_iterations = 0;
};

// The subproblem: the best pattern found on a one-sheet sub-instance.
using SvcSubproblem = std::function<SolutionPool(const Instance& sub_instance)>;

SvcOutput sequential_value_correction(const Instance& instance, const SvcSubproblem& subproblem,
                                      const SvcParameters& parameters);

}  // namespace kit::rect
