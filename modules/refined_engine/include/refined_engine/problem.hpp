// The problem interface of the engine: the operations every problem must
// supply (a C++ concept), the optional hooks with their defaults, and the
// records the engine exchanges with a problem's local searches.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <optional>
#include <utility>
#include <vector>

#include "refined_engine/learning_types.hpp"
#include "refined_engine/statistics.hpp"

namespace nesting::refined {

// Limits of one call of a problem's seed_states.
struct SeedLimits {
  std::optional<u64> evaluation_share;  // evaluations the call may spend
  std::optional<i64> band_limit;        // band worsening limit, handed through
  std::optional<u64> further_limit;     // never set by the candidate batches
  u64 steps = 0;
  u64 extra_steps = 0;
  u32 fraction_ppm = 0;
};

// Context of one call: 0 worker set-up, 1 to 3 batch phases, 4 worker finish.
struct SeedContext {
  u64 worker = 0;
  u64 round = 0;
  u64 slot = 0;
  u64 stagnation = 0;
  u64 seed = 0;
  u8 phase = 0;
};

template <class State>
struct SeedOutcome {
  State state;
  std::vector<LearningObservation> observations;
  u64 evaluations = 0;
  ProblemStatistics statistics;
};

// Required operations. One problem object serves a whole run and is shared
// read-only by all threads, so every operation must accept concurrent calls.
template <class P>
concept RefinedProblem = requires(const P& p, const typename P::State& s, typename P::State moved,
                                  const typename P::Objective& a, const typename P::Evaluation& e, u64 len,
                                  const SeedLimits& lim, const SeedContext& ctx,
                                  const std::vector<typename P::Move>& moves) {
  typename P::State;
  typename P::Objective;
  typename P::Evaluation;
  typename P::Move;
  { p.instance_signature() } -> std::convertible_to<u64>;
  { p.seed_states(std::move(moved), lim, ctx) } -> std::same_as<SeedOutcome<typename P::State>>;
  { p.evaluate(s) } -> std::convertible_to<typename P::Evaluation>;
  { p.objective(e) } -> std::convertible_to<typename P::Objective>;
  { p.objective_better(a, a) } -> std::convertible_to<bool>;
  { p.fingerprint(s) } -> std::convertible_to<u64>;
  { p.prefix_signature(s, len) } -> std::convertible_to<u64>;
  { p.clone_state(s) } -> std::same_as<typename P::State>;
  { p.elite_key(s) } -> std::convertible_to<std::vector<i64>>;
  { p.selection_features(s) } -> std::convertible_to<std::array<i64, 3>>;
  { p.operator_kinds(s, moves) } -> std::convertible_to<std::vector<OperatorKind>>;
};

// ---- Optional hooks, with the answer of a problem that does not offer them ----

// True when the problem's target is met; a problem without a target never stops a worker.
template <RefinedProblem P>
bool problem_target_reached(const P& p, const typename P::State& s) {
  if constexpr (requires { { p.target_reached(s) } -> std::convertible_to<bool>; }) {
    return p.target_reached(s);
  } else {
    return false;
  }
}

// Signed improvement of a over b; absent when not comparable or not offered.
template <RefinedProblem P>
std::optional<i64> problem_objective_delta(const P& p, const typename P::Objective& a, const typename P::Objective& b) {
  if constexpr (requires { { p.objective_delta(a, b) } -> std::convertible_to<std::optional<i64>>; }) {
    return p.objective_delta(a, b);
  } else {
    return std::nullopt;
  }
}

// Learning context keys of a state, sorted ascending without duplicates.
template <RefinedProblem P>
std::vector<u64> problem_learning_context(const P& p, const typename P::State& s) {
  std::vector<u64> keys;
  if constexpr (requires { p.learning_context(s, keys); }) p.learning_context(s, keys);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

template <RefinedProblem P>
std::optional<u64> problem_distance(const P& p, const typename P::State& a, const typename P::State& b) {
  if constexpr (requires { { p.distance(a, b) } -> std::convertible_to<std::optional<u64>>; }) {
    return p.distance(a, b);
  } else {
    return std::nullopt;
  }
}

template <RefinedProblem P>
std::vector<typename P::Move> problem_neighbourhood(const P& p, const typename P::State& s) {
  std::vector<typename P::Move> moves;
  if constexpr (requires { p.neighbourhood(s, moves); }) p.neighbourhood(s, moves);
  return moves;
}

template <RefinedProblem P>
std::optional<u64> problem_move_key(const P& p, const typename P::Move& m) {
  if constexpr (requires { { p.move_key(m) } -> std::convertible_to<std::optional<u64>>; }) {
    return p.move_key(m);
  } else {
    return std::nullopt;
  }
}

// The operators offered for a state, duplicates removed in order of first
// appearance; Guided alone when the problem offers none.
template <RefinedProblem P>
std::vector<OperatorKind> problem_operator_kinds(const P& p, const typename P::State& s,
                                                 const std::vector<typename P::Move>& moves) {
  std::vector<OperatorKind> raw = p.operator_kinds(s, moves);
  std::vector<OperatorKind> out;
  for (OperatorKind k : raw)
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  if (out.empty()) out.push_back(OperatorKind::guided());
  return out;
}

// ---- Records of evaluated states ----

// One evaluated state as the engine keeps it.
template <RefinedProblem P>
struct CandidateRecord {
  typename P::State state;
  typename P::Evaluation evaluation;
  u64 fingerprint = 0;
  u64 signature = 0;
  u64 ordinal = 0;
};

template <RefinedProblem P>
CandidateRecord<P> make_best_record(const P& p, const typename P::State& state, u64 prefix_length, u64 ordinal) {
  return CandidateRecord<P>{p.clone_state(state), p.evaluate(state), p.fingerprint(state),
                            p.prefix_signature(state, prefix_length), ordinal};
}

template <RefinedProblem P>
CandidateRecord<P> clone_record(const P& p, const CandidateRecord<P>& r) {
  return CandidateRecord<P>{p.clone_state(r.state), r.evaluation, r.fingerprint, r.signature, r.ordinal};
}

// The engine's three-way objective order: Less when a is better.
template <RefinedProblem P>
std::weak_ordering compare_objectives(const P& p, const typename P::Objective& a, const typename P::Objective& b) {
  if (p.objective_better(a, b)) return std::weak_ordering::less;
  if (p.objective_better(b, a)) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Total order of records: better first, then ordinal, then fingerprint.
template <RefinedProblem P>
std::weak_ordering compare_records(const P& p, const CandidateRecord<P>& a, const CandidateRecord<P>& b) {
  if (auto c = compare_objectives(p, p.objective(a.evaluation), p.objective(b.evaluation)); c != 0) return c;
  if (a.ordinal != b.ordinal) return a.ordinal <=> b.ordinal;
  return a.fingerprint <=> b.fingerprint;
}

}  // namespace nesting::refined
