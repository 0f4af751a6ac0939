// Dense filling of one container at a time (see dense_fill.hpp).
#include "dense_fill.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "nesting_common/checked.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/support.hpp"

namespace nesting {
namespace {

// A partial fill of the container: its boxes, their bounds, how many boxes
// of each item type it holds, and its volume and weight. `key` is an
// order-independent hash of the placements, so that two paths to the same
// fill meet.
struct FillNode {
  std::vector<DenseFillPlacement> placements;
  std::vector<BoxBounds> bounds;
  std::vector<std::uint64_t> used;
  std::uint64_t volume = 0;
  std::uint64_t weight = 0;
  std::uint64_t priority = 0;
  std::uint64_t key = 0;
};

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

std::uint64_t placement_key(const DenseFillPlacement& p) {
  std::uint64_t h = mix(p.item + 1);
  h = mix(h ^ static_cast<std::uint64_t>(p.orientation));
  h = mix(h ^ p.origin.x);
  h = mix(h ^ (p.origin.y << 1));
  return mix(h ^ (p.origin.z << 2));
}

// Charges `cost` to `work`; false once the work is spent.
bool charge(std::uint64_t& work, std::uint64_t cost) {
  if (work < cost) {
    work = 0;
    return false;
  }
  work -= cost;
  return true;
}

// Moves a box that overlaps nothing towards the origin, down first, then
// back, then left, until no axis moves: each step goes to the nearest face
// of a box in its way, or to 0, so the box never overlaps anything.
bool push_to_rest(BoxBounds& r, const std::vector<BoxBounds>& bounds, std::uint64_t& work) {
  for (bool moved = true; moved;) {
    moved = false;
    for (int axis = 0; axis < 3; ++axis) {
      if (!charge(work, bounds.size() + 1)) return false;
      std::uint64_t rest = 0;
      for (const BoxBounds& b : bounds) {
        const bool x = r.x0 < b.x1 && b.x0 < r.x1;
        const bool y = r.y0 < b.y1 && b.y0 < r.y1;
        const bool z = r.z0 < b.z1 && b.z0 < r.z1;
        if (axis == 0 && x && y && b.z1 <= r.z0) rest = std::max(rest, b.z1);
        if (axis == 1 && x && z && b.y1 <= r.y0) rest = std::max(rest, b.y1);
        if (axis == 2 && y && z && b.x1 <= r.x0) rest = std::max(rest, b.x1);
      }
      std::uint64_t& low = axis == 0 ? r.z0 : (axis == 1 ? r.y0 : r.x0);
      std::uint64_t& high = axis == 0 ? r.z1 : (axis == 1 ? r.y1 : r.x1);
      if (rest < low) {
        high -= low - rest;
        low = rest;
        moved = true;
      }
    }
  }
  return true;
}

// The lowest (z, y, x) resting spot of a box of `size` among the spots
// reached from the origin and from the three far corners of each placed
// box; none when it fits nowhere or the work runs out.
std::optional<Dimensions> resting_spot(const FillNode& node, const Dimensions& size, const Dimensions& container,
                                       const SupportPolicy& support, std::uint64_t& work) {
  std::vector<Dimensions> corners{{0, 0, 0}};
  for (const BoxBounds& b : node.bounds) {
    corners.push_back({b.x1, b.y0, b.z0});
    corners.push_back({b.x0, b.y1, b.z0});
    corners.push_back({b.x0, b.y0, b.z1});
  }
  std::optional<Dimensions> best;
  for (const Dimensions& c : corners) {
    if (c.x > container.x - size.x || c.y > container.y - size.y || c.z > container.z - size.z) continue;
    if (!charge(work, node.bounds.size() + 1)) return std::nullopt;
    BoxBounds r = box_bounds(c, size);
    if (std::any_of(node.bounds.begin(), node.bounds.end(), [&](const BoxBounds& b) { return meets(r, b); })) continue;
    if (!push_to_rest(r, node.bounds, work)) return std::nullopt;
    if (best && std::tie(best->z, best->y, best->x) <= std::tie(r.z0, r.y0, r.x0)) continue;
    if (r.z0 > 0 && !evaluate_base_support(support, {r.x0, r.y0, r.z0}, {r.x1, r.y1, r.z1}, node.bounds)) continue;
    best = Dimensions{r.x0, r.y0, r.z0};
  }
  return best;
}

// One way to grow a node of the beam: the box (item type, orientation) and
// the volume the node would then hold.
constexpr std::size_t kCandidatesPerSlot = 4;

struct Growth {
  std::uint64_t priority;
  std::size_t node;
  std::size_t item;
  std::size_t orientation;
};


// The oriented sizes of each item type that fit an empty container.
using Shapes = std::vector<std::vector<std::pair<BoxOrientation, Dimensions>>>;

// Adds the box to the node.
void grow(FillNode& node, const BoxProject& order, const std::vector<std::uint64_t>& priorities, std::size_t item,
          BoxOrientation orientation, const Dimensions& size, const Dimensions& spot) {
  node.priority = saturating_add(node.priority, priorities[item]);
  const DenseFillPlacement placement{item, orientation, spot};
  node.key += placement_key(placement);
  node.placements.push_back(placement);
  node.bounds.push_back(box_bounds(spot, size));
  ++node.used[item];
  node.volume = saturating_add(node.volume, saturating_volume(order.items[item].dimensions));
  node.weight = saturating_add(node.weight, order.items[item].weight_grams);
}

// Completes a node greedily: item types by decreasing volume, each box at
// its resting spot while one is found. Space only shrinks, so a type that
// finds no spot is not tried again.
FillNode complete_greedily(FillNode node, const BoxProject& order, const ContainerType& container, const Shapes& shapes,
                           const std::vector<std::uint64_t>& priorities, const std::vector<std::size_t>& by_volume, const std::vector<std::uint64_t>& available,
                           std::uint64_t& work) {
  const std::uint64_t capacity = saturating_volume(container.dimensions);
  for (const std::size_t i : by_volume) {
    const BoxItem& item = order.items[i];
    const std::uint64_t volume = saturating_volume(item.dimensions);
    while (node.used[i] < available[i] && work > 0) {
      if (saturating_add(node.volume, volume) > capacity ||
          saturating_add(node.weight, item.weight_grams) > container.max_weight_grams) {
        break;
      }
      bool placed = false;
      for (const auto& [orientation, size] : shapes[i]) {
        if (const auto spot = resting_spot(node, size, container.dimensions, order.support, work)) {
          grow(node, order, priorities, i, orientation, size, *spot);
          placed = true;
          break;
        }
      }
      if (!placed) break;
    }
  }
  return node;
}

}  // namespace

std::vector<DenseFillPlacement> dense_fill_container(const BoxProject& order, std::size_t type,
                                                     const std::vector<std::uint64_t>& available,
                                                     std::uint64_t beam_width, bool largest_first,
                                                     std::uint64_t variation, std::uint64_t& work) {
  if (type >= order.containers.size() || available.size() != order.items.size()) return {};
  const ContainerType& container = order.containers[type];
  const std::uint64_t capacity = saturating_volume(container.dimensions);
  const std::size_t width = static_cast<std::size_t>(std::max<std::uint64_t>(beam_width, 1));
  // The distinct oriented sizes of each item type that fit the container.
  std::vector<std::vector<std::pair<BoxOrientation, Dimensions>>> shapes(order.items.size());
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    const BoxItem& item = order.items[i];
    if (available[i] == 0 || item.weight_grams > container.max_weight_grams) continue;
    for (const BoxOrientation o : item.orientations) {
      const Dimensions d = oriented_size(item.dimensions, o);
      if (d.x == 0 || d.y == 0 || d.z == 0 || d.x > container.dimensions.x || d.y > container.dimensions.y ||
          d.z > container.dimensions.z) {
        continue;
      }
      const bool seen = std::any_of(shapes[i].begin(), shapes[i].end(),
                                    [&](const auto& s) { return s.second.x == d.x && s.second.y == d.y && s.second.z == d.z; });
      if (!seen) shapes[i].emplace_back(o, d);
    }
  }

