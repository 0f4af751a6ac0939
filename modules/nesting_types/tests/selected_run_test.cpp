// Selected run documents: exact text (value members with sorted keys, absent
// companions as null), round trips over the three families, free values with
// odd content (floats, extreme integers, invalid UTF-8), the nesting limit
// inside the value members, array forms and the reader messages.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/boxes/box_external_run_json.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/boxes/box_result_json.hpp"
#include "nesting_types/jobs/selected_run_json.hpp"

namespace nesting {
namespace {

using doc_test::parse_tree;
using doc_test::read_whole;

// One item and one container, with every member given a value. The function returns an equal
// record on each call, so a test can embed one copy as a tree and compare the typed reading with
// another.
BoxProject box_project() {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "p";
  p.items = {BoxItem{"a", "A", {1, 2, 3}, 1, 5, {BoxOrientation::Xyz}}};
  p.containers = {ContainerType{"c", {10, 10, 10}, 1, 7, 100}};
  return p;
}

// The result refers to the project "p", the container "c" and the item "a" of box_project(), so
// the two records describe the same job.
BoxResult box_result() {
  BoxResult r;
  r.schema_version = 1;
  r.problem_family = "box_3d";
  r.project_id = "p";
  r.algorithm = "extreme_points";
  r.complete = true;
  r.containers = {PackedContainer{"c", 0, {BoxPlacement{ItemRef{"a", 0}, BoxOrientation::Xyz, {0, 0, 0}}}}};
  r.metrics = PackingMetrics{1, 1, 1, 7, 6, 1000, 994, 900, std::nullopt, 6, 5, 6000};
  r.validation = ValidationReport{true, {}};
  return r;
}

// The base run that most tests copy or edit. The members set here are the ones a document must
// have. The companions analysis and external stay empty, and tests that need them add them.
SelectedRun box_run() {
  SelectedRun run;
  run.family = ProjectFamily::Boxes;
  run.profile = SolveProfile::Quick;
  run.seed = 7;
  run.algorithm = SolverAlgorithm::Baseline;
  // A run holds its project and solution as plain JSON trees, not as typed records, so both are
  // converted before they are stored. This is what lets one record type serve all three families.
  run.project = box_project_to_value(box_project());
  run.solution = box_result_to_value(box_result());
  run.runtime_ms = 5;
  run.decoder_evaluations = 6;
  return run;
}

// The writer puts its text into a string owned by the caller. Starting from a fresh string on each
// call means that two results can be compared directly.
std::string text_of(const SelectedRun& run) {
  std::string out;
  write_selected_run_json(run, out);
  return out;
}

TEST(SelectedRunTest, BoxRunWithoutCompanions) {
  const SelectedRun run = box_run();
  const std::string text = text_of(run);
  // The two value members are spliced in from the tree writer, so this line pins the order and
  // form of the members around them without spelling out the box documents.
  EXPECT_EQ(text, R"({"family":"boxes","profile":"quick","seed":7,"algorithm":"baseline","project":)" +
                      json::write_json_tree(run.project) + R"(,"solution":)" + json::write_json_tree(run.solution) +
                      R"(,"analysis":null,"runtime_ms":5,"decoder_evaluations":6,"external":null})");
  // The embedded result comes out with its keys in byte order.
  EXPECT_NE(text.find(R"("solution":{"algorithm":"extreme_points","complete":true,"containers":)"),
            std::string::npos);
  // In the embedded result algorithm comes before schema_version, as byte order asks. Searching
  // for schema_version together with the key after it picks the one in the result, since in the
  // project the next key is unit.
  EXPECT_LT(text.find(R"("algorithm":"extreme_points")"), text.find(R"("schema_version":1,"unplaced")"));
  auto back = parse_selected_run_json(text);
  ASSERT_TRUE(back) << back.error().message;
  // A companion written as null reads back as an empty optional, not as an optional that holds a
  // JSON null. The record comparison below depends on that.
  EXPECT_FALSE(back->analysis);
  EXPECT_FALSE(back->external);
  EXPECT_EQ(*back, run);
  EXPECT_EQ(text_of(*back), text);
  // The export path reads the value members back as typed records.
  auto project = deserialize_box_project_from_value(back->project);
  ASSERT_TRUE(project) << project.error().message;
  EXPECT_EQ(*project, box_project());
  auto solution = deserialize_box_result_from_value(back->solution);
  ASSERT_TRUE(solution) << solution.error().message;
  EXPECT_EQ(*solution, box_result());
}

// Runs for the round trip test, from a default-constructed one to runs with each companion
// present. Every entry must survive writing and reading exactly, so strings with invalid UTF-8 and
// non-finite numbers, which change when written, have a test of their own.
std::vector<SelectedRun> representative_runs() {
  std::vector<SelectedRun> runs = {SelectedRun{}, box_run()};
  SelectedRun external = box_run();
  external.algorithm = SolverAlgorithm::PackingSolver;
  external.profile = SolveProfile::Strong;
  BoxExternalRun record;
  record.result = box_result();
  record.runtime_ms = 9;
  record.upstream_commit = "abc";
  // The external companion is a free value as well, so the typed record is turned into a tree in
  // the same way as project and solution.
  external.external = box_external_run_to_value(record);
  runs.push_back(external);

  SelectedRun rect;
  rect.family = ProjectFamily::Rectangles;
  rect.profile = SolveProfile::Standard;
  // The highest uint64, 18446744073709551615, fits neither a signed 64-bit integer nor a double
  // exactly. It comes back equal only if the reader keeps it as an unsigned integer all the way.
  rect.seed = std::numeric_limits<std::uint64_t>::max();
  rect.algorithm = SolverAlgorithm::GuillotineBssf;
  rect.project = parse_tree(R"({"id":"r","parts":[],"kerf":0,"note":"tab\t \"q\" \\ \u00e9 \u0001"})");
  rect.solution = parse_tree(R"({"schema_version":1,"cut_plans":[],"sheets":[[1,[2,[3]]]]})");
  // The area is a decimal string because its value, 2^128 - 1, is beyond the 64-bit integers of a
  // JSON tree. It must stay a string and not be turned into a number.
  rect.analysis = parse_tree(R"({"waste":{"largest_reusable_area":"340282366920938463463374607431768211455"}})");
  rect.runtime_ms = std::numeric_limits<std::uint64_t>::max();
  rect.decoder_evaluations = std::numeric_limits<std::uint64_t>::max();
  runs.push_back(rect);

