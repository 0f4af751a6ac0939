// Neighbourhood candidates, their expansion into scored moves, the plain
// sequence and sheet-plan move lists, and the perturbation of layout states.
#include "layout/neighbourhood.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_common/int128.hpp"
#include "layout/evaluation.hpp"
#include "layout/layout_moves.hpp"
#include "layout/sequence_moves.hpp"
#include "refined_engine/types.hpp"

namespace nesting::rect_refined {
namespace {

using refined::OperatorKind;
using refined::OperatorTag;

// Saturates instead of wrapping, so a part with huge sides still ranks as large.
std::uint64_t part_area(const PartInstance& p) { return saturating_mul(p.width, p.height); }

// One point per 1000 units of area, capped at 100000. A 600 x 400 part has area 240000 and gets
// 240. The cap keeps the cast valid and stops area from growing without bound in the fallback
// scores.
std::int64_t area_bonus(const PartInstance& p) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(part_area(p) / 1000, 100000));
}

// Stop test with a default-built deadline. Expansion asks it once before any work, and
// perturbation asks it before each step.
bool stopped(const LayoutProblem& problem) { return layout_problem_should_stop(problem, BudgetDeadline{}); }

// The first occurrence keeps its place, which matters because the lists are later cut from the
// end. Equality is by kind and fields, so Swap{2, 3} and Swap{3, 2} count as two moves. The scan
// is linear in the list length.
void push_unique(std::vector<SequenceMove>& list, SequenceMove move) {
  if (std::find(list.begin(), list.end(), move) == list.end()) list.push_back(std::move(move));
}

// Utilisation of a decoded sheet in parts per million, saturating.
std::uint64_t sheet_utilisation(const SheetLayout& sheet) {
  std::uint64_t placed = 0;
  for (const Placement& p : sheet.placements) placed = saturating_add(placed, saturating_mul(p.width, p.height));
  // The full sheet size is the base, margins included. The minimum of 1 avoids a division by zero
  // for a sheet without area.
  const std::uint64_t area = std::max<std::uint64_t>(saturating_mul(sheet.width, sheet.height), 1);
  // The product with one million may not fit 64 bits, so it is formed in 128. A 1000 x 500 sheet
  // with 250000 units placed gives 500000.
  const u128 ppm = static_cast<u128>(placed) * 1000000u / area;
  return ppm > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(ppm);
}

// Takes the first stock type with this id and returns null when there is none, so callers must
// test the result.
const StockSheetType* stock_by_id(const LayoutProblem& problem, const std::string& id) {
  for (const StockSheetType& s : problem.project().stock)
    if (s.id == id) return &s;
  return nullptr;
}

void count_candidate(const LayoutProblem& problem, const NeighbourhoodCandidate& c) {
  switch (c.kind) {
    case CandidateKind::ContactPair: record_layout_count(problem, LayoutCounter::contact_pair_edges); break;
    case CandidateKind::GapFit: record_layout_count(problem, LayoutCounter::gap_fit_edges); break;
    case CandidateKind::SheetEjection: record_layout_count(problem, LayoutCounter::sheet_ejection_edges); break;
    case CandidateKind::CutAlignment: record_layout_count(problem, LayoutCounter::cut_alignment_edges); break;
    case CandidateKind::StockChoice: record_layout_count(problem, LayoutCounter::stock_choice_edges); break;
    // A fallback candidate counts twice, once in the total and once under its reason. A flag above
    // 2 would raise the total alone.
    case CandidateKind::Fallback:
      record_layout_count(problem, LayoutCounter::fallback_edges);
      if (c.flag == 0) record_layout_count(problem, LayoutCounter::weak_sheet_edges);
      if (c.flag == 1) record_layout_count(problem, LayoutCounter::sheet_opening_edges);
      if (c.flag == 2) record_layout_count(problem, LayoutCounter::gap_pressure_edges);
      break;
  }
}

// The adapter index that a sheet-plan proposal is credited to.
std::uint16_t adapter_index_of(const SheetPlanMove& move) {
  // The case numbers are the variant indices of SheetPlanMove, so reordering that variant breaks
  // this mapping. Repack and FreeStrip share one adapter, as do Evacuate and Insert. Index 0 is
  // left for the default, which is why the std::get there finds a Rebuild.
  switch (move.index()) {
    case 1: return kCompactAdapter;
    case 2:
    case 3: return kRepackAdapter;
    case 4:
    case 5: return kEvacuateAdapter;
    default: return std::get<plan::Rebuild>(move).suffix == 0 ? kRebuildAllAdapter : kRebuildSuffixAdapter;
  }
}

