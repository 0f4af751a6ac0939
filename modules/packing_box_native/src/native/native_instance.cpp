// Building the native box instance: value checks with their exact failure
// texts, the defaults completed by build, the derived totals, and the frames
// of the other two packing directions.
#include "packing_box_native/native_instance.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "native/length_math.hpp"
#include "nesting_common/text.hpp"

namespace veltrix_box_source::box {
namespace {

using nesting::message;

// These texts open the failure messages thrown below. They are written by hand, so changing a
// method's parameters leaves its message as it was until the constant is edited too.
constexpr const char* kAddBinType =
    "veltrix_box_source::BinTypeId veltrix_box_source::box::InstanceBuilder::add_bin_type(veltrix_box_source::Length, "
    "veltrix_box_source::Length, veltrix_box_source::Length)";
constexpr const char* kSetBinTypeCost =
    "void veltrix_box_source::box::InstanceBuilder::set_bin_type_cost(veltrix_box_source::BinTypeId, "
    "veltrix_box_source::Profit)";
constexpr const char* kSetBinTypeCopies =
    "void veltrix_box_source::box::InstanceBuilder::set_bin_type_copies(veltrix_box_source::BinTypeId, "
    "veltrix_box_source::BinPos)";
constexpr const char* kSetBinTypeMaximumWeight =
    "void veltrix_box_source::box::InstanceBuilder::set_bin_type_maximum_weight(veltrix_box_source::BinTypeId, "
    "veltrix_box_source::Weight)";
constexpr const char* kAddItemType =
    "veltrix_box_source::ItemTypeId veltrix_box_source::box::InstanceBuilder::add_item_type(veltrix_box_source::Length, "
    "veltrix_box_source::Length, veltrix_box_source::Length)";
constexpr const char* kSetItemTypeCopies =
    "void veltrix_box_source::box::InstanceBuilder::set_item_type_copies(veltrix_box_source::ItemTypeId, "
    "veltrix_box_source::ItemPos)";
constexpr const char* kSetItemTypeWeight =
    "void veltrix_box_source::box::InstanceBuilder::set_item_type_weight(veltrix_box_source::ItemTypeId, "
    "veltrix_box_source::Weight)";
constexpr const char* kSetItemTypeProfit =
    "void veltrix_box_source::box::InstanceBuilder::set_item_type_profit(veltrix_box_source::ItemTypeId, "
    "veltrix_box_source::Profit)";
constexpr const char* kAddItemTypeRotation =
    "void veltrix_box_source::box::InstanceBuilder::add_item_type_rotation(veltrix_box_source::ItemTypeId, "
    "veltrix_box_source::box::Rotation)";
constexpr const char* kRotate =
    "veltrix_box_source::box::Box veltrix_box_source::box::Box::rotate(veltrix_box_source::box::Rotation) const";
constexpr const char* kGetFlippedRotation =
    "veltrix_box_source::box::Rotation veltrix_box_source::box::get_flipped_rotation(Rotation, Direction)";
constexpr const char* kConvertPointBack =
    "veltrix_box_source::box::Point veltrix_box_source::box::convert_point_back(const Point&, Direction)";

// Zero is rejected as well as negative sizes, which is what lets build divide by an item volume.
// For a bin x of 0 the text ends with 'x' must be > 0; x: 0.
void check_positive(const char* signature, const char* kind, const char* axis, Length value) {
  if (value <= 0) throw std::invalid_argument(message(signature, ": ", kind, " '", axis, "' must be > 0; ", axis, ": ", value, "."));
}

}  // namespace

// The code selects which edge ends up along each axis; the box itself stays unchanged. For a 2 by
// 3 by 4 box, code 3 picks y, z, x and returns 3 by 4 by 2.
Box Box::rotate(Rotation rotation) const {
  switch (rotation) {
    case 0: return {x, y, z};
    case 1: return {y, x, z};
    case 2: return {z, y, x};
    case 3: return {y, z, x};
    case 4: return {x, z, y};
    case 5: return {z, x, y};
    default: throw std::invalid_argument(message(kRotate, ": incorrect rotation value: '", rotation, "'"));
  }
}

// Ids are indices in insertion order, so with two bins only 0 and 1 pass. The caller hands in its
// own signature so that the message names it.
void InstanceBuilder::check_bin_type_id(const char* signature, BinTypeId id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= instance_.bin_types_.size()) {
    throw std::invalid_argument(message(signature, ": invalid 'bin_type_id'; bin_type_id: ", id,
                                        "; instance_.bin_types_.size(): ", instance_.bin_types_.size(), "."));
  }
}

