// Internal failures of an engine worker's services, carried as values: a
// batch thread that failed or could not be started, or a worker whose band
// admission identities ran out. The run entry decides what such a failure
// means for the run; nothing here throws.
#pragma once

#include <string>
#include <string_view>

namespace nesting::refined {

struct EngineFailure {
  std::string message;
  friend bool operator==(const EngineFailure&, const EngineFailure&) = default;
};

inline constexpr std::string_view kBatchPanickedMessage = "parallel candidate batch panicked";
inline constexpr std::string_view kSpawnFailedMessage = "failed to spawn thread";
inline constexpr std::string_view kIdentityExhaustedMessage = "band admission identity exhausted";

}  // namespace nesting::refined
