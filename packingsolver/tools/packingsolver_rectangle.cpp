// packingsolver_rectangle: packs the rectangles of an items CSV onto the
// sheets of a bins CSV and keeps a CSV certificate of the best layout found
// up to date while it searches.
//
// Inputs: items "WIDTH,HEIGHT,COPIES[,ORIENTED]" (ORIENTED 1: never turned),
// bins "WIDTH,HEIGHT,COPIES[,COST]". Certificate: "TYPE,ID,COPIES,BIN,X,Y,
// LX,LY" with one BIN row per used sheet (its bin type, position 0,0 and
// size) and one ITEM row per placed copy (the items row it stands for,
// corner, extent after turning); every row has COPIES 1.
//
// The search, bounded by the work-budget options, runs in rising stages so
// that an early certificate is as good as a cheap search can make it:
// - greedy layouts: first the native tree search at width 1 of the sheet
//   types in turn (cheapest per area first), each over the copies the types
//   before it left, which uses several types at once within the time of one
//   search per type, also for orders of many item types; then the tree
//   search of each sheet type alone at width 1 (the types on threads at
//   once), then one pass of the sequential value
//   correction over all sheet types at queue 1, which fills the sheets of
//   several types one after another in milliseconds;
// - the first road, at the work budget capped at the smallest one the runs
//   ask for (`kFirstRoadBudget`), so that a larger budget cut short by its
//   deadline never leaves a worse layout than the small budget would have
//   written in that time;
// - the full road, at the given budget, when it is larger than the cap.
// A road is the sequential value correction over all sheet types with the
// given number of iterations, its one-sheet subproblems solved by the native
// knapsack search at the subproblem queue sizes (the maximal-spaces one
// divided by 8), then the tree search of each sheet type alone at the tree
// queue sizes. A layout replaces the certificate when
// it leaves fewer copies out, then costs less, then uses fewer sheets, then
// leaves a larger offcut. Copies that fit on no sheet
// type are left out from the start. At verbosity level 1 or more every
// layout offered is reported on standard error (its source with the queue
// size it ran at, the copies left out, the sheets, and whether it was kept).
// Whatever the verbosity, every layout offered is reported on standard
// output as a line "solution {n}".
#include <algorithm>
#include <cstdio>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_search/rect_native.h"
#include "packing_kit/rect_instance.hpp"
#include "packing_kit/rect_solution.hpp"
#include "packing_kit/rect_svc.hpp"
#include "packing_kit/task_runner.hpp"
#include "packingsolver_cli/csv_table.hpp"
#include "packingsolver_cli/tool.hpp"

