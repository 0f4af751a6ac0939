// Names of the objectives, indexed by their codes.
#include "packing_kit/objective.hpp"

#include <array>

namespace kit {
namespace {

// Translates objectives to names and back through one table. A name's position is its enum value,
// so the order here must follow the enum.
constexpr std::array<std::string_view, 12> kNames{
    "Default",       "BinPacking",       "BinPackingWithLeftovers",
    "OpenDimensionX", "OpenDimensionY", "OpenDimensionZ",
    "OpenDimensionXY", "Knapsack",      "VariableSizedBinPacking",
    "SequentialOneDimensionalRectangleSubproblem", "Feasibility", "BinPackingCuttingCost",
};

}  // namespace

std::string_view objective_name(Objective objective) {
  const auto code = static_cast<std::size_t>(objective);
  // A code past the table yields "Unknown", which objective_from_name does not accept back.
  return code < kNames.size() ? kNames[code] : std::string_view("Unknown");
}

std::optional<Objective> objective_from_name(std::string_view name) {
  // The match is exact, case included: "knapsack" finds nothing.
  for (std::size_t code = 0; code < kNames.size(); ++code)
    if (kNames[code] == name) return static_cast<Objective>(code);
  return std::nullopt;
}

}  // namespace kit
