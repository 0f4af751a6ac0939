// Native instance creation, knapsack searches, value correction and result
// copying through the flat native interface. Every native result handle is
// owned by a guard inside the operation that obtained it, so it is released
// on every path before the operation returns.
#include "sheet_search/native.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nesting_common/utf8.hpp"

namespace nesting::rect_refined {
namespace {

// unique_ptr does not call its deleter for null, so the result of a failed search can go straight
// into a guard and be tested there.
struct ResultDeleter {
  void operator()(NativeRectResult* result) const noexcept { free_pattern_set(result); }
};
using ResultGuard = std::unique_ptr<NativeRectResult, ResultDeleter>;

constexpr std::uint64_t kQueueMax = 65536;
constexpr std::uint64_t kCandidatePoolBound = 256;

// The range is inclusive at both ends: 1 and 65536 pass, 0 and 65537 do not.
bool queue_ok(std::uint64_t size) { return size >= 1 && size <= kQueueMax; }

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

// Call it directly after the failed native call, before another one can replace the message. The
// text is copied into the returned error before the caller's guard releases its result.
std::unexpected<std::string> native_failure() { return std::unexpected(last_native_error_text()); }

// Joins the creation functions to ownership: a handle that native_handle_or_error refuses becomes
// its error text, and an accepted one is owned by the returned NativeInstance from here on.
NativeResult<NativeInstance> own(NativeRectInstance* handle) {
  auto h = native_handle_or_error(handle);
  if (!h) return std::unexpected(std::move(h.error()));
  return NativeInstance(*h);
}

}  // namespace

// The flat interface takes plain numbers, so the enumerators are stored as their underlying
// values. run_native_search compares the strategy through the same conversion.
void set_search_modes(KpSearchRequest& request, KnapsackStrategy strategy, SweepDirection direction,
                      SkylineGuide guide) {
  request.strategy = std::to_underlying(strategy);
  request.direction = std::to_underlying(direction);
  request.guide = std::to_underlying(guide);
}

// Order counts: the same placements listed in another sequence are not equal.
bool native_placements_eq(const NativePlacements& a, const NativePlacements& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!native_placement_eq(a[i], b[i])) return false;
  return true;
}

// The native text may hold arbitrary bytes. Valid sequences are copied unchanged and each invalid
// one becomes a single U+FFFD, so the result is valid UTF-8. A null message gives an empty string.
std::string last_native_error_text() {
  const char* raw = rect_native_last_error();
  if (raw == nullptr) return {};
  const std::string_view text(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (d.valid)
      out.append(text.substr(pos, d.length));
    else
      utf8::append(out, U'\uFFFD');
    // Advances for valid and invalid input alike; the loop ends only because each decode step
    // reports a length of at least one.
    pos += d.length;
  }
  return out;
}

// Reports overflow only. 2^31 by 2^31 fits in 64 signed bits, while 2^32 by 2^31 does not. Zero
// and negative sizes can pass, so validate_native_items tests the signs itself.
bool native_sheet_area_overflows(std::int64_t sheet_width, std::int64_t sheet_height) {
  std::int64_t sheet_area = 0;
  return __builtin_mul_overflow(sheet_width, sheet_height, &sheet_area);
}

// The common gate in front of the native calls that take items: it proves positive sizes and that
// the sums of area and copies fit their types. It does not ask whether an item fits the sheet or
// whether all the items fit together.
std::expected<void, std::string> validate_native_items(std::int64_t sheet_width, std::int64_t sheet_height,
                                                       const std::vector<NativeRectItem>& items) {
  if (native_sheet_area_overflows(sheet_width, sheet_height) || sheet_width <= 0 || sheet_height <= 0)
    return fail("knapsack bin overflow");
  if (items.empty()) return fail("empty knapsack instance");
  std::int64_t total_area = 0;
  std::int32_t total_copies = 0;
  for (const NativeRectItem& item : items) {
    // isfinite rejects infinity as well as NaN; the comparison alone would let infinity through.
    if (item.width <= 0 || item.height <= 0 || item.copies <= 0 || !std::isfinite(item.profit) || !(item.profit > 0.0))
      return fail("invalid knapsack item");
    std::int64_t area = 0;
    // The steps depend on their order, each reusing the value just stored: 300 by 200 gives 60000,
    // times 5 copies gives 300000, which is then added to the total. The chain stops at the first
    // overflow, and the function returns before a wrapped value is used.
    if (__builtin_mul_overflow(item.width, item.height, &area) ||
        __builtin_mul_overflow(area, static_cast<std::int64_t>(item.copies), &area) ||
        __builtin_add_overflow(total_area, area, &total_area))
      return fail("knapsack area overflow");
    // The sum over all items must fit 32 signed bits too. Two items of 2000000000 and 200000000
    // copies are fine one by one but exceed 2147483647 together.
    if (__builtin_add_overflow(total_copies, item.copies, &total_copies)) return fail("knapsack copy count overflow");
  }
  return {};
}

