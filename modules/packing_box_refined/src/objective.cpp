// Objective key, layout fingerprint and container density order (see
// objective.hpp).
#include "packing_box_refined/objective.hpp"

#include <algorithm>
#include <compare>
#include <string_view>
#include <vector>

#include "nesting_common/checked.hpp"
#include "packing_box/geometry.hpp"
#include "hashing.hpp"

namespace nesting {
namespace {

// Scores layouts as seven words compared in order, fingerprints them, and ranks containers by
// packed volume per cost. This table gives the direction of each word and has to stay in step with
// the order in which the key is filled and with the extremes of the worst key. Invalid layouts all
// share that worst key. The fingerprint sorts pointers into the layout rather than the layout
// itself, so equal packings listed in a different order hash alike.
constexpr std::array<bool, 7> kLargerIsBetter{true, true, false, false, false, true, false};

// Covers exactly the placement fields that the hash feeds, so placements that tie here add the
// same bytes and an unstable sort cannot change the fingerprint. The copy index is left out, so
// exchanging two placed copies of one item keeps the hash.
std::strong_ordering compare_placements(const BoxPlacement* a, const BoxPlacement* b) {
  if (auto c = std::string_view(a->item.item_id) <=> std::string_view(b->item.item_id); c != 0) return c;
  if (auto c = a->origin.x <=> b->origin.x; c != 0) return c;
  if (auto c = a->origin.y <=> b->origin.y; c != 0) return c;
  if (auto c = a->origin.z <=> b->origin.z; c != 0) return c;
  return static_cast<int>(a->orientation) <=> static_cast<int>(b->orientation);
}

void feed_id(Fnv64& f, std::string_view id) {
  f.text(id);
  // Marks the end of the id; 0xFF does not occur in valid UTF-8 text.
  f.byte(0xFF);
}

}  // namespace

BoxObjectiveKey worst_box_objective_key() {
  return {{0, 0, kU64Max, kU64Max, kU64Max, 0, kU64Max}};
}

BoxObjectiveKey box_objective_key(const BoxResult& layout) {
  if (!layout.validation.valid) return worst_box_objective_key();
  const PackingMetrics& m = layout.metrics;
  return {{m.packed_items, m.packed_volume, m.cost_micros, m.used_containers, m.unused_volume,
           m.entrance_free_volume.value_or(m.guaranteed_free_volume), m.occupied_extent_volume}};
}

// True when b is better than a, so the current key goes first and the challenger second. The first
// differing word decides: with equal items and volume, cost 7 in a and 6 in b gives true. Equal
// keys give false.
bool box_key_better(const BoxObjectiveKey& a, const BoxObjectiveKey& b) {
  for (std::size_t i = 0; i < 7; ++i) {
    if (a.words[i] == b.words[i]) continue;
    return kLargerIsBetter[i] ? b.words[i] > a.words[i] : b.words[i] < a.words[i];
  }
  return false;
}

bool box_layout_better(const BoxResult& a, const BoxResult& b) {
  return box_key_better(box_objective_key(a), box_objective_key(b));
}

std::uint64_t hash_box_layout(const BoxResult& layout) {
  struct SortedContainer {
    const PackedContainer* container;
    std::vector<const BoxPlacement*> placements;
  };
  std::vector<SortedContainer> sorted;
  sorted.reserve(layout.containers.size());
  for (const PackedContainer& c : layout.containers) {
    SortedContainer s{&c, {}};
    s.placements.reserve(c.placements.size());
    for (const BoxPlacement& p : c.placements) s.placements.push_back(&p);
    std::sort(s.placements.begin(), s.placements.end(),
              [](const BoxPlacement* a, const BoxPlacement* b) { return compare_placements(a, b) < 0; });
    sorted.push_back(std::move(s));
  }
  std::sort(sorted.begin(), sorted.end(), [](const SortedContainer& a, const SortedContainer& b) {
    if (auto c = std::string_view(a.container->container_id) <=> std::string_view(b.container->container_id); c != 0) {
      return c < 0;
    }
    // Containers with the same id are ordered by their sorted placements, and a list that is a
    // prefix of another comes first.
    const std::size_t n = std::min(a.placements.size(), b.placements.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (auto c = compare_placements(a.placements[i], b.placements[i]); c != 0) return c < 0;
    }
    return a.placements.size() < b.placements.size();
  });
  Fnv64 f;
  f.word(sorted.size());
  for (const SortedContainer& s : sorted) {
    feed_id(f, s.container->container_id);
    // Counts go ahead of the lists, so the hash shows where one container's placements end.
    f.word(s.placements.size());
    for (const BoxPlacement* p : s.placements) {
      feed_id(f, p->item.item_id);
      f.word(p->origin.x);
      f.word(p->origin.y);
      f.word(p->origin.z);
      f.word(static_cast<std::uint64_t>(p->orientation));
    }
  }
  f.word(layout.unplaced.size());
  // Unplaced copies are hashed in their given order and with their copy index, so reordering them
  // changes the fingerprint.
  for (const ItemRef& r : layout.unplaced) {
    feed_id(f, r.item_id);
    f.word(r.copy_index);
  }
  return f.h;
}

std::pair<std::uint64_t, std::uint64_t> container_density_key(const BoxProject& project,
                                                               const PackedContainer& container) {
  std::uint64_t volume = 0;
  for (const BoxPlacement& p : container.placements) {
    const auto item = std::find_if(project.items.begin(), project.items.end(),
                                   [&](const BoxItem& i) { return i.id == p.item.item_id; });
    // An item id missing from the project adds no volume, and an unknown container id below leaves
    // the cost at zero.
    if (item != project.items.end()) volume = saturating_add(volume, saturating_volume(item->dimensions));
  }
  std::uint64_t cost = 0;
  const auto type = std::find_if(project.containers.begin(), project.containers.end(),
                                 [&](const ContainerType& t) { return t.id == container.container_id; });
  if (type != project.containers.end()) cost = type->cost_micros;
  return {volume, cost};
}

bool container_density_before(const std::pair<std::uint64_t, std::uint64_t>& a,
                              const std::pair<std::uint64_t, std::uint64_t>& b) {
  using u128 = unsigned __int128;
  // Volume 60 at cost 2 against 100 at cost 4 gives 240 against 200, so the first goes ahead. When
  // both costs are zero the products tie and the larger volume decides.
  const u128 l = u128{a.first} * b.second;
  const u128 r = u128{b.first} * a.second;
  if (l != r) return l > r;
  return a.first > b.first;
}

}  // namespace nesting
