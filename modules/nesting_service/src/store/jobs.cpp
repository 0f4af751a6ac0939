// Job rows of the four job tables and their stored result documents. The
// job tables are named only through the fixed family mapping; every value is
// a bound parameter. Documents are written before the lock is taken and read
// after it is released, except in the lists, which read under the lock.
#include "nesting_common/text.hpp"
#include "nesting_service/store/jobs.hpp"
#include "store_results.hpp"

#include "nesting_service/store/entry_checks.hpp"

#include <array>
#include <chrono>
#include <limits>

#include "nesting_types/json/value.hpp"
#include "nesting_types/boxes/box_job_result_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_types/jobs/selected_run_json.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"

namespace nesting::store {

// Milliseconds since the Unix epoch by the system clock, used as the update time of box and
// selected rows. duration_cast drops the fraction, so 1.9999 s gives 1999. The clock can be set
// back, so a later call may return a smaller value.
std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, and the cast alone would turn -1 into
  // 18446744073709551615. Such times become 0 instead.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// The snapshot and result columns of one row, as stored.
struct RowTexts {
  // Both texts are held as owned strings, so they outlive the statement and the lock and can be
  // parsed afterwards.
  std::string snapshot;
  // Empty when the column is NULL, which is a job saved so far without a result.
  std::optional<std::string> result;
};

// The save shared by the four tables: insert, or replace snapshot and time
// and (only when a result text is given) the result. `family` is bound as
// the family column of selected_jobs.
StoreStatus upsert_row(Db& db, std::string_view table, const std::optional<std::string_view>& family,
                       const JobSnapshot& snapshot, const std::string& snapshot_text,
                       const std::optional<std::string>& result_text, std::uint64_t updated_at_ms) {
  // The table name is spliced into the text because a name cannot be a bound parameter, so callers
  // must pass only fixed names. In the conflict branch, excluded is the new row and the
  // table-qualified result_json is the stored one: saving with a NULL result over a stored result
  // R leaves R, while a new result replaces it. project_id and family are not in the update list,
  // so they keep the values of the first insert.
  const std::string sql =
      family ? message("INSERT INTO ", table,
                   "(id,family,project_id,snapshot_json,result_json,updated_at_ms) VALUES(?1,?6,?2,?3,?4,?5) "
                   "ON CONFLICT(id) DO UPDATE SET snapshot_json=excluded.snapshot_json,"
                   "result_json=COALESCE(excluded.result_json,",
                   table, ".result_json),updated_at_ms=excluded.updated_at_ms")
             : message("INSERT INTO ", table,
                   "(id,project_id,snapshot_json,result_json,updated_at_ms) VALUES(?1,?2,?3,?4,?5) "
                   "ON CONFLICT(id) DO UPDATE SET snapshot_json=excluded.snapshot_json,"
                   "result_json=COALESCE(excluded.result_json,",
                   table, ".result_json),updated_at_ms=excluded.updated_at_ms");
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Parameters 1 to 5 mean the same in both statements. That is why family is numbered ?6 although
  // it stands second in the column list.
  if (auto s = stmt->bind_text(1, snapshot.id); !s) return s;
  if (auto s = stmt->bind_text(2, snapshot.project_id); !s) return s;
  if (auto s = stmt->bind_text(3, snapshot_text); !s) return s;
  // An absent result is bound as NULL, which is what makes COALESCE fall back to the stored
  // result.
  if (auto s = stmt->bind_optional_text(4, result_text); !s) return s;
  if (auto s = stmt->bind_u64(5, updated_at_ms); !s) return s;
  // Only the statement with a family column has a sixth parameter, so it is bound under the same
  // condition that chose the SQL.
  if (family)
    if (auto s = stmt->bind_text(6, *family); !s) return s;
  return stmt->run();
}

// Reads the snapshot and result columns of the row with this id.
StoreResult<std::optional<RowTexts>> read_row(Store& store, std::string_view sql, std::string_view id,
                                              std::string* family = nullptr) {
  // A database error, a missing row and a found row stay distinct: an error, an empty optional and
  // a filled one.
  return store.locked([&](Db& db) -> StoreResult<std::optional<RowTexts>> {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, id); !s) return std::unexpected(std::move(s.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<RowTexts>{};
    // With a family pointer the SQL must select family first, which moves snapshot and result to
    // columns 1 and 2. Without it they are columns 0 and 1.
    const int first = family ? 1 : 0;
    if (family) {
      auto f = stmt->column_text(0);
      if (!f) return std::unexpected(std::move(f.error()));
      *family = std::move(*f);
    }
    auto snapshot = stmt->column_text(first);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto result = stmt->column_optional_text(first + 1);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::optional<RowTexts>{RowTexts{std::move(*snapshot), std::move(*result)}};
  });
}

// Reads the documents of a stored row with the family's result reader.
template <class Result, class ReadResult>
StoreResult<StoredJob<Result>> read_documents(const RowTexts& row, ReadResult read_result) {
  // The snapshot is read first because the result reader is handed it as context. If either
  // document is unreadable, the whole read fails rather than returning half a job.
  auto snapshot = json::read<JobSnapshot>(row.snapshot);
  if (!snapshot) return std::unexpected(serialization(std::move(snapshot.error())));
  StoredJob<Result> job{std::move(*snapshot), std::nullopt};
  if (row.result) {
    auto result = read_result(*row.result, job.snapshot);
    if (!result) return std::unexpected(serialization(std::move(result.error())));
    job.result = std::move(*result);
  }
  return job;
}

// A whole get: the row under the lock, its documents after.
template <class Result, class ReadResult>
StoreResult<std::optional<StoredJob<Result>>> get_stored(Store& store, std::string_view sql, std::string_view id,
                                                         ReadResult read_result) {
  // read_row returns copies of the texts and gives up the lock on return, so parsing a large
  // result does not hold up other users of the store.
  auto row = read_row(store, sql, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<StoredJob<Result>>{};
  // The first star unwraps the StoreResult, the second the optional; both were checked above.
  auto job = read_documents<Result>(**row, read_result);
  if (!job) return std::unexpected(std::move(job.error()));
  return std::optional<StoredJob<Result>>{std::move(*job)};
}

// The snapshots of a list statement, read under the lock; the first
// unreadable one fails the list.
StoreResult<std::vector<JobSnapshot>> list_snapshots(Store& store, std::string_view sql,
                                                     std::initializer_list<std::string_view> params) {
  return store.locked([&](Db& db) -> StoreResult<std::vector<JobSnapshot>> {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // Bound parameters count from 1, so the first entry of params fills ?1. The order of params
    // must follow the numbering in the SQL.
    int index = 1;
    for (auto p : params)
      if (auto s = stmt->bind_text(index++, p); !s) return std::unexpected(std::move(s.error()));
    std::vector<JobSnapshot> out;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      // The end of the rows is the only successful exit. With no matching row the list is empty,
      // not an error.
      if (!*row) return out;
      auto text = stmt->column_text(0);
      if (!text) return std::unexpected(std::move(text.error()));
      // Each snapshot is parsed between two steps, so the lock is held for the whole list; the
      // LIMIT in the callers' SQL bounds that time.
      auto snapshot = json::read<JobSnapshot>(*text);
      if (!snapshot) return std::unexpected(serialization(std::move(snapshot.error())));
      out.push_back(std::move(*snapshot));
    }
  });
}

}  // namespace

