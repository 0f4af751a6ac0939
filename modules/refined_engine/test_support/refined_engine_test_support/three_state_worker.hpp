// A worker over a permutation problem started from three states: the
// arrangement in order and two single swaps of it. The kick round and final
// phase tests run their operators over this small population.
#pragma once

#include <utility>

#include "refined_engine/search_loop.hpp"
#include "refined_engine_test_support/permutation_problem.hpp"

namespace nesting::refined::testing {

template <class P>
WorkerState<P> three_state_worker(const P& p, const RunPlan& plan) {
  typename P::State a = p.start_state();
  typename P::State b = a;
  std::swap(b[0], b[5]);
  typename P::State c = a;
  std::swap(c[2], c[9]);
  return init_refined_worker(p, {a, b, c}, plan, 0, MonoClock::now(), 777, nullptr);
}

}  // namespace nesting::refined::testing
