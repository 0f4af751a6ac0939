// The seed phase (see seed_phase.hpp).
#include "seed_phase.hpp"

#include <unordered_set>

#include "adapter.hpp"
#include "canonical.hpp"
#include "initial_programs.hpp"
#include "physical.hpp"

namespace nesting {

// Builds the fixed part of the sample. The initial programs stay at the front, so the caller's
// start limit cuts variants before them, and front() remains the program whose layout solve has
// already cached. With fewer than two container types there is no order to vary. Repeats are
// possible, for instance when two rankings agree; run_box_seed_phase drops them.
std::vector<BoxProgram> box_start_programs(const BoxProject& project) {
  std::vector<BoxProgram> list = initial_box_programs(project);
  const std::size_t types = project.containers.size();
  if (types < 2) return list;
  // Copies, not references: the push_backs below may reallocate the list.
  const BoxProgram first = list.front();
  const BoxProgram last = list.back();
  std::vector<std::vector<std::uint64_t>> orders;
  if (types <= 3) {
    std::vector<std::uint64_t> base = first.container_order;
    enumerate_permutations(base, base.size(), 0, orders);
  } else {
    // From four types on, three ranked orders stand in for the permutations, whose number grows
    // factorially (4 types already have 24).
    for (ContainerRankMode mode :
         {ContainerRankMode::VolumePerCost, ContainerRankMode::CostPerWeightCapacity, ContainerRankMode::Volume}) {
      std::vector<std::uint64_t> order = first.container_order;
      rank_container_types(project, order, mode);
      orders.push_back(std::move(order));
    }
  }
  // Each order adds four programs, so the three ranked orders add 12.
  for (const auto& order : orders) {
    for (std::uint8_t rule : {3, 4, 5}) {
      BoxProgram v = first;
      v.container_order = order;
      v.placement_rule = rule;
      list.push_back(std::move(v));
    }
    BoxProgram flat = last;
    flat.container_order = order;
    list.push_back(std::move(flat));
  }
  return list;
}

BoxSeedPhaseOutput run_box_seed_phase(BoxRefinedProblem& problem, const BoxSeedPhaseParameters& parameters) {
  problem.stage_evaluation_limit.store(parameters.stage0_limit);
  set_stage_deadline(problem, problem.stop.deadline);

  const std::vector<BoxProgram> starts = box_start_programs(problem.project());
  std::unordered_set<BoxProgram, BoxProgramHash> taken;
  BoxSeedPhaseOutput out;
  for (const BoxProgram& program : starts) {
    // Tested before the insert, so a stop leaves no program marked as taken without being decoded.
    if (box_search_should_stop(problem) || out.evaluated_starts.size() >= parameters.start_count) break;
    if (!taken.insert(program).second) continue;
    // The result is ignored here: a refused program still counts as a start, and its null layout
    // is skipped when the seed states are built.
    decode_box_program_cached(problem, program);
    out.evaluated_starts.push_back(program);
  }
  // A stop before the first decode leaves the list empty, yet front() is used below.
  if (out.evaluated_starts.empty()) out.evaluated_starts.push_back(starts.front());

  BoxGenerator generator = BoxGenerator::seeded(parameters.seed);
  // Duplicates use up an attempt without adding a start, so a small order with few distinct
  // programs needs this bound; a cap of 96 allows 1920 attempts.
  const std::uint64_t attempts = saturating_mul(20, parameters.state_cap);
  const auto& copy_types = problem.copy_item_types();
  for (std::uint64_t attempt = 0; attempt < attempts; ++attempt) {
    if (box_search_should_stop(problem)) break;
    if (out.evaluated_starts.size() >= parameters.start_count || out.evaluated_starts.size() >= parameters.state_cap) break;
    BoxProgram p = out.evaluated_starts.front();
    const auto shuffle = [&](std::vector<std::uint64_t>& v) {
      // Fisher-Yates: position i - 1 swaps with one in 0..i - 1. Lists of zero or one entry draw
      // nothing, so the draw order, and with it the result for a seed, depends on the sizes.
      for (std::size_t i = v.size(); i >= 2; --i) std::swap(v[i - 1], v[generator.next() % i]);
    };
    shuffle(p.copy_order);
    for (std::size_t c = 0; c < p.orientation_choices.size(); ++c) {
      const std::uint64_t n = problem.project().items[copy_types[c]].orientations.size();
      // With fewer than two orientations no number is drawn, which also avoids a modulo by zero.
      p.orientation_choices[c] = n >= 2 ? generator.next() % n : 0;
    }
    shuffle(p.container_order);
    p.placement_rule = static_cast<std::uint8_t>(generator.next() % 12);
    // Canonical form comes before the duplicate test, so draws that differ only in spelling count
    // once.
    p = canonicalize_box_program(problem.project().items, p);
    if (!taken.insert(p).second) continue;
    decode_box_program_cached(problem, p);
    out.evaluated_starts.push_back(std::move(p));
  }
  // Read before the decodes below; the count includes the baseline, as the counter starts at 1.
  out.seed_decodes = problem.decoder_evaluations.load();

  // The shared best starts at the first evaluated start; when its decode is
  // not cached (refused at the last moment), at the baseline program.
  SharedBoxLayout first_layout = decode_box_program_cached(problem, out.evaluated_starts.front());
  BoxProgram first_program = out.evaluated_starts.front();
  if (!first_layout) {
    first_program = starts.front();
    // The cache is consulted before any stop test, so the baseline layout stored by solve is
    // served even after a stop.
    first_layout = decode_box_program_cached(problem, first_program);
  }
  out.context = std::make_unique<PhysicalBoxContext>(problem, BoxState{first_program, first_layout});
  bool have_first = false;
  for (const BoxProgram& program : out.evaluated_starts) {
    if (!have_first) {
      // Programs are tried this way until one yields a state; the later ones take the cached
      // decode and are offered to the shared best.
      if (auto state = evaluate_box_program(*out.context, program)) {
        out.seed_states.push_back(std::move(*state));
        have_first = true;
      }
      continue;
    }
    if (SharedBoxLayout layout = decode_box_program_cached(problem, program)) {
      out.seed_states.push_back(offer_shared_best(*out.context, BoxState{program, std::move(layout)}));
    }
  }
  // Layouts of another make than the decoder's: whole orders packed
  // container by container, each container as full as a small search finds.
  if (!out.seed_states.empty()) {
    for (BoxState& dense : dense_seed_states(*out.context, out.seed_states.front())) out.seed_states.push_back(std::move(dense));
  }
  return out;
}

}  // namespace nesting
