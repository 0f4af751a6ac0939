// Admission of a box order: the fixed limits of the box model checked with
// every violation reported, the memory allowance that bounds packing in place
// of a box-count cap, and the caption of a support rule for drawings and run
// records.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

// Allowance used when VELTRIX_PACKING_MEMORY_MIB is not set: 256 MiB.
inline constexpr std::uint64_t kDefaultPackingMemoryBytes = 268435456;

// Checks a box order against the model's limits. Every violation becomes one
// message, in a fixed order; never fails and never modifies the project.
ValidationReport validate_box_project(const BoxProject& project);

// The packing byte allowance from VELTRIX_PACKING_MEMORY_MIB (a positive whole
// number of MiB), read anew on every call; the default when it is unset.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_packing_memory_allowance();

// Estimated working set of packing the order: per box copy 2048 bytes plus 8
// bytes per byte of its item id, saturating.
std::uint64_t estimate_packing_working_set(const BoxProject& project);

// Refuses an order whose estimated working set exceeds the allowance; an
// unreadable allowance is returned as its own message.
[[nodiscard]] std::expected<void, std::string> check_packing_memory(const BoxProject& project);

// Human-readable caption of a support rule.
std::string support_policy_caption(const SupportPolicy& policy);

}  // namespace nesting
