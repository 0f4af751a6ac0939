// The shared context of one Refined box calculation that every engine worker
// uses: the problem object, the best state any worker has offered, the
// fingerprints of every offered layout, and the native searches' counters.
// Also the small services that connect the decode cache with that best.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "nesting_types/boxes/box_job_result.hpp"
#include "packing_box_refined/objective.hpp"
#include "problem.hpp"

namespace nesting {

// A program with a shared, immutable layout: its cached decode, or a layout
// the physical layer built.
struct BoxState {
  BoxProgram program;
  SharedBoxLayout layout;
};

class PhysicalBoxContext {
 public:
  PhysicalBoxContext(BoxRefinedProblem& problem, BoxState first_best);
  PhysicalBoxContext(const PhysicalBoxContext&) = delete;
  PhysicalBoxContext& operator=(const PhysicalBoxContext&) = delete;

  BoxRefinedProblem& problem;

  mutable std::mutex best_mutex;
  BoxState best;
  mutable std::mutex seen_mutex;
  std::unordered_set<std::uint64_t> seen_layouts;
  std::mutex diagnostics_mutex;
  PackingSearchDiagnostics native_diagnostics;
  std::atomic<std::uint64_t> native_node_limit{0};
  std::atomic<std::uint64_t> native_nodes_used{0};
  std::atomic<std::uint64_t> rebuild_counter{0};
  std::mutex width_memo_mutex;
  std::unordered_map<std::uint64_t, std::uint64_t> native_width_memo;
};

// The key of a state's layout; the worst key without a layout.
BoxObjectiveKey box_state_key(const BoxState& state);

// Between states of equal key: the smaller program first, then the smaller
// layout fingerprint. The shared best and the driver's final pick use it, so
// the layout kept does not depend on the order in which threads offer them.
bool box_state_tie_first(const BoxState& a, const BoxState& b);

// Records the layout's fingerprint and keeps the state as the shared best
// when it is better, or equal and first by box_state_tie_first; hands the
// state back.
BoxState offer_shared_best(PhysicalBoxContext& context, BoxState state);
// Decodes through the cache and offers the state; none when nothing decoded.
std::optional<BoxState> evaluate_box_program(PhysicalBoxContext& context, const BoxProgram& program);
// Offers the best layout in the decode cache (ties: the smaller program).
void publish_best_cached_state(PhysicalBoxContext& context);
// True when the state's layout is the very layout cached for its program.
bool is_cached_decode(PhysicalBoxContext& context, const BoxState& state);

BoxState shared_best(const PhysicalBoxContext& context);
std::uint64_t distinct_layout_count(const PhysicalBoxContext& context);

}  // namespace nesting
