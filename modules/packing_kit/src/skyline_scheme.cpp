// The skyline branching scheme: seats, placements, pits, guides, bounds and
// the translation of a node into a solution.
#include "packing_kit/skyline_scheme.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>

namespace kit::rect {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Guide 4 ranks by waste and breaks near ties by reachable profit; the
// profit share is at most 1, so this weight never outweighs a waste
// difference above one millionth.
constexpr double kReachWeight = 1e-6;

bool intersects(Length x0, Length y0, Length x1, Length y1, const Defect& o) {
  return x0 < o.x + o.width && o.x < x1 && y0 < o.y + o.height && o.y < y1;
}

Area skyline_area(const SkylineScheme::Skyline& sky) {
  Area a = 0;
  for (const auto& s : sky) a += static_cast<Area>(s.x) * (s.y1 - s.y0);
  return a;
}

// In place: the merged run is never longer than what it has read.
void merge_equal(SkylineScheme::Skyline& sky) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sky.size(); ++i) {
    if (kept > 0 && sky[kept - 1].x == sky[i].x) sky[kept - 1].y1 = sky[i].y1;
    else sky[kept++] = sky[i];
  }
  sky.resize(kept);
}

// The room a skyline leaves, as a test that rules out most items that have
// no seat without looking for one. Each segment's level, with the longest
// run across of segments no higher than it that contains it, frames a free
// rectangle: the bin's width less the level along, the run across. An item
// that has a seat lies within such a rectangle (its seat's x is the highest
// level under it; obstacles only push it further), so an item that fits in
// none of them has no seat. Kept by free length, most first, with the runs
// as a running maximum, so one binary search answers.
struct Room {
  Length free = 0;  // along, beyond the level
  Length run = 0;   // across: the longest run with this much room or more
};

void rooms_of(const SkylineScheme::Skyline& sky, Length width, std::vector<Room>& rooms) {
  rooms.clear();
  for (std::size_t i = 0; i < sky.size(); ++i) {
    const Length level = sky[i].x;
    std::size_t lo = i, hi = i;
    while (lo > 0 && sky[lo - 1].x <= level) --lo;
    while (hi + 1 < sky.size() && sky[hi + 1].x <= level) ++hi;
    rooms.push_back(Room{width - level, sky[hi].y1 - sky[lo].y0});
  }
  std::sort(rooms.begin(), rooms.end(), [](const Room& a, const Room& b) { return a.free > b.free; });
  for (std::size_t i = 1; i < rooms.size(); ++i) rooms[i].run = std::max(rooms[i].run, rooms[i - 1].run);
}

// Whether an item may have a seat: false only when it has none.
bool may_fit(const std::vector<Room>& rooms, Length along, Length across) {
  // Most items that have no seat are longer than the most free length or
  // wider than the longest run: no search for them.
  if (rooms.empty() || along > rooms.front().free || across > rooms.back().run) return false;
  // The last room with free length at least `along` has the longest run
  // among them.
  const auto past = std::partition_point(rooms.begin(), rooms.end(), [&](const Room& r) { return r.free >= along; });
  return past != rooms.begin() && std::prev(past)->run >= across;
}

// An area as a double: through a 64-bit conversion when it fits (the same
// correctly rounded value, without the 128-bit conversion's library call).
double as_double(Area a) {
  if (a >= std::numeric_limits<std::int64_t>::min() && a <= std::numeric_limits<std::int64_t>::max())
    return static_cast<double>(static_cast<std::int64_t>(a));
  return static_cast<double>(a);
}