  // Each box's priority: its volume in 1/1024ths, off by up to a tenth
  // either way under a variation.
  std::vector<std::uint64_t> priorities(order.items.size(), 0);
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    const std::uint64_t shift = variation == 0 ? 1024 : 922 + mix(variation ^ mix(i + 1)) % 205;
    priorities[i] = saturating_mul(saturating_volume(order.items[i].dimensions), shift);
  }
  std::vector<std::size_t> by_volume;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (!shapes[i].empty()) by_volume.push_back(i);
  }
  std::stable_sort(by_volume.begin(), by_volume.end(),
                   [&](std::size_t a, std::size_t b) { return priorities[a] > priorities[b]; });

  if (by_volume.empty()) return {};
  FillNode root;
  root.used.assign(order.items.size(), 0);
  FillNode best = complete_greedily(root, order, container, shapes, priorities, by_volume, available, work);
  std::vector<FillNode> beam{root};
  while (!beam.empty() && work > 0) {
    std::vector<Growth> growths;
    for (std::size_t n = 0; n < beam.size(); ++n) {
      const FillNode& node = beam[n];
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (shapes[i].empty() || node.used[i] >= available[i]) continue;
        const BoxItem& item = order.items[i];
        const std::uint64_t volume = saturating_volume(item.dimensions);
        if (node.placements.empty() && largest_first && priorities[i] < priorities[by_volume.front()]) continue;
        if (saturating_add(node.volume, volume) > capacity ||
            saturating_add(node.weight, item.weight_grams) > container.max_weight_grams) {
          continue;
        }
        const std::uint64_t priority = saturating_add(node.priority, priorities[i]);
        for (std::size_t o = 0; o < shapes[i].size(); ++o) growths.push_back({priority, n, i, o});
      }
    }
    // The most volume first: the first growths that find a spot are the
    // candidates, each judged by the volume its greedy completion reaches.
    std::sort(growths.begin(), growths.end(), [](const Growth& a, const Growth& b) {
      return std::tie(b.priority, a.node, a.item, a.orientation) < std::tie(a.priority, b.node, b.item, b.orientation);
    });
    struct Scored {
      std::uint64_t completed;
      std::size_t rank;
      FillNode node;
    };
    std::vector<Scored> candidates;
    std::unordered_set<std::uint64_t> seen;
    for (const Growth& g : growths) {
      if (candidates.size() >= kCandidatesPerSlot * width || work == 0) break;
      const FillNode& parent = beam[g.node];
      const auto& [orientation, size] = shapes[g.item][g.orientation];
      const auto spot = resting_spot(parent, size, container.dimensions, order.support, work);
      if (!spot) continue;
      FillNode child = parent;
      grow(child, order, priorities, g.item, orientation, size, *spot);
      if (!seen.insert(child.key).second) continue;
      FillNode completed = complete_greedily(child, order, container, shapes, priorities, by_volume, available, work);
      if (completed.volume > best.volume) best = completed;
      candidates.push_back({completed.volume, candidates.size(), std::move(child)});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Scored& a, const Scored& b) {
      return a.completed != b.completed ? a.completed > b.completed : a.rank < b.rank;
    });
    if (candidates.size() > width) candidates.resize(width);
    beam.clear();
    for (Scored& c : candidates) beam.push_back(std::move(c.node));
  }
  return best.placements;
}

