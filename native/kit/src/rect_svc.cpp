// The sequential value correction loop for rectangle instances.
#include "packing_kit/rect_svc.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "packing_kit/task_runner.hpp"

namespace kit::rect {
namespace {

class Run {
 public:
  Run(const Instance& instance, const SvcSubproblem& subproblem, const SvcParameters& params)
      : inst_(instance), solve_(subproblem), p_(params), out_{SolutionPool(instance), 0} {
    const std::size_t types = inst_.number_of_item_types();
    if (p_.initial_prices) {
      if (p_.initial_prices->size() != types) throw std::invalid_argument("invalid SVC initial price count");
      for (const double price : *p_.initial_prices)
        if (!std::isfinite(price) || price <= 0) throw std::invalid_argument("invalid SVC initial price");
      prices_ = *p_.initial_prices;
    } else {
      for (std::size_t j = 0; j < types; ++j)
        prices_.push_back(std::pow(static_cast<double>(inst_.item_type(j).area()), 1.1));
    }
    for (std::size_t b = 0; b < inst_.number_of_bin_types(); ++b)
      largest_area_ = std::max(largest_area_, static_cast<double>(inst_.bin_type(b).area()));
  }

  SvcOutput run() {
    for (std::uint64_t k = 0; k < p_.maximum_number_of_iterations; ++k) {
      if (!iteration(k)) break;
      ++out_.number_of_iterations;
    }
    return std::move(out_);
  }

 private:
  bool should_end() const { return p_.end && p_.end(); }

  // One pass; false when the end criterion ended the run.
  bool iteration(std::uint64_t k) {
    Solution layout(inst_);
    g_.assign(inst_.number_of_item_types(), 0.0);
    for (;;) {
      if (should_end()) return report(layout, false), false;
      if (layout.number_of_items() == inst_.number_of_items() || sheets_left(layout).empty()) {
        out_.pool.add(layout, "iteration " + std::to_string(k));
        report(layout, true);
        return true;
      }
      // The sheet type whose pattern is worth most per unit of its cost.
      const auto available = sheets_left(layout);
      std::vector<std::pair<BinTypeId, std::int64_t>> candidates;
      for (const auto& entry : available)
        if (!dominated(entry.first, available)) candidates.push_back(entry);
      const std::vector<std::optional<Step>> steps = pattern_steps(layout, candidates);
      std::optional<Step> best;
      for (const std::optional<Step>& step : steps) {
        if (!step) return report(layout, false), false;
        if (!best || step->value > best->value) best = step;
      }
      if (best->value > 0) {
        accumulate(best->pattern, best->map, best->repetitions, best->type);
        const std::vector<BinTypeId> bin_map{best->type};
        layout.append(best->pattern, best->repetitions, &best->map, &bin_map);
      } else if (inst_.number_of_bin_types() == 1) {
        layout.add_bin(0, 1);
      } else {
        // Nothing left fits on any sheet still available: the pass is over.
        out_.pool.add(layout, "iteration " + std::to_string(k));
        report(layout, true);
        return true;
      }
    }
  }

  // A pattern for one sheet of `type` repeated as often as the copies allow.
  struct Step {
    BinTypeId type = 0;
    Solution pattern;
    std::vector<ItemTypeId> map;
    std::int64_t repetitions = 0;
    double value = 0;  // the pattern's priced items over the sheet's cost
  };

  // The sheet types with copies left, and how many, in type order.
  std::vector<std::pair<BinTypeId, std::int64_t>> sheets_left(const Solution& layout) const {
    std::vector<std::int64_t> used(inst_.number_of_bin_types(), 0);
    for (const SolutionBin& bin : layout.bins()) used[bin.bin_type] += bin.copies;
    std::vector<std::pair<BinTypeId, std::int64_t>> left;
    for (BinTypeId t = 0; t < inst_.number_of_bin_types(); ++t)
      if (used[t] < inst_.bin_type(t).copies) left.emplace_back(t, inst_.bin_type(t).copies - used[t]);
    return left;
  }

  // True when another available sheet type without defects holds every
  // pattern of `type` at no higher cost: at least as wide and as high, and
  // either strictly better in one of the three or earlier in type order.
  bool dominated(BinTypeId type, const std::vector<std::pair<BinTypeId, std::int64_t>>& available) const {
    const BinType& a = inst_.bin_type(type);
    for (const auto& [other, left] : available) {
      if (other == type) continue;
      const BinType& b = inst_.bin_type(other);
      if (!b.defects.empty() || b.width < a.width || b.height < a.height || b.cost > a.cost) continue;
      const bool strictly = b.width > a.width || b.height > a.height || b.cost < a.cost;
      if (strictly || other < type) return true;
    }
    return false;
  }