void InstanceBuilder::check_item_type_id(const char* signature, ItemTypeId id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= instance_.item_types_.size()) {
    throw std::invalid_argument(message(signature, ": invalid 'item_type_id'; item_type_id: ", id,
                                        "; instance_.item_types_.size(): ", instance_.item_types_.size(), "."));
  }
}

// The sides are checked before anything is stored, so a rejected bin leaves the builder as it was.
// Only x times y is computed here; the volume waits for build.
BinTypeId InstanceBuilder::add_bin_type(Length x, Length y, Length z) {
  check_positive(kAddBinType, "bin", "x", x);
  check_positive(kAddBinType, "bin", "y", y);
  check_positive(kAddBinType, "bin", "z", z);
  BinType bin;
  bin.x = x;
  bin.y = y;
  bin.z = z;
  // The default cost is the x by y face, so a 4 by 5 by 6 bin costs 20 and z plays no part.
  bin.cost = static_cast<Profit>(detail::checked_mul(x, y, "computing a bin cost"));
  bin.copies = 1;
  bin.maximum_weight = std::numeric_limits<Weight>::infinity();
  instance_.bin_types_.push_back(bin);
  return static_cast<BinTypeId>(instance_.bin_types_.size() - 1);
}

// A positive cost is stored as given, -1 brings back the x times y default, and other values, zero
// and NaN included, end in the exception.
void InstanceBuilder::set_bin_type_cost(BinTypeId id, Profit cost) {
  check_bin_type_id(kSetBinTypeCost, id);
  BinType& bin = instance_.bin_types_[static_cast<std::size_t>(id)];
  if (cost > 0) {
    bin.cost = cost;
  } else if (cost == -1) {
    bin.cost = static_cast<Profit>(detail::checked_mul(bin.x, bin.y, "computing a bin cost"));
  } else {
    // With %f the largest double takes 309 digits before the point and six after it, so 400 bytes
    // hold a finite value without cutting it off.
    char number[400];
    std::snprintf(number, sizeof number, "%f", cost);
    throw std::invalid_argument(message(kSetBinTypeCost, ": bin 'cost' must be > 0 (or == -1); cost: ", std::string_view(number), "."));
  }
}

void InstanceBuilder::set_bin_type_copies(BinTypeId id, BinPos copies) {
  check_bin_type_id(kSetBinTypeCopies, id);
  if (copies <= 0 && copies != -1) {
    throw std::invalid_argument(message(kSetBinTypeCopies, ": bin 'copies' must be > 0 (or == -1); copies: ", copies, "."));
  }
  instance_.bin_types_[static_cast<std::size_t>(id)].copies = copies;
}

void InstanceBuilder::set_bin_type_maximum_weight(BinTypeId id, Weight weight) {
  check_bin_type_id(kSetBinTypeMaximumWeight, id);
  instance_.bin_types_[static_cast<std::size_t>(id)].maximum_weight = weight;
}

ItemTypeId InstanceBuilder::add_item_type(Length x, Length y, Length z) {
  check_positive(kAddItemType, "item", "x", x);
  check_positive(kAddItemType, "item", "y", y);
  check_positive(kAddItemType, "item", "z", z);
  ItemType item;
  item.x = x;
  item.y = y;
  item.z = z;
  // The default profit is the volume, so items left at the default share an efficiency of 1 in the
  // comparison made by build.
  item.profit = static_cast<Profit>(detail::checked_volume(x, y, z, "computing an item volume"));
  instance_.item_types_.push_back(std::move(item));
  return static_cast<ItemTypeId>(instance_.item_types_.size() - 1);
}

void InstanceBuilder::set_item_type_copies(ItemTypeId id, ItemPos copies) {
  check_item_type_id(kSetItemTypeCopies, id);
  if (copies <= 0 && copies != -1) {
    throw std::invalid_argument(message(kSetItemTypeCopies, ": item 'copies' must be > 0 (or == -1); copies: ", copies, "."));
  }
  instance_.item_types_[static_cast<std::size_t>(id)].copies = copies;
}

void InstanceBuilder::set_item_type_weight(ItemTypeId id, Weight weight) {
  check_item_type_id(kSetItemTypeWeight, id);
  instance_.item_types_[static_cast<std::size_t>(id)].weight = weight;
}

