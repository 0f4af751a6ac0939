// Guillotine cut plans of rectangle sheets and the common-line length of
// neighbouring parts.
//
// The cut plan is a depth-first search with backtracking: a region's parts are
// split by the most balanced, shortest cut first, and each side is planned in
// turn. A plain search of that kind is exponential on layouts that cannot be
// cut by guillotine cuts, because it retries the same sub-regions through
// every order of cuts. Two measures keep it polynomial without changing any
// answer:
// - On a well-formed sheet (every part has a positive size and lies in the
//   usable area) separability is a property of the set of parts and carries
//   over to every subset, so the first side that fails decides the whole
//   sheet: the search stops there.
// - Otherwise (overlapping, outlying or empty parts in a layout under
//   validation) the search remembers the outcome of every region it has
//   finished, keyed by the region and the exact list of parts handed to it,
//   and never searches a remembered region again.
// Each side of a cut receives its parts already in both axis orders, derived
// from its region's orders in linear time rather than sorted again, and a
// well-formed region keeps only the candidate it will try; a sheet that needs
// one cut level per part thus costs no sorting below the root.
// A success is kept as a small tree of cuts that is replayed in pre-order at
// the end, so plans, cuts and their order are exactly those of the plain
// search. The search runs on an explicit stack so that deep cut trees cannot
// exhaust the thread's stack.
#include "nesting_core/cutting.hpp"

#include "cutting_internals.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "nesting_common/checked.hpp"

namespace nesting {
namespace {

struct Region {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const Region&) const = default;
};

// A placement reduced to what the search reads; index = position on the sheet.
struct Part {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  const std::string* id = nullptr;
};

using PartList = std::vector<std::uint32_t>;

struct Candidate {
  CutAxis axis = CutAxis::Vertical;
  std::size_t split = 0;  // the first `split` parts of the axis order form the first side
  std::uint64_t position = 0;
  std::uint64_t span_start = 0;
  std::uint64_t span_end = 0;
  std::uint64_t imbalance = 0;
  std::uint64_t length = 0;
  Region first;
  Region second;
};

// Sorts a copy of the list by the axis coordinate, then the other
// coordinate, then the part instance id bytes (stable).
PartList axis_order(const std::vector<Part>& parts, const PartList& list, CutAxis axis) {
  PartList sorted = list;
  const bool vertical = axis == CutAxis::Vertical;
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Part& pa = parts[a];
    const Part& pb = parts[b];
    const std::uint64_t ca = vertical ? pa.x : pa.y;
    const std::uint64_t cb = vertical ? pb.x : pb.y;
    if (ca != cb) return ca < cb;
    const std::uint64_t oa = vertical ? pa.y : pa.x;
    const std::uint64_t ob = vertical ? pb.y : pb.x;
    if (oa != ob) return oa < ob;
    return *pa.id < *pb.id;
  });
  return sorted;
}

