// Tests of submissions, run contexts and the run history: the job row and
// its run context written together or not at all, stop reasons, run
// contexts rebuilt from stored results (whole-number float limits kept),
// history pages, and the start-up recovery, which marks what it can read and
// reports the rows it cannot.
#include "nesting_common/text.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"
#include "store_test_util.hpp"

namespace nesting::store_test {
namespace {

// Each test drives the store's public operations on a fresh database, then checks the outcome both
// through those operations and by raw SQL on the stored rows. Jobs normally enter through one
// submission helper, which writes a job row and a run context; tests that need a state submission
// does not produce insert or overwrite rows directly afterwards. A project with id "p" exists in
// all three families, so a submission under that id finds its project whichever family it names.
// Reading, history and recovery are then run against these rows, with exact texts and times
// compared wherever a silent change would matter.
JobSnapshot snapshot(std::string id, std::string project, JobStatus status = JobStatus::Queued,
                     std::uint64_t submitted = 5) {
  JobSnapshot s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.status = status;
  s.submitted_at_ms = submitted;
  return s;
}

class StoreRuns : public StoreFixture {
 protected:
  // The base set-up has to run first, because store() dereferences the pointer that it opens.
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(db_save_project(store(), rect_project("p"), 1));
    ASSERT_TRUE(db_save_irregular_project(store(), polygon_project("p"), 1));
    ASSERT_TRUE(db_save_box_project(store(), box_project("p"), 1));
  }
  // The project keys are given out of order (z before a, y before b) so that the stored context
  // text can show the order they are written in. With selected set, the row goes to the shared
  // selected_jobs table instead of the family's own job table.
  void submit(ProjectFamily family, bool selected, const JobSnapshot& s, std::string_view algorithm = "refined",
              std::uint64_t limit = 0) {
    auto done = db_insert_job_and_run_context(store(), family, selected, s, nlohmann::json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}},
                                              algorithm, limit);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(done) << describe(done.error());
  }
  // Adds up the four job tables and run_contexts, so a single row left behind in one of them by a
  // failed submission changes the number.
  std::int64_t rows() {
    return query_int(store(),
                     "SELECT (SELECT COUNT(*) FROM jobs)+(SELECT COUNT(*) FROM irregular_jobs)+(SELECT COUNT(*) FROM "
                     "box_jobs)+(SELECT COUNT(*) FROM selected_jobs)+(SELECT COUNT(*) FROM run_contexts)");
  }
  // Separates two kinds of nothing: a store error fails the test, while a run without a context
  // comes back as nullopt for the caller to compare. A test that expects the error itself has to
  // call db_get_run_context directly.
  std::optional<RunContext> context(ProjectFamily family, std::string_view id) {
    auto c = db_get_run_context(store(), family, id);
    EXPECT_TRUE(c) << describe(c.error());
    return c ? *c : std::nullopt;
  }
};

TEST_F(StoreRuns, SubmissionWritesTheJobRowAndItsContextTogether) {
  submit(ProjectFamily::Rectangles, false, snapshot("j", "p", JobStatus::Queued, 77));
  // The comparison is on the exact text: project keys come out sorted at both levels, and a limit
  // of 0 is written as 0 rather than left out.
  EXPECT_EQ(query_column(store(), "SELECT context_json FROM run_contexts WHERE job_id='j'").at(0),
            R"({"family":"rectangles","project":{"a":{"b":3,"y":2},"z":1},"algorithm":"refined","time_limit_seconds":0})");
  // The submission time 77 becomes the row's first write time. quote() is needed because joining a
  // plain NULL with || would turn the whole text into NULL.
  EXPECT_EQ(query_column(store(), "SELECT updated_at_ms || ' ' || quote(result_json) FROM jobs").at(0), "77 NULL");
  submit(ProjectFamily::Boxes, true, snapshot("selected-1", "p"), "maxrects_bssf", 30);
  // Since selected runs of all families share one table, the family column is what tells them
  // apart.
  EXPECT_EQ(query_column(store(), "SELECT family FROM selected_jobs").at(0), "boxes");
  EXPECT_EQ(context(ProjectFamily::Boxes, "selected-1")->time_limit_seconds, 30u);

  // The project is looked up in the family's project table.
  ASSERT_TRUE(db_save_project(store(), rect_project("rect-only"), 1));
  auto missing = db_insert_job_and_run_context(store(), ProjectFamily::Polygons, true, snapshot("s", "rect-only"),
                                               nlohmann::json::object(), "baseline", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()), "project not found: rect-only");

  // A failing run context insert takes the job row with it.
  exec_sql(store(), "INSERT INTO run_contexts VALUES('k','polygons','p','{}',NULL)");
  // The baseline is taken after the planted context: two job rows (j and selected-1) and three
  // contexts (j, selected-1 and k) make 5. Both failing submissions below must leave it there.
  const auto before = rows();
  auto clash = db_insert_job_and_run_context(store(), ProjectFamily::Polygons, false, snapshot("k", "p"),
                                             nlohmann::json::object(), "refined", 0);
  ASSERT_FALSE(clash);
  // The kind marks a failure inside the database.
  EXPECT_EQ(clash.error().kind, ServiceError::Kind::Store);
  EXPECT_EQ(rows(), before);
  // So does a job id already taken.
  auto twice = db_insert_job_and_run_context(store(), ProjectFamily::Rectangles, false, snapshot("j", "p"),
                                             nlohmann::json::object(), "refined", 0);
  ASSERT_FALSE(twice);
  EXPECT_EQ(rows(), before);
}

