// Shared job enumerations: every code round-trips through text and tree, the
// entry writers place their key and comma, and the readers refuse names in
// other spellings, numbers and malformed one-key objects with the exact
// messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;
using doc_test::parse_tree;
using doc_test::read_whole;

// Takes the text reader and the tree reader of one enumeration as function pointers and runs each
// code through both. It relies on the codes being 0 to count - 1 without gaps, since the loop
// casts the index to the enumeration.
template <class E>
void expect_round_trips(std::size_t count, JsonResult<E> (*text_read)(json::JsonReader&),
                        JsonResult<E> (*value_read)(nlohmann::json)) {
  for (std::size_t i = 0; i < count; ++i) {
    const E e = static_cast<E>(i);
    std::string text;
    json::JsonWriter w(text);
    json::Enum<E>::write(w, e);
    // The expected text is the bare name in quotes, so a name that needed escaping would fail
    // here.
    EXPECT_EQ(text, "\"" + std::string(json::enum_name(e)) + "\"");
    auto t = read_whole(text, text_read);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, e);
    // Starts again from the enumeration value and not from the text, so the tree pair is checked
    // without help from the text pair.
    auto v = value_read(json::Enum<E>::to_value(e));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, e);
  }
}

TEST(JobEnumsTest, EveryCodeRoundTrips) {
  // The counts are kept by hand. One that is too small leaves the last codes unchecked without any
  // failure, so a new enumerator needs its count raised here.
  expect_round_trips<ProjectFamily>(3, deserialize_project_family, json::from_tree<ProjectFamily>);
  expect_round_trips<SolverAlgorithm>(5, deserialize_solver_algorithm, json::from_tree<SolverAlgorithm>);
  expect_round_trips<SolveProfile>(3, deserialize_solve_profile, json::from_tree<SolveProfile>);
  expect_round_trips<JobStatus>(6, deserialize_job_status, json::from_tree<JobStatus>);
  expect_round_trips<SearchStatus>(2, deserialize_search_status, json::from_tree<SearchStatus>);
}

// The round trip compares against enum_name itself, so it would still pass if two names were
// swapped or one respelled. Fixed texts for one code of each enumeration catch that.
TEST(JobEnumsTest, NamesInCodeOrder) {
  EXPECT_EQ(json::enum_name(ProjectFamily::Boxes), "boxes");
  EXPECT_EQ(json::enum_name(SolverAlgorithm::SkylineBottomLeft), "skyline_bottom_left");
  EXPECT_EQ(json::enum_name(SolveProfile::Standard), "standard");
  EXPECT_EQ(json::enum_name(JobStatus::CancelRequested), "cancel_requested");
  EXPECT_EQ(json::enum_name(SearchStatus::CertifiedPrimaryAndWaste), "certified_primary_and_waste");
}

TEST(JobEnumsTest, TerminalStatuses) {
  EXPECT_FALSE(is_terminal(JobStatus::Queued));
  EXPECT_FALSE(is_terminal(JobStatus::Running));
  // A requested cancel is not yet an end. Code that waits for a job to finish has to go on waiting
  // until the status is Completed, Cancelled or Failed.
  EXPECT_FALSE(is_terminal(JobStatus::CancelRequested));
  EXPECT_TRUE(is_terminal(JobStatus::Completed));
  EXPECT_TRUE(is_terminal(JobStatus::Cancelled));
  EXPECT_TRUE(is_terminal(JobStatus::Failed));
}

// The entry writers carry fixed keys, and for the search status the key is `search_status`. The
// job status goes through write_member with its key spelled out. The writer sets a comma before
// each member except the first, whichever of the two ways wrote it.
TEST(JobEnumsTest, EntryWritersPlaceKeyAndComma) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_project_family(w, ProjectFamily::Polygons);
  serialize_solve_profile(w, SolveProfile::Strong);
  json::write_member<json::Enum<JobStatus>>(w, "status", JobStatus::Failed);
  serialize_search_status(w, SearchStatus::BestKnown);
  w.end_object();
  EXPECT_EQ(out, R"({"family":"polygons","profile":"strong","status":"failed","search_status":"best_known"})");
}

