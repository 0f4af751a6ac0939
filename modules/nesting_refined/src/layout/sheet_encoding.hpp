// The canonical byte encoding of placed sheets that the sheet hashes read:
// integers little-endian at their width, texts followed by 0xFF, optional
// values as a u64 presence word and the value.
#pragma once

#include <vector>

#include "layout/hashing.hpp"
#include "nesting_types/rectangles/solve_result.hpp"

namespace nesting::rect_refined {

inline void encode_sheet(SipHasher13& h, const SheetLayout& s) {
  h.write_u64(s.sheet_index);
  h.write_u32(s.stock_instance_index);
  h.write_text(s.stock_type_id);
  h.write_optional_text(s.material_id);
  h.write_optional_text(s.source_remnant_id);
  h.write_u64(s.width);
  h.write_u64(s.height);
  h.write_u64(s.placements.size());
  for (const Placement& p : s.placements) {
    h.write_text(p.part_instance_id);
    h.write_text(p.part_type_id);
    h.write_text(p.label);
    h.write_u64(p.x);
    h.write_u64(p.y);
    h.write_u64(p.width);
    h.write_u64(p.height);
    h.write_u8(p.rotated ? 1 : 0);
    h.write_optional_text(p.order_id);
  }
}

inline void encode_sheets(SipHasher13& h, const std::vector<SheetLayout>& sheets) {
  h.write_u64(sheets.size());
  for (const SheetLayout& s : sheets) encode_sheet(h, s);
}

}  // namespace nesting::rect_refined