// x shifted right and held within T: both keep the order of two values or
// make them equal.
template <class T>
T scaled(Length x, int shift) {
  return static_cast<T>(std::clamp<Length>(x >> shift, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Calls visit(j) for each item type with copies left, in `order`, one type
// per class of equal types (the first of its class met with copies left);
// stops once visit returns false.
template <class Order, class Visit>
void each_class_left(const Instance& instance, const std::vector<ItemTypeId>& representative,
                     const std::vector<std::int64_t>& copies, const Order& order, Visit&& visit) {
  std::vector<bool> seen(copies.size(), false);
  for (const ItemTypeId j : order) {
    if (copies[j] >= instance.item_type(j).copies) continue;
    const ItemTypeId rep = representative[j];
    if (seen[rep]) continue;
    seen[rep] = true;
    if (!visit(j)) return;
  }
}

// Numbers of count vectors, unique in the process (0: none), so a thread's
// table of remembered differences serves every scheme.
std::atomic<std::uint64_t> copies_serials{0};

// A fixed, well mixed word per item type index, so hashes do not depend on
// the run.
std::uint64_t mixed_word(std::uint64_t i) {
  std::uint64_t z = (i + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

SkylineScheme::SkylineScheme(const Instance& instance, SkylineParameters parameters)
    : instance_(&instance), params_(std::move(parameters)) {
  if (params_.guide_id > 9) throw std::invalid_argument("invalid rectangle guide " + std::to_string(params_.guide_id));
  if (params_.direction < 0 || params_.direction > 2) params_.direction = 2;
  build_frames();
  order_bins();
  place_fixed_items();
  classify_item_types();
  plan_wide_fills();
  prepare_profit_bound();
  sum_areas();
}

// Frames: direction 0 is the bin as given, direction 1 its transpose.
// Outlines: points in the middles of equal bands across each frame, and a
// shift that brings the widest frame's x within an outline value.
void SkylineScheme::build_frames() {
  const Instance& instance = *instance_;
  frames_.resize(instance.number_of_bin_types());
  for (std::size_t b = 0; b < instance.number_of_bin_types(); ++b) {
    const BinType& bin = instance.bin_type(b);
    frames_[b][0] = Frame{bin.width, bin.height, bin.defects};
    Frame t{bin.height, bin.width, {}};
    for (const Defect& d : bin.defects) t.obstacles.push_back(Defect{d.y, d.x, d.height, d.width});
    frames_[b][1] = std::move(t);
  }
  Length widest = 0;
  for (auto& both : frames_)
    for (Frame& f : both) {
      widest = std::max(widest, f.width);
      for (std::size_t k = 0; k < kOutlinePoints; ++k)
        f.outline_at[k] = static_cast<Length>(static_cast<Area>(f.height) * static_cast<Area>(2 * k + 1) /
                                              static_cast<Area>(2 * kOutlinePoints));
    }
  while ((widest >> extremes_shift_) > std::numeric_limits<Extremes::value_type>::max()) ++extremes_shift_;
  while ((widest >> outline_shift_) > std::numeric_limits<Outline::value_type>::max()) ++outline_shift_;
}

// Bin order: the fixed items' bin first, then the copies that bin types
// must use, then every other position in order.
void SkylineScheme::order_bins() {
  const Instance& instance = *instance_;
  std::vector<std::int64_t> left(instance.number_of_bin_types());
  for (std::size_t b = 0; b < left.size(); ++b) left[b] = instance.bin_type(b).copies;
  if (!params_.fixed_items.empty()) {
    bin_sequence_.push_back(0);
    --left[0];
  }
  for (std::size_t b = 0; b < left.size(); ++b) {
    const std::int64_t must = instance.bin_type(b).copies_min - (instance.bin_type(b).copies - left[b]);
    minimum_bins_ += instance.bin_type(b).copies_min;
    for (std::int64_t c = 0; c < must && left[b] > 0; ++c, --left[b]) bin_sequence_.push_back(b);
  }
  for (std::size_t pos = 0; pos < instance.number_of_bins(); ++pos) {
    const BinTypeId b = instance.bin_type_of_position(pos);
    if (left[b] > 0) {
      bin_sequence_.push_back(b);
      --left[b];
    }
  }
}

// Fixed items that lie in bin 0, off its defects and off each other.
void SkylineScheme::place_fixed_items() {
  const Instance& instance = *instance_;
  fixed_frame_ = frames_[0][0];
  const BinType& bin0 = instance.bin_type(0);
  for (const FixedItem& f : params_.fixed_items) {
    if (f.item_type >= instance.number_of_item_types()) continue;
    const ItemType& it = instance.item_type(f.item_type);
    const Length w = f.rotated ? it.height : it.width;
    const Length h = f.rotated ? it.width : it.height;
    if (f.x < 0 || f.y < 0 || f.x > bin0.width - w || f.y > bin0.height - h) continue;
    bool clash = false;
    for (const Defect& o : fixed_frame_.obstacles) clash = clash || intersects(f.x, f.y, f.x + w, f.y + h, o);
    if (clash) continue;
    fixed_frame_.obstacles.push_back(Defect{f.x, f.y, w, h});
    root_fixed_.push_back(f);
  }
}

// Equal item types count once, as their lowest index with copies left;
// each type's hash word; the types by narrowness per direction.
void SkylineScheme::classify_item_types() {
  const Instance& instance = *instance_;
  representative_.resize(instance.number_of_item_types());
  for (std::size_t j = 0; j < representative_.size(); ++j) {
    representative_[j] = j;
    const ItemType& a = instance.item_type(j);
    for (std::size_t k = 0; k < j; ++k) {
      const ItemType& b = instance.item_type(k);
      if (a.width == b.width && a.height == b.height && a.oriented == b.oriented && a.profit == b.profit) {
        representative_[j] = representative_[k];
        break;
      }
    }
  }
  copy_word_.resize(instance.number_of_item_types());
  for (std::size_t j = 0; j < copy_word_.size(); ++j) copy_word_[j] = mixed_word(j);
  for (int d = 0; d < 2; ++d) {
    auto& order = by_narrowness_[static_cast<std::size_t>(d)];
    order.resize(instance.number_of_item_types());
    for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(),
                     [&](ItemTypeId a, ItemTypeId b) { return narrowness(a, d) < narrowness(b, d); });
  }
}

// Wide fills: a knapsack over one bin, or a search over several bins
// whose item types (one per class) number more than kWideFillManyBins;
// then the walks' per-type records, in index order and by area.
void SkylineScheme::plan_wide_fills() {
  const Instance& instance = *instance_;
  if (instance.number_of_bins() > 1) {
    std::size_t classes = 0;
    const std::vector<std::int64_t> none(instance.number_of_item_types(), 0);
    each_class_left(instance, representative_, none, std::views::iota(ItemTypeId{0}, none.size()),
                    [&](ItemTypeId) { return ++classes <= kWideFillManyBins; });
    wide_fill_ = classes > kWideFillManyBins;
  } else {
    wide_fill_ = instance.objective() == Objective::Knapsack;
    wide_types_ = kWideTypesOneBin;
  }
  if (wide_fill_) {
    by_area_.resize(instance.number_of_item_types());
    for (std::size_t j = 0; j < by_area_.size(); ++j) by_area_[j] = j;
    std::stable_sort(by_area_.begin(), by_area_.end(), [&](ItemTypeId a, ItemTypeId b) {
      return instance.item_type(a).area() > instance.item_type(b).area();
    });
  }
  types_.resize(instance.number_of_item_types());
  for (std::size_t j = 0; j < types_.size(); ++j) {
    const ItemType& it = instance.item_type(j);
    types_[j] = TypeInfo{it.width, it.height, it.copies, j, representative_[j], !it.oriented && it.width != it.height,
                         false};
    types_[representative_[j]].shared_class = types_[representative_[j]].shared_class || representative_[j] != j;
  }
  for (TypeInfo& t : types_) t.shared_class = types_[t.rep].shared_class;
  for (const ItemTypeId j : by_area_) wide_walk_.push_back(types_[j]);
}

// What the knapsack bound keeps per node: the types by density, whether
// the remaining profit is kept exactly, and otherwise its proven margin.
void SkylineScheme::prepare_profit_bound() {
  const Instance& instance = *instance_;
  by_density_.resize(instance.number_of_item_types());
  for (std::size_t j = 0; j < by_density_.size(); ++j) by_density_[j] = j;
  const auto density_of = [&](ItemTypeId j) {
    return instance.item_type(j).profit / static_cast<double>(instance.item_type(j).area());
  };
  std::stable_sort(by_density_.begin(), by_density_.end(),
                   [&](ItemTypeId a, ItemTypeId b) { return density_of(a) > density_of(b); });
  // Whole profits summing below 2^53 add and subtract exactly, so the kept
  // remaining profit equals the scan's whatever the order.
  density_.resize(instance.number_of_item_types());
  for (std::size_t j = 0; j < density_.size(); ++j) density_[j] = density_of(j);
  whole_profits_ = true;
  long double profit_sum = 0;
  for (std::size_t j = 0; j < instance.number_of_item_types(); ++j) {
    const ItemType& it = instance.item_type(j);
    if (!(it.profit >= 0) || !std::isfinite(it.profit) || std::floor(it.profit) != it.profit || it.area() <= 0)
      whole_profits_ = false;
    else profit_sum += static_cast<long double>(it.profit) * static_cast<long double>(it.copies);
  }
  whole_profits_ = whole_profits_ && profit_sum <= 9007199254740992.0L;
  // The densest remaining type is the first in by_density_ with copies left
  // when every density is a number (no NaN to break the order); the builder
  // refuses profits that are not finite and positive, checked again here.
  dense_order_ = true;
  double abs_profit = 0;  // Σ |profit| × copies, rounded
  for (std::size_t j = 0; j < instance.number_of_item_types(); ++j) {
    const ItemType& it = instance.item_type(j);
    if (!std::isfinite(it.profit) || it.area() <= 0) dense_order_ = false;
    else abs_profit += std::abs(it.profit) * static_cast<double>(it.copies);
  }
  // The margin of the kept remaining profit against the scan's, for profits
  // that are not whole. With u = 2^-53, T item types, N copies and P the
  // exact Σ |profit| × copies:
  // - the scan adds at most T products p·left, each rounded once, so it
  //   lies within (T + 1)·u·P/(1 − (T + 1)·u) of the exact remaining profit S;
  // - the kept value starts as the root's scan and loses one profit per
  //   placement, at most N of them, each subtraction rounded once: with e
  //   its error, |e'| ≤ |e|·(1 + u) + u·|S'| and every remaining S is at most
  //   P, so after k steps |e| ≤ (1 + u)^k·(e₀ + k·u·P).
  // While (2T + N + 4)·u ≤ 2^-20, both factors above are below 1 + 2^-19,
  // and |kept − scan| ≤ Δ = (1 + 2^-18)·(2T + N + 2)·u·P. The margin
  // E = (2T + N + 4)·2u·P̂, with P̂ the rounded sum (≥ P·(1 − 2^-20)), is at
  // least 2Δ, and kept ± E rounded stays beyond kept ± Δ (its rounding moves
  // it by at most u·(1.01·P + E) < E/2). The bound's test is monotone in the
  // remaining profit (min and a rounded sum never decrease as it grows), so
  // when kept + E already passes it, or kept − E already fails it, the scan's
  // value decides the same way. Outside those sizes, or when P̂ is not finite,
  // every decision scans.
  const double sizes = 2.0 * static_cast<double>(instance.number_of_item_types()) +
                       static_cast<double>(instance.number_of_items()) + 4.0;
  profit_margin_ = -1;
  if (dense_order_ && std::isfinite(abs_profit) && sizes * 0x1p-53 <= 0x1p-20) {
    const double margin = sizes * 0x1p-52 * abs_profit;
    if (std::isfinite(margin)) profit_margin_ = margin;
  }
}

// The areas and profits the guides and bounds read: the bins' area from
// each position on, the items' totals and means.
void SkylineScheme::sum_areas() {
  const Instance& instance = *instance_;
  bin_area_from_.assign(bin_sequence_.size() + 1, 0);
  for (std::size_t k = bin_sequence_.size(); k-- > 0;)
    bin_area_from_[k] = bin_area_from_[k + 1] + instance.bin_type(bin_sequence_[k]).area();
  total_area_ = static_cast<double>(instance.total_item_area());
  total_profit_ = instance.total_item_profit();
  for (const BinTypeId b : bin_sequence_) bin_area_ += static_cast<double>(instance.bin_type(b).area());
  if (instance.number_of_items() > 0) {
    mean_area_ = static_cast<double>(instance.total_item_area()) / static_cast<double>(instance.number_of_items());
    mean_profit_ = instance.total_item_profit() / static_cast<double>(instance.number_of_items());
  }
}

const SkylineScheme::Frame& SkylineScheme::frame(std::int64_t bin_index, int direction) const {
  if (bin_index == 0 && !params_.fixed_items.empty()) return fixed_frame_;
  return frames_[bin_type_of(bin_index)][direction == 1 ? 1 : 0];
}

void SkylineScheme::item_size(ItemTypeId type, bool rotated, int direction, Length& along, Length& across) const {
  const ItemType& it = instance_->item_type(type);
  Length w = rotated ? it.height : it.width;
  Length h = rotated ? it.width : it.height;
  if (direction == 1) std::swap(w, h);
  along = w;
  across = h;
}

std::shared_ptr<SkylineScheme::Node> SkylineScheme::fresh_node(Lane& lane) const {
  auto node = std::allocate_shared<Node>(PoolAllocator<Node>(lane.pool_.get()));
  node->skyline = Skyline(PoolAllocator<Segment>(lane.pool_.get()));
  return node;
}

SkylineScheme::NodePtr SkylineScheme::finish(std::shared_ptr<Node> node, std::uint64_t* lane_id) const {
  node->id = lane_id != nullptr ? (*lane_id)++ : next_id_++;
  node->guide = compute_guide(*node);
  node->leftover = leftover(*node);
  node->outline.direction = static_cast<std::int8_t>(node->direction);
  if (!node->skyline.empty()) {
    const auto& sky = node->skyline;
    // The skyline covers the bin across, so each point lies on a segment:
    // the points below a segment's upper end and not on an earlier one.
    const auto& at = frame(node->bins - 1, node->direction).outline_at;
    Length least = sky.front().x, most = least;
    Area area = 0;
    std::size_t k = 0;
    // Built in a local array and copied once: stores of bytes through the
    // node may alias anything, and made the loop reload what it reads.
    Outline outline{};
    for (const Segment& seg : sky) {
      least = std::min(least, seg.x);
      most = std::max(most, seg.x);
      area += static_cast<Area>(seg.x) * (seg.y1 - seg.y0);
      const auto value = scaled<Outline::value_type>(seg.x, outline_shift_);
      for (const Length top = seg.y1; k < kOutlinePoints && at[k] < top; ++k) outline[k] = value;
    }
    for (; k < kOutlinePoints; ++k) outline[k] = scaled<Outline::value_type>(sky.back().x, outline_shift_);
    node->outline.outline = outline;
    node->outline.area = as_double(area);
    const Length extremes[] = {least, most, sky.front().x, sky.back().x};
    for (std::size_t e = 0; e < node->outline.extremes.size(); ++e)
      node->outline.extremes[e] = scaled<Extremes::value_type>(extremes[e], extremes_shift_);
  }
  return node;
}

SkylineScheme::NodePtr SkylineScheme::root() const {
  std::shared_ptr<Node> made = fresh_node(own_);
  Node& n = *made;
  std::vector<std::int64_t> copies(instance_->number_of_item_types(), 0);
  if (!params_.fixed_items.empty()) {
    n.bins = 1;
    n.direction = 0;
    const Frame& f = fixed_frame_;
    n.skyline.push_back(Segment{0, f.height, 0});
    for (const FixedItem& fi : root_fixed_) {
      const ItemType& it = instance_->item_type(fi.item_type);
      ++copies[fi.item_type];
      n.copies_hash += copy_word_[fi.item_type];
      ++n.placed_copies;
      n.placed_area += it.area();
      n.profit += it.profit;
    }
  }
  n.copies_before = std::make_shared<const std::vector<std::int64_t>>(std::move(copies));
  n.copies_serial = ++copies_serials;
  double density = 0;
  remaining_by_scan(n, n.profit_left, density);
  advance_dense_cursor(n);
  return finish(std::move(made), nullptr);
}

// The skyline's segments by x, lowest first (ties by position).
void SkylineScheme::segments_by_x(const Skyline& sky, std::vector<std::uint32_t>& order) {
  order.resize(sky.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return sky[a].x < sky[b].x; });
}

SkylineScheme::Seat SkylineScheme::seat(const Node& node, const Frame& f, Length along, Length across,
                                        std::span<const std::uint32_t> by_x) const {
  Seat best;
  const bool lost_first = params_.guide_id >= 6;
  const auto& sky = node.skyline;
  // The seat of the item with its lower edge at y0: the highest level under
  // it, pushed past the obstacles it meets. `from` is a segment at or after
  // the one under y0. The levels under the item only raise its x, and so
  // do the obstacles, so a try whose x already leaves no room, or (seats
  // ranked by x first) already exceeds the best seat's, ends there.
  // The lost area is x times the item's extent across less the area under
  // the segments it covers: they cover it across exactly. It depends on
  // the seat alone, so with seats ranked by x and y first (two tries at
  // one seat lose the same area) it is worked out once, for the best seat.
  const auto under_at = [&](Length y0, std::size_t first) {
    const Length y1 = y0 + across;
    Area under = 0;
    for (std::size_t k = first; k < sky.size() && sky[k].y0 < y1; ++k)
      under += static_cast<Area>(sky[k].x) * (std::min(sky[k].y1, y1) - std::max(sky[k].y0, y0));
    return under;
  };
  std::size_t best_first = 0;  // the first segment under the best seat
  auto try_at = [&](Length y0, std::size_t from) {
    if (y0 < 0 || across > f.height - y0) return;
    const Length y1 = y0 + across;
    std::size_t first = from;
    while (first > 0 && sky[first - 1].y1 > y0) --first;
    const Length most = f.width - along;
    const Length beaten = !lost_first && best.found ? best.x : std::numeric_limits<Length>::max();
    Length x = 0;
    for (std::size_t k = first; k < sky.size() && sky[k].y0 < y1; ++k) {
      x = std::max(x, sky[k].x);
      if (x > most || x > beaten) return;
    }
    for (bool moved = true; moved;) {
      moved = false;
      for (const Defect& o : f.obstacles) {
        if (intersects(x, y0, x + along, y1, o)) {
          x = o.x + o.width;
          moved = true;
        }
      }
    }
    if (along > f.width - x) return;
    if (!lost_first) {
      if (!best.found || std::tie(x, y0) < std::tie(best.x, best.y)) {
        best = Seat{x, y0, 0, true};
        best_first = first;
      }
      return;
    }
    const Area lost = static_cast<Area>(x) * across - under_at(y0, first);
    Seat s{x, y0, lost, true};
    if (!best.found || std::tie(s.lost, s.x, s.y) < std::tie(best.lost, best.x, best.y)) best = s;
  };
  // Each segment offers a seat flush with its lower end and one flush with
  // its upper end, so an item can close a gap against the higher neighbour.
  const auto offer_seats = [&](std::size_t i) {
    try_at(sky[i].y0, i);
    if (sky[i].y1 - across != sky[i].y0) try_at(sky[i].y1 - across, i);
  };
  // The best seat is the least of all tries whatever their order. Both of
  // a segment's seats lie over it, so their x is at least the segment's:
  // seats ranked by x first are tried from the lowest segment up, and none
  // is left once a segment lies beyond the best seat's x.
  if (!lost_first) {
    for (const std::uint32_t i : by_x) {
      if (best.found && sky[i].x > best.x) break;
      offer_seats(i);
    }
    if (best.found) best.lost = static_cast<Area>(best.x) * across - under_at(best.y, best_first);
  } else {
    for (std::size_t i = 0; i < sky.size(); ++i) offer_seats(i);
  }
  return best;
}

Length SkylineScheme::narrowness(ItemTypeId type, int direction) const {
  Length along = 0, across = 0;
  item_size(type, false, direction, along, across);
  return instance_->item_type(type).oriented ? across : std::min(along, across);
}

// Copies only grow along a path, so a type used up stays used up: the cursor
// inherited from the parent only moves forward.
Length SkylineScheme::narrowest_remaining(Node& node, int direction) const {
  const std::size_t d = direction == 1 ? 1 : 0;
  const auto& order = by_narrowness_[d];
  std::size_t& c = node.narrow_cursor[d];
  while (c < order.size() && placed_copies_of(node, order[c]) >= instance_->item_type(order[c]).copies) ++c;
  return c < order.size() ? narrowness(order[c], direction) : std::numeric_limits<Length>::max();
}

Length SkylineScheme::narrowest_by_scan(const Node& node, int direction) const {
  Length narrowest = std::numeric_limits<Length>::max();
  for (std::size_t j = 0; j < instance_->number_of_item_types(); ++j) {
    const ItemType& it = instance_->item_type(j);
    if (placed_copies_of(node, j) >= it.copies) continue;
    Length along = 0, across = 0;
    item_size(j, false, direction, along, across);
    narrowest = std::min(narrowest, it.oriented ? across : std::min(along, across));
  }
  return narrowest;
}

void SkylineScheme::fill_pits(Node& node, const Frame& f) const {
  const Length narrowest = narrowest_remaining(node, node.direction);
  if (narrowest == std::numeric_limits<Length>::max()) return;
  auto& sky = node.skyline;
  for (bool changed = true; changed && sky.size() > 1;) {
    changed = false;
    for (std::size_t i = 0; i < sky.size(); ++i) {
      const bool has_left = i > 0;
      const bool has_right = i + 1 < sky.size();
      const Length left = has_left ? sky[i - 1].x : std::numeric_limits<Length>::max();
      const Length right = has_right ? sky[i + 1].x : std::numeric_limits<Length>::max();
      if (left <= sky[i].x || right <= sky[i].x) continue;  // not a pit
      if (sky[i].y1 - sky[i].y0 >= narrowest) continue;
      const Length level = std::min(std::min(left, right), f.width);
      node.waste += static_cast<Area>(level - sky[i].x) * (sky[i].y1 - sky[i].y0);
      sky[i].x = level;
      merge_equal(sky);
      changed = true;
      break;
    }
  }
  node.skyline_area = skyline_area(sky);
}

std::shared_ptr<const std::vector<std::int64_t>> SkylineScheme::placed_copies(const Node& node) {
  if (!node.placed) return node.copies_before;
  auto copies = std::make_shared<std::vector<std::int64_t>>(*node.copies_before);
  ++(*copies)[node.item_type];
  return copies;
}

std::shared_ptr<const std::vector<std::int64_t>> SkylineScheme::pooled_copies(const Node& node, std::uint64_t& serial,
                                                                                Lane& lane) const {
  if (!node.placed) {
    serial = node.copies_serial;
    return node.copies_before;
  }
  // Nodes of one layer with equal counts share one vector: the one made for
  // the first of them, found by the counts' hash and compared in full. The
  // table holds the vectors of one total of placed copies, and starts again
  // when a node of another total is expanded (the next layer).
  if (node.placed_copies != lane.interned_total_) {
    for (Lane::InternSlot& slot : lane.interned_) slot = Lane::InternSlot{};
    lane.interned_used_ = 0;
    lane.interned_total_ = node.placed_copies;
  }
  if ((lane.interned_used_ + 1) * 2 > lane.interned_.size()) {
    std::vector<Lane::InternSlot> old(std::max<std::size_t>(64, lane.interned_.size() * 2));
    old.swap(lane.interned_);  // lane.interned_ is now the larger, empty table
    for (Lane::InternSlot& slot : old) {
      if (!slot.counts) continue;
      std::size_t to = intern_slot(lane, slot.hash);
      while (lane.interned_[to].counts) to = (to + 1) & (lane.interned_.size() - 1);
      lane.interned_[to] = std::move(slot);
    }
  }
  std::size_t at = intern_slot(lane, node.copies_hash);
  for (; lane.interned_[at].counts; at = (at + 1) & (lane.interned_.size() - 1)) {
    const Lane::InternSlot& slot = lane.interned_[at];
    if (slot.hash != node.copies_hash) continue;
    const CountsDifference d = counts_difference(*slot.counts, *node.copies_before);
    if (!d.other && d.plus == node.item_type && d.minus == kNoType) {
      serial = slot.serial;
      return slot.counts;
    }
  }
  std::shared_ptr<const std::vector<std::int64_t>> made = fresh_counts(node, lane);
  serial = ++copies_serials;
  lane.interned_[at] = Lane::InternSlot{node.copies_hash, serial, made};
  ++lane.interned_used_;
  return made;
}

std::size_t SkylineScheme::intern_slot(const Lane& lane, std::uint64_t hash) {
  std::uint64_t h = hash ^ (hash >> 31);
  h *= 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(h >> 17) & (lane.interned_.size() - 1);
}

std::shared_ptr<const std::vector<std::int64_t>> SkylineScheme::fresh_counts(const Node& node, Lane& lane) const {
  NodePool* pool = lane.pool_.get();
  std::vector<std::int64_t>* counts = pool->take_counts();
  try {
    counts->assign(node.copies_before->begin(), node.copies_before->end());
    ++(*counts)[node.item_type];
    return std::shared_ptr<const std::vector<std::int64_t>>(
        counts, [pool](const std::vector<std::int64_t>* c) { pool->give_counts(const_cast<std::vector<std::int64_t>*>(c)); },
        PoolAllocator<std::vector<std::int64_t>>(pool));
  } catch (...) {
    pool->give_counts(counts);
    throw;
  }
}

std::shared_ptr<const SkylineScheme::Trail> SkylineScheme::own_trail(const Node& node, Lane& lane) const {
  if (!node.placed) return node.parent_trail;
  return std::allocate_shared<const Trail>(
      PoolAllocator<Trail>(lane.pool_.get()),
      Trail{node.parent_trail, node.item_type, node.x, node.y, node.rotated, node.bins - 1, node.direction});
}

// The difference of two count vectors, a − b, in the forms in which two
// nodes built on them can still have equal counts.
SkylineScheme::CountsDifference SkylineScheme::counts_difference(const std::vector<std::int64_t>& a,
                                                                  const std::vector<std::int64_t>& b) {
  CountsDifference d;
  // Blocks that agree are passed over by the library's wide comparison;
  // only a block that differs is read count by count.
  constexpr std::size_t kBlock = 32;
  for (std::size_t start = 0; start < a.size(); start += kBlock) {
    const std::size_t end = std::min(a.size(), start + kBlock);
    if (std::memcmp(a.data() + start, b.data() + start, (end - start) * sizeof(std::int64_t)) == 0) continue;
    for (std::size_t j = start; j < end; ++j) {
      const std::int64_t x = a[j] - b[j];
      if (x == 0) continue;
      if (x == 1 && d.plus == kNoType) d.plus = j;
      else if (x == -1 && d.minus == kNoType) d.minus = j;
      else {
        d.other = true;
        return d;
      }
    }
  }
  return d;
}

SkylineScheme::CountsDifference SkylineScheme::remembered_difference(const Node& a, const Node& b) const {
  const std::uint64_t sa = a.copies_serial, sb = b.copies_serial;
  if (sa == 0 || sb == 0 || instance_->number_of_item_types() >= kNoMemoType)
    return counts_difference(*a.copies_before, *b.copies_before);
  // Kept for the lower serial first: the other order swaps the two signs.
  const bool flip = sb < sa;
  const std::uint64_t lo = flip ? sb : sa, hi = flip ? sa : sb;
  thread_local std::vector<DifferenceSlot> difference_memo;
  if (difference_memo.empty()) difference_memo.resize(kDifferenceMemoSlots);
  std::uint64_t h = lo * 0x9e3779b97f4a7c15ULL ^ hi;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  DifferenceSlot& slot = difference_memo[h & (kDifferenceMemoSlots - 1)];
  if (slot.lo != lo || slot.hi != hi) {
    const CountsDifference d = flip ? counts_difference(*b.copies_before, *a.copies_before)
                                    : counts_difference(*a.copies_before, *b.copies_before);
    slot.lo = lo;
    slot.hi = hi;
    slot.plus = d.plus == kNoType ? kNoMemoType : static_cast<std::uint32_t>(d.plus);
    slot.minus = d.minus == kNoType ? kNoMemoType : static_cast<std::uint32_t>(d.minus);
    slot.other = d.other;
  }
  CountsDifference d;
  d.other = slot.other;
  d.plus = slot.plus == kNoMemoType ? kNoType : slot.plus;
  d.minus = slot.minus == kNoMemoType ? kNoType : slot.minus;
  if (flip) std::swap(d.plus, d.minus);
  return d;
}

bool SkylineScheme::same_copies(const Node& a, const Node& b) const {
  if (a.copies_before == b.copies_before)
    return a.placed == b.placed && (!a.placed || a.item_type == b.item_type);
  // Equal counts have equal hashes and totals; only a match is compared.
  if (a.copies_hash != b.copies_hash || a.placed_copies != b.placed_copies) return false;
  if (a.copies_before->size() != b.copies_before->size()) return false;
  // a's counts are A plus one at ia, b's B plus one at ib (none when the node
  // placed nothing itself): they are equal when A − B is one at ib less one
  // at ia.
  const CountsDifference d = remembered_difference(a, b);
  if (d.other) return false;
  const std::size_t ia = a.placed ? a.item_type : kNoType;
  const std::size_t ib = b.placed ? b.item_type : kNoType;
  if (ia == ib) return d.plus == kNoType && d.minus == kNoType;
  return d.plus == ib && d.minus == ia;
}

void SkylineScheme::remaining_by_scan(const Node& node, double& profit, double& density) const {
  profit = 0;
  density = 0;
  for (std::size_t j = 0; j < instance_->number_of_item_types(); ++j) {
    const ItemType& it = instance_->item_type(j);
    const std::int64_t left = it.copies - placed_copies_of(node, j);
    if (left <= 0) continue;
    profit += it.profit * static_cast<double>(left);
    density = std::max(density, density_[j]);
  }
}

void SkylineScheme::advance_dense_cursor(Node& node) const {
  std::size_t& c = node.dense_cursor;
  while (c < by_density_.size() && placed_copies_of(node, by_density_[c]) >= instance_->item_type(by_density_[c]).copies)
    ++c;
}

// The cursor stands at the first type in by_density_ with copies left (types
// before it are used up, and counts only grow along a path), so its density
// is the largest among the remaining types, the value the scan's running
// maximum from 0 reaches: max(0, that density) is the scan's value exactly
// (equal doubles are one value; a maximum of 0 stays the scan's +0).
double SkylineScheme::kept_density(const Node& node) const {
  double density = 0;
  if (node.dense_cursor < by_density_.size()) density = std::max(density, density_[by_density_[node.dense_cursor]]);
  return density;
}

bool SkylineScheme::incremental_state_agrees(const Node& node) const {
  double profit = 0, density = 0;
  remaining_by_scan(node, profit, density);
  if (dense_order_ && kept_density(node) != density) return false;
  if (whole_profits_ && node.profit_left != profit) return false;
  if (!whole_profits_ && profit_margin_ >= 0 && std::abs(node.profit_left - profit) > profit_margin_ / 2) return false;
  std::uint64_t h = 0;
  for (std::size_t j = 0; j < node.copies_before->size(); ++j)
    h += copy_word_[j] * static_cast<std::uint64_t>(placed_copies_of(node, j));
  if (h != node.copies_hash) return false;
  for (int d = 0; d < 2; ++d) {
    Node probe = node;
    if (narrowest_remaining(probe, d) != narrowest_by_scan(node, d)) return false;
  }
  return true;
}

SkylineScheme::NodePtr SkylineScheme::place(Lane& lane, std::uint64_t* lane_id, const NodePtr& parent,
                                            const std::shared_ptr<const std::vector<std::int64_t>>& parent_copies,
                                            std::uint64_t parent_copies_serial, const std::shared_ptr<const Trail>& path, bool new_bin, int direction,
                                            ItemTypeId type, bool rotated, const Seat& s, Length along,
                                            Length across, std::uint32_t wide_from) const {
  std::shared_ptr<Node> made = fresh_node(lane);
  Node& n = *made;
  n.parent_trail = path;
  n.wide_from = wide_from;
  n.placed = true;
  n.item_type = type;
  n.x = s.x;
  n.y = s.y;
  n.rotated = rotated;
  n.copies_before = parent_copies;
  n.copies_serial = parent_copies_serial;
  n.placed_copies = parent->placed_copies + 1;
  n.copies_hash = parent->copies_hash + copy_word_[type];
  n.narrow_cursor = parent->narrow_cursor;
  n.profit_left = parent->profit_left - instance_->item_type(type).profit;
  n.dense_cursor = parent->dense_cursor;
  advance_dense_cursor(n);
  const ItemType& it = instance_->item_type(type);
  n.placed_area = parent->placed_area + it.area();
  n.profit = parent->profit + it.profit;
  n.waste = parent->waste + s.lost;
  if (new_bin) {
    n.bins = parent->bins + 1;
    n.direction = direction;
    n.closed_area = parent->closed_area;
    if (parent->bins > 0) {
      const Frame& old = frame(parent->bins - 1, parent->direction);
      n.closed_area += static_cast<Area>(old.width) * old.height;
    }
    n.front = 0;
  } else {
    n.bins = parent->bins;
    n.direction = parent->direction;
    n.closed_area = parent->closed_area;
    n.front = parent->front;
  }
  const Frame& f = frame(n.bins - 1, n.direction);
  const Segment fresh{0, f.height, 0};
  const Segment* before = new_bin ? &fresh : parent->skyline.data();
  const std::size_t before_size = new_bin ? 1 : parent->skyline.size();
  const Length y1 = s.y + across;
  const Length level = s.x + along;
  Skyline& sky = n.skyline;
  // Capacities in powers of two: few block sizes, so freed skylines serve
  // the next ones whatever their length.
  sky.reserve(std::bit_ceil(before_size + 2));
  // Segments of equal x next to each other are merged as they come: the
  // same skyline as merging them after.
  const auto push = [&sky](const Segment& seg) {
    if (!sky.empty() && sky.back().x == seg.x) sky.back().y1 = seg.y1;
    else sky.push_back(seg);
  };
  bool inserted = false;
  for (const Segment& seg : std::span<const Segment>(before, before_size)) {
    if (seg.y1 <= s.y || seg.y0 >= y1) {
      if (seg.y0 >= y1 && !inserted) {
        push(Segment{s.y, y1, level});
        inserted = true;
      }
      push(seg);
      continue;
    }
    if (seg.y0 < s.y) push(Segment{seg.y0, s.y, seg.x});
    if (!inserted) {
      push(Segment{s.y, y1, level});
      inserted = true;
    }
    if (seg.y1 > y1) push(Segment{y1, seg.y1, seg.x});
  }
  if (!inserted) push(Segment{s.y, y1, level});
  n.front = std::max(n.front, level);
  fill_pits(n, f);
  return finish(std::move(made), lane_id);
}

std::vector<SkylineScheme::NodePtr> SkylineScheme::children(const NodePtr& node) const {
  std::vector<NodePtr> out;
  children(node, out);
  return out;
}

void SkylineScheme::children(const NodePtr& node, std::vector<NodePtr>& out) const {
  out.clear();
  append_children(node, out, own_, nullptr);
}

void SkylineScheme::children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane,
                             std::uint64_t first_id) const {
  append_children(node, out, lane, &first_id);
}

// The buffers a lane's children() calls reuse.
struct SkylineScheme::Lane::Scratch {
  std::vector<std::uint32_t> by_x;
  std::vector<Room> rooms;
  std::vector<Pick> picks;
  // Per class representative: the stamp of the last walk that met the
  // class, so a walk starts with every class unseen without clearing.
  std::vector<std::uint32_t> class_seen;
  std::uint32_t class_stamp = 0;
};

void SkylineScheme::Lane::ScratchDelete::operator()(Scratch* scratch) const noexcept { delete scratch; }

std::uint32_t SkylineScheme::next_class_stamp(Lane::Scratch& scratch) const {
  if (scratch.class_seen.size() != types_.size() || ++scratch.class_stamp == 0) {
    scratch.class_seen.assign(types_.size(), 0);
    scratch.class_stamp = 1;
  }
  return scratch.class_stamp;
}

void SkylineScheme::append_children(const NodePtr& node, std::vector<NodePtr>& out, Lane& lane,
                                    std::uint64_t* lane_id) const {
  const std::size_t first = out.size();
  std::uint64_t copies_serial = 0;
  const std::shared_ptr<const std::vector<std::int64_t>> copies = pooled_copies(*node, copies_serial, lane);
  const std::shared_ptr<const Trail> path = own_trail(*node, lane);
  const std::int64_t* const placed = copies->data();
  if (!lane.scratch_) lane.scratch_.reset(new Lane::Scratch);
  Lane::Scratch& scratch = *lane.scratch_;
  std::vector<std::uint32_t>& by_x = scratch.by_x;
  std::vector<Room>& rooms = scratch.rooms;
  // One type per class of equal types: the first met with copies left. A
  // type that fits in no room is passed over before its counts are read:
  // the types of its class have its sizes, so none of them fits either,
  // and which of them would have stood for the class makes no child.
  const auto class_taken = [&](const TypeInfo& t, std::uint32_t stamp) {
    if (!t.shared_class) return false;
    if (scratch.class_seen[t.rep] == stamp) return true;
    scratch.class_seen[t.rep] = stamp;
    return false;
  };
  // Many item types left in a wide fill: only the kWideChildren largest
  // placements that fit, in the current bin or, with several bins, in the
  // next one (see the header), made in the order of the full walk so
  // creation ids rank them as they would rank among all children.
  const bool wide = wide_fill_ && wide_node(placed, scratch);
  std::vector<Pick>& picks = scratch.picks;
  const auto wide_children = [&](const Node& base, const Frame& f, int d, bool new_bin) {
    picks.clear();
    const std::uint32_t stamp = next_class_stamp(scratch);
    // Entries before `from` fit in no room of this bin or have no copies
    // left since an ancestor's walk; the walk finds where its own such
    // entries end, for the children.
    const std::size_t from = new_bin ? 0 : base.wide_from;
    std::size_t live_from = wide_walk_.size();
    for (std::size_t i = from; i < wide_walk_.size(); ++i) {
      const TypeInfo& t = wide_walk_[i];
      Length along[2], across[2];
      sizes(t, d, along, across);
      const bool fit0 = may_fit(rooms, along[0], across[0]);
      const bool fit1 = t.turnable && may_fit(rooms, along[1], across[1]);
      if ((!fit0 && !fit1) || placed[t.type] >= t.copies) continue;
      live_from = std::min(live_from, i);
      if (class_taken(t, stamp)) continue;
      for (int r = 0; r < 2; ++r) {
        if (!(r == 0 ? fit0 : fit1)) continue;
        const Seat s = seat(base, f, along[r], across[r], by_x);
        if (s.found) picks.push_back(Pick{t.type, r == 1, s, along[r], across[r]});
        if (picks.size() >= kWideChildren) break;
      }
      if (picks.size() >= kWideChildren) break;
    }
    std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
      return a.type != b.type ? a.type < b.type : a.rotated < b.rotated;
    });
    const auto dead = static_cast<std::uint32_t>(std::min<std::size_t>(live_from, std::numeric_limits<std::uint32_t>::max()));
    for (const Pick& p : picks)
      out.push_back(place(lane, lane_id, node, copies, copies_serial, path, new_bin, d, p.type, p.rotated, p.seat,
                          p.along, p.across, dead));
  };
  if (node->bins > 0) {
    const Frame& f = frame(node->bins - 1, node->direction);
    segments_by_x(node->skyline, by_x);
    rooms_of(node->skyline, f.width, rooms);
    if (wide) {
      wide_children(*node, f, node->direction, false);
    } else {
      const int d = node->direction;
      const std::uint32_t stamp = next_class_stamp(scratch);
      for (const TypeInfo& t : types_) {
        Length along[2], across[2];
        sizes(t, d, along, across);
        const bool fit0 = may_fit(rooms, along[0], across[0]);
        const bool fit1 = t.turnable && may_fit(rooms, along[1], across[1]);
        if (!fit0 && !fit1) continue;
        if (placed[t.type] >= t.copies || class_taken(t, stamp)) continue;
        for (int r = 0; r < 2; ++r) {
          if (!(r == 0 ? fit0 : fit1)) continue;
          const Seat s = seat(*node, f, along[r], across[r], by_x);
          if (s.found)
            out.push_back(place(lane, lane_id, node, copies, copies_serial, path, false, d, t.type, r == 1, s,
                                along[r], across[r], node->wide_from));
        }
      }
    }
    if (out.size() > first) return;
  }
  if (node->bins >= static_cast<std::int64_t>(bin_sequence_.size())) return;
  // Nothing fits in the current bin: open the next one.
  std::vector<int> directions;
  if (params_.direction == 2) directions = {0, 1};
  else directions = {params_.direction};
  if (node->bins == 0 && !params_.fixed_items.empty()) directions = {0};
  for (const int d : directions) {
    Node empty;
    const Frame& f = frame(node->bins, d);
    empty.skyline = Skyline(PoolAllocator<Segment>(lane.pool_.get()));
    empty.skyline.push_back(Segment{0, f.height, 0});
    segments_by_x(empty.skyline, by_x);
    rooms_of(empty.skyline, f.width, rooms);
    if (wide && bin_sequence_.size() > 1) {
      wide_children(empty, f, d, true);
      continue;
    }
    const std::uint32_t stamp = next_class_stamp(scratch);
    for (const TypeInfo& t : types_) {
      if (placed[t.type] >= t.copies || class_taken(t, stamp)) continue;
      Length along[2], across[2];
      sizes(t, d, along, across);
      for (int r = 0; r < (t.turnable ? 2 : 1); ++r) {
        const Seat s = seat(empty, f, along[r], across[r], by_x);
        if (s.found)
          out.push_back(place(lane, lane_id, node, copies, copies_serial, path, true, d, t.type, r == 1, s, along[r],
                              across[r], 0));
      }
    }
  }
}

