// The immutable order seen by the native box tree search: container (bin)
// types and box (item) types with copies, costs, weights and allowed
// rotations, plus totals derived once. Made only by InstanceBuilder, which
// checks every value as it is set and reports the first inconsistency by
// throwing; the flat search interface catches everything, so no exception
// leaves this library. Also the rotation and viewing-direction conventions of
// the search frames.
#pragma once

#include <cstdint>
#include <vector>

namespace veltrix_box_source {

using Length = std::int64_t;
using Volume = std::int64_t;
using Area = std::int64_t;
using Weight = double;
using Profit = double;
using BinPos = std::int64_t;
using ItemPos = std::int32_t;
using BinTypeId = std::int32_t;
using ItemTypeId = std::int32_t;

namespace box {

// 0..5 = xyz, yxz, zyx, yzx, xzy, zxy: the box dimension lying along X, Y, Z.
using Rotation = std::int32_t;

// The axis along which a frame packs: X = 0, Y = 1 (x and y exchanged),
// Z = 2 (x and z exchanged).
using Direction = std::int32_t;
inline constexpr Direction kDirectionX = 0;
inline constexpr Direction kDirectionY = 1;
inline constexpr Direction kDirectionZ = 2;

struct Point {
  Length x = 0;
  Length y = 0;
  Length z = 0;
  bool operator==(const Point&) const = default;
};

// Extents of a box; rotate gives its extents along X, Y, Z in one rotation
// and throws std::invalid_argument for a rotation outside 0..5.
struct Box {
  Length x = 0;
  Length y = 0;
  Length z = 0;
  Box rotate(Rotation rotation) const;
  bool operator==(const Box&) const = default;
};

struct BinType {
  Length x = 0;
  Length y = 0;
  Length z = 0;
  Profit cost = 0;
  BinPos copies = 1;  // -1 until build: as many as there are item copies
  Weight maximum_weight = 0;
};

struct ItemType {
  Length x = 0;
  Length y = 0;
  Length z = 0;
  Profit profit = 0;
  ItemPos copies = 1;
  ItemPos copies_min = -1;
  std::vector<Rotation> rotations;
  Weight weight = 0;
  Box box() const { return Box{x, y, z}; }
};

class InstanceBuilder;

class Instance {
 public:
  int objective() const { return objective_; }
  const std::vector<BinType>& bin_types() const { return bin_types_; }
  const std::vector<ItemType>& item_types() const { return item_types_; }
  const std::vector<BinTypeId>& bin_type_ids() const { return bin_type_ids_; }
  const std::vector<Volume>& previous_bins_volume() const { return previous_bins_volume_; }
  BinPos number_of_bin_positions() const { return static_cast<BinPos>(bin_type_ids_.size()); }
  ItemPos number_of_items() const { return number_of_items_; }
  Volume item_volume() const { return item_volume_; }
  Weight item_weight() const { return item_weight_; }
  Profit item_profit() const { return item_profit_; }
  Profit largest_item_profit() const { return largest_item_profit_; }
  ItemTypeId max_efficiency_item_type_id() const { return max_efficiency_item_type_id_; }
  ItemPos largest_item_copies() const { return largest_item_copies_; }
  bool all_item_types_fill_largest_bin() const { return all_item_types_fill_largest_bin_; }
  Length smallest_item_x() const { return smallest_item_x_; }
  Length smallest_item_y() const { return smallest_item_y_; }
  Length smallest_item_z() const { return smallest_item_z_; }
  Volume bin_volume() const { return bin_volume_; }
  Area bin_area() const { return bin_area_; }
  Weight bin_weight() const { return bin_weight_; }
  Profit largest_bin_cost() const { return largest_bin_cost_; }

 private:
  friend class InstanceBuilder;
  Instance() = default;

  int objective_ = 2;
  std::vector<BinType> bin_types_;
  std::vector<ItemType> item_types_;
  std::vector<BinTypeId> bin_type_ids_;
  std::vector<Volume> previous_bins_volume_;
  ItemPos number_of_items_ = 0;
  Volume item_volume_ = 0;
  Weight item_weight_ = 0;
  Profit item_profit_ = 0;
  Profit largest_item_profit_ = 0;
  ItemTypeId max_efficiency_item_type_id_ = -1;
  ItemPos largest_item_copies_ = 0;
  bool all_item_types_fill_largest_bin_ = true;
  Length smallest_item_x_ = 0;
  Length smallest_item_y_ = 0;
  Length smallest_item_z_ = 0;
  Volume bin_volume_ = 0;
  Area bin_area_ = 0;
  Weight bin_weight_ = 0;
  Profit largest_bin_cost_ = 0;
};

// Collects bin and item types; every setter checks its id and value first and
// throws std::invalid_argument whose text starts with the operation's
// signature. Sums and products that would overflow 64 bits throw
// std::overflow_error instead of wrapping.
class InstanceBuilder {
 public:
  explicit InstanceBuilder(int objective = 2) { instance_.objective_ = objective; }

  BinTypeId add_bin_type(Length x, Length y, Length z);
  void set_bin_type_cost(BinTypeId id, Profit cost);
  void set_bin_type_copies(BinTypeId id, BinPos copies);
  void set_bin_type_maximum_weight(BinTypeId id, Weight weight);

  ItemTypeId add_item_type(Length x, Length y, Length z);
  void set_item_type_copies(ItemTypeId id, ItemPos copies);
  void set_item_type_weight(ItemTypeId id, Weight weight);
  void set_item_type_profit(ItemTypeId id, Profit profit);
  void add_item_type_rotation(ItemTypeId id, Rotation rotation);

  // Completes the defaults and derives the totals; consumes the builder.
  Instance build();

 private:
  void check_bin_type_id(const char* signature, BinTypeId id) const;
  void check_item_type_id(const char* signature, ItemTypeId id) const;

  Instance instance_;
};

// The rotation that, in the frame of `direction`, has the extents of
// `rotation` with the frame's axes exchanged. Throws std::runtime_error for an
// unknown direction.
Rotation get_flipped_rotation(Rotation rotation, Direction direction);

// Maps a frame position back to the container's axes (each mapping is its own
// inverse). Throws std::runtime_error for an unknown direction.
Point convert_point_back(const Point& point, Direction direction);

// The instance as seen from `direction`: bin sizes exchanged, item sizes kept
// and their rotations flipped.
Instance build_direction_instance(const Instance& instance, Direction direction);

}  // namespace box
}  // namespace veltrix_box_source
