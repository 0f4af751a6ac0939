// Submission rows and run contexts, stop reasons, the run context read, the
// run history and the start-up recovery. Table names come only from the
// fixed family mapping and the fixed list of job tables; every value is a
// bound parameter.
#include "nesting_common/text.hpp"
#include "nesting_service/store/runs.hpp"
#include "store_results.hpp"

#include "nesting_common/stop.hpp"

#include "nesting_service/store/entry_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "nesting_service/store/jobs.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_service/json_tree.hpp"
#include "nesting_types/jobs/run_context_json.hpp"

namespace nesting::store {

namespace {

// A member of an object tree; missing members and non-objects read as null.
const nlohmann::json& member(const nlohmann::json& tree, std::string_view key) {
  // Static because the function returns a reference: the shared null must outlive the call. The
  // other results refer into the tree, which must therefore stay alive while they are used.
  // Returning null for missing members lets calls nest, as in output then project, without a check
  // at each level.
  static const nlohmann::json null_value;
  if (!tree.is_object()) return null_value;
  auto it = tree.find(key);
  return it == tree.end() ? null_value : *it;
}

// A time limit in whole seconds from a selected run's external record: a
// non-negative integer, or a float with no fractional part (within range).
std::optional<std::uint64_t> whole_seconds(const nlohmann::json& external) {
  const ExternalRunLimits limits = read_external_run_limits(std::optional<nlohmann::json>(external));
  if (!limits.time_limit_seconds) return std::nullopt;
  const double seconds = *limits.time_limit_seconds;
  // Integers are taken from the raw JSON because the limit above is a double, which is exact only
  // up to 2^53: 9007199254740993 would come back as 9007199254740992.
  if (const auto& raw = member(external, "time_limit_seconds"); raw.is_number_integer())
    return raw.is_number_unsigned() ? raw.get<std::uint64_t>()
                                    : static_cast<std::uint64_t>(raw.get<std::int64_t>());
  // 2^64 itself, the first value that does not fit. The largest uint64 has no exact double and
  // would round up to this number, so the test below uses >= against it. Casting an out-of-range
  // double to an integer is undefined behaviour, so the test must come before the cast. A limit of
  // 30.0 gives 30, and 30.5 gives nothing.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (std::floor(seconds) != seconds || seconds >= kTwoTo64) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

// Runs a statement that yields one row with one boolean.
StoreResult<bool> query_bool(Db& db, const std::string& sql, std::string_view param) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto s = stmt->bind_text(1, param); !s) return std::unexpected(std::move(s.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return false;
  return stmt->column_bool(0);
}

// The stored result column of a row (nothing for no row or NULL).
StoreResult<std::optional<std::string>> stored_result(Db& db, std::string_view sql, std::string_view id,
                                                      std::optional<std::string_view> family) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto s = stmt->bind_text(1, id); !s) return std::unexpected(std::move(s.error()));
  if (family)
    if (auto s = stmt->bind_text(2, *family); !s) return std::unexpected(std::move(s.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return stmt->column_optional_text(0);
}

}  // namespace

// -------------------------------------------------------------- submission

ServiceResult<void> db_insert_job_and_run_context(Store& store, ProjectFamily family, bool selected,
                                                    const JobSnapshot& snapshot, nlohmann::json project,
                                                    std::string_view algorithm, std::uint64_t time_limit_seconds) {
  const FamilyTables t = family_tables(family);
  return store.locked([&](Db& db) -> ServiceResult<void> {
    return in_transaction(db, [&]() -> ServiceResult<void> {
      // Asked inside the transaction rather than before it, so the project cannot be removed
      // through this store between the check and the inserts.
      auto exists = query_bool(db, message("SELECT EXISTS(SELECT 1 FROM ", t.project_table, " WHERE id=?1)"),
                               snapshot.project_id);
      if (!exists) return fail<void>(std::move(exists.error()));
      if (!*exists) return std::unexpected(ServiceError::project_not_found(snapshot.project_id));

      const std::string snapshot_text = json::write(snapshot);
      {
        // The two statements number their parameters so that ?1 to ?4 mean the same in both. Only
        // the selected_jobs form has a family column, filled from ?5.
        auto stmt = selected ? db.prepare("INSERT INTO selected_jobs(id,family,project_id,snapshot_json,updated_at_ms) "
                                          "VALUES(?1,?5,?2,?3,?4)")
                             : db.prepare(message("INSERT INTO ", t.job_table,
                                              "(id,project_id,snapshot_json,updated_at_ms) VALUES(?1,?2,?3,?4)"));
        if (!stmt) return fail<void>(std::move(stmt.error()));
        StoreStatus bound = stmt->bind_text(1, snapshot.id);
        if (bound) bound = stmt->bind_text(2, snapshot.project_id);
        if (bound) bound = stmt->bind_text(3, snapshot_text);
        // The submission time serves as the first updated_at_ms. Recovery later reads this column
        // as the time of the last write, so a job that never progressed still has a usable value.
        if (bound) bound = stmt->bind_u64(4, snapshot.submitted_at_ms);
        // The family is bound only for the selected form; SQLite rejects a bind to a parameter
        // number that the statement does not have. In this chain the first failure skips the
        // remaining steps and is reported once at the end.
        if (bound && selected) bound = stmt->bind_text(5, t.family);
        if (bound) bound = stmt->run();
        if (!bound) return fail<void>(std::move(bound.error()));
      }

      // The project is moved out of the parameter here, so the transaction body can do its work
      // only once per call; a second run would store a context with an empty project.
      RunContext context{family, std::move(project), std::string(algorithm), time_limit_seconds};
      const std::string context_text = json::write(context);
      if (auto ok = check_readable_document(context_text); !ok) return fail<void>(std::move(ok.error()));
      auto stmt = db.prepare("INSERT INTO run_contexts(job_id,family,project_id,context_json) VALUES(?1,?2,?3,?4)");
      if (!stmt) return fail<void>(std::move(stmt.error()));
      StoreStatus bound = stmt->bind_text(1, snapshot.id);
      if (bound) bound = stmt->bind_text(2, t.family);
      if (bound) bound = stmt->bind_text(3, snapshot.project_id);
      if (bound) bound = stmt->bind_text(4, context_text);
      if (bound) bound = stmt->run();
      if (!bound) return fail<void>(std::move(bound.error()));
      return {};
    });
  });
}

// Best effort: the status is discarded, so the caller does not learn of a failure, and a job
// without a context row is left as it is. When the column stays NULL, db_run_history derives a
// reason from the job status instead.
void db_set_stop_reason(Store& store, std::string_view job_id, std::string_view stop_reason) {
  (void)store.locked([&](Db& db) -> StoreStatus {
    auto stmt = db.prepare("UPDATE run_contexts SET stop_reason=?1 WHERE job_id=?2");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, stop_reason); !s) return s;
    if (auto s = stmt->bind_text(2, job_id); !s) return s;
    return stmt->run();
  });
}