bool SkylineScheme::wide_node(const std::int64_t* placed, Lane::Scratch& scratch) const {
  // Types of one class count once, as children() makes them.
  std::size_t left = 0;
  const std::uint32_t stamp = next_class_stamp(scratch);
  for (const TypeInfo& t : types_) {
    if (placed[t.type] >= t.copies) continue;
    if (t.shared_class) {
      if (scratch.class_seen[t.rep] == stamp) continue;
      scratch.class_seen[t.rep] = stamp;
    }
    if (++left > wide_types_) return true;
  }
  return false;
}

Area SkylineScheme::leftover(const Node& node) const {
  if (node.bins == 0) return 0;
  const Frame& f = frame(node.bins - 1, node.direction);
  return static_cast<Area>(f.width - node.front) * f.height;
}

SolutionMeasures SkylineScheme::measures(const Node& node) const {
  SolutionMeasures m;
  m.objective = instance_->objective();
  m.feasible = !requires_every_copy(m.objective) ||
               (node.placed_copies == instance_->number_of_items() && node.bins >= minimum_bins_);
  m.profit = node.profit;
  m.placed_copies = node.placed_copies;
  m.bins = node.bins;
  m.leftover_value = node.leftover;
  m.last_bin_leftover_value = m.leftover_value;
  return m;
}

