// The record of one run of the PackingSolver box executable on a box project:
// the layout built from its certificate, runtime and limit, the executable's
// revision and digests, and how the run treated support, objective and mode.
// Plain record; its JSON form is in box_external_run_json.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "nesting_types/boxes/box_result.hpp"

namespace nesting {

// One run of the PackingSolver box executable on a box project.
struct BoxExternalRun {
  BoxResult result;  // built from the executable's certificate
  std::uint64_t runtime_ms = 0;
  std::uint64_t time_limit_seconds = 0;
  bool time_limit_reached = false;
  std::string upstream_commit;
  std::string executable_sha256;
  std::string certificate_sha256;
  std::string support_semantics;
  std::string native_objective;
  std::string optimization_mode;
  bool operator==(const BoxExternalRun&) const = default;
};

}  // namespace nesting
