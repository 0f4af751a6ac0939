// A small box order shared by the packing core's tests: two box types, one
// container type, entrance x_max and partial-base support at 75%, with a
// hand-made valid layout of all five copies in one container.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "packing_box/validation.hpp"

namespace nesting::box_fixture {

inline BoxItem item(std::string id, std::string label, Dimensions size, std::uint64_t quantity,
                    std::uint64_t weight, std::vector<BoxOrientation> orientations) {
  return BoxItem{std::move(id), std::move(label), size, quantity, weight, std::move(orientations)};
}

inline ContainerType container(std::string id, Dimensions size, std::uint64_t quantity = 2,
                               std::uint64_t cost = 5'000'000, std::uint64_t max_weight = 10'000) {
  return ContainerType{std::move(id), size, quantity, cost, max_weight};
}

// crate: 40 x 30 x 20, 3 copies, 1000 g, xyz or yxz; label needs escaping.
// tote: 20 x 20 x 10, 2 copies, 500 g, xyz only.
// truck: 100 x 60 x 50, 2 copies, cost 5.0, at most 10 kg.
inline BoxProject project() {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "load-1";
  p.entrance = EntranceFace::XMax;
  p.support = SupportPartialBase{75};
  p.items = {item("crate", "Crate <A&B>", {40, 30, 20}, 3, 1000, {BoxOrientation::Xyz, BoxOrientation::Yxz}),
             item("tote", "Tote", {20, 20, 10}, 2, 500, {BoxOrientation::Xyz})};
  p.containers = {container("truck", {100, 60, 50})};
  return p;
}

inline BoxPlacement at(std::string item_id, std::uint64_t copy, BoxOrientation o, std::uint64_t x, std::uint64_t y,
                       std::uint64_t z) {
  return BoxPlacement{ItemRef{std::move(item_id), copy}, o, Dimensions{x, y, z}};
}

// Three crates on the floor ([0,40)x[0,30), [0,40)x[30,60), turned at
// [40,70)x[0,40)); tote 0 bridges the first two crates, tote 1 stands on the
// third.
inline std::vector<PackedContainer> containers() {
  PackedContainer truck{"truck", 0, {}};
  truck.placements = {at("crate", 0, BoxOrientation::Xyz, 0, 0, 0), at("crate", 1, BoxOrientation::Xyz, 0, 30, 0),
                      at("crate", 2, BoxOrientation::Yxz, 40, 0, 0), at("tote", 0, BoxOrientation::Xyz, 10, 20, 20),
                      at("tote", 1, BoxOrientation::Xyz, 45, 5, 20)};
  return {truck};
}

inline BoxResult valid_result() { return finalize_box_layout(project(), containers(), {}, "extreme_points"); }

}  // namespace nesting::box_fixture
