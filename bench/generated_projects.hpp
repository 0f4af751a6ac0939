// Generated rectangle projects shared by the decoder benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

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

}  // namespace nesting::bench_support