// ------------------------------------------------------------- run context

StoreResult<std::optional<RunContext>> db_get_run_context(Store& store, ProjectFamily family,
                                                          std::string_view job_id) {
  const std::string_view family_text = family_tables(family).family;
  return store.locked([&](Db& db) -> StoreResult<std::optional<RunContext>> {
    auto stored = stored_result(db, "SELECT context_json FROM run_contexts WHERE job_id=?1 AND family=?2", job_id,
                                family_text);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) {
      auto context = json::read<RunContext>(**stored);
      if (!context) return std::unexpected(serialization(std::move(context.error())));
      return std::optional<RunContext>(std::move(*context));
    }

    auto selected = stored_result(db, "SELECT result_json FROM selected_jobs WHERE id=?1 AND family=?2", job_id,
                                  family_text);
    if (!selected) return std::unexpected(std::move(selected.error()));
    if (*selected) {
      auto tree = parse_json_tree(**selected);
      if (!tree) return std::unexpected(serialization(std::move(tree.error())));
      // A result without a project object is not an error; the search goes on. The algorithm falls
      // back to "packing_solver" when the result does not name one, and the time limit stays empty
      // unless it is a whole number of seconds.
      if (const auto& project = member(*tree, "project"); project.is_object()) {
        const auto& algorithm = member(*tree, "algorithm");
        return std::optional<RunContext>(RunContext{
            family, project, algorithm.is_string() ? algorithm.get<std::string>() : std::string("packing_solver"),
            whole_seconds(member(*tree, "external"))});
      }
    }

    if (family != ProjectFamily::Boxes) return std::optional<RunContext>{};
    auto box = stored_result(db, "SELECT result_json FROM box_jobs WHERE id=?1", job_id, std::nullopt);
    if (!box) return std::unexpected(std::move(box.error()));
    if (!*box) return std::optional<RunContext>{};
    auto tree = parse_json_tree(**box);
    if (!tree) return std::unexpected(serialization(std::move(tree.error())));
    // Box results keep the project one level deeper, under output. No time limit is read from
    // them, so the context is returned without one.
    if (const auto& project = member(member(*tree, "output"), "project"); project.is_object())
      return std::optional<RunContext>(
          RunContext{ProjectFamily::Boxes, project, std::string(kRefinedAlgorithm), std::nullopt});
    return std::optional<RunContext>{};
  });
}