// Appends the split candidates of one axis, in increasing split index.
void append_candidates(const std::vector<Part>& parts, const Region& region, const PartList& sorted,
                       std::uint64_t kerf, CutAxis axis, std::vector<Candidate>& out) {
  const std::size_t n = sorted.size();
  if (n < 2) return;
  const bool vertical = axis == CutAxis::Vertical;
  auto coord = [&](std::uint32_t i) { return vertical ? parts[i].x : parts[i].y; };
  auto size = [&](std::uint32_t i) { return vertical ? parts[i].width : parts[i].height; };

  // suffix_min[j] = smallest coordinate among sorted[j..n).
  std::vector<std::uint64_t> suffix_min(n + 1, kU64Max);
  for (std::size_t j = n; j-- > 0;) suffix_min[j] = std::min(suffix_min[j + 1], coord(sorted[j]));

  const std::uint64_t lo = vertical ? region.x : region.y;
  const std::uint64_t hi = saturating_add(lo, vertical ? region.width : region.height);
  bool have_far = false;
  std::uint64_t far = 0;  // largest far edge over the first side; overflowing edges are left out
  for (std::size_t j = 1; j < n; ++j) {
    if (auto edge = checked_add(coord(sorted[j - 1]), size(sorted[j - 1]))) {
      far = have_far ? std::max(far, *edge) : *edge;
      have_far = true;
    }
    if (!have_far) continue;
    const std::uint64_t near = suffix_min[j];
    if (near < saturating_add(far, kerf)) continue;
    const std::uint64_t cut = far + (near - far) / 2;
    if (!(lo < cut && cut < hi)) continue;
    Candidate c;
    c.axis = axis;
    c.split = j;
    c.position = cut;
    const std::size_t first_count = j;
    const std::size_t second_count = n - j;
    c.imbalance = first_count > second_count ? first_count - second_count : second_count - first_count;
    if (vertical) {
      c.span_start = region.y;
      c.span_end = saturating_add(region.y, region.height);
      c.first = Region{region.x, region.y, cut - region.x, region.height};
      c.second = Region{cut, region.y, hi - cut, region.height};
    } else {
      c.span_start = region.x;
      c.span_end = saturating_add(region.x, region.width);
      c.first = Region{region.x, region.y, region.width, cut - region.y};
      c.second = Region{region.x, cut, region.width, hi - cut};
    }
    c.length = saturating_sub(c.span_end, c.span_start);
    out.push_back(c);
  }
}

// Every part of the list has a positive size and lies inside the region. In
// such a region any cut the search can make keeps each side's parts inside
// its sub-region, so whether the parts can be separated depends on the set of
// parts alone, and a subset of a separable set is separable. Hence when one
// side of a cut fails, the region fails too, whatever the other candidates:
// the search stops there and still answers exactly as a full search would.
bool well_formed(const std::vector<Part>& parts, const Region& region, const PartList& list) {
  const std::uint64_t right_end = saturating_add(region.x, region.width);
  const std::uint64_t bottom_end = saturating_add(region.y, region.height);
  return std::all_of(list.begin(), list.end(), [&](std::uint32_t i) {
    const Part& p = parts[i];
    const auto right = checked_add(p.x, p.width);
    const auto bottom = checked_add(p.y, p.height);
    return p.width != 0 && p.height != 0 && p.x >= region.x && p.y >= region.y && right && *right <= right_end &&
           bottom && *bottom <= bottom_end;
  });
}

struct MemoKey {
  Region region;
  PartList list;
  bool operator==(const MemoKey&) const = default;
};

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h;
}

struct MemoHash {
  std::size_t operator()(const MemoKey& k) const {
    std::uint64_t h = mix(mix(mix(mix(0x243f6a8885a308d3ULL, k.region.x), k.region.y), k.region.width),
                          k.region.height);
    h = mix(h, k.list.size());
    for (std::uint32_t i : k.list) h = mix(h, i);
    return static_cast<std::size_t>(h);
  }
};

// Outcome codes of one region's search; non-negative values name a plan node.
constexpr std::int32_t kPending = -3;
constexpr std::int32_t kFailed = -2;
constexpr std::int32_t kTrivial = -1;  // fewer than two parts: separable without a cut

// A successful region: its cut and the plans of its two sides.
struct PlanNode {
  CutAxis axis = CutAxis::Vertical;
  std::uint64_t position = 0;
  std::uint64_t span_start = 0;
  std::uint64_t span_end = 0;
  std::int32_t first = kTrivial;
  std::int32_t second = kTrivial;
};

// How a region's parts reach the search. The derived form gives each side
// of a cut its two axis orders from the region's own (a range of the cut's
// order and the other order filtered to that range), which is what sorting
// the side afresh yields, since the sort is stable under one fixed key per
// axis; and in a well-formed region, where only the first candidate is ever
// tried, it keeps only that candidate. The full form sorts every region and
// ranks all its candidates; it stays as the reference that the derived form
// must match.
enum class SearchForm : std::uint8_t { Derived, Full };