// Runs the same checks before profits exist. The constant profit 1.0 only satisfies the profit
// test, so the outcome depends on sizes and copies alone.
std::expected<void, std::string> validate_native_order(std::int64_t sheet_width, std::int64_t sheet_height,
                                                       const std::vector<SheetSearchItem>& items) {
  std::vector<NativeRectItem> native;
  native.reserve(items.size());
  for (const SheetSearchItem& item : items)
    native.push_back(NativeRectItem{item.width, item.height, item.copies, item.fixed_orientation, 1.0});
  return validate_native_items(sheet_width, sheet_height, native);
}

NativeResult<NativeInstance> create_native_sheet_instance(std::int64_t sheet_width, std::int64_t sheet_height,
                                                          std::int32_t sheet_copies,
                                                          const std::vector<NativeRectItem>& items,
                                                          std::int32_t objective) {
  // Validation comes before the native call, so bad input is reported with a text from here and no
  // handle has been created yet.
  if (auto ok = validate_native_items(sheet_width, sheet_height, items); !ok) return std::unexpected(ok.error());
  if (sheet_copies <= 0) return fail("native search requires positive bin copies");
  return own(create_one_sheet_instance(sheet_width, sheet_height, items.data(), items.size(),
                                       static_cast<std::uint32_t>(objective), sheet_copies));
}

NativeResult<NativeInstance> create_native_single_sheet_instance(std::int64_t sheet_width, std::int64_t sheet_height,
                                                                 const std::vector<NativeRectItem>& items,
                                                                 std::int32_t objective) {
  if (auto ok = validate_native_items(sheet_width, sheet_height, items); !ok) return std::unexpected(ok.error());
  // The sheet count is the constant 1, so the positive-copies check of
  // create_native_sheet_instance is not needed here.
  return own(create_one_sheet_instance(sheet_width, sheet_height, items.data(), items.size(),
                                       static_cast<std::uint32_t>(objective), 1));
}

NativeResult<NativeInstance> create_native_defected_instance(std::int64_t sheet_width, std::int64_t sheet_height,
                                                             const std::vector<NativeRectItem>& items,
                                                             const std::vector<NativeRectDefect>& defects) {
  if (auto ok = validate_native_items(sheet_width, sheet_height, items); !ok) return std::unexpected(ok.error());
  // At least one defect is required; a sheet without any belongs to
  // create_native_single_sheet_instance.
  if (defects.empty()) return fail("defected native search requires preserved geometry");
  return own(create_defected_instance(sheet_width, sheet_height, items.data(), items.size(), defects.data(),
                                      defects.size()));
}

NativeResult<NativeInstance> create_native_multi_bin_instance(std::int64_t sheet_width, std::int64_t sheet_height,
                                                              std::int32_t sheet_count,
                                                              const std::vector<NativeRectItem>& items,
                                                              const std::vector<NativeRectBinDefect>& defects) {
  if (auto ok = validate_native_items(sheet_width, sheet_height, items); !ok) return std::unexpected(ok.error());
  bool bins_ok = sheet_count > 1 && !defects.empty();
  // The unsigned casts let one comparison cover both ends of the range: for 3 sheets, bins 0 to 2
  // pass, and a bin of -1 turns into 4294967295 and fails. A sheet count below 2 has already
  // cleared the flag above.
  for (const NativeRectBinDefect& d : defects)
    if (static_cast<std::uint32_t>(d.bin) >= static_cast<std::uint32_t>(sheet_count)) bins_ok = false;
  if (!bins_ok) return fail("defected-bin search requires valid bins and preserved geometry");
  return own(create_multi_bin_defected_instance(sheet_width, sheet_height, static_cast<std::uint32_t>(sheet_count),
                                                items.data(), items.size(), defects.data(), defects.size()));
}

NativeResult<LeftoversPortfolioFlags> classify_native_leftovers(const NativeRectInstance& instance) {
  const std::uint32_t c = classify_leftovers_portfolio(&instance);
  // Only 1 to 7 are classifications; 0 and anything larger are treated as a native failure. Within
  // that range, "greater than 3" is the same as the third bit being set, so 5 gives true, false,
  // true.
  if (c < 1 || c > 7) return native_failure();
  return LeftoversPortfolioFlags{(c & 1u) != 0, (c & 2u) != 0, c > 3};
}

