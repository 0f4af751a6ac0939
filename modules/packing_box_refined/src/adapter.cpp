// The move adapter between the engine and the box operators (see
// adapter.hpp).
#include "adapter.hpp"

#include <algorithm>
#include <unordered_set>

#include "packing_box/geometry.hpp"
#include "canonical.hpp"
#include "hashing.hpp"

namespace nesting {
namespace {

// Turns operator kinds into candidate moves, reduces moves and programs to hash keys for learning,
// and builds new programs by kicks, repair windows and crossover. New programs are put into
// canonical form before they are compared, so programs that differ only in which identical copy
// stands where count as one. Repair and crossover drop duplicates first and then decode the rest
// through the problem's cache, while a kick returns its program undecoded. These three test for a
// stop before they start, and the two that loop test again on each round.
constexpr std::array<std::uint8_t, 6> kRepairRules{9, 3, 10, 4, 11, 5};

// Indexes without a check, so callers must first make sure that the copy is below copy_count().
const BoxItem& copy_item(const BoxRefinedProblem& problem, std::uint64_t copy) {
  return problem.project().items[problem.copy_item_types()[copy]];
}

// Twice the ratio of longest to shortest side, in whole numbers and capped at 8: a cube gives 2,
// 30 x 20 x 10 gives 60 / 10 = 6. The shortest side is raised to 1 to avoid dividing by zero.
std::uint64_t aspect_bucket(const BoxRefinedProblem& problem, std::uint64_t copy) {
  if (copy >= problem.copy_count()) return 0;
  const Dimensions& d = copy_item(problem, copy).dimensions;
  const std::uint64_t hi = std::max({d.x, d.y, d.z});
  const std::uint64_t lo = std::max<std::uint64_t>(std::min({d.x, d.y, d.z}), 1);
  return std::min<std::uint64_t>(saturating_mul(2, hi) / lo, 8);
}

// The order of u and v matters to the hash, so callers with an unordered pair must sort it first.
std::uint64_t context_key(std::uint64_t seed, std::uint64_t u, std::uint64_t v, std::uint64_t a) {
  Fnv64 f{seed};
  f.word(u);
  f.word(v);
  return (f.h ^ a) * kKeyMixer;
}

BoxCandidate evaluated(BoxRefinedProblem& problem, BoxProgram program, std::uint8_t origin,
                       const std::vector<std::uint64_t>& context) {
  SharedBoxLayout layout = decode_box_program_cached(problem, program);
  const BoxObjectiveKey key = layout ? box_objective_key(*layout) : worst_box_objective_key();
  // The program may be moved only now, after the decode has read it. A null layout carries the
  // worst key, so it cannot outrank a decoded one.
  return BoxCandidate{std::move(program), std::move(layout), key, OperatorKind::adapter(4), origin, context};
}

}  // namespace

bool box_search_should_stop(BoxRefinedProblem& problem) {
  return box_stop_requested(problem) || box_budget_exhausted(problem);
}

void apply_box_move(BoxRefinedProblem& problem, const BoxProgram& program, OperatorKind kind,
                    const std::optional<BoxGuide>& guide, std::vector<BoxMoveEntry>& moves, const BoxStepWords& step) {
  const std::uint16_t c = kind.tag == static_cast<std::uint16_t>(OperatorTag::Adapter) ? kind.index : 4;
  std::vector<BoxMove> produced;
  // A guide whose subject is no valid copy is ignored, and the operator's own generator is used
  // instead.
  if (guide && guide->subject < problem.copy_count()) {
    const std::uint64_t d = guide->subject;
    const auto& order = program.copy_order;
    // A subject absent from the order gives q equal to the order's size.
    const std::uint64_t q = static_cast<std::uint64_t>(std::find(order.begin(), order.end(), d) - order.begin());
    const auto targets = relocation_targets(q, order.size());
    const std::uint8_t g = program.placement_rule;
    // Maps the current rule to one of 9, 10 or 11; rule 4, for example, gives 4 % 3 + 9 = 10.
    const std::uint8_t g2 = static_cast<std::uint8_t>((g % 3) + 9);
    for (std::uint64_t o = 0; o < 4; ++o) {
      // Takes four neighbouring entries of the seven, wrapping round: step 5 reads 5, 6, 0 and 1.
      // Later steps thus reach the targets left out here.
      const std::uint64_t target = targets[(step.step + o) % 7];
      // Moving a copy to its own position changes nothing, so fewer than four moves may result.
      if (target == q) continue;
      const bool with_rule = c == 4;
      // Only operator 4 attaches a rule, alternating between g2 and the current one. The
      // alternation follows o, so a skipped target does not shift it.
      produced.push_back({BoxMoveTag::Relocate, static_cast<std::uint8_t>(with_rule),
                          with_rule ? (o % 2 == 0 ? g2 : g) : std::uint8_t{0}, d, target});
    }
  } else {
    produced = apply_box_operator(problem, program, c);
  }
  const OperatorKind tagged = c == 4 ? OperatorKind::guided() : OperatorKind::adapter(c);
  // Index 4 under any kind but Adapter is the guided relocation operator.
  for (const BoxMove& m : produced) moves.push_back(BoxMoveEntry{m, 100, tagged});
}

// Moves alike in shape and target region get the same key on purpose, so that what is learned from
// one applies to the others.
std::uint64_t box_move_context_key(const BoxRefinedProblem& problem, const BoxMove& move) {
  switch (move.tag) {
    case BoxMoveTag::SetOrientation: {
      if (move.a >= problem.copy_count()) return context_key(0xeaa6d41875e4f35fULL, 0, 0, 0);
      const BoxItem& item = copy_item(problem, move.a);
      // A choice past the end is read as the last orientation.
      const BoxOrientation o = item.orientations[std::min<std::size_t>(move.b, item.orientations.size() - 1)];
      const Dimensions e = oriented_size(item.dimensions, o);
      // Counts how many of x and y are shorter than z, from 0 to 2; 10 x 20 x 30 gives 2.
      const std::uint64_t lower = (e.x < e.z ? 1 : 0) + (e.y < e.z ? 1 : 0);
      return context_key(0xeaa6d41875e4f35fULL, aspect_bucket(problem, move.a), lower, e.x < e.y ? 1 : 0);
    }
    case BoxMoveTag::SwapContainers:
      // Sorting the pair gives a swap of 2 and 5 the same key as a swap of 5 and 2.
      return context_key(0xea8f0a1875d0bd40ULL, std::min(move.a, move.b), std::max(move.a, move.b), 0);
    case BoxMoveTag::SetRule: return context_key(0xeaa36e1875e21036ULL, 0, move.first, 0);
    case BoxMoveTag::Relocate: {
      const std::uint64_t n = std::max<std::uint64_t>(problem.copy_count(), 1);
      // The quarter of the order the copy moves to: position 7 of 10 gives 28 / 10 = 2. n is at
      // least 1 so that an empty problem does not divide by zero.
      const std::uint64_t part = saturating_mul(4, move.b) / n;
      if (move.first == 1) return context_key(0xea92701875d3a069ULL, aspect_bucket(problem, move.a), part, move.second);
      return context_key(0xea9ca21875dc49e4ULL, aspect_bucket(problem, move.a), part, 6);
    }
    case BoxMoveTag::SwapCopies: {
      const std::uint64_t x = aspect_bucket(problem, move.a);
      const std::uint64_t y = aspect_bucket(problem, move.b);
      // Shares its seed with relocations that carry no rule; the last word, 0 here and 6 there,
      // separates the two.
      return context_key(0xea9ca21875dc49e4ULL, std::min(x, y), std::max(x, y), 0);
    }
    case BoxMoveTag::NativeRebuild: return kNativeRebuildMoveKey;
  }
  return kNativeRebuildMoveKey;
}

// Appends one key per copy's orientation choice and one per neighbouring pair in the order, so {4,
// 1, 7} adds the pairs (4, 1) and (1, 7). The pairs are directed.
void box_learning_context(const BoxProgram& program, std::vector<std::uint64_t>& keys) {
  for (std::size_t i = 0; i < program.orientation_choices.size(); ++i) {
    Fnv64 f;
    f.byte(3);
    f.word(i);
    f.word(program.orientation_choices[i]);
    keys.push_back(f.h);
  }
  const auto& order = program.copy_order;
  // Written as p + 1 < size because size - 1 would wrap round on an empty order.
  for (std::size_t p = 0; p + 1 < order.size(); ++p) {
    Fnv64 f{0x5a659eb1bc45bd31ULL};
    f.word(order[p]);
    f.word(order[p + 1]);
    keys.push_back(f.h);
  }
}

// Sums how far each copy is displaced, then adds one for each differing orientation, container
// position and the rule. Orders {0, 1, 2} and {2, 0, 1} are 1 + 1 + 2 = 4 apart.
std::uint64_t program_distance(const BoxRefinedProblem& problem, const BoxProgram& a_in, const BoxProgram& b_in) {
  const BoxProgram a = canonicalize_box_program(problem.project().items, a_in);
  const BoxProgram b = canonicalize_box_program(problem.project().items, b_in);
  std::vector<std::uint64_t> position_b(problem.copy_count(), 0);
  for (std::size_t i = 0; i < b.copy_order.size(); ++i) {
    if (b.copy_order[i] < position_b.size()) position_b[b.copy_order[i]] = i;
  }
  std::uint64_t distance = 0;
  for (std::size_t i = 0; i < a.copy_order.size(); ++i) {
    const std::uint64_t c = a.copy_order[i];
    // A copy id outside the problem counts as not displaced.
    const std::uint64_t j = c < position_b.size() ? position_b[c] : i;
    distance = saturating_add(distance, i > j ? i - j : j - i);
  }
  const auto differing = [](const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y) {
    std::uint64_t n = 0;
    // Only the common length is compared; extra entries in the longer list add nothing.
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) n += x[i] != y[i] ? 1 : 0;
    return n;
  };
  distance = saturating_add(distance, differing(a.orientation_choices, b.orientation_choices));
  distance = saturating_add(distance, differing(a.container_order, b.container_order));
  return saturating_add(distance, a.placement_rule != b.placement_rule ? 1 : 0);
}

