// The box operators as the engine sees them: operator kinds become candidate
// moves (guided relocations or the generators' moves), moves and programs
// become learning keys, two programs get a distance, and the random kick,
// the repair windows and the crossover children of programs are made and
// evaluated here through the problem's decode cache.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "packing_box_refined/objective.hpp"
#include "operators.hpp"
#include "refined_engine/operator_keys.hpp"

namespace nesting {

using refined::OperatorKind;
using refined::OperatorTag;

// One candidate move for the engine.
struct BoxMoveEntry {
  BoxMove move;
  std::uint64_t weight = 100;
  OperatorKind kind;
  bool operator==(const BoxMoveEntry&) const = default;
};

// A neighbourhood entry: its subject is a copy id.
struct BoxGuide {
  std::uint64_t subject = 0;
  std::uint64_t weight = 0;
  std::uint16_t kind = 0;
};

// The engine's step words that the box hooks read: the step counter and the
// word that follows it.
struct BoxStepWords {
  std::uint64_t step = 0;
  std::uint64_t following = 0;
};

// xorshift64* state, advanced in place; a zero seed starts from the golden ratio.
struct BoxGenerator {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  static BoxGenerator seeded(std::uint64_t seed) { return {seed == 0 ? 0x9e3779b97f4a7c15ULL : seed}; }
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545f4914f6cdd1dULL;
  }
};

inline constexpr std::uint8_t kRepairOrigin = 2;
inline constexpr std::uint8_t kRecombinationOrigin = 3;

// An evaluated program handed back to the engine by repair or recombination.
struct BoxCandidate {
  BoxProgram program;
  SharedBoxLayout layout;  // null when nothing decoded
  BoxObjectiveKey key;
  OperatorKind kind;
  std::uint8_t origin = 0;
  std::vector<std::uint64_t> context;  // the request's words, unchanged
};

inline constexpr std::uint64_t kNativeRebuildMoveKey = 0x15e8a3188e616012ULL;

void apply_box_move(BoxRefinedProblem& problem, const BoxProgram& program, OperatorKind kind,
                    const std::optional<BoxGuide>& guide, std::vector<BoxMoveEntry>& moves, const BoxStepWords& step);
std::uint64_t box_move_context_key(const BoxRefinedProblem& problem, const BoxMove& move);
void box_learning_context(const BoxProgram& program, std::vector<std::uint64_t>& keys);
std::uint64_t program_distance(const BoxRefinedProblem& problem, const BoxProgram& a, const BoxProgram& b);

// The stop test of the kick, repair windows and crossover: the calculation's
// stop test or an exhausted budget.
bool box_search_should_stop(BoxRefinedProblem& problem);

struct KickedProgram {
  BoxProgram program;
  bool changed = false;
};
KickedProgram kick_box_program(BoxRefinedProblem& problem, BoxProgram program, std::uint64_t strength,
                               BoxGenerator& generator, const BoxStepWords& step);

void window_repair_programs(BoxRefinedProblem& problem, const BoxProgram& program, std::uint64_t attempts,
                            std::uint64_t window, const std::vector<std::uint64_t>& context,
                            std::vector<BoxCandidate>& out);
void crossover_box_programs(BoxRefinedProblem& problem, const BoxProgram& a, const BoxProgram& b,
                            std::uint64_t children, const std::vector<std::uint64_t>& context,
                            std::vector<BoxCandidate>& out, BoxGenerator& generator);

}  // namespace nesting