NativeResult<NativePlacements> read_pattern_set(const NativeRectResult& result) {
  // The buffer is sized from the native count first and its length is passed along with it, so the
  // copy has exactly the room announced. An empty set gives an empty vector, not an error.
  NativePlacements patterns(pattern_set_count(&result), NativeRectPlacement{});
  if (copy_pattern_set(&result, patterns.data(), patterns.size()) != 0) return native_failure();
  return patterns;
}

NativeResult<std::vector<NativePlacements>> read_candidate_pools(const NativeRectResult& result) {
  const std::uint64_t n = candidate_set_count(&result);
  // Checked before reserve, so an unexpected count cannot cause a large allocation. Exactly 256
  // pools are still accepted.
  if (n > kCandidatePoolBound) return fail("native candidate pool exceeded its declared bound");
  std::vector<NativePlacements> pools;
  pools.reserve(n);
  // Pools keep their native order, and an empty one keeps its place, so a position in the result
  // equals the native index.
  for (std::uint64_t i = 0; i < n; ++i) {
    NativePlacements pool(candidate_set_item_count(&result, i), NativeRectPlacement{});
    if (copy_candidate_set_item(&result, i, pool.data(), pool.size()) != 0) return native_failure();
    pools.push_back(std::move(pool));
  }
  return pools;
}

// Borrows the instance for one blocking call and returns only copied data, so the result stays
// usable after the native result is released. Any failure, including one while copying, drops the
// whole outcome with its statistics.
NativeResult<NativeSearchResult> run_native_search(NativeRectInstance& instance, const KpSearchRequest& request,
                                                   BudgetDeadline deadline, const StopToken& stop) {
  if (!queue_ok(request.queue_size) || request.guide > 9) return fail("invalid knapsack search request");
  // The block limit matters only for this strategy; for others a limit of 0 is accepted.
  if (request.strategy == std::to_underlying(KnapsackStrategy::MaximalSpaces) && request.block_limit == 0) return fail("maximal-spaces search requires a block limit");
  // A local token that joins the caller's stop with this call's deadline; the caller's token is
  // unchanged. The native search gets its address, so it must stay alive until that call has
  // returned.
  StopToken call_stop = stop_narrowed(stop, deadline);
  NativeSearchResult out;
  ResultGuard result(run_knapsack_search(&instance, &native_search_should_stop, &call_stop, &out.stats, request));
  if (!result) return native_failure();
  // Patterns and pools are both copied while the guard still holds the native result.
  auto patterns = read_pattern_set(*result);
  if (!patterns) return std::unexpected(std::move(patterns.error()));
  out.patterns = std::move(*patterns);
  auto pools = read_candidate_pools(*result);
  if (!pools) return std::unexpected(std::move(pools.error()));
  out.candidate_pools = std::move(*pools);
  return out;
}

// Takes the instance by value, so it is destroyed when this call ends, on success and failure
// alike. The null test comes first because a moved-from instance would otherwise be dereferenced.
NativeResult<NativeSearchResult> run_native_search_owned(NativeInstance instance, const KpSearchRequest& request,
                                                         BudgetDeadline deadline, const StopToken& stop) {
  if (!instance) return fail("invalid knapsack search request");
  return run_native_search(*instance, request, deadline, stop);
}

NativeResult<NativeSearchResult> run_native_fixed_prefix_search(NativeRectInstance& instance,
                                                                const NativePlacements& prefix,
                                                                const KpSearchRequest& request,
                                                                BudgetDeadline deadline, const StopToken& stop) {
  if (prefix.empty()) return fail("fixed-prefix tree search requires fixed copies and skyline strategy");
  // Both queue sizes must be in range, whereas run_native_search tests only queue_size.
  if (!queue_ok(request.queue_size) || !queue_ok(request.maximal_spaces_queue_size))
    return fail("invalid fixed-prefix tree search request");
  StopToken call_stop = stop_narrowed(stop, deadline);
  NativeSearchResult out;
  ResultGuard result(run_fixed_prefix_search(&instance, prefix.data(), prefix.size(), &native_search_should_stop,
                                             &call_stop, &out.stats, request));
  if (!result) return native_failure();
  auto patterns = read_pattern_set(*result);
  if (!patterns) return std::unexpected(std::move(patterns.error()));
  out.patterns = std::move(*patterns);
  auto pools = read_candidate_pools(*result);
  if (!pools) return std::unexpected(std::move(pools.error()));
  out.candidate_pools = std::move(*pools);
  return out;
}

