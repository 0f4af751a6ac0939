// The repair operator of the layout problem: native provider, rebuilding
// moves, the victim-rotation fallback and the sheet elimination with the
// external oracle.
#include "layout/repair.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"
#include "nesting_core/bounds.hpp"
#include "layout/candidate_states.hpp"
#include "layout/evaluation.hpp"
#include "oracle/external_oracle.hpp"
#include "layout/layout_moves.hpp"
#include "layout/model_helpers.hpp"
#include "layout/neighbourhood.hpp"

namespace nesting::rect_refined {
namespace {

// Offers repaired variants of a layout state as evaluated candidates, in stages from direct to
// elaborate. layout_problem_repair asks the native provider if external help is allowed, then
// tries sheet plan moves; only when the list is still empty does it reorder victims or try to
// empty the weakest sheet. The elimination takes that sheet's parts out of a base state, lets
// beam, permutation and swap searches put them back, and ranks the entries by a saturating
// heuristic score. Searches work on clones, and finished states reach the output through
// append_candidate, which evaluates and counts them.
std::int64_t add_score(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
  return r;
}

// A subtraction can overflow upward only when b is negative and downward only when b is positive,
// so the sign of b alone picks the limit to return.
std::int64_t sub_score(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI64Max : kI64Min;
  return r;
}

bool stopped(const LayoutProblem& problem) { return layout_problem_should_stop(problem, std::nullopt); }

// An index outside the part list has area 0 instead of being read, and a product too large for 64
// bits saturates, so the sorts below can compare areas without further checks.
std::uint64_t part_area(const LayoutProblem& problem, std::uint64_t p) {
  const auto& parts = problem.parts();
  return p < parts.size() ? saturating_mul(parts[p].width, parts[p].height) : 0;
}

// Returns a reference, so the empty list is static: callers keep the reference beyond this call,
// also for a part the analysis has no entry for.
const std::vector<InsertionCandidate>& insertions_of(const LayoutAnalysis& analysis, std::uint64_t p) {
  static const std::vector<InsertionCandidate> kNone;
  return p < analysis.insertion_candidates.size() ? analysis.insertion_candidates[p] : kNone;
}

// The parts that stay keep their relative order, which the rebuilt orders rely on.
void remove_from_order(std::vector<std::uint64_t>& order, const std::vector<std::uint64_t>& parts) {
  std::erase_if(order, [&](std::uint64_t p) { return std::find(parts.begin(), parts.end(), p) != parts.end(); });
}

// An index beyond the directive list is ignored, so the list must already have its full size for a
// directive to take effect.
void set_directive(LayoutState& s, std::uint64_t p, PlacementDirective d) {
  if (p < s.directives.size()) s.directives[p] = d;
}

// Appends the candidate with its evaluation, credited to the operator.
void append_candidate(const LayoutProblem& problem, LayoutState state, std::uint16_t adapter,
                      std::vector<LayoutCandidate>& out) {
  // The objective has to be computed before the next line moves the state away.
  const LayoutObjective objective = layout_problem_evaluate(problem, state).objective;
  out.push_back(LayoutCandidate{std::move(state), objective, adapter});
  record_layout_count(problem, LayoutCounter::repair_candidates_generated);
}

// Each record counts as one request, whatever its outcome. The counters are read first because the
// records are moved into the problem's store at the end.
void log_evidence(const LayoutProblem& problem, std::vector<ExternalOracleEvidence> records) {
  for (const ExternalOracleEvidence& e : records) {
    record_layout_count(problem, LayoutCounter::external_oracle_requests);
    record_layout_count(problem, LayoutCounter::external_oracle_candidates, e.imported_candidates);
    record_layout_count(problem, LayoutCounter::external_oracle_rejections, e.rejected_candidates);
  }
  keep_oracle_evidence(problem, std::move(records));
}

// ---- Native repair provider ----

void run_native_provider(const LayoutProblem& problem, std::vector<LayoutCandidate>& out) {
  const std::shared_ptr<const NativeRepairProvider>& provider = problem.native_service();
  if (!provider) return;
  BudgetClock::time_point provider_deadline = BudgetClock::now() + problem.native_service_allowance();
  // The provider gets its own allowance or the time to the problem's deadline, whichever ends
  // first.
  if (problem.deadline() && *problem.deadline() < provider_deadline) provider_deadline = *problem.deadline();
  const BudgetClock::time_point now = BudgetClock::now();
  const auto left = provider_deadline > now
                        ? std::chrono::duration_cast<std::chrono::milliseconds>(provider_deadline - now)
                        : std::chrono::milliseconds(0);
  // With less than 100 ms left the call is skipped. This test comes before the claim, so a run
  // that is out of time or stopped does not use the claim up.
  if (stopped(problem) || left < std::chrono::milliseconds(100)) return;
  if (!claim_native_repair(problem)) return;

  // Without a stop flag in the problem, a fresh flag that stays false takes its place, so the
  // provider gets a valid pointer either way.
  const std::shared_ptr<const std::atomic<bool>> cancel =
      problem.stop().flag ? problem.stop().flag : std::make_shared<const std::atomic<bool>>(false);
  std::expected<CandidateLayout, std::string> result =
      provider->run_native_repair(problem, left, cancel, kNativeRepairOperatorName);

  // One evidence record covers the three outcomes: an error text, one imported candidate, or one
  // rejected candidate when the returned layout does not validate. It is logged in all three
  // cases, while only a validated layout becomes a candidate.
  ExternalOracleEvidence evidence;
  evidence.oracle = kNativeRepairOperatorName;
  evidence.kind = OracleKind::PackingSolver;
  std::optional<LayoutState> accepted;
  if (!result) {
    evidence.error = std::move(result.error());
  } else if (std::optional<ImportedState> imported = validate_candidate_layout(problem, std::move(*result))) {
    evidence.imported_candidates = 1;
    accepted = std::move(imported->first);
  } else {
    evidence.rejected_candidates = 1;
  }
  log_evidence(problem, {std::move(evidence)});
  if (accepted) append_candidate(problem, std::move(*accepted), kExternalRepairOperator, out);
}

// ---- Rebuilding moves ----

void run_rebuilding_moves(const LayoutProblem& problem, const LayoutState& state, std::uint64_t slots,
                          std::vector<LayoutCandidate>& out) {
  for (const SequenceMove& proposal : propose_sheet_plan_moves(problem, state, 9)) {
    if (slots == 0) break;
    const auto* geometry = std::get_if<seq::Geometry>(&proposal);
    if (geometry == nullptr) continue;
    std::uint16_t adapter = 0;
    if (std::holds_alternative<plan::Repack>(geometry->plan) || std::holds_alternative<plan::FreeStrip>(geometry->plan))
      adapter = kRepackAdapter;
    else if (std::holds_alternative<plan::Evacuate>(geometry->plan))
      adapter = kEvacuateAdapter;
    else
      continue;
    // The slot is spent before the move is built, so a construction that fails still uses one up.
    // Proposals of other kinds are passed over above and cost nothing.
    --slots;
    LayoutState copy = layout_problem_clone_state(state);
    if (layout_problem_construct(problem, copy, proposal)) append_candidate(problem, std::move(copy), adapter, out);
  }
}

// ---- Fallback: the victims moved to the front of the order ----

bool run_victim_rotation(const LayoutProblem& problem, const LayoutState& state, const RepairContext& context,
                         std::vector<LayoutCandidate>& out) {
  std::vector<std::uint64_t> victims = choose_repair_victims(problem, state);
  // Engine step 1 allows 4 victims, step 2 allows 6, step 5 allows 15.
  const std::uint64_t limit = std::max<std::uint64_t>(saturating_mul(3, context.engine_step), 4);
  if (victims.size() > limit) victims.resize(limit);
  // This return also protects the modulo by the victim count in the loop below.
  if (victims.empty()) return false;
  std::vector<std::uint64_t> rest = state.order;
  remove_from_order(rest, victims);
  for (std::uint64_t r = 0; r < context.candidate_count; ++r) {
    std::vector<std::uint64_t> front = victims;
    // Odd rounds reverse the victims, even ones rotate them by the round number. For victims a, b,
    // c: round 0 gives a, b, c, round 1 gives c, b, a, round 2 gives c, a, b and round 4 gives b,
    // c, a.
    if (r % 2 == 1)
      std::reverse(front.begin(), front.end());
    else
      std::rotate(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(r % front.size()), front.end());
    LayoutState s = layout_problem_clone_state(state);
    s.order = front;
    s.order.insert(s.order.end(), rest.begin(), rest.end());
    // The stored layout belongs to the old order and must not stay with the new one.
    s.physical_layout.reset();
    // Rounds 2, 5, 8 and so on also turn the victims that may be rotated; the XOR switches the
    // flag between 0 and 1.
    if (r % 3 == 2) {
      for (std::uint64_t v : victims)
        if (v < s.rotations.size() && v < problem.parts().size() && problem.parts()[v].rotation_allowed)
          s.rotations[v] ^= 1;
    }
    append_candidate(problem, std::move(s), kVictimRotationOperator, out);
  }
  return true;
}

// ---- Sheet elimination ----

struct RepairEntry {
  LayoutState state;
  // A heuristic sum, higher is better. It only ranks entries; the objective of a candidate comes
  // from its evaluation.
  std::int64_t score = 0;
  // Set for entries from the permutation search. It wins ties in the merged ranking and decides
  // which operator gets the credit.
  bool exhaustive = false;
};

// The summary with the lowest utilisation; ties to the higher sheet index,
// then the first.
const SheetAnalysis& weakest_sheet(const LayoutAnalysis& analysis) {
  // The analysis must hold at least one sheet. The returned reference points into it and lives no
  // longer than it does.
  const SheetAnalysis* weakest = &analysis.sheets.front();
  for (const SheetAnalysis& s : analysis.sheets) {
    if (s.utilization_ppm < weakest->utilization_ppm ||
        (s.utilization_ppm == weakest->utilization_ppm && s.sheet_index > weakest->sheet_index))
      weakest = &s;
  }
  return *weakest;
}

// Puts part p into a copy by an insertion position of the analysis: right
// after the first part next to the position's free region, or at the end.
class Inserter {
 public:
  // The map keeps pointers into the analysis, which therefore has to outlive the inserter.
  explicit Inserter(const LayoutAnalysis& analysis) {
    for (const FreeRegion& g : analysis.free_regions) regions_.emplace(g.id, &g);
  }

