// The depth-first tight packer: a skyline of segments per bin, covered
// lowest segment first, with undo by copying the small skyline per level.
#include "packing_kit/tight_fill.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "nesting_common/fnv1a.hpp"

namespace kit::rect {
namespace {

struct Segment {
  Length x0 = 0;
  Length x1 = 0;  // exclusive
  Length y = 0;   // the height up to which [x0, x1) is filled
};

struct Shape {
  ItemTypeId type = 0;
  Length width = 0;
  Length height = 0;
  bool rotated = false;
};

struct Placement {
  std::int64_t bin = 0;
  SolutionItem item;
};

class TightFill {
 public:
  TightFill(const Instance& instance, const TightFillParameters& parameters) : inst_(instance), p_(parameters) {
    const BinType& bin = inst_.bin_type(0);
    width_ = bin.width;
    height_ = bin.height;
    bins_ = bin.copies;
    left_.resize(inst_.number_of_item_types());
    earlier_equal_.assign(inst_.number_of_item_types(), {});
    for (std::size_t j = 0; j < inst_.number_of_item_types(); ++j) {
      const ItemType& it = inst_.item_type(j);
      left_[j] = it.copies;
      remaining_ += it.copies;
      for (std::size_t i = 0; i < j; ++i) {
        const ItemType& other = inst_.item_type(i);
        if (other.width == it.width && other.height == it.height && other.oriented == it.oriented &&
            other.profit == it.profit)
          earlier_equal_[j].push_back(i);
      }
      shapes_.push_back(Shape{j, it.width, it.height, false});
      if (!it.oriented && it.width != it.height) shapes_.push_back(Shape{j, it.height, it.width, true});
    }
    // Larger areas first; the stable order keeps type order on ties.
    std::stable_sort(shapes_.begin(), shapes_.end(), [](const Shape& a, const Shape& b) {
      return static_cast<Area>(a.width) * a.height > static_cast<Area>(b.width) * b.height;
    });
    // A seeded restart ranks the shapes by area scaled by a factor in
    // [0.75, 1.25) drawn per shape: a different early branching, the same
    // complete search below it.
    if (p_.order_seed != 0) {
      std::vector<double> rank(shapes_.size());
      for (std::size_t s = 0; s < shapes_.size(); ++s) {
        const double u = static_cast<double>(mix(p_.order_seed * 0x9e3779b97f4a7c15ULL + s) >> 11) * 0x1.0p-53;
        rank[s] = static_cast<double>(static_cast<Area>(shapes_[s].width) * shapes_[s].height) * (0.75 + 0.5 * u);
      }
      std::vector<std::size_t> index(shapes_.size());
      for (std::size_t s = 0; s < index.size(); ++s) index[s] = s;
      std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) { return rank[a] > rank[b]; });
      std::vector<Shape> ranked;
      for (const std::size_t s : index) ranked.push_back(shapes_[s]);
      shapes_ = std::move(ranked);
    }
    if (p_.fill_waste)
      std::stable_sort(shapes_.begin(), shapes_.end(), [&](const Shape& a, const Shape& b) {
        return inst_.item_type(a.type).profit / static_cast<double>(inst_.item_type(a.type).area()) >
               inst_.item_type(b.type).profit / static_cast<double>(inst_.item_type(b.type).area());
      });
    const Area free = static_cast<Area>(bins_) * bin.area() - inst_.total_item_area();
    budget_ = p_.fill_waste ? *p_.fill_waste : free;
  }

  std::optional<Solution> run() {
    if (inst_.number_of_bin_types() != 1 || !inst_.bin_type(0).defects.empty() || budget_ < 0) return std::nullopt;
    if (!search(0, {Segment{0, width_, 0}}, budget_)) return std::nullopt;
    Solution out(inst_);
    std::int64_t open = -1;
    std::size_t position = 0;
    for (const Placement& p : placed_) {
      while (open < p.bin) {
        position = out.add_bin(0, 1, 1);
        ++open;
      }
      out.add_item(position, p.item.item_type, p.item.x, p.item.y, p.item.rotated);
    }
    return out;
  }

 private:
  // The end criterion is asked once the work since its last answer reaches
  // kPollWork units: a node counts its shapes and its copy counts (the
  // scans every node makes), a width-sum table its span per copy pass. A
  // node of a few item types is cheap and many pass between polls; a node
  // over hundreds of types with a width-sum table over a wide gap costs
  // hundreds of thousands of units, and the criterion is asked after each.
  static constexpr std::uint64_t kPollWork = 1 << 16;

  bool stopped() {
    ++nodes_;
    if (nodes_ > p_.node_limit) return true;
    work_ += 16 + shapes_.size() + left_.size();
    if (work_ >= kPollWork) {
      work_ = 0;
      if (p_.end && p_.end()) {
        nodes_ = p_.node_limit + 1;
        return true;
      }
    }
    return false;
  }

  static constexpr Length kLargestSumWidth = 1 << 14;

  // reach_[s]: some of the remaining copies, each on one of its sides, have
  // widths summing to s (s up to `span`).
  void sums(Length span) {
    reach_.assign(static_cast<std::size_t>(span) + 1, 0);
    reach_[0] = 1;
    for (std::size_t j = 0; j < left_.size(); ++j) {
      const ItemType& it = inst_.item_type(j);
      for (std::int64_t c = 0; c < left_[j]; ++c) {
        work_ += static_cast<std::uint64_t>(span) + 1;
        bool grew = false;
        for (Length s = span; s >= 0; --s) {
          if (!reach_[static_cast<std::size_t>(s)]) continue;
          for (const Length side : {it.width, it.oriented ? it.width : it.height}) {
            if (s + side <= span && !reach_[static_cast<std::size_t>(s + side)]) {
              reach_[static_cast<std::size_t>(s + side)] = 1;
              grew = true;
            }
          }
        }
        if (!grew) break;  // more copies of the type reach nothing new
      }
    }
  }

