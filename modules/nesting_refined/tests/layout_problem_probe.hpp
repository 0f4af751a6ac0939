// The tests' one door into the shared state of a layout problem: its
// evaluation and search counters, one-shot flags and progress heartbeat (atomics), and its
// evaluation cache and decode trails (guarded values, reached under their
// lock), to read what a call left behind or to set up a state that is slow
// to reach through the search.
#pragma once

#include <atomic>
#include <cstdint>

#include "layout/layout_problem.hpp"

namespace nesting::rect_refined {

struct LayoutProblemProbe {
  using Counter = std::atomic<std::uint64_t>;
  static Counter& native_call_sequence(const LayoutProblem& p) { return p.native_call_sequence_; }
  static Counter& imported_candidates(const LayoutProblem& p) { return p.imported_candidates_; }
  static Counter& evaluate_calls(const LayoutProblem& p) { return p.evaluate_calls_; }
  static Counter& evaluation_cache_hits(const LayoutProblem& p) { return p.evaluation_cache_hits_; }
  static Counter& decoder_evaluations(const LayoutProblem& p) { return p.decoder_evaluations_; }
  static Counter& feasible_evaluations(const LayoutProblem& p) { return p.feasible_evaluations_; }
  static Counter& decoded_items(const LayoutProblem& p) { return p.decoded_items_; }
  static Counter& resumed_items(const LayoutProblem& p) { return p.resumed_items_; }
  static Counter& first_certified_evaluation(const LayoutProblem& p) { return p.first_certified_evaluation_; }
  static std::atomic<std::int64_t>& last_progress_report_ns(const LayoutProblem& p) {
    return p.last_progress_report_ns_;
  }
  static std::atomic<bool>& native_repair_started(const LayoutProblem& p) { return p.native_repair_started_; }
  static std::atomic<bool>& primary_certified(const LayoutProblem& p) { return p.primary_certified_; }
  static Counter& counter(const LayoutProblem& p, LayoutCounter c) { return p.counters_[static_cast<std::size_t>(c)]; }
  static auto& evaluation_cache(const LayoutProblem& p) { return p.evaluation_cache_; }
  static auto& decode_trails(const LayoutProblem& p) { return p.decode_trails_; }
};

}  // namespace nesting::rect_refined
