// The solver's side of the flat native polygon interface (see bindings.hpp).
#include "native/bindings.hpp"

#include <cmath>
#include <cstring>
#include <new>

#include "nesting_common/siphash.hpp"
#include "nesting_common/utf8.hpp"

namespace nesting::poly_refined {

namespace {

// Wraps the flat native polygon calls in owning C++ values and turns null handles and nonzero
// export codes into error text. A context is built from a document, a root state from the context,
// and searches then yield child states or batches of patterns, while a state can be exported as
// placements or trace steps. Raw handles pass straight into owners whose deleters call the
// matching native free. The candidate and sequential searches poll the caller's stop source
// through a C callback, so that source must outlive the call.
struct StateDeleter {
  void operator()(IState* s) const noexcept { free_polygon_state(s); }
};
struct ChildrenDeleter {
  void operator()(IChildSet* c) const noexcept { free_polygon_children(c); }
};
struct BatchDeleter {
  void operator()(IPatternBatch* b) const noexcept { free_polygon_batch(b); }
};
using OwnedChildren = std::unique_ptr<IChildSet, ChildrenDeleter>;
using OwnedBatch = std::unique_ptr<IPatternBatch, BatchDeleter>;

// Call it directly after the failing call, since it reads the text of the last native error.
std::unexpected<std::string> native_failure() { return std::unexpected(last_native_polygon_error()); }

// Takes every child of the set in order and wraps it with `mode`.
NativeOutcome<std::vector<NativePolygonState>> take_children(IChildSet* set, std::int32_t mode) {
  std::vector<NativePolygonState> out;
  const std::uint64_t count = polygon_children_count(set);
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The taken handle passes straight to the wrapper, which owns it from then on and turns a null
    // child into an error. On such an error the states already in `out` are released with the
    // vector.
    auto wrapped = wrap_native_polygon_state(take_polygon_child(set, i), mode);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    out.push_back(std::move(*wrapped));
  }
  return out;
}

}  // namespace

// The shutdown flag is tested before the clock is read. One clock reading serves both deadlines,
// so the earlier of the token's and the source's own takes effect, and a deadline counts as passed
// at the very instant it is reached.
bool native_stop_requested(const NativeStopSource& stop) {
  if (stop.shutdown && stop.shutdown->load(std::memory_order_relaxed)) return true;
  const auto now = SolverClock::now();
  if (stop.token.deadline && now >= *stop.token.deadline) return true;
  if (stop.token.cancel_requested()) return true;
  return stop.deadline && now >= *stop.deadline;
}

// The callback form of the test above. A null context means never stop; any other pointer must be
// a NativeStopSource, as the searches below pass it.
bool native_should_stop(void* context) {
  return context != nullptr && native_stop_requested(*static_cast<const NativeStopSource*>(context));
}

// Returns an owned string, so the result does not depend on the native buffer; a null text becomes
// an empty one.
std::string last_native_polygon_error() {
  const char* text = polygon_native_last_error();
  return utf8::to_lossy(text == nullptr ? std::string_view{} : std::string_view{text});
}

NativeOutcome<NativeContext> create_native_polygon_instance(std::string_view document, double ratio) {
  if (document.empty()) return std::unexpected(std::string("empty native polygon instance"));
  // The finite test is needed for NaN, which would slip through both comparisons because each is
  // false for it. The bounds 0.0 and 0.2 themselves are accepted.
  if (!std::isfinite(ratio) || ratio < 0.0 || ratio > 0.2)
    return std::unexpected(std::string("invalid polygon approximation ratio"));
  NativePolygonContext* raw = create_polygon_context(document.data(), document.size(), ratio);
  if (raw == nullptr) return native_failure();
  try {
    return NativeContext(raw, [](NativePolygonContext* c) { free_polygon_context(c); });
  } catch (const std::bad_alloc&) {
    free_polygon_context(raw);
    return std::unexpected(std::string("out of memory"));
  }
}

NativeOutcome<NativeContext> create_exact_native_polygon_instance(std::string_view document) {
  return create_native_polygon_instance(document, 0.0);
}

// Code 0 is the failure value; otherwise the three lowest bits become the flags in order. Code 5
// gives true, false, true.
NativeOutcome<NativePortfolioFlags> classify_native_portfolio(const NativeContext& context) {
  const std::uint32_t code = classify_polygon_portfolio(context.get());
  if (code == 0) return native_failure();
  return NativePortfolioFlags{(code & 1U) != 0, (code & 2U) != 0, (code & 4U) != 0};
}