  // With order 5, 2, 8 and a region whose first neighbour is 2, part 9 gives 5, 2, 9, 8. If the
  // region is unknown, has no neighbours, or its first neighbour is not in the order, for instance
  // because it is a victim still taken out, the part goes to the end.
  void insert(LayoutState& s, std::uint64_t p, const InsertionCandidate& c) const {
    auto at = s.order.end();
    if (auto it = regions_.find(c.region_id); it != regions_.end() && !it->second->adjacent_parts.empty()) {
      const std::uint64_t anchor = it->second->adjacent_parts.front();
      if (auto pos = std::find(s.order.begin(), s.order.end(), anchor); pos != s.order.end()) at = pos + 1;
    }
    s.order.insert(at, p);
    if (p < s.rotations.size()) s.rotations[p] = c.rotated ? 1 : 0;
    set_directive(s, p, PlacementDirective::in_gap(c.sheet_index, c.region_id, c.x, c.y));
  }

  // The part's rotation stays as it is; only the directive is cleared, so no sheet or gap is asked
  // for.
  static void append(LayoutState& s, std::uint64_t p) {
    s.order.push_back(p);
    set_directive(s, p, PlacementDirective::none());
  }

 private:
  std::unordered_map<std::uint64_t, const FreeRegion*> regions_;
};

// Inserts a victim by its first position, or appends it; returns the score change.
std::int64_t insert_first_or_append(const Inserter& inserter, const LayoutAnalysis& analysis, LayoutState& s,
                                    std::uint64_t v) {
  const auto& candidates = insertions_of(analysis, v);
  if (candidates.empty()) {
    Inserter::append(s, v);
    return kAppendedVictimScore;
  }
  inserter.insert(s, v, candidates.front());
  return insertion_score(candidates.front());
}

// Compares states only, not scores, and keeps the first of equal ones. On a sorted list that is
// the best-ranked copy.
void remove_duplicates(std::vector<RepairEntry>& entries) {
  std::vector<RepairEntry> kept;
  kept.reserve(entries.size());
  for (RepairEntry& e : entries) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const RepairEntry& k) { return k.state == e.state; });
    if (!seen) kept.push_back(std::move(e));
  }
  entries = std::move(kept);
}

