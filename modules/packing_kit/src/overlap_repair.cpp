// The overlap-repairing search: a first fit, then one bin fewer at a time by
// a guided local search over the overlap of piece pairs (see
// overlap_repair.hpp).
#include "packing_kit/overlap_repair.hpp"

#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>

namespace kit::overlap {
namespace {

// Other bins a move tries for a piece that still overlaps after its moves
// within its own bin.
constexpr int kBinTries = 6;
// Moves between two polls of the end criterion (the first move polls too).
constexpr std::uint64_t kPollMoves = 256;
// The weight of one penalty, as a share of the mean piece volume.
constexpr double kPenaltyShare = 0.5;

Length overlap_1d(Length a, Length la, Length b, Length lb) {
  const Length lo = std::max(a, b);
  const Length hi = std::min(a + la, b + lb);
  return hi > lo ? hi - lo : 0;
}

template <std::size_t D>
double volume(const Sides<D>& s) {
  double v = 1;
  for (const Length l : s) v *= static_cast<double>(l);
  return v;
}

template <std::size_t D>
class Repair {
 public:
  Repair(const Sides<D>& bin, const std::vector<Piece<D>>& pieces, const RepairParameters& parameters)
      : bin_(bin), pieces_(pieces), p_(parameters), rng_(parameters.seed == 0 ? 0x9e3779b97f4a7c15ULL : parameters.seed) {}

  std::optional<std::vector<Spot<D>>> run(std::size_t target) {
    if (target == 0 || pieces_.empty()) return std::nullopt;
    for (const Length l : bin_)
      if (l < 1 || l > kLargestSide) return std::nullopt;
    double total = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (pieces_[i].shapes.empty()) return std::nullopt;
      bool fits = false;
      for (std::uint32_t k = 0; k < pieces_[i].shapes.size(); ++k) {
        for (const Length l : pieces_[i].shapes[k])
          if (l < 1 || l > kLargestSide) return std::nullopt;
        fits = fits || fits_bin(i, k);
      }
      if (!fits) return std::nullopt;
      total += volume<D>(pieces_[i].shapes.front());
    }
    if (total > volume<D>(bin_) * static_cast<double>(target)) return std::nullopt;
    lambda_ = kPenaltyShare * total / static_cast<double>(pieces_.size());
    first_fit();
    while (members_.size() > target) {
      empty_one_bin();
      if (!repair()) return std::nullopt;
    }
    // Checked exactly: inside the bin, no two pieces overlapping.
    for (const std::vector<std::size_t>& m : members_)
      for (std::size_t a = 0; a < m.size(); ++a) {
        const Spot<D>& s = spots_[m[a]];
        for (std::size_t d = 0; d < D; ++d)
          if (s.at[d] < 0 || s.at[d] + side(m[a], s.shape, d) > bin_[d]) return std::nullopt;
        for (std::size_t b = a + 1; b < m.size(); ++b)
          if (overlap_at(m[a], s, m[b]) > 0) return std::nullopt;
      }
    return spots_;
  }

 private:
  Length side(std::size_t i, std::uint32_t shape, std::size_t d) const { return pieces_[i].shapes[shape][d]; }
  bool fits_bin(std::size_t i, std::uint32_t shape) const {
    for (std::size_t d = 0; d < D; ++d)
      if (side(i, shape, d) > bin_[d]) return false;
    return true;
  }

  // The overlap volume of piece i at `s` with piece j where it lies.
  double overlap_at(std::size_t i, const Spot<D>& s, std::size_t j) const {
    const Spot<D>& o = spots_[j];
    double v = 1;
    for (std::size_t d = 0; d < D; ++d) {
      const Length l = overlap_1d(s.at[d], side(i, s.shape, d), o.at[d], side(j, o.shape, d));
      if (l == 0) return 0;
      v *= static_cast<double>(l);
    }
    return v;
  }

