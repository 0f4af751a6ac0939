// What a rectangle PackingSolver run of a selected-algorithm job reports
// about itself; it is kept in the selected run as its "external" tree.
// Plain record; the tree is built by rectangle_external_run_to_value
// (nesting_service/json_tree.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nesting {

struct RectangleExternalRun {
  bool time_limit_reached = false;
  std::string executable_sha256;  // digest of the verified executable
  std::string upstream_commit;
  std::string runtime_target;
  std::vector<std::string> certificate_sha256;  // certificates read back, in run order
  // Seconds from the start of the run to the job's deadline; none without one.
  std::optional<double> time_limit_seconds;
  std::uint64_t runtime_ms = 0;
  bool operator==(const RectangleExternalRun&) const = default;
};

}  // namespace nesting