class CutPlanSearch {
 public:
  CutPlanSearch(const std::vector<Part>& parts, std::uint64_t kerf, SearchForm form)
      : parts_(parts), kerf_(kerf), form_(form), mark_(parts.size(), 0) {}

  // Plans the region; returns the root node, kTrivial or kFailed.
  std::int32_t solve(Region root, PartList list) {
    // On a well-formed root every region is searched at most once; otherwise
    // regions recur through different orders of cuts and are remembered.
    use_memo_ = !well_formed(parts_, root, list);
    Side whole;
    whole.by_x = axis_order(parts_, list, CutAxis::Vertical);
    whole.by_y = axis_order(parts_, list, CutAxis::Horizontal);
    whole.list = std::move(list);
    std::int32_t delivered = enter(root, std::move(whole));
    if (delivered != kPending) return delivered;
    for (;;) {
      if (delivered != kPending) {
        Frame& f = stack_.back();
        if (delivered == kFailed && f.hereditary) {
          delivered = finish(kFailed);
          if (stack_.empty()) return delivered;
          continue;
        }
        if (!f.waiting_second) {
          if (delivered == kFailed) {
            ++f.next;
          } else {
            f.first_result = delivered;
            f.waiting_second = true;
            const Candidate& c = f.candidates[f.next];
            Side second = f.hereditary ? std::move(f.pending_second) : side_of(f, c, false);
            delivered = enter(c.second, std::move(second));
            continue;
          }
        } else {
          f.waiting_second = false;
          if (delivered == kFailed) {
            ++f.next;
          } else {
            const Candidate& c = f.candidates[f.next];
            const auto id = static_cast<std::int32_t>(nodes_.size());
            nodes_.push_back(PlanNode{c.axis, c.position, c.span_start, c.span_end, f.first_result, delivered});
            delivered = finish(id);
            if (stack_.empty()) return delivered;
            continue;
          }
        }
        delivered = kPending;
      }
      Frame& f = stack_.back();
      if (f.next == f.candidates.size()) {
        delivered = finish(kFailed);
        if (stack_.empty()) return delivered;
        continue;
      }
      const Candidate& c = f.candidates[f.next];
      Side first = side_of(f, c, true);
      if (f.hereditary) {
        // Only this candidate is tried here: keep its second side and drop
        // the region's own orders, so waiting regions hold little memory.
        f.pending_second = side_of(f, c, false);
        f.by_x = PartList();
        f.by_y = PartList();
      }
      delivered = enter(c.first, std::move(first));
    }
  }

  // The cuts of a plan in pre-order: each cut, then its first side's, then its second side's.
  std::vector<GuillotineCut> cuts(std::int32_t root) const {
    std::vector<GuillotineCut> out;
    std::vector<std::pair<std::int32_t, std::uint64_t>> todo;
    if (root >= 0) todo.emplace_back(root, 0);
    while (!todo.empty()) {
      auto [id, depth] = todo.back();
      todo.pop_back();
      const PlanNode& n = nodes_[static_cast<std::size_t>(id)];
      GuillotineCut cut;
      cut.depth = depth;
      cut.axis = n.axis;
      cut.position = n.position;
      cut.span_start = n.span_start;
      cut.span_end = n.span_end;
      out.push_back(cut);
      if (n.second >= 0) todo.emplace_back(n.second, depth + 1);
      if (n.first >= 0) todo.emplace_back(n.first, depth + 1);
    }
    return out;
  }

 private:
  // The parts of a region as the search receives them, and in both axis orders.
  struct Side {
    PartList list;
    PartList by_x;
    PartList by_y;
  };

