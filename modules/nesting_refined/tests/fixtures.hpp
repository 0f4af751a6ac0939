// Small projects and layout states shared by the layout problem's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "layout/layout_problem.hpp"

namespace nesting::rect_refined::testing_support {

inline StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h, std::uint64_t cost = 0,
                            Margins margins = {}) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
  s.cost_micros = cost;
  s.margins = margins;
  return s;
}

inline PartType part(std::string id, std::uint64_t w, std::uint64_t h, std::uint32_t quantity = 1,
                     bool rotation_allowed = false) {
  PartType p;
  p.id = std::move(id);
  p.width = w;
  p.height = h;
  p.quantity = quantity;
  p.rotation_allowed = rotation_allowed;
  return p;
}

inline NestingProjectWire project(std::vector<StockSheetType> stocks, std::vector<PartType> parts) {
  NestingProjectWire p;
  p.id = "p";
  p.stock = std::move(stocks);
  p.parts = std::move(parts);
  return p;
}

inline std::unique_ptr<LayoutProblem> make_problem(NestingProjectWire p, bool certified = true,
                                                   std::shared_ptr<const ProgressSink> progress = nullptr,
                                                   std::shared_ptr<const std::atomic<bool>> cancel = nullptr) {
  auto built = build_layout_problem(std::move(p), StopToken{std::move(cancel), std::nullopt}, std::move(progress), false, certified,
                                    WasteOptimization{WasteObjective::MinimumMaterial, 10, 10});
  return built ? std::move(*built) : nullptr;
}

// The identity order with no rotations, no directives and the stock types in project order.
inline LayoutState plain_state(const LayoutProblem& problem) {
  LayoutState s;
  s.order.resize(problem.parts().size());
  std::iota(s.order.begin(), s.order.end(), 0);
  s.rotations.assign(problem.parts().size(), 0);
  s.directives.assign(problem.parts().size(), PlacementDirective::none());
  for (std::uint64_t i = 0; i < problem.project().stock.size(); ++i) s.stock_order.push_back(i);
  return s;
}

// A placed part instance; its label is its part type.
inline Placement placed_part(std::string type, std::string id, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                             std::uint64_t h, bool rotated = false) {
  Placement p;
  p.part_instance_id = std::move(id);
  p.part_type_id = std::move(type);
  p.label = p.part_type_id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.rotated = rotated;
  return p;
}

// A 100 x 100 sheet of stock "s" holding the given placements.
inline SheetLayout square_sheet(std::vector<Placement> placements) {
  SheetLayout s;
  s.stock_type_id = "s";
  s.width = 100;
  s.height = 100;
  s.placements = std::move(placements);
  return s;
}

// `count` side x side squares of part type `type`, numbered from `first`,
// laid in rows across a 100 x 100 sheet of stock "s".
inline SheetLayout grid_sheet(std::string type, std::uint64_t side, int first, int count) {
  std::vector<Placement> placements;
  const std::uint64_t per_row = 100 / side;
  for (int k = 0; k < count; ++k) {
    const auto n = static_cast<std::uint64_t>(k);
    placements.push_back(placed_part(type, type + "#" + std::to_string(first + k), n % per_row * side,
                                     n / per_row * side, side, side));
  }
  return square_sheet(std::move(placements));
}

// A furniture order on one 2800 x 2070 board (kerf 4, margins 10) with parts
// of mixed sizes, one to six of each type, every third type without rotation.
inline NestingProjectWire furniture_order(std::uint64_t instances) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL ^ instances;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  const auto between = [&](std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); };
  NestingProjectWire p = project({stock("board", 2800, 2070, 40'000'000)}, {});
  p.kerf = 4;
  p.stock[0].margins = Margins{10, 10, 10, 10};
  std::uint64_t placed = 0;
  for (std::uint64_t t = 0; placed < instances; ++t) {
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    switch (next() % 4) {
      case 0: w = between(280, 600); h = between(700, 2000); break;
      case 1: w = between(400, 1200); h = between(250, 600); break;
      case 2: w = between(300, 900); h = between(100, 300); break;
      default: w = between(300, 1800); h = between(60, 150); break;
    }
    const auto quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(between(1, 6), instances - placed));
    PartType type = part("p" + std::to_string(t), w, h, quantity);
    type.rotation_allowed = t % 3 != 0;
    p.parts.push_back(type);
    placed += quantity;
  }
  return p;
}

}  // namespace nesting::rect_refined::testing_support
