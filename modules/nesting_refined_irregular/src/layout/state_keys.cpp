// The state keys of the layout problem (see state_keys.hpp).
#include "layout/state_keys.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <tuple>

#include "nesting_common/checked.hpp"
#include "nesting_common/fnv1a.hpp"
#include "nesting_common/siphash.hpp"

namespace nesting::poly_refined {
namespace {
}  // namespace

// Reduces a layout state to hash keys, coarse feature lists and a distance. The fingerprint,
// learning context and distance work on the normalized state; the placement signature and elite
// key read the evaluation instead, and the signature returns to the normalized order when there is
// no layout. The two functions that fill a vector append to it and never clear it.
u64 irregular_layout_fingerprint(const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  return irregular_layout_state_hash(normalize_irregular_layout_state(p, s));
}

// With a layout, the order of the sheets counts but the order of placements within a sheet does
// not, and `prefix` is ignored.
u64 irregular_layout_placement_signature(const IrregularLayoutProblem& p, const IrregularLayoutState& s, u64 prefix) {
  const EvaluationPtr e = irregular_layout_evaluate(p, s);
  if (e->layout) {
    SipHasher13 h;
    for (const IrregularSheetLayout& sheet : e->layout->result.sheets) {
      h.write_text(sheet.stock_type_id);
      if (sheet.placements.empty()) {
        h.write_u64(0);
        continue;
      }
      std::vector<const PolygonPlacement*> sorted;
      for (const PolygonPlacement& pl : sheet.placements) sorted.push_back(&pl);
      // Ties are equal in every field hashed below, so the unstable sort cannot change the result.
      std::sort(sorted.begin(), sorted.end(), [](const PolygonPlacement* a, const PolygonPlacement* b) {
        return std::tuple(std::string_view(a->part_type_id), a->orientation_id, a->translation.x, a->translation.y) <
               std::tuple(std::string_view(b->part_type_id), b->orientation_id, b->translation.x, b->translation.y);
      });
      h.write_u64(sorted.size());
      for (const PolygonPlacement* pl : sorted) {
        h.write_text(pl->part_type_id);
        h.write_u16(pl->orientation_id);
        h.write_u64(static_cast<u64>(pl->translation.x));
        h.write_u64(static_cast<u64>(pl->translation.y));
      }
    }
    return h.finish();
  }
  const IrregularLayoutState c = normalize_irregular_layout_state(p, s);
  u64 h = 0xa24baed4963ee407ULL;
  // A prefix of 0 acts like 1: `last` is 0 and one entry is mixed in. Prefix 3 mixes entries 0 to
  // 2.
  const u64 last = std::max<u64>(prefix, 1) - 1;
  for (u64 i = 0; i < c.order.size() && i <= last; ++i) h = (std::rotl(i, 17) ^ h ^ c.order[i]) * kFnvPrime;
  const u64 f = irregular_layout_evaluate(p, c)->summary.used_sheet_count;
  return (h ^ f) * kFnvPrime;
}

void irregular_layout_learning_context(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                       std::vector<u64>& keys) {
  const IrregularLayoutState c = normalize_irregular_layout_state(p, s);
  // Order 5, 7 gives 0xa000000005000007. The top bits keep these pairs apart from the orientation
  // keys below.
  for (std::size_t i = 0; i + 1 < c.order.size() && i < 16; ++i)
    keys.push_back(((c.order[i] << 24) | c.order[i + 1]) | 0xa000000000000000ULL);
  // Index 2 with front orientation 3 gives 0xb000000000020003.
  for (std::size_t i = 0; i < c.orientation_orders.size(); ++i)
    if (!c.orientation_orders[i].empty())
      keys.push_back((static_cast<u64>(i) * 65536 + c.orientation_orders[i].front()) | 0xb000000000000000ULL);
}

void irregular_layout_elite_key(const IrregularLayoutProblem& p, const IrregularLayoutState& s, std::vector<u64>& key) {
  const EvaluationPtr e = irregular_layout_evaluate(p, s);
  key.push_back(e->summary.used_sheet_count);
  // Integer division makes bands: 800000 to 824999 ppm all give 32, so close states share a key.
  key.push_back(e->summary.utilization_ppm / 25000);
  const u128 reusable = e->summary.largest_reusable_rect_area_twice / 50000;
  key.push_back(reusable > static_cast<u64>(kI64Max) ? static_cast<u64>(kI64Max) : static_cast<u64>(reusable));
  key.push_back(e->layout ? e->layout->analysis.contacts.size() : 0);
}

std::optional<u64> irregular_layout_distance(const IrregularLayoutProblem& p, const IrregularLayoutState& a,
                                             const IrregularLayoutState& b) {
  const IrregularLayoutState A = normalize_irregular_layout_state(p, a);
  const IrregularLayoutState B = normalize_irregular_layout_state(p, b);
  u64 d = 0;
  if (!A.order.empty() && !B.order.empty()) {
    // Sums how far each entry of A moved. A = 1, 2, 3 against B = 3, 1, 2 gives 1 + 1 + 2 = 4. An
    // entry that B lacks adds nothing.
    for (std::size_t i = 0; i < A.order.size(); ++i) {
      const auto it = std::find(B.order.begin(), B.order.end(), A.order[i]);
      const std::size_t j = it == B.order.end() ? i : static_cast<std::size_t>(it - B.order.begin());
      d = saturating_add(d, i > j ? i - j : j - i);
    }
  }
  const std::size_t k = std::min(A.orientation_orders.size(), B.orientation_orders.size());
  for (std::size_t i = 0; i < k; ++i) {
    const auto& x = A.orientation_orders[i];
    const auto& y = B.orientation_orders[i];
    // One point per list whose first choice differs or that is empty on one side only; later
    // choices are not compared.
    if (x.empty() != y.empty() || (!x.empty() && x.front() != y.front())) d = saturating_add(d, 1);
  }
  return d;
}

}  // namespace nesting::poly_refined