  struct Frame {
    MemoKey key;
    PartList by_x;
    PartList by_y;
    std::vector<Candidate> candidates;
    std::size_t next = 0;
    bool waiting_second = false;
    std::int32_t first_result = kTrivial;
    // Well-formed region: a failing side fails the region (see well_formed).
    bool hereditary = false;
    Side pending_second;  // hereditary regions: the second side of their one candidate
  };

  // One side of the frame's candidate: the first `split` parts of the cut
  // axis order, or the rest.
  Side side_of(const Frame& f, const Candidate& c, bool first) {
    const bool vertical = c.axis == CutAxis::Vertical;
    const PartList& order = vertical ? f.by_x : f.by_y;
    const auto split = order.begin() + static_cast<std::ptrdiff_t>(c.split);
    Side side;
    side.list = first ? PartList(order.begin(), split) : PartList(split, order.end());
    if (side.list.size() < 2) return side;  // trivial: no orders needed
    if (form_ == SearchForm::Full) {
      side.by_x = axis_order(parts_, side.list, CutAxis::Vertical);
      side.by_y = axis_order(parts_, side.list, CutAxis::Horizontal);
      return side;
    }
    ++stamp_;
    for (const std::uint32_t i : side.list) mark_[i] = stamp_;
    const PartList& other = vertical ? f.by_y : f.by_x;
    PartList filtered;
    filtered.reserve(side.list.size());
    for (const std::uint32_t i : other) {
      if (mark_[i] == stamp_) filtered.push_back(i);
    }
    (vertical ? side.by_x : side.by_y) = side.list;
    (vertical ? side.by_y : side.by_x) = std::move(filtered);
    return side;
  }

  // Starts the search of one region: answers at once when the region is
  // trivial or already known, otherwise opens a frame and returns kPending.
  std::int32_t enter(Region region, Side side) {
    if (side.list.size() < 2) return kTrivial;
    MemoKey key{region, std::move(side.list)};
    if (use_memo_) {
      if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    }
    Frame f;
    // The sides of a well-formed region are well-formed.
    f.hereditary = stack_.empty() ? !use_memo_ : stack_.back().hereditary || well_formed(parts_, region, key.list);
    f.by_x = std::move(side.by_x);
    f.by_y = std::move(side.by_y);
    append_candidates(parts_, region, f.by_x, kerf_, CutAxis::Vertical, f.candidates);
    append_candidates(parts_, region, f.by_y, kerf_, CutAxis::Horizontal, f.candidates);
    auto before = [](const Candidate& a, const Candidate& b) {
      if (a.imbalance != b.imbalance) return a.imbalance < b.imbalance;
      if (a.length != b.length) return a.length < b.length;
      if (a.axis != b.axis) return a.axis == CutAxis::Vertical;
      return a.position < b.position;
    };
    if (f.hereditary && form_ == SearchForm::Derived && !f.candidates.empty()) {
      // The first of the stably sorted candidates is the first least one.
      const auto first = std::min_element(f.candidates.begin(), f.candidates.end(), before);
      f.candidates = {*first};
    } else {
      std::stable_sort(f.candidates.begin(), f.candidates.end(), before);
    }
    if (!use_memo_) key.list = PartList();  // only the memo reads it
    f.key = std::move(key);
    stack_.push_back(std::move(f));
    return kPending;
  }

  // Records the top frame's outcome, closes it and returns the outcome.
  std::int32_t finish(std::int32_t outcome) {
    if (use_memo_) memo_.emplace(std::move(stack_.back().key), outcome);
    stack_.pop_back();
    return outcome;
  }

  const std::vector<Part>& parts_;
  std::uint64_t kerf_;
  SearchForm form_;
  bool use_memo_ = false;
  std::vector<Frame> stack_;
  std::vector<PlanNode> nodes_;
  std::unordered_map<MemoKey, std::int32_t, MemoHash> memo_;
  std::vector<std::uint32_t> mark_;  // side membership, by stamp
  std::uint32_t stamp_ = 0;
};

using Interval = std::pair<std::uint64_t, std::uint64_t>;  // [first, second)