KickedProgram kick_box_program(BoxRefinedProblem& problem, BoxProgram program, std::uint64_t strength,
                               BoxGenerator& generator, const BoxStepWords& step) {
  if (strength == 0) return {std::move(program), false};
  if (box_search_should_stop(problem)) return {std::move(program), false};
  const BoxProgram before = program;
  // Mode 0 reshuffles the whole order and redraws each orientation, whatever the strength. The
  // other two modes make up to strength relocations and redraw about a third of the orientations.
  const std::uint64_t mode = (step.step + step.following) % 3;
  std::vector<std::uint64_t>& order = program.copy_order;
  const std::uint64_t len = order.size();
  if (mode != 0) {
    if (len > 1) {
      for (std::uint64_t r = 0; r < std::min(len, strength); ++r) {
        const std::uint64_t x = generator.next();
        const std::uint64_t y = generator.next();
        const std::uint64_t moved = order[x % len];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(x % len));
        // After the erase, len - 1 entries remain, so y % len is a valid place in each case, with
        // len - 1 meaning the end.
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(y % len), moved);
      }
    }
  } else if (len > 1) {
    // A Fisher-Yates shuffle; the guard above keeps len - 1 from wrapping on an empty order.
    for (std::uint64_t i = len - 1; i >= 1; --i) std::swap(order[i], order[generator.next() % (i + 1)]);
  }
  program.placement_rule = static_cast<std::uint8_t>(generator.next() % 12);
  for (std::size_t i = 0; i < program.orientation_choices.size() && i < problem.copy_count(); ++i) {
    const std::uint64_t n = copy_item(problem, i).orientations.size();
    if (mode != 0) {
      // The number of draws depends on the outcome and on the item, so altering a condition here
      // changes the rest of the sequence for a given seed.
      if (generator.next() % 3 == 0) program.orientation_choices[i] = n <= 1 ? 0 : generator.next() % n;
    } else {
      program.orientation_choices[i] = n > 1 ? generator.next() % n : 0;
    }
  }
  if (program.container_order.size() > 1) {
    const std::uint64_t k = program.container_order.size();
    const std::uint64_t x = generator.next();
    const std::uint64_t y = generator.next();
    std::swap(program.container_order[x % k], program.container_order[y % k]);
  }
  program = canonicalize_box_program(problem.project().items, program);
  // A kick that merely exchanged identical copies has distance 0 and is reported as unchanged.
  const bool changed = program_distance(problem, before, program) != 0;
  return {std::move(program), changed};
}

