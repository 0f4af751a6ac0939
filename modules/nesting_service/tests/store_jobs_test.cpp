// Tests of the job rows: saves that keep a stored result, reads of every
// family's result document (the bare rectangle layout included), the recent
// polygon results, the existence check, and the box and selected rows with
// their project check, family check and lists of the latest 32 jobs.
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_types/jobs/selected_run_json.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"
#include "store_test_util.hpp"

namespace nesting::store_test {
namespace {

// Makes a snapshot whose seed and counters are fixed, so that a test can recognise them later: the
// bare layout test expects seed 9 and 40 decoder evaluations to come back out of the result.
JobSnapshot snapshot(std::string id, std::string project, JobStatus status = JobStatus::Running,
                     std::uint64_t submitted = 5) {
  JobSnapshot s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.status = status;
  s.seed = 9;
  s.submitted_at_ms = submitted;
  s.decoder_evaluations = 40;
  s.feasible_evaluations = 30;
  return s;
}

// Gives every test one project per family, all three with the id "p". A job of any family can
// therefore name "p" and satisfy its project check, while an id such as "ghost" fails it.
class StoreJobs : public StoreFixture {
 protected:
  // The base setup runs before store() is used. If one of these assertions fails, GoogleTest skips
  // the test body, so no test runs against missing projects.
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(db_save_project(store(), rect_project("p"), 1));
    ASSERT_TRUE(db_save_irregular_project(store(), polygon_project("p"), 1));
    ASSERT_TRUE(db_save_box_project(store(), box_project("p"), 1));
  }
  // Reads one column of one row; the statement must take the id as ?1. at(0) throws when no row
  // matches, so a missing row fails the test and can't pass for an empty value.
  std::string column(std::string_view sql, std::string id) { return query_column(store(), sql, {std::move(id)}).at(0); }
};

TEST_F(StoreJobs, SnapshotOnlySaveKeepsTheStoredResult) {
  SolveJobResult first;
  first.project_id = "p";
  first.seed = 1;
  ASSERT_TRUE(db_upsert_job(store(), snapshot("j", "p"), &first, 10));
  // A null result means "leave the stored one alone", not "clear it". The snapshot and the update
  // time still change, as the checks for Completed and "20" show.
  ASSERT_TRUE(db_upsert_job(store(), snapshot("j", "p", JobStatus::Completed), nullptr, 20));
  auto got = db_get_job(store(), "j");
  ASSERT_TRUE(got && *got) << (got ? "no row" : describe(got.error()));
  EXPECT_EQ((*got)->snapshot.status, JobStatus::Completed);
  EXPECT_EQ((*got)->result, first);
  EXPECT_EQ(column("SELECT updated_at_ms FROM jobs WHERE id=?1", "j"), "20");

  // A second result replaces the first; the project column never changes.
  SolveJobResult second = first;
  second.seed = 2;
  // No project "elsewhere" exists, yet the save succeeds: for a row that is already there the
  // project column isn't rewritten, so the new name never reaches the foreign key. Afterwards the
  // snapshot says "elsewhere" while the column still says "p".
  ASSERT_TRUE(db_upsert_job(store(), snapshot("j", "elsewhere"), &second, 30));
  got = db_get_job(store(), "j");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->result, second);
  EXPECT_EQ((*got)->snapshot.project_id, "elsewhere");
  EXPECT_EQ(column("SELECT project_id FROM jobs WHERE id=?1", "j"), "p");

  // An unknown id is a successful read with no value, not an error; value() would throw if the
  // call had failed.
  EXPECT_EQ(db_get_job(store(), "ghost").value(), std::nullopt);
}

TEST_F(StoreJobs, SaveRefusedForAMissingProjectOrAnUnbindableTime) {
  // The row would be new, so its project has to exist, and "ghost" was never saved.
  auto missing = db_upsert_job(store(), snapshot("j", "ghost"), nullptr, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreError::Kind::Database);
  // 1 << 63 is 9223372036854775808, one more than the largest signed 64-bit integer, which is the
  // widest integer SQLite can hold. The save has to fail, because a wrapped value would be stored
  // as a negative time.
  auto late = db_upsert_irregular_job(store(), snapshot("j", "p"), nullptr, std::uint64_t{1} << 63);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, StoreError::Kind::Database);
  EXPECT_EQ(query_int(store(), "SELECT (SELECT COUNT(*) FROM jobs) + (SELECT COUNT(*) FROM irregular_jobs)"), 0);
}

