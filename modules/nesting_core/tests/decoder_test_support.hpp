// Builders of free-list sheets and instances for the decoder tests, on top
// of the shared project builders.
#pragma once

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

}  // namespace nesting::testing_support
