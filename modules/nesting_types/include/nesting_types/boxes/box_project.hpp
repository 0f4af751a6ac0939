// The box packing project held in memory: box types (items), container types,
// the entrance face and the support rule. Plain records; the JSON forms live
// with the project formats. Domain ranges (support percentage, sizes, counts)
// are checked by the box project validation, not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nesting {

// Integer x, y, z in the project unit.
struct Dimensions {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t z = 0;
  bool operator==(const Dimensions&) const = default;
};

enum class EntranceFace : std::uint8_t { XMax = 0, XMin = 1, YMax = 2, YMin = 3 };

// The six axis-aligned orientations, by three-letter name.
enum class BoxOrientation : std::uint8_t { Xyz = 0, Yxz = 1, Zyx = 2, Yzx = 3, Xzy = 4, Zxy = 5 };

// Support rule, tagged by "mode" in its documents.
struct SupportFullBase {
  bool operator==(const SupportFullBase&) const = default;
};
struct SupportNone {
  bool operator==(const SupportNone&) const = default;
};
struct SupportPartialBase {
  std::uint8_t minimum_area_percent = 0;
  bool operator==(const SupportPartialBase&) const = default;
};

// Alternative index = declared mode order (0 full_base, 1 none, 2 partial_base);
// a default-constructed policy is full_base.
using SupportPolicy = std::variant<SupportFullBase, SupportNone, SupportPartialBase>;

struct BoxItem {
  std::string id;
  std::string label;
  Dimensions dimensions;
  std::uint64_t quantity = 0;
  std::uint64_t weight_grams = 0;  // per box
  std::vector<BoxOrientation> orientations;
  bool operator==(const BoxItem&) const = default;
};

struct ContainerType {
  std::string id;
  Dimensions dimensions;
  std::uint64_t quantity = 0;
  std::uint64_t cost_micros = 0;
  std::uint64_t max_weight_grams = 0;
  bool operator==(const ContainerType&) const = default;
};

struct BoxProject {
  std::uint32_t schema_version = 0;
  std::string problem_family;  // free text, not the ProblemFamily enumeration
  std::string unit;
  std::string id;
  std::optional<EntranceFace> entrance;
  SupportPolicy support;
  std::vector<BoxItem> items;
  std::vector<ContainerType> containers;
  bool operator==(const BoxProject&) const = default;
};

}  // namespace nesting