TEST_F(StoreRuns, StopReasonsAreRecordedAndNeverReportFailures) {
  submit(ProjectFamily::Rectangles, false, snapshot("j", "p"));
  db_set_stop_reason(store(), "j", "user_stop");
  // A later reason replaces an earlier one, so time_limit is what remains after user_stop.
  db_set_stop_reason(store(), "j", "time_limit");
  // No context has this id; the call must neither disturb the test nor touch the context of "j".
  db_set_stop_reason(store(), "ghost", "failed");
  EXPECT_EQ(query_column(store(), "SELECT stop_reason FROM run_contexts").at(0), "time_limit");
}

TEST_F(StoreRuns, RunContextsAreRebuiltFromStoredResults) {
  // A stored context wins, but only for its own family.
  submit(ProjectFamily::Rectangles, false, snapshot("j", "p"), "refined", 12);
  EXPECT_EQ(context(ProjectFamily::Rectangles, "j")->time_limit_seconds, 12u);
  // The id exists, but under rectangles, so asking for it as a polygon run finds nothing and is
  // not an error.
  EXPECT_EQ(context(ProjectFamily::Polygons, "j"), std::nullopt);

  // Selected runs without a context: algorithm and limit from the result.
  struct Case {
    const char* what;
    nlohmann::json result;
    std::string algorithm;
    // nullopt means that no usable limit could be read, which differs from 0, the value for a run
    // without a clock limit.
    std::optional<std::uint64_t> limit;
  };
  const nlohmann::json project{{"id", "p"}};
  // A limit counts only when it is a non-negative whole number: 30 and 60.0 give 30 and 60, while
  // 2.5 and -1 give nullopt instead of being rounded or clamped. An algorithm that is absent, or
  // not a string such as 7, falls back to "packing_solver".
  const std::vector<Case> cases{
      {"integer limit", {{"project", project}, {"algorithm", "baseline"}, {"external", {{"time_limit_seconds", 30}}}},
       "baseline", 30},
      {"whole float limit of the rectangle PackingSolver run",
       {{"project", project}, {"algorithm", "packing_solver"}, {"external", {{"time_limit_seconds", 60.0}}}},
       "packing_solver", 60},
      {"fractional limit", {{"project", project}, {"external", {{"time_limit_seconds", 2.5}}}}, "packing_solver",
       std::nullopt},
      {"negative limit", {{"project", project}, {"external", {{"time_limit_seconds", -1}}}}, "packing_solver",
       std::nullopt},
      {"null external", {{"project", project}, {"algorithm", 7}, {"external", nullptr}}, "packing_solver",
       std::nullopt},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "selected-" + std::to_string(k++);
    // The row is inserted directly because submit would also write a context, and that stored
    // context would be used instead of the result.
    insert_selected_job(store(), "rectangles", id, "p", "completed");
    // dump() writes 60.0 with its decimal point, so the limit is still a float when the store
    // parses the text again.
    exec_sql(store(), "UPDATE selected_jobs SET result_json=?1 WHERE id=?2", {c.result.dump(), id});
    auto got = context(ProjectFamily::Rectangles, id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->project, project);
    EXPECT_EQ(got->algorithm, c.algorithm);
    EXPECT_EQ(got->time_limit_seconds, c.limit);
    // The family check holds for rebuilt contexts as well as stored ones.
    EXPECT_EQ(context(ProjectFamily::Polygons, id), std::nullopt);
  }

  // Box jobs: the project inside the output, algorithm "refined", no limit.
  exec_sql(store(), "INSERT INTO box_jobs VALUES('b','p','{}',?1,1)", {R"({"output":{"project":{"id":"p"}}})"});
  auto box = context(ProjectFamily::Boxes, "b");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->algorithm, "refined");
  EXPECT_EQ(box->time_limit_seconds, std::nullopt);
  EXPECT_EQ(context(ProjectFamily::Polygons, "b"), std::nullopt);
  exec_sql(store(), "UPDATE box_jobs SET result_json='{'");
  // A result that cannot be parsed is reported as an error, not as a run without a context.
  EXPECT_EQ(db_get_run_context(store(), ProjectFamily::Boxes, "b").error().kind, StoreError::Kind::Serialization);
}