// Gate for all sheet-plan proposals made here: the problem must be geometry aware and the machine
// must not require guillotine cuts.
bool rebuild_allowed(const LayoutProblem& problem) {
  return geometry_aware(problem) && !problem.project().machine.require_guillotine;
}

}  // namespace

// Chooses between the guided and the plain path throughout this file. With native code enabled,
// six parts still take the plain path and seven take the guided one.
bool geometry_aware(const LayoutProblem& problem) { return problem.native_enabled() && problem.parts().size() >= 7; }

// Names the parts most worth moving. A failing part is returned alone; otherwise the parts of the
// least used sheet come back, largest first. Without a layout and without a failing part, the end
// of the order stands in. A layout with no sheets gives an empty list.
std::vector<std::uint64_t> weak_parts(const LayoutProblem& problem, const LayoutState& state) {
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  if (evaluation.failing_part) return {*evaluation.failing_part};
  std::vector<std::uint64_t> out;
  if (evaluation.layout && !evaluation.layout->sheets.empty()) {
    const auto& sheets = evaluation.layout->sheets;
    std::size_t weakest = 0;
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const std::uint64_t u = sheet_utilisation(sheets[i]);
      // On equal utilisation the higher sheet index wins: if sheets 0 and 2 both reach 400000,
      // sheet 2 is chosen.
      if (u < lowest || (u == lowest && sheets[i].sheet_index >= sheets[weakest].sheet_index)) {
        lowest = u;
        weakest = i;
      }
    }
    for (const Placement& p : sheets[weakest].placements)
      if (auto index = problem.part_index(p.part_instance_id)) out.push_back(*index);
    const auto& parts = problem.parts();
    std::stable_sort(out.begin(), out.end(), [&](std::uint64_t a, std::uint64_t b) {
      const std::uint64_t aa = part_area(parts[a]), ab = part_area(parts[b]);
      // The part index breaks ties between equal areas, so the order does not depend on how the
      // placements are listed.
      return aa != ab ? aa > ab : a < b;
    });
    return out;
  }
  if (!evaluation.layout) {
    // Takes up to eight parts from the end of the order, last one first. With ten parts these are
    // positions 9 down to 2.
    for (std::size_t k = 0; k < state.order.size() && k < 8; ++k) out.push_back(state.order[state.order.size() - 1 - k]);
  }
  return out;
}

// Builds a list in falling order of preference, since the cut to limit drops moves from the end:
// decoder changes, stock swaps, moves of weak parts, neighbour swaps, then blocks taken from the
// tail.
std::vector<SequenceMove> fallback_sequence_moves(const LayoutProblem& problem, const LayoutState& state,
                                                  std::uint64_t limit) {
  std::vector<SequenceMove> moves;
  for (std::uint8_t d = 0; d < 3; ++d)
    if (static_cast<DecoderKind>(d) != state.decoder) push_unique(moves, seq::ChangeDecoder{static_cast<DecoderKind>(d)});
  for (std::size_t i = 0; i + 1 < state.stock_order.size(); ++i) push_unique(moves, seq::SwapStockPreference{i, i + 1});
  const std::uint64_t n = state.order.size();
  // Moves within the order need two parts. From here on n is at least 2, so n - 2 cannot wrap.
  if (n <= 1) return moves;
  const std::vector<std::uint64_t> weak = weak_parts(problem, state);
  for (std::size_t w = 0; w < weak.size() && w < 8; ++w) {
    const std::uint64_t part = weak[w];
    const auto it = std::find(state.order.begin(), state.order.end(), part);
    if (it == state.order.end()) continue;
    const std::uint64_t i = static_cast<std::uint64_t>(it - state.order.begin());
    push_unique(moves, seq::Relocate{i, 0});
    // The start is pulled back so that the block of two fits. With n = 10 and i = 9 it starts at 8
    // and brings positions 8 and 9 to the front.
    push_unique(moves, seq::RelocateBlock{std::min(n - 2, i), 2, 0});
    // With n = 2 excluded, n is at least 3 and n - 3 cannot wrap.
    if (n != 2) push_unique(moves, seq::RelocateBlock{std::min(n - 3, i), 3, 0});
    push_unique(moves, seq::Relocate{i, n / 2});
    if (i > 0) push_unique(moves, seq::Swap{i, i - 1});
    if (i + 1 < n) push_unique(moves, seq::Swap{i, i + 1});
    if (part < problem.parts().size() && problem.parts()[part].rotation_allowed)
      push_unique(moves, seq::ToggleRotation{part});
  }
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    // The old length tells a new move from a duplicate. The loop ends when a new move leaves the
    // list at or above limit; a rejected duplicate does not end it.
    const std::size_t before = moves.size();
    push_unique(moves, seq::Swap{i, i + 1});
    if (moves.size() > before && moves.size() >= limit) break;
  }
  // These tail blocks survive the cut below only if the neighbour swaps ran out before the list
  // reached limit. The tests on n also leave out blocks that would cover the whole order.
  if (n != 2) {
    push_unique(moves, seq::RelocateBlock{n - 2, 2, 0});
    if (n > 3) push_unique(moves, seq::RelocateBlock{n - 3, 3, 0});
    if (n > 4) push_unique(moves, seq::RelocateBlock{n - 4, 4, 0});
  }
  if (moves.size() > limit) moves.resize(limit);
  return moves;
}