// Takes ownership of `handle`, so callers must not free it, even when an error comes back. Null is
// accepted and reported as the native error, which lets callers nest the native call directly.
NativeOutcome<NativePolygonState> wrap_native_polygon_state(IState* handle, std::int32_t mode) {
  if (handle == nullptr) return native_failure();
  NativePolygonState out;
  polygon_state_summary(&out.summary, handle);
  try {
    out.holder = std::shared_ptr<IState>(handle, StateDeleter{});
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));  // the deleter already ran
  }
  out.mode = mode;
  return out;
}

// The mode goes to the native side and is also kept in the wrapper, where guide changes and child
// states pick it up again.
NativeOutcome<NativePolygonState> native_root_state(const NativeContext& context, std::int32_t mode) {
  return wrap_native_polygon_state(polygon_root_state(context.get(), static_cast<std::uint32_t>(mode)), mode);
}

NativeOutcome<NativePolygonState> native_state_with_guide(const NativePolygonState& state, std::uint32_t guide) {
  if (guide > 3) return std::unexpected(std::string("invalid native guide"));
  // The guide sits above the three low bits of the mode; those bits are kept and the old guide is
  // replaced. Mode 13 (guide 1, low bits 5) with guide 2 becomes 2 * 8 + 5 = 21.
  const auto mode = static_cast<std::int32_t>(guide * 8 + (static_cast<std::uint32_t>(state.mode) & 7U));
  return wrap_native_polygon_state(polygon_state_with_guide(state.handle(), guide), mode);
}

NativeOutcome<std::vector<NativePolygonPlacement>> export_native_placements(const NativePolygonState& state) {
  // The buffer is sized from the summary taken when the state was wrapped, and that capacity is
  // passed along with it.
  std::vector<NativePolygonPlacement> records(state.summary.placed_items);
  std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(NativePolygonPlacement));
  if (export_polygon_state(state.handle(), records.data(), records.size()) != 0) return native_failure();
  return records;
}

NativeOutcome<std::vector<NativeTraceStep>> export_native_trace(const NativePolygonState& state) {
  std::vector<NativeTraceStep> records(state.summary.placed_items);
  // Clears the raw bytes, padding included. native_trace_learning_key hashes part of a step as raw
  // memory, so leftover bytes would make its keys vary.
  std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(NativeTraceStep));
  if (export_polygon_trace(state.handle(), records.data(), records.size()) != 0) return native_failure();
  return records;
}

std::uint64_t native_trace_learning_key(const NativeTraceStep& step, std::int32_t mode) {
  SipHasher13 h;
  h.write_u32(static_cast<std::uint32_t>(mode));
  h.write_u32(step.placed_items);
  h.write_u32(step.bins);
  h.write_u32(step.inserted_item_type);
  h.write_u32(step.variant);
  // The four 64-bit words after the counts: the reserved zero words, then
  // the two words of the last insertion.
  std::uint64_t words[4];
  // Fails the build if the step is no longer 16 bytes plus these four words, since the copy below
  // relies on that layout.
  static_assert(sizeof(words) == sizeof(NativeTraceStep) - 16);
  std::memcpy(words, reinterpret_cast<const unsigned char*>(&step) + 16, sizeof(words));
  for (std::uint64_t w : words) h.write_u64(w);
  // Keeps the low 56 bits of the hash and puts the tag 0xC2 in the top byte: 0x123456789ABCDEF0
  // becomes 0xC23456789ABCDEF0.
  return (h.finish() & ((std::uint64_t{1} << 56) - 1)) | (std::uint64_t{0xC2} << 56);
}

IpSearchRequest native_tree_request(std::uint64_t queue_size, double fraction) {
  return IpSearchRequest{static_cast<std::int64_t>(queue_size), 0, 1, fraction};
}

NativeOutcome<NativeChildStates> native_candidate_search(const NativePolygonState& state, IpSearchRequest request,
                                                        std::int32_t bin_limit, const NativeStopSource& stop,
                                                        std::uint64_t child_limit) {
  // A stop that is already due is reported under its own text, before any native work begins.
  if (native_stop_requested(stop)) return std::unexpected(std::string("stopped"));
  NativeChildStates out;
  std::memset(&out.stats, 0, sizeof(out.stats));
  // A named local lives until the function returns, so it spans the search and the taking of the
  // children; a temporary would end before the search starts.
  const ActiveSearch marked(stop.activity.get());
  OwnedChildren set(run_polygon_candidate_search(state.handle(), request, bin_limit, &native_should_stop,
                                                 const_cast<NativeStopSource*>(&stop), &out.stats, child_limit));
  if (!set) return native_failure();
  auto children = take_children(set.get(), state.mode);
  if (!children) return std::unexpected(std::move(children.error()));
  out.children = std::move(*children);
  return out;
}

