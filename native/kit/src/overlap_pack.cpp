// The overlap-repairing packer: a first fit, then one bin fewer at a time by
// a guided local search over the overlap of item pairs (see overlap_pack.hpp).
#include "packing_kit/overlap_pack.hpp"

#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace kit::rect {
namespace {

// Sides above this are refused, so that every sum of two coordinates stays
// far inside 64 bits.
constexpr Length kLargestSide = Length{1} << 40;
// Other bins a move tries for an item that still overlaps after its moves
// within its own bin.
constexpr int kBinTries = 6;
// Moves between two polls of the end criterion (the first move polls too).
constexpr std::uint64_t kPollMoves = 256;
// The weight of one penalty, as a share of the mean item area.
constexpr double kPenaltyShare = 0.5;

// One item copy: its type, unturned sides and whether it may turn.
struct Piece {
  ItemTypeId type = 0;
  Length width = 0;
  Length height = 0;
  bool turnable = false;
};

// Where a copy lies: its bin (an index into the open bins), its lower-left
// corner and whether it is turned.
struct Spot {
  std::size_t bin = 0;
  Length x = 0;
  Length y = 0;
  bool turned = false;
};

Length overlap_1d(Length a, Length la, Length b, Length lb) {
  const Length lo = std::max(a, b);
  const Length hi = std::min(a + la, b + lb);
  return hi > lo ? hi - lo : 0;
}

class OverlapPack {
 public:
  OverlapPack(const Instance& instance, const OverlapPackParameters& parameters)
      : inst_(instance), p_(parameters), rng_(parameters.seed == 0 ? 0x9e3779b97f4a7c15ULL : parameters.seed) {}

  std::optional<Solution> run() {
    if (inst_.number_of_bin_types() != 1) return std::nullopt;
    const BinType& bin = inst_.bin_type(0);
    if (!bin.defects.empty() || bin.copies < 1 || bin.width > kLargestSide || bin.height > kLargestSide)
      return std::nullopt;
    width_ = bin.width;
    height_ = bin.height;
    double area = 0;
    for (std::size_t t = 0; t < inst_.number_of_item_types(); ++t) {
      const ItemType& it = inst_.item_type(t);
      const bool turnable = !it.oriented && it.width != it.height;
      const bool fits = (it.width <= width_ && it.height <= height_) ||
                        (turnable && it.height <= width_ && it.width <= height_);
      if (!fits) return std::nullopt;
      for (std::int64_t c = 0; c < it.copies; ++c) {
        pieces_.push_back(Piece{t, it.width, it.height, turnable});
        area += static_cast<double>(it.width) * static_cast<double>(it.height);
      }
    }
    if (pieces_.empty()) return std::nullopt;
    if (inst_.total_item_area() > bin.area() * bin.copies) return std::nullopt;
    lambda_ = kPenaltyShare * area / static_cast<double>(pieces_.size());
    first_fit();
    const auto target = static_cast<std::size_t>(bin.copies);
    while (members_.size() > target) {
      empty_one_bin();
      if (!repair()) return std::nullopt;
    }
    return solution();
  }

 private:
  Length side_x(std::size_t i, bool turned) const { return turned ? pieces_[i].height : pieces_[i].width; }
  Length side_y(std::size_t i, bool turned) const { return turned ? pieces_[i].width : pieces_[i].height; }
  bool fits_bin(std::size_t i, bool turned) const {
    return side_x(i, turned) <= width_ && side_y(i, turned) <= height_;
  }

  // The overlap area of copy i at `s` with copy j where it lies.
  double overlap_at(std::size_t i, const Spot& s, std::size_t j) const {
    const Spot& o = spots_[j];
    const Length ox = overlap_1d(s.x, side_x(i, s.turned), o.x, side_x(j, o.turned));
    if (ox == 0) return 0;
    const Length oy = overlap_1d(s.y, side_y(i, s.turned), o.y, side_y(j, o.turned));
    return static_cast<double>(ox) * static_cast<double>(oy);
  }

