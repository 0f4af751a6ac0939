// Argument records of the front end's commands whose shape the command layer
// fixes: the selected-run request, page queries, metadata change, import
// review request and the submit arguments. Plain records; their JSON forms
// are in command_arguments_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/rectangles/reusable_waste.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"

namespace nesting {

// "request" of "submit_selected_job".
struct SelectedSolveRequest {
  std::uint64_t time_limit_seconds = 0;  // 0: no clock limit
  ProjectFamily family = ProjectFamily::Rectangles;
  SolverAlgorithm algorithm = SolverAlgorithm::PackingSolver;
  std::string project_id;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  bool operator==(const SelectedSolveRequest&) const = default;
};

// "query" of "project_page".
struct ProjectQuery {
  std::string search;
  bool archived = false;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
  std::string sort;  // "name", or anything else for newest first
  bool operator==(const ProjectQuery&) const = default;
};

// "query" of "run_history".
struct RunQuery {
  std::optional<std::string> job_id;
  std::optional<std::string> project_id;
  bool active_only = false;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
  bool operator==(const RunQuery&) const = default;
};

// "change" of "update_project_metadata"; an absent value keeps the current one.
struct ProjectMetadataChange {
  std::optional<std::string> name;
  std::optional<bool> archived;
  bool operator==(const ProjectMetadataChange&) const = default;
};

// "request" of "review_irregular_import".
struct GeometryImportReviewRequest {
  ImportFormat format = ImportFormat::SvgPolygon;
  std::string content;  // the whole SVG or DXF text
  CoordinateScale coordinate_scale;
  bool operator==(const GeometryImportReviewRequest&) const = default;
};

// Arguments of "submit_job".
struct SubmitJobArguments {
  std::string project_id;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  std::vector<std::string> remnant_ids;
  WasteOptimization waste_optimization;
  std::uint64_t time_limit_seconds = 0;  // absent or null: 0, no clock limit
  bool operator==(const SubmitJobArguments&) const = default;
};

// Arguments of "submit_irregular_job".
struct SubmitIrregularJobArguments {
  std::string project_id;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  std::uint64_t time_limit_seconds = 0;
  bool operator==(const SubmitIrregularJobArguments&) const = default;
};

// Arguments of "submit_box_job".
struct SubmitBoxJobArguments {
  std::string project_id;
  SolveProfile profile = SolveProfile::Quick;
  std::uint64_t seed = 0;
  bool compare_packing_solver = false;  // absent or null: false
  std::uint64_t time_limit_seconds = 0;
  bool operator==(const SubmitBoxJobArguments&) const = default;
};

}  // namespace nesting
