// Small builders of rectangle projects and sheets for the decoder tests.
#pragma once

#include <string>
#include <vector>

#include "nesting_core/checked.hpp"
#include "nesting_core/decoder.hpp"

namespace nesting::testing_support {

inline StockSheetType stock(std::string id, std::uint64_t w, std::uint64_t h) {
  StockSheetType s;
  s.id = std::move(id);
  s.width = w;
  s.height = h;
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

}  // namespace nesting::testing_support