  static std::uint64_t pair_key(std::size_t i, std::size_t j) {
    return i < j ? (static_cast<std::uint64_t>(i) << 32) | j : (static_cast<std::uint64_t>(j) << 32) | i;
  }
  double penalty(std::size_t i, std::size_t j) const {
    if (penalties_.empty()) return 0;
    const auto it = penalties_.find(pair_key(i, j));
    return it == penalties_.end() ? 0 : lambda_ * it->second;
  }

  // Overlap of copy i at `s` with the other copies of s's bin, each
  // overlapping pair counted with its penalty.
  double cost(std::size_t i, const Spot& s) const {
    double c = 0;
    for (const std::size_t j : members_[s.bin]) {
      if (j == i) continue;
      const double a = overlap_at(i, s, j);
      if (a > 0) c += a + penalty(i, j);
    }
    return c;
  }

  // The best position of copy i along one axis (the other coordinate as in
  // `s`): the bin's ends and the positions beside or aligned with each copy
  // it overlaps across that axis; the lowest cost, the lower position on ties.
  // Returns the cost there and sets the coordinate in `s`.
  double best_along(std::size_t i, Spot& s, bool along_x) {
    const Length length = along_x ? side_x(i, s.turned) : side_y(i, s.turned);
    const Length room = (along_x ? width_ : height_) - length;
    candidates_.assign({0, room});
    crossing_.clear();
    for (const std::size_t j : members_[s.bin]) {
      if (j == i) continue;
      const Spot& o = spots_[j];
      const Length cross = along_x ? overlap_1d(s.y, side_y(i, s.turned), o.y, side_y(j, o.turned))
                                   : overlap_1d(s.x, side_x(i, s.turned), o.x, side_x(j, o.turned));
      if (cross == 0) continue;
      const Length at = along_x ? o.x : o.y;
      const Length other = along_x ? side_x(j, o.turned) : side_y(j, o.turned);
      crossing_.push_back(Crossing{at, other, static_cast<double>(cross), penalty(i, j)});
      for (const Length c : {at - length, at + other, at, at + other - length})
        if (c >= 0 && c <= room) candidates_.push_back(c);
    }
    // Ascending and once each: the first lowest cost is the lower position.
    std::sort(candidates_.begin(), candidates_.end());
    candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
    double best = -1;
    Length best_at = 0;
    for (const Length c : candidates_) {
      double total = 0;
      for (const Crossing& k : crossing_) {
        const Length l = overlap_1d(c, length, k.at, k.length);
        if (l > 0) total += static_cast<double>(l) * k.cross + k.penalty;
      }
      if (best < 0 || total < best) {
        best = total;
        best_at = c;
        if (best == 0) break;
      }
    }
    (along_x ? s.x : s.y) = best_at;
    return best;
  }

  // Copy i moved to the best of: x then y (then x again) in each
  // orientation it may take, and, while it still overlaps, the same in a
  // few other bins. Its cost there.
  double settle(std::size_t i, Spot& s) {
    double c = best_along(i, s, true);
    c = best_along(i, s, false);
    if (c > 0) c = best_along(i, s, true);
    return c;
  }

  void add_member(std::size_t i) { members_[spots_[i].bin].push_back(i); }
  void remove_member(std::size_t i) {
    std::vector<std::size_t>& m = members_[spots_[i].bin];
    m.erase(std::find(m.begin(), m.end(), i));
  }
  void activate(std::size_t i) {
    if (active_[i]) return;
    active_[i] = 1;
    queue_.push_back(i);
  }
  void activate_overlapping(std::size_t i) {
    for (const std::size_t j : members_[spots_[i].bin])
      if (j != i && overlap_at(i, spots_[i], j) > 0) activate(j);
  }

  std::uint64_t next_random() {
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    return rng_ * 0x2545f4914f6cdd1dULL;
  }

  // Counts one move; false once the budget is spent or the caller stops.
  bool charge() {
    if (++moves_ > p_.move_limit) return false;
    if ((moves_ - 1) % kPollMoves == 0 && p_.end && p_.end()) {
      moves_ = p_.move_limit + 1;
      return false;
    }
    return true;
  }

