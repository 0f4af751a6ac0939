// The tests' one door into the private shared state of the module's problem
// objects: the layout problem's counters and publication table, the native
// problem's budgets, candidate pool, price-hint store and worker slots
// (guarded values are reached under their lock), to read what a call left
// behind or to set up a state that is slow to reach through the search.
#pragma once

#include <atomic>

#include "native/native_problem.hpp"

namespace nesting::poly_refined {

struct IrregularProblemProbe {
  static std::atomic<u64>& decoder_evaluations(const IrregularLayoutProblem& p) { return p.decoder_evaluations_; }
  static std::atomic<u64>& state_cache_hits(const IrregularLayoutProblem& p) { return p.state_cache_hits_; }
  static std::atomic<u64>& primary_certified_at_evaluation(const IrregularLayoutProblem& p) {
    return p.primary_certified_at_evaluation_;
  }
  static auto& published_states(const IrregularLayoutProblem& p) { return p.published_states_; }

  static auto& search_budget(const IrregularNativeProblem& p) { return p.search_budget_; }
  static std::atomic<u64>& rebuild_used(const IrregularNativeProblem& p) { return p.rebuild_used_; }
  static std::atomic<u64>& rework_used(const IrregularNativeProblem& p) { return p.rework_used_; }
  static std::atomic<bool>& pool_started(const IrregularNativeProblem& p) { return p.pool_started_; }
  static auto& candidate_pool(const IrregularNativeProblem& p) { return p.candidate_pool_; }
  static auto& hint_store(const IrregularNativeProblem& p) { return p.hint_store_; }
  static auto& search_pool(const IrregularNativeProblem& p) { return p.search_pool_; }
  static auto& sequential_worker(const IrregularNativeProblem& p) { return p.sequential_worker_; }
};

using Probe = IrregularProblemProbe;

}  // namespace nesting::poly_refined
