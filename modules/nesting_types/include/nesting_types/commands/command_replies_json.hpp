// JSON form of the command replies whose shape the command layer fixes:
// health report, project summary and page (with its unreadable rows), run
// history item and page, the snapshot lists and the import review. Written
// compact with keys in their fixed order; the snapshot inside is the job
// snapshot document key for key.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "nesting_types/commands/command_replies.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_types/polygons/part_geometry_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<HealthReport> {
  using R = HealthReport;
  static constexpr std::string_view descriptor = "struct HealthReport";
  static constexpr auto fields = std::tuple{
      required<Bool>("packing_solver_rectangle_available", &R::packing_solver_rectangle_available),
      required<U64>("box_solver_workers", &R::box_solver_workers),
      required<Bool>("packing_solver_box_available", &R::packing_solver_box_available),
      required<Str>("status", &R::status),
      required<U64>("solver_workers", &R::solver_workers),
      required<U64>("irregular_solver_workers", &R::irregular_solver_workers),
      required<Bool>("packing_solver_irregular_available", &R::packing_solver_irregular_available),
      defaulted<Bool>("read_only", &R::read_only),
  };
};

template <>
struct JsonRecord<ProjectSummary> {
  using R = ProjectSummary;
  static constexpr std::string_view descriptor = "struct ProjectSummary";
  static constexpr auto fields = std::tuple{
      required<Str>("id", &R::id),
      required<Str>("name", &R::name),
      required<U64>("updated_at_ms", &R::updated_at_ms),
      required<U64>("part_count", &R::part_count),
      required<U64>("type_count", &R::type_count),
      required<Bool>("archived", &R::archived),
  };
};

template <>
struct JsonRecord<UnreadableProject> {
  using R = UnreadableProject;
  static constexpr std::string_view descriptor = "struct UnreadableProject";
  static constexpr auto fields = std::tuple{
      required<Str>("id", &R::id),
      required<Str>("reason", &R::reason),
  };
};

// "unreadable" is written only when a row could not be read, so the page of
// a sound store is the same text as before the key existed.
template <>
struct JsonRecord<ProjectPage> {
  using R = ProjectPage;
  static constexpr std::string_view descriptor = "struct ProjectPage";
  static constexpr auto fields = std::tuple{
      required<Vec<Record<ProjectSummary>>>("items", &R::items),
      required<U64>("total", &R::total),
      defaulted<Vec<Record<UnreadableProject>>>("unreadable", &R::unreadable).omitted_when_default(),
  };
};

template <>
struct JsonRecord<RunHistoryItem> {
  using R = RunHistoryItem;
  static constexpr std::string_view descriptor = "struct RunHistoryItem";
  static constexpr auto fields = std::tuple{
      required<Record<JobSnapshot>>("snapshot", &R::snapshot),
      required<Str>("algorithm", &R::algorithm),
      optional<U64>("time_limit_seconds", &R::time_limit_seconds),
      required<Bool>("input_available", &R::input_available),
      optional<Str>("stop_reason", &R::stop_reason),
  };
};

template <>
struct JsonRecord<RunHistoryPage> {
  using R = RunHistoryPage;
  static constexpr std::string_view descriptor = "struct RunHistoryPage";
  static constexpr auto fields = std::tuple{
      required<Vec<Record<RunHistoryItem>>>("items", &R::items),
      required<U64>("total", &R::total),
  };
};

template <>
struct JsonRecord<ImportReviewContour> {
  using R = ImportReviewContour;
  static constexpr std::string_view descriptor = "struct ImportReviewContour";
  static constexpr auto fields = std::tuple{
      required<Str>("source_id", &R::source_id),
      required<Vec<Record<Point>>>("outer", &R::outer),
      required<Record<Point>>("source_translation", &R::source_translation),
      required<Vec<NormalizationWarningCodec>>("warnings", &R::warnings),
  };
};

template <>
struct JsonRecord<ImportReview> {
  using R = ImportReview;
  static constexpr std::string_view descriptor = "struct ImportReview";
  static constexpr auto fields = std::tuple{
      required<Record<GeometryImportRecord>>("record", &R::record),
      required<Vec<Record<ImportReviewContour>>>("contours", &R::contours),
  };
};

}  // namespace nesting::json

// Compiled once, in command_replies_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<HealthReport>;
extern template struct Record<ProjectSummary>;
extern template struct Record<UnreadableProject>;
extern template struct Record<ProjectPage>;
extern template struct Record<RunHistoryItem>;
extern template struct Record<RunHistoryPage>;
extern template struct Record<ImportReviewContour>;
extern template struct Record<ImportReview>;
}  // namespace nesting::json
