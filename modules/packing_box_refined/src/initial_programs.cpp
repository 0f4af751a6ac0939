// The initial packing programs and the container rankings (see
// initial_programs.hpp). Every order is a stable sort, so ties fall back to
// project order.
#include "initial_programs.hpp"

#include <algorithm>

#include "packing_box/geometry.hpp"
#include "packing_box/program.hpp"
#include "canonical.hpp"

namespace nesting {
namespace {

using u128 = unsigned __int128;

// Builds the starting programs by deriving variants from one baseline. The baseline's copy and
// container orders are sorted first; copies of it then change the placement rule, an order or the
// orientation choices, and the whole list is canonicalized at the end. Copies are handled by
// index, and a table leads from each index to its item, so that table has to agree with the order
// in which the copies were expanded. Container ranking stands apart and only reorders the index
// list it is given.
Dimensions item_extents(const BoxItem& item, std::uint64_t choice) {
  return oriented_size(item.dimensions, item.orientations[choice]);
}

}  // namespace

std::uint64_t lowest_orientation_choice(const BoxItem& item) {
  std::uint64_t best = 0;
  // Choice 0 is the initial best, so an item with one orientation returns 0 without a comparison.
  // The strict test keeps the earlier choice on ties: heights 5, 3, 3 give 1.
  for (std::uint64_t k = 1; k < item.orientations.size(); ++k) {
    if (item_extents(item, k).z < item_extents(item, best).z) best = k;
  }
  return best;
}

void rank_container_types(const BoxProject& project, std::vector<std::uint64_t>& types, ContainerRankMode mode) {
  const auto vol = [&](std::uint64_t t) { return saturating_volume(project.containers[t].dimensions); };
  const auto cost = [&](std::uint64_t t) { return project.containers[t].cost_micros; };
  const auto cap = [&](std::uint64_t t) {
    const std::uint64_t c = project.containers[t].max_weight_grams;
    // A zero weight limit counts as one gram, so two such types still compare by cost instead of
    // both products becoming zero.
    return c == 0 ? std::uint64_t{1} : c;
  };
  std::stable_sort(types.begin(), types.end(), [&](std::uint64_t a, std::uint64_t b) {
    switch (mode) {
      case ContainerRankMode::VolumePerCost: {
        // Cross-multiplying compares the ratios without division, so a zero cost needs no special
        // case, and 128 bits hold the product. Volume 100 at cost 4 against 60 at cost 2 gives 200
        // against 240, so the second type goes first.
        const u128 l = u128{vol(a)} * cost(b);
        const u128 r = u128{vol(b)} * cost(a);
        if (l != r) return l > r;
        break;
      }
      case ContainerRankMode::CostPerWeightCapacity: {
        const u128 l = u128{cost(a)} * cap(b);
        const u128 r = u128{cost(b)} * cap(a);
        if (l != r) return l < r;
        break;
      }
      case ContainerRankMode::Volume:
        if (vol(a) != vol(b)) return vol(a) > vol(b);
        break;
    }
    return a < b;
  });
}

std::vector<BoxProgram> initial_box_programs(const BoxProject& project) {
  const std::vector<ItemRef> copies = expand_box_copies(project);
  std::vector<std::size_t> type_of(copies.size());
  {
    std::size_t c = 0;
    // Quantities 2 and 3 give the table 0, 0, 1, 1, 1. The quantities must add up to the number of
    // expanded copies, because c is not checked against the table's size.
    for (std::size_t t = 0; t < project.items.size(); ++t) {
      for (std::uint64_t q = 0; q < project.items[t].quantity; ++q) type_of[c++] = t;
    }
  }
  const auto type_volume = [&](std::uint64_t copy) { return saturating_volume(project.items[type_of[copy]].dimensions); };

  BoxProgram p = identity_box_program(project);
  p.placement_rule = 3;
  std::stable_sort(p.copy_order.begin(), p.copy_order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return type_volume(a) > type_volume(b); });
  std::stable_sort(p.container_order.begin(), p.container_order.end(), [&](std::uint64_t a, std::uint64_t b) {
    const ContainerType& ca = project.containers[a];
    const ContainerType& cb = project.containers[b];
    if (ca.cost_micros != cb.cost_micros) return ca.cost_micros < cb.cost_micros;
    const std::uint64_t va = saturating_volume(ca.dimensions);
    const std::uint64_t vb = saturating_volume(cb.dimensions);
    if (va != vb) return va < vb;
    return a < b;
  });

  std::vector<BoxProgram> list;
  list.push_back(p);
  for (std::uint8_t rule : {9, 10, 11, 4, 5, 0, 1, 2}) {
    BoxProgram v = p;
    v.placement_rule = rule;
    list.push_back(std::move(v));
  }
  {
    BoxProgram v = p;
    std::reverse(v.copy_order.begin(), v.copy_order.end());
    list.push_back(std::move(v));
  }
  // With a single container type the reversed order would equal the baseline, so no program is
  // added.
  if (project.containers.size() >= 2) {
    BoxProgram v = p;
    std::reverse(v.container_order.begin(), v.container_order.end());
    list.push_back(std::move(v));
  }
  {
    BoxProgram x = list.front();
    // Deals the copies out in rounds by copy_index, larger volumes first within a round: A0 A1 B0
    // B1 becomes A0 B0 A1 B1 when A is the larger item.
    std::stable_sort(x.copy_order.begin(), x.copy_order.end(), [&](std::uint64_t a, std::uint64_t b) {
      if (copies[a].copy_index != copies[b].copy_index) return copies[a].copy_index < copies[b].copy_index;
      return type_volume(a) > type_volume(b);
    });
    list.push_back(x);
    x.placement_rule = 1;
    list.push_back(std::move(x));
  }
  {
    BoxProgram v = identity_box_program(project);
    v.container_order = list.front().container_order;
    v.placement_rule = 1;
    list.push_back(std::move(v));
  }
  {
    BoxProgram z = list.front();
    z.placement_rule = 0;
    // The choices must be set before the sort below, because footprint reads them from z.
    for (std::size_t c = 0; c < copies.size(); ++c) z.orientation_choices[c] = lowest_orientation_choice(project.items[type_of[c]]);
    const auto footprint = [&](std::uint64_t copy) {
      const Dimensions d = item_extents(project.items[type_of[copy]], z.orientation_choices[copy]);
      return d.x * d.y;
    };
    std::stable_sort(z.copy_order.begin(), z.copy_order.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return footprint(a) > footprint(b); });
    list.push_back(std::move(z));
  }
  for (BoxProgram& program : list) program = canonicalize_box_program(project.items, program);
  return list;
}

}  // namespace nesting
