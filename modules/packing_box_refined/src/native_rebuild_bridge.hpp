// A narrow call into the native box tree search for the physical layer: this
// translation unit alone includes the native search's headers, so the rest of
// the solver sees only the one call it needs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nesting_common/stop.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

struct NativeRebuildStats {
  std::uint64_t expanded_nodes = 0;
  std::uint64_t children = 0;
  std::uint64_t support_rejections = 0;
};

[[nodiscard]] std::expected<NativeRebuildStats, std::string> run_native_rebuild(
    const BoxProject& sub_order, std::uint64_t width, std::int32_t mode, std::uint64_t container_limit,
    std::uint64_t node_budget, const StopToken& stop, const std::function<void(BoxResult)>& on_candidate);

}  // namespace nesting
