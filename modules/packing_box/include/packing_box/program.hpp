// Packing programs against a project: the numbering of box copies by copy id,
// the identity program, and the tests that decide whether a program fits a
// project.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nesting_types/boxes/box_program.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

// One reference per requested copy in copy-id order: item types in project
// order, copies 0 .. quantity-1 of each.
std::vector<ItemRef> expand_box_copies(const BoxProject& project);

// Every copy in copy-id order, first allowed orientation, container types in
// project order, placement rule 0.
BoxProgram identity_box_program(const BoxProject& project);

// True when `values` has length n, every value is below n and none repeats.
bool check_program_permutation(std::span<const std::uint64_t> values, std::uint64_t n);

// The four tests of a program against a project with `copies` box copies and
// `container_types` container types, in order: copy order a permutation,
// container order a permutation, one orientation choice per copy, placement
// rule below 12.
bool box_program_fits(const BoxProgram& program, std::uint64_t copies, std::uint64_t container_types);

}  // namespace nesting