void InstanceBuilder::set_item_type_profit(ItemTypeId id, Profit profit) {
  check_item_type_id(kSetItemTypeProfit, id);
  instance_.item_types_[static_cast<std::size_t>(id)].profit = profit;
}

void InstanceBuilder::add_item_type_rotation(ItemTypeId id, Rotation rotation) {
  if (id < 0 || static_cast<std::size_t>(id) >= instance_.item_types_.size()) {
    throw std::invalid_argument(message(kAddItemTypeRotation, ": invalid 'item_type_id'; item_type_id: ", id, "."));
  }
  // The code is not checked here; an unknown one fails later, when build calls rotate. The first
  // rotation added also takes the place of the default 0 that build would supply.
  instance_.item_types_[static_cast<std::size_t>(id)].rotations.push_back(rotation);
}

// The order matters: default rotations come first, then the largest bin volume, which the item
// loop needs, then the items, whose copy count the bin loop needs. Totals are added onto the
// values in instance_, which is moved out at the end, so use a builder for one build.
Instance InstanceBuilder::build() {
  Instance& in = instance_;
  for (ItemType& item : in.item_types_) {
    if (item.rotations.empty()) item.rotations.push_back(0);
  }
  Volume largest_bin_volume = 0;
  for (const BinType& bin : in.bin_types_) {
    largest_bin_volume = std::max(largest_bin_volume, detail::checked_volume(bin.x, bin.y, bin.z, "computing a bin volume"));
  }
  in.all_item_types_fill_largest_bin_ = true;
  constexpr Length kLargest = std::numeric_limits<Length>::max();
  in.smallest_item_x_ = kLargest;
  in.smallest_item_y_ = kLargest;
  in.smallest_item_z_ = kLargest;
  for (std::size_t j = 0; j < in.item_types_.size(); ++j) {
    ItemType& item = in.item_types_[j];
    item.copies_min = item.copies;
    const Volume volume = detail::checked_volume(item.x, item.y, item.z, "computing an item volume");
    std::int32_t total = 0;
    // The sum is stored only if it fits in 32 signed bits; 2147483647 plus 1 ends the build
    // instead of wrapping.
    if (__builtin_add_overflow(in.number_of_items_, item.copies, &total)) {
      throw std::overflow_error("integer overflow while counting item copies");
    }
    in.number_of_items_ = total;
    in.item_profit_ += item.profit * item.copies;
    in.largest_item_profit_ = std::max(in.largest_item_profit_, item.profit);
    in.item_volume_ = detail::checked_add(in.item_volume_, detail::checked_mul(volume, item.copies, "summing item volumes"),
                                          "summing item volumes");
    in.item_weight_ += item.copies * item.weight;
    // -1 means no candidate yet, so the first item becomes the best. A later one needs a strictly
    // higher profit per volume, so ties keep the lower id.
    if (in.max_efficiency_item_type_id_ == -1) {
      in.max_efficiency_item_type_id_ = static_cast<ItemTypeId>(j);
    } else {
      const ItemType& best = in.item_types_[static_cast<std::size_t>(in.max_efficiency_item_type_id_)];
      // The sides of best went through checked_volume in an earlier pass of this loop, hence the
      // plain product.
      const double best_ratio = best.profit / static_cast<double>(best.x * best.y * best.z);
      if (item.profit / static_cast<double>(volume) > best_ratio) in.max_efficiency_item_type_id_ = static_cast<ItemTypeId>(j);
    }
    // Tests whether the copies alone reach the largest bin volume, with the quotient rounded up in
    // integers. For a bin volume of 10 and an item volume of 4, (10 - 1) / 4 + 1 asks for 3
    // copies. One item type with fewer clears the flag.
    if (item.copies < (largest_bin_volume - 1) / volume + 1) in.all_item_types_fill_largest_bin_ = false;
    in.largest_item_copies_ = std::max(in.largest_item_copies_, item.copies);
    // Each axis keeps its own minimum over the allowed rotations. A 2 by 3 by 4 item with codes 0
    // and 3 gives 2, 3 and 2, which no single rotation has.
    for (const Rotation rotation : item.rotations) {
      const Box rotated = item.box().rotate(rotation);
      in.smallest_item_x_ = std::min(in.smallest_item_x_, rotated.x);
      in.smallest_item_y_ = std::min(in.smallest_item_y_, rotated.y);
      in.smallest_item_z_ = std::min(in.smallest_item_z_, rotated.z);
    }
  }
  // Without items the minima would still hold the starting maximum, so they become 0.
  if (in.item_types_.empty()) {
    in.smallest_item_x_ = 0;
    in.smallest_item_y_ = 0;
    in.smallest_item_z_ = 0;
  }
  Volume running = 0;
  for (std::size_t i = 0; i < in.bin_types_.size(); ++i) {
    BinType& bin = in.bin_types_[i];
    // A packing without empty bins needs at most one bin per item copy. That count is known only
    // after the item loop.
    if (bin.copies == -1) bin.copies = in.number_of_items_;
    const Volume volume = detail::checked_volume(bin.x, bin.y, bin.z, "computing a bin volume");
    in.bin_volume_ = detail::checked_add(in.bin_volume_, detail::checked_mul(volume, bin.copies, "summing bin volumes"),
                                         "summing bin volumes");
    in.bin_area_ = detail::checked_add(
        in.bin_area_, detail::checked_mul(detail::checked_mul(bin.x, bin.y, "summing bin areas"), bin.copies, "summing bin areas"),
        "summing bin areas");
    in.bin_weight_ += static_cast<Weight>(bin.copies) * bin.maximum_weight;
    // Flattens the bin types into one entry per copy, each with the volume of the copies before
    // it. Two copies of volume 100 and one of 50 give 0, 100 and 200, with type ids 0, 0 and 1.
    for (BinPos copy = 0; copy < bin.copies; ++copy) {
      in.bin_type_ids_.push_back(static_cast<BinTypeId>(i));
      in.previous_bins_volume_.push_back(running);
      running = detail::checked_add(running, volume, "summing bin volumes");
    }
    in.largest_bin_cost_ = std::max(in.largest_bin_cost_, bin.cost);
  }
  return std::move(instance_);
}