struct BeamResult {
  std::vector<RepairEntry> entries;
  std::uint64_t states = 1;  // the base entry, then every entry generated
};

// Places one victim per round, in the given order. Every beam entry branches into up to four
// insertion positions plus an append, then the round is cut to the beam width of 2 to 12. At width
// 12 a round makes at most 60 states before the cut, however many victims there are.
BeamResult beam_search(const LayoutAnalysis& analysis, const Inserter& inserter, const LayoutState& base,
                       const std::vector<std::uint64_t>& victims, std::uint64_t candidate_count) {
  const auto width = static_cast<std::size_t>(std::clamp<std::uint64_t>(candidate_count, 2, 12));
  BeamResult result;
  std::vector<RepairEntry> beam;
  beam.push_back(RepairEntry{layout_problem_clone_state(base), 0, false});
  for (std::uint64_t v : victims) {
    const auto& candidates = insertions_of(analysis, v);
    std::vector<RepairEntry> next;
    for (const RepairEntry& entry : beam) {
      for (std::size_t k = 0; k < candidates.size() && k < 4; ++k) {
        LayoutState s = layout_problem_clone_state(entry.state);
        inserter.insert(s, v, candidates[k]);
        next.push_back(RepairEntry{std::move(s), add_score(entry.score, insertion_score(candidates[k])), false});
      }
      // The append branch is made even when the victim has no insertion position, so the beam
      // never runs empty and every final entry contains all victims.
      LayoutState s = layout_problem_clone_state(entry.state);
      Inserter::append(s, v);
      next.push_back(RepairEntry{std::move(s), add_score(entry.score, kAppendedVictimScore), false});
    }
    // Counted before duplicates and the cut, so the figure measures work done rather than entries
    // kept.
    result.states = saturating_add(result.states, next.size());
    remove_duplicates(next);
    // Equal scores fall back to the lexicographic order of the part sequence, so the cut does not
    // depend on the order in which states were generated unless the sequences are equal too.
    std::stable_sort(next.begin(), next.end(), [](const RepairEntry& a, const RepairEntry& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.state.order < b.state.order;
    });
    if (next.size() > width) next.resize(width);
    beam = std::move(next);
  }
  result.entries = std::move(beam);
  return result;
}