namespace {

using packingsolver_cli::CommandLine;

constexpr std::array<std::string_view, 2> kObjectives{"bin-packing-with-leftovers", "variable-sized-bin-packing"};
constexpr std::array<std::string_view, 1> kModes{"not-anytime"};

constexpr std::uint64_t kLengthLimit = std::uint64_t{1} << 60;
constexpr std::uint64_t kCopiesLimit = 1'000'000;
constexpr std::uint64_t kBlockLimit = 1024;
constexpr std::int64_t kMaximalSpacesLengthLimit = std::int64_t{1} << 20;

struct ItemType {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t copies = 0;
  bool oriented = false;
};

struct BinType {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t copies = 0;
  std::uint64_t cost = 0;
};

using Budget = packingsolver_cli::WorkBudget;

// The greedy pass over all sheet types: one value-correction pass whose
// subproblems run at queue 1 (the maximal-spaces option 8 is queue 1 after
// its division by 8).
constexpr Budget kGreedyBudget{.tree_queue = 1,
                               .subproblem_queue = 1,
                               .iterations = 1,
                               .tree_maximal_spaces_queue = 1,
                               .subproblem_maximal_spaces_queue = 8};
// The cap of the first road: the smallest budget the runs ask for.
constexpr Budget kFirstRoadBudget{.tree_queue = 64,
                                  .subproblem_queue = 64,
                                  .iterations = 4,
                                  .tree_maximal_spaces_queue = 8,
                                  .subproblem_maximal_spaces_queue = 64};

Budget capped(const Budget& budget, const Budget& cap) {
  return Budget{.tree_queue = std::min(budget.tree_queue, cap.tree_queue),
                .subproblem_queue = std::min(budget.subproblem_queue, cap.subproblem_queue),
                .iterations = std::min(budget.iterations, cap.iterations),
                .tree_maximal_spaces_queue = std::min(budget.tree_maximal_spaces_queue, cap.tree_maximal_spaces_queue),
                .subproblem_maximal_spaces_queue =
                    std::min(budget.subproblem_maximal_spaces_queue, cap.subproblem_maximal_spaces_queue)};
}

bool same_budget(const Budget& a, const Budget& b) {
  return a.tree_queue == b.tree_queue && a.subproblem_queue == b.subproblem_queue && a.iterations == b.iterations &&
         a.tree_maximal_spaces_queue == b.tree_maximal_spaces_queue &&
         a.subproblem_maximal_spaces_queue == b.subproblem_maximal_spaces_queue;
}

struct PlacedItem {
  std::size_t type = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool rotated = false;
};

struct Sheet {
  std::size_t bin_type = 0;
  std::vector<PlacedItem> items;
};

// The ranking of a layout: fewer copies left out, lower cost, fewer sheets,
// then a larger offcut: the largest free strip beside or above the items of
// one sheet (stored negated, so that smaller ranks first throughout).
struct Rank {
  std::int64_t unplaced = 0;
  unsigned __int128 cost = 0;
  std::size_t sheets = 0;
  __int128 negated_offcut = 0;
  auto operator<=>(const Rank&) const = default;
};

// Rows of the items file with the same size and turning are one item type
// here (the runs write one row per copy); `rows` lists, per copy of a type,
// the row the certificate names for it.
struct Order {
  std::vector<ItemType> items;
  std::vector<std::vector<std::size_t>> rows;
  std::vector<BinType> bins;
};

bool fits(const ItemType& item, const BinType& bin) {
  return (item.width <= bin.width && item.height <= bin.height) ||
         (!item.oriented && item.height <= bin.width && item.width <= bin.height);
}

std::expected<Order, std::string> read_order(const CommandLine& line) {
  Order order;
  std::map<std::tuple<std::int64_t, std::int64_t, bool>, std::optional<std::size_t>> types;
  std::uint64_t copies = 0;
  auto items = packingsolver_cli::read_csv_table(*line.find("--items"));
  if (!items) return std::unexpected(items.error());
  for (std::size_t r = 0; r < items->rows.size(); ++r) {
    auto w = items->integer(r, "WIDTH", std::nullopt, kLengthLimit);
    auto h = items->integer(r, "HEIGHT", std::nullopt, kLengthLimit);
    auto c = items->integer(r, "COPIES", 1, kCopiesLimit);
    auto o = items->integer(r, "ORIENTED", 0, 1);
    for (const auto* v : {&w, &h, &c, &o})
      if (!*v) return std::unexpected(v->error());
    if (*w == 0 || *h == 0) return std::unexpected(items->source + ": row " + std::to_string(r + 1) + " has a zero size");
    const ItemType type{static_cast<std::int64_t>(*w), static_cast<std::int64_t>(*h), 0, *o == 1};
    auto& known = types[std::tuple{type.width, type.height, type.oriented}];
    if (!known) {
      known = order.items.size();
      order.items.push_back(type);
      order.rows.emplace_back();
    }
    copies += *c;
    if (copies > kCopiesLimit)
      return std::unexpected(items->source + ": more than " + std::to_string(kCopiesLimit) + " copies in all");
    order.items[*known].copies += static_cast<std::int64_t>(*c);
    order.rows[*known].insert(order.rows[*known].end(), *c, r);
  }
  auto bins = packingsolver_cli::read_csv_table(*line.find("--bins"));
  if (!bins) return std::unexpected(bins.error());
  for (std::size_t r = 0; r < bins->rows.size(); ++r) {
    auto w = bins->integer(r, "WIDTH", std::nullopt, kLengthLimit);
    auto h = bins->integer(r, "HEIGHT", std::nullopt, kLengthLimit);
    auto c = bins->integer(r, "COPIES", 1, std::numeric_limits<std::uint64_t>::max());
    auto cost = bins->integer(r, "COST", 0, std::numeric_limits<std::uint64_t>::max());
    for (const auto* v : {&w, &h, &c, &cost})
      if (!*v) return std::unexpected(v->error());
    if (*w == 0 || *h == 0) return std::unexpected(bins->source + ": row " + std::to_string(r + 1) + " has a zero size");
    // More sheets than copies to place are never needed.
    order.bins.push_back(BinType{static_cast<std::int64_t>(*w), static_cast<std::int64_t>(*h),
                                 static_cast<std::int64_t>(std::min<std::uint64_t>(*c, kCopiesLimit)), *cost});
  }
  std::int64_t total = 0;
  for (const ItemType& item : order.items) total += item.copies;
  for (BinType& bin : order.bins) bin.copies = std::min(bin.copies, total);
  return order;
}

KpSearchRequest search_request(std::uint64_t queue, std::uint64_t maximal_spaces_queue, std::int32_t width_schedule) {
  KpSearchRequest request{};
  request.strategy = 0;
  request.queue_size = queue;
  request.maximal_spaces_queue_size = maximal_spaces_queue;
  request.width_schedule = width_schedule;
  request.block_limit = kBlockLimit;
  return request;
}

struct InstanceDeleter {
  void operator()(NativeRectInstance* instance) const noexcept { free_native_instance(instance); }
};
struct ResultDeleter {
  void operator()(NativeRectResult* result) const noexcept { free_pattern_set(result); }
};

[[noreturn]] void native_failure() {
  const char* text = rect_native_last_error();
  throw std::runtime_error(std::string("native search failed: ") + (text != nullptr ? text : ""));
}

// One native search on a one-sheet-type instance: knapsack (`leftovers`
// false) or leftovers over `copies` sheets. The placements come back with
// their running sheet position.
std::vector<NativeRectPlacement> native_search(std::int64_t width, std::int64_t height, std::int32_t copies,
                                               const std::vector<NativeRectItem>& items, bool leftovers,
                                               const KpSearchRequest& request) {
  if (items.empty()) return {};
  std::unique_ptr<NativeRectInstance, InstanceDeleter> instance(
      create_one_sheet_instance(width, height, items.data(), items.size(), leftovers ? 1 : 0, copies));
  if (!instance) native_failure();
  KpSearchStats stats{};
  std::unique_ptr<NativeRectResult, ResultDeleter> result(
      run_knapsack_search(instance.get(), nullptr, nullptr, &stats, request));
  if (!result) native_failure();
  std::vector<NativeRectPlacement> placements(pattern_set_count(result.get()));
  if (copy_pattern_set(result.get(), placements.data(), placements.size()) != 0) native_failure();
  return placements;
}

// The subproblem of the value correction: one sheet of the sub-instance's
// only sheet type, filled by the native search.
kit::rect::SolutionPool solve_subproblem(const kit::rect::Instance& sub, const KpSearchRequest& request) {
  kit::rect::SolutionPool pool(sub);
  std::vector<NativeRectItem> items;
  for (std::size_t j = 0; j < sub.number_of_item_types(); ++j) {
    const kit::rect::ItemType& it = sub.item_type(j);
    items.push_back(NativeRectItem{it.width, it.height,
                                   static_cast<std::int32_t>(std::min<std::int64_t>(it.copies, kCopiesLimit)),
                                   it.oriented ? 1 : 0, it.profit});
  }
  const kit::rect::BinType& sheet = sub.bin_type(0);
  KpSearchRequest guarded = request;
  if (sub.objective() == kit::Objective::Knapsack && std::max(sheet.width, sheet.height) > kMaximalSpacesLengthLimit) {
    // The maximal-spaces search keeps tables as long as the sheet's sides:
    // a sheet measured in fine units fills by one skyline search instead.
    guarded.strategy = 2;
    guarded.direction = 0;
    guarded.guide = 4;
  }
  const auto placements = native_search(sheet.width, sheet.height, 1, items,
                                        sub.objective() != kit::Objective::Knapsack, guarded);
  if (placements.empty()) return pool;
  kit::rect::Solution solution(sub);
  const std::size_t bin = solution.add_bin(0, 1);
  for (const NativeRectPlacement& p : placements)
    solution.add_item(bin, static_cast<std::size_t>(p.item_type), p.x, p.y, p.rotated != 0);
  pool.add(solution, "native");
  return pool;
}

class Run {
 public:
  Run(Order order, std::string certificate, std::uint64_t verbosity)
      : order_(std::move(order)), certificate_(std::move(certificate)), verbosity_(verbosity) {
    bool any_cost = false, every_cost = true;
    for (const BinType& bin : order_.bins) {
      any_cost = any_cost || bin.cost != 0;
      every_cost = every_cost && bin.cost != 0;
    }
    // Search cost of a sheet: its cost when every sheet has one, its area
    // when none has; with both kinds, the cost with the area as a small
    // addition so that free sheets are not worth nothing.
    for (const BinType& bin : order_.bins) {
      const double area = static_cast<double>(bin.width) * static_cast<double>(bin.height);
      search_cost_.push_back(every_cost ? static_cast<double>(bin.cost)
                             : any_cost ? static_cast<double>(bin.cost) + area * 1e-9
                                        : area);
    }
    for (std::size_t t = 0; t < order_.bins.size(); ++t)
      if (order_.bins[t].copies > 0) usable_bins_.push_back(t);
    for (std::size_t j = 0; j < order_.items.size(); ++j) {
      total_copies_ += order_.items[j].copies;
      bool placeable = false;
      for (const std::size_t t : usable_bins_) placeable = placeable || fits(order_.items[j], order_.bins[t]);
      if (placeable && order_.items[j].copies > 0) placeable_.push_back(j);
    }
  }