// Finds the code that matches the axis swap of convert_point_back. Direction Y swaps the first two
// edges: code 2 is z, y, x and becomes y, z, x, which is code 3. Each table undoes itself when
// applied twice.
Rotation get_flipped_rotation(Rotation rotation, Direction direction) {
  switch (direction) {
    case kDirectionX: return rotation;
    case kDirectionY: {
      static constexpr Rotation kY[6] = {1, 0, 3, 2, 5, 4};
      return rotation >= 0 && rotation < 6 ? kY[rotation] : rotation;
    }
    case kDirectionZ: {
      static constexpr Rotation kZ[6] = {2, 5, 0, 4, 3, 1};
      // An unknown code is passed on unchanged, which leaves its rejection to Box::rotate.
      return rotation >= 0 && rotation < 6 ? kZ[rotation] : rotation;
    }
    default: throw std::runtime_error(kGetFlippedRotation);
  }
}

// Swaps x with the axis of the direction. A swap is its own inverse, so the same function turns
// sizes into the other frame and points back again.
Point convert_point_back(const Point& point, Direction direction) {
  switch (direction) {
    case kDirectionX: return point;
    case kDirectionY: return {point.y, point.x, point.z};
    case kDirectionZ: return {point.z, point.y, point.x};
    default: throw std::runtime_error(kConvertPointBack);
  }
}

// Turns the bins but keeps the item sides and changes their rotation codes instead, so type ids
// and item dimensions match the source. It expects an instance that went through build: an empty
// rotation list would get code 0 here without the flip.
Instance build_direction_instance(const Instance& instance, Direction direction) {
  InstanceBuilder builder(instance.objective());
  for (const BinType& bin : instance.bin_types()) {
    const Point size = convert_point_back({bin.x, bin.y, bin.z}, direction);
    const BinTypeId id = builder.add_bin_type(size.x, size.y, size.z);
    // The cost has to be copied because the default follows the turned sides. A 2 by 3 by 4 bin
    // costs 6 by default, but direction Z adds it as 4 by 3 by 2, with a default of 12.
    builder.set_bin_type_cost(id, bin.cost);
    builder.set_bin_type_copies(id, bin.copies);
    builder.set_bin_type_maximum_weight(id, bin.maximum_weight);
  }
  for (const ItemType& item : instance.item_types()) {
    const ItemTypeId id = builder.add_item_type(item.x, item.y, item.z);
    builder.set_item_type_profit(id, item.profit);
    builder.set_item_type_copies(id, item.copies);
    for (const Rotation rotation : item.rotations) builder.add_item_type_rotation(id, get_flipped_rotation(rotation, direction));
    builder.set_item_type_weight(id, item.weight);
  }
  return builder.build();
}

}  // namespace veltrix_box_source::box