  static std::uint64_t pair_key(std::size_t i, std::size_t j) {
    return i < j ? (static_cast<std::uint64_t>(i) << 32) | j : (static_cast<std::uint64_t>(j) << 32) | i;
  }
  double penalty(std::size_t i, std::size_t j) const {
    if (penalties_.empty()) return 0;
    const auto it = penalties_.find(pair_key(i, j));
    return it == penalties_.end() ? 0 : lambda_ * it->second;
  }

  // Overlap of piece i at `s` with the other pieces of s's bin, each
  // overlapping pair counted with its penalty.
  double cost(std::size_t i, const Spot<D>& s) const {
    double c = 0;
    for (const std::size_t j : members_[s.bin]) {
      if (j == i) continue;
      const double a = overlap_at(i, s, j);
      if (a > 0) c += a + penalty(i, j);
    }
    return c;
  }

  // The best position of piece i along axis `a` (the other coordinates as
  // in `s`): the bin's ends and the positions beside or aligned with each
  // piece it overlaps across that axis; the lowest cost, the lower position
  // on ties. Returns the cost there and sets the coordinate in `s`.
  double best_along(std::size_t i, Spot<D>& s, std::size_t a) {
    const Length length = side(i, s.shape, a);
    const Length room = bin_[a] - length;
    candidates_.assign({0, room});
    crossing_.clear();
    for (const std::size_t j : members_[s.bin]) {
      if (j == i) continue;
      const Spot<D>& o = spots_[j];
      double cross = 1;
      for (std::size_t d = 0; d < D && cross > 0; ++d)
        if (d != a) cross *= static_cast<double>(overlap_1d(s.at[d], side(i, s.shape, d), o.at[d], side(j, o.shape, d)));
      if (cross == 0) continue;
      const Length at = o.at[a];
      const Length other = side(j, o.shape, a);
      crossing_.push_back(Crossing{at, other, cross, penalty(i, j)});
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
    s.at[a] = best_at;
    return best;
  }

  // Piece i moved along each axis in turn (then the first again while it
  // still overlaps); its cost there.
  double settle(std::size_t i, Spot<D>& s) {
    double c = 0;
    for (std::size_t a = 0; a < D; ++a) c = best_along(i, s, a);
    if (c > 0) c = best_along(i, s, 0);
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

  // The fast local search: active pieces move while that lowers their
  // cost (their current shape first, then the others in order; then the
  // same shape in a few other bins); false when the budget ran out.
  bool descend() {
    while (!queue_.empty()) {
      if (!charge()) return false;
      const std::size_t i = queue_.front();
      queue_.pop_front();
      active_[i] = 0;
      const double current = cost(i, spots_[i]);
      if (current == 0) continue;
      double best = current;
      Spot<D> best_spot = spots_[i];
      const auto shapes = static_cast<std::uint32_t>(pieces_[i].shapes.size());
      for (std::uint32_t k = 0; k < shapes; ++k) {
        const std::uint32_t shape = k == 0 ? spots_[i].shape : (k <= spots_[i].shape ? k - 1 : k);
        if (!fits_bin(i, shape)) continue;
        Spot<D> s = spots_[i];
        s.shape = shape;
        for (std::size_t d = 0; d < D; ++d) s.at[d] = std::min(s.at[d], bin_[d] - side(i, shape, d));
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
          Spot<D> s = spots_[i];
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
  // and wakes their pieces; false when nothing overlaps.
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

  // The bin of least piece volume (the first on ties) goes; its pieces land
  // at random positions of random other bins.
  void empty_one_bin() {
    std::size_t victim = 0;
    double least = -1;
    for (std::size_t b = 0; b < members_.size(); ++b) {
      double v = 0;
      for (const std::size_t i : members_[b]) v += volume<D>(pieces_[i].shapes.front());
      if (least < 0 || v < least) {
        least = v;
        victim = b;
      }
    }
    std::vector<std::size_t> moved = std::move(members_[victim]);
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(victim));
    for (std::size_t b = victim; b < members_.size(); ++b)
      for (const std::size_t i : members_[b]) spots_[i].bin = b;
    for (const std::size_t i : moved) {
      Spot<D>& s = spots_[i];
      s.bin = next_random() % members_.size();
      for (std::size_t d = 0; d < D; ++d)
        s.at[d] = static_cast<Length>(next_random() % static_cast<std::uint64_t>(bin_[d] - side(i, s.shape, d) + 1));
      add_member(i);
    }
  }

  // Pieces by decreasing volume (index order on ties), each at the first
  // corner (ordered by the last axis, then the one before, ...) of the first
  // bin where it fits without overlap, its shapes in order; a new bin when
  // none has room.
  void first_fit() {
    std::vector<std::size_t> order(pieces_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return volume<D>(pieces_[a].shapes.front()) > volume<D>(pieces_[b].shapes.front());
    });
    spots_.assign(pieces_.size(), Spot<D>{});
    // Corners keep their coordinates last axis first, so that sorting them
    // orders them as the fit wants.
    std::vector<Sides<D>> corners;
    const auto reversed = [](const Sides<D>& at) {
      Sides<D> r;
      for (std::size_t d = 0; d < D; ++d) r[d] = at[D - 1 - d];
      return r;
    };
    for (const std::size_t i : order) {
      bool placed = false;
      for (std::size_t b = 0; b < members_.size() && !placed; ++b) {
        corners.assign({Sides<D>{}});
        for (const std::size_t j : members_[b]) {
          const Spot<D>& o = spots_[j];
          for (std::size_t d = 0; d < D; ++d) {
            Sides<D> c = o.at;
            c[d] += side(j, o.shape, d);
            corners.push_back(reversed(c));
          }
        }
        std::sort(corners.begin(), corners.end());
        for (const Sides<D>& corner : corners) {
          for (std::uint32_t shape = 0; shape < pieces_[i].shapes.size() && !placed; ++shape) {
            const Spot<D> s{b, reversed(corner), shape};
            bool inside = true;
            for (std::size_t d = 0; d < D; ++d) inside = inside && s.at[d] + side(i, shape, d) <= bin_[d];
            if (!inside || cost(i, s) > 0) continue;
            spots_[i] = s;
            add_member(i);
            placed = true;
          }
          if (placed) break;
        }
      }
      if (!placed) {
        members_.emplace_back();
        std::uint32_t shape = 0;
        while (!fits_bin(i, shape)) ++shape;
        spots_[i] = Spot<D>{members_.size() - 1, Sides<D>{}, shape};
        add_member(i);
      }
    }
  }

  // A piece overlapping the moving one across the axis of a move: where it
  // starts and its side along that axis, the overlap across, and the
  // penalty of the pair.
  struct Crossing {
    Length at = 0;
    Length length = 0;
    double cross = 0;
    double penalty = 0;
  };

  const Sides<D> bin_;
  const std::vector<Piece<D>>& pieces_;
  const RepairParameters& p_;
  std::uint64_t rng_;
  double lambda_ = 0;
  std::vector<Spot<D>> spots_;
  std::vector<std::vector<std::size_t>> members_;
  std::unordered_map<std::uint64_t, std::uint32_t> penalties_;
  std::vector<char> active_;
  std::deque<std::size_t> queue_;
  std::uint64_t moves_ = 0;
  std::vector<Length> candidates_;
  std::vector<Crossing> crossing_;
};

}  // namespace

template <std::size_t D>
std::optional<std::vector<Spot<D>>> repair_pack(const Sides<D>& bin, const std::vector<Piece<D>>& pieces,
                                                std::size_t bins, const RepairParameters& parameters) {
  return Repair<D>(bin, pieces, parameters).run(bins);
}

template std::optional<std::vector<Spot<2>>> repair_pack<2>(const Sides<2>&, const std::vector<Piece<2>>&, std::size_t,
                                                             const RepairParameters&);
template std::optional<std::vector<Spot<3>>> repair_pack<3>(const Sides<3>&, const std::vector<Piece<3>>&, std::size_t,
                                                             const RepairParameters&);

}  // namespace kit::overlap