// ------------------------------------------------------------- run history

StoreResult<RunHistoryPage> db_run_history(Store& store, ProjectFamily family, const RunQuery& query) {
  const FamilyTables t = family_tables(family);
  // One text serves both the count and the page, so the total always refers to the same filter as
  // the items. NULL in ?2 or ?4 and 0 in ?3 switch a condition off. The family condition applies
  // only to selected_jobs, since the other table belongs to a single family. The left join keeps
  // jobs without a context.
  const std::string filter =
      message("FROM (SELECT id,project_id,snapshot_json,result_json FROM ", t.job_table,
          " UNION ALL SELECT id,project_id,snapshot_json,result_json FROM selected_jobs WHERE family=?1) j "
          "LEFT JOIN run_contexts c ON c.job_id=j.id "
          "WHERE (?2 IS NULL OR j.project_id=?2) AND (?3=0 OR json_extract(j.snapshot_json,'$.status') IN "
          "('queued','running','cancel_requested')) AND (?4 IS NULL OR j.id=?4)");
  // No limit gives 25, 0 becomes 1 and 500 becomes 100.
  const std::uint64_t limit = std::clamp<std::uint64_t>(query.limit.value_or(25), 1, 100);
  // SQLite integers are signed 64-bit, so a larger offset is cut to the biggest one that can be
  // bound. It lies past the last row and gives an empty page with the correct total.
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t offset = std::min(query.offset, kMaxOffset);
  // Binds ?1 to ?4, the part both statements share. The page statement adds ?5 and ?6 itself; the
  // count has no such parameters.
  auto bind_filter = [&](Statement& stmt) -> StoreStatus {
    if (auto s = stmt.bind_text(1, t.family); !s) return s;
    if (auto s = stmt.bind_optional_text(2, query.project_id); !s) return s;
    if (auto s = stmt.bind_i64(3, query.active_only ? 1 : 0); !s) return s;
    return stmt.bind_optional_text(4, query.job_id);
  };

  // Count and page run under one lock, so a job added through this store cannot fall between them
  // and make the total disagree with the items.
  return store.locked([&](Db& db) -> StoreResult<RunHistoryPage> {
    RunHistoryPage page;
    {
      auto stmt = db.prepare(message("SELECT COUNT(*) ", filter));
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (auto s = bind_filter(*stmt); !s) return std::unexpected(std::move(s.error()));
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return std::unexpected(StoreError::database("query returned no rows"));
      auto total = stmt->column_u64(0);
      if (!total) return std::unexpected(std::move(total.error()));
      page.total = *total;
    }
    // The id breaks ties between jobs submitted in the same millisecond. Without it their order
    // could differ between calls, and a job could show up on two pages or on none. With limit 25,
    // offset 25 gives rows 26 to 50.
    auto stmt = db.prepare(message("SELECT j.snapshot_json,c.context_json,c.stop_reason,j.result_json,j.id ", filter,
                               " ORDER BY json_extract(j.snapshot_json,'$.submitted_at_ms') DESC,j.id DESC "
                               "LIMIT ?5 OFFSET ?6"));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto s = bind_filter(*stmt); !s) return std::unexpected(std::move(s.error()));
    if (auto s = stmt->bind_u64(5, limit); !s) return std::unexpected(std::move(s.error()));
    if (auto s = stmt->bind_u64(6, offset); !s) return std::unexpected(std::move(s.error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto snapshot_text = stmt->column_text(0);
      if (!snapshot_text) return std::unexpected(std::move(snapshot_text.error()));
      auto context_text = stmt->column_optional_text(1);
      if (!context_text) return std::unexpected(std::move(context_text.error()));
      auto stop_reason = stmt->column_optional_text(2);
      if (!stop_reason) return std::unexpected(std::move(stop_reason.error()));
      auto result_text = stmt->column_optional_text(3);
      if (!result_text) return std::unexpected(std::move(result_text.error()));
      auto id = stmt->column_text(4);
      if (!id) return std::unexpected(std::move(id.error()));

      auto snapshot = json::read<JobSnapshot>(*snapshot_text);
      if (!snapshot) return std::unexpected(serialization(std::move(snapshot.error())));
      RunHistoryItem item;
      item.snapshot = std::move(*snapshot);
      if (*context_text) {
        auto context = json::read<RunContext>(**context_text);
        if (!context) return std::unexpected(serialization(std::move(context.error())));
        item.algorithm = std::move(context->algorithm);
        item.time_limit_seconds = context->time_limit_seconds;
        item.input_available = true;
        // A stored reason wins over the status. Without one, a finished job gets the reason that
        // fits its status, while a queued, running or cancelling job keeps the item's default
        // because it has not stopped.
        if (*stop_reason) {
          item.stop_reason = std::move(**stop_reason);
        } else if (item.snapshot.status == JobStatus::Completed) {
          item.stop_reason = std::string(stop_reason_text(StopReason::ProfileFinished));
        } else if (item.snapshot.status == JobStatus::Cancelled) {
          item.stop_reason = std::string(stop_reason_text(StopReason::UserStop));
        } else if (item.snapshot.status == JobStatus::Failed) {
          item.stop_reason = std::string(stop_reason_text(StopReason::Failed));
        }
      } else {
        nlohmann::json tree;  // null when there is no result or it does not parse
        // A result that does not parse is treated as absent here, so one damaged result does not
        // hide the rest of the history. An unreadable snapshot or context, in contrast, fails the
        // whole page.
        if (*result_text)
          if (auto parsed = parse_json_tree(**result_text)) tree = std::move(*parsed);
        // These are the two places where db_get_run_context finds a project when there is no
        // context row: at the top level for selected jobs and under output for box jobs.
        item.input_available =
            member(tree, "project").is_object() || member(member(tree, "output"), "project").is_object();
        // Without a name in the result, the id decides: ids starting with "selected-" count as
        // "packing_solver", others as the refined algorithm.
        if (const auto& algorithm = member(tree, "algorithm"); algorithm.is_string())
          item.algorithm = algorithm.get<std::string>();
        else
          item.algorithm = id->starts_with("selected-") ? "packing_solver" : std::string(kRefinedAlgorithm);
      }
      page.items.push_back(std::move(item));
    }
    return page;
  });
}