std::vector<RepairEntry> permutation_entries(const LayoutAnalysis& analysis, const Inserter& inserter,
                                             const LayoutState& base, const std::vector<std::uint64_t>& victims,
                                             std::uint64_t candidate_count) {
  std::vector<RepairEntry> entries;
  // Seven victims already have 5040 orders; above that the search gives up and returns nothing.
  if (victims.size() > 7) return entries;
  std::vector<std::vector<std::uint64_t>> orders;
  std::vector<std::uint64_t> working;
  std::vector<bool> used(victims.size(), false);
  // The cap is four orders per wanted candidate. Three victims have 6 orders, so with one
  // candidate wanted only the first 4 are tried.
  reinsert_repair_victims(victims, working, used, saturating_mul(4, candidate_count), orders);
  for (const std::vector<std::uint64_t>& order : orders) {
    LayoutState s = layout_problem_clone_state(base);
    std::int64_t score = 0;
    // Each victim takes its first listed position, so entries differ by the sequence of insertion
    // and not by the choice of position.
    for (std::uint64_t v : order) score = add_score(score, insert_first_or_append(inserter, analysis, s, v));
    entries.push_back(RepairEntry{std::move(s), score, true});
  }
  return entries;
}

// A part or stock without grain fits either way. Otherwise an unrotated part needs the same
// direction as the stock and a rotated one needs a different direction, since the quarter turn
// changes its grain.
bool grain_allows(GrainDirection part, GrainDirection stock, bool rotated) {
  if (part == GrainDirection::None || stock == GrainDirection::None) return true;
  return rotated ? part != stock : part == stock;
}

