// The physical layer's call into the native box tree search (see
// native_rebuild_bridge.hpp).
#include "native_rebuild_bridge.hpp"

#include "packing_box_native/native_box_tree.hpp"

namespace nesting {

std::expected<NativeRebuildStats, std::string> run_native_rebuild(
    const BoxProject& sub_order, std::uint64_t width, std::int32_t mode, std::uint64_t container_limit,
    std::uint64_t node_budget, const StopToken& stop, const std::function<void(BoxResult)>& on_candidate) {
  auto stats = run_native_box_tree(sub_order, width, mode, container_limit, node_budget, stop, on_candidate);
  if (!stats) return std::unexpected(stats.error());
  return NativeRebuildStats{stats->expanded_nodes, stats->children, stats->support_rejections};
}

}  // namespace nesting