// ---------------------------------------------------------------- recovery

std::uint64_t interrupted_job_end_ms(const JobSnapshot& snapshot, std::int64_t updated_at_ms, std::uint64_t now_ms) {
  const std::uint64_t last_write = updated_at_ms < 0 ? 0 : static_cast<std::uint64_t>(updated_at_ms);
  return std::max(snapshot.started_at_ms.value_or(0), std::min(last_write, now_ms));
}

// Marks jobs that were left unfinished as failed, in four tables and one transaction. It cannot
// tell an interrupted job from one that is still being worked on, so it must run before new work
// starts.
StoreResult<RecoveryReport> db_recover_interrupted_jobs(Store& store) {
  constexpr std::array<std::string_view, 4> kJobTables{"jobs", "irregular_jobs", "box_jobs", "selected_jobs"};
  return store.locked([&](Db& db) -> StoreResult<RecoveryReport> {
    return in_transaction(db, [&]() -> StoreResult<RecoveryReport> {
      RecoveryReport report;
      for (std::string_view table : kJobTables) {
        // Unfinished rows, and rows that are not JSON at all (their status
        // cannot be known). The CASE keeps json_extract away from text that
        // is not JSON, which would fail the whole statement.
        struct Row {
          std::string id, snapshot;
          std::int64_t updated_at_ms = 0;
        };
        // The rows are collected first and the SELECT is closed with its scope before the updates
        // begin. SQLite does not define whether a row changed during a scan of the same table
        // turns up in it again.
        std::vector<Row> rows;
        {
          auto stmt = db.prepare(message("SELECT id,snapshot_json,updated_at_ms FROM ", table,
                                     " WHERE CASE WHEN json_valid(snapshot_json) THEN "
                                     "json_extract(snapshot_json,'$.status') IN ('queued','running','cancel_requested') "
                                     "ELSE 1 END"));
          if (!stmt) return std::unexpected(std::move(stmt.error()));
          for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(std::move(row.error()));
            if (!*row) break;
            auto id = stmt->column_text(0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto text = stmt->column_text(1);
            if (!text) return std::unexpected(std::move(text.error()));
            auto updated = stmt->column_i64(2);
            if (!updated) return std::unexpected(std::move(updated.error()));
            rows.push_back({std::move(*id), std::move(*text), *updated});
          }
        }
        for (Row& row : rows) {
          auto snapshot = json::read<JobSnapshot>(row.snapshot);
          // A snapshot that cannot be read is reported with its table and id, and its row stays
          // unchanged. It does not stop the recovery of the other jobs.
          if (!snapshot) {
            report.unreadable.push_back({std::string(table), row.id, std::move(snapshot.error().message)});
            continue;
          }
          snapshot->status = JobStatus::Failed;
          // Uses the start time still held in the snapshot and the updated_at_ms read with it. The
          // update below writes only snapshot_json, so the column keeps the time of the job's last
          // own write.
          snapshot->finished_at_ms = interrupted_job_end_ms(*snapshot, row.updated_at_ms, unix_now_ms());
          snapshot->error = std::string(kRestartRecoveryMessage);
          const std::string text = json::write(*snapshot);
          auto update = db.prepare(message("UPDATE ", table, " SET snapshot_json=?1 WHERE id=?2"));
          if (!update) return std::unexpected(std::move(update.error()));
          if (auto s = update->bind_text(1, text); !s) return std::unexpected(std::move(s.error()));
          if (auto s = update->bind_text(2, row.id); !s) return std::unexpected(std::move(s.error()));
          if (auto s = update->run(); !s) return std::unexpected(std::move(s.error()));
          // Here ?1 is the job and ?2 the reason, the reverse of db_set_stop_reason. A job without
          // a context row matches nothing, which is not an error. Unlike there, a failed statement
          // is returned and ends the recovery.
          auto stop = db.prepare("UPDATE run_contexts SET stop_reason=?2 WHERE job_id=?1");
          if (!stop) return std::unexpected(std::move(stop.error()));
          if (auto s = stop->bind_text(1, row.id); !s) return std::unexpected(std::move(s.error()));
          if (auto s = stop->bind_text(2, stop_reason_text(StopReason::ServiceRestart)); !s)
            return std::unexpected(std::move(s.error()));
          if (auto s = stop->run(); !s) return std::unexpected(std::move(s.error()));
        }
      }
      return report;
    });
  });
}

}  // namespace nesting::store
