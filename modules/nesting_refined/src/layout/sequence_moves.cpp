// The effect of every sequence move on a layout state.
#include "layout/sequence_moves.hpp"

#include <algorithm>
#include <type_traits>

#include "nesting_common/checked.hpp"

namespace nesting::rect_refined {
namespace {

// A move arrives as a variant, and apply picks the branch for its kind; that branch checks its
// indices and parts first and edits the state afterwards. apply_sequence_move drops the cached
// physical layout only when the branch reports a change, so a wrong return value would leave a
// stale layout behind. Moves that tie one part to another share place_next_to for the order, and
// set_directive records the placement hint and tells whether it is new. move_work_estimate stands
// apart: it reads the order and part sizes and applies nothing.
bool in_order(const LayoutState& s, std::uint64_t part) {
  return std::find(s.order.begin(), s.order.end(), part) != s.order.end();
}

// The index test comes first, so callers may ask about a part number beyond the list and get
// false.
bool may_rotate(const LayoutProblem& problem, std::uint64_t part) {
  return part < problem.parts().size() && problem.parts()[part].rotation_allowed;
}

// Sets a directive; true when it differs from the old one.
bool set_directive(LayoutState& s, std::uint64_t part, const PlacementDirective& d) {
  // Compared before the overwrite, since the old directive is gone afterwards. The caller must
  // have checked part against the directive count.
  const bool changed = !(s.directives[part] == d);
  s.directives[part] = d;
  return changed;
}

bool apply(const LayoutProblem& problem, LayoutState& s, const SequenceMove& move) {
  // Both sizes hold for the whole call: the branches that erase from the order put the same number
  // of entries back, and directives are only overwritten.
  const std::uint64_t n = s.order.size();
  const std::uint64_t directives = s.directives.size();
  return std::visit(
      [&](const auto& m) -> bool {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, seq::Geometry>) {
          return false;  // carried out by the construction
        } else if constexpr (std::is_same_v<T, seq::Swap>) {
          if (m.left >= n || m.right >= n || m.left == m.right) return false;
          std::swap(s.order[m.left], s.order[m.right]);
          return true;
        } else if constexpr (std::is_same_v<T, seq::Relocate>) {
          if (m.from >= n || m.to >= n || m.from == m.to) return false;
          // The target index refers to the order after the removal, so the part ends exactly at
          // index to. With a b c d, from 0 and to 2, the erase leaves b c d and the insert gives b
          // c a d.
          const std::uint64_t part = s.order[m.from];
          s.order.erase(s.order.begin() + static_cast<std::ptrdiff_t>(m.from));
          s.order.insert(s.order.begin() + static_cast<std::ptrdiff_t>(m.to), part);
          return true;
        } else if constexpr (std::is_same_v<T, seq::RelocateBlock>) {
          // An empty sum is refused along with one past the end, so a huge start or length cannot
          // wrap round into a valid looking range.
          const auto end = checked_add(m.start, m.length);
          if (m.length == 0 || !end || *end > n) return false;
          // The target counts positions in the order without the block, so the last one is n minus
          // the length. With a b c d e f, start 1, length 2 and to 5, it becomes 4 and the result
          // is a d e f b c.
          const std::uint64_t t = std::min(m.to, n - m.length);
          if (t == m.start) return false;
          const auto first = s.order.begin() + static_cast<std::ptrdiff_t>(m.start);
          // Copied out first, because the erase destroys the entries and invalidates the
          // iterators.
          std::vector<std::uint64_t> block(first, first + static_cast<std::ptrdiff_t>(m.length));
          s.order.erase(first, first + static_cast<std::ptrdiff_t>(m.length));
          s.order.insert(s.order.begin() + static_cast<std::ptrdiff_t>(t), block.begin(), block.end());
          return true;
        } else if constexpr (std::is_same_v<T, seq::ToggleRotation>) {
          if (m.part >= s.rotations.size() || !may_rotate(problem, m.part)) return false;
          s.rotations[m.part] = s.rotations[m.part] != 0 ? 0 : 1;
          return true;
        } else if constexpr (std::is_same_v<T, seq::Reverse>) {
          if (m.start >= m.end || m.end >= n) return false;
          // The end index is inclusive, hence the added 1: a b c d e with start 1 and end 3
          // becomes a d c b e.
          std::reverse(s.order.begin() + static_cast<std::ptrdiff_t>(m.start),
                       s.order.begin() + static_cast<std::ptrdiff_t>(m.end) + 1);
          return true;
        } else if constexpr (std::is_same_v<T, seq::ChangeDecoder>) {
          if (m.decoder == s.decoder) return false;
          s.decoder = m.decoder;
          return true;
        } else if constexpr (std::is_same_v<T, seq::SwapStockPreference>) {
          if (m.left >= s.stock_order.size() || m.right >= s.stock_order.size() || m.left == m.right) return false;
          std::swap(s.stock_order[m.left], s.stock_order[m.right]);
          return true;
        } else if constexpr (std::is_same_v<T, seq::PlaceAdjacent> || std::is_same_v<T, seq::AlignCut>) {
          if (m.part == m.partner || m.part >= directives || !in_order(s, m.part) || !in_order(s, m.partner))
            return false;
          Side side;
          bool before = false;
          if constexpr (std::is_same_v<T, seq::PlaceAdjacent>) {
            side = m.side;
            before = m.before;
          } else {
            // A cut alignment is stored as an adjacency directive. It leaves before at false, so
            // the part always goes behind its partner.
            side = m.axis == Axis::Horizontal ? Side::Right : Side::Bottom;
          }
          // Both results are taken before they are combined. Joining the calls directly with a
          // logical or would skip the directive whenever the order had changed.
          const bool moved = place_next_to(s, m.part, m.partner, before);
          const bool changed = set_directive(s, m.part, PlacementDirective::adjacent(m.partner, side));
          return moved || changed;
        } else if constexpr (std::is_same_v<T, seq::TargetGap>) {
          // The part indexes three separate lists here, so each size is tested before the first
          // edit. Asking for the unrotated position needs no permission to rotate.
          if (m.part >= s.rotations.size() || m.part >= problem.parts().size() || m.part >= directives ||
              (m.rotated && !may_rotate(problem, m.part)))
            return false;
          if (m.anchor && (m.part == *m.anchor || !in_order(s, m.part) || !in_order(s, *m.anchor))) return false;
          // Kept for the final comparison, which covers the case with and without an anchor alike.
          const std::vector<std::uint64_t> before = s.order;
          if (m.anchor) place_next_to(s, m.part, *m.anchor, false);
          const std::uint8_t rotation = m.rotated ? 1 : 0;
          const bool turned = s.rotations[m.part] != rotation;
          s.rotations[m.part] = rotation;
          const bool changed =
              set_directive(s, m.part, PlacementDirective::in_gap(m.target_sheet, m.gap_id, m.x, m.y));
          return turned || changed || s.order != before;
        } else if constexpr (std::is_same_v<T, seq::EjectFromSheet>) {
          if (m.part >= directives) return false;
          if (m.anchor && (m.part == *m.anchor || !in_order(s, m.part) || !in_order(s, *m.anchor))) return false;
          const std::vector<std::uint64_t> before = s.order;
          if (m.anchor) {
            place_next_to(s, m.part, *m.anchor, false);
          } else if (auto it = std::find(s.order.begin(), s.order.end(), m.part); it != s.order.end()) {
            // Without an anchor the part goes to the end of the order. If it was last already, the
            // order is equal to the old one and only the directive can count as a change.
            s.order.erase(it);
            s.order.push_back(m.part);
          }
          const bool changed = set_directive(s, m.part, PlacementDirective::on_sheet(m.target_sheet));
          return changed || s.order != before;
        } else if constexpr (std::is_same_v<T, seq::RelocateContactBlock>) {
          if (m.anchor == m.before_part || m.partner == m.before_part || m.anchor == m.partner ||
              !in_order(s, m.anchor) || !in_order(s, m.partner) || !in_order(s, m.before_part))
            return false;
          std::vector<std::uint64_t> rest;
          rest.reserve(n);
          // The pair is taken out and put back as anchor, partner directly before before_part,
          // whatever their former order. With 5 1 2 3, anchor 3, partner 1 and before_part 2, the
          // rest is 5 2 and the result 5 3 1 2.
          for (std::uint64_t p : s.order)
            if (p != m.anchor && p != m.partner) rest.push_back(p);
          auto at = std::find(rest.begin(), rest.end(), m.before_part);
          if (at == rest.end()) return false;
          const std::uint64_t pair[2] = {m.anchor, m.partner};
          rest.insert(at, pair, pair + 2);
          if (rest == s.order) return false;
          s.order = std::move(rest);
          return true;
        } else if constexpr (std::is_same_v<T, seq::EjectionChain>) {
          if (m.first == m.second || m.first >= directives || m.second >= directives) return false;
          // All or nothing: a chain whose second step fails leaves the order as it was.
          const std::vector<std::uint64_t> before = s.order;
          // A false result means that place_next_to left the order alone, so nothing needs
          // restoring here. It is also false when first already stands directly behind the anchor.
          if (m.anchor && !place_next_to(s, m.first, *m.anchor, false)) return false;
          // This call also checks that first is in the order, which matters when there is no
          // anchor.
          if (!place_next_to(s, m.second, m.first, false)) {
            s.order = before;
            return false;
          }
          s.directives[m.first] = PlacementDirective::on_sheet(m.target_sheet);
          s.directives[m.second] = PlacementDirective::on_sheet(m.target_sheet);
          return true;
        } else {
          // Stops the build when a new move kind has no branch above, instead of treating it as a
          // cleared directive.
          static_assert(std::is_same_v<T, seq::ClearDirective>);
          if (m.part >= directives || s.directives[m.part].kind == DirectiveKind::None) return false;
          s.directives[m.part] = PlacementDirective::none();
          return true;
        }
      },
      move);
}

}  // namespace

