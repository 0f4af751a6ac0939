// Rows of the operator statistics and the prior statistics a worker may
// start from. Rows are plain counters; a new row is all zero.
#pragma once

#include <array>
#include <map>

#include "refined_engine/operator_keys.hpp"

namespace nesting::refined {

struct OperatorKindStats {
  u64 applied = 0;
  u64 start_beat_parent = 0;
  u64 beat_parent = 0;
  u64 scheduled = 0;
  u64 credited = 0;
  friend bool operator==(const OperatorKindStats&, const OperatorKindStats&) = default;
};

struct PhaseStats {
  u128 elapsed_ns = 0;
  u64 runs = 0;
  u64 produced = 0;
  u64 evaluated = 0;
  u64 start_beat_parent = 0;
  u64 beat_parent = 0;
  u64 scheduled = 0;
  u64 credited = 0;
  u64 changed = 0;
  u64 flagged = 0;
  friend bool operator==(const PhaseStats&, const PhaseStats&) = default;
};

void add_row(OperatorKindStats& into, const OperatorKindStats& row);
void add_row(PhaseStats& into, const PhaseStats& row);
void halve_row(OperatorKindStats& row);
void halve_row(PhaseStats& row);

using KindRows = std::map<OperatorKind, OperatorKindStats>;
using PhaseRows = std::map<SearchPhase, PhaseStats>;
using PhaseClassRows = std::map<PhaseClassKey, PhaseStats>;

// The worker's search counters: sixteen sampled counters in four groups
// (leaders 0, 5, 10 and 11), seven 128-bit sums and 66 counters. They are
// merged, scaled and carried as whole arrays; the slots the engine reads or
// writes by name are listed below, and every other slot is unused by the
// engine (zero unless a prior or a merge brings values in).
struct SearchCounters {
  std::array<u64, 16> sampled{};
  std::array<u128, 7> sums{};
  std::array<u64, 66> counters{};
  friend bool operator==(const SearchCounters&, const SearchCounters&) = default;
};

// Named places in the search counters used by the polish step and the
// candidate batches.
namespace search_counter {
// Sampled counters. Leaders are the slots whose largest value sets the
// scaling of all sixteen.
inline constexpr std::size_t kPolishTrials = 0;  // first group: the worker's polish-like steps
inline constexpr std::size_t kPolishSuccesses = 1;
inline constexpr std::size_t kOrdinaryTrials = 5;  // second group: its ordinary steps
inline constexpr std::size_t kOrdinarySuccesses = 6;
inline constexpr std::array<std::size_t, 4> kSampledLeaders{0, 5, 10, 11};
// Counters.
inline constexpr std::size_t kPolishRuns = 0;
inline constexpr std::size_t kExclusiveLockAcquisitions = 1;
inline constexpr std::size_t kPolishFlagged = 2;
inline constexpr std::size_t kPolishEmpty = 3;
inline constexpr std::size_t kSnapshotRequests = 4;
inline constexpr std::size_t kSnapshotDeclined = 5;
inline constexpr std::size_t kPolishNewCandidates = 6;
// Counter whose size sets how far the sampled counters are scaled down
// before the snapshot rates are formed; the engine reads it but never
// writes it (a prior or a merge may).
inline constexpr std::size_t kSnapshotScale = 33;
// Counters 7 to 32 and 34 to 65 are unused.
// Sums.
inline constexpr std::size_t kExclusiveLockWaitNs = 0;
inline constexpr std::size_t kPolishTimeNs = 1;
// Sums 2 to 6 are unused.
}  // namespace search_counter

struct OperatorPrior {
  std::array<u64, 16> sampled_counters{};
  u64 reserved = 0;
  KindRows prior_kinds;
  PhaseRows prior_phases;
  PhaseClassRows prior_phase_classes;
  friend bool operator==(const OperatorPrior&, const OperatorPrior&) = default;
};

}  // namespace nesting::refined