  std::expected<void, std::string> solve(const Budget& budget) {
    // Nothing fits anywhere: the empty layout is the answer.
    if (placeable_.empty()) return offer({}, "empty");
    // Greedy layouts first: the types in turn use several types at once and
    // are quick whatever the number of item types; each sheet type alone
    // leaves out what one type cannot hold; the value correction's pass over
    // all types places by prices, which with many item types takes longer.
    if (auto ok = chained_tree_search(search_request(1, 1, 1)); !ok) return ok;
    if (auto ok = tree_searches(search_request(1, 1, 1)); !ok) return ok;
    if (auto ok = value_correction(kGreedyBudget); !ok) return ok;
    const Budget first = capped(budget, kFirstRoadBudget);
    if (auto ok = road(first); !ok) return ok;
    if (same_budget(first, budget)) return {};
    return road(budget);
  }

 private:
  std::expected<void, std::string> road(const Budget& budget) {
    if (budget.iterations > 0)
      if (auto ok = value_correction(budget); !ok) return ok;
    return tree_searches(search_request(budget.tree_queue, budget.tree_maximal_spaces_queue, 1));
  }

  Rank rank(const std::vector<Sheet>& sheets) const {
    Rank r;
    r.unplaced = total_copies_;
    for (const Sheet& sheet : sheets) {
      r.unplaced -= static_cast<std::int64_t>(sheet.items.size());
      const BinType& bin = order_.bins[sheet.bin_type];
      r.cost += bin.cost;
      std::int64_t right = 0, top = 0;
      for (const PlacedItem& it : sheet.items) {
        const ItemType& item = order_.items[it.type];
        right = std::max(right, it.x + (it.rotated ? item.height : item.width));
        top = std::max(top, it.y + (it.rotated ? item.width : item.height));
      }
      const __int128 offcut = std::max(static_cast<__int128>(bin.width - right) * bin.height,
                                       static_cast<__int128>(bin.height - top) * bin.width);
      r.negated_offcut = std::min(r.negated_offcut, -offcut);
    }
    r.sheets = sheets.size();
    return r;
  }

