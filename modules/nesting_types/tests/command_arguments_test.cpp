// Command arguments: the argument records read from call trees (defaults,
// strict and tolerant keys, array forms, widths, enumeration names), their
// round trips, and the argument lookup of the submit commands with the
// command layer's messages.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/commands/command_arguments_json.hpp"

namespace nesting {
namespace {

using Json = nlohmann::json;

// Checks that a reader refuses one input. The text itself must be well-formed JSON, since
// Json::parse throws on a syntax error before the reader runs. The error message is compared in
// full, so the wording and the order of the listed names are both pinned. T is deduced from the
// function pointer, and a failed ASSERT leaves only this helper, so the caller goes on with its
// next input.
template <class T>
void expect_value_error(JsonResult<T> (*read)(Json), const char* input, const std::string& message) {
  SCOPED_TRACE(input);
  auto r = read(Json::parse(input));
  ASSERT_FALSE(r) << "accepted";
  EXPECT_EQ(r.error().message, message);
}

// Sends the value through two separate paths, record to tree and back, then record to text and
// back. Each result is compared with the original, so T needs an equality operator. The ASSERT
// before each comparison keeps a failed result from being dereferenced.
template <class T>
void expect_round_trip(const T& value) {
  auto v = nesting::json::from_tree_with<nesting::json::Record<T>>(nesting::json::to_tree_with<nesting::json::Record<T>>(value));
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(*v, value);
  auto t = nesting::json::parse_document<nesting::json::Record<T>>(
      nesting::json::write_document<nesting::json::Record<T>>(value));
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, value);
}

TEST(CommandArgumentsTest, RecordsRoundTrip) {
  // 18446744073709551615 fits neither a signed 64-bit integer nor a double exactly, so a path that
  // goes through either type would change it and fail the comparison.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The quote inside the id has to be escaped when the text is written and restored when it is
  // read.
  expect_round_trip(SelectedSolveRequest{86400, ProjectFamily::Polygons, SolverAlgorithm::GuillotineBssf, "p\"1",
                                         SolveProfile::Strong, max});
  expect_round_trip(ProjectQuery{"ä b", true, max, std::nullopt, "name"});
  // The fourth member is unset in the value above and zero here; the two states must stay distinct
  // on both paths.
  expect_round_trip(ProjectQuery{"", false, 0, 0, ""});
  expect_round_trip(RunQuery{std::nullopt, std::nullopt, false, 0, std::nullopt});
  expect_round_trip(RunQuery{"job-1", "p", true, 9, 100});
  expect_round_trip(ProjectMetadataChange{});
  expect_round_trip(ProjectMetadataChange{"New\tname", false});
  expect_round_trip(GeometryImportReviewRequest{ImportFormat::DxfLwPolyline, "0\nSECTION\n", {1, 1000}});
  expect_round_trip(RandomOptions{std::numeric_limits<std::uint32_t>::max(), 12, {100, 200, 300},
                                  BoxRandomPreset::SmallParcels, std::nullopt, EntranceFace::YMin});
  expect_round_trip(RandomOptions{});
  expect_round_trip(IrregularRandomFactoryOptions{});
  expect_round_trip(IrregularRandomFactoryOptions{RandomFactoryPreset::Large, max, 1000, 2000, 32, 1, 20, 255, 10, max});
}

TEST(CommandArgumentsTest, SelectedSolveRequest) {
  // With time_limit_seconds left out the record holds 0. Inside this namespace json:: means
  // nesting::json, while Json is the alias for the nlohmann tree.
  auto r = json::from_tree<SelectedSolveRequest>(Json::parse(
      R"({"family":"boxes","algorithm":"baseline","project_id":"p","profile":"quick","seed":3})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (SelectedSolveRequest{0, ProjectFamily::Boxes, SolverAlgorithm::Baseline, "p", SolveProfile::Quick, 3}));

  // Naming the instantiation yields a function pointer, from which expect_value_error deduces its
  // record type.
  auto read = json::from_tree<SelectedSolveRequest>;
  // This record is strict: one extra key fails the read even though the rest is valid. The message
  // lists the accepted keys with the optional time_limit_seconds first.
  expect_value_error(read,
                     R"({"family":"boxes","algorithm":"baseline","project_id":"p","profile":"quick","seed":3,"x":1})",
                     "unknown field `x`, expected one of `time_limit_seconds`, `family`, `algorithm`, `project_id`, "
                     "`profile`, `seed`");
  // Leaving the key out gives 0, but an explicit null is refused. The submit commands differ here:
  // their timeLimitSeconds argument takes null as 0.
  expect_value_error(read,
                     R"({"time_limit_seconds":null,"family":"boxes","algorithm":"baseline","project_id":"p",)"
                     R"("profile":"quick","seed":3})",
                     "invalid type: null, expected u64");
  // An unknown name is answered with the full list of accepted names, so adding or reordering an
  // enumerator changes this text.
  expect_value_error(read,
                     R"({"family":"boxes","algorithm":"refined","project_id":"p","profile":"quick","seed":3})",
                     "unknown variant `refined`, expected one of `packing_solver`, `baseline`, `maxrects_bssf`, "
                     "`skyline_bottom_left`, `guillotine_bssf`");
  expect_value_error(read, R"({"algorithm":"baseline","project_id":"p","profile":"quick","seed":3})",
                     "missing field `family`");
  expect_value_error(read, R"({"family":"boxes","algorithm":"baseline","project_id":"p","profile":"quick"})",
                     "missing field `seed`");
  // Both elements would be valid values for the first two members, so it is the length alone that
  // fails. An array has to supply all 6 members, including the one an object may omit.
  expect_value_error(read, R"([5,"boxes"])", "invalid length 2, expected struct SelectedSolveRequest with 6 elements");
  expect_value_error(read, "null", "invalid type: null, expected struct SelectedSolveRequest");
}

TEST(CommandArgumentsTest, PageQueries) {
  // No key of a page query is required; an empty object equals a default-constructed query.
  auto q = json::from_tree<ProjectQuery>(Json::parse("{}"));
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(*q, ProjectQuery{});
  // Unlike the solve request, queries skip unknown keys, whatever their value. A null limit reads
  // as unset.
  auto q2 = json::from_tree<ProjectQuery>(Json::parse(R"({"limit":null,"offset":4,"unknown":[1]})"));
  ASSERT_TRUE(q2) << q2.error().message;
  EXPECT_EQ(q2->offset, 4u);
  EXPECT_FALSE(q2->limit);
  // A number in quotes is not converted.
  expect_value_error(json::from_tree<ProjectQuery>, R"({"offset":"5"})",
                     "invalid type: string \"5\", expected u64");
  // Null stands for "unset" only where the member is optional; archived is a plain boolean for the
  // reader, so null is a type error.
  expect_value_error(json::from_tree<ProjectQuery>, R"({"archived":null})",
                     "invalid type: null, expected a boolean");

  // Array form: elements go to the members by position, and null in the second place leaves that
  // member unset.
  auto r = json::from_tree<RunQuery>(Json::parse(R"(["job-1",null,true,2,10])"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (RunQuery{"job-1", std::nullopt, true, 2, 10}));
  // An object may leave members out, but an array may not: 4 of 5 elements is too short even
  // though the fifth member is optional.
  expect_value_error(json::from_tree<RunQuery>, R"(["job-1",null,true,2])",
                     "invalid length 4, expected struct RunQuery with 5 elements");
  // Surplus elements are refused with a different wording from missing ones, so the two length
  // errors need separate expectations.
  expect_value_error(json::from_tree<RunQuery>, R"(["job-1",null,true,2,10,1])",
                     "invalid length 6, expected fewer elements in array");
  auto empty = json::from_tree<RunQuery>(Json::parse("{}"));
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, RunQuery{});

  // The command layer's wrapping of a query whose offset is a string.
  auto wrapped = read_argument<nesting::json::Record<ProjectQuery>>(Json::parse(R"({"query":{"offset":"x"}})"),
                                                                    "project_page", "query");
  ASSERT_FALSE(wrapped);
  // The command layer puts the argument key and the command name in front and leaves the reader's
  // own message unchanged after the colon.
  EXPECT_EQ(wrapped.error().message,
            "invalid args `query` for command `project_page`: invalid type: string \"x\", expected u64");
}

TEST(CommandArgumentsTest, MetadataChangeAndImportRequest) {
  auto c = json::from_tree<ProjectMetadataChange>(Json::parse("{}"));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_FALSE(c->name);
  EXPECT_FALSE(c->archived);
  expect_value_error(json::from_tree<ProjectMetadataChange>, R"({"archived":"yes"})",
                     "invalid type: string \"yes\", expected a boolean");

  // An enumeration may also be given as an object whose single key is the name and whose value is
  // null. The extra key note is skipped, so this record is tolerant as well.
  auto g = json::from_tree<GeometryImportReviewRequest>(Json::parse(
      R"({"format":{"svg_polygon":null},"content":"<svg/>","coordinate_scale":[1,2],"note":1})"));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(*g, (GeometryImportReviewRequest{ImportFormat::SvgPolygon, "<svg/>", {1, 2}}));
  expect_value_error(json::from_tree<GeometryImportReviewRequest>,
                     R"({"format":"svg_polygon","coordinate_scale":[1,2]})", "missing field `content`");
  // With exactly two accepted names the message joins them with "or"; longer lists use "expected
  // one of".
  expect_value_error(json::from_tree<GeometryImportReviewRequest>,
                     R"({"format":"svg","content":"","coordinate_scale":[1,2]})",
                     "unknown variant `svg`, expected `svg_polygon` or `dxf_lw_polyline`");
}

TEST(CommandArgumentsTest, RandomOptions) {
  // The absent scenario falls back to Legacy and the absent type_count stays unset. For entrance,
  // an explicit null has the same effect as leaving the key out.
  auto r = json::from_tree<RandomOptions>(
      Json::parse(R"({"seed":1,"item_count":10,"container":{"x":1,"y":2,"z":3},"entrance":null})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (RandomOptions{1, 10, {1, 2, 3}, BoxRandomPreset::Legacy, std::nullopt, std::nullopt}));
  auto read = json::from_tree<RandomOptions>;
  expect_value_error(read, R"({"seed":1,"item_count":10})", "missing field `container`");
  // The container is given as an array here and as an object above; both forms are read as x, y,
  // z. The failure comes from the extra key alone.
  expect_value_error(read, R"({"seed":1,"item_count":10,"container":[1,2,3],"colour":"red"})",
                     "unknown field `colour`, expected one of `seed`, `item_count`, `container`, `scenario`, "
                     "`type_count`, `entrance`");
  // 4294967296 is 2^32, one more than the largest u32, which the round trip above covers. The
  // number is refused, not wrapped to 0.
  expect_value_error(read, R"({"seed":4294967296,"item_count":10,"container":[1,2,3]})",
                     "invalid value: integer `4294967296`, expected u32");
  // A negative integer counts as a bad value, not a bad type, so the message says "invalid value".
  expect_value_error(read, R"({"seed":1,"item_count":-1,"container":[1,2,3]})",
                     "invalid value: integer `-1`, expected usize");
  expect_value_error(read, R"({"seed":1,"item_count":1,"container":[1,2,3],"scenario":"big"})",
                     "unknown variant `big`, expected one of `legacy`, `mixed`, `repeated`, `small_parcels`");
  expect_value_error(read, R"({"seed":1,"item_count":1,"container":[1,2,3],"entrance":"top"})",
                     "unknown variant `top`, expected one of `x_max`, `x_min`, `y_max`, `y_min`");
  // Strictness also holds inside the nested container, and the message then lists the container's
  // keys instead of those of the options.
  expect_value_error(read, R"({"seed":1,"item_count":1,"container":{"x":1,"y":2,"z":3,"w":4}})",
                     "unknown field `w`, expected one of `x`, `y`, `z`");
  EXPECT_EQ(json::enum_name(BoxRandomPreset::SmallParcels), "small_parcels");
  auto preset = json::from_tree<BoxRandomPreset>(Json::parse(R"({"mixed":null})"));
  ASSERT_TRUE(preset) << preset.error().message;
  EXPECT_EQ(*preset, BoxRandomPreset::Mixed);
}

TEST(CommandArgumentsTest, IrregularRandomFactoryOptions) {
  // An empty array is accepted here as well as an empty object, unlike RunQuery, whose array form
  // must be complete.
  for (const char* input : {"{}", "[]"}) {
    auto r = json::from_tree<IrregularRandomFactoryOptions>(Json::parse(input));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, IrregularRandomFactoryOptions{});
  }
  // A short array fills the members from the front and leaves the rest at their defaults. Null in
  // third place leaves stock_width unset while 700 still lands in stock_height.
  auto partial = json::from_tree<IrregularRandomFactoryOptions>(Json::parse(R"(["medium",5,null,700])"));
  ASSERT_TRUE(partial) << partial.error().message;
  EXPECT_EQ(partial->preset, RandomFactoryPreset::Medium);
  EXPECT_EQ(partial->seed, 5u);
  EXPECT_FALSE(partial->stock_width);
  EXPECT_EQ(partial->stock_height, 700u);
  auto read = json::from_tree<IrregularRandomFactoryOptions>;
  // 256 is one above the u8 maximum of 255, the value the round trip uses as the accepted edge.
  expect_value_error(read, R"({"concave_percent":256})", "invalid value: integer `256`, expected u8");
  expect_value_error(read, R"({"quantity_max":4294967296})", "invalid value: integer `4294967296`, expected u32");
  // A fraction is a type error, whereas an integer out of range is a value error; the two wordings
  // must not be merged.
  expect_value_error(read, R"({"part_type_count":1.5})", "invalid type: floating point `1.5`, expected usize");
  // The seed has a default when absent, but null does not select it.
  expect_value_error(read, R"({"seed":null})", "invalid type: null, expected u64");
  expect_value_error(read, R"({"preset":"tiny"})", "unknown variant `tiny`, expected one of `small`, `medium`, `large`");
}

TEST(CommandArgumentsTest, WasteObjectiveArgument) {
  // Unknown keys are skipped, and zero minimums are accepted by the reader even with the remnant
  // objective.
  auto w = json::from_tree<WasteOptimization>(
      Json::parse(R"({"objective":"reusable_remnant","minimum_reusable_width":0,"minimum_reusable_height":0,"x":1})"));
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(*w, (WasteOptimization{WasteObjective::ReusableRemnant, 0, 0}));
  auto read = json::from_tree<WasteOptimization>;
  expect_value_error(read, R"({"minimum_reusable_width":0,"minimum_reusable_height":0})", "missing field `objective`");
  // The objective that is not about remnants still needs both minimums; no default is filled in.
  expect_value_error(read, R"({"objective":"minimum_material","minimum_reusable_width":0})",
                     "missing field `minimum_reusable_height`");
  expect_value_error(read, R"({"objective":"x","minimum_reusable_width":0,"minimum_reusable_height":0})",
                     "unknown variant `x`, expected `minimum_material` or `reusable_remnant`");
}

// A valid call that the cases below alter one member at a time. Argument keys are in camel case,
// while the keys inside wasteOptimization keep the record's snake case. timeLimitSeconds is left
// out so that its default can be tested.
const char* kSubmitJob =
    R"({"projectId":"p","profile":"standard","seed":9,"remnantIds":["r"],)"
    R"("wasteOptimization":{"objective":"minimum_material","minimum_reusable_width":1,"minimum_reusable_height":2}})";

TEST(CommandArgumentsTest, SubmitJobArguments) {
  Json call = Json::parse(kSubmitJob);
  auto a = read_submit_job_arguments(call);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(*a, (SubmitJobArguments{"p", SolveProfile::Standard, 9, {"r"}, {WasteObjective::MinimumMaterial, 1, 2}, 0}));
  // A null time limit is read like an absent one, giving 0.
  call["timeLimitSeconds"] = nullptr;
  ASSERT_TRUE(read_submit_job_arguments(call));
  EXPECT_EQ(read_submit_job_arguments(call)->time_limit_seconds, 0u);
  call["timeLimitSeconds"] = 86401;
  EXPECT_EQ(read_submit_job_arguments(call)->time_limit_seconds, 86401u);  // the range is the service's check
  // Extra call arguments are skipped, not refused.
  call["ignored"] = "x";
  EXPECT_TRUE(read_submit_job_arguments(call));

  // One change to the valid call with the complete message it must cause. As a null value means
  // removal, a member present with JSON null cannot be expressed here and is tested separately
  // after the loop.
  struct Case {
    const char* member;
    Json value;  // null: remove the member
    const char* message;
  };
  // The cases separate a missing key, which has its own sentence, from a present but unreadable
  // value, which gets the "invalid args" prefix. The "Strong" case shows that names are matched
  // with their exact letter case.
  const std::vector<Case> cases = {
      {"projectId", Json(), "command submit_job missing required key projectId"},
      {"projectId", Json(5), "invalid args `projectId` for command `submit_job`: invalid type: integer `5`, expected a string"},
      {"remnantIds", Json(), "command submit_job missing required key remnantIds"},
      {"seed", Json(-1), "invalid args `seed` for command `submit_job`: invalid value: integer `-1`, expected u64"},
      {"seed", Json(1.5),
       "invalid args `seed` for command `submit_job`: invalid type: floating point `1.5`, expected u64"},
      {"profile", Json("Strong"),
       "invalid args `profile` for command `submit_job`: unknown variant `Strong`, expected one of `quick`, "
       "`standard`, `strong`"},
      {"timeLimitSeconds", Json(-1),
       "invalid args `timeLimitSeconds` for command `submit_job`: invalid value: integer `-1`, expected u64"},
      {"wasteOptimization", Json::object(),
       "invalid args `wasteOptimization` for command `submit_job`: missing field `objective`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // Parsed afresh on each pass so that one case's change does not carry over into the next.
    Json bad = Json::parse(kSubmitJob);
    if (c.value.is_null()) bad.erase(c.member); else bad[c.member] = c.value;
    auto r = read_submit_job_arguments(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // The first failing argument in the command's order is reported.
  Json two = Json::parse(kSubmitJob);
  // Both values have the wrong type. The profile is read before the seed, so only the profile's
  // message is returned, although the seed was altered first here.
  two["seed"] = "x";
  two["profile"] = 1;
  EXPECT_EQ(read_submit_job_arguments(two).error().message,
            "invalid args `profile` for command `submit_job`: invalid type: integer `1`, expected string or map");
  Json required_null = Json::parse(kSubmitJob);
  // A required key that is present with null is a type error, not a missing key.
  required_null["projectId"] = nullptr;
  EXPECT_EQ(read_submit_job_arguments(required_null).error().message,
            "invalid args `projectId` for command `submit_job`: invalid type: null, expected a string");
}

TEST(CommandArgumentsTest, SubmitIrregularAndBoxArguments) {
  auto i = read_submit_irregular_job_arguments(Json::parse(R"({"projectId":"p","profile":"quick","seed":1,"timeLimitSeconds":60})"));
  ASSERT_TRUE(i) << i.error().message;
  EXPECT_EQ(*i, (SubmitIrregularJobArguments{"p", SolveProfile::Quick, 1, 60}));
  // The missing key message carries the name of the command being read, so each submit reader has
  // to pass its own name.
  EXPECT_EQ(read_submit_irregular_job_arguments(Json::parse(R"({"projectId":"p","profile":"quick"})")).error().message,
            "command submit_irregular_job missing required key seed");

  // Without the two optional arguments the comparison flag is false and the time limit 0.
  auto b = read_submit_box_job_arguments(Json::parse(R"({"projectId":"p","profile":"strong","seed":2})"));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(*b, (SubmitBoxJobArguments{"p", SolveProfile::Strong, 2, false, 0}));
  auto b2 = read_submit_box_job_arguments(
      Json::parse(R"({"projectId":"p","profile":"strong","seed":2,"comparePackingSolver":true,"timeLimitSeconds":null})"));
  ASSERT_TRUE(b2) << b2.error().message;
  EXPECT_TRUE(b2->compare_packing_solver);
  // The flag takes only a JSON boolean; the string "yes" is not converted.
  EXPECT_EQ(read_submit_box_job_arguments(
                Json::parse(R"({"projectId":"p","profile":"strong","seed":2,"comparePackingSolver":"yes"})"))
                .error()
                .message,
            "invalid args `comparePackingSolver` for command `submit_box_job`: invalid type: string \"yes\", "
            "expected a boolean");
  // Arguments are looked up by key, so an array has none of them and the first required key is
  // reported as missing. The positional form of the records does not apply at this level.
  EXPECT_EQ(read_submit_box_job_arguments(Json::array()).error().message,
            "command submit_box_job missing required key projectId");
}

}  // namespace
}  // namespace nesting
