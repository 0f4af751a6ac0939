// The program local search (see local_search.hpp).
#include "local_search.hpp"

#include "adapter.hpp"
#include "packing_box_refined/objective.hpp"
#include "operators.hpp"

namespace nesting {
namespace {

// Improves a program by trying single moves and keeping the best result of each pass. A pass walks
// this cycle from a start that depends on the context, gets one move at a time from an operator,
// applies it to a copy of the current program and scores the decoded layout. The program changes
// only between passes, so all candidates of one pass start from the same program.
constexpr std::array<std::uint16_t, 5> kCycle{4, 2, 1, 3, 5};

std::uint16_t move_family(const BoxMove& m) {
  switch (m.tag) {
    case BoxMoveTag::SwapCopies: return 1;
    case BoxMoveTag::SetOrientation: return 2;
    case BoxMoveTag::SetRule: return 3;
    // A relocation that also sets the rule belongs to operator 4; a plain one shares family 1 with
    // the copy swaps, as both come from operator 1.
    case BoxMoveTag::Relocate: return m.first == 1 ? 4 : 1;
    case BoxMoveTag::SwapContainers: return 5;
    case BoxMoveTag::NativeRebuild: return 0;
  }
  return 0;
}

BoxObjectiveKey key_of(BoxRefinedProblem& problem, const BoxProgram& program) {
  const SharedBoxLayout layout = decode_box_program_cached(problem, program);
  // A program without a layout gets the worst key, so it can never replace the current one.
  return layout ? box_objective_key(*layout) : worst_box_objective_key();
}

}  // namespace

BoxLocalSearchResult local_search_box_program(BoxRefinedProblem& problem, BoxProgram program,
                                              const BoxLocalSearchLimits& limits,
                                              const BoxLocalSearchContext& context) {
  BoxLocalSearchResult out;
  if (limits.local_budget == 0 || (limits.evaluation_cap && *limits.evaluation_cap == 0) ||
      box_search_should_stop(problem)) {
    out.best_program = std::move(program);
    return out;
  }
  const std::uint64_t passes = std::min<std::uint64_t>(limits.local_budget, 2);
  const std::uint64_t per_pass = context.mode == 4 ? 8 : 2;
  const std::uint64_t offset = context.first_position + context.second_position;
  const std::uint64_t d0 = box_decodes_charged(problem);
  auto& [evaluations, improving, rejected] = out.closing_values;

  BoxObjectiveKey current_key = key_of(problem, program);
  // The starting program counts towards the cap, so a cap of 1 leaves no room for a candidate.
  evaluations = 1;
  for (std::uint64_t p = 0; p < passes; ++p) {
    if (box_search_should_stop(problem)) break;
    std::optional<std::pair<BoxProgram, BoxObjectiveKey>> best;
    std::uint64_t n = 0;
    bool pass_over = false;
    for (std::uint64_t j = 0; j < 5 && !pass_over && n < per_pass; ++j) {
      // With offset 3 the first pass asks operators 3, 5, 4, 2, 1, and the second starts one step
      // later, at 5.
      const std::uint16_t op = kCycle[(offset + p + j) % 5];
      for (int attempt = 0; attempt < 2; ++attempt) {
        if (box_search_should_stop(problem) || (limits.evaluation_cap && evaluations >= *limits.evaluation_cap)) {
          pass_over = true;
          break;
        }
        const std::vector<BoxMove> moves = apply_box_operator(problem, program, op);
        if (moves.empty() || moves.front().tag == BoxMoveTag::NativeRebuild) break;
        BoxProgram candidate = program;
        // A move that changes nothing uses up an attempt but no evaluation.
        if (!apply_move_to_program(problem, candidate, moves.front())) continue;
        const BoxObjectiveKey key = key_of(problem, candidate);
        ++evaluations;
        ++out.family_evaluations[move_family(moves.front())];
        ++n;
        if (box_key_better(current_key, key) && (!best || box_key_better(best->second, key))) {
          best.emplace(std::move(candidate), key);
        } else {
          // A candidate that was the pass's best and is later overtaken is not counted as
          // rejected.
          ++rejected;
        }
        if (n >= per_pass) {
          pass_over = true;
          break;
        }
      }
    }
    // A pass without an improvement ends the search, even if another pass is allowed.
    if (!best) break;
    program = std::move(best->first);
    current_key = best->second;
    ++improving;
  }
  problem.local_decodes.fetch_add(box_decodes_charged(problem) - d0);
  out.best_program = std::move(program);
  return out;
}

}  // namespace nesting