// ------------------------------------------------- rectangles, polygons

StoreStatus db_upsert_job(Store& store, const JobSnapshot& snapshot, const SolveJobResult* result,
                          std::uint64_t updated_at_ms) {
  // Both documents are turned into text here so that the lock covers only the database write.
  const std::string snapshot_text = json::write(snapshot);
  std::optional<std::string> result_text;
  // A null result leaves result_text empty, so a status update does not erase a result saved
  // earlier.
  if (result) result_text = write_solve_job_result_json(*result);
  return store.locked([&](Db& db) {
    // nullopt selects the statement without a family column. The update time is the caller's,
    // unlike for boxes and selected jobs, where it is taken at the write.
    return upsert_row(db, family_tables(ProjectFamily::Rectangles).job_table, std::nullopt, snapshot, snapshot_text,
                      result_text, updated_at_ms);
  });
}

// Works as db_upsert_job does, with the polygon table and result writer; a null result again keeps
// the stored one.
StoreStatus db_upsert_irregular_job(Store& store, const JobSnapshot& snapshot, const IrregularSolveJobResult* result,
                                    std::uint64_t updated_at_ms) {
  const std::string snapshot_text = json::write(snapshot);
  std::optional<std::string> result_text;
  if (result) result_text = write_irregular_solve_job_result_json(*result);
  return store.locked([&](Db& db) {
    return upsert_row(db, family_tables(ProjectFamily::Polygons).job_table, std::nullopt, snapshot, snapshot_text,
                      result_text, updated_at_ms);
  });
}

