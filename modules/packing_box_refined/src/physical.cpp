// The support-aware construction (see physical.hpp).
#include "physical.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "native_rebuild_bridge.hpp"
#include "packing_kit/overlap_repair.hpp"
#include "packing_kit/task_runner.hpp"
#include "dense_fill.hpp"
#include "packing_box/compact.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validation.hpp"
#include "adapter.hpp"
#include "hashing.hpp"

namespace nesting {
namespace {

using u128 = unsigned __int128;

std::string join(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) out += (out.empty() ? "" : "; ") + m;
  return out;
}

bool fits_somewhere(const BoxItem& item, const std::vector<ContainerType>& types) {
  for (const ContainerType& t : types) {
    if (item.weight_grams > t.max_weight_grams) continue;
    for (BoxOrientation o : item.orientations) {
      const Dimensions d = oriented_size(item.dimensions, o);
      if (d.x <= t.dimensions.x && d.y <= t.dimensions.y && d.z <= t.dimensions.z) return true;
    }
  }
  return false;
}

std::uint64_t box_state_fingerprint_of(const BoxRefinedProblem& problem, const BoxState& state) {
  Fnv64 f;
  f.word(hash_box_program(problem, state.program));
  f.word(state.layout ? hash_box_layout(*state.layout) : 0);
  return f.h;
}

std::uint64_t elapsed_ms(BoxClock::time_point start) {
  const auto now = BoxClock::now();
  return now < start ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// The containers, sorted by type and copy, validated as a layout of the
// whole order that keeps `program`; none when the validator rejects it, its
// errors booked with the rebuild diagnostics.
std::optional<BoxState> validated_state(PhysicalBoxContext& context, const BoxProgram& program,
                                        std::vector<PackedContainer> containers, std::vector<ItemRef> unplaced) {
  std::sort(containers.begin(), containers.end(), [](const PackedContainer& a, const PackedContainer& b) {
    return a.container_id != b.container_id ? a.container_id < b.container_id : a.copy_index < b.copy_index;
  });
  BoxResult result =
      finalize_box_layout(context.problem.project(), std::move(containers), std::move(unplaced), "veltrix_refined_box");
  if (!result.validation.valid) {
    std::lock_guard lock(context.diagnostics_mutex);
    context.native_diagnostics.native_errors.push_back(join(result.validation.errors));
    return std::nullopt;
  }
  return BoxState{program, std::make_shared<const BoxResult>(std::move(result))};
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> container_fill_key(const BoxRefinedProblem& problem, const BoxResult& layout,
                                                          std::size_t index) {
  const PackedContainer& container = layout.containers[index];
  std::uint64_t volume = 0;
  for (const BoxPlacement& p : container.placements) {
    if (const auto id = problem.copy_ids.find(p.item); id != problem.copy_ids.end()) {
      volume = saturating_add(volume, saturating_volume(problem.project().items[problem.copy_item_types()[id->second]].dimensions));
    }
  }
  std::uint64_t type_volume = 1;
  for (const ContainerType& t : problem.project().containers) {
    if (t.id == container.container_id) type_volume = std::max<std::uint64_t>(saturating_volume(t.dimensions), 1);
  }
  return {saturating_mul(volume, 1'000'000) / type_volume, index};
}

std::uint64_t native_nodes_left(PhysicalBoxContext& context) {
  if (BoxWorkerAccount* account = active_box_account(context.problem)) {
    std::lock_guard lock(account->mutex);
    return account->node_limit > account->nodes_used ? account->node_limit - account->nodes_used : 0;
  }
  const std::uint64_t used = context.native_nodes_used.load();
  const std::uint64_t limit = context.native_node_limit.load();
  return limit > used ? limit - used : 0;
}

namespace {

// Books the nodes a native search expanded, on the worker's account when
// the thread serves one.
void book_native_nodes(PhysicalBoxContext& context, std::uint64_t nodes) {
  if (BoxWorkerAccount* account = active_box_account(context.problem)) {
    std::lock_guard lock(account->mutex);
    account->nodes_used = saturating_add(account->nodes_used, nodes);
  }
  context.native_nodes_used.fetch_add(nodes);
}

// The rebuild counter that picks the containers and the mode of the next
// rebuild: the worker's own, so that it does not depend on other threads.
std::uint64_t next_rebuild_counter(PhysicalBoxContext& context) {
  if (BoxWorkerAccount* account = active_box_account(context.problem)) {
    std::lock_guard lock(account->mutex);
    return account->rebuilds++;
  }
  return context.rebuild_counter.fetch_add(1);
}

// The beam width of a native search: doubled each time the same search is
// asked for again, up to 2^8.
std::uint64_t next_native_width(PhysicalBoxContext& context, std::uint64_t key) {
  const auto step = [](std::uint64_t& runs) {
    const std::uint64_t width = std::uint64_t{1} << std::min<std::uint64_t>(runs, 8);
    ++runs;
    return width;
  };
  if (BoxWorkerAccount* account = active_box_account(context.problem)) {
    std::lock_guard lock(account->mutex);
    return step(account->native_width_memo[key]);
  }
  std::lock_guard lock(context.width_memo_mutex);
  return step(context.native_width_memo[key]);
}

}  // namespace

namespace {

// Containers holding more boxes than this take no boxes from an emptied
// container: the exact position search below grows with the fourth power of
// a container's box count.
constexpr std::size_t kDrainTargetBoxes = 40;
// Containers holding this many boxes or more are not packed again.
constexpr std::size_t kRepackBoxes = 16;
// Box comparisons one emptying call may make (each position tested costs
// one per box of its container): a bounded, thread-independent amount of
// work, so that the step stays cheap next to a decode on large orders.
constexpr std::uint64_t kEmptyingWork = std::uint64_t{1} << 22;

// One container as the emptying step sees it: its type, its boxes' bounds
// and its load.
struct DrainTarget {
  PackedContainer* packed = nullptr;
  const ContainerType* type = nullptr;
  std::vector<BoxBounds> bounds;
  std::uint64_t weight = 0;
  std::uint64_t volume = 0;
};

// The lowest (z, y, x) position where a box of `size` fits in the target
// beside its boxes, supported under the order's rule. Exact without a
// support rule: a box that fits anywhere fits where it has been pushed
// towards the origin on every axis, and there each coordinate is 0 or the
// far face of a box. Each position tested is charged to `work`; none once
// it is spent.
std::optional<Dimensions> free_position(const DrainTarget& target, const Dimensions& size, const SupportPolicy& support,
                                        std::uint64_t& work) {
  const Dimensions& c = target.type->dimensions;
  if (size.x > c.x || size.y > c.y || size.z > c.z) return std::nullopt;
  std::vector<std::uint64_t> xs{0}, ys{0}, zs{0};
  for (const BoxBounds& b : target.bounds) {
    if (saturating_add(b.x1, size.x) <= c.x) xs.push_back(b.x1);
    if (saturating_add(b.y1, size.y) <= c.y) ys.push_back(b.y1);
    if (saturating_add(b.z1, size.z) <= c.z) zs.push_back(b.z1);
  }
  for (auto* axis : {&xs, &ys, &zs}) {
    std::sort(axis->begin(), axis->end());
    axis->erase(std::unique(axis->begin(), axis->end()), axis->end());
  }
  for (const std::uint64_t z : zs) {
    for (const std::uint64_t y : ys) {
      for (const std::uint64_t x : xs) {
        const std::uint64_t cost = target.bounds.size() + 1;
        if (work < cost) return std::nullopt;
        work -= cost;
        const BoxBounds r = box_bounds({x, y, z}, size);
        if (std::any_of(target.bounds.begin(), target.bounds.end(), [&](const BoxBounds& b) { return meets(r, b); }))
          continue;
        if (z > 0 && !evaluate_base_support(support, {x, y, z}, {r.x1, r.y1, r.z1}, target.bounds)) continue;
        return Dimensions{x, y, z};
      }
    }
  }
  return std::nullopt;
}

// The box orders a container is packed again in: by volume, by height and
// then base, by base and then height, by the longest side (each decreasing).
constexpr std::size_t kRepackOrders = 4;

// Packs the given boxes (copy, orientation) afresh into an empty container
// of the target's type, each at its lowest free position, trying the orders
// above in turn; the placements of the first order that places them all.
std::optional<std::vector<BoxPlacement>> repack_container(const BoxRefinedProblem& problem, const DrainTarget& target,
                                                          std::vector<std::pair<std::uint64_t, BoxOrientation>> boxes,
                                                          const SupportPolicy& support, std::uint64_t& work) {
  const BoxProject& order = problem.project();
  const auto size_of = [&](const std::pair<std::uint64_t, BoxOrientation>& b) {
    return oriented_size(order.items[problem.copy_item_types()[b.first]].dimensions, b.second);
  };
  for (std::size_t rule = 0; rule < kRepackOrders; ++rule) {
    const auto key = [&](const std::pair<std::uint64_t, BoxOrientation>& b) {
      const Dimensions d = size_of(b);
      const std::uint64_t base = saturating_mul(d.x, d.y);
      switch (rule) {
        case 0: return std::array<std::uint64_t, 3>{saturating_volume(d), d.z, b.first};
        case 1: return std::array<std::uint64_t, 3>{d.z, base, b.first};
        case 2: return std::array<std::uint64_t, 3>{base, d.z, b.first};
        default: return std::array<std::uint64_t, 3>{std::max({d.x, d.y, d.z}), saturating_volume(d), b.first};
      }
    };
    std::sort(boxes.begin(), boxes.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
    DrainTarget fresh;
    fresh.type = target.type;
    std::vector<BoxPlacement> placements;
    for (const auto& b : boxes) {
      const Dimensions d = size_of(b);
      const auto at = free_position(fresh, d, support, work);
      if (!at) break;
      fresh.bounds.push_back(box_bounds(*at, d));
      placements.push_back(BoxPlacement{problem.copies()[b.first], b.second, *at});
    }
    if (placements.size() == boxes.size()) return placements;
  }
  return std::nullopt;
}

// Moves the boxes of container `victim`, largest first, into the other
// containers, fullest first, each at its lowest free position, and drops the
// victim; none when one of its boxes finds no place.
std::optional<std::vector<PackedContainer>> drain_container(const BoxRefinedProblem& problem, const BoxProgram& program,
                                                            std::vector<PackedContainer> containers, std::size_t victim,
                                                            const std::vector<std::size_t>& fullest_first,
                                                            std::uint64_t& work, const StopToken& stop) {
  const BoxProject& order = problem.project();
  const auto item_of = [&](const ItemRef& ref) -> std::optional<std::uint64_t> {
    const auto id = problem.copy_ids.find(ref);
    if (id == problem.copy_ids.end()) return std::nullopt;
    return id->second;
  };
  std::vector<DrainTarget> targets;
  for (const std::size_t i : fullest_first) {
    if (i == victim || containers[i].placements.size() > kDrainTargetBoxes) continue;
    DrainTarget t;
    t.packed = &containers[i];
    for (const ContainerType& type : order.containers) {
      if (type.id == containers[i].container_id) t.type = &type;
    }
    if (t.type == nullptr) return std::nullopt;
    for (const BoxPlacement& p : containers[i].placements) {
      const auto copy = item_of(p.item);
      if (!copy) return std::nullopt;
      const BoxItem& item = order.items[problem.copy_item_types()[*copy]];
      const Dimensions d = oriented_size(item.dimensions, p.orientation);
      t.bounds.push_back(box_bounds(p.origin, d));
      t.weight = saturating_add(t.weight, item.weight_grams);
      t.volume = saturating_add(t.volume, saturating_volume(d));
    }
    targets.push_back(std::move(t));
  }
  struct Moving {
    std::uint64_t volume;
    std::uint64_t copy;
  };
  std::vector<Moving> moving;
  for (const BoxPlacement& p : containers[victim].placements) {
    const auto copy = item_of(p.item);
    if (!copy) return std::nullopt;
    moving.push_back({saturating_volume(order.items[problem.copy_item_types()[*copy]].dimensions), *copy});
  }
  std::sort(moving.begin(), moving.end(), [](const Moving& a, const Moving& b) {
    return a.volume != b.volume ? a.volume > b.volume : a.copy < b.copy;
  });
  for (const Moving& m : moving) {
    if (stop_requested(stop)) return std::nullopt;
    const BoxItem& item = order.items[problem.copy_item_types()[m.copy]];
    const std::size_t n = item.orientations.size();
    const std::size_t first = m.copy < program.orientation_choices.size()
                                  ? static_cast<std::size_t>(program.orientation_choices[m.copy] % n)
                                  : 0;
    bool placed = false;
    for (DrainTarget& t : targets) {
      if (saturating_add(t.weight, item.weight_grams) > t.type->max_weight_grams ||
          saturating_add(t.volume, m.volume) > saturating_volume(t.type->dimensions)) {
        continue;
      }
      for (std::size_t k = 0; k < n && !placed; ++k) {
        const BoxOrientation o = item.orientations[(first + k) % n];
        const Dimensions d = oriented_size(item.dimensions, o);
        const auto at = free_position(t, d, order.support, work);
        if (!at) continue;
        t.packed->placements.push_back(BoxPlacement{problem.copies()[m.copy], o, *at});
        t.bounds.push_back(box_bounds(*at, d));
        t.weight = saturating_add(t.weight, item.weight_grams);
        t.volume = saturating_add(t.volume, m.volume);
        placed = true;
      }
      if (placed) break;
    }
    // No free space takes the box as the others lie: a container with the
    // volume and weight to spare is packed again with it.
    for (DrainTarget& t : targets) {
      if (placed) break;
      if (saturating_add(t.weight, item.weight_grams) > t.type->max_weight_grams ||
          saturating_add(t.volume, m.volume) > saturating_volume(t.type->dimensions) ||
          t.bounds.size() >= kRepackBoxes) {
        continue;
      }
      std::vector<std::pair<std::uint64_t, BoxOrientation>> boxes;
      for (const BoxPlacement& p : t.packed->placements) boxes.emplace_back(*item_of(p.item), p.orientation);
      boxes.emplace_back(m.copy, item.orientations[first]);
      auto repacked = repack_container(problem, t, std::move(boxes), order.support, work);
      if (!repacked) continue;
      t.packed->placements = std::move(*repacked);
      t.bounds.clear();
      for (const BoxPlacement& p : t.packed->placements) {
        const Dimensions d = oriented_size(order.items[problem.copy_item_types()[*item_of(p.item)]].dimensions, p.orientation);
        t.bounds.push_back(box_bounds(p.origin, d));
      }
      t.weight = saturating_add(t.weight, item.weight_grams);
      t.volume = saturating_add(t.volume, m.volume);
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  containers.erase(containers.begin() + static_cast<std::ptrdiff_t>(victim));
  if (!compact_box_layout(order, containers, stop)) return std::nullopt;
  return containers;
}

}  // namespace

namespace {

// The containers' indices, least filled first.
std::vector<std::size_t> least_filled_first(const BoxRefinedProblem& problem, const BoxResult& layout) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fill;
  for (std::size_t i = 0; i < layout.containers.size(); ++i) fill.push_back(container_fill_key(problem, layout, i));
  std::sort(fill.begin(), fill.end());
  std::vector<std::size_t> order;
  for (const auto& f : fill) order.push_back(static_cast<std::size_t>(f.second));
  return order;
}

// The validated state after draining container `victim` (see
// drain_container), not yet offered; none when the drain or the validation
// fails.
std::optional<BoxState> drained_state(PhysicalBoxContext& context, const BoxState& state, std::size_t victim,
                                      const std::vector<std::size_t>& least_first, std::uint64_t& work) {
  BoxRefinedProblem& problem = context.problem;
  const BoxResult& layout = *state.layout;
  const std::vector<std::size_t> fullest_first(least_first.rbegin(), least_first.rend());
  auto drained =
      drain_container(problem, state.program, layout.containers, victim, fullest_first, work, box_stage_stop(problem));
  if (!drained) return std::nullopt;
  return validated_state(context, state.program, std::move(*drained), layout.unplaced);
}

}  // namespace

std::optional<BoxState> empty_weakest_container(PhysicalBoxContext& context, const BoxState& state,
                                                std::size_t victims) {
  if (!state.layout || state.layout->containers.size() < 2 || box_search_should_stop(context.problem)) return std::nullopt;
  BoxRefinedProblem& problem = context.problem;
  const BoxResult& layout = *state.layout;
  const std::vector<std::size_t> least_first = least_filled_first(problem, layout);
  // A container empties only when its largest box finds room elsewhere:
  // those whose largest box is smallest go first, then the least filled.
  std::vector<std::pair<std::uint64_t, std::size_t>> by_largest;
  for (std::size_t rank = 0; rank < least_first.size(); ++rank) {
    std::uint64_t largest = 0;
    for (const BoxPlacement& p : layout.containers[least_first[rank]].placements) {
      if (const auto id = problem.copy_ids.find(p.item); id != problem.copy_ids.end()) {
        largest = std::max(largest, saturating_volume(problem.project().items[problem.copy_item_types()[id->second]].dimensions));
      }
    }
    by_largest.emplace_back(largest, rank);
  }
  std::sort(by_largest.begin(), by_largest.end());
  std::uint64_t work = kEmptyingWork;
  for (std::size_t v = 0; v < std::min(victims, by_largest.size()) && work > 0; ++v) {
    if (auto emptied = drained_state(context, state, least_first[by_largest[v].second], least_first, work)) {
      return offer_shared_best(context, std::move(*emptied));
    }
  }
  return std::nullopt;
}

namespace {
// Rebuilds the least filled container and one or two others, chosen by the
// rebuild counter, into fewer or as many fresh containers.
std::optional<BoxState> rebuild_chosen_containers(PhysicalBoxContext& context, const BoxState& state);
}  // namespace

std::optional<BoxState> rebuild_support_containers(PhysicalBoxContext& context, const BoxState& state) {
  BoxRefinedProblem& problem = context.problem;
  if (box_search_should_stop(problem)) return std::nullopt;
  if (auto emptied = empty_weakest_container(context, state, 6)) return emptied;
  if (native_nodes_left(context) == 0 || !state.layout || state.layout->containers.empty()) return std::nullopt;
  std::optional<BoxState> rebuilt = rebuild_chosen_containers(context, state);
  // A rebuild that packed its boxes into as many containers may have left
  // one light enough to empty now.
  if (rebuilt) {
    if (auto emptied = empty_weakest_container(context, *rebuilt, 6)) return emptied;
  }
  return rebuilt;
}

namespace {

// Box comparisons one dense build may make: a fixed amount, so that equal
// orders give equal layouts; orders too large for it get no dense build.
constexpr std::uint64_t kDenseBuildWork = std::uint64_t{1} << 24;
// Box comparisons all dense builds of one calculation may make together,
// and the variations they try.
constexpr std::uint64_t kDenseSeedWork = std::uint64_t{1} << 26;
constexpr std::uint64_t kDenseVariations = 12;

// Packs every box outside `retained` (the boxes of the containers left out
// and the unplaced ones) container by container with the dense fill into at
// most `limit` fresh containers, charging its comparisons to `work`; the
// validated merged state, offered to the shared best, or none when the boxes
// need more containers or the work runs out.
std::optional<BoxState> dense_rebuild(PhysicalBoxContext& context, const BoxState& state,
                                      const std::vector<PackedContainer>& retained, std::uint64_t limit,
                                      std::uint64_t beam_width, bool largest_first, std::uint64_t variation,
                                      std::uint64_t& work) {
  BoxRefinedProblem& problem = context.problem;
  const BoxProject& order = problem.project();
  std::set<std::pair<std::string, std::uint64_t>> kept;
  std::map<std::string, std::set<std::uint64_t>> retained_copies;
  for (const PackedContainer& c : retained) {
    retained_copies[c.container_id].insert(c.copy_index);
    for (const BoxPlacement& p : c.placements) kept.emplace(p.item.item_id, p.item.copy_index);
  }
  // The copies to pack, per item type, and the free container copies.
  std::vector<std::vector<std::uint64_t>> pooled(order.items.size());
  std::vector<std::uint64_t> available(order.items.size(), 0);
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    for (std::uint64_t k = 0; k < order.items[i].quantity; ++k) {
      if (!kept.contains({order.items[i].id, k})) pooled[i].push_back(k);
    }
    available[i] = pooled[i].size();
  }
  std::vector<std::vector<std::uint64_t>> free_lists(order.containers.size());
  std::vector<std::uint64_t> free_counts(order.containers.size(), 0);
  for (std::size_t t = 0; t < order.containers.size(); ++t) {
    const auto& taken = retained_copies[order.containers[t].id];
    for (std::uint64_t k = 0; k < order.containers[t].quantity && free_lists[t].size() < limit; ++k) {
      if (!taken.contains(k)) free_lists[t].push_back(k);
    }
    free_counts[t] = free_lists[t].size();
  }
  const auto built = dense_build(order, available, free_counts, limit, beam_width, largest_first, variation, work);
  if (!built) return std::nullopt;
  std::vector<PackedContainer> merged = retained;
  std::vector<std::size_t> next_copy(order.items.size(), 0);
  std::vector<std::size_t> next_container(order.containers.size(), 0);
  for (const DenseContainer& d : *built) {
    PackedContainer c;
    c.container_id = order.containers[d.type].id;
    c.copy_index = free_lists[d.type][next_container[d.type]++];
    for (const DenseFillPlacement& p : d.placements) {
      c.placements.push_back(BoxPlacement{ItemRef{order.items[p.item].id, pooled[p.item][next_copy[p.item]++]},
                                          p.orientation, p.origin});
    }
    merged.push_back(std::move(c));
  }
  auto validated = validated_state(context, state.program, std::move(merged), {});
  if (!validated) return std::nullopt;
  return offer_shared_best(context, std::move(*validated));
}

}  // namespace

std::optional<BoxState> repack_into_fewer_containers(PhysicalBoxContext& context, const BoxState& state,
                                                     const OverlapRepackBudget& budget, std::uint64_t threads) {
  BoxRefinedProblem& problem = context.problem;
  const BoxProject& order = problem.project();
  if (!state.layout || budget.runs == 0 || budget.moves == 0 || order.containers.size() != 1) return std::nullopt;
  if (!std::holds_alternative<SupportNone>(order.support)) return std::nullopt;
  const BoxResult& layout = *state.layout;
  if (!layout.unplaced.empty() || layout.containers.size() < 2) return std::nullopt;
  const ContainerType& type = order.containers.front();
  const Dimensions& c = type.dimensions;
  // Sides as the search's lengths; one beyond its largest side turns
  // negative or too long, and the search refuses the order.
  const auto length = [](std::uint64_t side) { return static_cast<kit::overlap::Length>(side); };
  // One piece per box copy, a shape per distinct size among its orientations.
  std::vector<kit::overlap::Piece<3>> pieces;
  std::vector<std::vector<BoxOrientation>> shape_orientations(order.items.size());
  std::vector<std::pair<std::size_t, std::uint64_t>> copies;
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    const BoxItem& item = order.items[i];
    kit::overlap::Piece<3> piece;
    for (const BoxOrientation o : item.orientations) {
      const Dimensions d = oriented_size(item.dimensions, o);
      const kit::overlap::Sides<3> sides{length(d.x), length(d.y), length(d.z)};
      if (std::find(piece.shapes.begin(), piece.shapes.end(), sides) != piece.shapes.end()) continue;
      piece.shapes.push_back(sides);
      shape_orientations[i].push_back(o);
    }
    for (std::uint64_t k = 0; k < item.quantity; ++k) {
      pieces.push_back(piece);
      copies.emplace_back(i, k);
    }
  }
  const std::size_t target = std::min<std::uint64_t>(layout.containers.size() - 1, type.quantity);
  const kit::overlap::Sides<3> bin{length(c.x), length(c.y), length(c.z)};
  // The first packing in run order, `threads` runs at once.
  std::atomic<bool> stopped = false;
  const std::function<bool()> end = [&] {
    if (!stopped.load(std::memory_order_relaxed) && box_stop_requested(problem)) stopped = true;
    return stopped.load(std::memory_order_relaxed);
  };
  using Spots = std::vector<kit::overlap::Spot<3>>;
  const std::optional<Spots> found =
      kit::first_in_run_order<Spots>(budget.runs, static_cast<std::size_t>(threads), end, [&](std::uint64_t run) {
        return kit::overlap::repair_pack<3>(bin, pieces, target,
                                            kit::overlap::RepairParameters{budget.moves, run + 1, end});
      });
  if (!found) return std::nullopt;
  std::vector<PackedContainer> containers(target);
  for (std::size_t b = 0; b < target; ++b) {
    containers[b].container_id = type.id;
    containers[b].copy_index = b;
  }
  for (std::size_t p = 0; p < found->size(); ++p) {
    const kit::overlap::Spot<3>& spot = (*found)[p];
    const auto [item, copy] = copies[p];
    containers[spot.bin].placements.push_back(
        BoxPlacement{ItemRef{order.items[item].id, copy}, shape_orientations[item][spot.shape],
                     Dimensions{static_cast<std::uint64_t>(spot.at[0]), static_cast<std::uint64_t>(spot.at[1]),
                                static_cast<std::uint64_t>(spot.at[2])}});
  }
  std::erase_if(containers, [](const PackedContainer& k) { return k.placements.empty(); });
  auto validated = validated_state(context, state.program, std::move(containers), {});
  if (!validated) return std::nullopt;
  return offer_shared_best(context, std::move(*validated));
}

std::vector<BoxState> dense_seed_states(PhysicalBoxContext& context, const BoxState& state) {
  std::uint64_t copies = 0;
  for (const BoxItem& item : context.problem.project().items) copies = saturating_add(copies, item.quantity);
  // Widths 1 and 4 without variation, then variations at width 1, each with
  // and without the largest box leading, while the shared work lasts.
  struct Setting {
    std::uint64_t width;
    std::uint64_t variation;
  };
  std::vector<Setting> settings{{1, 0}, {4, 0}};
  for (std::uint64_t v = 1; v <= kDenseVariations; ++v) settings.push_back({1, v});
  std::uint64_t work = kDenseSeedWork;
  std::vector<BoxState> built;
  for (const Setting& s : settings) {
    for (const bool largest_first : {false, true}) {
      if (work == 0 || box_search_should_stop(context.problem)) break;
      std::uint64_t share = std::min(work, kDenseBuildWork);
      const std::uint64_t given = share;
      auto made = dense_rebuild(context, state, {}, copies, s.width, largest_first, s.variation, share);
      work -= given - share;
      if (made) built.push_back(std::move(*made));
    }
  }
  // The best becomes a seed state; the others were offered to the shared
  // best and go no further (more of them in the first population crowd out
  // the decoder's starts and end no better).
  std::stable_sort(built.begin(), built.end(),
                   [](const BoxState& a, const BoxState& b) { return box_layout_better(*b.layout, *a.layout); });
  if (built.size() > 1) built.resize(1);
  return built;
}

namespace {

std::optional<BoxState> rebuild_chosen_containers(PhysicalBoxContext& context, const BoxState& state) {
  BoxRefinedProblem& problem = context.problem;
  const std::uint64_t counter = next_rebuild_counter(context);
  const std::size_t n = state.layout->containers.size();
  const std::vector<std::size_t> sorted = least_filled_first(problem, *state.layout);
  const std::uint64_t m = std::min<std::uint64_t>(2 + ((counter / 12) % 2), n);
  std::set<std::size_t> chosen{sorted[0]};
  for (std::uint64_t i = 1; i < m; ++i) chosen.insert(sorted[1 + ((counter / 24 + i - 1) % (n - 1))]);
  std::vector<PackedContainer> retained;
  for (std::size_t i = 0; i < n; ++i) {
    if (!chosen.contains(i)) retained.push_back(state.layout->containers[i]);
  }
  const std::uint64_t limit = (n == 1 || (counter / 6) % 2 == 1) ? m : m - 1;
  return build_support_layout(context, state, retained, limit, counter);
}

}  // namespace

namespace {

using CopyKey = std::pair<std::string, std::uint64_t>;
// Per item or container type id: copy indexes, by the index a rebuild's
// sub-project gives them.
using CopyMap = std::map<std::string, std::vector<std::uint64_t>>;

// What a rebuild lays out again: the copies outside the retained
// containers (by item id), the container copies no retained container
// uses (by type id), and the sub-project of those items; its containers
// are set by the steps below.
struct RebuildScope {
  std::set<CopyKey> retained_pairs;
  CopyMap missing;
  CopyMap free_copies;
  BoxProject sub;
};

// The scope of a rebuild keeping `retained`; none when every copy is kept.
std::optional<RebuildScope> rebuild_scope(const BoxProject& order, const std::vector<PackedContainer>& retained) {
  RebuildScope scope;
  std::set<CopyKey> kept;
  for (const PackedContainer& c : retained) {
    scope.retained_pairs.emplace(c.container_id, c.copy_index);
    for (const BoxPlacement& p : c.placements) kept.emplace(p.item.item_id, p.item.copy_index);
  }
  std::uint64_t total_copies = 0;
  for (const BoxItem& item : order.items) {
    auto& list = scope.missing[item.id];
    total_copies = saturating_add(total_copies, item.quantity);
    for (std::uint64_t k = 0; k < item.quantity; ++k) {
      if (!kept.contains({item.id, k})) list.push_back(k);
    }
  }
  scope.sub = order;
  scope.sub.items.clear();
  for (const BoxItem& item : order.items) {
    const std::uint64_t q = scope.missing[item.id].size();
    if (q == 0) continue;
    scope.sub.items.push_back(item);
    scope.sub.items.back().quantity = q;
  }
  if (scope.sub.items.empty()) return std::nullopt;
  const std::uint64_t scan = saturating_add(total_copies, retained.size());
  for (const ContainerType& t : order.containers) {
    auto& list = scope.free_copies[t.id];
    const std::uint64_t s = std::min(t.quantity, scan);
    for (std::uint64_t k = 0; k < s; ++k) {
      if (!scope.retained_pairs.contains({t.id, k})) list.push_back(k);
    }
  }
  return scope;
}

// The container types with free copies, cheapest first (ties by id),
// turned by the counter so rebuilds start from different types; each
// offers at most max(limit, 1) copies.
void choose_container_types(const BoxProject& order, std::uint64_t limit, std::uint64_t counter,
                            RebuildScope& scope) {
  BoxProject& sub = scope.sub;
  const std::uint64_t base_limit = std::max<std::uint64_t>(limit, 1);
  sub.containers.clear();
  for (const ContainerType& t : order.containers) {
    const std::uint64_t free_count = scope.free_copies[t.id].size();
    if (free_count == 0) continue;
    sub.containers.push_back(t);
    sub.containers.back().quantity = std::min(base_limit, free_count);
  }
  if (sub.containers.empty()) return;
  std::stable_sort(sub.containers.begin(), sub.containers.end(), [](const ContainerType& a, const ContainerType& b) {
    return a.cost_micros != b.cost_micros ? a.cost_micros < b.cost_micros : a.id < b.id;
  });
  std::rotate(sub.containers.begin(),
              sub.containers.begin() + static_cast<std::ptrdiff_t>((counter / 2) % sub.containers.size()),
              sub.containers.end());
}

// The volume and weight of the copies a rebuild places again.
struct RemovedLoad {
  std::uint64_t volume = 0;
  std::uint64_t weight = 0;
};

RemovedLoad removed_load(const BoxProject& sub) {
  RemovedLoad load;
  for (const BoxItem& item : sub.items) {
    load.volume = saturating_add(load.volume, saturating_mul(saturating_volume(item.dimensions), item.quantity));
    load.weight = saturating_add(load.weight, saturating_mul(item.weight_grams, item.quantity));
  }
  return load;
}

// The container limit, one more when `limit` of the largest container
// cannot hold the removed volume or weight; every type then offers up to
// that many of its free copies.
std::uint64_t raise_limit_for_load(const RemovedLoad& load, std::uint64_t limit, RebuildScope& scope) {
  std::uint64_t largest_volume = 0;
  std::uint64_t largest_capacity = 0;
  for (const ContainerType& t : scope.sub.containers) {
    largest_volume = std::max(largest_volume, saturating_volume(t.dimensions));
    largest_capacity = std::max(largest_capacity, t.max_weight_grams);
  }
  const auto exceeds = [&](std::uint64_t need, std::uint64_t each) {
    const auto product = checked_mul(each, limit);
    return product && need > *product;
  };
  if (exceeds(load.volume, largest_volume) || exceeds(load.weight, largest_capacity)) ++limit;
  for (ContainerType& t : scope.sub.containers)
    t.quantity = std::min<std::uint64_t>(limit, scope.free_copies[t.id].size());
  return limit;
}

// Shares `limit` containers among the types: on some counters first as
// many of each type as the rebuild removed, then one more at a time in
// turn; types given none are left out.
void cap_container_counts(const BoxState& state, std::uint64_t limit, std::uint64_t counter, RebuildScope& scope) {
  BoxProject& sub = scope.sub;
  std::map<std::string, std::uint64_t> removed_counts;
  for (const PackedContainer& c : state.layout->containers) {
    if (!scope.retained_pairs.contains({c.container_id, c.copy_index})) ++removed_counts[c.container_id];
  }
  std::vector<std::uint64_t> caps(sub.containers.size(), 0);
  std::uint64_t removed_total = 0;
  for (const auto& [id, count] : removed_counts) removed_total = saturating_add(removed_total, count);
  if (counter % 4 == 1 && removed_total <= limit) {
    for (std::size_t i = 0; i < caps.size(); ++i) {
      const auto it = removed_counts.find(sub.containers[i].id);
      caps[i] = std::min(sub.containers[i].quantity, it == removed_counts.end() ? 0 : it->second);
    }
  }
  std::uint64_t s = 0;
  for (std::uint64_t c : caps) s = saturating_add(s, c);
  while (s < limit) {
    const std::size_t types = caps.size();
    const std::size_t start = counter % 4 <= 1 ? 0 : s % types;
    for (std::size_t step = 0; step < types; ++step) {
      const std::size_t i = (start + step) % types;
      if (caps[i] < sub.containers[i].quantity) {
        ++caps[i];
        break;
      }
    }
    ++s;
  }
  std::vector<ContainerType> capped;
  for (std::size_t i = 0; i < caps.size(); ++i) {
    if (caps[i] == 0) continue;
    capped.push_back(sub.containers[i]);
    capped.back().quantity = caps[i];
  }
  sub.containers = std::move(capped);
}

// Whether the chosen containers can hold the removed copies: each item
// fits in some container, and the volume and weight fit in all of them.
bool capacity_holds(const BoxProject& sub, const RemovedLoad& load) {
  std::uint64_t capacity_volume = 0;
  u128 capacity_weight = 0;
  for (const ContainerType& t : sub.containers) {
    capacity_volume = saturating_add(capacity_volume, saturating_mul(saturating_volume(t.dimensions), t.quantity));
    capacity_weight += u128{t.max_weight_grams} * t.quantity;
  }
  for (const BoxItem& item : sub.items) {
    if (!fits_somewhere(item, sub.containers)) return false;
  }
  if (capacity_volume < load.volume) return false;
  return std::min<u128>(capacity_weight, kU64Max) >= load.weight;
}

std::uint64_t native_search_key(const BoxProject& sub, std::uint64_t limit, std::uint64_t mode) {
  NativeSearchKeyFields fields;
  for (const BoxItem& item : sub.items) fields.items.emplace_back(item.id, item.quantity);
  for (const ContainerType& t : sub.containers) fields.containers.emplace_back(t.id, t.quantity);
  fields.container_limit = limit;
  fields.mode = mode;
  return hash_native_search_key(fields);
}

// A native result merged back into the layout: compacted, its container
// and item copies renumbered from the sub-project's to the order's, beside
// the retained containers; offered to the shared best and counted. None
// when the merged layout fails validation.
std::optional<BoxState> merge_native_result(PhysicalBoxContext& context, const BoxState& state,
                                            const std::vector<PackedContainer>& retained, RebuildScope& scope,
                                            BoxResult candidate) {
  BoxResult compacted = candidate;
  if (auto c = compact_and_finalize(scope.sub, candidate, box_stage_stop(context.problem))) {
    compacted = std::move(*c);
  }
  std::vector<PackedContainer> merged = retained;
  for (PackedContainer c : compacted.containers) {
    const auto& free_list = scope.free_copies[c.container_id];
    if (c.copy_index < free_list.size()) c.copy_index = free_list[c.copy_index];
    for (BoxPlacement& p : c.placements) {
      const auto& list = scope.missing[p.item.item_id];
      if (p.item.copy_index < list.size()) p.item.copy_index = list[p.item.copy_index];
    }
    merged.push_back(std::move(c));
  }
  auto validated = validated_state(context, state.program, std::move(merged), {});
  if (!validated) return std::nullopt;
  BoxState merged_state = offer_shared_best(context, std::move(*validated));
  {
    std::lock_guard lock(context.diagnostics_mutex);
    ++context.native_diagnostics.native_candidates;
  }
  return merged_state;
}

// The native run's figures in the context's diagnostics.
void book_native_run(PhysicalBoxContext& context, std::uint64_t mode, std::uint64_t width,
                     BoxClock::time_point started, const std::expected<NativeRebuildStats, std::string>& stats,
                     const BoxState& state, const std::optional<BoxState>& best) {
  std::lock_guard lock(context.diagnostics_mutex);
  PackingSearchDiagnostics& d = context.native_diagnostics;
  ++d.native_calls;
  ++d.native_modes[mode];
  d.native_max_width = std::max(d.native_max_width, width);
  d.native_runtime_ms = saturating_add(d.native_runtime_ms, elapsed_ms(started));
  if (stats) {
    d.native_expanded_nodes = saturating_add(d.native_expanded_nodes, stats->expanded_nodes);
    d.native_children = saturating_add(d.native_children, stats->children);
    d.native_support_rejections = saturating_add(d.native_support_rejections, stats->support_rejections);
  } else {
    d.native_errors.push_back(stats.error());
  }
  if (best && box_layout_better(*state.layout, *best->layout)) ++d.native_improvements;
}

}  // namespace

std::optional<BoxState> build_support_layout(PhysicalBoxContext& context, const BoxState& state,
                                             const std::vector<PackedContainer>& retained, std::uint64_t limit,
                                             std::uint64_t counter) {
  BoxRefinedProblem& problem = context.problem;
  const BoxProject& order = problem.project();
  const std::uint64_t remaining = native_nodes_left(context);
  if (remaining == 0 || box_search_should_stop(problem)) return std::nullopt;

  std::optional<RebuildScope> scope = rebuild_scope(order, retained);
  if (!scope) return std::nullopt;
  choose_container_types(order, limit, counter, *scope);
  if (scope->sub.containers.empty()) return std::nullopt;
  const RemovedLoad load = removed_load(scope->sub);
  limit = raise_limit_for_load(load, limit, *scope);
  cap_container_counts(state, limit, counter, *scope);
  if (scope->sub.containers.empty()) return std::nullopt;
  if (!capacity_holds(scope->sub, load)) return std::nullopt;

  const BoxProject& sub = scope->sub;
  const std::uint64_t mode = counter % 6;
  const std::uint64_t key = native_search_key(sub, limit, mode);
  if (!try_reserve_native_evaluation(problem)) return std::nullopt;
  const std::uint64_t width = next_native_width(context, key);
  std::uint64_t sub_copies = 0;
  for (const BoxItem& item : sub.items) sub_copies = saturating_add(sub_copies, item.quantity);
  const std::uint64_t node_budget = std::min(std::max<std::uint64_t>(saturating_mul(sub_copies, width), 1), remaining);

  std::optional<BoxState> best;
  const auto merge = [&](BoxResult candidate) {
    auto merged = merge_native_result(context, state, retained, *scope, std::move(candidate));
    if (merged && (!best || box_layout_better(*best->layout, *merged->layout))) best = std::move(*merged);
  };
  const BoxClock::time_point started = BoxClock::now();
  auto stats = run_native_rebuild(sub, width, static_cast<std::int32_t>(mode), limit, node_budget, box_stage_stop(problem),
                                  merge);
  if (stats) book_native_nodes(context, stats->expanded_nodes);
  book_native_run(context, mode, width, started, stats, state, best);
  return best;
}

void recombine_box_layouts(PhysicalBoxContext& context, const BoxState& a, const BoxState& b, std::uint64_t attempts,
                           std::uint64_t seed, std::vector<BoxState>& out) {
  BoxRefinedProblem& problem = context.problem;
  const BoxProject& order = problem.project();
  const std::size_t first_size = out.size();
  const std::uint64_t key_a = box_state_fingerprint_of(problem, a);
  const std::uint64_t key_b = box_state_fingerprint_of(problem, b);
  for (std::uint64_t attempt = 0; attempt < attempts && a.layout && b.layout; ++attempt) {
    if (box_search_should_stop(problem)) break;
    const BoxResult& first = attempt % 2 == 0 ? *a.layout : *b.layout;
    const BoxResult& second = attempt % 2 == 0 ? *b.layout : *a.layout;
    const std::size_t m1 = first.containers.size();
    const std::size_t m2 = second.containers.size();
    std::vector<const PackedContainer*> pool;
    for (std::size_t i = 0; i < std::max(m1, m2); ++i) {
      if (i < m1) pool.push_back(&first.containers[i]);
      if (i < m2) pool.push_back(&second.containers[i]);
    }
    std::stable_sort(pool.begin(), pool.end(), [&](const PackedContainer* x, const PackedContainer* y) {
      return container_density_before(container_density_key(order, *x), container_density_key(order, *y));
    });
    std::map<std::string, std::uint64_t> containers_taken;
    std::map<std::string, std::uint64_t> copies_taken;
    std::vector<PackedContainer> child;
    bool abandoned = false;
    for (const PackedContainer* c : pool) {
      const auto type = std::find_if(order.containers.begin(), order.containers.end(),
                                     [&](const ContainerType& t) { return t.id == c->container_id; });
      if (type == order.containers.end()) {
        abandoned = true;
        break;
      }
      if (containers_taken[c->container_id] >= type->quantity) continue;
      std::map<std::string, std::uint64_t> counts;
      for (const BoxPlacement& p : c->placements) ++counts[p.item.item_id];
      bool fits = true;
      for (const auto& [id, n] : counts) {
        const auto item = std::find_if(order.items.begin(), order.items.end(), [&](const BoxItem& i) { return i.id == id; });
        if (item == order.items.end() || copies_taken[id] + n > item->quantity) fits = false;
      }
      if (!fits) continue;
      PackedContainer copy = *c;
      copy.copy_index = containers_taken[copy.container_id]++;
      for (BoxPlacement& p : copy.placements) p.item.copy_index = copies_taken[p.item.item_id]++;
      child.push_back(std::move(copy));
    }
    if (abandoned) continue;
    std::vector<ItemRef> unplaced;
    for (const BoxItem& item : order.items) {
      for (std::uint64_t k = copies_taken[item.id]; k < item.quantity; ++k) unplaced.push_back(ItemRef{item.id, k});
    }
    BoxResult layout = finalize_box_layout(order, child, unplaced, "veltrix_refined_box");
    if (!layout.validation.valid) continue;
    BoxState child_state{a.program, std::make_shared<const BoxResult>(std::move(layout))};
    std::optional<BoxState> made;
    if (child_state.layout->complete) {
      made = offer_shared_best(context, std::move(child_state));
    } else {
      const std::uint64_t limit = std::max<std::uint64_t>(1, saturating_sub(std::max(m1, m2), child.size()));
      made = build_support_layout(context, child_state, child, limit, attempt);
    }
    if (!made) continue;
    {
      std::lock_guard lock(context.diagnostics_mutex);
      ++context.native_diagnostics.recombined_layouts;
    }
    const std::uint64_t key = box_state_fingerprint_of(problem, *made);
    if (key != key_a && key != key_b) out.push_back(std::move(*made));
  }
  if (out.size() != first_size || !is_cached_decode(context, a) || !is_cached_decode(context, b)) return;
  std::vector<BoxCandidate> children;
  BoxGenerator generator = BoxGenerator::seeded(seed);
  crossover_box_programs(problem, a.program, b.program, attempts, {}, children, generator);
  for (BoxCandidate& c : children) {
    if (auto state = evaluate_box_program(context, c.program)) out.push_back(std::move(*state));
  }
}

}  // namespace nesting