// Whether the part can lie on a sheet of the stock type with that usable size.
bool part_suits_stock(const PartInstance& part, const StockSheetType& stock, std::uint64_t width,
                      std::uint64_t height) {
  if (part.material_id && stock.material_id != part.material_id) return false;
  if (part.width <= width && part.height <= height && grain_allows(part.grain_direction, stock.grain_direction, false))
    return true;
  return part.rotation_allowed && part.height <= width && part.width <= height &&
         grain_allows(part.grain_direction, stock.grain_direction, true);
}

std::vector<RepairEntry> swap_entries(const LayoutProblem& problem, const LayoutAnalysis& analysis,
                                      const Inserter& inserter, const LayoutState& base,
                                      const std::vector<std::uint64_t>& victims, std::uint64_t candidate_count) {
  // At most four swaps, and fewer when fewer candidates are wanted. The first ones found are
  // returned; there is no search for better ones.
  const std::size_t quota = static_cast<std::size_t>(std::min<std::uint64_t>(candidate_count, 4));
  std::vector<RepairEntry> entries;
  if (quota == 0) return entries;
  const auto& project = problem.project();
  for (std::uint64_t v : victims) {
    if (v >= problem.parts().size()) continue;
    // The victim's own sheet, when it is placed.
    const bool v_placed = v < analysis.parts.size() && analysis.parts[v].sheet.has_value();
    // The 0 for an unplaced victim is only a filler; the tests below look at v_placed first,
    // because 0 could also be a real sheet index.
    const std::uint64_t v_sheet = v_placed ? *analysis.parts[v].sheet : 0;
    const auto& v_candidates = insertions_of(analysis, v);
    for (const SheetAnalysis& sheet : analysis.sheets) {
      if (v_placed && v_sheet == sheet.sheet_index) continue;
      // A sheet where the victim already has an insertion position needs no swap, so only sheets
      // without one are considered.
      if (std::any_of(v_candidates.begin(), v_candidates.end(),
                      [&](const InsertionCandidate& c) { return c.sheet_index == sheet.sheet_index; }))
        continue;
      auto stock = std::find_if(project.stock.begin(), project.stock.end(),
                                [&](const StockSheetType& s) { return s.id == sheet.stock_type_id; });
      if (stock == project.stock.end()) continue;
      const std::optional<UsableRegion> usable = usable_region_of_stock(project.stock, sheet.stock_type_id);
      if (!usable || !part_suits_stock(problem.parts()[v], *stock, usable->width, usable->height)) continue;

      std::vector<std::uint64_t> hosts(sheet.part_instances.begin(), sheet.part_instances.end());
      auto criticality = [&](std::uint64_t u) { return u < analysis.parts.size() ? analysis.parts[u].criticality : 0; };
      // The least critical hosts are tried first, then the smallest, then the lowest index. An
      // index outside the analysis has criticality 0.
      std::stable_sort(hosts.begin(), hosts.end(), [&](std::uint64_t a, std::uint64_t b) {
        if (criticality(a) != criticality(b)) return criticality(a) < criticality(b);
        if (part_area(problem, a) != part_area(problem, b)) return part_area(problem, a) < part_area(problem, b);
        return a < b;
      });
      for (std::uint64_t u : hosts) {
        const auto& u_candidates = insertions_of(analysis, u);
        // The host has to move to a third place: neither the sheet it leaves to the victim nor the
        // victim's own sheet, which is the one being emptied.
        auto c = std::find_if(u_candidates.begin(), u_candidates.end(), [&](const InsertionCandidate& x) {
          return x.sheet_index != sheet.sheet_index && (!v_placed || x.sheet_index != v_sheet);
        });
        if (c == u_candidates.end()) continue;
        LayoutState s = layout_problem_clone_state(base);
        auto host = std::find(s.order.begin(), s.order.end(), u);
        if (host == s.order.end()) continue;
        // v takes u's place; u moves to its own insertion position.
        *host = v;
        // The overwrite through the iterator comes before the insertion, since inserting into the
        // order invalidates that iterator.
        set_directive(s, v, PlacementDirective::on_sheet(sheet.sheet_index));
        inserter.insert(s, u, *c);
        // The base lacks all victims, so the others must be put back here or the state would lose
        // parts. Their scores are not added to the entry's.
        for (std::uint64_t w : victims)
          if (w != v) insert_first_or_append(inserter, analysis, s, w);
        // A swap gets a flat bonus of 10000 and pays the host's criticality: an insertion score of
        // 2500 and a criticality of 300 give 12200.
        const std::int64_t score = sub_score(add_score(insertion_score(*c), 10000), criticality(u));
        entries.push_back(RepairEntry{std::move(s), score, false});
        if (entries.size() >= quota) return entries;
      }
    }
  }
  return entries;
}