TEST_F(StoreRuns, HistoryPagesFiltersAndFacts) {
  submit(ProjectFamily::Polygons, false, snapshot("a", "p", JobStatus::Completed, 10));
  submit(ProjectFamily::Polygons, false, snapshot("b", "p", JobStatus::Running, 20), "refined", 9);
  submit(ProjectFamily::Polygons, true, snapshot("selected-c", "p", JobStatus::Cancelled, 20), "baseline");
  // A rectangle run, newer than all the others, which must stay out of every polygon page and
  // total below.
  submit(ProjectFamily::Rectangles, false, snapshot("r", "p", JobStatus::Running, 30));
  // Inserted without a context and with a result that is not JSON: the history must still list the
  // job, with fallback facts.
  exec_sql(store(), "INSERT INTO irregular_jobs VALUES('d','p',?1,'not json',1)",
           {json::write(snapshot("d", "p", JobStatus::Failed, 1))});
  // A selected run with neither context nor result, so its algorithm can only be the fallback.
  exec_sql(store(), "INSERT INTO selected_jobs VALUES('selected-e','polygons','p',?1,NULL,1)",
           {json::write(snapshot("selected-e", "p", JobStatus::Completed, 2))});
  db_set_stop_reason(store(), "a", "time_limit");

  auto page = db_run_history(store(), ProjectFamily::Polygons, {});
  ASSERT_TRUE(page) << describe(page.error());
  EXPECT_EQ(page->total, 5u);
  std::vector<std::string> order;
  for (const auto& item : page->items) order.push_back(item.snapshot.id);
  // Newest submission first: 20, 20, 10, 2, 1. The two runs submitted at 20 are expected with
  // selected-c ahead of b, and own-table and selected runs are merged into one sequence.
  EXPECT_EQ(order, (std::vector<std::string>{"selected-c", "b", "a", "selected-e", "d"}));
  const auto& items = page->items;
  EXPECT_EQ(items[0].algorithm, "baseline");
  // No reason was recorded for this run; its cancelled status alone makes the history report
  // user_stop. The running job in the next entry gets no reason.
  EXPECT_EQ(items[0].stop_reason, "user_stop");
  EXPECT_EQ(items[1].time_limit_seconds, 9u);
  EXPECT_EQ(items[1].stop_reason, std::nullopt);
  EXPECT_EQ(items[2].stop_reason, "time_limit");
  EXPECT_TRUE(items[2].input_available);
  // The two rows without a context differ in their fallback: packing_solver for a selected run,
  // refined for one from the family's own table. Neither has input available.
  EXPECT_EQ(items[3].algorithm, "packing_solver");
  EXPECT_FALSE(items[3].input_available);
  EXPECT_EQ(items[4].algorithm, "refined");
  EXPECT_FALSE(items[4].input_available);
  EXPECT_EQ(items[4].time_limit_seconds, std::nullopt);

  // A limit of 0 still returns one item, and 1000 returns the five that exist. The total stays 5
  // throughout, because it counts matches and not the items on the page.
  for (auto [limit, size] : std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>>{{0, 1}, {1000, 5}, {2, 2}}) {
    RunQuery q;
    q.limit = limit;
    auto p = db_run_history(store(), ProjectFamily::Polygons, q);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->items.size(), size);
    EXPECT_EQ(p->total, 5u);
  }
  RunQuery q;
  // This offset is beyond the signed 64-bit range of SQLite integers, so it must give an empty
  // page and not wrap to a negative offset or fail.
  q.offset = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(db_run_history(store(), ProjectFamily::Polygons, q).value().items.empty());
  // Clearing the query drops the huge offset, so that each filter below is tested alone.
  q = {};
  q.active_only = true;
  // Only b is active here; r is running too, but belongs to another family.
  EXPECT_EQ(db_run_history(store(), ProjectFamily::Polygons, q).value().total, 1u);
  q = {};
  q.job_id = "selected-c";
  EXPECT_EQ(db_run_history(store(), ProjectFamily::Polygons, q).value().total, 1u);
  q = {};
  q.project_id = "other";
  EXPECT_EQ(db_run_history(store(), ProjectFamily::Polygons, q).value().total, 0u);

  // Valid JSON that lacks the other snapshot keys. One such row fails the whole page, whereas the
  // recovery reports unreadable rows and carries on.
  exec_sql(store(), "UPDATE irregular_jobs SET snapshot_json='{\"status\":\"completed\"}' WHERE id='a'");
  EXPECT_EQ(db_run_history(store(), ProjectFamily::Polygons, {}).error().kind, StoreError::Kind::Serialization);
}

