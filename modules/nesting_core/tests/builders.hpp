// Small builders of rectangle stock types, part types and projects shared by
// the core's tests.
#pragma once

#include <string>
#include <vector>

#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting::testing_support {

// Fills the project structs in memory from a few arguments, so a test names only the values it
// cares about; cost and kerf default to zero, quantity to one and rotation to forbidden. project()
// moves in the lists made with stock() and part(). Nothing is checked here, so flawed input
// reaches the code under test as given.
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

inline NestingProjectWire project(std::vector<StockSheetType> stocks, std::vector<PartType> parts,
                                  std::uint64_t kerf = 0) {
  NestingProjectWire p;
  p.id = "p";
  p.kerf = kerf;
  p.stock = std::move(stocks);
  p.parts = std::move(parts);
  return p;
}

}  // namespace nesting::testing_support