bool run_sheet_elimination(const LayoutProblem& problem, const LayoutState& state, const RepairContext& context,
                           std::vector<LayoutCandidate>& out) {
  const LayoutEvaluation repaired = layout_problem_evaluate(problem, state);
  if (!repaired.layout) return false;
  const std::shared_ptr<const LayoutAnalysis> shared_analysis = layout_analysis_of(problem, state);
  // With a single sheet there is nowhere to move its parts.
  if (!shared_analysis || shared_analysis->sheets.size() < 2) return false;
  const LayoutAnalysis& analysis = *shared_analysis;

  const SheetAnalysis& weakest = weakest_sheet(analysis);
  std::vector<std::uint64_t> victims(weakest.part_instances.begin(), weakest.part_instances.end());
  if (victims.empty()) return false;
  auto candidate_number = [&](std::uint64_t p) {
    return p < analysis.insertion_candidates.size() ? analysis.insertion_candidates[p].size()
                                                     : std::numeric_limits<std::size_t>::max();
  };
  // The hardest victims go first: fewest insertion positions, then largest area, then lowest
  // index. A part with 1 position comes before one with 3; a part the analysis has no list for
  // counts as the largest number and goes last.
  std::stable_sort(victims.begin(), victims.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (candidate_number(a) != candidate_number(b)) return candidate_number(a) < candidate_number(b);
    if (part_area(problem, a) != part_area(problem, b)) return part_area(problem, a) > part_area(problem, b);
    return a < b;
  });
  const std::vector<std::size_t> victim_indices(victims.begin(), victims.end());
  // An area shortfall reported by the bound rules out the elimination, so the searches are not
  // started.
  if (area_bounds(problem.project(), problem.parts(), analysis, victim_indices, weakest.sheet_index).insufficient)
    return false;

  // The base: the victims out of the order, every other placed part kept on its sheet.
  LayoutState base = layout_problem_clone_state(state);
  remove_from_order(base.order, victims);
  base.physical_layout.reset();
  // All old directives are cleared first, so the victims start without one and no earlier gap
  // position survives. The loop then pins the other placed parts to their sheets.
  base.directives.assign(problem.parts().size(), PlacementDirective::none());
  for (std::size_t p = 0; p < analysis.parts.size(); ++p) {
    const PartAnalysis& record = analysis.parts[p];
    if (record.sheet && std::find(victims.begin(), victims.end(), p) == victims.end())
      set_directive(base, p, PlacementDirective::on_sheet(*record.sheet));
  }

  const Inserter inserter(analysis);
  const std::uint64_t count = context.candidate_count;
  BeamResult beam = beam_search(analysis, inserter, base, victims, count);
  std::vector<RepairEntry> permutations = permutation_entries(analysis, inserter, base, victims, count);
  std::vector<RepairEntry> swaps = swap_entries(problem, analysis, inserter, base, victims, count);
  const std::uint64_t permutation_count = permutations.size();

  std::vector<RepairEntry> merged = std::move(beam.entries);
  for (RepairEntry& e : permutations) merged.push_back(std::move(e));
  for (RepairEntry& e : swaps) merged.push_back(std::move(e));
  // On equal scores permutation entries come first. Sorting before the duplicates are removed
  // makes the best-ranked copy of a state survive, along with its operator credit.
  std::stable_sort(merged.begin(), merged.end(), [](const RepairEntry& a, const RepairEntry& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.exhaustive != b.exhaustive) return a.exhaustive;
    return a.state.order < b.state.order;
  });
  remove_duplicates(merged);
  if (merged.size() > count) merged.resize(static_cast<std::size_t>(count));
  record_layout_count(problem, LayoutCounter::repair_beam_states, beam.states);
  record_layout_count(problem, LayoutCounter::exact_residual_candidates, permutation_count);

  // The external oracle, asked about the weakest sheet's parts.
  std::vector<LayoutState> oracle_states;
  const std::vector<std::uint64_t> residual(weakest.part_instances.begin(), weakest.part_instances.end());
  // The oracles are consulted only when allowed and configured, and for at most 12 parts. They get
  // the original state, not the stripped base.
  if (context.external_allowed && residual.size() <= 12 && configured_oracle_count() > 0) {
    OracleConsultation consultation = consult_external_oracles(problem, state, analysis, residual, count);
    log_evidence(problem, std::move(consultation.evidence));
    oracle_states = std::move(consultation.states);
  }

  const std::size_t repaired_sheets = repaired.layout->sheets.size();
  // The improvement counter needs both fewer sheets and a better objective than the input state.
  // The candidate is appended in either case, so worse states are offered too.
  auto hand_over = [&](LayoutState s, std::uint16_t adapter) {
    const LayoutEvaluation e = layout_problem_evaluate(problem, s);
    if (e.layout && e.layout->sheets.size() < repaired_sheets &&
        layout_objective_better(e.objective, repaired.objective))
      record_layout_count(problem, LayoutCounter::sheet_elimination_improvements);
    append_candidate(problem, std::move(s), adapter, out);
  };
  // An oracle state gets one slot of its own, so high-scoring local entries cannot crowd it out.
  // With 5 wanted, 4 are local and 1 comes from the oracle; without an oracle state all 5 are
  // local. The count is at least 1 here because layout_problem_repair returns early on 0, so the
  // subtraction cannot wrap.
  const std::uint64_t reserved = oracle_states.empty() ? 0 : 1;
  const std::uint64_t own = count - reserved;
  for (std::size_t i = 0; i < merged.size() && i < own; ++i) {
    if (stopped(problem)) break;
    hand_over(std::move(merged[i].state),
              merged[i].exhaustive ? kExhaustiveEliminationOperator : kSheetEliminationOperator);
  }
  for (std::size_t i = 0; i < oracle_states.size() && i < reserved; ++i) {
    if (stopped(problem)) break;
    hand_over(std::move(oracle_states[i]), kExternalRepairOperator);
  }
  return context.earlier_candidates + out.size() > 0;
}

}  // namespace

