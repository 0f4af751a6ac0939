// The outcome of a selected single-algorithm run of any workspace. The
// project, the layout and its companions are held as JSON trees; `family`
// tells which records they hold. Plain record; codecs in selected_run_json.hpp.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "nesting_types/jobs/job_enums.hpp"

namespace nesting {

struct SelectedRun {
  ProjectFamily family = ProjectFamily::Rectangles;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  SolverAlgorithm algorithm = SolverAlgorithm::PackingSolver;
  nlohmann::json project;   // the project document as submitted
  nlohmann::json solution;  // the family's result document, value form
  std::optional<nlohmann::json> analysis;
  std::uint64_t runtime_ms = 0;
  std::uint64_t decoder_evaluations = 0;
  std::optional<nlohmann::json> external;  // the PackingSolver run's record
  bool operator==(const SelectedRun&) const = default;
};

}  // namespace nesting
