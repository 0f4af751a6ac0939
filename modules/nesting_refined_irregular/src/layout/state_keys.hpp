// The five keys through which the engine sees a polygon layout state: the
// fingerprint (identity up to interchangeable copies), the placement
// signature (identity of the physical placement), the learning context, the
// elite key and the distance between two states. All are deterministic
// functions of the problem and the state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "layout/layout_problem.hpp"

namespace nesting::poly_refined {

u64 irregular_layout_fingerprint(const IrregularLayoutProblem& p, const IrregularLayoutState& s);
u64 irregular_layout_placement_signature(const IrregularLayoutProblem& p, const IrregularLayoutState& s, u64 prefix);
void irregular_layout_learning_context(const IrregularLayoutProblem& p, const IrregularLayoutState& s,
                                       std::vector<u64>& keys);
void irregular_layout_elite_key(const IrregularLayoutProblem& p, const IrregularLayoutState& s, std::vector<u64>& key);
std::optional<u64> irregular_layout_distance(const IrregularLayoutProblem& p, const IrregularLayoutState& a,
                                             const IrregularLayoutState& b);

}  // namespace nesting::poly_refined