struct OverlapEvent {
  std::uint64_t at;
  int da;
  int db;
};

// Sum over all pairs (one interval of `a`, one of `b`) of the length of their
// overlap, computed as the integral of the product of the two cover counts;
// `events` is scratch storage.
unsigned __int128 paired_overlap(const std::vector<Interval>& a, const std::vector<Interval>& b,
                                 std::vector<OverlapEvent>& events) {
  using Event = OverlapEvent;
  events.clear();
  for (const auto& [s, e] : a)
    if (s < e) events.push_back({s, 1, 0}), events.push_back({e, -1, 0});
  for (const auto& [s, e] : b)
    if (s < e) events.push_back({s, 0, 1}), events.push_back({e, 0, -1});
  std::sort(events.begin(), events.end(), [](const Event& l, const Event& r) { return l.at < r.at; });
  unsigned __int128 total = 0;
  std::int64_t ca = 0;
  std::int64_t cb = 0;
  for (std::size_t i = 0; i < events.size();) {
    const std::uint64_t at = events[i].at;
    while (i < events.size() && events[i].at == at) {
      ca += events[i].da;
      cb += events[i].db;
      ++i;
    }
    if (i < events.size() && ca > 0 && cb > 0) {
      total += static_cast<unsigned __int128>(static_cast<std::uint64_t>(ca) * static_cast<std::uint64_t>(cb)) *
               (events[i].at - at);
    }
  }
  return total;
}

// Common lines along one axis: for every unordered pair whose far edge of one
// equals the near edge of the other (in either order), the overlap of their
// spans along the other axis. Pairs are matched through edge values, so the
// work is near-linear instead of a test of every pair.
struct EdgeSpan {
  std::uint64_t near;  // x (or y)
  std::uint64_t far;   // x + width (or y + height), saturating
  Interval span;       // [y, bottom) (or [x, right))
};

// Storage reused from sheet to sheet: a layout's sheets are measured one
// after another, each with a few dozen short lists.
struct CommonLineScratch {
  std::vector<EdgeSpan> vertical;
  std::vector<EdgeSpan> horizontal;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_far;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_near;
  std::vector<std::pair<std::uint64_t, std::size_t>> flat;
  std::vector<Interval> a;
  std::vector<Interval> b;
  std::vector<OverlapEvent> events;
};

unsigned __int128 common_lines_along(const std::vector<EdgeSpan>& items, CommonLineScratch& scratch) {
  unsigned __int128 total = 0;
  // Ordered pairs (a, b) with a.far == b.near.
  auto& by_far = scratch.by_far;
  auto& by_near = scratch.by_near;
  by_far.clear();
  by_near.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    by_far.emplace_back(items[i].far, i);
    by_near.emplace_back(items[i].near, i);
  }
  std::sort(by_far.begin(), by_far.end());
  std::sort(by_near.begin(), by_near.end());
  std::vector<Interval>& a = scratch.a;
  std::vector<Interval>& b = scratch.b;
  std::size_t j = 0;
  for (std::size_t i = 0; i < by_far.size();) {
    const std::uint64_t v = by_far[i].first;
    a.clear();
    b.clear();
    while (i < by_far.size() && by_far[i].first == v) a.push_back(items[by_far[i++].second].span);
    while (j < by_near.size() && by_near[j].first < v) ++j;
    for (std::size_t k = j; k < by_near.size() && by_near[k].first == v; ++k) b.push_back(items[by_near[k].second].span);
    if (!b.empty()) total += paired_overlap(a, b, scratch.events);
  }
  // A part whose far edge equals its own near edge (no extent along the axis)
  // was paired with itself, and two such parts on the same line were paired in
  // both orders; count each such unordered pair once and no part with itself.
  auto& flat = scratch.flat;
  flat.clear();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].far == items[i].near) flat.emplace_back(items[i].near, i);
  std::sort(flat.begin(), flat.end());
  for (std::size_t i = 0; i < flat.size();) {
    const std::uint64_t v = flat[i].first;
    a.clear();
    unsigned __int128 single = 0;
    while (i < flat.size() && flat[i].first == v) {
      const Interval s = items[flat[i++].second].span;
      a.push_back(s);
      if (s.first < s.second) single += s.second - s.first;
    }
    const unsigned __int128 both = paired_overlap(a, a, scratch.events);  // ordered pairs, self included
    total -= (both + single) / 2;
  }
  return total;
}

}  // namespace