// The rectangle result reader also takes the job's snapshot, which is why read_documents passes it
// to every reader. An unknown id gives an empty optional.
StoreResult<std::optional<StoredJob<SolveJobResult>>> db_get_job(Store& store, std::string_view id) {
  return get_stored<SolveJobResult>(
      store, "SELECT snapshot_json, result_json FROM jobs WHERE id = ?1", id,
      [](std::string_view text, const JobSnapshot& snapshot) { return read_stored_solve_job_result(text, snapshot); });
}

StoreResult<std::optional<StoredJob<IrregularSolveJobResult>>> db_get_irregular_job(Store& store,
                                                                                    std::string_view id) {
  return get_stored<IrregularSolveJobResult>(
      store, "SELECT snapshot_json, result_json FROM irregular_jobs WHERE id = ?1", id,
      [](std::string_view text, const JobSnapshot&) { return parse_irregular_solve_job_result_json(text); });
}

// Newest results first. Rows without a result are filtered out in the SQL, so they do not use up
// the limit.
StoreResult<std::vector<IrregularSolveJobResult>> db_recent_irregular_results(Store& store,
                                                                              std::string_view project_id,
                                                                              std::int64_t limit) {
  return store.locked([&](Db& db) -> StoreResult<std::vector<IrregularSolveJobResult>> {
    auto stmt = db.prepare(
        "SELECT result_json FROM irregular_jobs WHERE project_id = ?1 AND result_json IS NOT NULL "
        "ORDER BY updated_at_ms DESC LIMIT ?2");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, project_id); !s) return std::unexpected(std::move(s.error()));
    if (auto s = stmt->bind_i64(2, limit); !s) return std::unexpected(std::move(s.error()));
    std::vector<IrregularSolveJobResult> out;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return out;
      auto text = stmt->column_text(0);
      if (!text) return std::unexpected(std::move(text.error()));
      // An unreadable result is skipped instead of failing the call, unlike in list_snapshots. It
      // has already counted towards the LIMIT: with a limit of 5 and one unreadable row, at most 4
      // results come back.
      if (auto result = parse_irregular_solve_job_result_json(*text)) out.push_back(std::move(*result));
    }
  });
}

ServiceResult<void> db_job_row_exists(Store& store, ProjectFamily family, bool selected, std::string_view id) {
  // For selected jobs the family is ignored, since one table holds them all; an id stored under
  // another family still counts as existing.
  const std::string_view table = selected ? std::string_view("selected_jobs") : family_tables(family).job_table;
  auto exists = store.locked([&](Db& db) -> StoreResult<bool> {
    auto stmt = db.prepare(message("SELECT EXISTS(SELECT 1 FROM ", table, " WHERE id=?1)"));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, id); !s) return std::unexpected(std::move(s.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return false;
    return stmt->column_bool(0);
  });
  // A failed query and a missing row become different errors, so a caller can tell a storage
  // problem from an unknown job.
  if (!exists) return std::unexpected(ServiceError(std::move(exists.error())));
  if (!*exists) return std::unexpected(ServiceError::job_not_found(std::string(id)));
  return {};
}

// ------------------------------------------------------------------ boxes

StoreStatus db_upsert_box_job(Store& store, const JobSnapshot& snapshot, const BoxJobResult* result) {
  const std::string snapshot_text = json::write(snapshot);
  std::optional<std::string> result_text;
  if (result) {
    // The writer fills a string it is given, so the optional must hold one before it is
    // dereferenced.
    result_text.emplace();
    write_box_job_result_json(*result, *result_text);
  }
  return store.locked([&](Db& db) {
    // The time is taken once the lock is held, so a long wait for the lock does not make it stale.
    return upsert_row(db, family_tables(ProjectFamily::Boxes).job_table, std::nullopt, snapshot, snapshot_text,
                      result_text, unix_now_ms());
  });
}

