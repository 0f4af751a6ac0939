// The state of one calculation as the job services keep, store and return it.
// Plain record; its JSON form is in job_snapshot_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/rectangles/reusable_waste.hpp"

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

}  // namespace nesting
