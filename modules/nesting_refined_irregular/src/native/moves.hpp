// The native problem's moves: the operator menu a state offers the engine,
// the native move record with its application to a state, the rebuild of
// named sheets, and the seed-states hook that improves a state by budgeted
// single-sheet rebuilds. Every change of a state comes from a rebuild path
// of the bin rebuilder or from a native candidate search; nothing here
// reports an error: a move that yields nothing leaves the state as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "native/native_problem.hpp"
#include "refined_engine/operator_keys.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::poly_refined {

using refined::OperatorKind;

// The operators of the native menu: Adapter 210 (last sheet), 211 (small
// sheet), 212 (harvested pool), 213 (large sheets), 214 (sheet pair), 215
// (stored price hint), and Guided.
inline constexpr std::uint16_t kNativeLastBin = 210;
inline constexpr std::uint16_t kNativeSmallBin = 211;
inline constexpr std::uint16_t kNativePool = 212;
inline constexpr std::uint16_t kNativeBinGroup = 213;
inline constexpr std::uint16_t kNativeBinPair = 214;
inline constexpr std::uint16_t kNativeStoredHint = 215;

enum class NativeMoveKind : std::uint8_t { RebuildListed, Expand, RebuildChosen, RebuildSized, RebuildPair, RebuildLast };

// One native move. `hint` is set for RebuildListed, `guide` for Expand; the
// rebuild variants name one sheet (`bin`) or two (`bin`, `second_bin`) and
// the geometry mode of the rebuild.
struct NativeMove {
  NativeMoveKind kind = NativeMoveKind::RebuildChosen;
  std::optional<NativePriceHint> hint;
  std::optional<NativePolygonState> guide;
  u64 bin = 0;
  u64 second_bin = 0;
  std::int32_t mode = 0;
  u64 priority = 0;
  OperatorKind op;
};

NativeMove rebuild_move(NativeMoveKind kind, u64 bin, std::int32_t mode, u64 priority, OperatorKind op);
NativeMove pair_move(u64 first, u64 second, std::int32_t mode, u64 priority, OperatorKind op);

// The outcome codes of a move: the state was replaced, or left unchanged.
inline constexpr std::uint16_t kMoveReplaced = 8;
inline constexpr std::uint16_t kMoveUnchanged = 10;

// True when the search budget holds more than the reserve.
bool native_budget_remains_with_reserve(const IrregularNativeProblem& p);
// limit - used of the search budget (0 when used exceeds the limit).
u64 native_search_remaining(const IrregularNativeProblem& p);

std::vector<OperatorKind> irregular_native_neighbourhood(const IrregularNativeProblem& p, const IrregularNativeState& s);

// Applies one move; on kMoveReplaced `s` holds the new state.
std::uint16_t irregular_native_expand(const IrregularNativeProblem& p, IrregularNativeState& s, const NativeMove& move);

// Rebuilds the named sheets around all others (the state's sheet count as
// the bin limit, no hint).
std::optional<IrregularNativeState> rebuild_named_bins(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                                       const std::vector<u64>& bins, std::int32_t mode,
                                                       std::uint8_t budget_class);

// A sheet of 9 or more placements goes through the sub-instance, a smaller
// one through the rebuild of named sheets.
std::optional<IrregularNativeState> rebuild_one_bin(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                                    u64 bin, std::int32_t mode, std::uint8_t budget_class);
// Two sheets of 65 or more placements together go through the sub-instance.
std::optional<IrregularNativeState> rebuild_bin_pair(const IrregularNativeProblem& p, const IrregularNativeState& s,
                                                     u64 first, u64 second, std::int32_t mode,
                                                     std::uint8_t budget_class);

// The signed gain of `next` over `current`: 1 for a change in validity,
// parts, cost or sheets; the utilisation or offcut difference; else the sign
// of the full comparison.
std::int64_t native_objective_gain(const IrregularObjectiveSummary& next, const IrregularObjectiveSummary& current);

// What the seed-states hook reports besides the state.
struct NativeSeedStatistics {
  std::optional<std::int64_t> best_gain;
  u64 attempts = 0;
  u64 improvements = 0;
  u64 failures = 0;
};

struct NativeSeedStep {
  u64 attempts = 0;                    // the step budget's attempt count
  std::optional<u64> evaluation_limit;  // bounded when present
  u64 round = 0;
  u64 position = 0;
  OperatorKind kind;
};

struct NativeSeedResult {
  IrregularNativeState state;
  NativeSeedStatistics statistics;
};

// Improves the state by single-sheet rebuilds for the kinds Local and
// Kick; any other kind gives the state back unchanged.
NativeSeedResult irregular_native_seed_states(const IrregularNativeProblem& p, IrregularNativeState state,
                                              const NativeSeedStep& step);

}  // namespace nesting::poly_refined