  SelectedRun poly;
  poly.family = ProjectFamily::Polygons;
  poly.algorithm = SolverAlgorithm::SkylineBottomLeft;
  poly.project = nlohmann::json(nullptr);  // null is a value here
  // The solution may be any JSON value, here an array of mixed kinds. The float 1.5, the lowest
  // int64, 1e300 and 0.1 check that number kinds and digits are kept, and the empty string, object
  // and array check that empty values are not dropped.
  poly.solution = nlohmann::json::array({1.5, -2, std::numeric_limits<std::int64_t>::min(), 1e300, 0.1, true,
                                         "", nlohmann::json::object(), nlohmann::json::array()});
  poly.analysis = nlohmann::json("text");
  // Zero is a value that is present. Only null stands for an absent companion, so 0 here, and
  // false in the maxrects run below, must not be read as missing.
  poly.external = nlohmann::json(0);
  runs.push_back(poly);

  SelectedRun maxrects = box_run();
  maxrects.algorithm = SolverAlgorithm::MaxrectsBssf;
  maxrects.analysis = nlohmann::json(false);
  runs.push_back(maxrects);
  return runs;
}

// Each run is checked for an equal record, for identical text on a second write, and for
// independence from member order. Passing the text through a tree sorts the top level, which moves
// algorithm ahead of family.
TEST(SelectedRunTest, RoundTrips) {
  for (const auto& run : representative_runs()) {
    const std::string text = text_of(run);
    SCOPED_TRACE(text);
    auto back = parse_selected_run_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, run);
    EXPECT_EQ(text_of(*back), text);
    // Members in another order read to the same record.
    auto sorted = parse_selected_run_json(json::write_json_tree(parse_tree(text)));
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(*sorted, run);
  }
}