std::uint64_t common_line_length(const std::vector<Placement>& placements) {
  thread_local CommonLineScratch scratch;
  std::vector<EdgeSpan>& vertical = scratch.vertical;
  std::vector<EdgeSpan>& horizontal = scratch.horizontal;
  vertical.clear();
  horizontal.clear();
  for (const Placement& p : placements) {
    const std::uint64_t right = saturating_add(p.x, p.width);
    const std::uint64_t bottom = saturating_add(p.y, p.height);
    vertical.push_back(EdgeSpan{p.x, right, {p.y, bottom}});
    horizontal.push_back(EdgeSpan{p.y, bottom, {p.x, right}});
  }
  const unsigned __int128 total = common_lines_along(vertical, scratch) + common_lines_along(horizontal, scratch);
  return total > kU64Max ? kU64Max : static_cast<std::uint64_t>(total);
}

namespace {

SheetCutPlan plan_sheet(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf, SearchForm form) {
  SheetCutPlan plan;
  plan.sheet_index = sheet.sheet_index;

  Region root;
  root.x = margins.left;
  root.y = margins.top;
  if (auto side = checked_add(margins.left, margins.right)) root.width = saturating_sub(sheet.width, *side);
  if (auto side = checked_add(margins.top, margins.bottom)) root.height = saturating_sub(sheet.height, *side);

  std::vector<Part> parts;
  parts.reserve(sheet.placements.size());
  for (const Placement& p : sheet.placements) parts.push_back(Part{p.x, p.y, p.width, p.height, &p.part_instance_id});
  PartList all(parts.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);

  CutPlanSearch search(parts, kerf, form);
  const std::int32_t outcome = search.solve(root, std::move(all));
  plan.guillotine_feasible = outcome != kFailed;
  if (plan.guillotine_feasible) {
    plan.cuts = search.cuts(outcome);
    for (std::size_t i = 0; i < plan.cuts.size(); ++i) {
      plan.cuts[i].sequence = i + 1;
      plan.guillotine_cut_length =
          saturating_add(plan.guillotine_cut_length, saturating_sub(plan.cuts[i].span_end, plan.cuts[i].span_start));
    }
  }
  plan.common_line_length = common_line_length(sheet.placements);
  return plan;
}

}  // namespace

SheetCutPlan sheet_cut_plan(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf) {
  return plan_sheet(sheet, margins, kerf, SearchForm::Derived);
}

SheetCutPlan sheet_cut_plan_by_full_search(const SheetLayout& sheet, const Margins& margins, std::uint64_t kerf) {
  return plan_sheet(sheet, margins, kerf, SearchForm::Full);
}

std::vector<SheetCutPlan> layout_cut_plans(const NestingProjectWire& project, const std::vector<SheetLayout>& sheets) {
  std::unordered_map<std::string_view, const StockSheetType*> stock;
  for (const StockSheetType& s : project.stock) stock.emplace(s.id, &s);  // the first of equal ids stays
  std::vector<SheetCutPlan> plans;
  plans.reserve(sheets.size());
  for (const SheetLayout& sheet : sheets) {
    auto it = stock.find(sheet.stock_type_id);
    if (it == stock.end()) continue;
    plans.push_back(sheet_cut_plan(sheet, it->second->margins, project.kerf));
  }
  return plans;
}

}  // namespace nesting
