// Sequential value correction, one loop for every instance family of the kit
// (rectangles, polygons): complete layouts are built one after another, bin
// by bin, each bin filled by a caller-supplied subproblem (a knapsack over
// the copies still to place, every item type valued at its current price);
// after each layout the prices are corrected from what the layout left out
// and from how much bin area each item type consumed.
//
// The family supplies the instance, solution and pool types and these
// functions: sub_instance(instance, b, objective, items, copies = 1) builds a
// minimum-0 instance of `copies` copies of bin type b (with b's fixed items, their types
// renumbered) over the listed item types (type, copies, profit) in order;
// fixed_in_bin(instance, b, i) counts copies of i among b's fixed items;
// fixed_copies(instance, i) counts them over every bin copy;
// kChoosesBinType says whether an instance of several bin types chooses the
// bin type at every step (below) whatever its objective; dominates(instance,
// a, b) says whether bin type a holds every pattern of bin type b at no
// higher cost, so that b need not be solved while a has copies left;
// kAimsBelowBest is the family's default of `aim_below_best` (step 7), the
// rule its own header says it keeps and why.
//
// Per pass, with remaining_i = copies_i − fixed_copies_i − placed_i +
// fixed_placed_i (fixed copies of the bins used so far count as placed):
// 1. Initial prices: the given list (one finite positive price per item
//    type, else std::invalid_argument "invalid SVC initial price count" /
//    "invalid SVC initial price"), or profit (knapsack) or area^1.1.
// 2. Bin sequence: bin type ids ascending, for knapsack stably sorted by
//    area, each repeated copies times.
// 3. Before each bin the end criterion is polled (true: price update with
//    flag false, end). The pass is complete when every item is placed or
//    every bin position used. A step chooses its bin type when the objective
//    is variable-sized, or when the family chooses among several bin types:
//    the candidates are then the smallest-area bin type below its minimum
//    copies, else every type with copies left in type order except one that
//    another of them dominates (a pattern found earlier in the pass is
//    reused while it fits the remaining copies, variable-sized only).
//    Otherwise the one candidate is the bin type at the sequence position of
//    the bins used so far. Each candidate's pattern solves the knapsack
//    sub-instance (s_i = remaining_i + fixed copies of i in b, profit =
//    price); the end criterion is polled after each solve. With
//    `parallel_sheet_types` the solves of one step run on threads at once
//    (at most the machine's hardware threads at a time; the subproblem and
//    the end criterion must then be safe to call from several threads);
//    serially, the candidates after one that saw the end criterion are not
//    solved. The choice is the same either way.
// 3a. Tight fills (on when the parameters give a `tight_fill` packer): in a
//    pass aiming below the best, when a candidate's pattern wastes more bin
//    area than the pass can spare (the area of the bins it may still use
//    minus the area of the copies still to place, itself at least 0 and at
//    most `tight_spare` times that bin area), the packer is asked to fill
//    the bin from the same sub-instance (as a knapsack) wasting at most what
//    the pass can spare, and its fill, when it finds one, is the pattern;
//    the criterion is polled after. Why: on orders that tile their bins
//    exactly every bin of a pass at the bound must be filled without a gap,
//    which a search that ranks by price rarely does.
// 4. Leftovers objective: when a candidate's pattern repeated f times (below)
//    places every item, b is solved again as a leftovers sub-instance
//    (⌊remaining_i ÷ f⌋ + fixed copies) and that pattern replaces the first
//    unless the first is strictly better (the leftovers order, both taken as
//    feasible); the criterion is polled after. The candidate of largest
//    pattern profit ÷ cost above 0 wins (first on ties); with none, a pass
//    that chooses its bin types is complete (nothing left fits on any bin
//    still available) and any other gets one empty bin. Repetitions f =
//    copies_b − used_b, lowered to ⌊remaining_i ÷ k_i⌋ for every k_i =
//    (pattern copies − fixed copies of i in b) > 0; f below 1 throws
//    std::logic_error.
// 5. charges_i += f·(c_i + c_i/S·W), c_i = pattern copies × area_i, S = Σ c_i,
//    W = area_b − S truncated; the pattern is appended f times.
// 6. A complete pass goes to the pool as "iteration <n>". Knapsack: the run
//    ends when the pool's best holds every item; bin packing: when it also
//    uses at most 2 bins. Otherwise the price update (flag true), n + 1.
// 7. Aiming below the best (bin packing objectives, one bin type, when
//    `aim_below_best` is on; its default is the family's kAimsBelowBest: on
//    for rectangles, off for polygons): once the pool's best holds every item in
//    n bins, every later pass may use at most n − 1 bins, so a pass that
//    cannot place everything leaves copies out and their charge (below)
//    raises their prices for the next pass; a pass that places everything
//    becomes the new best and the limit drops again. Without the limit every
//    pass completes in some number of bins and the prices learn only from
//    waste, which on orders that tile their bins exactly steers the passes
//    away from the tiling. The run ends, after the price update of its
//    pass, when the best reaches the area bound (the item area over the bin
//    area, rounded up), below which no layout exists. The repetitions f of step 4 are capped by the bins the limit
//    leaves.
// 8. Refill (on when the parameters give `refill_bins` and a packer): a pass
//    that aims below the best and leaves copies out empties its bin copies of
//    most free area (bin area minus its items' area; the earlier first on
//    ties), as few as hold the area left out and at most `refill_bins`, all
//    of one bin type without fixed items and with free area beyond the area
//    left out of at most `tight_spare` times their area (otherwise nothing
//    is tried: a packer that must waste room has many more layouts to try
//    and rarely succeeds where the passes did not), and
//    gives their items with the copies left out (profit = price) to the
//    packer as a sub-instance of that many copies of the bin type. When the
//    packer places every copy in at most those bins, the pass's other bins
//    with the packer's bins go to the pool as "refill iteration <n>" (a
//    complete layout in the pass's bins: the limit then drops as in step 7).
//    The price update still reads the pass's own layout. Why: on orders that
//    tile their bins exactly, a limited pass leaves a piece or two out while
//    its last few bins hold exactly the room they need, and the one-bin
//    patterns of the passes never meet the tiling those bins require; a
//    search over the few bins together does.
// Price update: charges_i += remaining_i × 100 × L (L the largest bin area;
// area_i in place of 100 × L once passes aim below the best);
// value_i = charges_i·(profit_i/area_i)/placed_i (knapsack) or charges_i ÷
// copies_i; price_i = 0.5·value_i + 0.5·price_i. A value that is not finite
// and non-negative (no copies, none placed) leaves the price as it was, so
// reported prices are always finite and positive and can be fed back. Then
// the price callback gets (the pass's solution, prices, flag).
// The output counts the passes n that ended with a price update.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "packing_kit/objective.hpp"
#include "packing_kit/rect_solution.hpp"
#include "packing_kit/task_runner.hpp"