// With fill_ppm 900000, contact_length 500 and leftover_area 30000 the score is 45000 + 100 - 30 =
// 45070 for alone_key 0, and 100000 less for alone_key 1. Contact and leftover are capped at 20000
// points each, so neither can grow without limit.
std::int64_t insertion_score(const InsertionCandidate& c) {
  std::int64_t score = -100000 * static_cast<std::int64_t>(c.alone_key);
  score = add_score(score, static_cast<std::int64_t>(c.fill_ppm / 20));
  score = add_score(score, static_cast<std::int64_t>(std::min<std::uint64_t>(c.contact_length / 5, 20000)));
  return sub_score(score, static_cast<std::int64_t>(std::min<std::uint64_t>(c.leftover_area / 1000, 20000)));
}

// A failing part is returned alone. Otherwise the parts of the least used sheet come back in
// ascending index order, with ties going to the higher sheet index. Without a layout it takes up
// to eight parts from the end of the order, last first.
std::vector<std::uint64_t> choose_repair_victims(const LayoutProblem& problem, const LayoutState& state) {
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  if (evaluation.failing_part) return {*evaluation.failing_part};
  std::vector<std::uint64_t> out;
  if (evaluation.layout && !evaluation.layout->sheets.empty()) {
    const auto& sheets = evaluation.layout->sheets;
    // The 128-bit product keeps the scaling by a million from overflowing, and a sheet of area 0
    // counts as unused instead of dividing by zero.
    auto utilisation = [](const SheetLayout& sheet) -> u128 {
      std::uint64_t used = 0;
      for (const Placement& p : sheet.placements) used = saturating_add(used, saturating_mul(p.width, p.height));
      const std::uint64_t area = saturating_mul(sheet.width, sheet.height);
      return area == 0 ? 0 : static_cast<u128>(used) * 1'000'000u / area;
    };
    std::size_t weakest = 0;
    u128 lowest = utilisation(sheets[0]);
    for (std::size_t i = 1; i < sheets.size(); ++i) {
      const u128 u = utilisation(sheets[i]);
      if (u < lowest || (u == lowest && sheets[i].sheet_index > sheets[weakest].sheet_index)) {
        lowest = u;
        weakest = i;
      }
    }
    for (const Placement& p : sheets[weakest].placements)
      if (auto index = problem.part_index(p.part_instance_id)) out.push_back(*index);
    std::sort(out.begin(), out.end());
    return out;
  }
  for (std::size_t k = 0; k < state.order.size() && k < 8; ++k) out.push_back(state.order[state.order.size() - 1 - k]);
  return out;
}

