// The bridge between a box order and the native box search: flat records
// from the order, the beam loop over frontier steps, the support callback,
// and the import of complete packings as validated results. Every native
// handle is owned by a smart pointer, so a run frees its context on every
// path; allocation failures become an error text of this run alone.
#include "packing_box_native/native_box_tree.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "nesting_common/checked.hpp"
#include "nesting_common/text.hpp"
#include "nesting_common/utf8.hpp"
#include "packing_box/compact.hpp"
#include "packing_box/geometry.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box/support.hpp"
#include "packing_box/validation.hpp"

namespace nesting {
namespace {

namespace native = veltrix_box_native;

// Upper limit for the counts that run_search narrows to 32-bit signed values.
constexpr std::uint64_t kMaxSigned32 = 2147483647;

struct StateFree {
  void operator()(native::NativeBoxState* state) const { native::free_native_box_result(state); }
};
struct ChildrenFree {
  void operator()(native::NativeBoxChildren* set) const { native::free_box_children(set); }
};
using StatePtr = std::unique_ptr<native::NativeBoxState, StateFree>;
using ChildrenPtr = std::unique_ptr<native::NativeBoxChildren, ChildrenFree>;

// The native last error as text, each ill-formed UTF-8 stretch replaced.
std::string native_error() {
  const std::string_view raw = native::box_native_last_error();
  std::string out;
  // The step is the decoded length, which must be at least 1 for bad bytes too, or the loop would
  // not end.
  for (std::size_t pos = 0; pos < raw.size();) {
    const utf8::Decoded d = utf8::decode(raw, pos);
    if (d.valid) {
      out.append(raw.substr(pos, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += d.length;
  }
  return out;
}

std::string quoted_list(const std::vector<std::string>& messages) {
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : messages[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// The first stop seen decides the reason: the user's flag before the clock.
std::optional<NativeBoxStopReason> current_stop(const StopToken& stop) {
  // Relaxed order is enough because no other data is read on the strength of the flag. A null flag
  // means there is no user stop to look at.
  if (stop.flag != nullptr && stop.flag->load(std::memory_order_relaxed)) return NativeBoxStopReason::UserStop;
  if (stop.deadline_passed()) return NativeBoxStopReason::TimeLimit;
  return std::nullopt;
}

// Keeps the first reason seen. Once the time limit is recorded, a later user stop still returns
// true but does not change the reason.
bool observe_stop(NativeBoxCallbackContext& context) {
  const auto reason = current_stop(*context.stop);
  if (reason && !context.observed_stop) context.observed_stop = reason;
  return reason.has_value();
}

// Indexed by the native rotation code, in the same order as the cases of Box::rotate: code 3 is
// Yzx. Another order would import boxes with the wrong sides.
constexpr BoxOrientation kOrientations[6] = {BoxOrientation::Xyz, BoxOrientation::Yxz, BoxOrientation::Zyx,
                                             BoxOrientation::Yzx, BoxOrientation::Xzy, BoxOrientation::Zxy};

struct BinPosition {
  std::size_t container_type = 0;
  std::uint64_t copy = 0;
};

// Imports a complete state as a finished result, or the error text.
std::expected<BoxResult, std::string> import_candidate(const BoxProject& project, const native::NativeBoxState* state,
                                                       std::uint64_t total_copies,
                                                       const std::vector<BinPosition>& positions) {
  std::vector<native::Placement> buffer(total_copies);
  if (native::export_box_state(state, buffer.data(), buffer.size()) != 0) return std::unexpected(native_error());
  std::vector<PackedContainer> containers;
  // Native records name only the item type, so copies are numbered in export order: the first
  // record of a type gets copy 0, the next copy 1.
  std::vector<std::uint64_t> copy_counter(project.items.size(), 0);
  const auto count = static_cast<std::size_t>(native::box_state_item_count(state));
  for (std::size_t i = 0; i < count; ++i) {
    const native::Placement& record = buffer[i];
    if (record.bin_pos < 0 || static_cast<std::size_t>(record.bin_pos) >= positions.size()) {
      return std::unexpected("Invalid native bin index");
    }
    const auto bin = static_cast<std::size_t>(record.bin_pos);
    if (record.item_type_id < 0 || static_cast<std::size_t>(record.item_type_id) >= project.items.size() ||
        record.rotation < 0 || record.rotation > 5 || record.x < 0 || record.y < 0 || record.z < 0) {
      return std::unexpected("Invalid native placement");
    }
    // Fills up to the needed index, so records may come in any bin order. If the first one names
    // bin 2, entries 0, 1 and 2 are created and the first two wait empty.
    while (containers.size() <= bin) {
      const BinPosition& p = positions[containers.size()];
      containers.push_back(PackedContainer{project.containers[p.container_type].id, p.copy, {}});
    }
    const auto type = static_cast<std::size_t>(record.item_type_id);
    containers[bin].placements.push_back(
        BoxPlacement{ItemRef{project.items[type].id, copy_counter[type]++}, kOrientations[record.rotation],
                     Dimensions{static_cast<std::uint64_t>(record.x), static_cast<std::uint64_t>(record.y),
                                static_cast<std::uint64_t>(record.z)}});
  }
  // Empty containers are removed only after the loop, since removing one earlier would shift the
  // indices the records refer to.
  std::erase_if(containers, [](const PackedContainer& c) { return c.placements.empty(); });
  mirror_entrance_layout(project, containers);  // the search packs as if the entrance were at the high end
  return finalize_box_layout(project, std::move(containers), {}, "native_box_tree");
}

// Checks and converts the project, then expands the beam level by level. Incomplete children form
// the next beam; complete ones are imported and handed to the sink at once. A later error ends the
// run but does not take back candidates already handed over.
std::expected<NativeBoxTreeStats, std::string> run_search(const BoxProject& project, std::uint64_t queue_size,
                                                          std::int32_t mode, std::uint64_t max_containers,
                                                          std::uint64_t max_expansions, const StopToken& stop,
                                                          const NativeBoxCandidateSink& on_candidate) {
  const ValidationReport report = validate_box_project(project);
  if (!report.errors.empty()) return std::unexpected(join_messages(report.errors));
  if (auto memory = check_packing_memory(project); !memory) return std::unexpected(memory.error());

  std::uint64_t total_copies = 0;
  // Saturating addition keeps a huge sum at the top of the range, so it cannot wrap to a small
  // number and pass the limit test.
  for (const BoxItem& item : project.items) total_copies = saturating_add(total_copies, item.quantity);
  const bool container_too_many = std::ranges::any_of(project.containers, [](const ContainerType& c) { return c.quantity > kMaxSigned32; });
  if (total_copies > kMaxSigned32 || container_too_many) {
    return std::unexpected("Native quantity exceeds signed 32-bit geometry range");
  }

  // The root state is given the address of this object, so it is declared before root and beam and
  // outlives them.
  NativeBoxCallbackContext context{&project, &stop, std::nullopt};
  NativeBoxTreeStats stats;
  const auto finish = [&](NativeBoxTreeStats& s) {
    s.stopped = current_stop(stop).has_value();
    // Finished covers an empty beam as well as a used-up expansion budget, as long as no check saw
    // a stop.
    s.stop_reason = context.observed_stop.value_or(NativeBoxStopReason::Finished);
  };
  if (max_expansions == 0 || observe_stop(context)) {
    finish(stats);
    return stats;
  }

  std::vector<native::NativeBoxItem> items;
  items.reserve(project.items.size());
  for (const BoxItem& item : project.items) {
    std::uint32_t mask = 0;
    // One bit per allowed orientation, placed by its enumerator value: values 0 and 2 give 1 + 4 =
    // 5.
    for (const BoxOrientation o : item.orientations) mask |= 1U << static_cast<unsigned>(o);
    items.push_back(native::NativeBoxItem{static_cast<std::int64_t>(item.dimensions.x), static_cast<std::int64_t>(item.dimensions.y),
                                          static_cast<std::int64_t>(item.dimensions.z),
                                          static_cast<std::int64_t>(item.weight_grams), static_cast<std::int32_t>(item.quantity),
                                          mask});
  }
  std::vector<native::NativeBoxBin> bins;
  std::vector<BinPosition> positions;
  for (std::size_t t = 0; t < project.containers.size(); ++t) {
    const ContainerType& c = project.containers[t];
    // A packing without empty containers needs at most one per item copy. For 10 item copies a
    // quantity of 1000 is cut to 10, which also bounds the positions list.
    const std::uint64_t copies = std::min(total_copies, c.quantity);
    bins.push_back(native::NativeBoxBin{static_cast<std::int64_t>(c.dimensions.x), static_cast<std::int64_t>(c.dimensions.y),
                                        static_cast<std::int64_t>(c.dimensions.z), static_cast<std::int64_t>(c.max_weight_grams),
                                        static_cast<std::int64_t>(c.cost_micros), static_cast<std::int64_t>(copies)});
    // Copies are listed type by type, in the order of the bins array. With two copies of type 0
    // and one of type 1, native bin index 2 means type 1, copy 0.
    for (std::uint64_t copy = 0; copy < copies; ++copy) positions.push_back(BinPosition{t, copy});
  }

  StatePtr root(native::create_box_root_state(items.data(), items.size(), bins.data(), bins.size(), mode,
                                              &native_box_support_check, &context));
  if (root == nullptr) return std::unexpected(native_error());

  std::vector<StatePtr> beam;
  beam.push_back(std::move(root));
  const auto max_bins = static_cast<std::int32_t>(std::min<std::uint64_t>(max_containers, kMaxSigned32));
  while (!beam.empty() && stats.expanded_nodes < max_expansions) {
    if (observe_stop(context)) break;
    // The last round may take only the front of the beam: with 3 expansions left and 8 states, the
    // first 3 are expanded. The others are then dropped, as the budget is used up.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max_expansions - stats.expanded_nodes, beam.size()));
    std::vector<native::NativeBoxState*> handles;
    handles.reserve(n);
    for (std::size_t i = 0; i < n; ++i) handles.push_back(beam[i].get());
    ChildrenPtr children(native::run_box_frontier_search(handles.data(), n, queue_size, max_bins, &stats.children));
    if (children == nullptr) return std::unexpected(native_error());
    // The callback reports a failed allocation through this flag, while the search sees just a
    // refused box. Without this test, a search cut short by memory would pass for a normal one.
    if (context.out_of_memory) return std::unexpected(std::string(native::kNativeBoxOutOfMemory));
    stats.expanded_nodes += n;
    // Read before beam is replaced, while its first state still exists. The figure overwrites the
    // previous one instead of being added to it.
    stats.support_rejections = native::box_rejected_insertions(beam.front().get());

    std::vector<StatePtr> next;
    const std::uint64_t slots = native::box_children_count(children.get());
    for (std::uint64_t i = 0; i < slots; ++i) {
      StatePtr child(native::take_box_child(children.get(), i));
      if (child == nullptr) return std::unexpected(native_error());
      // A state that holds the full number of copies is not put back into the beam, so it is not
      // expanded again.
      if (static_cast<std::uint64_t>(native::box_state_item_count(child.get())) != total_copies) {
        next.push_back(std::move(child));
        continue;
      }
      auto candidate = import_candidate(project, child.get(), total_copies, positions);
      if (!candidate) return std::unexpected(candidate.error());
      // One invalid candidate ends the run with its messages instead of being skipped.
      if (!candidate->validation.valid) {
        return std::unexpected("Native candidate failed independent validation: " + quoted_list(candidate->validation.errors));
      }
      ++stats.candidates;
      // The native state is freed before the sink runs, since the candidate holds its own copy of
      // the placements.
      child.reset();
      on_candidate(std::move(*candidate));
    }
    beam = std::move(next);
  }
  finish(stats);
  return stats;
}

}  // namespace

namespace {

// The last placement is the box being tried, and those before it are what may carry it. False
// refuses the box, so after a stop each further try is refused.
bool support_check(NativeBoxCallbackContext& ctx, const veltrix_box_native::Placement* placements, std::size_t count) {
  // A count of 0 has to leave here because boxes.back() below needs an element.
  if (observe_stop(ctx) || count == 0) return false;
  const BoxProject& project = *ctx.project;
  std::vector<BoxBounds> boxes;
  boxes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const native::Placement& p = placements[i];
    if (p.x < 0 || p.y < 0 || p.z < 0) return false;
    if (p.item_type_id < 0 || static_cast<std::size_t>(p.item_type_id) >= project.items.size()) return false;
    if (p.rotation < 0 || p.rotation > 5) return false;
    const Dimensions e = oriented_size(project.items[static_cast<std::size_t>(p.item_type_id)].dimensions, kOrientations[p.rotation]);
    const auto x = static_cast<std::uint64_t>(p.x);
    const auto y = static_cast<std::uint64_t>(p.y);
    const auto z = static_cast<std::uint64_t>(p.z);
    // The far corner is the position plus the turned size: x 100 with an extent of 50 ends at 150.
    // Saturation keeps it from wrapping below the near corner.
    boxes.push_back(BoxBounds{x, y, z, saturating_add(x, e.x), saturating_add(y, e.y), saturating_add(z, e.z)});
  }
  const BoxBounds& candidate = boxes.back();
  // The span leaves out the last box, so the candidate cannot count as its own support.
  return evaluate_base_support(project.support, Dimensions{candidate.x0, candidate.y0, candidate.z0},
                               Dimensions{candidate.x1, candidate.y1, candidate.z1},
                               std::span<const BoxBounds>(boxes.data(), boxes.size() - 1));
}

}  // namespace

// The pointer must be the NativeBoxCallbackContext that run_search passed with the root state. A
// failed allocation is recorded there and answered with false; run_search reads the flag after the
// frontier call.
bool native_box_support_check(void* context, const veltrix_box_native::Placement* placements, std::size_t count) {
  auto& ctx = *static_cast<NativeBoxCallbackContext*>(context);
  try {
    return support_check(ctx, placements, count);
  } catch (const std::bad_alloc&) {
    ctx.out_of_memory = true;
    return false;
  }
}

std::expected<NativeBoxTreeStats, std::string> run_native_box_tree(const BoxProject& project, std::uint64_t queue_size,
                                                                   std::int32_t mode, std::uint64_t max_containers,
                                                                   std::uint64_t max_expansions, const StopToken& stop,
                                                                   const NativeBoxCandidateSink& on_candidate) {
  // No exception leaves the module: an allocation failure (a large memory
  // allowance admits orders the machine cannot hold) fails this run alone.
  try {
    return run_search(project, queue_size, mode, max_containers, max_expansions, stop, on_candidate);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first to give this text.
    return std::unexpected(std::string(native::kNativeBoxOutOfMemory));
  } catch (const std::exception& e) {
    // Exceptions thrown by the sink end up here too, since run_search calls it directly.
    return std::unexpected(std::string("Native box search failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("Native box search failed"));
  }
}

}  // namespace nesting
