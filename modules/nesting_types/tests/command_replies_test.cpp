// Command replies: exact texts and key orders of the health report, project
// pages (with and without unreadable rows), run history pages (the snapshot
// written key for key as the snapshot document), snapshot lists and the
// import review, and their round trips.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nesting_types/commands/command_replies_json.hpp"

namespace nesting {
namespace {

// Writes the value to text and reads it back, with the text shown in any failure. Only the text
// path is covered, and the comparison needs an equality operator on T.
template <class T>
void expect_round_trip(const T& value) {
  const std::string text = json::write_document<json::Record<T>>(value);
  SCOPED_TRACE(text);
  auto t = json::parse_document<json::Record<T>>(text);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, value);
}

// Builds a completed job in which nothing but the id varies. Equal ids therefore give equal
// snapshots, which lets the tests below build expected texts by writing a second copy.
JobSnapshot snapshot(std::string id) {
  return JobSnapshot{std::move(id), std::string(1, 'p'), JobStatus::Completed, SolveProfile::Strong, 0,
                     stored_default_waste_optimization(), {}, 10, 11, 12, 0, 0, true, std::nullopt};
}

TEST(CommandRepliesTest, HealthReport) {
  // The whole text is compared, so moving a key in the writer fails this test even when the values
  // stay right.
  const HealthReport h{true, 4, false, "ok", 7, 7, true, true};
  EXPECT_EQ(json::write(h),
            R"({"packing_solver_rectangle_available":true,"box_solver_workers":4,"packing_solver_box_available":false,)"
            R"("status":"ok","solver_workers":7,"irregular_solver_workers":7,"packing_solver_irregular_available":true,)"
            R"("read_only":true})");
  expect_round_trip(h);
}

TEST(CommandRepliesTest, ProjectPages) {
  // The update time in milliseconds is larger than 32 bits can hold, and the quotes in the name
  // must come out escaped.
  const ProjectSummary s{"p1", "Kitchen \"A\"", 1700000000000, 12, 3, false};
  EXPECT_EQ(json::write(s),
            R"({"id":"p1","name":"Kitchen \"A\"","updated_at_ms":1700000000000,"part_count":12,"type_count":3,)"
            R"("archived":false})");
  // An empty list of unreadable rows is left out of the text, while an empty items list is still
  // written as [].
  EXPECT_EQ(json::write(ProjectPage{}), R"({"items":[],"total":0})");
  // The total of 40 is kept as given although the page holds two items, so neither writing nor
  // reading derives it from the list.
  const ProjectPage page{{s, {"p2", "p2", 0, 0, 0, true}}, 40, {}};
  EXPECT_EQ(json::write(page),
            R"({"items":[)" + json::write(s) +
                R"(,{"id":"p2","name":"p2","updated_at_ms":0,"part_count":0,"type_count":0,"archived":true}],"total":40})");
  expect_round_trip(page);
  // Covers a non-ASCII letter, a tab, an empty name and the largest u64 in one value.
  expect_round_trip(ProjectSummary{"ü\t", "", std::numeric_limits<std::uint64_t>::max(), 0, 0, true});
}

// Rows that could not be read follow "total"; a page without any is written
// as before, and a text without the key reads as a page without any.
TEST(CommandRepliesTest, ProjectPageWithUnreadableRows) {
  const ProjectSummary s{"p1", "p1", 5, 2, 1, false};
  const ProjectPage page{{s}, 3, {{"rpX", "serialization error: EOF"}, {"b\"", "database error: x"}}};
  EXPECT_EQ(json::write(page), R"({"items":[)" + json::write(s) +
                                   R"(],"total":3,"unreadable":[{"id":"rpX","reason":"serialization error: EOF"},)"
                                   R"({"id":"b\"","reason":"database error: x"}]})");
  expect_round_trip(page);
  // The unreadable key may be absent when reading; the member is then an empty list and the total
  // stays 2.
  auto read = json::parse_document<json::Record<ProjectPage>>(R"({"items":[],"total":2})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (ProjectPage{{}, 2, {}}));
}

TEST(CommandRepliesTest, RunHistoryPage) {
  const RunHistoryItem with_context{snapshot("job-1"), "refined", 0, true, "profile_finished"};
  // Unset members of a history item are written as null, not left out, so both items have the same
  // keys. The item above has a time limit of 0, which must stay distinct from null.
  const RunHistoryItem without_context{snapshot("selected-2"), "packing_solver", std::nullopt, false, std::nullopt};
  const RunHistoryPage page{{with_context, without_context}, 2};
  const std::string text = json::write(page);
  // The nested snapshots are expected exactly as their own writer produces them, so this test pins
  // the keys around them and not the snapshot's layout.
  EXPECT_EQ(text, R"({"items":[{"snapshot":)" + json::write(with_context.snapshot) +
                      R"(,"algorithm":"refined","time_limit_seconds":0,"input_available":true,)"
                      R"("stop_reason":"profile_finished"},{"snapshot":)" +
                      json::write(without_context.snapshot) +
                      R"(,"algorithm":"packing_solver","time_limit_seconds":null,"input_available":false,)"
                      R"("stop_reason":null}],"total":2})");
  expect_round_trip(page);
}

TEST(CommandRepliesTest, SnapshotList) {
  EXPECT_EQ(json::write(std::vector<JobSnapshot>{}), "[]");
  // The expected list is put together from single snapshots, joined by one comma without spaces.
  std::string expected(1, '[');
  expected.append(json::write(snapshot("a"))).append(1, ',');
  expected.append(json::write(snapshot("b"))).append(1, ']');
  EXPECT_EQ(json::write(std::vector<JobSnapshot>{snapshot("a"), snapshot("b")}), expected);
}

TEST(CommandRepliesTest, ImportReview) {
  // Only some members of the record are set; the others keep their defaults and still have to
  // survive the round trip.
  ImportReview r;
  r.record.geometry_version = 1;
  r.record.format = ImportFormat::SvgPolygon;
  r.record.coordinate_scale = {1, 10};
  r.record.source_identifiers = {"a"};
  r.contours.push_back({"a", {{0, 0}, {10, 0}, {0, 10}}, {-5, 7}, {}});
  // The second contour has no vertices and one warning of each of three kinds. The first kind
  // carries no data and is written with its kind alone, while the others add a count or a
  // translation.
  r.contours.push_back(
      {"b", {}, {0, 0}, {WindingReversed{}, DuplicateAdjacentVerticesRemoved{2}, OriginTranslated{{3, -4}}}});
  const std::string text = json::write(r);
  // The first 10 characters are exactly the opening brace, the quoted key and the colon, which
  // shows that the record comes first.
  EXPECT_EQ(text.substr(0, 10), R"({"record":)");
  EXPECT_NE(text.find(R"("contours":[{"source_id":"a","outer":[{"x":0,"y":0},{"x":10,"y":0},{"x":0,"y":10}],)"
                      R"("source_translation":{"x":-5,"y":7},"warnings":[]},)"),
            std::string::npos)
      << text;
  // The closing brackets end, in turn, the last warning, the warnings, the contour, the contour
  // list and the review, so no key may follow the contours. The record's own text is not compared
  // here.
  EXPECT_NE(text.find(R"({"source_id":"b","outer":[],"source_translation":{"x":0,"y":0},"warnings":[)"
                      R"({"kind":"winding_reversed"},{"kind":"duplicate_adjacent_vertices_removed","count":2},)"
                      R"({"kind":"origin_translated","translation":{"x":3,"y":-4}}]}]})"),
            std::string::npos)
      << text;
  expect_round_trip(r);
}

}  // namespace
}  // namespace nesting