  // The fast local search: active copies move while that lowers their
  // cost; false when the budget ran out.
  bool descend() {
    while (!queue_.empty()) {
      if (!charge()) return false;
      const std::size_t i = queue_.front();
      queue_.pop_front();
      active_[i] = 0;
      const double current = cost(i, spots_[i]);
      if (current == 0) continue;
      double best = current;
      Spot best_spot = spots_[i];
      for (const bool turned : {spots_[i].turned, !spots_[i].turned}) {
        if (turned != spots_[i].turned && !pieces_[i].turnable) continue;
        if (!fits_bin(i, turned)) continue;
        Spot s = spots_[i];
        s.turned = turned;
        s.x = std::min(s.x, width_ - side_x(i, turned));
        s.y = std::min(s.y, height_ - side_y(i, turned));
        const double c = settle(i, s);
        if (c < best) {
          best = c;
          best_spot = s;
        }
      }
      if (best > 0 && members_.size() > 1) {
        for (int t = 0; t < kBinTries; ++t) {
          const std::size_t b = next_random() % members_.size();
          if (b == spots_[i].bin) continue;
          Spot s = spots_[i];
          s.bin = b;
          const double c = settle(i, s);
          if (c < best) {
            best = c;
            best_spot = s;
          }
          if (best == 0) break;
        }
      }
      if (best < current) {
        activate_overlapping(i);
        remove_member(i);
        spots_[i] = best_spot;
        add_member(i);
        activate_overlapping(i);
        if (best > 0) activate(i);
      }
    }
    return true;
  }

  // Penalises the overlapping pairs of largest overlap per earlier penalty
  // and wakes their copies; false when nothing overlaps.
  bool penalise() {
    double top = 0;
    std::vector<std::pair<std::size_t, std::size_t>> picks;
    for (const std::vector<std::size_t>& m : members_)
      for (std::size_t a = 0; a < m.size(); ++a)
        for (std::size_t b = a + 1; b < m.size(); ++b) {
          const double o = overlap_at(m[a], spots_[m[a]], m[b]);
          if (o == 0) continue;
          const auto it = penalties_.find(pair_key(m[a], m[b]));
          const double utility = o / (1.0 + (it == penalties_.end() ? 0 : it->second));
          if (utility > top) {
            top = utility;
            picks.clear();
          }
          if (utility == top) picks.emplace_back(m[a], m[b]);
        }
    for (const auto& [a, b] : picks) {
      ++penalties_[pair_key(a, b)];
      activate(a);
      activate(b);
    }
    return !picks.empty();
  }

  // Search until nothing overlaps; false when the budget ran out first.
  bool repair() {
    penalties_.clear();
    active_.assign(pieces_.size(), 0);
    queue_.clear();
    for (std::size_t i = 0; i < pieces_.size(); ++i) activate(i);
    while (true) {
      if (!descend()) return false;
      if (!penalise()) return true;
    }
  }

  // The bin of least item area (the first on ties) goes; its copies land at
  // random positions of random other bins.
  void empty_one_bin() {
    std::size_t victim = 0;
    double least = -1;
    for (std::size_t b = 0; b < members_.size(); ++b) {
      double a = 0;
      for (const std::size_t i : members_[b])
        a += static_cast<double>(pieces_[i].width) * static_cast<double>(pieces_[i].height);
      if (least < 0 || a < least) {
        least = a;
        victim = b;
      }
    }
    std::vector<std::size_t> moved = std::move(members_[victim]);
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(victim));
    for (std::size_t b = victim; b < members_.size(); ++b)
      for (const std::size_t i : members_[b]) spots_[i].bin = b;
    for (const std::size_t i : moved) {
      Spot& s = spots_[i];
      s.bin = next_random() % members_.size();
      if (!fits_bin(i, s.turned)) s.turned = !s.turned;
      s.x = static_cast<Length>(next_random() % static_cast<std::uint64_t>(width_ - side_x(i, s.turned) + 1));
      s.y = static_cast<Length>(next_random() % static_cast<std::uint64_t>(height_ - side_y(i, s.turned) + 1));
      add_member(i);
    }
  }

