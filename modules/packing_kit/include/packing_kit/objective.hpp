// The objectives a packing instance can be built for, with their names and
// codes in the kit's order. The kit builds rectangle knapsack and
// bin-packing-with-leftovers instances; the feasibility objective is read only
// by the maximal-spaces scheme; the irregular objectives are read from the
// objective name of an instance document. The names appear in error texts, so
// they are spelled as the kit's users expect them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kit {

enum class Objective : std::uint8_t {
  Default = 0,
  BinPacking = 1,
  BinPackingWithLeftovers = 2,
  OpenDimensionX = 3,
  OpenDimensionY = 4,
  OpenDimensionZ = 5,
  OpenDimensionXY = 6,
  Knapsack = 7,
  VariableSizedBinPacking = 8,
  SequentialOneDimensionalRectangleSubproblem = 9,
  Feasibility = 10,
  BinPackingCuttingCost = 11,
};

// "Default", "BinPacking", … "BinPackingCuttingCost"; "Unknown" outside the codes.
std::string_view objective_name(Objective objective);

// The objective of a name, none for a name the kit does not know.
std::optional<Objective> objective_from_name(std::string_view name);

}  // namespace kit