// Proposes moves around one chosen sheet of the decoded layout. The state's hash selects the
// sheet, the axis and the insert target, so equal states yield the same proposals. The result is
// empty if rebuilds are not allowed or there is no layout with sheets.
std::vector<SequenceMove> propose_sheet_plan_moves(const LayoutProblem& problem, const LayoutState& state,
                                                   std::uint64_t limit) {
  if (!rebuild_allowed(problem)) return {};
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  if (!evaluation.layout || evaluation.layout->sheets.empty()) return {};
  const auto& sheets = evaluation.layout->sheets;
  // The variant follows from the state, not from a call count that parallel
  // workers would advance in a different order on every run.
  const std::uint64_t k = LayoutStateHash{}(state);
  const std::uint64_t s = sheets.size();
  std::vector<std::uint64_t> by_area(s);
  for (std::uint64_t i = 0; i < s; ++i) by_area[i] = i;
  const auto placed_area = [&](std::uint64_t i) {
    std::uint64_t a = 0;
    for (const Placement& p : sheets[i].placements) a = saturating_add(a, saturating_mul(p.width, p.height));
    return a;
  };
  // Sorts sheet positions by placed area, lightest first; equal areas keep their sheet order.
  std::stable_sort(by_area.begin(), by_area.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return placed_area(a) < placed_area(b); });
  // Two of the three remainders pick the lightest sheet, the third picks one by hash. For k = 10
  // the remainder is 1 and the lightest is taken; for k = 12 with five sheets, 12 / 3 = 4 selects
  // position 4.
  const std::uint64_t b = k % 3 != 0 ? by_area[0] : (k / 3) % s;
  const std::uint8_t axis = static_cast<std::uint8_t>(k % 2);
  std::vector<SequenceMove> moves;
  moves.push_back(seq::Geometry{plan::Compact{b, 0}});
  moves.push_back(seq::Geometry{plan::Compact{b, 1}});
  moves.push_back(seq::Geometry{plan::FreeStrip{b, 0}});
  moves.push_back(seq::Geometry{plan::FreeStrip{b, 1}});
  moves.push_back(seq::Geometry{plan::Repack{b, 0}});
  moves.push_back(seq::Geometry{plan::Repack{b, 1}});
  // Emptying a sheet needs another one to receive its parts. From here on moves use the one axis
  // taken from the hash, while the kinds above are proposed for both.
  if (s > 1) moves.push_back(seq::Geometry{plan::Evacuate{b, axis}});
  std::vector<const Placement*> far;
  for (const Placement& p : sheets[b].placements) far.push_back(&p);
  const auto far_edge = [&](const Placement* p) {
    // The edge farthest from the origin along the chosen axis: x + width for axis 0, y + height
    // otherwise.
    return axis == 0 ? saturating_add(p->x, p->width) : saturating_add(p->y, p->height);
  };
  std::stable_sort(far.begin(), far.end(), [&](const Placement* l, const Placement* r) { return far_edge(l) > far_edge(r); });
  std::size_t inserted = 0;
  for (const Placement* p : far) {
    // Counts the inserts made, not the placements visited, so a placement with an unknown part id
    // does not use up one of the four.
    if (inserted == 4) break;
    const auto part = problem.part_index(p->part_instance_id);
    if (!part) continue;
    // The hash shifts the target relative to b. With b = 2, k = 10 and four sheets, 13 % 4 gives
    // sheet 1. With a single sheet the target is that sheet itself.
    moves.push_back(seq::Geometry{plan::Insert{*part, (b + k + 1) % s, axis}});
    ++inserted;
  }
  if (moves.size() > limit) moves.resize(limit);
  return moves;
}