void window_repair_programs(BoxRefinedProblem& problem, const BoxProgram& program, std::uint64_t attempts,
                            std::uint64_t window, const std::vector<std::uint64_t>& context,
                            std::vector<BoxCandidate>& out) {
  if (attempts == 0 || box_search_should_stop(problem)) return;
  const std::vector<std::uint64_t> focus = focus_copies(problem, program);
  const std::uint64_t h = focus.size();
  // With no focus copies w is 0, the inner loop does not run, and the remainder by h is not
  // evaluated.
  const std::uint64_t w = std::min<std::uint64_t>(h, std::max<std::uint64_t>(window, 1));
  std::unordered_set<BoxProgram, BoxProgramHash> seen;
  for (std::uint64_t i = 0; i < attempts; ++i) {
    if (box_search_should_stop(problem)) return;
    std::vector<std::uint64_t> front;
    std::unordered_set<std::uint64_t> taken;
    for (std::uint64_t j = 0; j < w; ++j) {
      // The window slides by one each attempt: focus {5, 2, 8} with width 2 gives 5 2, then 2 8,
      // then 8 5.
      const std::uint64_t c = focus[(i + j) % h];
      // Copies missing from the order are left out and repeats are taken once, so the new order
      // holds the same copies as the old.
      if (std::find(program.copy_order.begin(), program.copy_order.end(), c) != program.copy_order.end() &&
          taken.insert(c).second) {
        front.push_back(c);
      }
    }
    BoxProgram next = program;
    next.copy_order = front;
    for (std::uint64_t c : program.copy_order) {
      if (!taken.contains(c)) next.copy_order.push_back(c);
    }
    next.placement_rule = kRepairRules[i % 6];
    next = canonicalize_box_program(problem.project().items, next);
    // Tested before decoding, so a repeat costs no decode.
    if (next == program || !seen.insert(next).second) continue;
    out.push_back(evaluated(problem, std::move(next), kRepairOrigin, context));
  }
}