  std::expected<void, std::string> offer(std::vector<Sheet> sheets, std::string_view source) {
    std::erase_if(sheets, [](const Sheet& s) { return s.items.empty(); });
    const Rank r = rank(sheets);
    packingsolver_cli::report_solution();
    if (verbosity_ > 0)
      std::fprintf(stderr, "%s: %lld left out, %zu sheets%s\n", std::string(source).c_str(),
                   static_cast<long long>(r.unplaced), r.sheets, written_ && !(r < best_) ? "" : " (kept)");
    if (written_ && !(r < best_)) return {};
    std::string text = "TYPE,ID,COPIES,BIN,X,Y,LX,LY\n";
    std::vector<std::size_t> used(order_.items.size(), 0);
    for (std::size_t b = 0; b < sheets.size(); ++b) {
      const BinType& bin = order_.bins[sheets[b].bin_type];
      text += "BIN," + std::to_string(sheets[b].bin_type) + ",1," + std::to_string(b) + ",0,0," +
              std::to_string(bin.width) + "," + std::to_string(bin.height) + "\n";
      for (const PlacedItem& it : sheets[b].items) {
        const ItemType& item = order_.items[it.type];
        const std::int64_t lx = it.rotated ? item.height : item.width;
        const std::int64_t ly = it.rotated ? item.width : item.height;
        const std::size_t row = order_.rows[it.type].at(used[it.type]++);
        text += "ITEM," + std::to_string(row) + ",1," + std::to_string(b) + "," + std::to_string(it.x) + "," +
                std::to_string(it.y) + "," + std::to_string(lx) + "," + std::to_string(ly) + "\n";
      }
    }
    if (auto ok = packingsolver_cli::replace_file(certificate_, text); !ok) return ok;
    best_ = r;
    written_ = true;
    return {};
  }