// Scores parts for three reasons, held in mode: 0 for the weak sheet, 1 for opening a sheet, 2 for
// gap pressure. Without a layout the failing part, if known, is the sole candidate.
std::vector<FallbackCandidate> fallback_candidates(const LayoutProblem& problem, const LayoutState& state) {
  const LayoutEvaluation evaluation = layout_problem_evaluate(problem, state);
  if (!evaluation.layout) {
    if (evaluation.failing_part) return {FallbackCandidate{*evaluation.failing_part, 1, 10000}};
    return {};
  }
  const auto& parts = problem.parts();
  std::map<std::pair<std::uint64_t, std::uint8_t>, std::int64_t> best;
  const auto add = [&](std::uint64_t part, std::uint8_t mode, std::int64_t score) {
    // A part can qualify several times under one mode, for example through several gaps. It keeps
    // one entry per mode with the highest score.
    auto [it, fresh] = best.try_emplace({part, mode}, score);
    if (!fresh) it->second = std::max(it->second, score);
  };
  const std::vector<std::uint64_t> weak = weak_parts(problem, state);
  for (std::size_t k = 0; k < weak.size() && k < 16; ++k)
    if (weak[k] < parts.size())
      add(weak[k], 0, 5000 - 16 * static_cast<std::int64_t>(k) + area_bonus(parts[weak[k]]));
  // Each rank in the weak list costs 16 points, so the third part (k = 2) with area 240000 scores
  // 5000 - 32 + 240 = 5208.
  const std::uint64_t kerf = problem.project().kerf;
  for (const SheetLayout& sheet : evaluation.layout->sheets) {
    // The first placement of a later sheet is taken as the part that opened it. Sheet 3 gives 3 *
    // 64 + 8000 = 8192 plus the area bonus. The bound on the index keeps the product within the
    // signed range.
    if (sheet.sheet_index > 0 && !sheet.placements.empty())
      if (auto part = problem.part_index(sheet.placements.front().part_instance_id))
        add(*part, 1,
            static_cast<std::int64_t>(std::min<std::uint64_t>(sheet.sheet_index, 1ULL << 40)) * 64 +
                area_bonus(parts[*part]) + 8000);
    const StockSheetType* stock = stock_by_id(problem, sheet.stock_type_id);
    const auto& pl = sheet.placements;
    for (std::size_t a = 0; a < pl.size(); ++a) {
      const auto part_a = problem.part_index(pl[a].part_instance_id);
      if (!part_a) continue;
      if (stock) {
        const std::uint64_t right_slack =
            saturating_sub(saturating_sub(stock->width, stock->margins.right), saturating_add(pl[a].x, pl[a].width));
        const std::uint64_t top_slack = saturating_sub(saturating_sub(stock->height, stock->margins.bottom),
                                                       saturating_add(pl[a].y, pl[a].height));
        // Half the shorter side is the upper bound for a strip that counts as wasted. For a 300 x
        // 200 part and kerf 4, a slack of 60 lies between 4 and 100 and scores; a slack of 3 or
        // 120 does not.
        const std::uint64_t h = std::min(pl[a].width, pl[a].height) / 2;
        if ((kerf < right_slack && right_slack < h) || (kerf < top_slack && top_slack < h))
          add(*part_a, 2, area_bonus(parts[*part_a]) + 3200);
      }
      // Starting at a + 1 visits each pair once and never pairs a placement with itself.
      for (std::size_t b = a + 1; b < pl.size(); ++b) {
        const auto part_b = problem.part_index(pl[b].part_instance_id);
        if (!part_b) continue;
        const Placement& A = pl[a];
        const Placement& B = pl[b];
        const std::uint64_t ax2 = saturating_add(A.x, A.width), ay2 = saturating_add(A.y, A.height);
        const std::uint64_t bx2 = saturating_add(B.x, B.width), by2 = saturating_add(B.y, B.height);
        // Strict comparisons: parts that merely touch at an edge do not overlap on that axis.
        const bool x_overlap = A.x < bx2 && B.x < ax2;
        const bool y_overlap = A.y < by2 && B.y < ay2;
        std::uint64_t gap = 0, size = 0;
        // A gap needs parts that overlap on one axis and lie apart on the other. Touching parts,
        // and parts placed diagonally, fall through to the continue.
        if (x_overlap && (ay2 < B.y || by2 < A.y)) {
          gap = ay2 < B.y ? B.y - ay2 : A.y - by2;
          size = std::max<std::uint64_t>(std::min(A.height, B.height), 1);
        } else if (y_overlap && (ax2 < B.x || bx2 < A.x)) {
          gap = ax2 < B.x ? B.x - ax2 : A.x - bx2;
          size = std::max<std::uint64_t>(std::min(A.width, B.width), 1);
        } else {
          continue;
        }
        // Keeps gaps whose width beyond the kerf is at most a third of the smaller part. With
        // heights 90 and 120, kerf 4 and gap 14: t = 30 and g = 10, so both parts score 30 - 10 +
        // 1 + 3500 = 3521. Narrower gaps score higher.
        const std::uint64_t t = size / 3;
        const std::uint64_t g = saturating_sub(gap, kerf);
        if (g > t) continue;
        const std::int64_t score = static_cast<std::int64_t>(std::min<std::uint64_t>(t - g + 1, 10000)) + 3500;
        add(*part_a, 2, score);
        add(*part_b, 2, score);
      }
    }
  }
  std::vector<FallbackCandidate> out;
  for (const auto& [key, score] : best) out.push_back(FallbackCandidate{key.first, key.second, score});
  // Score, part and mode together leave no ties, since the map holds one entry per part and mode.
  // The order is therefore the same on every run.
  std::stable_sort(out.begin(), out.end(), [](const FallbackCandidate& a, const FallbackCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.part != b.part) return a.part < b.part;
    return a.mode < b.mode;
  });
  return out;
}