void crossover_box_programs(BoxRefinedProblem& problem, const BoxProgram& a, const BoxProgram& b,
                            std::uint64_t children, const std::vector<std::uint64_t>& context,
                            std::vector<BoxCandidate>& out, BoxGenerator& generator) {
  const std::uint64_t len = a.copy_order.size();
  if (len <= 1 || children == 0 || box_search_should_stop(problem)) return;
  std::unordered_set<BoxProgram, BoxProgramHash> seen;
  for (std::uint64_t j = 0; j < children; ++j) {
    if (box_search_should_stop(problem)) return;
    // Lies between 1 and len - 1, so the prefix is neither empty nor the whole order. Length 2 has
    // one possible cut and draws no number.
    const std::uint64_t cut = len == 2 ? 1 : generator.next() % (len - 1) + 1;
    BoxProgram child;
    child.copy_order.assign(a.copy_order.begin(), a.copy_order.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::unordered_set<std::uint64_t> prefix(child.copy_order.begin(), child.copy_order.end());
    child.orientation_choices = a.orientation_choices;
    // The rest follows in b's order along with b's orientations. With a {0, 1, 2, 3}, b {3, 1, 0,
    // 2} and a cut of 2, the child is {0, 1, 3, 2}.
    for (std::uint64_t c : b.copy_order) {
      if (prefix.contains(c)) continue;
      child.copy_order.push_back(c);
      if (c < child.orientation_choices.size() && c < b.orientation_choices.size()) {
        child.orientation_choices[c] = b.orientation_choices[c];
      }
    }
    child.container_order = b.container_order;
    // Even children take b's rule and odd ones a's, while the container order comes from b for
    // both.
    child.placement_rule = j % 2 == 1 ? a.placement_rule : b.placement_rule;
    child = canonicalize_box_program(problem.project().items, child);
    if (child == a || child == b || !seen.insert(child).second) continue;
    out.push_back(evaluated(problem, std::move(child), kRecombinationOrigin, context));
  }
}

}  // namespace nesting