  // The pattern steps of the candidate sheet types, in their order; on
  // threads at once when the parameters ask for it. Serially, the steps after
  // one that saw the end criterion are not taken (left empty).
  std::vector<std::optional<Step>> pattern_steps(const Solution& layout,
                                                 const std::vector<std::pair<BinTypeId, std::int64_t>>& candidates) {
    std::vector<std::optional<Step>> steps(candidates.size());
    if (!p_.parallel_sheet_types || candidates.size() < 2) {
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        steps[i] = pattern_step(layout, candidates[i].first, candidates[i].second);
        if (!steps[i]) break;
      }
      return steps;
    }
    std::vector<std::exception_ptr> failures(candidates.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < candidates.size(); ++i)
      tasks.push_back([&, i] {
        try {
          steps[i] = pattern_step(layout, candidates[i].first, candidates[i].second);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    run_bounded_tasks(tasks);
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    return steps;
  }

  // None when the end criterion held after a subproblem. Reads the run's
  // state only, so several may run at once.
  std::optional<Step> pattern_step(const Solution& layout, BinTypeId type, std::int64_t sheets_left) const {
    std::vector<ItemTypeId> map;
    const Instance sub = sub_instance(layout, type, Objective::Knapsack, 1, map);
    Step step{type, solve_(sub).best(), map, 0, 0.0};
    if (should_end()) return std::nullopt;
    if (step.pattern.number_of_items() > 0) {
      step.repetitions = repetitions(layout, step.pattern, step.map, sheets_left);
      if (step.pattern.number_of_items() * step.repetitions + layout.number_of_items() == inst_.number_of_items()) {
        std::vector<ItemTypeId> lo_map;
        const Instance lo = sub_instance(layout, type, Objective::BinPackingWithLeftovers, step.repetitions, lo_map);
        Solution again = solve_(lo).best();
        if (should_end()) return std::nullopt;
        SolutionMeasures a = step.pattern.measures();
        SolutionMeasures b = again.measures();
        a.objective = b.objective = Objective::BinPackingWithLeftovers;
        a.feasible = b.feasible = true;  // one sheet each, the same items: compare the patterns themselves
        if (!better_measures(b, a)) {
          step.pattern = std::move(again);
          step.map = std::move(lo_map);
        }
        step.repetitions = repetitions(layout, step.pattern, step.map, sheets_left);
      }
      step.value = profit(step.pattern, step.map) / inst_.bin_type(type).cost;
    }
    return step;
  }

  // The sub-instance of the copies left: one sheet, minimum 0, profit = price.
  // Leftovers sub-instances take ⌊r_j / divisor⌋ copies.
  Instance sub_instance(const Solution& layout, BinTypeId type, Objective objective, std::int64_t divisor,
                        std::vector<ItemTypeId>& map) const {
    InstanceBuilder b;
    b.set_objective(objective);
    const BinType& sheet = inst_.bin_type(type);
    const auto bin = b.add_bin_type(sheet.width, sheet.height);
    b.set_bin_type_copies(bin, 1);
    b.set_bin_type_copies_min(bin, 0);
    b.set_bin_type_cost(bin, sheet.cost);
    for (const Defect& d : sheet.defects) b.add_defect(bin, d.x, d.y, d.width, d.height);
    for (std::size_t j = 0; j < inst_.number_of_item_types(); ++j) {
      const ItemType& it = inst_.item_type(j);
      const std::int64_t left = (it.copies - layout.item_copies(j)) / divisor;
      if (left <= 0) continue;
      const auto id = b.add_item_type(it.width, it.height, it.oriented);
      b.set_item_type_copies(id, left);
      b.set_item_type_profit(id, prices_[j]);
      map.push_back(j);
    }
    return b.build();
  }

  std::int64_t repetitions(const Solution& layout, const Solution& pattern, const std::vector<ItemTypeId>& map,
                           std::int64_t sheets_left) const {
    std::int64_t m = sheets_left;
    for (std::size_t s = 0; s < map.size(); ++s) {
      const std::int64_t c = pattern.item_copies(s);
      if (c <= 0) continue;
      const std::int64_t r = inst_.item_type(map[s]).copies - layout.item_copies(map[s]);
      m = std::min(m, r / c);
    }
    if (m < 1) throw std::logic_error("sequential value correction: repetition count " + std::to_string(m) + " below 1");
    return m;
  }

  double profit(const Solution& pattern, const std::vector<ItemTypeId>& map) const {
    double total = 0;
    for (std::size_t s = 0; s < map.size(); ++s)
      total += static_cast<double>(pattern.item_copies(s)) * prices_[map[s]];
    return total;
  }

  void accumulate(const Solution& pattern, const std::vector<ItemTypeId>& map, std::int64_t m, BinTypeId type) {
    double S = 0;
    for (std::size_t s = 0; s < map.size(); ++s)
      S += static_cast<double>(inst_.item_type(map[s]).area()) * static_cast<double>(pattern.item_copies(s));
    const double W = std::trunc(static_cast<double>(inst_.bin_type(type).area()) - S);
    for (std::size_t s = 0; s < map.size(); ++s) {
      const double sc = static_cast<double>(inst_.item_type(map[s]).area()) * static_cast<double>(pattern.item_copies(s));
      if (sc <= 0) continue;
      g_[map[s]] += static_cast<double>(m) * (sc + (sc / S) * W);
    }
  }

  void report(const Solution& layout, bool completed) {
    for (std::size_t j = 0; j < inst_.number_of_item_types(); ++j) {
      const std::int64_t copies = inst_.item_type(j).copies;
      const double x = g_[j] + 100.0 * largest_area_ * static_cast<double>(copies - layout.item_copies(j));
      g_[j] = x;
      if (copies > 0) prices_[j] = 0.5 * (x / static_cast<double>(copies)) + 0.5 * prices_[j];
    }
    if (p_.price_report) p_.price_report(layout, prices_, completed);
  }

  const Instance& inst_;
  const SvcSubproblem& solve_;
  const SvcParameters& p_;
  SvcOutput out_;
  std::vector<double> prices_;
  std::vector<double> g_;
  double largest_area_ = 0;
};

}  // namespace

SvcOutput sequential_value_correction(const Instance& instance, const SvcSubproblem& subproblem,
                                      const SvcParameters& parameters) {
  return Run(instance, subproblem, parameters).run();
}

}  // namespace kit::rect
