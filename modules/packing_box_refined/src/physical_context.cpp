// The shared best and its connection to the decode cache (see
// physical_context.hpp). Locks are leaves: none is held while another is
// taken.
#include "physical_context.hpp"

#include <algorithm>
#include <utility>

#include "canonical.hpp"

namespace nesting {
namespace {

// Compares the program fields in a fixed sequence, copy order first, so a later field decides only
// when the earlier ones are equal. Ties settled this way do not depend on which thread came first.
bool program_less(const BoxProgram& a, const BoxProgram& b) {
  if (a.copy_order != b.copy_order) return a.copy_order < b.copy_order;
  if (a.orientation_choices != b.orientation_choices) return a.orientation_choices < b.orientation_choices;
  if (a.container_order != b.container_order) return a.container_order < b.container_order;
  return a.placement_rule < b.placement_rule;
}

}  // namespace

bool box_state_tie_first(const BoxState& a, const BoxState& b) {
  if (a.program != b.program) return program_less(a.program, b.program);
  const std::uint64_t la = a.layout ? hash_box_layout(*a.layout) : 0;
  const std::uint64_t lb = b.layout ? hash_box_layout(*b.layout) : 0;
  return la < lb;
}

PhysicalBoxContext::PhysicalBoxContext(BoxRefinedProblem& p, BoxState first_best)
    : problem(p), best(std::move(first_best)) {}

BoxObjectiveKey box_state_key(const BoxState& state) {
  return state.layout ? box_objective_key(*state.layout) : worst_box_objective_key();
}

// A state without a layout passes through uncounted. The two locks are taken one after the other,
// so a layout may already be counted while the best is still the old one.
BoxState offer_shared_best(PhysicalBoxContext& context, BoxState state) {
  if (!state.layout) return state;
  const std::uint64_t fingerprint = hash_box_layout(*state.layout);
  {
    std::lock_guard lock(context.seen_mutex);
    context.seen_layouts.insert(fingerprint);
  }
  const BoxObjectiveKey key = box_state_key(state);
  {
    std::lock_guard lock(context.best_mutex);
    const BoxObjectiveKey best_key = box_state_key(context.best);
    // The current best is the first argument and the challenger the second; swapping them would
    // keep the worse layout.
    if (box_key_better(best_key, key) || (key == best_key && box_state_tie_first(state, context.best))) {
      context.best = state;
    }
  }
  return state;
}

// The state keeps the program as the caller wrote it, while the cache is keyed by the canonical
// form.
std::optional<BoxState> evaluate_box_program(PhysicalBoxContext& context, const BoxProgram& program) {
  SharedBoxLayout layout = decode_box_program_cached(context.problem, program);
  if (!layout) return std::nullopt;
  return offer_shared_best(context, BoxState{program, std::move(layout)});
}

// The pick is copied under the cache lock and offered after its release, which keeps the cache and
// best locks from nesting. The tie rule makes the result independent of the hash map's iteration
// order.
void publish_best_cached_state(PhysicalBoxContext& context) {
  std::optional<BoxState> pick;
  BoxObjectiveKey pick_key = worst_box_objective_key();
  {
    std::lock_guard lock(context.problem.decode_cache_mutex);
    for (const auto& [program, layout] : context.problem.decode_cache) {
      const BoxObjectiveKey key = box_objective_key(*layout);
      if (!pick || box_key_better(pick_key, key) || (key == pick_key && program_less(program, pick->program))) {
        pick = BoxState{program, layout};
        pick_key = key;
      }
    }
  }
  if (pick) offer_shared_best(context, std::move(*pick));
}

// Compares pointers, not contents: an equal layout built elsewhere gives false.
bool is_cached_decode(PhysicalBoxContext& context, const BoxState& state) {
  if (!state.layout) return false;
  const BoxProgram canonical = canonicalize_box_program(context.problem.project().items, state.program);
  return lookup_decode_cache(context.problem, canonical) == state.layout;
}

// Returns a copy, which stays valid when another thread replaces the best.
BoxState shared_best(const PhysicalBoxContext& context) {
  std::lock_guard lock(context.best_mutex);
  return context.best;
}

// Counts fingerprints, so layouts with colliding hashes count once.
std::uint64_t distinct_layout_count(const PhysicalBoxContext& context) {
  std::lock_guard lock(context.seen_mutex);
  return context.seen_layouts.size();
}

}  // namespace nesting