TEST_F(StoreJobs, BareStoredLayoutReadsAsAJobResult) {
  SolveResultWire layout;
  layout.project_id = "p";
  layout.decoder = "legacy";
  std::string text;
  {
    // The writer appends to text and lives only in this inner block, so it is finished before the
    // text is used.
    json::JsonWriter writer(text);
    serialize_solve_result_wire(writer, layout);
  }
  // The bare layout has no profile, job seed, counters or cancelled flag. The snapshot supplies
  // them, which is why its status and profile are set to values that stand out.
  JobSnapshot s = snapshot("j", "p", JobStatus::Cancelled);
  s.profile = SolveProfile::Strong;
  ASSERT_TRUE(db_upsert_job(store(), s, nullptr, 1));
  // Writes the column directly, because db_upsert_job takes a whole job result and can't produce a
  // bare layout.
  exec_sql(store(), "UPDATE jobs SET result_json=?1", {text});
  auto got = db_get_job(store(), "j");
  ASSERT_TRUE(got && *got) << (got ? "no row" : describe(got.error()));
  // This reference points into got, so got must not be reassigned while r is in use.
  const SolveJobResult& r = *(*got)->result;
  // The one stored layout fills three places: it is the only entry of baselines, the baseline
  // itself and the refined result.
  EXPECT_EQ(r.baselines, std::vector<SolveResultWire>{layout});
  EXPECT_EQ(r.baseline, layout);
  EXPECT_EQ(r.refined, layout);
  EXPECT_EQ(r.profile, SolveProfile::Strong);
  EXPECT_EQ(r.seed, 9u);
  EXPECT_EQ(r.decoder_evaluations, 40u);
  EXPECT_TRUE(r.cancelled);
  // The row keeps the bare layout.
  EXPECT_EQ(column("SELECT result_json FROM jobs WHERE id=?1", "j"), text);
}

TEST_F(StoreJobs, UnreadableStoredDocumentsFailTheGet) {
  ASSERT_TRUE(db_upsert_job(store(), snapshot("j", "p"), nullptr, 1));
  // The document is complete and valid up to the extra " x", so the read fails only if the parser
  // insists on reaching the end of the text.
  exec_sql(store(), "UPDATE jobs SET result_json=?1", {write_solve_job_result_json(SolveJobResult{}) + " x"});
  auto trailing = db_get_job(store(), "j");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(describe(trailing.error()).starts_with("serialization error: trailing characters at line 1 column"))
      << describe(trailing.error());
  exec_sql(store(), "UPDATE jobs SET result_json=''");
  EXPECT_EQ(describe(db_get_job(store(), "j").error()),
            "serialization error: EOF while parsing a value at line 1 column 0");
  // With the result set to NULL there is nothing to parse there, so the error can come only from
  // the snapshot, whose '{}' lacks its fields.
  exec_sql(store(), "UPDATE jobs SET result_json=NULL, snapshot_json='{}'");
  EXPECT_EQ(db_get_job(store(), "j").error().kind, StoreError::Kind::Serialization);

  ASSERT_TRUE(db_upsert_irregular_job(store(), snapshot("i", "p"), nullptr, 1));
  // '{}' is well-formed JSON, so this failure comes from missing fields and not from syntax.
  exec_sql(store(), "UPDATE irregular_jobs SET result_json='{}'");
  EXPECT_EQ(db_get_irregular_job(store(), "i").error().kind, StoreError::Kind::Serialization);
}

TEST_F(StoreJobs, RecentPolygonResultsSkipUnreadableRows) {
  IrregularSolveJobResult result;
  result.project_id = "p";
  // Rows i0, i1 and i2 get seeds 0, 1 and 2 and times 10, 11 and 12, so a seed tells which row a
  // result came from and how recent it is.
  for (int k = 0; k < 3; ++k) {
    result.seed = static_cast<std::uint64_t>(k);
    ASSERT_TRUE(db_upsert_irregular_job(store(), snapshot("i" + std::to_string(k), "p"), &result, 10 + k));
  }
  // A limit of -1 returns every row, newest first, so seed 2 leads. A limit of 0 is valid too and
  // gives an empty list.
  auto all = db_recent_irregular_results(store(), "p", -1);
  ASSERT_TRUE(all) << describe(all.error());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->front().seed, 2u);
  EXPECT_TRUE(db_recent_irregular_results(store(), "p", 0).value().empty());
  exec_sql(store(), "UPDATE irregular_jobs SET result_json='broken' WHERE id='i2'");
  // The limit counts rows before unreadable ones are dropped. The two latest rows are i2 and i1;
  // i2 is broken and skipped, and i0 is not fetched in its place, so one result with seed 1
  // remains.
  auto two = db_recent_irregular_results(store(), "p", 2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 1u);
  EXPECT_EQ(two->front().seed, 1u);
}

TEST_F(StoreJobs, ExistenceCheckLooksInTheFamilysTable) {
  ASSERT_TRUE(db_upsert_irregular_job(store(), snapshot("poly", "p"), nullptr, 1));
  insert_selected_job(store(), "boxes", "sel", "p", "queued");
  // The flag chooses the table: false looks in the family's own job table, true in the table of
  // selected jobs.
  EXPECT_TRUE(db_job_row_exists(store(), ProjectFamily::Polygons, false, "poly"));
  auto wrong = db_job_row_exists(store(), ProjectFamily::Rectangles, false, "poly");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(describe(wrong.error()), "job not found: poly");
  // The row was inserted for "boxes" but is found when asking for rectangles, so the lookup of
  // selected jobs goes by id alone and ignores the family.
  EXPECT_TRUE(db_job_row_exists(store(), ProjectFamily::Rectangles, true, "sel"));
  EXPECT_FALSE(db_job_row_exists(store(), ProjectFamily::Boxes, false, "sel"));
  // An id is a value, never part of the statement.
  EXPECT_EQ(describe(db_job_row_exists(store(), ProjectFamily::Polygons, false, "x' OR '1'='1").error()),
            "job not found: x' OR '1'='1");
}

