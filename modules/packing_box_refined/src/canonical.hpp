// The canonical form of packing programs. Copies of one item type are
// interchangeable to the decoder, so programs that differ only in which copy
// of a type stands where describe one packing; the search stores, hashes and
// compares programs only in the canonical form, where the copies of each
// type appear in ascending copy id.
#pragma once

#include <cstdint>
#include <span>

#include "nesting_types/boxes/box_program.hpp"
#include "nesting_types/boxes/box_project.hpp"

namespace nesting {

// The canonical form of a program that fits the project of `items`: each
// type's copies renumbered in order of appearance, each orientation choice
// travelling with its position in the order. The input is not changed.
BoxProgram canonicalize_box_program(std::span<const BoxItem> items, const BoxProgram& program);

// The number of different values among the fingerprints of a candidate list.
std::uint64_t count_distinct_fingerprints(std::span<const std::uint64_t> fingerprints);

}  // namespace nesting
