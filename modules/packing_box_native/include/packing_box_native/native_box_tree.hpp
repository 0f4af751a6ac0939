// Runs the native box tree search on a box order: a beam search driven from
// this side over the flat native interface, with the order's support rule
// answered through the insertion callback and every complete packing turned
// into a result that the independent validator has accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "packing_box/stop.hpp"
#include "packing_box_native/native_box_api.hpp"

namespace nesting {

// Why a run ended: the search ran out of states or of its expansion budget,
// the user's stop flag was seen, or the deadline was reached. Decided by what
// the run observed first, not by the flags at return time.
enum class NativeBoxStopReason : std::uint8_t { Finished = 0, UserStop = 1, TimeLimit = 2 };

struct NativeBoxTreeStats {
  std::uint64_t expanded_nodes = 0;      // states handed to frontier steps
  std::uint64_t children = 0;            // children created by the frontier steps
  std::uint64_t support_rejections = 0;  // insertions the support callback refused
  std::uint64_t candidates = 0;          // validated layouts passed to the sink
  bool stopped = false;                  // a stop was requested when the run ended
  NativeBoxStopReason stop_reason = NativeBoxStopReason::Finished;
  bool operator==(const NativeBoxTreeStats&) const = default;
};

using NativeBoxCandidateSink = std::function<void(BoxResult)>;

// The search's parameters: beam width, mode 0..5 (guide and direction of new
// containers), the container limit of a layout and the states expanded at
// most. Errors are texts; a stop is no error.
[[nodiscard]] std::expected<NativeBoxTreeStats, std::string> run_native_box_tree(
    const BoxProject& project, std::uint64_t queue_size, std::int32_t mode, std::uint64_t max_containers,
    std::uint64_t max_expansions, const StopToken& stop, const NativeBoxCandidateSink& on_candidate);

// What the support callback reads during a run.
struct NativeBoxCallbackContext {
  const BoxProject* project = nullptr;
  const StopToken* stop = nullptr;
  // The first stop the callback or the run observed, if any.
  std::optional<NativeBoxStopReason> observed_stop;
  // Set when the callback could not allocate; the run then fails.
  bool out_of_memory = false;
};

// The insertion callback: refuses everything while a stop is requested,
// refuses malformed records, and otherwise answers the order's support rule
// for the last record standing on the others. Never throws.
bool native_box_support_check(void* context, const veltrix_box_native::Placement* placements, std::size_t count);

}  // namespace nesting