namespace kit::svc {

template <class Family>
struct Parameters {
  using Solution = typename Family::Solution;
  std::uint64_t maximum_number_of_iterations = 1;
  std::optional<std::vector<double>> initial_prices;
  std::function<bool()> end;  // polled; true ends the run
  // The solves of one step's candidate bin types run on threads at once.
  bool parallel_sheet_types = false;
  // Later passes aim at one bin fewer than the best complete layout (step 7);
  // off, every pass may use every bin position, a copy left out is charged a
  // hundred times the largest bin area and only the stop rules of step 6 end
  // the run early.
  bool aim_below_best = Family::kAimsBelowBest;
  // Passes aiming below the best with little room to spare: a pattern that
  // wastes more than the pass can spare is replaced by `tight_fill`'s fill
  // of the bin (step 3a), and a pass that leaves copies out refills at most
  // `refill_bins` of its bins with `refill_packer` (step 8). "Little room":
  // at most `tight_spare` times the area in question. No packer: never.
  double tight_spare = 0.0;
  std::function<std::optional<Solution>(const typename Family::Instance& bin, double waste)> tight_fill;
  std::uint64_t refill_bins = 0;
  std::function<std::optional<Solution>(const typename Family::Instance& bins)> refill_packer;
  std::function<void(const Solution& layout, const std::vector<double>& prices, bool completed)> price_report;
};

template <class Family>
struct Output {
  typename Family::SolutionPool pool;  // the best layout reported, or the empty solution
  std::uint64_t number_of_iterations = 0;
};

// One item type of a sub-instance.
struct SubItem {
  std::size_t item_type = 0;
  std::int64_t copies = 0;
  double profit = 0;
};

template <class Family>
using Subproblem = std::function<typename Family::SolutionPool(const typename Family::Instance& sub_instance)>;

template <class Family>
class ValueCorrection {
 public:
  using Instance = typename Family::Instance;
  using Solution = typename Family::Solution;
  using SolutionPool = typename Family::SolutionPool;