  // The native tree search of each sheet type alone over the copies that fit
  // it, the sheet types on threads at once (as many as the machine runs);
  // the layouts are offered in type order.
  std::expected<void, std::string> tree_searches(const KpSearchRequest& request) {
    std::vector<std::vector<Sheet>> layouts(usable_bins_.size());
    std::vector<std::exception_ptr> failures(usable_bins_.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t k = 0; k < usable_bins_.size(); ++k)
      tasks.push_back([&, k] {
        try {
          layouts[k] = tree_search(usable_bins_[k], request);
        } catch (...) {
          failures[k] = std::current_exception();
        }
      });
    kit::run_bounded_tasks(tasks);
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    const std::string source = "tree search at queue " + std::to_string(request.queue_size);
    for (std::vector<Sheet>& sheets : layouts)
      if (auto ok = offer(std::move(sheets), source); !ok) return ok;
    return {};
  }

  // The native tree search of the sheet types one after another, cheapest
  // search cost per area first (then the larger sheet, then the type's
  // order), each over the copies the types before it left out.
  std::expected<void, std::string> chained_tree_search(const KpSearchRequest& request) {
    std::vector<std::size_t> types = usable_bins_;
    const auto area = [&](std::size_t t) {
      return static_cast<double>(order_.bins[t].width) * static_cast<double>(order_.bins[t].height);
    };
    std::stable_sort(types.begin(), types.end(), [&](std::size_t a, std::size_t b) {
      const double pa = search_cost_[a] / area(a), pb = search_cost_[b] / area(b);
      if (pa != pb) return pa < pb;
      return area(a) > area(b);
    });
    std::vector<std::int64_t> left(order_.items.size(), 0);
    for (const std::size_t j : placeable_) left[j] = order_.items[j].copies;
    std::vector<Sheet> layout;
    for (const std::size_t t : types) {
      std::vector<Sheet> sheets = tree_search(t, request, left);
      for (Sheet& sheet : sheets) {
        for (const PlacedItem& it : sheet.items) --left[it.type];
        layout.push_back(std::move(sheet));
      }
      if (std::all_of(left.begin(), left.end(), [](std::int64_t n) { return n == 0; })) break;
    }
    return offer(std::move(layout), "tree searches of the sheet types in turn at queue " +
                                        std::to_string(request.queue_size));
  }

  std::vector<Sheet> tree_search(std::size_t t, const KpSearchRequest& request) const {
    std::vector<std::int64_t> copies(order_.items.size(), 0);
    for (const std::size_t j : placeable_) copies[j] = order_.items[j].copies;
    return tree_search(t, request, copies);
  }

  // The native tree search of sheet type `t` alone over `copies` of each item type.
  std::vector<Sheet> tree_search(std::size_t t, const KpSearchRequest& request,
                                 const std::vector<std::int64_t>& copies) const {
    const BinType& bin = order_.bins[t];
    std::vector<NativeRectItem> items;
    std::vector<std::size_t> map;
    for (const std::size_t j : placeable_) {
      const ItemType& item = order_.items[j];
      if (copies[j] <= 0 || !fits(item, bin)) continue;
      const double area = static_cast<double>(item.width) * static_cast<double>(item.height);
      items.push_back(NativeRectItem{item.width, item.height, static_cast<std::int32_t>(copies[j]),
                                     item.oriented ? 1 : 0, area});
      map.push_back(j);
    }
    if (items.empty()) return {};
    const auto placements =
        native_search(bin.width, bin.height, static_cast<std::int32_t>(bin.copies), items, true, request);
    std::vector<Sheet> sheets;
    for (const NativeRectPlacement& p : placements) {
      if (p.bin >= sheets.size()) sheets.resize(p.bin + 1, Sheet{t, {}});
      sheets[p.bin].items.push_back(PlacedItem{map.at(static_cast<std::size_t>(p.item_type)), p.x, p.y, p.rotated != 0});
    }
    return sheets;
  }