// Turns estimated work into a score where cheaper is better: work 120 gives -120. The cap before
// the cast keeps the value positive, so the negation cannot overflow.
std::int64_t estimate_move_score(const LayoutProblem& problem, const LayoutState& state, const SequenceMove& move) {
  const std::uint64_t work = move_work_estimate(problem, state.order, move);
  return -static_cast<std::int64_t>(std::min<std::uint64_t>(work, std::numeric_limits<std::int64_t>::max()));
}

std::vector<MoveCandidate> sequence_move_generator(const LayoutState& state, const NeighbourhoodCandidate& candidate,
                                                   const LayoutAnalysis& analysis,
                                                   const std::vector<PartInstance>& parts) {
  // The candidate is turned back into an edge of the given analysis. If that fails, there are no
  // moves.
  const std::optional<EdgeCandidate> edge = from_neighbourhood_candidate(candidate, analysis);
  if (!edge) return {};
  return moves_from_edge_candidate(state, *edge, analysis, parts);
}

std::vector<MoveCandidate> edge_candidate_moves(const LayoutState& state, const std::vector<EdgeCandidate>& candidates,
                                                const LayoutAnalysis& analysis,
                                                const std::vector<PartInstance>& parts) {
  std::vector<MoveCandidate> out;
  for (const EdgeCandidate& e : candidates) {
    for (MoveCandidate& m : moves_from_edge_candidate(state, e, analysis, parts)) {
      std::int64_t priority = 0;
      // Adds an eighth of the edge score to the move's own priority: 100 with an edge score of 80
      // becomes 110. On overflow the sign of the edge score tells which end of the range to
      // saturate to.
      if (__builtin_add_overflow(m.priority, e.score / 8, &priority))
        priority = e.score > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      m.priority = priority;
      out.push_back(std::move(m));
    }
  }
  return out;
}

// Runs the guided pipeline for a state: edges, their moves, then screening. It asks for twice as
// many edges as moves wanted, and limit bounds the selection.
GeometryMoves collect_geometry_moves(const LayoutProblem& problem, const LayoutState& state,
                                     const LayoutAnalysis& analysis, std::size_t limit) {
  const std::vector<EdgeCandidate> edges = edge_alignment_candidates(problem, analysis, 2 * limit);
  GuidedSelection selection =
      select_guided_moves(state, analysis, edge_candidate_moves(state, edges, analysis, problem.parts()), limit);
  GeometryMoves out;
  out.targeted = selection.examined;
  out.rejected = selection.rejected;
  // Must be read before the next line moves the selected list away.
  out.kept = selection.selected.size();
  out.moves = std::move(selection.selected);
  return out;
}

