// Directive equality and codes, state equality, hashes and copy.
#include "nesting_refined/layout_state.hpp"

#include "layout/hashing.hpp"
#include "layout/identity.hpp"
#include "layout/sheet_encoding.hpp"

namespace nesting::rect_refined {

// Builds placement directives and gives directives and layout states the equality and hashes that
// hashed containers need. Each factory sets a kind and the fields that kind uses. Equality and
// directive_code then read just those fields, so leftover values in the others cannot tell two
// directives apart. State equality builds on this through its directives, and it decides between
// states whose hashes agree.
PlacementDirective PlacementDirective::on_sheet(std::uint64_t sheet) {
  PlacementDirective d;
  d.kind = DirectiveKind::Sheet;
  d.sheet = sheet;
  return d;
}

PlacementDirective PlacementDirective::in_gap(std::uint64_t sheet, std::uint64_t gap_id, std::uint64_t x,
                                              std::uint64_t y) {
  PlacementDirective d;
  d.kind = DirectiveKind::Gap;
  d.sheet = sheet;
  d.gap_id = gap_id;
  d.x = x;
  d.y = y;
  return d;
}

PlacementDirective PlacementDirective::adjacent(std::uint64_t partner, Side side) {
  PlacementDirective d;
  d.kind = DirectiveKind::Adjacent;
  d.partner = partner;
  d.side = side;
  return d;
}

bool operator==(const PlacementDirective& a, const PlacementDirective& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case DirectiveKind::None:
      return true;
    case DirectiveKind::Sheet:
      return a.sheet == b.sheet;
    case DirectiveKind::Gap:
      return a.sheet == b.sheet && a.gap_id == b.gap_id && a.x == b.x && a.y == b.y;
    case DirectiveKind::Adjacent:
      return a.partner == b.partner && a.side == b.side;
  }
  return false;
}

// Equal directives get equal codes, but a code does not identify its directive: with the same
// sheet and gap, x = 4096, y = 0 and x = 0, y = 1 both come down to bit 29 and give one code.
std::uint64_t directive_code(const PlacementDirective& d) {
  switch (d.kind) {
    case DirectiveKind::None:
      return 0;
    case DirectiveKind::Sheet:
      return d.sheet | (std::uint64_t{1} << 60);
    case DirectiveKind::Gap:
      return rotl64(d.sheet, 41) ^ rotl64(d.gap_id, 7) ^ rotl64(d.x, 17) ^ rotl64(d.y, 29) ^ (std::uint64_t{1} << 61);
    case DirectiveKind::Adjacent:
      return (d.partner << 3) | static_cast<std::uint64_t>(d.side) | (std::uint64_t{3} << 60);
  }
  return 0;
}

bool operator==(const LayoutState& a, const LayoutState& b) {
  if (a.order != b.order || a.rotations != b.rotations || a.stock_order != b.stock_order ||
      a.directives != b.directives || a.decoder != b.decoder)
    return false;
  // Presence is settled first, so the last comparison cannot dereference a null layout; two states
  // sharing one layout object skip the deep comparison.
  if (static_cast<bool>(a.physical_layout) != static_cast<bool>(b.physical_layout)) return false;
  if (!a.physical_layout || a.physical_layout == b.physical_layout) return true;
  return *a.physical_layout == *b.physical_layout;
}

// Equal states must get equal fingerprints, or the evaluation cache could miss a stored state.
std::size_t LayoutStateHash::operator()(const LayoutState& s) const noexcept {
  return static_cast<std::size_t>(layout_problem_fingerprint(s));
}

std::size_t SheetLayoutHash::operator()(const SheetLayout& s) const noexcept {
  SipHasher13 h;
  encode_sheet(h, s);
  return static_cast<std::size_t>(h.finish());
}

LayoutState layout_problem_clone_state(const LayoutState& state) { return state; }

}  // namespace nesting::rect_refined