TEST_F(StoreRuns, RecoveryFailsUnfinishedJobsAndKeepsResults) {
  // A job waiting to be cancelled is as unfinished as a running one, and this one already holds a
  // result that must survive.
  JobSnapshot cancelling = snapshot("c", "p", JobStatus::CancelRequested);
  cancelling.started_at_ms = 6;
  cancelling.result_available = true;
  submit(ProjectFamily::Rectangles, false, cancelling);
  SolveJobResult kept;
  kept.seed = 4;
  // Moves the last write to 99, well after the start at 6, so the expected finish time cannot be
  // confused with the start or with the current time.
  exec_sql(store(), "UPDATE jobs SET result_json=?1, updated_at_ms=99", {write_solve_job_result_json(kept)});
  submit(ProjectFamily::Boxes, false, snapshot("done", "p", JobStatus::Completed));
  submit(ProjectFamily::Polygons, true, snapshot("s", "p", JobStatus::Running));
  const std::string done_before = query_column(store(), "SELECT snapshot_json FROM box_jobs").at(0);

  auto report = db_recover_interrupted_jobs(store());
  ASSERT_TRUE(report) << describe(report.error());
  EXPECT_TRUE(report->unreadable.empty());
  auto c = db_get_job(store(), "c");
  // The first check is for a store error, the second for a job that was not found.
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->snapshot.status, JobStatus::Failed);
  EXPECT_EQ((*c)->snapshot.error, std::string(kRestartRecoveryMessage));
  EXPECT_EQ((*c)->snapshot.finished_at_ms, 99u);  // the row's last write
  EXPECT_EQ((*c)->snapshot.started_at_ms, 6u);
  EXPECT_TRUE((*c)->snapshot.result_available);
  EXPECT_EQ((*c)->result, kept);
  // Recovery rewrites the snapshot but leaves the row's write time alone, so the time from which
  // the finish was derived is kept.
  EXPECT_EQ(query_int(store(), "SELECT updated_at_ms FROM jobs"), 99);
  EXPECT_EQ(query_column(store(), "SELECT stop_reason FROM run_contexts WHERE job_id IN ('c','s') ORDER BY job_id"),
            (std::vector<std::string>{"service_restart", "service_restart"}));
  // The finished job's snapshot must be unchanged to the byte, not merely equal in meaning.
  EXPECT_EQ(query_column(store(), "SELECT snapshot_json FROM box_jobs").at(0), done_before);
  EXPECT_EQ(query_column(store(), "SELECT quote(stop_reason) FROM run_contexts WHERE job_id='done'").at(0), "NULL");
}