void layout_problem_neighbourhood(const LayoutProblem& problem, const LayoutState& state,
                                  std::vector<NeighbourhoodCandidate>& out) {
  // A geometry-aware problem takes the edge candidates of the analysed
  // layout, and a short fallback list when the state has no analysis.
  if (geometry_aware(problem)) {
    if (const auto analysis = layout_analysis_of(problem, state)) {
      for (const EdgeCandidate& e : edge_alignment_candidates(problem, *analysis, 24)) {
        const NeighbourhoodCandidate c = to_neighbourhood_candidate(e);
        count_candidate(problem, c);
        out.push_back(c);
      }
      return;
    }
  }
  // The limit of 8 applies to a geometry-aware state without an analysis, since the guided branch
  // has returned otherwise. Problems on the plain path get 24.
  const std::size_t limit = geometry_aware(problem) ? 8 : 24;
  const std::vector<FallbackCandidate> fallback = fallback_candidates(problem, state);
  for (std::size_t i = 0; i < fallback.size() && i < limit; ++i) {
    NeighbourhoodCandidate c;
    c.kind = CandidateKind::Fallback;
    // The mode becomes the flag, from which count_candidate picks the counter for the reason.
    c.flag = fallback[i].mode;
    c.part = fallback[i].part;
    c.weight = fallback[i].score;
    count_candidate(problem, c);
    out.push_back(c);
  }
}

// Appends scored moves for one candidate, or for the state in general when candidate is null. The
// guided branch returns when it is done, so the plain path serves small problems and states
// without an analysis.
void layout_problem_candidate_moves(const LayoutProblem& problem, const LayoutState& state,
                                    const NeighbourhoodCandidate* candidate, std::vector<ScoredMove>& out) {
  // Guided path: the candidate's moves (or those of the best edge
  // candidates), screened and selected, then a few plain moves.
  if (geometry_aware(problem)) {
    if (const auto analysis = layout_analysis_of(problem, state)) {
      std::vector<MoveCandidate> generated =
          candidate ? sequence_move_generator(state, *candidate, *analysis, problem.parts())
                    : edge_candidate_moves(state, edge_alignment_candidates(problem, *analysis, 8), *analysis,
                                           problem.parts());
      const GuidedSelection selection = select_guided_moves(state, *analysis, std::move(generated), 8);
      record_layout_count(problem, LayoutCounter::targeted_moves_generated, selection.examined);
      record_layout_count(problem, LayoutCounter::screened_moves_rejected, selection.rejected);
      record_layout_count(problem, LayoutCounter::shortlisted_moves, selection.selected.size());
      record_layout_count(problem, LayoutCounter::guided_move_batches);
      record_layout_count(problem, LayoutCounter::guided_moves_generated, selection.selected.size());
      // Holds the moves added by this call, so a plain move that repeats a guided one is dropped.
      // Entries already in out are not compared.
      std::vector<SequenceMove> seen;
      for (const MoveCandidate& m : selection.selected) {
        if (std::find(seen.begin(), seen.end(), m.move) != seen.end()) continue;
        seen.push_back(m.move);
        out.push_back(ScoredMove{m.move, m.priority, OperatorKind::guided()});
      }
      std::uint64_t plain = 0;
      for (SequenceMove& m : fallback_sequence_moves(problem, state, 4)) {
        if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
        seen.push_back(m);
        // Has to be computed before m is moved into the result. These scores are zero or below,
        // while guided moves carry their own priority.
        const std::int64_t score = estimate_move_score(problem, state, m);
        out.push_back(ScoredMove{std::move(m), score, OperatorKind::local()});
        ++plain;
      }
      record_layout_count(problem, LayoutCounter::fallback_moves_generated, plain);
      return;
    }
  }
  // Plain path.
  std::vector<SequenceMove> collected;
  // The other candidate kinds describe edges of an analysed layout, which this path does not have,
  // so they yield nothing.
  if (candidate && candidate->kind != CandidateKind::Fallback) return;
  if (candidate) {
    const std::uint64_t p = candidate->part;
    const auto it = std::find(state.order.begin(), state.order.end(), p);
    // A part that is not in the order gets no moves of its own; the general moves below are still
    // added.
    if (it != state.order.end()) {
      const std::uint64_t n = state.order.size();
      const std::uint64_t i = static_cast<std::uint64_t>(it - state.order.begin());
      if (p < problem.parts().size() && problem.parts()[p].rotation_allowed)
        push_unique(collected, seq::ToggleRotation{p});
      // Targets are the front, a third, the middle and the end: 0, 4, 6 and 11 for n = 12. In
      // short orders some coincide and push_unique keeps one of them.
      push_unique(collected, seq::Relocate{i, 0});
      push_unique(collected, seq::Relocate{i, n / 3});
      push_unique(collected, seq::Relocate{i, n / 2});
      push_unique(collected, seq::Relocate{i, n - 1});
      if (i > 0) push_unique(collected, seq::Swap{i, i - 1});
      if (i + 1 < n) push_unique(collected, seq::Swap{i, i + 1});
    }
    record_layout_count(problem, LayoutCounter::guided_move_batches);
    record_layout_count(problem, LayoutCounter::guided_moves_generated, collected.size());
  }
  // Marks where the candidate's own moves end, so that the difference in length counts the general
  // moves that were really new.
  const std::size_t guided = collected.size();
  for (SequenceMove& m : fallback_sequence_moves(problem, state, 24)) push_unique(collected, std::move(m));
  record_layout_count(problem, LayoutCounter::fallback_moves_generated, collected.size() - guided);
  // One operator is credited for the whole list: with a candidate given, the general moves count
  // as guided too.
  const OperatorKind op = candidate ? OperatorKind::guided() : OperatorKind::local();
  for (SequenceMove& m : collected) {
    const std::int64_t score = estimate_move_score(problem, state, m);
    out.push_back(ScoredMove{std::move(m), score, op});
  }
}

