// Small box orders for the Refined box solver's tests: a builder of item and
// container types and a valid project from them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"

namespace nesting::refined_fixture {

inline BoxItem item(std::string id, Dimensions size, std::uint64_t quantity,
                    std::vector<BoxOrientation> orientations = {BoxOrientation::Xyz}, std::uint64_t weight = 100) {
  return BoxItem{id, id, size, quantity, weight, std::move(orientations)};
}

inline ContainerType container(std::string id, Dimensions size, std::uint64_t quantity = 10, std::uint64_t cost = 1000,
                               std::uint64_t max_weight = 1'000'000) {
  return ContainerType{std::move(id), size, quantity, cost, max_weight};
}

inline BoxProject project(std::vector<BoxItem> items, std::vector<ContainerType> containers) {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "order";
  p.support = SupportNone{};
  p.items = std::move(items);
  p.containers = std::move(containers);
  return p;
}

}  // namespace nesting::refined_fixture