TEST_F(StoreJobs, BoxRowsKeepTheirResultAndListTheLatest32) {
  BoxJobResult result;
  result.output.project = box_project("p");
  result.packing_solver_error = "not installed";
  ASSERT_TRUE(db_upsert_box_job(store(), snapshot("b", "p"), &result));
  ASSERT_TRUE(db_upsert_box_job(store(), snapshot("b", "p", JobStatus::Completed), nullptr));
  auto got = db_get_box_job(store(), "b");
  ASSERT_TRUE(got && *got) << (got ? "no row" : describe(got.error()));
  EXPECT_EQ((*got)->result, result);
  EXPECT_EQ((*got)->snapshot.status, JobStatus::Completed);
  // This save takes no time argument, so the store stamps the row itself. The bound tells
  // milliseconds since the epoch from seconds, which would be a thousand times smaller.
  EXPECT_GT(std::stoull(column("SELECT updated_at_ms FROM box_jobs WHERE id=?1", "b")), 1'600'000'000'000u);

  auto missing = db_upsert_box_job(store(), snapshot("x", "ghost"), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreError::Kind::Database);

  // Together with "b" this makes 41 rows, more than the 32 that the list returns. The limit
  // applies to the listing only, and the count below shows that older rows are not deleted.
  for (int k = 0; k < 40; ++k) ASSERT_TRUE(db_upsert_box_job(store(), snapshot("k" + std::to_string(k), "p"), nullptr));
  exec_sql(store(), "UPDATE box_jobs SET updated_at_ms = 7");  // equal times: ids descending
  auto list = db_list_box_jobs(store(), "p");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 32u);
  // Ids compare as text, so "k9" sorts above "k39". The order starts k9, k8, k7, k6, k5, k4, k39.
  EXPECT_EQ(list->front().id, "k9");
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM box_jobs"), 41);
  // k5 is fifth in that order and so inside the 32 listed. One unreadable snapshot fails the whole
  // list, unlike the recent polygon results, which skip such rows.
  exec_sql(store(), "UPDATE box_jobs SET snapshot_json='[]' WHERE id='k5'");
  EXPECT_EQ(db_list_box_jobs(store(), "p").error().kind, StoreError::Kind::Serialization);
}

TEST_F(StoreJobs, SelectedRowsCheckTheProjectAndTheFamilyText) {
  SelectedRun run;
  run.family = ProjectFamily::Boxes;  // the document keeps its own family
  run.project = nlohmann::json{{"id", "p"}};
  run.solution = nlohmann::json::object();
  run.external = nlohmann::json{{"time_limit_seconds", 5}};
  // The row is filed under Polygons while the run inside says Boxes. Both must come back
  // unchanged, so neither family may be derived from the other on reading.
  ASSERT_TRUE(db_upsert_selected_job(store(), ProjectFamily::Polygons, snapshot("s", "p"), &run));
  ASSERT_TRUE(db_upsert_selected_job(store(), ProjectFamily::Polygons, snapshot("s", "p", JobStatus::Failed), nullptr));
  auto got = db_get_selected_job(store(), "s");
  ASSERT_TRUE(got && *got) << (got ? "no row" : describe(got.error()));
  EXPECT_EQ((*got)->family, ProjectFamily::Polygons);
  EXPECT_EQ((*got)->result, run);
  EXPECT_EQ((*got)->snapshot.status, JobStatus::Failed);

  // A missing project is reported here as invalid data that names the project. The other job
  // tables report it as a database error.
  auto missing = db_upsert_selected_job(store(), ProjectFamily::Rectangles, snapshot("t", "ghost"), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()), "invalid stored data: project not found: ghost");
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM selected_jobs"), 1);

  // Here the family does filter: the same project id lists one job under polygons and none under
  // rectangles.
  EXPECT_EQ(db_list_selected_jobs(store(), ProjectFamily::Polygons, "p").value().size(), 1u);
  EXPECT_TRUE(db_list_selected_jobs(store(), ProjectFamily::Rectangles, "p").value().empty());

  // The family text is matched exactly, so a capital letter alone makes the row unreadable.
  exec_sql(store(), "UPDATE selected_jobs SET family='Polygons'");
  EXPECT_EQ(describe(db_get_selected_job(store(), "s").error()),
            "serialization error: unknown variant `Polygons`, expected one of `rectangles`, `polygons`, `boxes`");
}

}  // namespace
}  // namespace nesting::store_test