bool place_next_to(LayoutState& state, std::uint64_t part, std::uint64_t partner, bool before) {
  if (part == partner || state.order.empty()) return false;
  auto& order = state.order;
  auto at_part = std::find(order.begin(), order.end(), part);
  if (at_part == order.end() || std::find(order.begin(), order.end(), partner) == order.end()) return false;
  const std::vector<std::uint64_t> old = order;
  // The erase shifts entries and invalidates iterators, so the partner is looked up again. Moving
  // 4 behind 9 in 4 7 9 leaves 7 9, finds 9 at index 1 and gives 7 9 4.
  order.erase(at_part);
  auto at_partner = std::find(order.begin(), order.end(), partner);
  order.insert(before ? at_partner : at_partner + 1, part);
  return order != old;
}

bool apply_sequence_move(const LayoutProblem& problem, LayoutState& state, const SequenceMove& move) {
  const bool changed = apply(problem, state, move);
  if (changed) state.physical_layout.reset();
  return changed;
}

std::uint64_t move_work_estimate(const LayoutProblem& problem, const std::vector<std::uint64_t>& order,
                                 const SequenceMove& move) {
  const auto& parts = problem.parts();
  const auto area = [&](std::uint64_t part) -> std::uint64_t {
    return part < parts.size() ? saturating_mul(parts[part].width, parts[part].height) : 0;
  };
  const auto at = [&](std::uint64_t position) -> std::uint64_t {
    return position < order.size() ? order[position] : 0;
  };
  // A part of 600 by 400 has area 240000 and adds 240, so a swap whose larger part it is costs
  // 1240. The cap keeps huge or saturated areas from adding more than 100000.
  const auto cap = [](std::uint64_t x) { return std::min<std::uint64_t>(x / 1000, 100000); };
  // Unlike in apply, the last branch is open: a move kind without a line of its own is charged
  // 20000.
  return std::visit(
      [&](const auto& m) -> std::uint64_t {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, seq::Swap>) return 1000 + cap(std::max(area(at(m.left)), area(at(m.right))));
        else if constexpr (std::is_same_v<T, seq::Relocate>) return 1200 + cap(area(at(m.from)));
        else if constexpr (std::is_same_v<T, seq::RelocateBlock>) return saturating_add(1600, saturating_mul(64, m.length));
        else if constexpr (std::is_same_v<T, seq::ToggleRotation>) return 1500 + cap(area(m.part));
        else if constexpr (std::is_same_v<T, seq::Reverse>) return saturating_add(800, saturating_sub(m.end, m.start));
        else if constexpr (std::is_same_v<T, seq::ChangeDecoder>) return 2500;
        else if constexpr (std::is_same_v<T, seq::SwapStockPreference>) return 2200;
        else if constexpr (std::is_same_v<T, seq::PlaceAdjacent>) return 8000 + cap(area(m.part));
        else if constexpr (std::is_same_v<T, seq::TargetGap>) return 12000 + cap(area(m.part));
        else if constexpr (std::is_same_v<T, seq::EjectFromSheet>) return 14000 + cap(area(m.part));
        else if constexpr (std::is_same_v<T, seq::AlignCut>) return 10000 + cap(area(m.part));
        else if constexpr (std::is_same_v<T, seq::RelocateContactBlock>) return 9000;
        else if constexpr (std::is_same_v<T, seq::EjectionChain>) return 15000;
        else if constexpr (std::is_same_v<T, seq::ClearDirective>) return 500;
        else return 20000;  // Geometry
      },
      move);
}

}  // namespace nesting::rect_refined
