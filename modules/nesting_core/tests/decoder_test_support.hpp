// Builders of free-list sheets and instances for the decoder tests, on top
// of the shared project builders.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "builders.hpp"
#include "nesting_common/checked.hpp"
#include "decoder_internals.hpp"

namespace nesting::testing_support {

// The first instance of a part type.
inline PartInstance instance_of(const PartType& type) {
  NestingProjectWire p;
  p.parts = {type};
  p.parts[0].quantity = 1;
  return expand_part_instances(p)[0];
}

inline FreeListSheet free_list_sheet(std::string stock_id, std::vector<FreeRect> rects) {
  FreeListSheet s;
  s.sheet.stock_type_id = std::move(stock_id);
  s.free_rects = std::move(rects);
  return s;
}

// Random projects with kerf, margins, grain, materials, limited stock,
// rotation and directives; parts large against the sheets so that many
// sheets are open.
inline NestingProjectWire random_project(std::mt19937_64& rng) {
  NestingProjectWire p = project({}, {}, rng() % 4);
  const int stocks = 1 + static_cast<int>(rng() % 3);
  for (int s = 0; s < stocks; ++s) {
    StockSheetType st = stock("s" + std::to_string(s), 150 + rng() % 200, 120 + rng() % 150, rng() % 3,
                              Margins{rng() % 6, rng() % 6, rng() % 6, rng() % 6});
    if (rng() % 3 == 0) st.grain_direction = rng() % 2 ? GrainDirection::AlongWidth : GrainDirection::AlongHeight;
    if (s > 0 && rng() % 3 == 0) st.available_quantity = 1 + static_cast<std::uint32_t>(rng() % 4);
    if (rng() % 4 == 0) st.material_id = "m";
    p.stock.push_back(st);
  }
  // The first stock type takes every part: unlimited, no material.
  p.stock[0].available_quantity.reset();
  p.stock[0].material_id.reset();
  p.stock[0].grain_direction = GrainDirection::None;
  const int types = 3 + static_cast<int>(rng() % 8);
  for (int t = 0; t < types; ++t) {
    const std::uint64_t limit = 100;
    PartType pt = part("t" + std::to_string(t), 5 + rng() % limit, 5 + rng() % limit,
                       1 + static_cast<std::uint32_t>(rng() % 12), rng() % 2 == 0);
    if (rng() % 5 == 0) pt.height = pt.width;
    if (rng() % 4 == 0) pt.grain_direction = rng() % 2 ? GrainDirection::AlongWidth : GrainDirection::AlongHeight;
    p.parts.push_back(pt);
  }
  return p;
}

}  // namespace nesting::testing_support