bool SkylineScheme::better(const NodePtr& a, const NodePtr& b) const {
  return better_measures(measures(*b), measures(*a));
}

bool SkylineScheme::bound_by_scan(const NodePtr& a, const NodePtr& b) const {
  if (instance_->objective() != Objective::Knapsack) return bound(a, b);
  return knapsack_hopeless(*a, *b, false);
}

Area SkylineScheme::open_bin_free(const Node& node) const {
  if (node.bins == 0) return 0;
  const Frame& f = frame(node.bins - 1, node.direction);
  return static_cast<Area>(f.width) * f.height - node.skyline_area;
}

bool SkylineScheme::knapsack_hopeless(const Node& a, const Node& b, bool from_kept) const {
  Area free = open_bin_free(a);
  if (a.bins < static_cast<std::int64_t>(bin_sequence_.size())) free += bin_area_from_[static_cast<std::size_t>(a.bins)];
  const double room = as_double(free);
  const auto hopeless = [&](double remaining_profit, double density) {
    return a.profit + std::min(remaining_profit, room * density) <= b.profit;
  };
  if (from_kept && dense_order_ && (whole_profits_ || profit_margin_ >= 0)) {
    const double density = kept_density(a);
    // Whole profits: the kept sum is the scan's. Otherwise the scan's sum
    // lies within the margin of the kept one (see the constructor), and
    // only a decision that the margin could turn needs the scan.
    if (whole_profits_) return hopeless(a.profit_left, density);
    if (hopeless(a.profit_left + profit_margin_, density)) return true;
    if (!hopeless(a.profit_left - profit_margin_, density)) return false;
  }
  double remaining_profit = 0;
  double density = 0;
  remaining_by_scan(a, remaining_profit, density);
  return hopeless(remaining_profit, density);
}