std::optional<std::vector<DenseContainer>> dense_build(const BoxProject& order, std::vector<std::uint64_t> available,
                                                       std::vector<std::uint64_t> free_copies, std::uint64_t limit,
                                                       std::uint64_t beam_width, bool largest_first,
                                                       std::uint64_t variation, std::uint64_t& work) {
  if (available.size() != order.items.size() || free_copies.size() != order.containers.size()) return std::nullopt;
  std::vector<DenseContainer> out;
  const auto left = [&] { return std::any_of(available.begin(), available.end(), [](std::uint64_t a) { return a > 0; }); };
  while (left()) {
    if (out.size() >= limit || work == 0) return std::nullopt;
    std::optional<DenseContainer> chosen;
    u128 chosen_share_num = 0;
    u128 chosen_share_den = 1;
    for (std::size_t t = 0; t < order.containers.size(); ++t) {
      if (free_copies[t] == 0) continue;
      std::vector<DenseFillPlacement> fill = dense_fill_container(order, t, available, beam_width, largest_first, variation, work);
      if (work == 0) return std::nullopt;
      if (fill.empty()) continue;
      std::uint64_t volume = 0;
      for (const DenseFillPlacement& p : fill) volume = saturating_add(volume, saturating_volume(order.items[p.item].dimensions));
      const u128 den = std::max<std::uint64_t>(saturating_volume(order.containers[t].dimensions), 1);
      // volume / den > chosen_num / chosen_den, compared without division.
      if (!chosen || u128{volume} * chosen_share_den > chosen_share_num * den) {
        chosen = DenseContainer{t, std::move(fill)};
        chosen_share_num = volume;
        chosen_share_den = den;
      }
    }
    if (!chosen) return std::nullopt;
    for (const DenseFillPlacement& p : chosen->placements) --available[p.item];
    --free_copies[chosen->type];
    out.push_back(std::move(*chosen));
  }
  return out;
}

}  // namespace nesting