// Dispatches on the operator. Rebuild adapters create their moves from the context, the other
// sheet-plan adapters filter the proposals for the state, and everything else goes to the ordinary
// candidate moves.
void layout_problem_expand_candidate(const LayoutProblem& problem, const LayoutState& state, OperatorKind op,
                                     const NeighbourhoodCandidate* candidate, std::vector<ScoredMove>& out,
                                     const ExpansionContext& context) {
  if (stopped(problem)) return;
  if (op.tag != static_cast<std::uint16_t>(OperatorTag::Adapter)) {
    layout_problem_candidate_moves(problem, state, candidate, out);
    return;
  }
  const std::uint16_t index = op.index;
  if (index == kRebuildAllAdapter || index == kRebuildSuffixAdapter) {
    if (!rebuild_allowed(problem)) return;
    // Rebuilding all sheets is offered only when the project has exactly one stock type.
    if (index == kRebuildAllAdapter && problem.project().stock.size() != 1) return;
    static constexpr std::array<std::uint64_t, 6> kBeamWidths{1, 2, 4, 8, 16, 32};
    const std::uint64_t w = context.worker, s = context.step, c = context.counter;
    // Suffix 0 stands for the full rebuild, as in adapter_index_of, so partial rebuilds cycle
    // through 1 to 5. With s = 3, c = 4 and w = 2, 9 % 5 + 1 gives 5.
    const std::uint64_t suffix = index == kRebuildAllAdapter ? 0 : (s + c + w) % 5 + 1;
    ConstructionChoice choice;
    // The worker number offsets the position in the table and the step advances it every second
    // step. Worker 1 at step 5 uses entry (1 + 2) % 6 = 3, a width of 8.
    choice.beam_width = kBeamWidths[(w + s / 2) % 6];
    choice.reduce_sheets = s % 2 == 1 && context.fourth != 0;
    // Emits both axes, first without and then with patterns. The four moves share suffix, beam
    // width and score, so the score does not rank them against each other.
    for (const auto& [axis, patterns] : std::array<std::pair<std::uint8_t, bool>, 4>{
             {{0, false}, {1, false}, {0, true}, {1, true}}}) {
      choice.axis = axis;
      choice.patterns = patterns;
      out.push_back(ScoredMove{seq::Geometry{plan::Rebuild{suffix, choice}}, 10000, op});
    }
    return;
  }
  if (index == kCompactAdapter || index == kRepackAdapter || index == kEvacuateAdapter) {
    // At most eleven moves are proposed (six, one evacuation, four inserts), so the limit of 16
    // cuts none. Those credited to another adapter are dropped here.
    for (SequenceMove& m : propose_sheet_plan_moves(problem, state, 16)) {
      const auto* geometry = std::get_if<seq::Geometry>(&m);
      if (geometry && adapter_index_of(geometry->plan) == index) out.push_back(ScoredMove{std::move(m), 10000, op});
    }
    return;
  }
  // An adapter index not handled above falls back to the ordinary moves.
  layout_problem_candidate_moves(problem, state, candidate, out);
}