TEST(SelectedRunTest, FreeValuesWithOddContentReadBack) {
  SelectedRun run = box_run();
  // The strings hold a stray FF, a lead byte C3 with nothing after it, and the three bytes of an
  // encoded surrogate. The first two give one U+FFFD each and the surrogate gives three, one for
  // each byte.
  run.project = nlohmann::json::object({{"id", "p\xff"}, {"k\xc3", nlohmann::json::array({"\xed\xa0\x80"})}});
  run.solution = nlohmann::json::array({std::nan(""), std::numeric_limits<double>::infinity(), 2.5});
  const std::string text = text_of(run);
  auto back = parse_selected_run_json(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->project["id"], "p\xef\xbf\xbd");
  EXPECT_EQ(back->project["k\xef\xbf\xbd"][0], "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  // Non-finite numbers are written as null.
  EXPECT_EQ(back->solution, parse_tree("[null,null,2.5]"));
  // The first write has already replaced everything that JSON text cannot hold, so a second round
  // changes nothing, even though the record read back differs from the one written.
  EXPECT_EQ(text_of(*back), text);
}

// A document whose `member` holds `levels` nested arrays.
std::string with_nesting(const std::string& member, int levels) {
  nlohmann::json doc = parse_tree(text_of(box_run()));
  // The member is replaced if it exists and added if it does not, which is how "unknown" gets into
  // the document. The placeholder is six characters long with its quotes and is swapped for
  // brackets in the finished text; levels = 2 gives [[]].
  doc[member] = "HOLE";
  std::string text = json::write_json_tree(doc);
  text.replace(text.find(R"("HOLE")"), 6, std::string(levels, '[') + std::string(levels, ']'));
  return text;
}

// The limit counts from the document object, not from the start of the value member. The member
// "unknown" is in the list because a value that is skipped has to count its levels just like one
// that is kept.
TEST(SelectedRunTest, NestingLimitHoldsInsideValueMembers) {
  for (const std::string member : {"project", "solution", "analysis", "external", "unknown"}) {
    SCOPED_TRACE(member);
    // The document object and 126 arrays: 127 levels read.
    auto ok = parse_selected_run_json(with_nesting(member, 126));
    ASSERT_TRUE(ok) << ok.error().message;
    auto deep = parse_selected_run_json(with_nesting(member, 127));
    ASSERT_FALSE(deep);
    EXPECT_EQ(doc_test::without_position(deep.error().message), "recursion limit exceeded");
  }
}

// The companions may be missing from an object altogether, and a member with an unknown name is
// skipped. Both documents come from a full one, so only the edited members differ.
TEST(SelectedRunTest, AbsentCompanionsAndArrayForms) {
  nlohmann::json doc = parse_tree(text_of(box_run()));
  doc.erase("analysis");
  doc.erase("external");
  doc["unknown"] = parse_tree(R"({"any":[1,{"x":null}]})");
  auto back = parse_selected_run_json(doc.dump());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, box_run());

  doc = parse_tree(text_of(box_run()));
  // A project of null is a value and is kept, while a document with no project at all is refused
  // with "missing field `project`".
  doc["project"] = nullptr;
  auto null_project = parse_selected_run_json(doc.dump());
  ASSERT_TRUE(null_project) << null_project.error().message;
  EXPECT_TRUE(null_project->project.is_null());

  const SelectedRun run = box_run();
  // The elements follow the record order. The two nulls, at index 6 and 9, are analysis and
  // external.
  nlohmann::json arr = nlohmann::json::array({"boxes", "quick", 7, "baseline", run.project, run.solution, nullptr, 5,
                                              6, nullptr});
  auto from_array = parse_selected_run_json(arr.dump());
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(*from_array, run);
  // Nine elements lack only external, which an object may leave out, yet the array form still
  // needs all ten. The message gives the number of elements found.
  for (std::size_t n : {9u, 6u, 0u}) {
    nlohmann::json shorter = arr;
    // get_ref reaches the array inside the JSON value, and resize cuts elements from its end. Only
    // the copy is changed, so each length starts from the full array.
    shorter.get_ref<nlohmann::json::array_t&>().resize(n);
    auto r = parse_selected_run_json(shorter.dump());
    ASSERT_FALSE(r);
    EXPECT_EQ(doc_test::without_position(r.error().message),
              "invalid length " + std::to_string(n) + ", expected struct SelectedRun with 10 elements");
  }
}

