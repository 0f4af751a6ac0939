// The native box instance: builder checks with their exact texts, defaults,
// derived bin positions and totals, and the frames of the other directions.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "packing_box_native/native_instance.hpp"

namespace veltrix_box_source::box {
namespace {

// The tests configure an InstanceBuilder through its add and set calls, call build(), and compare
// the resulting Instance with values worked out by hand. Expected failures are compared by their
// whole text, which begins with the signature of the function that threw, so renaming a function,
// namespace or parameter type breaks them. The last tests cover the direction frames, in which bin
// axes are exchanged and item rotations are remapped to match, and volume overflow.
const std::string kAddBinType =
    "veltrix_box_source::BinTypeId veltrix_box_source::box::InstanceBuilder::add_bin_type(veltrix_box_source::Length, "
    "veltrix_box_source::Length, veltrix_box_source::Length)";
const std::string kAddItemType =
    "veltrix_box_source::ItemTypeId veltrix_box_source::box::InstanceBuilder::add_item_type(veltrix_box_source::Length, "
    "veltrix_box_source::Length, veltrix_box_source::Length)";

// Catches just the named exception type. Any other type escapes to GoogleTest and fails the test,
// and a call that returns normally yields a text that matches no expected message.
template <typename Exception, typename F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(NativeInstance, BinCostDefaultsToFloorAreaAndMinusOneRestoresIt) {
  InstanceBuilder builder;
  // The default cost is x times y, 1200 * 800 = 960000; the z extent of 1000 plays no part.
  const BinTypeId a = builder.add_bin_type(1200, 800, 1000);
  const BinTypeId b = builder.add_bin_type(1200, 800, 1000);
  builder.set_bin_type_cost(b, 7);
  // Overwriting the 7 with -1 shows that -1 recomputes the default instead of being stored as a
  // cost.
  builder.set_bin_type_cost(b, -1);
  const Instance instance = builder.build();
  EXPECT_EQ(instance.bin_types()[static_cast<std::size_t>(a)].cost, 960000.0);
  EXPECT_EQ(instance.bin_types()[static_cast<std::size_t>(b)].cost, 960000.0);
  EXPECT_EQ(instance.largest_bin_cost(), 960000.0);
}

TEST(NativeInstance, SettersReportTheFirstInconsistencyWithTheOperationSignature) {
  InstanceBuilder builder;
  // Rejected add calls must leave nothing behind: the messages further down report a size of 1 for
  // both type lists although each add function has been called twice.
  EXPECT_EQ(failure_text<std::invalid_argument>([&] { builder.add_item_type(0, 5, 5); }),
            kAddItemType + ": item 'x' must be > 0; x: 0.");
  EXPECT_EQ(failure_text<std::invalid_argument>([&] { builder.add_bin_type(5, 0, 5); }),
            kAddBinType + ": bin 'y' must be > 0; y: 0.");
  const BinTypeId bin = builder.add_bin_type(5, 5, 5);
  const ItemTypeId item = builder.add_item_type(1, 1, 1);
  // Each lambda has its own type, so std::function is what lets them share one array.
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // The ids cover both ends of the valid range, with 3 and 4 past the single entry and -1 below
  // zero. For cost and copies, 0 is refused while -1 stays a legal special value. Only the
  // rotation setter leaves the list size out of its message.
  const Case cases[] = {
      {[&] { builder.set_bin_type_cost(bin, 0); },
       "void veltrix_box_source::box::InstanceBuilder::set_bin_type_cost(veltrix_box_source::BinTypeId, "
       "veltrix_box_source::Profit): bin 'cost' must be > 0 (or == -1); cost: 0.000000."},
      {[&] { builder.set_bin_type_copies(bin, 0); },
       "void veltrix_box_source::box::InstanceBuilder::set_bin_type_copies(veltrix_box_source::BinTypeId, "
       "veltrix_box_source::BinPos): bin 'copies' must be > 0 (or == -1); copies: 0."},
      {[&] { builder.set_bin_type_maximum_weight(3, 1.0); },
       "void veltrix_box_source::box::InstanceBuilder::set_bin_type_maximum_weight(veltrix_box_source::BinTypeId, "
       "veltrix_box_source::Weight): invalid 'bin_type_id'; bin_type_id: 3; instance_.bin_types_.size(): 1."},
      {[&] { builder.set_item_type_copies(item, -2); },
       "void veltrix_box_source::box::InstanceBuilder::set_item_type_copies(veltrix_box_source::ItemTypeId, "
       "veltrix_box_source::ItemPos): item 'copies' must be > 0 (or == -1); copies: -2."},
      {[&] { builder.set_item_type_weight(-1, 1.0); },
       "void veltrix_box_source::box::InstanceBuilder::set_item_type_weight(veltrix_box_source::ItemTypeId, "
       "veltrix_box_source::Weight): invalid 'item_type_id'; item_type_id: -1; instance_.item_types_.size(): 1."},
      {[&] { builder.add_item_type_rotation(4, 0); },
       "void veltrix_box_source::box::InstanceBuilder::add_item_type_rotation(veltrix_box_source::ItemTypeId, "
       "veltrix_box_source::box::Rotation): invalid 'item_type_id'; item_type_id: 4."},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_text<std::invalid_argument>(c.call), c.text);
}

TEST(NativeInstance, BuildRejectsARotationOutsideTheSix) {
  InstanceBuilder builder;
  builder.add_bin_type(5, 5, 5);
  const ItemTypeId item = builder.add_item_type(1, 2, 3);
  // The setter accepts rotation 6 without complaint; the range 0 to 5 is enforced when build()
  // rotates the item, hence the Box::rotate signature in the text.
  builder.add_item_type_rotation(item, 6);
  EXPECT_EQ(failure_text<std::invalid_argument>([&] { (void)builder.build(); }),
            "veltrix_box_source::box::Box veltrix_box_source::box::Box::rotate(veltrix_box_source::box::Rotation) const: "
            "incorrect rotation value: '6'");
}

TEST(NativeInstance, ItemWithoutRotationsGetsRotationZeroAndItsOwnExtents) {
  InstanceBuilder builder;
  builder.add_bin_type(10, 10, 10);
  const ItemTypeId a = builder.add_item_type(4, 5, 6);
  builder.set_item_type_copies(a, 3);
  const Instance instance = builder.build();
  EXPECT_EQ(instance.item_types()[0].rotations, std::vector<Rotation>{0});
  // With no minimum set, copies_min follows the copy count.
  EXPECT_EQ(instance.item_types()[0].copies_min, 3);
  EXPECT_EQ(instance.smallest_item_x(), 4);
  EXPECT_EQ(instance.smallest_item_y(), 5);
  EXPECT_EQ(instance.smallest_item_z(), 6);
  EXPECT_EQ(instance.number_of_items(), 3);
  // One item takes 4 * 5 * 6 = 120, so three copies take 360.
  EXPECT_EQ(instance.item_volume(), 360);
}

TEST(NativeInstance, BinPositionsAndRunningVolumes) {
  InstanceBuilder builder;
  const BinTypeId a = builder.add_bin_type(1, 2, 5);
  builder.set_bin_type_copies(a, 2);
  // No copy count is set here, so this type supplies one bin.
  builder.add_bin_type(2, 2, 5);
  builder.add_item_type(1, 1, 1);
  const Instance instance = builder.build();
  EXPECT_EQ(instance.bin_type_ids(), (std::vector<BinTypeId>{0, 0, 1}));
  // Each entry is the volume of the bins before that position: nothing, then one bin of 1 * 2 * 5
  // = 10, then two of them. The last bin adds 2 * 2 * 5 = 20, which gives the total of 40.
  EXPECT_EQ(instance.previous_bins_volume(), (std::vector<Volume>{0, 10, 20}));
  EXPECT_EQ(instance.bin_volume(), 40);
}

TEST(NativeInstance, UnlimitedBinCopiesBecomeTheItemCount) {
  InstanceBuilder builder;
  const BinTypeId bin = builder.add_bin_type(10, 10, 10);
  // The count is resolved in build(), so the items may be added afterwards: 4 + 3 copies give 7
  // bins, enough for one item per bin.
  builder.set_bin_type_copies(bin, -1);
  builder.set_item_type_copies(builder.add_item_type(1, 1, 1), 4);
  builder.set_item_type_copies(builder.add_item_type(2, 2, 2), 3);
  const Instance instance = builder.build();
  EXPECT_EQ(instance.bin_types()[0].copies, 7);
  EXPECT_EQ(instance.bin_type_ids().size(), 7U);
}

TEST(NativeInstance, FlippedRotationsAndPointsOfTheThreeDirections) {
  EXPECT_EQ(get_flipped_rotation(2, kDirectionZ), 0);
  EXPECT_EQ(get_flipped_rotation(0, kDirectionY), 1);
  // The map swaps the pairs 0 and 2, 1 and 5, 3 and 4, so applying it twice gives the rotation
  // back, as the Y check below demands of its own map.
  const Rotation z_map[6] = {2, 5, 0, 4, 3, 1};
  for (Rotation r = 0; r < 6; ++r) {
    EXPECT_EQ(get_flipped_rotation(r, kDirectionX), r);
    EXPECT_EQ(get_flipped_rotation(get_flipped_rotation(r, kDirectionY), kDirectionY), r);
    EXPECT_EQ(get_flipped_rotation(r, kDirectionZ), z_map[r]);
  }
  // Z exchanges x with z and Y exchanges x with y.
  EXPECT_EQ(convert_point_back({1, 2, 3}, kDirectionZ), (Point{3, 2, 1}));
  EXPECT_EQ(convert_point_back({1, 2, 3}, kDirectionY), (Point{2, 1, 3}));
  // 3 is no valid direction; the error text is the bare signature with no detail after it.
  EXPECT_EQ(failure_text<std::runtime_error>([] { (void)get_flipped_rotation(0, 3); }),
            "veltrix_box_source::box::Rotation veltrix_box_source::box::get_flipped_rotation(Rotation, Direction)");
  EXPECT_EQ(failure_text<std::runtime_error>([] { (void)convert_point_back({1, 2, 3}, 3); }),
            "veltrix_box_source::box::Point veltrix_box_source::box::convert_point_back(const Point&, Direction)");
}

TEST(NativeInstance, TheZFrameExchangesBinAxesAndFlipsRotations) {
  InstanceBuilder builder;
  const BinTypeId bin = builder.add_bin_type(10, 20, 30);
  builder.set_bin_type_maximum_weight(bin, 50);
  const ItemTypeId item = builder.add_item_type(1, 2, 3);
  builder.add_item_type_rotation(item, 0);
  builder.set_item_type_weight(item, 4);
  const Instance frame = build_direction_instance(builder.build(), kDirectionZ);
  EXPECT_EQ(frame.bin_types()[0].x, 30);
  EXPECT_EQ(frame.bin_types()[0].y, 20);
  EXPECT_EQ(frame.bin_types()[0].z, 10);
  EXPECT_EQ(frame.bin_types()[0].maximum_weight, 50.0);
  // The item keeps its own extents and rotation 0 becomes 2 instead. Changing both would apply the
  // axis exchange twice.
  EXPECT_EQ(frame.item_types()[0].rotations, std::vector<Rotation>{2});
  EXPECT_EQ(frame.item_types()[0].x, 1);
  EXPECT_EQ(frame.item_types()[0].weight, 4.0);
}

TEST(NativeInstance, OverflowingVolumesAreReportedNotWrapped) {
  InstanceBuilder builder;
  builder.add_bin_type(1, 1, 1);
  // The product is 2^70, beyond the 64-bit range, and the add call itself must throw. The braced
  // std::int64_t matters because shifting a plain int by 40 is undefined.
  EXPECT_THROW(builder.add_item_type(std::int64_t{1} << 40, std::int64_t{1} << 20, std::int64_t{1} << 10),
               std::overflow_error);
}

}  // namespace
}  // namespace veltrix_box_source::box