// Applies up to strength random moves to its own copy of the state and returns that copy with the
// counts. The caller's rng advances with each draw, so adding, removing or reordering draws
// changes the outcome for a given seed.
PerturbResult layout_problem_perturb(const LayoutProblem& problem, LayoutState state, std::uint64_t strength,
                                     std::uint64_t& rng) {
  PerturbResult result;
  std::vector<std::uint64_t> rotatable;
  for (std::uint64_t i = 0; i < problem.parts().size(); ++i)
    if (problem.parts()[i].rotation_allowed) rotatable.push_back(i);
  const std::uint64_t n = state.order.size();
  const std::uint64_t m = state.stock_order.size();
  // Screened geometry moves of the analysed layout, taken by most steps.
  std::vector<MoveCandidate> geometry;
  // Collected once from the starting state; later steps pick from this same list although the
  // state has changed by then.
  if (geometry_aware(problem))
    if (const auto analysis = layout_analysis_of(problem, state))
      geometry = collect_geometry_moves(problem, state, *analysis, 12).moves;
  for (std::uint64_t step = 0; step < strength; ++step) {
    if (stopped(problem)) break;
    std::optional<SequenceMove> move;
    // About 65 of 100 steps take a geometry move if there are any. With an empty list the test
    // stops early and no number is drawn.
    if (!geometry.empty() && refined::xorshift_step(rng) % 100 < 65) {
      const std::size_t pick =
          geometry.size() == 1 ? 0 : static_cast<std::size_t>(refined::xorshift_step(rng) % geometry.size());
      if (layout_problem_construct(problem, state, geometry[pick].move)) {
        ++result.applied;
      } else {
        ++result.rejected;
      }
      continue;
    }
    // Draws a range of at least two positions. For n = 6 and start = 2 the end is 3 plus 0 to 2,
    // so 3 to 5. With two parts or fewer it returns nothing, which the step then counts as
    // rejected.
    const auto reverse = [&]() -> std::optional<SequenceMove> {
      if (n <= 2) return std::nullopt;
      const std::uint64_t start = refined::xorshift_step(rng) % (n - 1);
      std::uint64_t end = start + 1;
      if (start + 2 < n) end += refined::xorshift_step(rng) % (n - start - 1);
      return seq::Reverse{start, end};
    };
    // Seven equally weighted kinds; 6 lands in the default. Kinds that the problem cannot support
    // turn into a reversal, except for the swap and relocation cases.
    const std::uint64_t kind = refined::xorshift_step(rng) % 7;
    switch (kind) {
      case 0:
      case 1:
        if (n >= 2) {
          // Both positions are drawn independently and may be equal.
          const std::uint64_t a = refined::xorshift_step(rng) % n;
          const std::uint64_t b = refined::xorshift_step(rng) % n;
          move = kind == 0 ? SequenceMove{seq::Swap{a, b}} : SequenceMove{seq::Relocate{a, b}};
        }
        break;
      case 2:
        if (!rotatable.empty()) {
          const std::uint64_t pick = rotatable.size() == 1 ? 0 : refined::xorshift_step(rng) % rotatable.size();
          move = seq::ToggleRotation{rotatable[pick]};
        } else {
          move = reverse();
        }
        break;
      case 3:
        // May draw the decoder already in use, unlike the fallback list, which skips it.
        move = seq::ChangeDecoder{static_cast<DecoderKind>(refined::xorshift_step(rng) % 3)};
        break;
      case 4:
        if (n > 3) {
          // Lengths run from 2 to 4. Start and target are drawn from 0 to n - length so the block
          // fits: 0 to 7 for n = 10 and length 3. With n = 4 and length 4 there is one position,
          // so both stay 0 without a draw.
          const std::uint64_t length = refined::xorshift_step(rng) % 3 + 2;
          std::uint64_t start = 0, to = 0;
          if (length < n) {
            start = refined::xorshift_step(rng) % (n - length + 1);
            to = refined::xorshift_step(rng) % (n - length + 1);
          }
          move = seq::RelocateBlock{start, length, to};
        } else {
          move = reverse();
        }
        break;
      case 5:
        if (m >= 2) {
          const std::uint64_t a = refined::xorshift_step(rng) % m;
          const std::uint64_t b = refined::xorshift_step(rng) % m;
          move = seq::SwapStockPreference{a, b};
        } else {
          move = reverse();
        }
        break;
      default:
        move = reverse();
        break;
    }
    // A step that found no move counts as rejected, just like one that the construction refuses.
    if (move && layout_problem_construct(problem, state, *move)) {
      ++result.applied;
    } else {
      ++result.rejected;
    }
  }
  // Recorded once after the loop, so steps done before an early stop are counted as well.
  record_layout_count(problem, LayoutCounter::perturb_moves_applied, result.applied);
  record_layout_count(problem, LayoutCounter::perturb_moves_rejected, result.rejected);
  result.state = std::move(state);
  return result;
}

}  // namespace nesting::rect_refined
