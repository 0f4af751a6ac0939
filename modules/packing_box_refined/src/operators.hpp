// The moves of the box search and their generators. A generator walks the
// whole neighbourhood of one operator on one program through a cursor kept
// per (canonical program, operator index), so repeated calls hand out
// different moves; above 64 copies the cursor is decoded arithmetically so a
// call stays cheap. Also the focus list (a program's copies, worst placed
// first), the entrance key of a placed box, and the permutations of a short
// list.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "problem.hpp"

namespace nesting {

enum class BoxMoveTag : std::uint8_t {
  SwapCopies = 0,
  SetOrientation = 1,
  SwapContainers = 2,
  SetRule = 3,
  Relocate = 4,
  NativeRebuild = 255,  // built by the engine for the physical layer's rebuild
};

// SwapCopies {a, b}; SetOrientation {copy a, choice b}; SwapContainers {a, b};
// SetRule {first = rule}; Relocate {first = with_rule, second = rule, copy a,
// position b}. Unused fields are 0.
struct BoxMove {
  BoxMoveTag tag = BoxMoveTag::SwapCopies;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  bool operator==(const BoxMove&) const = default;
};

// Operator indices 1 relocation and neighbour swaps, 2 orientations, 3 rules,
// 4 relocation with rule, 5 container swaps; others yield nothing.
inline constexpr std::uint16_t kNativeRebuildOperator = 6;

// At most one move: the next of the operator's neighbourhood of `program`.
std::vector<BoxMove> apply_box_operator(BoxRefinedProblem& problem, const BoxProgram& program,
                                        std::uint16_t operator_index);
// Applies the move; true when the (canonical) program changed.
bool apply_move_to_program(BoxRefinedProblem& problem, BoxProgram& program, const BoxMove& move);
// For an orientation-last rule: fixes each copy's choice to the orientation
// its decode used and switches to the orientation-first twin rule.
void freeze_decoded_orientations(BoxRefinedProblem& problem, BoxProgram& program);
// Unplaced copies, then each container's copies from the last container and
// from the entrance side, then the rest of the copy order.
std::vector<std::uint64_t> focus_copies(BoxRefinedProblem& problem, const BoxProgram& program);
std::array<std::uint64_t, 3> placement_entrance_key(const BoxRefinedProblem& problem, const PackedContainer& container,
                                                    const BoxPlacement& placement);
void enumerate_permutations(std::vector<std::uint64_t>& list, std::size_t n, std::size_t depth,
                            std::vector<std::vector<std::uint64_t>>& out);

// [0, N/4, N/2, 3N/4, N-1, max(i-1, 0), min(i+1, N-1)].
std::array<std::uint64_t, 7> relocation_targets(std::uint64_t position, std::uint64_t length);

}  // namespace nesting