  ValueCorrection(const Instance& instance, const Subproblem<Family>& subproblem, const Parameters<Family>& params)
      : inst_(instance), solve_(subproblem), p_(params), out_{SolutionPool(instance), 0} {
    const std::size_t types = inst_.number_of_item_types();
    const bool knapsack = inst_.objective() == Objective::Knapsack;
    if (p_.initial_prices) {
      if (p_.initial_prices->size() != types) throw std::invalid_argument("invalid SVC initial price count");
      for (const double price : *p_.initial_prices)
        if (!std::isfinite(price) || price <= 0) throw std::invalid_argument("invalid SVC initial price");
      prices_ = *p_.initial_prices;
    } else {
      for (std::size_t j = 0; j < types; ++j)
        prices_.push_back(knapsack ? inst_.item_type(j).profit : std::pow(item_area(j), 1.1));
    }
    std::vector<std::size_t> order(inst_.number_of_bin_types());
    for (std::size_t b = 0; b < order.size(); ++b) order[b] = b;
    if (knapsack) std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bin_area(a) < bin_area(b); });
    for (const std::size_t b : order)
      for (std::int64_t c = 0; c < inst_.bin_type(b).copies; ++c) sequence_.push_back(b);
    fixed_.resize(inst_.number_of_bin_types());
    for (std::size_t b = 0; b < inst_.number_of_bin_types(); ++b) {
      largest_area_ = std::max(largest_area_, bin_area(b));
      for (std::size_t j = 0; j < types; ++j) fixed_[b].push_back(Family::fixed_in_bin(inst_, b, j));
    }
    for (std::size_t j = 0; j < types; ++j) fixed_copies_.push_back(Family::fixed_copies(inst_, j));
    bin_limit_ = static_cast<std::int64_t>(sequence_.size());
    if (p_.aim_below_best && inst_.number_of_bin_types() == 1 &&
        (inst_.objective() == Objective::BinPacking || inst_.objective() == Objective::BinPackingWithLeftovers)) {
      double item_area_total = 0;
      for (std::size_t j = 0; j < types; ++j) item_area_total += item_area(j) * static_cast<double>(inst_.item_type(j).copies);
      // The quotient shrinks by a relative 1e-12 before it is rounded up, so
      // that rounding error never lifts the bound above the true one.
      area_bound_ = std::max<std::int64_t>(
          1, static_cast<std::int64_t>(std::ceil(item_area_total / largest_area_ * (1.0 - 1e-12))));
    }
  }

  Output<Family> run() {
    while (out_.number_of_iterations < p_.maximum_number_of_iterations) {
      if (!pass()) break;
    }
    return std::move(out_);
  }

 private:
  struct Pattern {
    std::shared_ptr<const Instance> sub;  // the instance the solution refers to
    Solution solution;
    std::vector<std::size_t> map;  // sub-instance item type → instance item type
  };

  double item_area(std::size_t j) const { return static_cast<double>(inst_.item_type(j).area()); }
  double bin_area(std::size_t b) const { return static_cast<double>(inst_.bin_type(b).area()); }
  bool should_end() const { return p_.end && p_.end(); }
  bool variable() const { return inst_.objective() == Objective::VariableSizedBinPacking; }
  // Passes are limited below the bins of a complete layout (step 7).
  bool aiming() const { return bin_limit_ < static_cast<std::int64_t>(sequence_.size()); }

  std::int64_t remaining(const Solution& sol, std::size_t j) const {
    return inst_.item_type(j).copies - fixed_copies_[j] - sol.item_copies(j) + fixed_placed_[j];
  }

  // The sub-instance of bin type b over the remaining copies (divided by
  // `divisor`) at their prices, with its item map.
  Pattern sub_pattern(const Solution& sol, std::size_t b, Objective objective, std::int64_t divisor) const {
    std::vector<SubItem> items;
    std::vector<std::size_t> map;
    for (std::size_t j = 0; j < inst_.number_of_item_types(); ++j) {
      const std::int64_t copies = remaining(sol, j) / divisor + fixed_[b][j];
      if (copies <= 0) continue;
      items.push_back(SubItem{j, copies, prices_[j]});
      map.push_back(j);
    }
    auto sub = std::make_shared<const Instance>(Family::sub_instance(inst_, b, objective, items));
    Solution empty(*sub);
    return Pattern{std::move(sub), std::move(empty), std::move(map)};
  }

  Pattern solve(const Solution& sol, std::size_t b, Objective objective, std::int64_t divisor) const {
    Pattern pattern = sub_pattern(sol, b, objective, divisor);
    pattern.solution = solve_(*pattern.sub).best();
    return pattern;
  }

  std::int64_t pattern_copies(const Pattern& p, std::size_t s) const { return p.solution.item_copies(s); }
  double pattern_waste(std::size_t b, const Pattern& p) const {
    double a = 0;
    for (std::size_t s = 0; s < p.map.size(); ++s) a += static_cast<double>(pattern_copies(p, s)) * item_area(p.map[s]);
    return bin_area(b) - a;
  }
  double left_area(const Solution& sol) const {
    double a = 0;
    for (std::size_t j = 0; j < inst_.number_of_item_types(); ++j) a += static_cast<double>(remaining(sol, j)) * item_area(j);
    return a;
  }

  bool fits(const Solution& sol, std::size_t b, const Pattern& p) const {
    for (std::size_t s = 0; s < p.map.size(); ++s) {
      const std::int64_t k = pattern_copies(p, s) - fixed_[b][p.map[s]];
      if (k > 0 && k > remaining(sol, p.map[s])) return false;
    }
    return true;
  }

  std::int64_t repetitions(const Solution& sol, std::size_t b, const Pattern& p) const {
    std::int64_t f = std::min(inst_.bin_type(b).copies - used_[b], bin_limit_ - used_bins());
    for (std::size_t s = 0; s < p.map.size(); ++s) {
      const std::int64_t k = pattern_copies(p, s) - fixed_[b][p.map[s]];
      if (k > 0) f = std::min(f, remaining(sol, p.map[s]) / k);
    }
    if (f < 1) throw std::logic_error("sequential value correction: repetition count " + std::to_string(f) + " below 1");
    return f;
  }

  // Whether a step chooses among the bin types rather than taking the next
  // one of the sequence.
  bool choosing() const {
    return variable() || (Family::kChoosesBinType && inst_.number_of_bin_types() > 1);
  }

  // The bin types a step may fill, in type order.
  std::vector<std::size_t> candidates() const {
    std::vector<std::size_t> out;
    if (!choosing()) {
      out.push_back(sequence_[static_cast<std::size_t>(used_bins())]);
      return out;
    }
    std::optional<std::size_t> below;
    for (std::size_t b = 0; b < inst_.number_of_bin_types(); ++b)
      if (used_[b] < inst_.bin_type(b).copies_min && (!below || bin_area(b) < bin_area(*below))) below = b;
    if (below) return {*below};
    std::vector<std::size_t> left;
    for (std::size_t b = 0; b < inst_.number_of_bin_types(); ++b)
      if (used_[b] < inst_.bin_type(b).copies) left.push_back(b);
    for (const std::size_t b : left)
      if (std::none_of(left.begin(), left.end(),
                       [&](std::size_t other) { return other != b && Family::dominates(inst_, other, b); }))
        out.push_back(b);
    return out;
  }

  std::int64_t used_bins() const {
    std::int64_t total = 0;
    for (const std::int64_t u : used_) total += u;
    return total;
  }

  // The pattern of candidate b for this step: `earlier` when given, else a
  // fresh solve, then the leftovers re-solve when it applies. None when the
  // end criterion held after a solve. Reads the run's state only, so several
  // may run at once.
  std::optional<Pattern> candidate(const Solution& sol, std::size_t b, const std::optional<Pattern>& earlier) const {
    Pattern pattern = earlier ? *earlier : solve(sol, b, Objective::Knapsack, 1);
    if (!earlier && should_end()) return std::nullopt;
    if (aiming() && p_.tight_fill && pattern.solution.number_of_items() > 0) {
      // Step 3a: the room the pass has left to spare.
      const double room = static_cast<double>(bin_limit_ - used_bins()) * bin_area(b);
      const double slack = room - left_area(sol);
      if (pattern_waste(b, pattern) > slack && slack >= 0 && slack <= p_.tight_spare * room) {
        Pattern tight = sub_pattern(sol, b, Objective::Knapsack, 1);
        std::optional<Solution> filled = p_.tight_fill(*tight.sub, slack);
        if (should_end()) return std::nullopt;
        if (filled) {
          tight.solution = std::move(*filled);
          pattern = std::move(tight);
        }
      }
    }
    if (inst_.objective() != Objective::BinPackingWithLeftovers || pattern.solution.number_of_items() == 0)
      return pattern;
    const std::int64_t f = repetitions(sol, b, pattern);
    if (f * pattern.solution.number_of_items() + sol.number_of_items() != inst_.number_of_items()) return pattern;
    Pattern again = solve(sol, b, Objective::BinPackingWithLeftovers, f);
    if (should_end()) return std::nullopt;
    rect::SolutionMeasures first = pattern.solution.measures();
    rect::SolutionMeasures second = again.solution.measures();
    first.objective = second.objective = Objective::BinPackingWithLeftovers;
    first.feasible = second.feasible = true;  // one bin each, the same items: compare the patterns themselves
    if (rect::better_measures(second, first)) return pattern;  // the first is strictly better
    return again;
  }

  // The patterns of one step's candidates, in their order; on threads at
  // once when the parameters ask for it. Serially, the candidates after one
  // that saw the end criterion are left empty.
  std::vector<std::optional<Pattern>> candidate_patterns(const Solution& sol, const std::vector<std::size_t>& bins,
                                                         const std::vector<std::optional<Pattern>>& earlier) const {
    std::vector<std::optional<Pattern>> out(bins.size());
    if (!p_.parallel_sheet_types || bins.size() < 2) {
      for (std::size_t c = 0; c < bins.size(); ++c) {
        out[c] = candidate(sol, bins[c], earlier[c]);
        if (!out[c]) break;
      }
      return out;
    }
    std::vector<std::exception_ptr> failures(bins.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t c = 0; c < bins.size(); ++c)
      tasks.push_back([&, c] {
        try {
          out[c] = candidate(sol, bins[c], earlier[c]);
        } catch (...) {
          failures[c] = std::current_exception();
        }
      });
    run_bounded_tasks(tasks);
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    return out;
  }

  // One pass; false when the run ends.
  bool pass() {
    Solution sol(inst_);
    const std::size_t types = inst_.number_of_item_types();
    charges_.assign(types, 0.0);
    fixed_placed_.assign(types, 0);
    used_.assign(inst_.number_of_bin_types(), 0);
    // Variable-sized passes reuse a bin type's pattern while it still fits.
    std::vector<std::optional<Pattern>> found(inst_.number_of_bin_types());
    const std::string comment = "iteration " + std::to_string(out_.number_of_iterations);
    for (;;) {
      if (should_end()) return update(sol, false), false;
      if (sol.number_of_items() == inst_.number_of_items() || used_bins() >= bin_limit_) break;
      const std::vector<std::size_t> bins = candidates();
      if (bins.empty()) break;
      std::vector<std::optional<Pattern>> earlier(bins.size());
      for (std::size_t c = 0; c < bins.size(); ++c)
        if (variable() && found[bins[c]] && fits(sol, bins[c], *found[bins[c]])) earlier[c] = found[bins[c]];
      std::vector<std::optional<Pattern>> patterns = candidate_patterns(sol, bins, earlier);
      std::optional<std::size_t> chosen;
      double best_value = 0;
      for (std::size_t c = 0; c < bins.size(); ++c) {
        if (!patterns[c]) return update(sol, false), false;
        if (variable()) found[bins[c]] = patterns[c];
        const Solution& pattern = patterns[c]->solution;
        const double value = pattern.number_of_items() > 0 ? pattern.profit() / inst_.bin_type(bins[c]).cost : 0.0;
        if (value > 0 && (!chosen || value > best_value)) {
          chosen = c;
          best_value = value;
        }
      }
      if (!chosen) {
        if (choosing()) break;  // nothing left fits on any bin still available
        sol.add_bin(bins.front(), 1);
        ++used_[bins.front()];
        continue;
      }
      const std::size_t b = bins[*chosen];
      const Pattern& pattern = *patterns[*chosen];
      const std::int64_t f = repetitions(sol, b, pattern);
      charge(b, pattern, f);
      const std::vector<std::size_t> bin_map{b};
      sol.append(pattern.solution, f, &pattern.map, &bin_map);
      used_[b] += f;
      for (std::size_t j = 0; j < types; ++j) fixed_placed_[j] += f * fixed_[b][j];
      if (variable() && sol.number_of_items() == inst_.number_of_items()) out_.pool.add(sol, comment);
    }
    out_.pool.add(sol, comment);
    if (aiming() && sol.number_of_items() < inst_.number_of_items() && p_.refill_bins > 0 && p_.refill_packer) {
      if (std::optional<Solution> refilled = refill(sol)) out_.pool.add(*refilled, "refill " + comment);
    }
    const Solution& best = out_.pool.best();
    const bool all = best.number_of_items() == inst_.number_of_items();
    if (inst_.objective() == Objective::Knapsack && all) return false;
    if (inst_.objective() == Objective::BinPacking && all && best.number_of_bins() <= 2) return false;
    const bool at_bound = area_bound_ > 0 && all && best.number_of_bins() <= area_bound_;
    update(sol, true);
    ++out_.number_of_iterations;
    if (area_bound_ > 0 && all) bin_limit_ = std::min(bin_limit_, best.number_of_bins() - 1);
    return !at_bound;
  }

  // The refill of step 8: the pass's layout with its emptied bins replaced
  // by the packer's, or none.
  std::optional<Solution> refill(const Solution& sol) const {
    struct Copy {
      std::size_t position;
      double free;
    };
    std::vector<Copy> copies;
    const auto& bins = sol.bins();
    for (std::size_t e = 0; e < bins.size(); ++e) {
      double used = 0;
      for (const auto& item : bins[e].items) used += item_area(item.item_type);
      for (std::int64_t c = 0; c < bins[e].copies; ++c) copies.push_back(Copy{e, bin_area(bins[e].bin_type) - used});
    }
    std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.free > b.free; });
    const double left = left_area(sol);
    std::vector<std::int64_t> taken(bins.size(), 0);
    double free = 0;
    std::size_t count = 0;
    while (free < left && count < copies.size() && count < p_.refill_bins) {
      free += copies[count].free;
      ++taken[copies[count].position];
      ++count;
    }
    if (free < left || free - left > p_.tight_spare * static_cast<double>(count) * bin_area(bins[copies.front().position].bin_type))
      return std::nullopt;
    const std::size_t b = bins[copies.front().position].bin_type;
    std::vector<std::int64_t> pooled(inst_.number_of_item_types(), 0);
    for (std::size_t j = 0; j < pooled.size(); ++j) pooled[j] = remaining(sol, j);
    for (std::size_t e = 0; e < bins.size(); ++e) {
      if (taken[e] == 0) continue;
      if (bins[e].bin_type != b) return std::nullopt;
      for (const auto& item : bins[e].items) pooled[item.item_type] += taken[e];
    }
    if (std::any_of(fixed_[b].begin(), fixed_[b].end(), [](std::int64_t n) { return n != 0; })) return std::nullopt;
    std::vector<SubItem> items;
    std::vector<std::size_t> map;
    for (std::size_t j = 0; j < pooled.size(); ++j) {
      if (pooled[j] <= 0) continue;
      items.push_back(SubItem{j, pooled[j], prices_[j]});
      map.push_back(j);
    }
    const Instance sub = Family::sub_instance(inst_, b, inst_.objective(), items, static_cast<std::int64_t>(count));
    const std::optional<Solution> packed = p_.refill_packer(sub);
    if (!packed || packed->number_of_items() != sub.number_of_items() ||
        packed->number_of_bins() > static_cast<std::int64_t>(count))
      return std::nullopt;
    Solution out(inst_);
    for (std::size_t e = 0; e < bins.size(); ++e)
      if (bins[e].copies > taken[e]) out.append_bin_copies(sol, e, bins[e].copies - taken[e]);
    const std::vector<std::size_t> bin_map{b};
    out.append(*packed, 1, &map, &bin_map);
    return out;
  }

  void charge(std::size_t b, const Pattern& p, std::int64_t f) {
    double S = 0;
    for (std::size_t s = 0; s < p.map.size(); ++s) S += static_cast<double>(pattern_copies(p, s)) * item_area(p.map[s]);
    if (S <= 0) return;
    const double W = std::trunc(bin_area(b) - S);
    for (std::size_t s = 0; s < p.map.size(); ++s) {
      const double c = static_cast<double>(pattern_copies(p, s)) * item_area(p.map[s]);
      if (c > 0) charges_[p.map[s]] += static_cast<double>(f) * (c + c / S * W);
    }
  }

  void update(const Solution& sol, bool completed) {
    const bool knapsack = inst_.objective() == Objective::Knapsack;
    for (std::size_t j = 0; j < inst_.number_of_item_types(); ++j) {
      // Aiming below the best, a copy left out is charged its own area once
      // more: enough to move it forward in the next pass, where the charge
      // of a hundred bins would make the passes swing from one left-out set
      // to another.
      const double penalty = aiming() ? item_area(j) : 100.0 * largest_area_;
      charges_[j] += static_cast<double>(remaining(sol, j)) * penalty;
      const double copies = static_cast<double>(inst_.item_type(j).copies);
      const double placed = static_cast<double>(sol.item_copies(j));
      const double value = knapsack ? charges_[j] * (inst_.item_type(j).profit / item_area(j)) / placed : charges_[j] / copies;
      if (std::isfinite(value) && value >= 0) prices_[j] = 0.5 * value + 0.5 * prices_[j];
    }
    if (p_.price_report) p_.price_report(sol, prices_, completed);
  }

  const Instance& inst_;
  const Subproblem<Family>& solve_;
  const Parameters<Family>& p_;
  Output<Family> out_;
  std::vector<double> prices_;
  std::vector<std::size_t> sequence_;
  std::vector<std::vector<std::int64_t>> fixed_;  // per bin type, per item type
  std::vector<std::int64_t> fixed_copies_;
  double largest_area_ = 0;
  std::int64_t area_bound_ = 0;  // aiming below the best: its lower end; 0 when not aiming
  std::int64_t bin_limit_ = 0;   // the bins a pass may use
  // Per pass.
  std::vector<double> charges_;
  std::vector<std::int64_t> fixed_placed_;
  std::vector<std::int64_t> used_;
};

template <class Family>
Output<Family> sequential_value_correction(const typename Family::Instance& instance, const Subproblem<Family>& subproblem,
                                           const Parameters<Family>& parameters) {
  return ValueCorrection<Family>(instance, subproblem, parameters).run();
}

}  // namespace kit::svc