bool SkylineScheme::bound(const NodePtr& a, const NodePtr& b) const {
  if (instance_->objective() == Objective::Knapsack) return knapsack_hopeless(*a, *b, true);
  const Area free = open_bin_free(*a);
  if (!measures(*b).feasible) return false;
  Area largest = 0;
  for (std::size_t t = 0; t < instance_->number_of_bin_types(); ++t)
    largest = std::max(largest, instance_->bin_type(t).area());
  const Area remaining = instance_->total_item_area() - a->placed_area;
  std::int64_t more = 0;
  if (remaining > free) more = static_cast<std::int64_t>((remaining - free + largest - 1) / largest);
  return a->bins + more > b->bins;
}

std::pair<bool, bool> SkylineScheme::dominance_of_equal_keys(const NodePtr& a, const NodePtr& b) const {
  if (a->bins != b->bins || a->direction != b->direction) return {false, false};
  // What the walk would find from the skylines' outlines first.
  auto [a_first, b_first] = may_dominate(summary(a), summary(b));
  if (!a_first && !b_first) return {false, false};
  // The walk of dominates(), both ways at once: the same pairs of segments
  // are met whichever node leads.
  std::size_t i = 0, k = 0;
  while (i < a->skyline.size() && k < b->skyline.size()) {
    if (a->skyline[i].x > b->skyline[k].x) a_first = false;
    if (b->skyline[k].x > a->skyline[i].x) b_first = false;
    if (!a_first && !b_first) break;
    if (a->skyline[i].y1 < b->skyline[k].y1) ++i;
    else if (b->skyline[k].y1 < a->skyline[i].y1) ++k;
    else ++i, ++k;
  }
  return {a_first, b_first};
}