StoreResult<std::optional<StoredJob<BoxJobResult>>> db_get_box_job(Store& store, std::string_view id) {
  return get_stored<BoxJobResult>(
      store, "SELECT snapshot_json,result_json FROM box_jobs WHERE id=?1", id,
      [](std::string_view text, const JobSnapshot&) { return parse_box_job_result_json(text); });
}

// Returns at most 32 snapshots. Ordering by id after the time settles ties, so rows saved in the
// same millisecond keep a fixed order and the cut at 32 is repeatable.
StoreResult<std::vector<JobSnapshot>> db_list_box_jobs(Store& store, std::string_view project_id) {
  return list_snapshots(
      store, "SELECT snapshot_json FROM box_jobs WHERE project_id=?1 ORDER BY updated_at_ms DESC,id DESC LIMIT 32",
      {project_id});
}

// --------------------------------------------------------------- selected

StoreStatus db_upsert_selected_job(Store& store, ProjectFamily family, const JobSnapshot& snapshot,
                                   const SelectedRun* result) {
  const FamilyTables t = family_tables(family);
  // The project check and the write share one hold of the lock, so no other user of the lock can
  // remove the project between them.
  return store.locked([&](Db& db) -> StoreStatus {
    {
      // The inner block ends the life of this statement before upsert_row prepares its own.
      auto stmt = db.prepare(message("SELECT EXISTS(SELECT 1 FROM ", t.project_table, " WHERE id=?1)"));
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (auto s = stmt->bind_text(1, snapshot.project_id); !s) return s;
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      auto exists = *row ? stmt->column_bool(0) : StoreResult<bool>(false);
      if (!exists) return std::unexpected(std::move(exists.error()));
      if (!*exists) return std::unexpected(StoreError::invalid_data(message("project not found: ", snapshot.project_id)));
    }
    // Here the documents are written under the lock, after the check, so an unknown project costs
    // no serialization.
    const std::string snapshot_text = json::write(snapshot);
    std::optional<std::string> result_text;
    if (result) {
      result_text.emplace();
      write_selected_run_json(*result, *result_text);
      // A result nested too deeply to be read back is refused before anything is written, leaving
      // an existing row as it was.
      if (auto ok = check_readable_document(*result_text); !ok) return ok;
    }
    return upsert_row(db, "selected_jobs", t.family, snapshot, snapshot_text, result_text, unix_now_ms());
  });
}

StoreResult<std::optional<StoredSelectedJob>> db_get_selected_job(Store& store, std::string_view id) {
  std::string family_text;
  auto row = read_row(store, "SELECT family,snapshot_json,result_json FROM selected_jobs WHERE id=?1", id,
                      &family_text);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<StoredSelectedJob>{};
  StoredSelectedJob job;
  bool known = false;
  // The index of the matching name is cast to the enum, so kProjectFamilyNames must stay in the
  // order of the ProjectFamily values.
  for (std::size_t code = 0; code < kProjectFamilyNames.size(); ++code)
    if (kProjectFamilyNames[code] == family_text) {
      job.family = static_cast<ProjectFamily>(code);
      known = true;
    }
  // An unknown family fails before either document is parsed.
  if (!known) return std::unexpected(StoreError::serialization(json::unknown_variant_message(family_text, kProjectFamilyNames)));
  auto stored = read_documents<SelectedRun>(**row, [](std::string_view text, const JobSnapshot&) {
    return parse_selected_run_json(text);
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  job.snapshot = std::move(stored->snapshot);
  job.result = std::move(stored->result);
  return std::optional<StoredSelectedJob>{std::move(job)};
}

StoreResult<std::vector<JobSnapshot>> db_list_selected_jobs(Store& store, ProjectFamily family,
                                                            std::string_view project_id) {
  // family is ?1 and project_id ?2, in the order given below. Filtering on both matters because
  // the table is shared by the families.
  return list_snapshots(store,
                        "SELECT snapshot_json FROM selected_jobs WHERE family=?1 AND project_id=?2 "
                        "ORDER BY updated_at_ms DESC,id DESC LIMIT 32",
                        {family_tables(family).family, project_id});
}

}  // namespace nesting::store
