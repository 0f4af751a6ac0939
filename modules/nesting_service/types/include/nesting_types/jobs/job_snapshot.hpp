// The state of one calculation as the job services keep, store and return it
// (JobSnapshot), and the input copy and settings kept for it at submission
// (RunContext). Plain records; their JSON form is in job_snapshot_json.hpp
// and run_context_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/rectangles/waste_optimization.hpp"

namespace nesting {

struct JobSnapshot {
  std::string id;          // the job id as its service made it
  std::string project_id;  // the submitted project
  JobStatus status = JobStatus::Queued;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  WasteOptimization waste_optimization = stored_default_waste_optimization();
  std::vector<std::string> remnant_ids;
  std::uint64_t submitted_at_ms = 0;                // Unix milliseconds
  std::optional<std::uint64_t> started_at_ms;       // none while queued
  std::optional<std::uint64_t> finished_at_ms;      // none before a terminal status
  std::uint64_t decoder_evaluations = 0;            // decoder runs so far
  std::uint64_t feasible_evaluations = 0;           // of which gave a feasible layout
  bool result_available = false;                    // a result is stored for the job
  std::optional<std::string> error;                 // how the job ended, when there is something to say
  bool operator==(const JobSnapshot&) const = default;
};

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