  std::expected<void, std::string> value_correction(const Budget& budget) {
    kit::rect::InstanceBuilder b;
    b.set_objective(kit::Objective::BinPackingWithLeftovers);
    for (const std::size_t t : usable_bins_) {
      const auto id = b.add_bin_type(order_.bins[t].width, order_.bins[t].height);
      b.set_bin_type_copies(id, order_.bins[t].copies);
      b.set_bin_type_cost(id, search_cost_[t]);
    }
    for (const std::size_t j : placeable_) {
      const auto id = b.add_item_type(order_.items[j].width, order_.items[j].height, order_.items[j].oriented);
      b.set_item_type_copies(id, order_.items[j].copies);
    }
    const kit::rect::Instance instance = b.build();
    // The maximal-spaces search of a subproblem is the costly one: it runs at
    // an eighth of its option, as the tree search's own option is an eighth
    // of its queue size.
    const KpSearchRequest request =
        search_request(budget.subproblem_queue, std::max<std::uint64_t>(1, budget.subproblem_maximal_spaces_queue / 8), 0);

    const std::string source = "value correction at queue " + std::to_string(request.queue_size);
    std::expected<void, std::string> written;
    kit::rect::SvcParameters parameters;
    parameters.maximum_number_of_iterations = budget.iterations;
    // The subproblems make their own native instances, and the end test only
    // reads, so the sheet types of one step are solved at once.
    parameters.parallel_sheet_types = true;
    parameters.end = [&] { return !written.has_value(); };
    parameters.price_report = [&](const kit::rect::Solution& layout, const std::vector<double>&, bool completed) {
      if (!completed || !written) return;
      written = offer(sheets_of(layout), source);
    };
    kit::rect::sequential_value_correction(
        instance, [&](const kit::rect::Instance& sub) { return solve_subproblem(sub, request); }, parameters);
    return written;
  }

  // A kit layout over the placeable item types, one sheet per copy of a bin entry.
  std::vector<Sheet> sheets_of(const kit::rect::Solution& layout) const {
    std::vector<Sheet> sheets;
    for (const kit::rect::SolutionBin& bin : layout.bins())
      for (std::int64_t c = 0; c < bin.copies; ++c) {
        Sheet sheet{usable_bins_[bin.bin_type], {}};
        for (const kit::rect::SolutionItem& it : bin.items)
          sheet.items.push_back(PlacedItem{placeable_[it.item_type], it.x, it.y, it.rotated});
        sheets.push_back(std::move(sheet));
      }
    return sheets;
  }

  Order order_;
  std::string certificate_;
  std::uint64_t verbosity_ = 0;
  std::vector<double> search_cost_;
  std::vector<std::size_t> usable_bins_;  // the bin types with copies
  std::vector<std::size_t> placeable_;    // the item types with copies that fit one of them
  std::int64_t total_copies_ = 0;
  Rank best_;
  bool written_ = false;
};

std::expected<void, std::string> run(const CommandLine& line) {
  if (auto objective = packingsolver_cli::choice_option(line, "--objective", kObjectives); !objective)
    return std::unexpected(objective.error());
  if (auto mode = packingsolver_cli::choice_option(line, packingsolver_cli::kOptimizationMode, kModes); !mode)
    return std::unexpected(mode.error());
  auto verbosity = packingsolver_cli::unsigned_option(line, "--verbosity-level", 0);
  if (!verbosity) return std::unexpected(verbosity.error());
  auto budget = packingsolver_cli::read_work_budget(line);
  if (!budget) return std::unexpected(budget.error());
  auto order = read_order(line);
  if (!order) return std::unexpected(order.error());
  Run run(std::move(*order), std::string(*line.find("--certificate")), *verbosity);
  return run.solve(*budget);
}

}  // namespace

int main(int argc, char** argv) {
  return packingsolver_cli::run_tool("packingsolver_rectangle", argc, argv,
                                     {{"--items", true},
                                      {"--bins", true},
                                      {"--objective", true},
                                      {"--certificate", true},
                                      {"--verbosity-level", false}},
                                     true, run);
}
