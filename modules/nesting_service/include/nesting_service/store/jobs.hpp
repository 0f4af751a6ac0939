// Job rows of the four job tables: the save that keeps a stored result when
// it carries none, the single-row reads with their result documents (the
// legacy bare rectangle layout included), the recent polygon results, the
// existence check every job command makes first, and the box and
// selected-algorithm rows with their lists of the latest 32 jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nesting_types/rectangles/solve_job_result.hpp"
#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/jobs/selected_run.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/polygons/irregular_job_result_json.hpp"

namespace nesting::store {

// One stored job: its latest snapshot and its result once there is one.
template <class Result>
struct StoredJob {
  JobSnapshot snapshot;
  std::optional<Result> result;
};

// A selected-algorithm job, with the family of its row.
struct StoredSelectedJob {
  ProjectFamily family = ProjectFamily::Rectangles;
  JobSnapshot snapshot;
  std::optional<SelectedRun> result;
};

// Wall-clock time in Unix milliseconds, 0 before 1970.
std::uint64_t unix_now_ms();

// Rectangle and polygon saves: a new id inserts, an existing one replaces
// snapshot and time and, only when `result` is given, the result. The id and
// project of an existing row never change. A missing project row is refused
// by the foreign key (Database).
[[nodiscard]] StoreStatus db_upsert_job(Store& store, const JobSnapshot& snapshot, const SolveJobResult* result,
                                        std::uint64_t updated_at_ms);
[[nodiscard]] StoreStatus db_upsert_irregular_job(Store& store, const JobSnapshot& snapshot,
                                                  const IrregularSolveJobResult* result, std::uint64_t updated_at_ms);

// Reads: no row gives nothing. A rectangle result that is not a job result
// document is read as a bare layout and built into one.
[[nodiscard]] StoreResult<std::optional<StoredJob<SolveJobResult>>> db_get_job(Store& store, std::string_view id);
[[nodiscard]] StoreResult<std::optional<StoredJob<IrregularSolveJobResult>>> db_get_irregular_job(Store& store,
                                                                                                  std::string_view id);

// Stored polygon results of a project, newest first; SQLite applies the
// limit (negative: all). Unreadable rows are skipped and count against it.
[[nodiscard]] StoreResult<std::vector<IrregularSolveJobResult>> db_recent_irregular_results(Store& store,
                                                                                            std::string_view project_id,
                                                                                            std::int64_t limit);

// Success when the job row exists: in selected_jobs when `selected`, else in
// the family's job table; "job not found: {}" otherwise.
[[nodiscard]] ServiceResult<void> db_job_row_exists(Store& store, ProjectFamily family, bool selected,
                                                    std::string_view id);

// Box and selected saves take the time of the save from the clock. The
// selected save first checks that the project exists in the family's
// project table ("invalid stored data: project not found: {}").
[[nodiscard]] StoreStatus db_upsert_box_job(Store& store, const JobSnapshot& snapshot, const BoxJobResult* result);
[[nodiscard]] StoreResult<std::optional<StoredJob<BoxJobResult>>> db_get_box_job(Store& store, std::string_view id);
[[nodiscard]] StoreResult<std::vector<JobSnapshot>> db_list_box_jobs(Store& store, std::string_view project_id);

[[nodiscard]] StoreStatus db_upsert_selected_job(Store& store, ProjectFamily family, const JobSnapshot& snapshot,
                                                 const SelectedRun* result);
[[nodiscard]] StoreResult<std::optional<StoredSelectedJob>> db_get_selected_job(Store& store, std::string_view id);
[[nodiscard]] StoreResult<std::vector<JobSnapshot>> db_list_selected_jobs(Store& store, ProjectFamily family,
                                                                          std::string_view project_id);

}  // namespace nesting::store