// Backtracks over the victims and appends whole permutations until the list holds the limit. For
// 1, 2, 3 and a limit of 4 it yields 123, 132, 213, 231. The working list must start empty and the
// used flags all false, one per victim; both are restored on return.
void reinsert_repair_victims(const std::vector<std::uint64_t>& victims, std::vector<std::uint64_t>& working,
                             std::vector<bool>& used, std::uint64_t limit,
                             std::vector<std::vector<std::uint64_t>>& out) {
  if (out.size() >= limit) return;
  if (working.size() == victims.size()) {
    out.push_back(working);
    return;
  }
  for (std::size_t i = 0; i < victims.size() && i < used.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    working.push_back(victims[i]);
    reinsert_repair_victims(victims, working, used, limit, out);
    working.pop_back();
    used[i] = false;
    if (out.size() >= limit) return;
  }
}

bool layout_problem_repair(const LayoutProblem& problem, const LayoutState& state, const RepairContext& context,
                           std::vector<LayoutCandidate>& out) {
  if (stopped(problem) || context.candidate_count == 0) return false;
  // Evaluated anew at each use, so it includes what the provider has just added. With 5 wanted, 2
  // from earlier operators and 1 from the provider, the rebuilding moves get 2 slots.
  auto listed = [&] { return saturating_add(context.earlier_candidates, out.size()); };

  if (context.external_allowed) run_native_provider(problem, out);
  run_rebuilding_moves(problem, state, saturating_sub(context.candidate_count, listed()), out);
  // Candidates of earlier operators count as well, so the costlier fallbacks run only when the
  // whole list is empty.
  if (listed() > 0) return true;

  if (!geometry_aware(problem) || problem.parts().size() <= 6) return run_victim_rotation(problem, state, context, out);
  return run_sheet_elimination(problem, state, context, out);
}

}  // namespace nesting::rect_refined