  // Copies by decreasing area (index order on ties), each at the first
  // corner (lowest, then leftmost) of the first bin where it fits without
  // overlap, unturned first; a new bin when none has room.
  void first_fit() {
    std::vector<std::size_t> order(pieces_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return static_cast<double>(pieces_[a].width) * static_cast<double>(pieces_[a].height) >
             static_cast<double>(pieces_[b].width) * static_cast<double>(pieces_[b].height);
    });
    spots_.assign(pieces_.size(), Spot{});
    std::vector<std::pair<Length, Length>> corners;
    for (const std::size_t i : order) {
      bool placed = false;
      for (std::size_t b = 0; b < members_.size() && !placed; ++b) {
        corners.assign({{0, 0}});
        for (const std::size_t j : members_[b]) {
          const Spot& o = spots_[j];
          corners.emplace_back(o.y, o.x + side_x(j, o.turned));
          corners.emplace_back(o.y + side_y(j, o.turned), o.x);
        }
        std::sort(corners.begin(), corners.end());
        for (const auto& [y, x] : corners) {
          for (const bool turned : {false, true}) {
            if (turned && !pieces_[i].turnable) continue;
            const Spot s{b, x, y, turned};
            if (x + side_x(i, turned) > width_ || y + side_y(i, turned) > height_) continue;
            if (cost(i, s) > 0) continue;
            spots_[i] = s;
            add_member(i);
            placed = true;
            break;
          }
          if (placed) break;
        }
      }
      if (!placed) {
        members_.emplace_back();
        spots_[i] = Spot{members_.size() - 1, 0, 0, !fits_bin(i, false)};
        add_member(i);
      }
    }
  }

  // The layout, checked exactly: inside the bin, no two copies overlapping.
  std::optional<Solution> solution() const {
    for (const std::vector<std::size_t>& m : members_)
      for (std::size_t a = 0; a < m.size(); ++a) {
        const Spot& s = spots_[m[a]];
        if (s.x < 0 || s.y < 0 || s.x + side_x(m[a], s.turned) > width_ || s.y + side_y(m[a], s.turned) > height_)
          return std::nullopt;
        for (std::size_t b = a + 1; b < m.size(); ++b)
          if (overlap_at(m[a], s, m[b]) > 0) return std::nullopt;
      }
    Solution out(inst_);
    for (const std::vector<std::size_t>& m : members_) {
      const std::size_t position = out.add_bin(0, 1);
      std::vector<std::size_t> sorted = m;
      std::sort(sorted.begin(), sorted.end());
      for (const std::size_t i : sorted)
        out.add_item(position, pieces_[i].type, spots_[i].x, spots_[i].y, spots_[i].turned);
    }
    return out;
  }

  // A copy overlapping the moving one across the axis of a move: where it
  // starts and its side along that axis, the overlap across, and the
  // penalty of the pair.
  struct Crossing {
    Length at = 0;
    Length length = 0;
    double cross = 0;
    double penalty = 0;
  };

  const Instance& inst_;
  const OverlapPackParameters& p_;
  std::uint64_t rng_;
  Length width_ = 0;
  Length height_ = 0;
  double lambda_ = 0;
  std::vector<Piece> pieces_;
  std::vector<Spot> spots_;
  std::vector<std::vector<std::size_t>> members_;
  std::unordered_map<std::uint64_t, std::uint32_t> penalties_;
  std::vector<char> active_;
  std::deque<std::size_t> queue_;
  std::uint64_t moves_ = 0;
  std::vector<Length> candidates_;
  std::vector<Crossing> crossing_;
};

}  // namespace

std::optional<Solution> overlap_pack(const Instance& instance, const OverlapPackParameters& parameters) {
  return OverlapPack(instance, parameters).run();
}

}  // namespace kit::rect
