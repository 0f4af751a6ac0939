// Tests of the project rows of the three families: round trips through the
// database file, list order, replacement, exact stored text, unreadable
// stored documents and timestamps beyond the signed range.
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/projects.hpp"
#include "store_test_util.hpp"

namespace nesting::store_test {
namespace {

// Checks how the project rows of rectangles, polygons and boxes behave when saved, fetched and
// listed through the store. Most tests write with the family's save call and then look twice:
// through the matching get or list call, and with plain SQL on the table for what that call does
// not show, such as timestamps, row counts and raw text. Results have two layers: the outer one
// tells whether the call worked, the inner one whether a row was found. Rows that the save calls
// would not write are put in with raw SQL.
class StoreProjects : public StoreFixture {};

// Works for the lists of all families, since it needs only an id member, and keeps the list's
// order so that callers can compare sorting.
std::vector<std::string> ids_of(const auto& projects) {
  std::vector<std::string> ids;
  for (const auto& p : projects) ids.push_back(p.id);
  return ids;
}

TEST_F(StoreProjects, EmptyTablesListAsEmptyAndMissingIdsFetchNothing) {
  EXPECT_EQ(db_list_projects(store()).value().size(), 0u);
  EXPECT_EQ(db_list_irregular_projects(store()).value().size(), 0u);
  EXPECT_EQ(db_list_box_projects(store()).value().size(), 0u);
  // A missing id is not an error: value() takes the successful outer result, and the optional
  // inside it is empty.
  EXPECT_FALSE(db_get_project(store(), "nope").value().has_value());
  EXPECT_FALSE(db_get_irregular_project(store(), "nope").value().has_value());
  EXPECT_FALSE(db_get_box_project(store(), "nope").value().has_value());
}

TEST_F(StoreProjects, EachFamilyRoundTripsThroughItsOwnTable) {
  const auto rect = rect_project("r", {1, 2, 3});
  const auto poly = polygon_project("p");
  auto box = box_project("b");
  box.entrance = EntranceFace::YMin;
  ASSERT_TRUE(db_save_project(store(), rect, 1));
  ASSERT_TRUE(db_save_irregular_project(store(), poly, 2));
  ASSERT_TRUE(db_save_box_project(store(), box, 3));
  EXPECT_EQ(db_get_project(store(), "r").value(), rect);
  EXPECT_EQ(db_get_irregular_project(store(), "p").value(), poly);
  EXPECT_EQ(db_get_box_project(store(), "b").value(), box);
  // Each family sees only its own table.
  EXPECT_FALSE(db_get_project(store(), "p").value().has_value());
  EXPECT_FALSE(db_get_box_project(store(), "r").value().has_value());
  // The three saves used times 1, 2 and 3, so a 3 here shows that the box row holds its own time.
  EXPECT_EQ(query_int(store(), "SELECT updated_at_ms FROM box_projects WHERE id='b'"), 3);
}

TEST_F(StoreProjects, ListIsNewestFirstWithTiesByIdAndASecondSaveReplaces) {
  ASSERT_TRUE(db_save_project(store(), rect_project("b"), 100));
  ASSERT_TRUE(db_save_project(store(), rect_project("a"), 100));
  ASSERT_TRUE(db_save_project(store(), rect_project("c"), 50));
  // "a" and "b" tie at 100, so the id decides although "b" was saved first; "c" at 50 comes last.
  EXPECT_EQ(ids_of(db_list_projects(store()).value()), (std::vector<std::string>{"a", "b", "c"}));

  auto changed = rect_project("c", {9});
  ASSERT_TRUE(db_save_project(store(), changed, 200));
  EXPECT_EQ(ids_of(db_list_projects(store()).value()), (std::vector<std::string>{"c", "a", "b"}));
  // Still three rows: the second save of "c" replaced its row, and time 200 moved it from last
  // place to first.
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM projects"), 3);
  EXPECT_EQ(db_get_project(store(), "c").value(), changed);
  EXPECT_EQ(query_int(store(), "SELECT updated_at_ms FROM projects WHERE id='c'"), 200);

  ASSERT_TRUE(db_save_box_project(store(), box_project("y"), 7));
  ASSERT_TRUE(db_save_box_project(store(), box_project("x"), 7));
  EXPECT_EQ(ids_of(db_list_box_projects(store()).value()), (std::vector<std::string>{"x", "y"}));
}

TEST_F(StoreProjects, StoredTextIsTheWritersWithHeadersAsGiven) {
  ASSERT_TRUE(db_save_project(store(), rect_project("r"), 1));
  ASSERT_TRUE(db_save_irregular_project(store(), polygon_project("p"), 1));
  ASSERT_TRUE(db_save_box_project(store(), box_project("b"), 1));
  const auto rect = query_column(store(), "SELECT project_json FROM projects").at(0);
  // Only the start of the text is compared, so key order and header values are fixed up to the id,
  // while the rest of the document may change without breaking this test.
  EXPECT_TRUE(rect.starts_with(R"({"schema_version":2,"problem_family":"sheet_2d","geometry_mode":"rectangular","id":"r",)"))
      << rect;
  const auto poly = query_column(store(), "SELECT project_json FROM irregular_projects").at(0);
  EXPECT_TRUE(poly.starts_with(
      R"({"schema_version":7,"problem_family":"sheet_2d","geometry_mode":"irregular","geometry_version":3,"id":"p",)"))
      << poly;
  const auto box = query_column(store(), "SELECT project_json FROM box_projects").at(0);
  EXPECT_TRUE(box.starts_with(R"({"schema_version":1,"problem_family":"box_3d","unit":"mm","id":"b","items":)")) << box;
}

TEST_F(StoreProjects, AnUnreadableStoredDocumentFailsItsFetchAndItsFamilysList) {
  ASSERT_TRUE(db_save_project(store(), rect_project("good"), 2));
  ASSERT_TRUE(db_save_box_project(store(), box_project("box"), 2));
  // The document lacks its closing brace. It is 22 characters long, which is where the parser
  // reports the end of input as column 22.
  exec_sql(store(), "INSERT INTO projects VALUES('bad', '{\"id\":\"bad\",\"stock\":[]', 1)");
  auto fetched = db_get_project(store(), "bad");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().kind, StoreError::Kind::Serialization);
  EXPECT_EQ(describe(fetched.error()), "serialization error: EOF while parsing an object at line 1 column 22");
  // One bad row fails the whole list instead of being skipped, with the same error text as the
  // single fetch.
  auto listed = db_list_projects(store());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(describe(listed.error()), describe(fetched.error()));
  EXPECT_TRUE(db_get_project(store(), "good").value().has_value());
  EXPECT_EQ(db_list_box_projects(store()).value().size(), 1u);
  EXPECT_EQ(db_list_irregular_projects(store()).value().size(), 0u);
}

TEST_F(StoreProjects, TimestampBeyondTheSignedRangeIsRefusedAndWritesNothing) {
  // 2^63 is one more than the largest signed 64-bit integer, the widest integer an SQLite column
  // holds.
  const std::uint64_t too_big = std::uint64_t{1} << 63;
  auto saved = db_save_project(store(), rect_project("r"), too_big);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, StoreError::Kind::Database);
  EXPECT_FALSE(db_save_irregular_project(store(), polygon_project("p"), too_big).has_value());
  EXPECT_FALSE(db_save_box_project(store(), box_project("b"), too_big).has_value());
  EXPECT_EQ(query_int(store(), "SELECT (SELECT COUNT(*) FROM projects) + (SELECT COUNT(*) FROM irregular_projects) + "
                               "(SELECT COUNT(*) FROM box_projects)"),
            0);
  // One less, 9223372036854775807, is the largest time that fits, so the limit is tested from both
  // sides.
  ASSERT_TRUE(db_save_project(store(), rect_project("r"), too_big - 1));
  EXPECT_EQ(query_int(store(), "SELECT updated_at_ms FROM projects"), static_cast<std::int64_t>(too_big - 1));
}

TEST_F(StoreProjects, SavingKeepsDisplayNameAndArchivedFlag) {
  ASSERT_TRUE(db_save_project(store(), rect_project("r"), 1));
  ASSERT_TRUE(db_update_project_metadata(store(), ProjectFamily::Rectangles, "r", {"Kitchen", true}).has_value());
  // Saves changed contents under the same id. The name and the flag must survive this, while the
  // time in the metadata moves on to 2.
  ASSERT_TRUE(db_save_project(store(), rect_project("r", {5}), 2));
  auto meta = db_get_project_metadata(store(), ProjectFamily::Rectangles, "r");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->name, "Kitchen");
  EXPECT_TRUE(meta->archived);
  EXPECT_EQ(meta->updated_at_ms, 2u);
}

}  // namespace
}  // namespace nesting::store_test
