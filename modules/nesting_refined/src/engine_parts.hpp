// The generic engine's run over one problem type, compiled in parts. A run
// instantiates the whole engine (worker set-up and finish, the round loop,
// candidate batches, member steps and kicks, intensification and the pool
// refresh) for its problem type; in one unit that made the module's two
// slowest compiles. For each of the module's two engine problems, a header
// (layout/engine_instances.hpp, sheet_search/engine_instances.hpp) declares
// these parts as instantiated elsewhere, and that problem's
// engine_part_*.cpp units instantiate one part each. Each macro takes the
// keyword (`extern template` or `template`) and the problem type.
#pragma once

#include <expected>
#include <vector>

#include "refined_engine/run.hpp"

// Worker set-up and finish.
#define NESTING_ENGINE_PART_WORKER(K, P)                                                                              \
  K refined::WorkerState<P> refined::init_refined_worker<P>(                                                          \
      const P&, const std::vector<P::State>&,                                                                         \
      const refined::RunPlan&, refined::u64, refined::MonoClock::time_point, refined::u64,                            \
      const refined::LearningModel*);                                                                                 \
  K refined::WorkerOutcome<P> refined::finish_refined_worker<P>(                                                      \
      refined::WorkerState<P>&&, const P&);

// The round loop with its kick round.
#define NESTING_ENGINE_PART_SEARCH(K, P)                                                                              \
  K std::expected<void, refined::EngineFailure> refined::refined_worker_search<P>(                                    \
      refined::WorkerState<P>&, const P&, refined::u64);

// Candidate batches.
#define NESTING_ENGINE_PART_BATCH(K, P)                                                                               \
  K refined::BatchOutput<P> refined::run_candidate_batch<P>(                                                          \
      const P&, std::vector<refined::BatchCandidate<P>>,                                                              \
      const refined::RunPlan&, refined::StopClock&, const refined::BatchContext&, refined::u64&,                      \
      const refined::LearningModel*, refined::WorkerStatistics&);

// Member steps and kicks: the operators applied to population members.
#define NESTING_ENGINE_PART_MEMBERS(K, P)                                                                             \
  K void refined::run_member_step<P>(                                                                                 \
      refined::WorkerState<P>&, const P&, const refined::RunPlan&,                                                    \
      refined::u64, refined::u64, std::vector<refined::BatchCandidate<P>>&,                                           \
      const refined::MemberOperators<P>&);                                                                            \
  K void refined::run_kick_operators<P>(                                                                              \
      refined::WorkerState<P>&, const P&, const refined::RunPlan&,                                                    \
      const refined::KickRound&, refined::u64, std::vector<refined::BatchCandidate<P>>&,                              \
      const refined::MemberOperators<P>&);

// Intensification and the pool refresh: the selections between batches.
#define NESTING_ENGINE_PART_SELECTION(K, P)                                                                           \
  K std::vector<refined::BatchCandidate<P>>                                                                           \
  refined::select_intensification_candidates<P>(                                                                      \
      const P&, std::vector<refined::BatchResult<P>>,                                                                 \
      const refined::SelectionArgs&, refined::WorkerStatistics&);                                                     \
  K std::expected<refined::PoolRefresh<P>, refined::EngineFailure>                                                    \
  refined::refresh_pool<P>(                                                                                           \
      const P&, const std::vector<refined::CandidateRecord<P>>&,                                                      \
      refined::PoolProvenanceMap<P>,                                                                                  \
      std::vector<refined::BatchResult<P>>,                                                                           \
      const refined::EliteArchive<P>&, const refined::PoolRefreshArgs&,                                               \
      refined::OperatorBudget&, refined::WorkerStatistics&);

#define NESTING_ENGINE_PARTS(K, P) \
  NESTING_ENGINE_PART_WORKER(K, P)  \
  NESTING_ENGINE_PART_SEARCH(K, P)  \
  NESTING_ENGINE_PART_BATCH(K, P)   \
  NESTING_ENGINE_PART_MEMBERS(K, P) \
  NESTING_ENGINE_PART_SELECTION(K, P)
