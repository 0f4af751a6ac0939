// The input copy and settings kept for a calculation at submission: the
// project document as stored then, the algorithm and the time limit. Plain
// record; its JSON form is in run_context_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

// The algorithm text of the run contexts of the Refined job services.
inline constexpr std::string_view kRefinedAlgorithm = "refined";

struct RunContext {
  ProjectFamily family = ProjectFamily::Rectangles;
  // The whole project document as stored at submission, held as a JSON tree.
  nlohmann::json project;
  // "refined" for the Refined job services, else a SolverAlgorithm name.
  std::string algorithm;
  // Seconds, 0 meaning no clock limit; none only in contexts rebuilt from
  // stored results.
  std::optional<std::uint64_t> time_limit_seconds;
  bool operator==(const RunContext&) const = default;
};

}  // namespace nesting