// Expands the whole layer in one call that gets no stop callback. The children take the mode of
// the first state, so the layer should share one mode.
NativeOutcome<std::vector<NativePolygonState>> run_native_frontier_search(std::span<const NativePolygonState> layer,
                                                                          std::int32_t bin_limit, std::uint64_t width) {
  if (layer.empty()) return std::unexpected(std::string("empty native frontier"));
  std::vector<IState*> handles;
  handles.reserve(layer.size());
  // These pointers are borrowed; the holders in `layer` keep the states alive during the search.
  for (const NativePolygonState& s : layer) handles.push_back(s.holder.get());
  OwnedChildren set(run_polygon_frontier_search(handles.data(), handles.size(), bin_limit, width));
  if (!set) return native_failure();
  return take_children(set.get(), layer.front().mode);
}

// Unlike the candidate search, this makes no stop test of its own beforehand; a stop is seen
// through the callback alone. Empty prices are passed as a null pointer with size 0.
NativeOutcome<NativePatternBatch> read_native_pattern_batch(const NativeContext& context, IpSearchRequest request,
                                                            const NativeStopSource& stop,
                                                            std::span<const double> prices,
                                                            std::uint64_t pattern_limit) {
  NativePatternBatch out;
  std::memset(&out.stats, 0, sizeof(out.stats));
  const ActiveSearch marked(stop.activity.get());
  OwnedBatch batch(run_polygon_sequential_search(context.get(), request, &native_should_stop,
                                                 const_cast<NativeStopSource*>(&stop), &out.stats, pattern_limit,
                                                 prices.empty() ? nullptr : prices.data(), prices.size()));
  if (!batch) return native_failure();
  const std::uint64_t count = polygon_batch_pattern_count(batch.get());
  out.patterns.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    NativePattern pattern;
    pattern.placements.resize(polygon_pattern_placement_count(batch.get(), i));
    std::memset(static_cast<void*>(pattern.placements.data()), 0,
                pattern.placements.size() * sizeof(NativePolygonPlacement));
    if (!pattern.placements.empty()) copy_polygon_pattern(batch.get(), i, pattern.placements.data());
    pattern.bin_count = polygon_pattern_bin_count(batch.get(), i);
    // One negative count rejects the whole batch, including the patterns already read.
    if (pattern.bin_count < 0) return std::unexpected(std::string("invalid native polygon candidate bin count"));
    pattern.stats = out.stats;
    pattern.stats.best_bins = 0;  // a pattern keeps the first 52 bytes of the statistics
    out.patterns.push_back(std::move(pattern));
  }
  // The size comes from the batch, not from the prices passed in.
  out.prices.assign(polygon_batch_price_count(batch.get()), 0.0);
  if (!out.prices.empty()) copy_polygon_batch_prices(batch.get(), out.prices.data());
  out.flag = polygon_batch_prices_complete(batch.get());
  return out;
}

// Overwrites the caller's prices and hands out the placements in reverse: patterns p0, p1, p2 come
// out as p2, p1, p0. The statistics are those of the batch; each pattern's bin count and the
// batch's flag are dropped.
SplitPatterns split_native_pattern_batch(std::vector<double>& prices, NativePatternBatch batch) {
  prices = std::move(batch.prices);
  SplitPatterns out;
  out.stats = batch.stats;
  out.placements.reserve(batch.patterns.size());
  for (auto it = batch.patterns.rbegin(); it != batch.patterns.rend(); ++it)
    out.placements.push_back(std::move(it->placements));
  return out;
}

// A given count is returned unchecked. Otherwise the sheets before `bin` are summed: with 4, 3 and
// 5 placements, bin 2 gives 7, and a bin past the end gives the full 12.
std::uint64_t placements_before_bin(std::optional<std::uint64_t> given, const IrregularSolveResult& layout,
                                    std::uint64_t bin) {
  if (given) return *given;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < bin && i < layout.sheets.size(); ++i) total += layout.sheets[i].placements.size();
  return total;
}

// False for any tag but 1. The range test must come before the sheet is indexed, so a bin past the
// end also gives false.
bool bin_holds_more_than_8(std::uint8_t tag, std::uint64_t bin, const IrregularSolveResult& layout) {
  return tag == 1 && bin < layout.sheets.size() && layout.sheets[bin].placements.size() >= 9;
}

}  // namespace nesting::poly_refined
