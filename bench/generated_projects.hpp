// Generated rectangle projects shared by the decoder and solver benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting::bench_support {

// Mixed part sizes on two board formats, kerf 3, margins 10; every other
// part type may rotate. Ten instances per part type.
inline NestingProjectWire generated_project(std::uint64_t instances) {
  std::mt19937_64 rng(20240611 + instances);
  NestingProjectWire p;
  p.id = "bench";
  p.kerf = 3;
  StockSheetType board;
  board.id = "board";
  board.width = 2440;
  board.height = 1220;
  board.margins = Margins{10, 10, 10, 10};
  StockSheetType large = board;
  large.id = "large";
  large.width = 3050;
  large.height = 1525;
  large.cost_micros = 9'000'000;
  board.cost_micros = 5'000'000;
  p.stock = {board, large};
  const std::uint64_t per_type = 10;
  for (std::uint64_t t = 0; t * per_type < instances; ++t) {
    PartType part;
    part.id = "part" + std::to_string(t);
    const bool small = rng() % 3 != 0;
    part.width = small ? 60 + rng() % 340 : 300 + rng() % 900;
    part.height = small ? 40 + rng() % 260 : 200 + rng() % 700;
    part.quantity = static_cast<std::uint32_t>(std::min(per_type, instances - t * per_type));
    part.rotation_allowed = t % 2 == 0;
    p.parts.push_back(part);
  }
  return p;
}

// An empty order on the furniture board (2800 x 2070, kerf 4, margins 10,
// one stock type at 40 a board), for the generated furniture orders below.
inline NestingProjectWire furniture_board_order(std::string id) {
  NestingProjectWire p;
  p.id = std::move(id);
  p.kerf = 4;
  StockSheetType board;
  board.id = "board";
  board.width = 2800;
  board.height = 2070;
  board.margins = Margins{10, 10, 10, 10};
  board.cost_micros = 40'000'000;
  p.stock = {board};
  return p;
}

// A furniture order on one board format (2800 x 2070, kerf 4, margins 10):
// carcass sides, shelves, doors, drawer fronts, backs and strips, one to
// twelve of each size, until `instances` parts; parts of every third type
// keep their grain (no rotation). One stock type, so the Refined solver takes
// its sheet-search road, as for the large orders of the job worker.
inline NestingProjectWire furniture_project(std::uint64_t instances) {
  std::mt19937_64 rng(20250302 + instances);
  const auto between = [&rng](std::uint64_t lo, std::uint64_t hi) { return lo + rng() % (hi - lo + 1); };
  NestingProjectWire p = furniture_board_order("furniture");
  std::uint64_t placed = 0;
  for (std::uint64_t t = 0; placed < instances; ++t) {
    PartType part;
    part.id = "part" + std::to_string(t);
    switch (rng() % 6) {
      case 0: part.width = between(280, 600); part.height = between(700, 2000); part.label = "side"; break;
      case 1: part.width = between(400, 1200); part.height = between(250, 600); part.label = "shelf"; break;
      case 2: part.width = between(300, 600); part.height = between(400, 1800); part.label = "door"; break;
      case 3: part.width = between(300, 900); part.height = between(100, 300); part.label = "drawer front"; break;
      case 4: part.width = between(400, 1200); part.height = between(500, 1900); part.label = "back"; break;
      default: part.width = between(300, 1800); part.height = between(60, 150); part.label = "strip"; break;
    }
    part.quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(between(1, 12), instances - placed));
    part.rotation_allowed = t % 3 != 0;
    placed += part.quantity;
    p.parts.push_back(part);
  }
  return p;
}

// A cabinet maker's cut list of `types` lines, one part each, on the
// furniture board (2800 x 2070, kerf 4, margins 10): carcass sides, shelves,
// drawer fronts and sides, fillers and panels of many small cabinets, every
// line a size of its own. Lines of every third type keep their grain. At
// 5,000 lines it needs about 147 boards, so the order has as many part types
// as parts, where furniture_project(5000) has about 775.
inline NestingProjectWire cut_list_project(std::uint64_t types) {
  std::mt19937_64 rng(20261216 + types);
  const auto between = [&rng](std::uint64_t lo, std::uint64_t hi) { return lo + rng() % (hi - lo + 1); };
  NestingProjectWire p = furniture_board_order("cut-list");
  std::set<std::pair<std::uint64_t, std::uint64_t>> sizes;
  for (std::uint64_t t = 0; t < types; ++t) {
    PartType part;
    part.id = "line" + std::to_string(t + 1);
    do {
      switch (rng() % 6) {
        case 0: part.width = between(280, 580); part.height = between(400, 900); part.label = "side"; break;
        case 1: part.width = between(300, 900); part.height = between(250, 560); part.label = "shelf"; break;
        case 2: part.width = between(150, 600); part.height = between(100, 300); part.label = "drawer front"; break;
        case 3: part.width = between(250, 550); part.height = between(80, 250); part.label = "drawer side"; break;
        case 4: part.width = between(200, 1200); part.height = between(50, 120); part.label = "filler"; break;
        default: part.width = between(200, 800); part.height = between(200, 800); part.label = "panel"; break;
      }
    } while (!sizes.emplace(part.width, part.height).second);
    part.quantity = 1;
    part.rotation_allowed = t % 3 != 0;
    p.parts.push_back(part);
  }
  return p;
}

}  // namespace nesting::bench_support