// A name may also come as an object with that name as its only key and null as its value. The text
// reader allows blanks between all the tokens.
TEST(JobEnumsTest, OneKeyObjectForm) {
  auto t = read_whole(R"( { "strong" : null } )", deserialize_solve_profile);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, SolveProfile::Strong);
  auto v = json::from_tree<ProjectFamily>(parse_tree(R"({"boxes":null})"));
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(*v, ProjectFamily::Boxes);
}

TEST(JobEnumsTest, ReaderMessages) {
  // Shared tail of the three messages below. The names stand in code order, so adding or moving a
  // family changes the expected text.
  const char* families = "one of `rectangles`, `polygons`, `boxes`";
  const std::string unknown_boxes = std::string("unknown variant `Boxes`, expected ") + families;
  const std::string unknown_upper = std::string("unknown variant `BOXES`, expected ") + families;
  const std::string unknown_blank = std::string("unknown variant `bo xes`, expected ") + families;
  // The cases hold plain pointers, so the three message strings above must live as long as this
  // list. For anything but a string or a usable object the text reader says only `expected value`,
  // while the tree reader knows the type and names it. The empty third text marks malformed input
  // from which no tree can be built.
  const std::vector<ErrorCase> family_cases = {
      {R"("Boxes")", unknown_boxes.c_str()},
      {R"("BOXES")", unknown_upper.c_str()},
      {R"("bo xes")", unknown_blank.c_str()},
      {"1", "expected value", "invalid type: integer `1`, expected string or map"},
      {"null", "expected value", "invalid type: null, expected string or map"},
      {"true", "expected value", "invalid type: boolean `true`, expected string or map"},
      {R"(["boxes"])", "expected value", "invalid type: sequence, expected string or map"},
      {"{}", "expected value", "invalid value: map, expected map with a single key"},
      {R"({"boxes":{}})", "invalid type: map, expected unit"},
      {R"({"boxes":1})", "invalid type: integer `1`, expected unit"},
      {R"({"boxes":null,"polygons":null})", "expected value", "invalid value: map, expected map with a single key"},
      {R"({1:null})", "key must be a string", ""},
      {R"({"boxes" null})", "expected `:`", ""},
      {R"({"boxes":null)", "EOF while parsing an object", ""},
      {"", "EOF while parsing a value", ""},
  };
  for (const auto& c : family_cases)
    doc_test::expect_errors(c, deserialize_project_family, json::from_tree<ProjectFamily>);

  const std::vector<ErrorCase> other_cases = {
      {R"("refined")",
       "unknown variant `refined`, expected one of `packing_solver`, `baseline`, `maxrects_bssf`, "
       "`skyline_bottom_left`, `guillotine_bssf`"},
  };
  for (const auto& c : other_cases)
    doc_test::expect_errors(c, deserialize_solver_algorithm, json::from_tree<SolverAlgorithm>);

  doc_test::expect_errors({R"("Quick")", "unknown variant `Quick`, expected one of `quick`, `standard`, `strong`"},
                          deserialize_solve_profile, json::from_tree<SolveProfile>);
  // The value behind the name must be null. Even an empty object is refused, with the same message
  // from both readers, so no separate tree message is given.
  doc_test::expect_errors({R"({"strong":{}})", "invalid type: map, expected unit"}, deserialize_solve_profile,
                          json::from_tree<SolveProfile>);
  doc_test::expect_errors({"1", "expected value", "invalid type: integer `1`, expected string or map"},
                          deserialize_solve_profile, json::from_tree<SolveProfile>);
  doc_test::expect_errors({R"("done")",
                           "unknown variant `done`, expected one of `queued`, `running`, `cancel_requested`, "
                           "`completed`, `cancelled`, `failed`"},
                          deserialize_job_status, json::from_tree<JobStatus>);
  // With two names the message joins them by `or`; the longer enumerations above use `one of` and
  // a list with commas.
  doc_test::expect_errors(
      {R"("best")", "unknown variant `best`, expected `best_known` or `certified_primary_and_waste`"},
      deserialize_search_status, json::from_tree<SearchStatus>);
}

}  // namespace
}  // namespace nesting