  bool shadowed(ItemTypeId j) const {
    return std::any_of(earlier_equal_[j].begin(), earlier_equal_[j].end(), [&](ItemTypeId i) { return left_[i] > 0; });
  }

  static void merge(std::vector<Segment>& line) {
    std::size_t out = 0;
    for (std::size_t s = 1; s < line.size(); ++s) {
      if (line[s].y == line[out].y) line[out].x1 = line[s].x1;
      else line[++out] = line[s];
    }
    line.resize(out + 1);
  }

  // A hash of what decides a node's future: its bin, its skyline and the
  // copies left of each type. Only a search that failed is recorded, so a
  // collision can only make the packer miss a layout, never give a wrong one.
  std::uint64_t key(std::int64_t bin, const std::vector<Segment>& line) const {
    std::uint64_t h = mix(static_cast<std::uint64_t>(bin) + 0x9e3779b97f4a7c15ULL);
    for (const Segment& seg : line)
      h = mix(h ^ mix(static_cast<std::uint64_t>(seg.x0) * nesting::kFnvPrime + static_cast<std::uint64_t>(seg.y)));
    for (std::size_t j = 0; j < left_.size(); ++j) h += mix(j * 0x2545f4914f6cdd1dULL + static_cast<std::uint64_t>(left_[j]));
    return h;
  }

  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  bool search(std::int64_t bin, const std::vector<Segment>& line, Area budget) {
    if (remaining_ == 0) return true;
    if (stopped()) return false;
    const std::uint64_t state = key(bin, line);
    if (failed_.contains(state)) return false;
    const bool found = expand(bin, line, budget);
    if (!found && nodes_ <= p_.node_limit) failed_.insert(state);
    return found;
  }

  bool expand(std::int64_t bin, const std::vector<Segment>& line, Area budget) {
    std::size_t low = 0;
    for (std::size_t s = 1; s < line.size(); ++s)
      if (line[s].y < line[low].y) low = s;
    const Segment seg = line[low];
    if (seg.y >= height_) {  // the bin is full
      if (bin + 1 >= bins_) return p_.fill_waste.has_value();
      return search(bin + 1, {Segment{0, width_, 0}}, budget);
    }
    const Length span = seg.x1 - seg.x0;
    // Without waste to spare, the items standing on the segment must cover
    // it exactly: a gap no sum of the remaining items' sides makes is dead.
    const bool exact_cover = budget == 0 && span <= kLargestSumWidth;
    if (exact_cover) {
      sums(span);
      if (!reach_[static_cast<std::size_t>(span)]) return false;
    }
    // Items as wide as the segment first, then the rest, each in area order.
    for (const bool exact : {true, false}) {
      for (const Shape& shape : shapes_) {
        if ((shape.width == span) != exact || shape.width > span || seg.y + shape.height > height_) continue;
        if (left_[shape.type] == 0 || shadowed(shape.type)) continue;
        if (exact_cover && shape.width < span && !reach_[static_cast<std::size_t>(span - shape.width)]) continue;
        std::vector<Segment> next = line;
        next[low].x1 = seg.x0 + shape.width;
        next[low].y = seg.y + shape.height;
        if (shape.width < span) next.insert(next.begin() + static_cast<std::ptrdiff_t>(low) + 1, Segment{seg.x0 + shape.width, seg.x1, seg.y});
        merge(next);
        --left_[shape.type];
        --remaining_;
        placed_.push_back(Placement{bin, SolutionItem{shape.type, seg.x0, seg.y, shape.rotated}});
        if (search(bin, next, budget)) return true;
        placed_.pop_back();
        ++left_[shape.type];
        ++remaining_;
        if (nodes_ > p_.node_limit) return false;
      }
    }
    // Raise the segment to its lower neighbour, the skipped area wasted.
    Length target = height_;
    if (low > 0) target = line[low - 1].y;
    if (low + 1 < line.size()) target = low > 0 ? std::min(target, line[low + 1].y) : line[low + 1].y;
    const Area waste = static_cast<Area>(span) * (target - seg.y);
    if (waste > budget) return false;
    std::vector<Segment> next = line;
    next[low].y = target;
    merge(next);
    return search(bin, next, budget - waste);
  }

  const Instance& inst_;
  const TightFillParameters& p_;
  Length width_ = 0;
  Length height_ = 0;
  std::int64_t bins_ = 0;
  Area budget_ = 0;
  std::vector<std::int64_t> left_;
  std::vector<std::vector<ItemTypeId>> earlier_equal_;
  std::vector<Shape> shapes_;
  std::vector<Placement> placed_;
  std::int64_t remaining_ = 0;
  std::uint64_t nodes_ = 0;
  std::uint64_t work_ = 0;  // since the end criterion was last asked
  std::unordered_set<std::uint64_t> failed_;
  std::vector<char> reach_;
};

}  // namespace

std::optional<Solution> tight_fill(const Instance& instance, const TightFillParameters& parameters) {
  return TightFill(instance, parameters).run();
}

}  // namespace kit::rect
