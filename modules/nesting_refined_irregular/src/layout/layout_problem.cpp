// The layout problem: construction, state identity, capped evaluation with
// its two state tables, publication and the shared best (see
// layout_problem.hpp).
#include "layout/layout_problem.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "nesting_common/checked.hpp"
#include "nesting_common/fnv1a.hpp"
#include "nesting_common/siphash.hpp"
#include "nesting_geometry/polygon.hpp"
#include "nesting_irregular/instances.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/packing_analysis.hpp"
#include "nesting_irregular/result_validation.hpp"

namespace nesting::poly_refined {
namespace {

// One hash step over a whole 64-bit word. The exclusive or comes before the multiplication, so the
// same values in another order generally give another hash.
constexpr u64 fnv(u64 h, u64 v) { return (h ^ v) * kFnvPrime; }

// A missing list equals only another missing list. The pointer test comes first, because copies of
// a state share their list and then need no walk over the placements.
bool sheets_equal(const std::shared_ptr<const SheetList>& a, const std::shared_ptr<const SheetList>& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

// In both helpers `greater` means that `a` is the better one, whichever way the value runs, so
// irregular_objective_cmp can return the first unequal step as it is.
template <class T>
std::strong_ordering larger_better(const T& a, const T& b) {
  return a == b ? std::strong_ordering::equal : a > b ? std::strong_ordering::greater : std::strong_ordering::less;
}
// The direction is turned round: a cost of 3 against 5 gives `greater`.
template <class T>
std::strong_ordering smaller_better(const T& a, const T& b) {
  return a == b ? std::strong_ordering::equal : a < b ? std::strong_ordering::greater : std::strong_ordering::less;
}

u64 instance_total(const IrregularNestingProject& project) {
  u64 n = 0;
  for (const IrregularPartType& t : project.parts) n = saturating_add(n, t.quantity);
  return n;
}

// Sums orientations times vertices times quantity over the part types: 4 orientations of a
// 6-vertex outline, 10 times, add 240. Geometry other than a polygon counts as 4 vertices. The sum
// saturates, so a huge project ends in the large budget class instead of wrapping round to a small
// one.
u64 work_estimate(const IrregularNestingProject& project) {
  u64 work = 0;
  for (const IrregularPartType& t : project.parts) {
    u64 vertices = 4;
    if (const auto* polygon = std::get_if<PolygonGeometry>(&t.geometry)) vertices = polygon->outer.size();
    work = saturating_add(work, saturating_mul(saturating_mul(t.allowed_orientations.size(), vertices), t.quantity));
  }
  return work;
}

// The fold runs in project order, so the same part types listed in another order generally give
// another signature. The engine receives this value as the instance signature.
u64 signature_of(const IrregularNestingProject& project) {
  u64 h = 0x9e3779b97f4a7c15ULL;
  h = fnv(h, project.schema_version);
  h = fnv(h, project.geometry_version);
  for (unsigned char b : project.id) h = fnv(h, b);
  for (const IrregularPartType& t : project.parts) {
    for (unsigned char b : t.id) h = fnv(h, b);
    h = fnv(h, t.quantity);
  }
  return h;
}

u64 table_capacity(u64 instances, u64 low, u64 high) {
  // Zero instances count as one, which keeps the divisor above zero. The capacity shrinks as
  // states get longer, since the vectors of a state grow with the instance count.
  const u64 divisor = saturating_mul(512, std::max<u64>(instances, 1));
  const u64 raw = divisor > (u64{1} << 26) ? 0 : (u64{1} << 26) / divisor;
  return std::clamp(raw, low, high);
}

// The sheet-count lower bound of a one-stock-type project; none when the
// rule does not apply or any step would overflow.
std::optional<u64> target_sheets(const PreparedIrregularProject& prepared) {
  const IrregularNestingProject& project = prepared.project();
  // With a single stock type one usable area holds for every sheet, and the division at the end
  // relies on that.
  if (project.stock.size() != 1) return std::nullopt;
  const auto c = static_cast<std::int64_t>(project.item_boundary_clearance);
  if (c < 0) return std::nullopt;
  const StockSheetType& s = project.stock.front();
  // Gives what the two margins leave of a side, none when they overflow or exceed it. A width of
  // 1000 with margins of 10 and 10 leaves 980.
  const auto side = [](u64 total, u64 a, u64 b) -> std::optional<u64> {
    auto margins = checked_add(a, b);
    if (!margins) return std::nullopt;
    return checked_sub(total, *margins);
  };
  const auto u = side(s.width, s.margins.left, s.margins.right);
  const auto v = side(s.height, s.margins.top, s.margins.bottom);
  const auto twice_c = checked_mul(2, static_cast<u64>(c));
  if (!u || !v || !twice_c || *u < *twice_c || *v < *twice_c) return std::nullopt;
  // The clearance comes off both ends of each side: 980 with a clearance of 5 leaves 970. The test
  // before it rules out a negative difference.
  const u128 product = static_cast<u128>(*u - *twice_c) * static_cast<u128>(*v - *twice_c);
  // Below 2^127 the doubling on the next line cannot overflow 128 bits.
  if (product >= (u128{1} << 127)) return std::nullopt;
  // Doubled to match doubled_polygon_area, which keeps the part areas whole numbers too.
  const u128 area = 2 * product;
  // A sheet without usable area would divide by zero below, so it gives no target.
  if (area == 0) return std::nullopt;
  u128 total = 0;
  const auto& parts = prepared.geometry().parts;
  for (std::size_t i = 0; i < project.parts.size() && i < parts.size(); ++i) {
    const IntegerPolygon& ring = parts[i].normalized.polygon;
    // A ring of fewer than three points encloses nothing and adds no area.
    const u128 twice = ring.points.size() < 3 ? 0 : doubled_polygon_area(ring);
    const auto scaled = checked_mul_u128(twice, project.parts[i].quantity);
    if (!scaled) return std::nullopt;
    const auto sum = checked_add_u128(total, *scaled);
    if (!sum) return std::nullopt;
    total = *sum;
  }
  if (total == 0) return u64{0};
  // Adding area - 1 rounds the division up: a total of 250 on sheets of 100 gives 349 / 100 = 3.
  // The bound looks at area alone, so a real layout may need more sheets.
  const auto padded = checked_add_u128(total, area - 1);
  if (!padded) return std::nullopt;
  const u128 sheets = *padded / area;
  if (sheets > kU64Max) return std::nullopt;
  return static_cast<u64>(sheets);
}

// The target counts as met when a valid layout places every requested part on exactly the bound's
// number of sheets, all of the one stock type and at its list cost. In a mode other than 1 no
// layout meets it.
bool layout_meets_target(const IrregularNestingProject& project, std::uint32_t target_mode, u64 target_sheet_count,
                         const EvaluatedIrregularLayout& layout) {
  if (target_mode != 1 || project.stock.size() != 1) return false;
  const StockSheetType& stock = project.stock.front();
  const IrregularSolveMetrics& m = layout.result.metrics;
  if (!layout.result.validation.valid) return false;
  // An overflowing product counts as a miss, as does a material cost that differs from sheets
  // times unit cost.
  const auto cost = checked_mul(m.used_sheet_count, stock.cost_micros);
  if (!cost || *cost != m.material_cost_micros) return false;
  if (m.used_sheet_count != target_sheet_count || m.placed_part_count != m.requested_part_count) return false;
  return std::all_of(layout.result.sheets.begin(), layout.result.sheets.end(),
                     [&](const IrregularSheetLayout& s) { return s.stock_type_id == stock.id; });
}

// The evaluation itself is not null, just its layout is. Callers therefore read `e->layout`
// without testing `e`, and take a null layout as infeasible.
EvaluationPtr make_worst() { return std::make_shared<const IrregularEvaluation>(IrregularEvaluation{worst_summary(), nullptr}); }

EvaluationPtr make_evaluation(std::shared_ptr<const EvaluatedIrregularLayout> layout) {
  // The summary is read before the pointer is moved into the evaluation on the next line.
  const IrregularObjectiveSummary summary = summary_of(*layout);
  return std::make_shared<const IrregularEvaluation>(IrregularEvaluation{summary, std::move(layout)});
}

void add_decode_totals(std::array<std::atomic<u64>, 10>& totals, const IrregularDecodeDiagnostics& d) {
  // The positions are a contract: building the problem fills the totals in this order, and
  // snapshot_layout_statistics reads them back by index.
  const u64 values[10] = {d.exact_collision_queries, d.exact_collision_pairs, d.nfp_cache_hits,
                          d.nfp_cache_misses,        d.contact_cache_hits,    d.contact_cache_misses,
                          d.candidate_generation_ns, d.containment_ns,        d.collision_ns,
                          d.scoring_ns};
  for (std::size_t i = 0; i < 10; ++i) {
    u64 old = totals[i].load(std::memory_order_relaxed);
    // fetch_add would wrap on overflow, so the saturated sum goes in through an exchange loop. A
    // failed exchange reloads `old`, and the sum is made again from the new value.
    while (!totals[i].compare_exchange_weak(old, saturating_add(old, values[i]), std::memory_order_relaxed)) {
    }
  }
}

// Decodes a program on one geometry shard; the shard's lock lives only in
// this function, so no caller can evaluate or publish while holding it.
std::expected<EvaluatedIrregularLayout, IrregularDecodeError> decode_on_shard(const IrregularLayoutProblem& p,
                                                                               const IrregularDecodeProgram& program) {
  const u64 k = take_geometry_shard_turn(p);
  // Turns go round the shards: with 3 shards turn 7 takes shard 1. The list must not be empty, or
  // the modulo would divide by zero.
  Guarded<CandidateGeometryCache>& shard = *p.geometry_shards[k % p.geometry_shards.size()];
  IrregularDecodeLimits limits;
  limits.candidate_budget = p.candidate_budget;
  limits.intersection_budget = p.intersection_budget;
  limits.stop = p.stop;
  // Held until the decode returns, so decodes on the same shard run one after another while other
  // shards stay free.
  auto cache = shard.lock();
  return decode_irregular_order(p.prepared(), program, limits, *cache);
}

// Takes one of two roads. A state with placed sheets is measured and validated as it stands,
// without counting a decoder evaluation; other states are decoded from their order, orientation
// lists and stock order. Either way a layout that comes out is offered to the shared best, and a
// failure gives the worst evaluation.
EvaluationPtr compute_irregular_evaluation(const IrregularLayoutProblem& p, const IrregularLayoutState& c) {
  if (p.stop.deadline_passed() || p.stop.cancel_requested()) return make_worst();
  if (c.placed_sheets) {
    IrregularSolveResult copy = p.baseline->result;
    copy.sheets = *c.placed_sheets;
    EvaluationPtr e = make_worst();
    // Metrics come from the state's own sheets, so the sheets are replaced before this call. The
    // validator then sees metrics that belong to them.
    if (auto metrics = compute_irregular_metrics(p.prepared(), copy.sheets)) {
      copy.metrics = *metrics;
      if (auto layout = assemble_irregular_result(p.prepared(), copy))
        e = make_evaluation(std::make_shared<const EvaluatedIrregularLayout>(std::move(*layout)));
    }
    record_best_evaluated_state(p, c, e);
    return e;
  }
  // The number starts at 1 and goes on to record_feasible_decode as the certifying evaluation,
  // where 0 is kept for `not yet`.
  const u64 m = count_decoder_evaluation(p);
  EvaluationPtr e = make_worst();
  if (!p.stop.cancel_requested()) {
    auto decoded = decode_on_shard(p, IrregularDecodeProgram{c.order, c.orientation_orders, c.stock_order});
    if (decoded) {
      auto layout = std::make_shared<const EvaluatedIrregularLayout>(std::move(*decoded));
      // Reads the layout before the next line moves it into the evaluation.
      record_feasible_decode(p, m, layout->diagnostics, meets_primary_target(p, *layout));
      e = make_evaluation(std::move(layout));
    }
  }
  record_best_evaluated_state(p, c, e);
  // Reports after evaluations 1 and 2 and then after every tenth: 10, 20, 30. The shard lock is
  // released by now, which the snapshot needs because it locks the shards itself.
  if ((m < 3 || m % 10 == 0) && p.progress_callback) p.progress_callback(snapshot_layout_statistics(p));
  return e;
}

}  // namespace

// The tag is part of the identity: the same sheets published twice give two different states.
bool operator==(const IrregularLayoutState& a, const IrregularLayoutState& b) {
  return sheets_equal(a.placed_sheets, b.placed_sheets) && a.publication_tag == b.publication_tag &&
         a.order == b.order && a.orientation_orders == b.orientation_orders && a.stock_order == b.stock_order;
}

// Drops the placed sheets and the tag and keeps the program, so evaluating the copy goes through
// the decoder instead of measuring fixed placements.
IrregularLayoutState irregular_layout_clone_state(const IrregularLayoutState& s) {
  return IrregularLayoutState{nullptr, std::nullopt, s.order, s.orientation_orders, s.stock_order};
}

void write_placed_sheets(SipHasher13& h, const SheetList& sheets) {
  // List lengths go in before the elements here and for the placements below, so moving a
  // placement from one sheet to the next changes what is hashed.
  h.write_u64(sheets.size());
  for (const IrregularSheetLayout& sheet : sheets) {
    h.write_u64(sheet.sheet_index);
    h.write_u32(sheet.stock_instance_index);
    h.write_text(sheet.stock_type_id);
    h.write_optional_text(sheet.material_id);
    h.write_optional_text(sheet.source_remnant_id);
    h.write_u64(sheet.width);
    h.write_u64(sheet.height);
    h.write_u64(sheet.placements.size());
    for (const PolygonPlacement& pl : sheet.placements) {
      h.write_text(pl.part_instance_id);
      h.write_text(pl.part_type_id);
      h.write_u64(pl.sheet_index);
      h.write_u16(pl.orientation_id);
      // The cast wraps modulo 2^64, so negative coordinates stay distinct: -1 becomes 2^64 - 1.
      h.write_u64(static_cast<u64>(pl.translation.x));
      h.write_u64(static_cast<u64>(pl.translation.y));
      h.write_optional_text(pl.order_id);
    }
  }
}

// Must agree with operator==: equal states have equal sheets, so hashing a pinned state by its
// sheets alone keeps equal states on equal hashes. States that differ just in tag or program then
// share a hash, and equality tells them apart.
u64 irregular_layout_state_hash(const IrregularLayoutState& s) {
  if (s.placed_sheets) {
    SipHasher13 h;
    write_placed_sheets(h, *s.placed_sheets);
    return h.finish();
  }
  // The tag goes in plus one and a missing tag as 0, so tag 0 and no tag start from different
  // values.
  u64 h = s.publication_tag ? (((*s.publication_tag + 1) ^ kFnvOffsetBasis) * kFnvPrime) : fnv(kFnvOffsetBasis, 0);
  for (u64 x : s.order) h = fnv(h, x);
  h = fnv(h, 0xff);
  for (const auto& list : s.orientation_orders) {
    for (std::uint16_t v : list) h = fnv(h, v);
    // Closes each list, so that [[1],[2]] and [[1,2],[]] feed different sequences into the hash.
    h = fnv(h, 0xfe);
  }
  for (u64 x : s.stock_order) h = fnv(h, x);
  return h;
}

// The order of the steps is the priority: the first unequal one decides and later ones break ties.
// A valid layout of 10 parts beats a valid one of 9 whatever it costs, since the part count stands
// before the cost. `greater` means that `a` is better.
std::strong_ordering irregular_objective_cmp(const IrregularObjectiveSummary& a, const IrregularObjectiveSummary& b) {
  const std::strong_ordering steps[] = {
      larger_better(a.valid, b.valid),
      larger_better(a.placed_part_count, b.placed_part_count),
      smaller_better(a.material_cost_micros, b.material_cost_micros),
      smaller_better(a.used_sheet_count, b.used_sheet_count),
      larger_better(a.utilization_ppm, b.utilization_ppm),
      smaller_better(a.waste_area_twice, b.waste_area_twice),
      larger_better(a.largest_reusable_rect_area_twice, b.largest_reusable_rect_area_twice),
      larger_better(a.reusable_area_score_twice, b.reusable_area_score_twice),
      smaller_better(a.fragmented_waste_area_twice, b.fragmented_waste_area_twice),
      smaller_better(a.occupied_extent_area_twice, b.occupied_extent_area_twice),
      larger_better(a.total_projected_contact_length, b.total_projected_contact_length),
      smaller_better(a.estimated_contour_length, b.estimated_contour_length),
  };
  for (std::strong_ordering s : steps)
    if (s != 0) return s;
  return std::strong_ordering::equal;
}

// Values where smaller is better get their maximum, and the rest keep their defaults. A new
// smaller-is-better value in the comparison needs its maximum here too, or an infeasible state
// would look good in it.
IrregularObjectiveSummary worst_summary() {
  IrregularObjectiveSummary s;
  s.waste_area_twice = kU128Max;
  s.fragmented_waste_area_twice = kU128Max;
  s.occupied_extent_area_twice = kU128Max;
  s.material_cost_micros = kU64Max;
  s.used_sheet_count = kU64Max;
  s.estimated_contour_length = kU64Max;
  return s;
}

IrregularObjectiveSummary summary_of(const EvaluatedIrregularLayout& layout) {
  const IrregularSolveMetrics& m = layout.result.metrics;
  const IrregularWasteMetrics& w = layout.analysis.waste;
  IrregularObjectiveSummary s;
  s.waste_area_twice = m.waste_area_twice;
  s.largest_reusable_rect_area_twice = w.largest_reusable_rect_area_twice;
  s.reusable_area_score_twice = w.reusable_area_score_twice;
  s.fragmented_waste_area_twice = w.fragmented_waste_area_twice;
  s.occupied_extent_area_twice = w.occupied_extent_area_twice;
  s.placed_part_count = m.placed_part_count;
  s.material_cost_micros = m.material_cost_micros;
  s.used_sheet_count = m.used_sheet_count;
  s.utilization_ppm = m.utilization_ppm;
  // The contact length is the one value summed here, over all contacts of the analysis. It
  // saturates, so an overflow cannot turn a long contact into a short one.
  for (const PolygonContact& c : layout.analysis.contacts)
    s.total_projected_contact_length = saturating_add(s.total_projected_contact_length, c.projected_contact_length);
  s.estimated_contour_length = m.estimated_contour_length;
  s.valid = layout.result.validation.valid;
  return s;
}

// Turns finished placements into a full evaluated layout: validates them, analyses the packing,
// and derives a decode program from them. With that program the search can go on from a layout
// that no decoder order produced.
std::expected<EvaluatedIrregularLayout, IrregularRefinedError> assemble_irregular_result(
    const PreparedIrregularProject& prepared, const IrregularSolveResult& result) {
  // The independent check against the prepared project (made from the
  // project alone), then the analysis; nothing the producer claims is kept.
  const ValidationReport report = validate_irregular_result(prepared, result);
  if (!report.valid)
    return std::unexpected(
        IrregularRefinedError::baseline(describe(IrregularDecodeError::invalid_layout(report.errors))));
  auto analysis =
      build_irregular_packing_analysis(prepared.project(), prepared.geometry().parts, prepared.instances(), result);
  if (!analysis) return std::unexpected(IrregularRefinedError::baseline(describe(analysis.error())));
  const std::vector<IrregularPartInstance>& instances = prepared.instances();
  // The keys are views into the ids of the prepared instances, which outlive this map.
  std::unordered_map<std::string_view, u64> index;
  for (std::size_t i = 0; i < instances.size(); ++i) index.emplace(instances[i].id, i);
  EvaluatedIrregularLayout out;
  out.analysis = std::move(*analysis);
  out.result = result;
  out.result.validation = report;
  // Stock types are listed in project order, whichever sheets the result uses.
  for (std::size_t s = 0; s < prepared.project().stock.size(); ++s) out.program.stock_order.push_back(s);
  // One list per instance, at the instance's own index, because the placement loop below looks it
  // up by that index.
  for (const IrregularPartInstance& inst : instances) {
    std::vector<std::uint16_t> ids;
    for (const PreparedOrientation& o : prepared.geometry().parts[inst.part_type_index].orientations)
      ids.push_back(o.orientation_id);
    out.program.orientation_orders.push_back(std::move(ids));
  }
  for (const IrregularSheetLayout& sheet : result.sheets)
    for (const PolygonPlacement& pl : sheet.placements) {
      const auto it = index.find(pl.part_instance_id);
      if (it == index.end()) continue;  // validation rules this out
      out.program.order.push_back(it->second);
      auto& ids = out.program.orientation_orders[it->second];
      const auto at = std::find(ids.begin(), ids.end(), pl.orientation_id);
      // Brings the placed orientation to the front and keeps the others: with 0, 1, 2, 3 and a
      // placement in 2 the list becomes 2, 3, 0, 1.
      if (at != ids.end()) std::rotate(ids.begin(), at, ids.end());
    }
  return out;
}

// Builds a baseline that places nothing: no sheets, every instance listed as unplaced, and a
// program with instances, orientations and stock in their prepared order. It gives the search a
// complete program to start from.
std::expected<EvaluatedIrregularLayout, IrregularRefinedError> empty_seed_baseline(
    const PreparedIrregularProject& prepared) {
  const IrregularNestingProject& project = prepared.project();
  EvaluatedIrregularLayout out;
  for (std::size_t s = 0; s < project.stock.size(); ++s) out.program.stock_order.push_back(s);
  for (std::size_t i = 0; i < prepared.instances().size(); ++i) {
    const IrregularPartInstance& inst = prepared.instances()[i];
    out.program.order.push_back(i);
    std::vector<std::uint16_t> ids;
    for (const PreparedOrientation& o : prepared.geometry().parts[inst.part_type_index].orientations)
      ids.push_back(o.orientation_id);
    out.program.orientation_orders.push_back(std::move(ids));
    out.result.unplaced_part_ids.push_back(inst.id);
  }
  auto metrics = compute_irregular_metrics(prepared, {});
  if (!metrics) return std::unexpected(IrregularRefinedError::baseline(describe(metrics.error())));
  out.result.schema_version = project.schema_version;
  out.result.problem_family = project.problem_family;
  out.result.geometry_mode = project.geometry_mode;
  out.result.geometry_version = project.geometry_version;
  out.result.project_id = project.id;
  out.result.decoder = "refined_native_empty_seed";
  out.result.metrics = *metrics;
  // Validity is compared first, so any valid layout replaces this one as the best. It also keeps
  // the feasible count at 0 and best_layout_valid false until then.
  out.result.validation.valid = false;
  out.result.validation.errors = {"Deterministic baseline found no complete placement; native construction is pending"};
  return out;
}

// Tests for overflow before adding, as a signed overflow would be undefined. None means the point
// cannot be represented; building a problem then runs without a deadline, and local_slice_end
// takes the latest time point.
std::optional<Clock::time_point> deadline_after(Clock::time_point now, Clock::duration budget) {
  const auto since = now.time_since_epoch().count();
  const auto add = budget.count();
  using Rep = Clock::duration::rep;
  if (add > 0 && since > std::numeric_limits<Rep>::max() - add) return std::nullopt;
  if (add < 0 && since < std::numeric_limits<Rep>::min() - add) return std::nullopt;
  return now + budget;
}

// Without a deadline a slice has no end, so the clock does not cut work short in such a run.
// Uncapped, the end may lie behind the problem's deadline; stop_or_passed tests that deadline as
// well.
Clock::time_point local_slice_end(const IrregularLayoutProblem& p, Clock::duration slice, bool capped) {
  if (!p.stop.deadline) return Clock::time_point::max();
  const Clock::time_point end = deadline_after(Clock::now(), slice).value_or(Clock::time_point::max());
  return capped ? std::min(end, *p.stop.deadline) : end;
}

bool stop_or_passed(const IrregularLayoutProblem& p, Clock::time_point local) {
  if (p.stop.cancel_requested()) return true;
  // One clock reading serves both tests, so they judge the same moment.
  const Clock::time_point now = Clock::now();
  return now >= local || p.stop.deadline_passed(now);
}

Clock::duration remaining_until_deadline(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  // A deadline already past gives zero rather than a negative duration.
  return deadline >= now ? deadline - now : Clock::duration::zero();
}

// For 100 instances 2^26 / 51200 gives 1310 entries. For 10000 instances the quotient 13 is raised
// to 16, and for one instance 131072 is cut to 10000.
u64 evaluation_cache_capacity(u64 instances) { return table_capacity(instances, 16, 10000); }
// The same quotient with tighter ends: the 1310 of 100 instances becomes 128.
u64 published_state_capacity(u64 instances) { return table_capacity(instances, 4, 128); }

// Prepares the project, picks a baseline from the warm start, a decode or the empty seed, and then
// fills a problem whose caches and best already hold that baseline. Later code relies on the best
// having a layout from here on.
std::expected<std::unique_ptr<IrregularLayoutProblem>, IrregularRefinedError> build_irregular_layout_problem(
    LayoutProblemParameters parameters) {
  StopToken stop{parameters.cancel, std::nullopt};
  // A cancelled call goes on when there is a warm start, because that layout can serve as the
  // baseline without a decode.
  if (stop.cancel_requested() && !parameters.warm_start) return std::unexpected(IrregularRefinedError::cancelled());
  // Set before the preparation, so preparing and decoding the baseline count against the time
  // budget.
  if (parameters.time_budget) stop.deadline = deadline_after(Clock::now(), *parameters.time_budget);
  const IrregularNestingProject& project = parameters.project;
  const u64 n = instance_total(project);
  const u64 work = work_estimate(project);
  u64 candidate_budget = 8000, intersection_budget = 1500;
  // Both limits must hold for the smallest budgets: 8 instances with work 2000 get 1500 and 256,
  // with work 3000 they fall to the next class with 4000 and 750. Above 24 instances the starting
  // values stay.
  if (n <= 8 && work <= 2048) {
    candidate_budget = 1500;
    intersection_budget = 256;
  } else if (n <= 24) {
    candidate_budget = 4000;
    intersection_budget = 750;
  }
  auto prepared = prepare_irregular_project(project);
  if (!prepared) return std::unexpected(IrregularRefinedError::baseline(describe(prepared.error())));
  auto cache = build_candidate_geometry_cache(prepared->project(), prepared->geometry());
  if (!cache) return std::unexpected(IrregularRefinedError::baseline(describe(cache.error())));

  std::optional<EvaluatedIrregularLayout> warm;
  // A warm start that fails validation or analysis is dropped without an error, and the baseline
  // is decoded as if none had been given.
  if (parameters.warm_start)
    if (auto assembled = assemble_irregular_result(*prepared, *parameters.warm_start)) warm = std::move(*assembled);

  std::optional<EvaluatedIrregularLayout> baseline;
  bool warm_used = false;
  bool fully_decoded = false;
  // Above 24 instances, or once the stop holds, a usable warm start spares the baseline decode
  // altogether.
  if (warm && (n > 24 || stop.stop_requested())) {
    baseline = std::move(warm);
    warm_used = true;
  } else {
    IrregularDecodeLimits limits;
    // Above 24 instances the baseline gets 128 and 0 in place of 8000 and 1500, so the search can
    // start early. The problem itself keeps the larger budgets for its later decodes.
    limits.candidate_budget = n <= 24 ? candidate_budget : 128;
    limits.intersection_budget = n <= 24 ? intersection_budget : 0;
    limits.stop = stop;
    SearchActivityBoard* board = parameters.activity.get();
    if (board) {
      board->decode_started(false);
      limits.placed = [board](u64 placed) { board->decode_placed(placed); };
    }
    auto decoded = decode_irregular_order(*prepared, initial_irregular_order(*prepared), limits, *cache);
    // The small budgets can miss a placement the contact decoder finds: a
    // baseline that places nothing is decoded again at the decoder's own
    // budgets before the order counts as unplaceable.
    // (The native road starts from the empty seed instead and decodes at
    // full budgets beside its search.)
    if (!decoded && left_part_unplaced(decoded.error()) && !parameters.allow_empty_seed) {
      IrregularDecodeLimits full;
      full.stop = stop;
      // The second decode reports its progress through the same hook, after the board has been
      // told that a full decode starts.
      full.placed = limits.placed;
      if (board) board->decode_started(true);
      decoded = decode_irregular_order(*prepared, initial_irregular_order(*prepared), full, *cache);
      fully_decoded = true;
    }
    if (board) board->decode_ended(decoded.has_value());
    if (decoded) {
      // The warm start must be strictly better; on a tie the decoded layout becomes the baseline.
      if (warm && objective_better(summary_of(*warm), summary_of(*decoded))) {
        baseline = std::move(warm);
        warm_used = true;
      } else {
        baseline = std::move(*decoded);
      }
    } else if (warm) {
      // A warm start also covers a failed decode, whatever the error, so the error branches below
      // are reached just without one.
      baseline = std::move(warm);
      warm_used = true;
    } else if (parameters.allow_empty_seed && left_part_unplaced(decoded.error())) {
      auto empty = empty_seed_baseline(*prepared);
      if (!empty) return std::unexpected(empty.error());
      baseline = std::move(*empty);
    } else if (decoded.error().kind == IrregularDecodeError::Kind::Cancelled) {
      return std::unexpected(IrregularRefinedError::cancelled());
    } else if (decoded.error().kind == IrregularDecodeError::Kind::BudgetExceeded) {
      // The deadline came before the baseline decode ended: the time limit
      // ran out before any layout, not a fault of the order.
      return std::unexpected(IrregularRefinedError::no_validated_layout(kContactDecodeOutOfTime));
    } else {
      return std::unexpected(IrregularRefinedError::baseline(describe(decoded.error())));
    }
  }

  // The prepared project moves into the problem here, so the code below reads it through
  // `p->prepared()`.
  std::unique_ptr<IrregularLayoutProblem> p(new IrregularLayoutProblem(std::move(*prepared)));
  p->stop = std::move(stop);
  p->warm_start_used = warm_used;
  // Stays false when the warm start won, so that start_full_contact_decode still runs the full
  // decode and offers its layout.
  p->baseline_fully_decoded = fully_decoded && !warm_used;
  // Tag 1 pins the initial state to the baseline's sheets. A warm start need not come from the
  // decoder, and above 24 instances the baseline was decoded with other budgets than the
  // problem's, so decoding the program again could give another layout.
  p->initial_state_tag = (warm_used || n > 24) ? 1 : 0;
  p->initial_state_word = 0;
  p->waste_polish_evaluation_budget = parameters.waste_polish_evaluation_budget;
  p->candidate_budget = candidate_budget;
  p->intersection_budget = intersection_budget;
  const std::vector<IrregularPartInstance>& instances = p->prepared().instances();
  p->type_instances.resize(p->project().parts.size());
  // Instances are added in ascending order, so the k-th entry of a type list is that type's k-th
  // instance. normalize_irregular_layout_state builds on this.
  for (std::size_t i = 0; i < instances.size(); ++i) {
    p->instance_part_types.push_back(instances[i].part_type_index);
    p->type_instances[instances[i].part_type_index].push_back(i);
    p->instance_index_by_id.emplace(instances[i].id, i);
  }
  p->evaluation_capacity = evaluation_cache_capacity(instances.size());
  p->publication_capacity = published_state_capacity(instances.size());
  p->project_signature = signature_of(p->project());
  p->baseline = std::make_shared<const EvaluatedIrregularLayout>(std::move(*baseline));
  const EvaluationPtr baseline_evaluation = make_evaluation(p->baseline);
  // A valid baseline counts as one feasible evaluation, and its decode work opens the totals
  // below.
  p->feasible_evaluations_.store(p->baseline->result.validation.valid ? 1 : 0);
  const IrregularDecodeDiagnostics& d = p->baseline->diagnostics;
  const u64 totals[10] = {d.exact_collision_queries, d.exact_collision_pairs, d.nfp_cache_hits,
                          d.nfp_cache_misses,        d.contact_cache_hits,    d.contact_cache_misses,
                          d.candidate_generation_ns, d.containment_ns,        d.collision_ns,
                          d.scoring_ns};
  for (std::size_t i = 0; i < 10; ++i) p->decode_totals_[i].store(totals[i]);

  if (const auto target = target_sheets(p->prepared())) {
    p->target_mode = 1;
    p->target_sheet_count = *target;
    if (layout_meets_target(p->project(), 1, *target, *p->baseline)) {
      // The baseline stands as evaluation 1, because 0 means that the target has not been met yet.
      p->primary_certified_at_evaluation_.store(1);
      if (p->waste_polish_evaluation_budget) {
        p->polish_cap_enabled = true;
        // With a budget of 100 the cap is 107, above the 101 evaluations at which
        // polish_budget_used_up ends the search. The cap thus stops decodes that are asked for
        // after that point.
        p->polish_evaluation_cap = saturating_add(*p->waste_polish_evaluation_budget, 7);
      }
    }
  }

  // Needs the baseline and the initial state tag, so it comes after both are set.
  const IrregularLayoutState initial = initial_layout_state(*p);
  {
    auto cell = std::make_shared<EvaluationCell>();
    // Running the once flag here uses it up: a later evaluation of the initial state finds the
    // value and spends no decoder evaluation on it.
    std::call_once(cell->once, [&] { cell->value = baseline_evaluation; });
    cell->ready.store(true);
    p->evaluation_cache_.lock()->emplace(initial, std::move(cell));
  }
  // A pinned state is looked up among the published states first, so the baseline is entered there
  // as well.
  if (p->initial_state_tag == 1) p->published_states_.lock()->emplace(initial, baseline_evaluation);
  *p->best_.lock() = IrregularLayoutProblem::Best{initial, baseline_evaluation};
  p->geometry_shards.push_back(std::make_unique<Guarded<CandidateGeometryCache>>(std::move(*cache)));
  p->progress_callback = std::move(parameters.progress);
  p->activity = std::move(parameters.activity);
  // The first report comes last, since the snapshot reads the shards and tables filled above.
  if (p->progress_callback) p->progress_callback(snapshot_layout_statistics(*p));
  return p;
}

// Makes a problem for another run that starts with everything `p` knows but then works on tables,
// counters and a best of its own. merge_forked_layout_problem brings its results back.
std::expected<std::unique_ptr<IrregularLayoutProblem>, IrregularRefinedError> fork_irregular_layout_problem(
    const IrregularLayoutProblem& p) {
  // A geometry cache of its own lets the fork decode without waiting for the shard locks of `p`.
  auto cache = build_candidate_geometry_cache(p.project(), p.prepared().geometry());
  if (!cache) return std::unexpected(IrregularRefinedError::baseline(describe(cache.error())));
  std::unique_ptr<IrregularLayoutProblem> f(new IrregularLayoutProblem(p.prepared_));
  f->stop = p.stop;
  f->initial_state_tag = p.initial_state_tag;
  f->initial_state_word = p.initial_state_word;
  f->polish_cap_enabled = p.polish_cap_enabled;
  f->polish_evaluation_cap = p.polish_evaluation_cap;
  f->target_mode = p.target_mode;
  f->target_sheet_count = p.target_sheet_count;
  f->waste_polish_evaluation_budget = p.waste_polish_evaluation_budget;
  f->geometry_shards.push_back(std::make_unique<Guarded<CandidateGeometryCache>>(std::move(*cache)));
  f->instance_part_types = p.instance_part_types;
  f->type_instances = p.type_instances;
  f->baseline = p.baseline;
  f->instance_index_by_id = p.instance_index_by_id;
  f->candidate_budget = p.candidate_budget;
  f->intersection_budget = p.intersection_budget;
  f->evaluation_capacity = p.evaluation_capacity;
  f->publication_capacity = p.publication_capacity;
  f->project_signature = p.project_signature;
  f->warm_start_used = p.warm_start_used;
  f->baseline_fully_decoded = p.baseline_fully_decoded;
  f->seed_allowance = p.seed_allowance;
  f->activity = p.activity;
  // Cells are shared: a ready cell never changes again.
  p.evaluation_cache_.with([&](const auto& table) {
    // Cells still being computed are left out; the fork evaluates such a state itself when it
    // meets it.
    auto into = f->evaluation_cache_.lock();
    for (const auto& [state, cell] : table)
      if (cell->ready.load()) into->emplace(state, cell);
  });
  *f->published_states_.lock() = *p.published_states_.lock();
  // Forks go on from the same number, so two runs can hand out the same tag. Equality compares the
  // sheets too, which keeps different layouts with one tag apart.
  f->publication_sequence_.store(p.publication_sequence_.load());
  *f->best_.lock() = *p.best_.lock();
  f->primary_certified_at_evaluation_.store(p.primary_certified_at_evaluation_.load());
  const std::array<const std::atomic<u64>*, 5> counters{&p.decode_requests_, &p.decoder_evaluations_,
                                                        &p.feasible_evaluations_, &p.state_cache_hits_,
                                                        &p.equivalent_state_collapses_};
  const std::array<std::atomic<u64>*, 5> own{&f->decode_requests_, &f->decoder_evaluations_,
                                             &f->feasible_evaluations_, &f->state_cache_hits_,
                                             &f->equivalent_state_collapses_};
  for (std::size_t i = 0; i < counters.size(); ++i) {
    // Remembers where the fork's counters start, so the merge adds just its own work. Slots 0 to 4
    // hold these counters and the slots from 5 on the decode totals.
    f->fork_base_[i] = counters[i]->load();
    own[i]->store(f->fork_base_[i]);
  }
  for (std::size_t i = 0; i < p.decode_totals_.size(); ++i) {
    f->fork_base_[5 + i] = p.decode_totals_[i].load();
    f->decode_totals_[i].store(f->fork_base_[5 + i]);
  }
  f->polish_cap_hit_.store(p.polish_cap_hit_.load());
  *f->block_catalogue_.lock() = *p.block_catalogue_.lock();
  // Only the first run's problem asks the job's seed provider.
  f->seed_asked_.store(true);
  return f;
}

// Brings a finished fork's best and its own work back into `p`. Call it once per fork, since a
// second call would add the same counts again.
void merge_forked_layout_problem(const IrregularLayoutProblem& p, const IrregularLayoutProblem& fork) {
  // Copied first, so the fork's lock is released before the tables of `p` are locked.
  const IrregularLayoutProblem::Best best = *fork.best_.lock();
  // Just a pinned best is entered as published; `p` then finds its evaluation by lookup and need
  // not measure the sheets again.
  if (best.evaluation && best.evaluation->layout && best.state.placed_sheets) {
    auto table = p.published_states_.lock();
    if (table->size() >= p.publication_capacity) table->clear();
    (*table)[best.state] = best.evaluation;
  }
  // Replaces the best only when strictly better, so on a tie the problem merged earlier wins. The
  // order of merging therefore decides between equal layouts.
  record_best_evaluated_state(p, best.state, best.evaluation);
  const std::array<const std::atomic<u64>*, 5> counters{&fork.decode_requests_, &fork.decoder_evaluations_,
                                                        &fork.feasible_evaluations_, &fork.state_cache_hits_,
                                                        &fork.equivalent_state_collapses_};
  const std::array<std::atomic<u64>*, 5> into{&p.decode_requests_, &p.decoder_evaluations_,
                                              &p.feasible_evaluations_, &p.state_cache_hits_,
                                              &p.equivalent_state_collapses_};
  // A fork that started at 40 and stands at 65 adds 25. Adding the whole 65 would count the 40 of
  // `p` twice.
  const auto own_work = [&](u64 now, std::size_t i) { return now >= fork.fork_base_[i] ? now - fork.fork_base_[i] : 0; };
  for (std::size_t i = 0; i < counters.size(); ++i) into[i]->fetch_add(own_work(counters[i]->load(), i));
  for (std::size_t i = 0; i < p.decode_totals_.size(); ++i)
    p.decode_totals_[i].fetch_add(own_work(fork.decode_totals_[i].load(), 5 + i));
  if (fork.polish_cap_hit_.load()) p.polish_cap_hit_.store(true);
  if (fork.search_stopped_.load()) p.search_stopped_.store(true);
  u64 expected = 0;
  // Takes the fork's value just when `p` has none yet. A fork that never met the target offers 0,
  // which changes nothing.
  p.primary_certified_at_evaluation_.compare_exchange_strong(expected, fork.primary_certified_at_evaluation_.load());
}

IrregularLayoutState initial_layout_state(const IrregularLayoutProblem& p) {
  IrregularLayoutState s;
  const bool pinned = p.initial_state_tag == 1;
  if (pinned) {
    s.publication_tag = p.initial_state_word;
    s.placed_sheets = std::make_shared<const SheetList>(p.baseline->result.sheets);
  }
  s.order = p.baseline->program.order;
  s.orientation_orders = p.baseline->program.orientation_orders;
  s.stock_order = p.baseline->program.stock_order;
  return s;
}

// Renames instances of one part type so that they appear in ascending order, and their orientation
// lists move along. With instances 0 and 1 of one type and 2 of another, the order 1, 2, 0 becomes
// 0, 2, 1, and instance 0 gets the list of instance 1. States that differ just by swapping equal
// parts thus share one cache entry.
IrregularLayoutState normalize_irregular_layout_state(const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  // Placed sheets name their instances, so a pinned state keeps its identity as it is.
  if (s.placed_sheets) return s;
  const auto unpinned = [&] {
    IrregularLayoutState c = s;
    c.placed_sheets = nullptr;
    return c;
  };
  if (s.publication_tag && p.published_states_.with([&](const auto& t) { return t.contains(s); })) return unpinned();
  const u64 n = p.instance_count();
  // An order that does not cover the instances one for one cannot be renamed; the state goes on
  // unchanged to the decoder.
  if (s.order.size() != n || s.orientation_orders.size() != s.order.size()) return unpinned();
  std::vector<u64> counters(p.type_instances.size(), 0);
  IrregularLayoutState c;
  c.orientation_orders.resize(n);
  c.order.reserve(n);
  for (u64 i : s.order) {
    if (i >= n) return unpinned();
    const u64 t = p.instance_part_types[i];
    const u64 k = counters[t];
    // No type may occur more often than it has instances. As the order has n entries, passing this
    // test throughout means every instance is given out exactly once and every orientation list is
    // filled.
    if (k >= p.type_instances[t].size()) return unpinned();
    const u64 g = p.type_instances[t][k];
    counters[t] = k + 1;
    c.order.push_back(g);
    c.orientation_orders[g] = s.orientation_orders[i];
  }
  c.stock_order = s.stock_order;
  // The tag is not carried over, so a tagged state that is not in the published table shares the
  // entry of the untagged one.
  return c;
}

// Looks among the published states, then normalizes and takes the state's cell from the cache, and
// computes the value only if no thread has done so. Threads that ask for the same state share one
// computation.
EvaluationPtr irregular_layout_evaluate(const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  // Counts requests, cache hits included. The evaluation limit in irregular_layout_finished is
  // measured in this number.
  p.decode_requests_.fetch_add(1);
  if (auto hit = p.published_states_.with([&](const auto& t) -> EvaluationPtr {
        const auto it = t.find(s);
        return it == t.end() ? nullptr : it->second;
      }))
    return hit;
  const IrregularLayoutState c = normalize_irregular_layout_state(p, s);
  if (!(c == s)) p.equivalent_state_collapses_.fetch_add(1);
  // Shared ownership keeps the cell alive for the threads using it when another thread clears the
  // table.
  std::shared_ptr<EvaluationCell> cell;
  bool fresh = false;
  {
    auto table = p.evaluation_cache_.lock();
    if (const auto it = table->find(c); it != table->end()) {
      cell = it->second;
    } else {
      // A full table first drops all finished cells and keeps the running ones, so that their
      // threads can still be joined. Only if running cells alone fill it is everything cleared.
      if (table->size() >= p.evaluation_capacity)
        std::erase_if(*table, [](const auto& entry) { return entry.second->ready.load(); });
      if (table->size() >= p.evaluation_capacity) table->clear();
      cell = std::make_shared<EvaluationCell>();
      table->emplace(c, cell);
      fresh = true;
    }
  }
  // A cell that is still being computed counts as a hit too, as no second decode is made for it.
  if (!fresh) p.state_cache_hits_.fetch_add(1);
  // Past the cap a new state that needs the decoder gets the worst value at once. Known states and
  // placed sheets are still answered in full, and the flag makes irregular_layout_finished end the
  // search.
  if (fresh && !c.placed_sheets && p.polish_cap_enabled && p.decoder_evaluations_.load() >= p.polish_evaluation_cap) {
    p.polish_cap_hit_.store(true);
    std::call_once(cell->once, [&] { cell->value = make_worst(); });
    cell->ready.store(true);
    return cell->value;
  }
  // Runs outside the table lock, so other states can be looked up during a decode. A second thread
  // with the same state blocks here until the value exists; if the computation throws, the once
  // flag stays open and the next caller tries again.
  std::call_once(cell->once, [&] { cell->value = compute_irregular_evaluation(p, c); });
  // Set after the value is written, because eviction and forking treat a ready cell as final.
  cell->ready.store(true);
  return cell->value;
}

std::expected<std::shared_ptr<const EvaluatedIrregularLayout>, IrregularRefinedError> evaluated_layout_or_infeasible(
    const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  EvaluationPtr e = irregular_layout_evaluate(p, s);
  if (!e->layout) return std::unexpected(IrregularRefinedError::state_decode("state is infeasible"));
  return e->layout;
}

bool meets_primary_target(const IrregularLayoutProblem& p, const EvaluatedIrregularLayout& layout) {
  return layout_meets_target(p.project(), p.target_mode, p.target_sheet_count, layout);
}

bool irregular_layout_target_reached(const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  const EvaluationPtr e = irregular_layout_evaluate(p, s);
  // More is asked than the sheet target: the bound must be one sheet and the largest reusable
  // rectangle certified. With a bound of two or more sheets this gives false, and the search ends
  // by a budget or the stop.
  return e->layout && meets_primary_target(p, *e->layout) && p.target_sheet_count == 1 &&
         e->layout->analysis.waste.largest_reusable_rect_certified;
}

// Gives a layout made outside the evaluation a state of its own, pinned to its sheets. A candidate
// that fails validation or analysis gives none and changes neither the tables nor the best.
std::optional<IrregularLayoutState> publish_irregular_candidate(const IrregularLayoutProblem& p,
                                                                const IrregularSolveResult& candidate) {
  auto assembled = assemble_irregular_result(p.prepared(), candidate);
  if (!assembled) return std::nullopt;
  auto layout = std::make_shared<const EvaluatedIrregularLayout>(std::move(*assembled));
  IrregularLayoutState s;
  s.placed_sheets = std::make_shared<const SheetList>(layout->result.sheets);
  // fetch_add hands each caller its own number, so concurrent publications in one problem get
  // different tags.
  s.publication_tag = p.publication_sequence_.fetch_add(1);
  s.order = layout->program.order;
  s.orientation_orders = layout->program.orientation_orders;
  s.stock_order = layout->program.stock_order;
  EvaluationPtr e = make_evaluation(std::move(layout));
  // The best keeps its own copy of state and evaluation, so clearing the published table below
  // cannot lose it.
  record_best_evaluated_state(p, s, e);
  {
    auto table = p.published_states_.lock();
    if (table->size() >= p.publication_capacity) table->clear();
    (*table)[s] = std::move(e);
  }
  return s;
}

void record_best_evaluated_state(const IrregularLayoutProblem& p, IrregularLayoutState s, EvaluationPtr e) {
  if (!e || !e->layout) return;
  auto best = p.best_.lock();
  // Comparison and replacement happen under one lock, so a worse layout cannot overwrite a better
  // one that arrives in between. On a tie the earlier state stays.
  if (objective_better(e->summary, best->evaluation->summary)) *best = IrregularLayoutProblem::Best{std::move(s), std::move(e)};
}

IrregularLayoutOutput retained_best_output(const IrregularLayoutProblem& p) {
  // The layout can be read without a test: the best starts from the baseline's evaluation, and
  // record_best_evaluated_state lets no evaluation without a layout in. It may still be the empty
  // seed, which best_layout_valid tells apart.
  return p.best_.with([](const IrregularLayoutProblem::Best& b) {
    return IrregularLayoutOutput{b.state, b.evaluation->summary, *b.evaluation->layout};
  });
}

// The counters are read one by one while other threads may go on counting, so during a search the
// values need not belong to one moment.
LayoutSearchStatistics snapshot_layout_statistics(const IrregularLayoutProblem& p) {
  LayoutSearchStatistics s;
  s.decode_requests = p.decode_requests_.load();
  s.decoder_evaluations = p.decoder_evaluations_.load();
  s.feasible_evaluations = p.feasible_evaluations_.load();
  s.state_cache_hits = p.state_cache_hits_.load();
  s.equivalent_state_collapses = p.equivalent_state_collapses_.load();
  s.state_cache_entries = p.evaluation_cache_.with([](const auto& t) { return static_cast<u64>(t.size()); });
  for (const auto& shard : p.geometry_shards) {
    // Waits for a decode running on the shard, so the caller must not hold a shard lock. The entry
    // counts are the largest of any shard, not their sum.
    shard->with([&](const CandidateGeometryCache& c) {
      s.inner_fit_cache_entries = std::max<u64>(s.inner_fit_cache_entries, c.inner_fit_entry_count());
      s.nfp_cache_entries = std::max<u64>(s.nfp_cache_entries, c.nfp_entry_count());
      s.contact_cache_entries = std::max<u64>(s.contact_cache_entries, c.contact_entry_count());
    });
  }
  s.exact_collision_queries = p.decode_totals_[0].load();
  s.exact_collision_pairs = p.decode_totals_[1].load();
  s.nfp_cache_hits = p.decode_totals_[2].load();
  s.nfp_cache_misses = p.decode_totals_[3].load();
  s.contact_cache_hits = p.decode_totals_[4].load();
  s.contact_cache_misses = p.decode_totals_[5].load();
  s.candidate_generation_ns = p.decode_totals_[6].load();
  s.containment_ns = p.decode_totals_[7].load();
  s.collision_ns = p.decode_totals_[8].load();
  s.scoring_ns = p.decode_totals_[9].load();
  s.geometry_cache_shards = p.geometry_shards.size();
  s.primary_certified_at_evaluation = p.primary_certified_at_evaluation_.load();
  s.waste_polish_evaluation_budget = p.waste_polish_evaluation_budget.value_or(0);
  return s;
}

// Each call adds a decode request, and a second one when the target test runs, so asking often
// also uses up the evaluation limit.
bool irregular_layout_finished(const IrregularLayoutProblem& p, const IrregularLayoutState& s) {
  irregular_layout_evaluate(p, s);  // cached; the target test reads it
  if (p.stop_requested() || p.polish_cap_hit_.load()) return true;
  if (irregular_layout_target_reached(p, s) || polish_budget_used_up(p)) return true;
  if (!p.evaluation_limit_mode || p.evaluation_limit_size == 0) return false;
  // With a start of 500 and a size of 200 the run ends once 700 requests are counted. The start
  // leaves out what was asked before this run.
  if (p.decode_requests_.load(std::memory_order_relaxed) < saturating_add(p.evaluation_limit_start, p.evaluation_limit_size))
    return false;
  p.search_stopped_.store(true, std::memory_order_relaxed);
  return true;
}

bool polish_budget_used_up(const IrregularLayoutProblem& p) {
  if (!p.waste_polish_evaluation_budget) return false;
  // Zero means that the target has not been met, and the polish budget starts counting only then:
  // certified at evaluation 40 with a budget of 100, it is used up at 140.
  const u64 c = p.primary_certified_at_evaluation_.load();
  if (c == 0) return false;
  if (p.decoder_evaluations_.load() < saturating_add(c, *p.waste_polish_evaluation_budget)) return false;
  p.polish_cap_hit_.store(true);
  return true;
}

u64 take_geometry_shard_turn(const IrregularLayoutProblem& p) { return p.shard_cursor_.fetch_add(1); }

// fetch_add gives the old value, so one is added to number the first evaluation 1.
u64 count_decoder_evaluation(const IrregularLayoutProblem& p) { return p.decoder_evaluations_.fetch_add(1) + 1; }

void record_feasible_decode(const IrregularLayoutProblem& p, u64 evaluation, const IrregularDecodeDiagnostics& d,
                            bool meets_target) {
  p.feasible_evaluations_.fetch_add(1);
  add_decode_totals(p.decode_totals_, d);
  if (meets_target) {
    u64 expected = 0;
    // The exchange succeeds just while the value is 0, so the first decode recorded as meeting the
    // target stays, even if one with a lower number is recorded later.
    p.primary_certified_at_evaluation_.compare_exchange_strong(expected, evaluation);
  }
}

bool best_layout_valid(const IrregularLayoutProblem& p) {
  return p.best_.with([](const IrregularLayoutProblem::Best& b) {
    // A layout alone is not enough, since the empty seed has one that is marked invalid.
    return b.evaluation && b.evaluation->layout && b.evaluation->layout->result.validation.valid;
  });
}

bool polish_cap_hit(const IrregularLayoutProblem& p) { return p.polish_cap_hit_.load(); }

bool search_stopped(const IrregularLayoutProblem& p) { return p.search_stopped_.load(); }

u64 decode_request_count(const IrregularLayoutProblem& p) { return p.decode_requests_.load(); }

// The exchange gives true to one caller at most, however many threads ask. A fork is made with the
// flag set and gets false.
bool claim_seed_request(const IrregularLayoutProblem& p) { return !p.seed_asked_.exchange(true); }

void mark_external_seed_used(const IrregularLayoutProblem& p) { p.external_seed_used_.store(true); }

bool external_seed_used(const IrregularLayoutProblem& p) { return p.external_seed_used_.load(); }

std::shared_ptr<const BlockCatalogue> block_catalogue(const IrregularLayoutProblem& p) {
  // Copies the pointer under the lock, so the caller's catalogue stays alive when
  // keep_block_catalogue replaces it.
  return *p.block_catalogue_.lock();
}

void keep_block_catalogue(const IrregularLayoutProblem& p, std::shared_ptr<const BlockCatalogue> catalogue) {
  *p.block_catalogue_.lock() = std::move(catalogue);
}

}  // namespace nesting::poly_refined