TEST_F(StoreRuns, AnInterruptedJobEndsAtItsLastSignOfLifeNotAtTheNextStart) {
  // Each job's row was last written (started, or a progress report) at a
  // known time; the process then stopped, and the recovery runs much later.
  struct Case {
    ProjectFamily family;
    bool selected;
    // Has to match family and selected, because the raw updates and reads below go to this table
    // by name.
    const char* table;
    JobStatus status;
    std::optional<std::uint64_t> started;
    std::int64_t last_write;
    std::uint64_t finished;
  };
  // The expected finish is the later of start and last write: 1'700'000'002'500 for a write 2.5 s
  // after the start, but the start itself when the write time is 5.
  const std::vector<Case> cases = {
      // A run whose last progress write came 4 s after its start.
      {ProjectFamily::Rectangles, false, "jobs", JobStatus::Running, 1'700'000'000'000, 1'700'000'004'000,
       1'700'000'004'000},
      {ProjectFamily::Polygons, false, "irregular_jobs", JobStatus::CancelRequested, 1'700'000'000'000,
       1'700'000'002'500, 1'700'000'002'500},
      {ProjectFamily::Boxes, false, "box_jobs", JobStatus::Running, 1'700'000'000'000, 1'700'000'000'750,
       1'700'000'000'750},
      {ProjectFamily::Boxes, true, "selected_jobs", JobStatus::Running, 1'700'000'000'000, 1'700'000'000'000,
       1'700'000'000'000},
      // Never started: it ends when it was last written (its submission).
      {ProjectFamily::Rectangles, false, "jobs", JobStatus::Queued, std::nullopt, 1'700'000'000'100,
       1'700'000'000'100},
      // A row time before the start (written by another clock): not before the start.
      {ProjectFamily::Polygons, false, "irregular_jobs", JobStatus::Running, 1'700'000'000'000, 5,
       1'700'000'000'000},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    JobSnapshot s = snapshot(message("job-", i), "p", c.status);
    s.started_at_ms = c.started;
    submit(c.family, c.selected, s);
    // Submission sets the write time from the snapshot's submission time, so it has to be replaced
    // before recovery reads it.
    exec_sql(store(), message("UPDATE ", c.table, " SET updated_at_ms=?1 WHERE id=?2"),
             {std::to_string(c.last_write), s.id});
  }
  // Also serves as the clock value for the last check, where a row time of 9'000'000'000'000 must
  // be cut back to no later than this.
  const std::uint64_t before = unix_now_ms();
  auto report = db_recover_interrupted_jobs(store());
  ASSERT_TRUE(report) << describe(report.error());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = message("job-", i);
    auto rows = query_column(store(), message("SELECT snapshot_json FROM ", c.table, " WHERE id=?1"), {id});
    ASSERT_EQ(rows.size(), 1u) << id;
    auto recovered = json::read<JobSnapshot>(rows[0]);
    ASSERT_TRUE(recovered) << id;
    EXPECT_EQ(recovered->status, JobStatus::Failed) << id;
    // A job that never started keeps an empty start time; recovery does not invent one.
    EXPECT_EQ(recovered->started_at_ms, c.started) << id;
    EXPECT_EQ(recovered->finished_at_ms, c.finished) << id;
  }
  // A row time later than the recovery's clock is not taken over.
  EXPECT_LE(interrupted_job_end_ms(snapshot("x", "p"), 9'000'000'000'000, before), before);
}

TEST_F(StoreRuns, RecoveryReportsUnreadableRowsInsteadOfFailingStartUp) {
  submit(ProjectFamily::Rectangles, false, snapshot("ok", "p", JobStatus::Running));
  submit(ProjectFamily::Polygons, false, snapshot("half", "p", JobStatus::Running));
  submit(ProjectFamily::Boxes, false, snapshot("garbled", "p", JobStatus::Queued));
  // The two damaged rows fail differently: this one parses but lacks keys, the next is not JSON at
  // all. Each table holds a single row, so no WHERE is needed.
  exec_sql(store(), "UPDATE irregular_jobs SET snapshot_json='{\"id\":\"half\",\"status\":\"running\"}'");
  exec_sql(store(), "UPDATE box_jobs SET snapshot_json='{not json'");

  auto report = db_recover_interrupted_jobs(store());
  // Damaged rows do not make the call fail; they are listed in the report of a successful
  // recovery.
  ASSERT_TRUE(report) << describe(report.error());
  ASSERT_EQ(report->unreadable.size(), 2u);
  EXPECT_EQ(report->unreadable[0].table, "irregular_jobs");
  EXPECT_EQ(report->unreadable[0].job_id, "half");
  EXPECT_FALSE(report->unreadable[0].message.empty());
  EXPECT_EQ(report->unreadable[1].table, "box_jobs");
  // The garbled text holds no id, so the reported one has to come from the row's id column.
  EXPECT_EQ(report->unreadable[1].job_id, "garbled");
  // The readable job is marked; the unreadable rows stay exactly as they were.
  EXPECT_EQ(db_get_job(store(), "ok").value()->snapshot.status, JobStatus::Failed);
  EXPECT_EQ(query_column(store(), "SELECT snapshot_json FROM irregular_jobs").at(0),
            "{\"id\":\"half\",\"status\":\"running\"}");
  EXPECT_EQ(query_column(store(), "SELECT snapshot_json FROM box_jobs").at(0), "{not json");
  // Sorted by id the rows are garbled, half and ok, so only the readable job receives a stop
  // reason.
  EXPECT_EQ(query_column(store(), "SELECT quote(stop_reason) FROM run_contexts ORDER BY job_id"),
            (std::vector<std::string>{"NULL", "NULL", "'service_restart'"}));
  // Nothing is left to mark on a second start.
  auto again = db_recover_interrupted_jobs(store());
  ASSERT_TRUE(again);
  // The damaged rows were left as they were, so each start reports them again.
  EXPECT_EQ(again->unreadable.size(), 2u);
  EXPECT_EQ(db_get_job(store(), "ok").value()->snapshot.error, std::string(kRestartRecoveryMessage));
}

}  // namespace
}  // namespace nesting::store_test
