// The operators of the sheet search and the machinery they share: the
// neighbourhood that offers operators for a state, the refill request (which
// sheets to refill and how) planned for one scheduled operator, the carrying
// out of a request through the sheet fill or the obstacle refills, the
// memories that keep the search from repeating itself (refill attempts,
// remembered fills, seen transitions) and the engine's rebuild-suffix step,
// a randomised refill of neighbouring sheets. Nothing here changes a state
// in place; every refusal or failure yields no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sheet_search/sheet_search_problem.hpp"
#include "refined_engine/problem.hpp"

namespace nesting::rect_refined {

// Adapter indices of the sheet search's operators.
inline constexpr std::uint16_t kRefillPairOperator = 221;        // sheet i with sheet i+1 (the last with sheet 0)
inline constexpr std::uint16_t kRefillRememberedOperator = 222;  // the sheets the state's own fill emptied
inline constexpr std::uint16_t kSheetImportOperator = 223;
inline constexpr std::uint16_t kSeedFillOperator = 224;
inline constexpr std::uint16_t kSaveSheetRepairOperator = 225;
inline constexpr std::uint16_t kObstacleRepairOperator = 229;
inline constexpr std::uint16_t kEscalatedRepairOperator = 230;

// A group of sheets with fewer parts than this is refilled without the attempt test.
inline constexpr std::uint64_t kSmallGroupParts = 9;

struct RefillRequest {
  std::vector<std::size_t> sheets;  // ascending, without duplicates
  std::uint64_t mode_value = 0;     // the fill mode's skyline queue size; enters the action key only
  std::uint64_t action_key = 0;
  bool reuse_prices = false;  // refill from the remembered fill of exactly these sheets
  bool allow_large = false;   // the fill may place nine or more parts
  SheetFillMode fill_mode = SheetFillMode::WideCorrection;
  std::uint64_t weight = 0;  // 4, or 0 with reuse_prices
  refined::OperatorKind op{};
  bool operator==(const RefillRequest&) const = default;
};

// How many placements an obstacle refill frees: 2, 4 or 8 by the refill scale.
std::uint64_t victim_limit(const SheetSearchProblem& problem);

// The neighbourhood hook: at most Guided, Adapter 221 and Adapter 222, in that order.
std::vector<refined::OperatorKind> sheet_search_neighbourhood(const SheetSearchProblem& problem,
                                                              const SheetSearchState& state);

// Appends the requests of one scheduled operator (none, or one).
void plan_refill_requests(const SheetSearchProblem& problem, const SheetSearchState& state, refined::OperatorKind op,
                          std::optional<std::size_t> chosen_sheet, const refined::SeedContext& context,
                          std::vector<RefillRequest>& out);

// Carries out one request; a new state or none.
std::optional<SheetSearchState> run_refill_request(const SheetSearchProblem& problem, const SheetSearchState& state,
                                                   const RefillRequest& request, bool allow_extra_sheet);

// True when a refill of these sheets (k = 1 one sheet, k = 2 a pair) is still
// allowed and has not been tried; records nothing.
bool refill_attempt_is_fresh(const SheetSearchProblem& problem, const SheetSearchState& state,
                             std::vector<std::size_t> sheets, std::uint32_t k);

// The remembered fill of the state's plan (for exactly these emptied sheets
// when a list is given), newest first, else the state's own plan key.
std::optional<std::pair<SheetPlanKey, SharedPrices>> remembered_fill(
    const SheetSearchProblem& problem, const SheetSearchState& state,
    const std::optional<std::vector<std::uint64_t>>& removed_sheets);

// True when the transition (before, after) had not been seen; the memory is
// emptied first once it holds more than 8191 pairs.
bool record_transition(const SheetSearchProblem& problem, const SheetSearchState& before,
                       const SheetSearchState& after);

// The rebuild-suffix hook: a pair refill extended to min(suffix + 1, n)
// sheets drawn at random. Returns the state and 1 when it was rebuilt, else
// the input state and 0. `rng` is the engine's random word, advanced in place.
std::pair<SheetSearchState, std::uint64_t> sheet_search_rebuild_suffix(const SheetSearchProblem& problem,
                                                                       SheetSearchState state, std::uint64_t suffix,
                                                                       std::uint64_t& rng,
                                                                       const refined::SeedContext& context);

}  // namespace nesting::rect_refined
