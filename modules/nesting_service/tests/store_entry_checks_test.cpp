// What the store refuses at the door so that every row reads back: ids that
// are not well-formed UTF-8, and documents nested deeper than the readers
// accept (remnant metadata, run contexts, selected runs).
#include <gtest/gtest.h>

#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "nesting_service/store/runs.hpp"
#include "store_test_util.hpp"

namespace nesting {
namespace {

using namespace store_test;

// Builds the nesting from the inside out: each pass wraps the tree so far in a new one-element
// array. Depth 1 gives [], depth 3 gives [[[]]], and a depth below 1 still gives []. The explicit
// array() call makes the single braced element a wrapped child, not a copy of the tree.
nlohmann::json nested_arrays(int depth) {
  nlohmann::json tree = nlohmann::json::array();
  for (int i = 1; i < depth; ++i) tree = nlohmann::json::array({std::move(tree)});
  return tree;
}

using EntryChecks = StoreFixture;

TEST_F(EntryChecks, IdsMustBeWellFormedUtf8) {
  // The byte 0xFF can't occur anywhere in UTF-8, so this id is malformed whatever stands around
  // it.
  const std::string bad = "p\xff";
  const std::string expected = "serialization error: project id is not well-formed UTF-8";
  EXPECT_EQ(describe(db_save_project(store(), rect_project(bad), 1).error()), expected);
  EXPECT_EQ(describe(db_save_irregular_project(store(), polygon_project(bad), 1).error()), expected);
  EXPECT_EQ(describe(db_save_box_project(store(), box_project(bad), 1).error()), expected);
  // Here 0xC3 opens a two-byte sequence, but the next byte '(' is 0x28 and not a continuation byte
  // (0x80 to 0xBF).
  EXPECT_EQ(describe(db_upsert_remnant(store(), Remnant{"r\xc3(", "m", 1, 1, 1, GrainDirection::None, nullptr}, 1)
                         .error()),
            "serialization error: remnant id is not well-formed UTF-8");
  // The four counts are summed, so a row left behind by any one of the refused saves makes the
  // total non-zero.
  EXPECT_EQ(query_int(store(), "SELECT (SELECT COUNT(*) FROM projects)+(SELECT COUNT(*) FROM irregular_projects)+"
                               "(SELECT COUNT(*) FROM box_projects)+(SELECT COUNT(*) FROM remnants)"),
            0);
  // Well-formed text of any script is stored as it is.
  ASSERT_TRUE(db_save_project(store(), rect_project("Tür-\xe2\x82\xac"), 1));
  // The id mixes a two-byte letter with the three-byte euro sign, and the same bytes must find the
  // row again.
  auto read = db_get_project(store(), "Tür-\xe2\x82\xac");
  ASSERT_TRUE(read && *read);
}

TEST_F(EntryChecks, RemnantMetadataTooDeepToReadIsRefusedAndTheListStaysReadable) {
  Remnant deep{"r1", "m", 10, 10, 1, GrainDirection::None, nested_arrays(200)};
  auto refused = db_upsert_remnant(store(), deep, 1);
  ASSERT_FALSE(refused);
  // rfind with position 0 can match only at the start, so this is a prefix test. The column is
  // left open because it depends on how the document is written out.
  EXPECT_EQ(describe(refused.error()).rfind("serialization error: recursion limit exceeded at line 1 column ", 0), 0u)
      << describe(refused.error());
  // Depth 120 passes where 200 fails, so the check has to limit depth without refusing nesting as
  // such.
  Remnant fine{"r2", "m", 10, 10, 1, GrainDirection::None, nested_arrays(120)};
  ASSERT_TRUE(db_upsert_remnant(store(), fine, 1));
  auto listed = db_list_available_remnants(store());
  ASSERT_TRUE(listed) << describe(listed.error());
  // A single row proves that r1 was not stored. Had it been, the listing would have to parse
  // metadata that its reader can't accept.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].metadata, fine.metadata);
}

TEST_F(EntryChecks, RunContextsAndSelectedRunsTooDeepToReadAreRefused) {
  ASSERT_TRUE(db_save_project(store(), rect_project("p"), 1));
  JobSnapshot snapshot;
  snapshot.id = "selected-1";
  snapshot.project_id = "p";
  // The context alone is too deep here; the snapshot and the project are fine. Both tables are
  // then checked, since this call writes a job row and a context row and must leave neither
  // behind.
  auto refused = db_insert_job_and_run_context(store(), ProjectFamily::Rectangles, true, snapshot,
                                               nested_arrays(127), "maxrects_bssf", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()).rfind("serialization error: recursion limit exceeded", 0), 0u);
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM selected_jobs"), 0);
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM run_contexts"), 0);

  // The same snapshot goes in once the context is an empty object, so the refusal came from the
  // context and left no half-written row under this id.
  ASSERT_TRUE(db_insert_job_and_run_context(store(), ProjectFamily::Rectangles, true, snapshot,
                                            nlohmann::json::object(), "maxrects_bssf", 0));
  SelectedRun run;
  run.solution = nested_arrays(127);
  // This time the row already exists, so the refused result must leave it as it was: the history
  // and the row still read, and the row still has no result.
  auto not_stored = db_upsert_selected_job(store(), ProjectFamily::Rectangles, snapshot, &run);
  ASSERT_FALSE(not_stored);
  EXPECT_EQ(describe(not_stored.error()).rfind("serialization error: recursion limit exceeded", 0), 0u);
  auto history = db_run_history(store(), ProjectFamily::Rectangles, RunQuery{});
  ASSERT_TRUE(history) << describe(history.error());
  auto stored = db_get_selected_job(store(), "selected-1");
  ASSERT_TRUE(stored && *stored) << (stored ? "" : describe(stored.error()));
  EXPECT_FALSE((*stored)->result.has_value());
}

}  // namespace
}  // namespace nesting
