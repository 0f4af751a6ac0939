// Identities of layout states for the engine: the state fingerprint, the
// signature of a state's first sheets, the elite key, the learning-context
// feature keys, and the keys of neighbourhood candidates and sequence moves.
// All are deterministic and independent of the process (FNV-1a and fixed
// rotations for genomes and moves, SipHash-1-3 with zero keys for sheets);
// none changes the problem or the state. Keys use part signatures, so moves
// on identical parts share their keys.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nesting_core/instances.hpp"
#include "nesting_refined/layout_state.hpp"
#include "layout/moves.hpp"

namespace nesting::rect_refined {

class LayoutProblem;

// FNV-1a of the part type id, mixed with the size and continued over the material id.
std::uint64_t part_signature(const PartInstance& part);

// Order-independent signature of two parts with a flag and a log-scale quantised measure.
std::uint64_t part_pair_signature(const std::vector<PartInstance>& parts, std::uint64_t i, std::uint64_t j,
                                  std::uint64_t flag, std::uint64_t measure);

// The measure's quantisation: (highest set bit << 8) | 8-bit mantissa; 0 for 0.
std::uint64_t quantise_measure(std::uint64_t measure);

// The sheet list's SipHash when the state has a physical layout, else the
// FNV fold of the genome with the decoder.
std::uint64_t layout_problem_fingerprint(const LayoutState& state);

// The signature of the first max(n, 1) sheets of the state's layout (or of
// its first order entries when it does not decode), with the decoder.
std::uint64_t layout_problem_prefix_signature(const LayoutProblem& problem, const LayoutState& state, std::uint64_t n);

// Appends sheet count, whole-percent utilisation, material cost and the
// largest reusable offcut's width and height; nothing when the state does not decode.
void layout_problem_elite_key(const LayoutProblem& problem, const LayoutState& state, std::vector<std::uint64_t>& key);

// Appends the feature keys of the state (unsorted; the engine sorts and de-duplicates).
void layout_problem_learning_context(const LayoutProblem& problem, const LayoutState& state,
                                     std::vector<std::uint64_t>& features);

std::uint64_t layout_problem_candidate_key(const LayoutProblem& problem, const NeighbourhoodCandidate& candidate);

// Absent for the pure order moves Swap, Relocate, RelocateBlock and Reverse.
std::optional<std::uint64_t> layout_problem_sequence_move_key(const LayoutProblem& problem, const SequenceMove& move);

}  // namespace nesting::rect_refined