bool SkylineScheme::dominates(const NodePtr& a, const NodePtr& b) const {
  // The skyline walk first: it is short and often fails, while comparing
  // the counts of equal keys reads every item type.
  if (a->bins != b->bins || a->direction != b->direction) return false;
  // a's skyline nowhere beyond b's.
  std::size_t i = 0, k = 0;
  while (i < a->skyline.size() && k < b->skyline.size()) {
    if (a->skyline[i].x > b->skyline[k].x) return false;
    if (a->skyline[i].y1 < b->skyline[k].y1) ++i;
    else if (b->skyline[k].y1 < a->skyline[i].y1) ++k;
    else ++i, ++k;
  }
  return same_key(a, b);
}

double SkylineScheme::compute_guide(const Node& node) const {
  const double a = as_double(node.placed_area);
  const double p = node.profit;
  const double n = static_cast<double>(node.placed_copies);
  const std::uint32_t g = params_.guide_id >= 6 ? std::array<std::uint32_t, 4>{0, 1, 4, 5}[params_.guide_id - 6]
                                                : params_.guide_id;
  double e = as_double(node.closed_area);
  if (node.bins > 0) {
    const Frame& f = frame(node.bins - 1, node.direction);
    e += (g == 2 || g == 3) ? static_cast<double>(node.front) * static_cast<double>(f.height)
                            : as_double(node.skyline_area);
  }
  switch (g) {
    case 0:
    case 2:
      return a > 0 ? (e - a) / a : kInf;
    case 1:
    case 3:
      return a > 0 ? ((e - a) / a) * mean_area_ / (a / n) : kInf;
    case 4: {
      if (p <= 0) return kInf;
      // Waste first: a knapsack fill that leaves no gap is found only by a
      // beam that keeps the tight nodes, whatever their profit; the pool
      // still keeps the most profitable node seen. Among nodes of equal
      // waste, the larger reachable profit (what the node holds plus the
      // area it has not consumed, valued at the mean density of the copies
      // left) comes first.
      const double left_profit = std::max(0.0, total_profit_ - p);
      const double left_area = std::max(0.0, total_area_ - a);
      const double room = std::max(0.0, bin_area_ - e);
      const double reach = left_area > 0 ? std::min(left_profit, room * left_profit / left_area) : 0.0;
      return (e - a) / a - kReachWeight * (p + reach) / total_profit_;
    }
    default:
      // Waste first, scaled by how small the node's items are in profit
      // (items of large profit early).
      return p > 0 ? ((e - a) / a) * mean_profit_ / (p / n) : kInf;
  }
}

Solution SkylineScheme::to_solution(const NodePtr& node) const {
  Solution sol(*instance_);
  std::vector<const Trail*> chain;
  const std::shared_ptr<const Trail> own = own_trail(*node, own_);
  for (const Trail* t = own.get(); t != nullptr; t = t->previous.get()) chain.push_back(t);
  std::reverse(chain.begin(), chain.end());
  std::vector<int> direction_of(static_cast<std::size_t>(node->bins), 0);
  for (const Trail* t : chain) direction_of[static_cast<std::size_t>(t->bin)] = t->direction;
  for (std::int64_t b = 0; b < node->bins; ++b)
    sol.add_bin(bin_type_of(b), 1, direction_of[static_cast<std::size_t>(b)]);
  if (node->bins > 0 && !params_.fixed_items.empty())
    for (const FixedItem& f : root_fixed_) sol.add_item(0, f.item_type, f.x, f.y, f.rotated);
  for (const Trail* t : chain) {
    const bool transposed = t->direction == 1;
    sol.add_item(static_cast<std::size_t>(t->bin), t->item_type, transposed ? t->y : t->x, transposed ? t->x : t->y,
                 t->rotated);
  }
  return sol;
}

}  // namespace kit::rect
