// Run contexts and the run history: the submission that writes a job row and
// its run context in one transaction, the stop reason recorded when a run
// ends, the run context of a job (stored, or rebuilt from its stored result),
// the paged run history of a workspace, and the start-up recovery that marks
// the jobs an earlier process left unfinished as failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_types/commands/command_replies.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/jobs/run_context.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting::store {

// The error text of every job the recovery fails.
inline constexpr std::string_view kRestartRecoveryMessage =
    "Calculation interrupted by service restart. Any saved result was retained.";

// One transaction: checks the project in the family's project table
// ("project not found: {}"), inserts the job row (selected_jobs when
// `selected`, else the family's job table; updated_at_ms is the snapshot's
// submission time, no result) and the run context (time limit always a
// number, 0 for none). Any failure leaves neither row.
[[nodiscard]] ServiceResult<void> db_insert_job_and_run_context(Store& store, ProjectFamily family, bool selected,
                                                                const JobSnapshot& snapshot, nlohmann::json project,
                                                                std::string_view algorithm,
                                                                std::uint64_t time_limit_seconds);

// Records the run's stop reason in its run context. Every failure is ignored.
void db_set_stop_reason(Store& store, std::string_view job_id, std::string_view stop_reason);

// The stored run context of the job in this family; without one, a context
// rebuilt from the job's stored selected run (or box result), or nothing.
// A selected run's external time limit is taken when it is a non-negative
// whole number, written as an integer or as a float without fraction (the
// rectangle PackingSolver run writes a float); a fractional limit cannot be
// a whole-second limit and is left absent.
[[nodiscard]] StoreResult<std::optional<RunContext>> db_get_run_context(Store& store, ProjectFamily family,
                                                                        std::string_view job_id);

// One page of the family's jobs (workspace and selected-algorithm jobs),
// newest submission first, with what is known of each run.
[[nodiscard]] StoreResult<RunHistoryPage> db_run_history(Store& store, ProjectFamily family, const RunQuery& query);

// A stored row the recovery could not read: its table, its id and why.
struct UnreadableJobRow {
  std::string table;
  std::string job_id;
  std::string message;
  bool operator==(const UnreadableJobRow&) const = default;
};

// What the recovery left alone because it could not read it.
struct RecoveryReport {
  std::vector<UnreadableJobRow> unreadable;
};

// When a job that an earlier process left unfinished ended: the last time
// its row was written (the start, a progress report, a cancel request: the
// job's last sign of life), not the time of the next start, so that its
// elapsed time is the time it ran. Never before its start, never after now.
std::uint64_t interrupted_job_end_ms(const JobSnapshot& snapshot, std::int64_t updated_at_ms, std::uint64_t now_ms);

// One transaction over the four job tables: every unfinished job (queued,
// running, cancel_requested) becomes failed with the recovery message and
// its last sign of life as finished_at_ms (interrupted_job_end_ms), and its
// run context's stop reason
// becomes "service_restart". Rows whose snapshot cannot be read (not JSON,
// or not a JobSnapshot) are left untouched and reported; they do not stop
// the recovery. A database failure rolls everything back.
[[nodiscard]] StoreResult<RecoveryReport> db_recover_interrupted_jobs(Store& store);

}  // namespace nesting::store
