// A polygon (irregular) packing instance of the kit and the builder that
// alone makes one: rectangular bin types (size, copies, minimum copies, cost,
// spacing to the bin edge, fixed items) and polygon item types (outer ring,
// allowed rotations, copies, profit), with one item-item spacing for the whole
// instance. Coordinates are signed 64-bit integers in the caller's unit, never
// scaled, and at most the polygon geometry's coordinate limit in magnitude;
// areas are exact doubled values.
//
// The builder is filled by hand (sub-instances of the value-correction loop)
// or from an instance document (read_json). The document reader:
// - ignores unknown keys; defaults: copies 1, copies_min 0, cost absent or
//   not above 0 → the bin area (1 for an empty bin), profit → the item area,
//   spacings 0, allowed_rotations → one entry at angle 0, fixed_items → none;
// - accepts the objectives "knapsack", "bin-packing",
//   "bin-packing-with-leftovers" and "variable-sized-bin-packing" and throws
//   std::invalid_argument("unsupported irregular objective '<name>'") for any
//   other;
// - reads bin types of "type" "rectangle" only and item types of "type"
//   "polygon" only; non-empty "holes" are ignored (the item stays solid,
//   which only ever forbids more);
// - accepts either winding of a ring (normalised to counter-clockwise by its
//   signed area); fewer than 3 vertices, a zero area or a ring the geometry
//   refuses throws "invalid polygon item type <i>";
// - rotation entries: start = end, a multiple of 90 → that quarter turn;
//   start < end → every multiple of 90 in [start, end]; anything else throws
//   "unsupported rotation angle <a>". "mirror" true makes mirrored variants
//   (reflect x → −x, then turn).
// Fixed items count within their type's copies: each copy of a bin type holds
// the bin type's fixed items, and fixed_copies(i) sums them over bin copies.
// build() refuses negative sizes, copies or spacings, copies_min outside
// 0..copies, a non-finite or non-positive profit or cost, coordinates beyond
// the limit, fixed items of an unknown type or beyond their type's copies,
// with std::invalid_argument("invalid polygon instance: <detail>"); setters
// that name an unknown type throw std::out_of_range.
// An instance is immutable after build() and read by several searches at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "nesting_common/int128.hpp"
#include "nesting_types/polygons/point.hpp"
#include "packing_kit/objective.hpp"

namespace kit::irregular {

using Length = std::int64_t;
using Point = nesting::Point;
using BinTypeId = std::size_t;
using ItemTypeId = std::size_t;

// An allowed rotation: whole degrees as written (a multiple of 90; 270 stays
// 270, −90 stays −90), and whether the ring is mirrored before turning.
struct Rotation {
  std::int64_t angle = 0;
  bool mirror = false;
  bool operator==(const Rotation&) const = default;
};

// The quarter turn of a rotation, 0..3.
inline int quarter_turns(const Rotation& r) { return static_cast<int>(((r.angle / 90) % 4 + 4) % 4); }

// A ring point under a rotation: mirrored (x → −x) first when asked, then
// turned counter-clockwise by quarter turns ((x, y) → (−y, x) per turn).
inline Point rotate_point(Point p, const Rotation& r) {
  const std::int64_t x = r.mirror ? -p.x : p.x;
  switch (quarter_turns(r)) {
    case 1: return Point{-p.y, x};
    case 2: return Point{-x, -p.y};
    case 3: return Point{p.y, -x};
    default: return Point{x, p.y};
  }
}

// A fixed item: the translation of the turned ring's origin (the same
// reference point as a solution item's x, y) and its rotation.
struct FixedItem {
  ItemTypeId item_type = 0;
  Point position;
  Rotation rotation;
};

struct BinType {
  Length width = 0;
  Length height = 0;
  std::int64_t copies = 1;
  std::int64_t copies_min = 0;
  double cost = 0;  // the area unless set to a positive value
  Length item_bin_spacing = 0;
  std::vector<FixedItem> fixed_items;
  double area() const { return static_cast<double>(width) * static_cast<double>(height); }
};

struct ItemType {
  std::vector<Point> ring;  // counter-clockwise (y up)
  std::vector<Rotation> rotations;
  std::int64_t copies = 1;
  double profit = 0;  // the area unless set
  nesting::u128 area_twice = 0;
  double area() const { return static_cast<double>(area_twice) / 2.0; }
};

class InstanceBuilder;

class Instance {
 public:
  Objective objective() const { return objective_; }
  Length item_item_spacing() const { return item_item_spacing_; }

  std::size_t number_of_bin_types() const { return bin_types_.size(); }
  const BinType& bin_type(BinTypeId id) const { return bin_types_[id]; }
  // Σ bin copies, and the bin type of each position (copies of one type
  // consecutive, in bin type order).
  std::size_t number_of_bins() const { return bin_positions_.size(); }
  BinTypeId bin_type_of_position(std::size_t position) const { return bin_positions_[position]; }

  std::size_t number_of_item_types() const { return item_types_.size(); }
  const ItemType& item_type(ItemTypeId id) const { return item_types_[id]; }
  // Σ item copies, fixed ones included.
  std::int64_t number_of_items() const { return number_of_items_; }
  // Copies of the item type that bins hold as fixed items, over bin copies.
  std::int64_t fixed_copies(ItemTypeId id) const { return fixed_copies_[id]; }
  std::int64_t number_of_fixed_items() const { return number_of_fixed_items_; }

  double total_item_area() const { return total_item_area_; }
  double total_item_profit() const { return total_item_profit_; }
  double largest_bin_area() const { return largest_bin_area_; }

 private:
  friend class InstanceBuilder;
  Objective objective_ = Objective::BinPackingWithLeftovers;
  Length item_item_spacing_ = 0;
  std::vector<BinType> bin_types_;
  std::vector<ItemType> item_types_;
  std::vector<BinTypeId> bin_positions_;
  std::vector<std::int64_t> fixed_copies_;
  std::int64_t number_of_items_ = 0;
  std::int64_t number_of_fixed_items_ = 0;
  double total_item_area_ = 0;
  double total_item_profit_ = 0;
  double largest_bin_area_ = 0;
};

class InstanceBuilder {
 public:
  void set_objective(Objective objective) { instance_.objective_ = objective; }
  void set_item_item_spacing(Length spacing) { instance_.item_item_spacing_ = spacing; }
  // Copies the objective and the spacing of another instance.
  void set_parameters(const Instance& from);

  // Indices are handed out from 0 in call order.
  BinTypeId add_bin_type(Length width, Length height);
  void set_bin_type_copies(BinTypeId id, std::int64_t copies);
  void set_bin_type_copies_min(BinTypeId id, std::int64_t copies_min);
  void set_bin_type_cost(BinTypeId id, double cost);
  void set_item_bin_spacing(BinTypeId id, Length spacing);
  void add_fixed_item(BinTypeId id, const FixedItem& item);

  // The ring in either winding; rotations empty → angle 0 only.
  ItemTypeId add_item_type(std::vector<Point> ring, std::vector<Rotation> rotations);
  void set_item_type_copies(ItemTypeId id, std::int64_t copies);
  void set_item_type_profit(ItemTypeId id, double profit);

  // Reads an instance document into the builder (see the header comment).
  void read_json(const nlohmann::json& document);

  // Checks and returns the instance; the builder is empty afterwards.
  Instance build();

 private:
  Instance instance_;
  std::vector<bool> profit_set_;
};

}  // namespace kit::irregular
