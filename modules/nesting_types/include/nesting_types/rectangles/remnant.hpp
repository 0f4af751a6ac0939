// One record of the remnant inventory: an offcut kept for later jobs, with
// the metadata the front end attaches to it (any JSON value, null when none).
// The store keeps remnants in table columns; the command layer reads them
// from command arguments and writes them into replies.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting {

struct Remnant {
  std::string id;
  std::string material_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Pieces; in a "list_remnants" reply, the pieces not held by an unreleased reservation.
  std::uint32_t quantity = 0;
  GrainDirection grain_direction = GrainDirection::None;
  nlohmann::json metadata;  // held as a tree; null when none was given
  bool operator==(const Remnant&) const = default;
};

}  // namespace nesting
