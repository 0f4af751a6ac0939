// The fixed list of packing programs that the Refined box solver starts from,
// built from the project alone: a baseline (largest boxes first, cheapest
// containers first, rule 3), the same order under other placement rules, the
// reversed orders, an interleaved order, the copy-list order and a flat order
// of the flattest orientations; and the ranking of container types by which
// the solver makes container-order variants. Pure functions of the project.
#pragma once

#include <cstdint>
#include <vector>

#include "nesting_types/boxes/box_program.hpp"
#include "nesting_types/boxes/box_project.hpp"

namespace nesting {

enum class ContainerRankMode : std::uint8_t { VolumePerCost = 0, CostPerWeightCapacity = 1, Volume = 2 };

// 15 canonical programs with two or more container types, 14 with one.
// Entry 0 is the baseline; the last entry is the flat-orientation program.
// Expects a validated project.
std::vector<BoxProgram> initial_box_programs(const BoxProject& project);

// Sorts `container_types` (container type indices) stably by the mode; ties
// by index.
void rank_container_types(const BoxProject& project, std::vector<std::uint64_t>& container_types,
                          ContainerRankMode mode);

// The position in the item's allowed list of its orientation with the
// smallest vertical extent; the earliest on ties.
std::uint64_t lowest_orientation_choice(const BoxItem& item);

}  // namespace nesting
