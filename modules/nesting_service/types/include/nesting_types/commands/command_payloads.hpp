// Argument records and reply documents of the front end's commands whose
// shape the command layer fixes: the selected-run request, page queries,
// metadata change, import review request, the submit arguments, and the
// health, project summary, page, run history and import review replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_types/rectangles/waste_optimization.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"

namespace nesting {

// ------------------------------------------------------------ arguments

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

// -------------------------------------------------------------- replies

// Reply of "health".
struct HealthReport {
  bool packing_solver_rectangle_available = false;
  std::uint64_t box_solver_workers = 0;
  bool packing_solver_box_available = false;
  std::string status = "ok";
  std::uint64_t solver_workers = 0;
  std::uint64_t irregular_solver_workers = 0;
  bool packing_solver_irregular_available = false;
  bool operator==(const HealthReport&) const = default;
};

// One project of a catalogue page; reply of "project_metadata" and
// "update_project_metadata".
struct ProjectSummary {
  std::string id;
  std::string name;  // the stored name, or the id when it is empty
  std::uint64_t updated_at_ms = 0;
  std::uint64_t part_count = 0;
  std::uint64_t type_count = 0;
  bool archived = false;
  bool operator==(const ProjectSummary&) const = default;
};

// Reply of "project_page".
struct ProjectPage {
  std::vector<ProjectSummary> items;
  std::uint64_t total = 0;  // matching projects regardless of limit and offset
  bool operator==(const ProjectPage&) const = default;
};

// One job of the run history.
struct RunHistoryItem {
  JobSnapshot snapshot;
  std::string algorithm;
  std::optional<std::uint64_t> time_limit_seconds;
  bool input_available = false;
  std::optional<std::string> stop_reason;
  bool operator==(const RunHistoryItem&) const = default;
};

// Reply of "run_history".
struct RunHistoryPage {
  std::vector<RunHistoryItem> items;
  std::uint64_t total = 0;
  bool operator==(const RunHistoryPage&) const = default;
};

// One imported shape of the import review reply.
struct ImportReviewContour {
  std::string source_id;
  std::vector<Point> outer;  // the normalised outer ring
  Point source_translation;  // brings the shape to the origin
  std::vector<NormalizationWarning> warnings;
  bool operator==(const ImportReviewContour&) const = default;
};

// Reply of "review_irregular_import".
struct ImportReview {
  GeometryImportRecord record;
  std::vector<ImportReviewContour> contours;
  bool operator==(const ImportReview&) const = default;
};

}  // namespace nesting