TEST(SelectedRunTest, ReaderMessages) {
  // Sets one member of an otherwise complete document, so the error can come only from that
  // member. The value is given as JSON text, so a string needs its own quotes.
  auto with_entry = [](const std::string& key, const std::string& value) {
    nlohmann::json doc = parse_tree(text_of(box_run()));
    doc[key] = parse_tree(value);
    return doc.dump();
  };
  // Removes one member from a complete document, so the missing field named in the message can be
  // no other.
  auto without = [](const std::string& key) {
    nlohmann::json doc = parse_tree(text_of(box_run()));
    doc.erase(key);
    return doc.dump();
  };
  struct Case {
    std::string input;
    std::string message;
  };
  // The short handwritten documents lack most members, yet a duplicate or a syntax error is
  // reported, because it is met while reading and missing members are looked for only at the end.
  // A profile of 1 gives "expected value", not an unknown variant, since a number is no variant
  // name.
  const std::vector<Case> cases = {
      {with_entry("algorithm", R"("refined")"),
       "unknown variant `refined`, expected one of `packing_solver`, `baseline`, `maxrects_bssf`, "
       "`skyline_bottom_left`, `guillotine_bssf`"},
      {with_entry("family", R"("Boxes")"), "unknown variant `Boxes`, expected one of `rectangles`, `polygons`, `boxes`"},
      {with_entry("profile", "1"), "expected value"},
      {with_entry("decoder_evaluations", "-1"), "invalid value: integer `-1`, expected usize"},
      {with_entry("seed", "-1"), "invalid value: integer `-1`, expected u64"},
      {with_entry("runtime_ms", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {without("family"), "missing field `family`"},
      {without("profile"), "missing field `profile`"},
      {without("seed"), "missing field `seed`"},
      {without("algorithm"), "missing field `algorithm`"},
      {without("project"), "missing field `project`"},
      {without("solution"), "missing field `solution`"},
      {without("runtime_ms"), "missing field `runtime_ms`"},
      {without("decoder_evaluations"), "missing field `decoder_evaluations`"},
      {R"({"family":"boxes","family":"boxes"})", "duplicate field `family`"},
      {R"({"family":"boxes","project":{"a":[1,}})", "expected value"},
      {R"({"family":"boxes","analysis":nul})", "expected ident"},
      {text_of(box_run()) + "x", "trailing characters"},
      {"1", "invalid type: integer `1`, expected struct SelectedRun"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_selected_run_json(c.input);
    ASSERT_FALSE(r);
    // The position is taken off before comparing, since it depends on the length of the box
    // documents around the edited member.
    EXPECT_EQ(doc_test::without_position(r.error().message), c.message);
  }
}

// The entry writers each write a key with its value, so they need an object that is already open.
// The caller begins and ends it.
TEST(SelectedRunTest, MemberWritersAndOptionalFieldReader) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  // Keys are sorted here too, and 2.0 keeps its fraction, so the number remains a float when it is
  // read again.
  serialize_selected_solution_entry(w, parse_tree(R"({"b":1,"a":[2.0]})"));
  serialize_selected_run_optional_entry(w, "analysis", std::nullopt);
  serialize_selected_run_optional_entry(w, "external", parse_tree(R"({"z":null,"y":"s"})"));
  w.end_object();
  EXPECT_EQ(out, R"({"solution":{"a":[2.0],"b":1},"analysis":null,"external":{"y":"s","z":null}})");

  // The result has two layers: the outer one tells whether reading worked and the inner one
  // whether a value is present. A null is a successful reading with nothing in it.
  auto none = read_whole(" null", deserialize_selected_run_optional_field);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = read_whole(R"([1,{"k":"v"}])", deserialize_selected_run_optional_field);
  ASSERT_TRUE(some);
  // The first star opens the result and the second the optional.
  EXPECT_EQ(**some, parse_tree(R"([1,{"k":"v"}])"));
  auto bad = read_whole("[1,", deserialize_selected_run_optional_field);
  ASSERT_FALSE(bad);
  EXPECT_EQ(doc_test::without_position(bad.error().message), "EOF while parsing a value");
}

}  // namespace
}  // namespace nesting
