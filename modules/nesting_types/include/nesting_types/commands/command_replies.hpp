// Reply documents of the front end's commands whose shape the command layer
// fixes: health, project summary and page (with its unreadable rows), run
// history and import review.
// Plain records; their JSON forms are in command_replies_json.hpp.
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

// Reply of "health".
struct HealthReport {
  bool packing_solver_rectangle_available = false;
  std::uint64_t box_solver_workers = 0;
  bool packing_solver_box_available = false;
  std::string status = "ok";
  std::uint64_t solver_workers = 0;
  std::uint64_t irregular_solver_workers = 0;
  bool packing_solver_irregular_available = false;
  // The store can only read ("nesting.db" or its directory cannot be
  // written): nothing can be saved.
  bool read_only = false;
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

// A stored project of a catalogue page that cannot be read: its row's key
// and why (the store's error text). Its content is not shown.
struct UnreadableProject {
  std::string id;
  std::string reason;
  bool operator==(const UnreadableProject&) const = default;
};

// Reply of "project_page". A page row that cannot be read goes to
// `unreadable` instead of `items`, so one damaged row hides no other.
struct ProjectPage {
  std::vector<ProjectSummary> items;
  std::uint64_t total = 0;  // matching projects regardless of limit and offset, the unreadable ones included
  std::vector<UnreadableProject> unreadable;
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