// Runs one native solve with an optional second request for the opening phase. Besides patterns
// and pools, it returns feedback when the statistics say that some was produced.
NativeResult<SvcSearchResult> run_value_correction(std::int64_t sheet_width, std::int64_t sheet_height,
                                                   std::int32_t sheet_copies, const std::vector<NativeRectItem>& items,
                                                   const SvcSearchRequest& request,
                                                   const std::optional<SvcSearchRequest>& second,
                                                   BudgetDeadline deadline, const StopToken& stop, bool warm_start) {
  if (auto ok = validate_native_items(sheet_width, sheet_height, items); !ok) return std::unexpected(ok.error());
  const KpSearchRequest& first = request.request;
  bool valid = sheet_copies >= 1 && request.iteration_limit != 0 && queue_ok(first.queue_size) &&
               queue_ok(first.maximal_spaces_queue_size);
  // Only the queue sizes of the second request are tested. Its iteration limit may be 0, the same
  // value that is passed when there is no second request.
  if (second) valid = valid && queue_ok(second->request.queue_size) && queue_ok(second->request.maximal_spaces_queue_size);
  if (!valid) return fail("invalid sequential search request");
  StopToken call_stop = stop_narrowed(stop, deadline);
  SvcSearchResult out;
  // The native call takes an opening request in any case. Without a second one it gets a copy of
  // the first with limit 0, so the argument is well formed either way.
  const KpSearchRequest opening = second ? second->request : first;
  const std::uint64_t opening_limit = second ? second->iteration_limit : 0;
  ResultGuard result(rp_ssk_solve(sheet_width, sheet_height, sheet_copies, items.data(), items.size(),
                                  warm_start ? 1 : 0, first, request.iteration_limit, opening, opening_limit,
                                  &native_search_should_stop, &call_stop, &out.stats));
  if (!result) return native_failure();
  auto patterns = read_pattern_set(*result);
  if (!patterns) return std::unexpected(std::move(patterns.error()));
  out.patterns = std::move(*patterns);
  // State 0 leaves feedback unset, 2 marks it complete, and any other value gives feedback with
  // complete false. The buffers get one price per item and the placement count from the
  // statistics, so this must come after the solve has filled them.
  if (out.stats.feedback_state != 0) {
    SvcFeedback feedback;
    feedback.prices.assign(items.size(), 0.0);
    feedback.feedback_patterns.assign(out.stats.feedback_placement_count, NativeRectPlacement{});
    if (copy_svc_feedback(result.get(), feedback.prices.data(), feedback.prices.size(),
                          feedback.feedback_patterns.data(), feedback.feedback_patterns.size()) != 0)
      return native_failure();
    feedback.complete = out.stats.feedback_state == 2;
    out.feedback = std::move(feedback);
  }
  auto pools = read_candidate_pools(*result);
  if (!pools) return std::unexpected(std::move(pools.error()));
  out.candidate_pools = std::move(*pools);
  return out;
}

NativeResult<NativePlacements> run_sheet_packing(SheetPacker packer, std::int64_t sheet_width,
                                                 std::int64_t sheet_height, std::int32_t sheet_copies,
                                                 const std::vector<NativeRectItem>& items, std::uint64_t run_limit,
                                                 std::uint64_t restarts, std::uint64_t threads,
                                                 BudgetDeadline deadline, const StopToken& stop) {
  // Chooses both the entry point and the error wording; any packer other than Tight takes the
  // overlap path.
  const bool tight = packer == SheetPacker::Tight;
  if (auto ok = validate_native_items(sheet_width, sheet_height, items); !ok) return std::unexpected(ok.error());
  if (sheet_copies < 1 || run_limit == 0)
    return fail(tight ? "invalid tight packing request" : "invalid overlap packing request");
  StopToken call_stop = stop_narrowed(stop, deadline);
  // The two entry points share one signature, so a single call below serves both.
  const auto entry = tight ? &rp_tight_pack : &rp_overlap_pack;
  // The thread count is capped at 64 before it is narrowed to 32 bits; without the cap, 4294967297
  // would turn into 1. A count of 0 is passed on as 0.
  ResultGuard result(entry(sheet_width, sheet_height, sheet_copies, items.data(), items.size(), run_limit, restarts,
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(threads, 64)),
                           &native_search_should_stop, &call_stop));
  if (!result) return native_failure();
  // Only the patterns are read for a packing run. They are copied into the return value before the
  // guard releases the native result.
  return read_pattern_set(*result);
}

}  // namespace nesting::rect_refined
