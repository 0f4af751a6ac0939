// Stored box job results and box external runs: exact texts and key orders,
// round trips over representative documents, defaults of older documents,
// the array forms, the collection members (native modes, operator family
// map) and the reader messages.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/json/writer.hpp"
#include "nesting_types/boxes/box_job_result_json.hpp"

namespace nesting {
namespace {

using doc_test::parse_tree;
using doc_test::read_whole;
using Ptr = nlohmann::json::json_pointer;

// This value fits neither a signed 64-bit integer nor, exactly, a double, so a counter that takes
// such a detour does not survive the round trip.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

BoxProject small_project() {
  BoxProject p;
  p.schema_version = 1;
  p.problem_family = "box_3d";
  p.unit = "mm";
  p.id = "p";
  p.items = {BoxItem{"a", "A", {1, 2, 3}, 2, 5, {BoxOrientation::Xyz}}};
  p.containers = {ContainerType{"c", {10, 10, 10}, 1, 7, 100}};
  return p;
}

// The algorithm name is a parameter so that the baseline, refined and external results differ, and
// a mix-up between them shows in a comparison.
BoxResult small_result(const std::string& algorithm) {
  BoxResult r;
  r.schema_version = 1;
  r.problem_family = "box_3d";
  r.project_id = "p";
  r.algorithm = algorithm;
  r.complete = true;
  r.containers = {PackedContainer{"c", 0, {BoxPlacement{ItemRef{"a", 0}, BoxOrientation::Yxz, {0, 0, 0}}}}};
  // The figures agree with the two records they describe: the item of 1 x 2 x 3 has volume 6, the
  // container of 10 x 10 x 10 has 1000, which leaves 994 unused, and 6 of 1000 is 6000 parts per
  // million.
  r.metrics = PackingMetrics{1, 1, 1, 7, 6, 1000, 994, 900, 100, 6, 5, 6000};
  r.validation = ValidationReport{true, {}};
  return r;
}

// Neighbouring counters have different values and neighbouring flags alternate between false and
// true, so exchanging two adjacent members changes both the text and the record. The search member
// keeps its defaults, which the exact text test and the tests of absent members rely on.
PackingOutput small_output() {
  PackingOutput o;
  o.project = small_project();
  o.baseline = small_result("extreme_points");
  o.refined = small_result("veltrix_refined_box");
  o.profile = SolveProfile::Standard;
  o.seed = 42;
  o.progress = PackingProgress{10, 8, 3};
  o.candidate_states = 4;
  o.local_search_evaluations = 5;
  o.runtime_ms = 123;
  o.cancelled = false;
  o.budget_exhausted = true;
  o.time_limit_reached = false;
  o.primary_objective_certified = true;
  return o;
}

BoxExternalRun small_run() {
  BoxExternalRun run;
  run.result = small_result("packingsolver_box");
  run.runtime_ms = 55;
  run.time_limit_seconds = 30;
  // Set to true because an absent member reads as false; the defaults test can then tell a default
  // from a value that was kept. The two strings at the end are non-empty for the same reason.
  run.time_limit_reached = true;
  // Filler hex digits in the usual lengths: 40 for the commit id and 64 for a SHA-256 digest.
  run.upstream_commit = std::string(40, 'a');
  run.executable_sha256 = std::string(64, 'b');
  run.certificate_sha256 = std::string(64, 'c');
  run.support_semantics = "full_base; checked after the search";
  run.native_objective = "bin-packing-with-leftovers";
  run.optimization_mode = "anytime / tree search";
  return run;
}

std::string text_of(const BoxJobResult& r) {
  std::string out;
  write_box_job_result_json(r, out);
  return out;
}

// The text of diagnostics in which all 23 members have their defaults, in the order the writer
// uses. Zero counters and empty collections are written out, so a member added to the record must
// be added here at the same position.
const char* kEmptySearch =
    R"({"native_calls":0,"native_modes":[0,0,0,0,0,0],"native_max_width":0,"native_expanded_nodes":0,)"
    R"("native_children":0,"native_support_rejections":0,"native_candidates":0,"native_improvements":0,)"
    R"("native_errors":[],"native_runtime_ms":0,"recombined_layouts":0,"completed_profile_stages":0,)"
    R"("stage_metrics":[],"operator_family_evaluations":{},"iterations":0,"kicks":0,"repair_calls":0,)"
    R"("recombination_calls":0,"learning_order_changes":0,"learning_key_entries":0,"distinct_layouts":0,)"
    R"("seed_decodes":0,"local_decodes":0})";

TEST(BoxJobResultTest, ExactTextWithoutComparisonRun) {
  BoxJobResult r{small_output(), std::nullopt, std::nullopt};
  // The project and the two results are rendered by their own codecs and spliced into the expected
  // text. This test therefore fixes the keys and order of the job and output records, while a
  // change inside a nested document alters both sides alike.
  std::string project;
  write_box_project_json(r.output.project, project);
  std::string baseline;
  {
    json::JsonWriter w(baseline);
    json::Record<BoxResult>::write(w, r.output.baseline);
  }
  std::string refined;
  {
    json::JsonWriter w(refined);
    json::Record<BoxResult>::write(w, r.output.refined);
  }
  // The two comparison members are written as null when they hold nothing; they are not left out.
  // The checks after the read show that null turns back into an empty optional.
  EXPECT_EQ(text_of(r), R"({"output":{"project":)" + project + R"(,"baseline":)" + baseline + R"(,"refined":)" +
                            refined +
                            R"(,"profile":"standard","seed":42,"progress":{"decoder_evaluations":10,)"
                            R"("feasible_evaluations":8,"cache_hits":3},"candidate_states":4,)"
                            R"("local_search_evaluations":5,"runtime_ms":123,"cancelled":false,)"
                            R"("budget_exhausted":true,"time_limit_reached":false,)"
                            R"("primary_objective_certified":true,"search":)" +
                            kEmptySearch + R"(},"packing_solver":null,"packing_solver_error":null})");
  auto back = parse_box_job_result_json(text_of(r));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->packing_solver);
  EXPECT_FALSE(back->packing_solver_error);
  EXPECT_EQ(*back, r);
}

TEST(BoxJobResultTest, MemberWriters) {
  std::string out;
  json::JsonWriter w(out);
  // Each of these writers adds a key and its value to an object that is already open, so the
  // caller supplies the braces and several members can follow one another.
  w.begin_object();
  serialize_packing_progress(w, PackingProgress{1, 2, 3});
  serialize_packing_search_diagnostics(w, PackingSearchDiagnostics{});
  serialize_stage_metrics(w, {});
  // The entries are given as b, a, B and come out as B, a, b: keys are ordered by byte, and
  // capital letters precede small ones.
  serialize_operator_family_evaluations(w, {{"b", 2}, {"a", 1}, {"B", 3}});
  w.end_object();
  EXPECT_EQ(out, R"({"progress":{"decoder_evaluations":1,"feasible_evaluations":2,"cache_hits":3},"search":)" +
                     std::string(kEmptySearch) +
                     R"(,"stage_metrics":[],"operator_family_evaluations":{"B":3,"a":1,"b":2}})");
}

// The job records cover the combinations of the two optional members: neither, the run alone, the
// error alone, and both. The last one also fills the search diagnostics and takes several counters
// to their maximum.
std::vector<BoxJobResult> representative_results() {
  std::vector<BoxJobResult> results;
  results.push_back(BoxJobResult{});
  results.push_back(BoxJobResult{small_output(), small_run(), std::nullopt});
  // The error text holds quotes and a tab, which need escapes in JSON, and a two-byte UTF-8
  // character, which must come back unchanged.
  results.push_back(BoxJobResult{small_output(), std::nullopt, "box executable not available: \"x\"\t\xc3\xa9"});
  PackingOutput full = small_output();
  full.project.entrance = EntranceFace::YMin;
  full.project.support = SupportPartialBase{60};
  full.profile = SolveProfile::Strong;
  full.seed = kU64Max;
  full.progress = PackingProgress{kU64Max, kU64Max, kU64Max};
  full.candidate_states = kU64Max;
  full.runtime_ms = kU64Max;
  full.cancelled = true;
  full.time_limit_reached = true;
  auto& s = full.search;
  s.native_calls = 1;
  // Six different values show that positions are kept, and the maximum in the last slot checks the
  // range of an array element.
  s.native_modes = {1, 2, 3, 4, 5, kU64Max};
  s.native_max_width = 3;
  s.native_expanded_nodes = 4;
  s.native_children = kU64Max;
  s.native_support_rejections = 6;
  s.native_candidates = 7;
  s.native_improvements = 8;
  // The empty string in the middle must remain an element of its own, so that the list still has
  // three entries after reading.
  s.native_errors = {"width 3 failed", "", "tab\t\"quoted\""};
  s.native_runtime_ms = 9;
  s.recombined_layouts = 10;
  s.completed_profile_stages = 11;
  s.stage_metrics = {small_result("x").metrics, PackingMetrics{}};
  // The empty string and a non-ASCII string are valid map keys, and the entry with count 0 must be
  // kept as well.
  s.operator_family_evaluations = {{"swap", 3}, {"insert", kU64Max}, {"\xc3\xa9", 1}, {"", 0}};
  s.iterations = 12;
  s.kicks = 13;
  s.repair_calls = 14;
  s.recombination_calls = 15;
  s.learning_order_changes = 16;
  s.learning_key_entries = 17;
  s.distinct_layouts = 18;
  s.seed_decodes = 19;
  s.local_decodes = 20;
  BoxExternalRun run = small_run();
  run.time_limit_reached = false;
  run.native_objective.clear();
  run.optimization_mode.clear();
  run.result.containers.clear();
  // The fixture sets this optional to 100; clearing it checks that an absent volume is read back
  // as absent and not as 0.
  run.result.metrics.entrance_free_volume.reset();
  results.push_back(BoxJobResult{full, run, "both"});
  return results;
}

TEST(BoxJobResultTest, RoundTrips) {
  for (const auto& r : representative_results()) {
    const std::string text = text_of(r);
    SCOPED_TRACE(text);
    auto back = parse_box_job_result_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, r);
    // Equal records could still be written differently, so the second text is compared byte for
    // byte with the first.
    EXPECT_EQ(text_of(*back), text);
    // Keys in another order (sorted through a tree) read to the same record.
    auto sorted = parse_box_job_result_json(json::write_json_tree(parse_tree(text)));
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(*sorted, r);
  }
}

TEST(BoxJobResultTest, InvalidUtf8IsReplacedAndTheDocumentReadsBack) {
  // Neither 0xff nor 0xfe can occur in UTF-8, and each is replaced separately, which is why two
  // replacement characters (bytes ef bf bd) are expected below.
  BoxJobResult r{small_output(), small_run(), "failed: \xff\xfe"};
  // 0xc3 starts a two-byte character that never ends here, and the string closes after it; one
  // replacement character takes its place.
  r.output.search.native_errors = {"bad \xc3"};
  r.output.search.operator_family_evaluations = {{"op\x80", 1}};
  r.packing_solver->support_semantics = "\xe2\x82";
  const std::string text = text_of(r);
  auto back = parse_box_job_result_json(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back->packing_solver_error, "failed: \xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(back->output.search.native_errors[0], "bad \xef\xbf\xbd");
  EXPECT_EQ(back->output.search.operator_family_evaluations.count("op\xef\xbf\xbd"), 1u);
  // The record read back differs from r, because the replaced bytes are lost, so the texts are
  // compared instead. Writing again must change nothing, since the strings are valid UTF-8 after
  // the first pass.
  EXPECT_EQ(text_of(*back), text);
}

// The base document of the edits below. It contains an external run, so paths under
// /packing_solver lead to an existing object.
std::string document_text() { return text_of(BoxJobResult{small_output(), small_run(), std::nullopt}); }

// The path is a JSON pointer and the value is JSON text, so a string needs its own quotes.
// Assigning through the pointer replaces an existing member or adds a missing last one, which is
// how the cases with /extra insert an unknown key.
std::string with_path(const std::string& path, const std::string& value) {
  nlohmann::json doc = parse_tree(document_text());
  doc[Ptr(path)] = parse_tree(value);
  return json::write_json_tree(doc);
}
// The parent is a JSON pointer to an existing object, while the key is a plain member name without
// a slash.
std::string without_path(const std::string& parent, const std::string& key) {
  nlohmann::json doc = parse_tree(document_text());
  doc[Ptr(parent)].erase(key);
  return json::write_json_tree(doc);
}
// Builds a document whose output is in array form with its first n elements. The array form
// assigns by position, so the key list must follow the field order of the output record. It has 14
// names, and n must not exceed that.
std::string output_array(std::size_t n) {
  nlohmann::json out = parse_tree(document_text())["output"];
  nlohmann::json arr = nlohmann::json::array();
  const char* keys[] = {"project", "baseline",   "refined",          "profile",
                        "seed",    "progress",   "candidate_states", "local_search_evaluations",
                        "runtime_ms", "cancelled", "budget_exhausted", "time_limit_reached",
                        "primary_objective_certified", "search"};
  for (std::size_t i = 0; i < n; ++i) arr.push_back(out[keys[i]]);
  return json::write_json_tree(nlohmann::json{{"output", arr}});
}

// The document with an unknown key whose value is `levels` nested arrays.
std::string with_extra_nesting(int levels) {
  // The extra member goes in front of the others: substr(1) drops the opening brace, which the
  // prefix has already written. With 2 levels the text begins {"extra":[[]],"output":. The
  // document object adds one level of its own, so 126 arrays reach a depth of 127.
  return R"({"extra":)" + std::string(levels, '[') + std::string(levels, ']') + "," + document_text().substr(1);
}

TEST(BoxJobResultTest, DefaultsAndTolerance) {
  // Only `output`: both comparison members absent.
  nlohmann::json doc = parse_tree(document_text());
  doc.erase("packing_solver");
  doc.erase("packing_solver_error");
  // With both members erased the text differs from one with nulls, yet it must read to the same
  // empty optionals.
  auto bare = parse_box_job_result_json(doc.dump());
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->packing_solver);
  EXPECT_FALSE(bare->packing_solver_error);
  EXPECT_EQ(bare->output, small_output());

  // An older output without time_limit_reached and search.
  doc = parse_tree(document_text());
  doc["output"].erase("search");
  doc["output"].erase("time_limit_reached");
  auto older = parse_box_job_result_json(doc.dump());
  ASSERT_TRUE(older) << older.error().message;
  EXPECT_FALSE(older->output.time_limit_reached);
  EXPECT_EQ(older->output.search, PackingSearchDiagnostics{});

  struct Case {
    std::string input;
    PackingSearchDiagnostics search;
  };
  PackingSearchDiagnostics ordered;
  ordered.operator_family_evaluations = {{"a", 1}, {"b", 5}};
  PackingSearchDiagnostics short_array;
  short_array.native_calls = 3;
  // The two members set here are the first two of the record, matching the two elements of the
  // array case [3,[0,1,0,0,0,2]]; the other 21 fields keep their defaults.
  short_array.native_modes = {0, 1, 0, 0, 0, 2};
  const std::vector<Case> cases = {
      {with_path("/output/search", "{}"), PackingSearchDiagnostics{}},
      {with_path("/output/search", "[]"), PackingSearchDiagnostics{}},
      {with_path("/output/search", R"({"native_modes":[0,0,0,0,0,0],"unknown":{"x":[1]}})"),
       PackingSearchDiagnostics{}},
      {with_path("/output/search", R"({"operator_family_evaluations":{"b":2,"a":1,"b":5}})"), ordered},
      {with_path("/output/search", "[3,[0,1,0,0,0,2]]"), short_array},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_box_job_result_json(c.input);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output.search, c.search);
  }
  // The map written back lists a before b.
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  serialize_operator_family_evaluations(w, ordered.operator_family_evaluations);
  w.end_object();
  EXPECT_EQ(out, R"({"operator_family_evaluations":{"a":1,"b":5}})");

  // Unknown keys are skipped in the job records and the external run.
  for (const auto& path : {"/extra", "/output/extra", "/output/progress/extra", "/packing_solver/extra"}) {
    auto r = parse_box_job_result_json(with_path(path, R"({"any":[1,"x",null]})"));
    ASSERT_TRUE(r) << path << ": " << r.error().message;
    // Equality with the unedited document shows that the nested value was skipped whole and that
    // the members after it were still read.
    EXPECT_EQ(*r, (BoxJobResult{small_output(), small_run(), std::nullopt}));
  }

  // The document object and 126 arrays make the deepest nesting that reads.
  auto deepest = parse_box_job_result_json(with_extra_nesting(126));
  ASSERT_TRUE(deepest) << deepest.error().message;

  // Array forms.
  auto two = parse_box_job_result_json(json::write_json_tree(nlohmann::json::array({doc["output"], nullptr})));
  // The first element is the output from the older form above, still without search and
  // time_limit_reached, and the second is a null run. The error text has no element and defaults
  // to absent.
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_FALSE(two->packing_solver);
  // Thirteen elements stop just before search, the last field, which may be missing; the fixture
  // has default diagnostics, so the result is the same as with all fourteen.
  auto thirteen = parse_box_job_result_json(output_array(13));
  ASSERT_TRUE(thirteen) << thirteen.error().message;
  EXPECT_EQ(thirteen->output, small_output());
  auto fourteen = parse_box_job_result_json(output_array(14));
  ASSERT_TRUE(fourteen) << fourteen.error().message;
  EXPECT_EQ(fourteen->output, small_output());
}

TEST(BoxJobResultTest, ExternalRunDefaultsAndValueForm) {
  nlohmann::json run = parse_tree(json::write_document<json::Record<BoxExternalRun>>(small_run()));
  run.erase("time_limit_reached");
  run.erase("native_objective");
  run.erase("optimization_mode");
  auto r = read_whole(run.dump(), deserialize_box_external_run);
  ASSERT_TRUE(r) << r.error().message;
  // The member may be null, so the reader returns an optional inside its result: success of the
  // read and presence of a run are two separate checks, and the value is reached with two
  // dereferences.
  ASSERT_TRUE(r->has_value());
  BoxExternalRun expected = small_run();
  expected.time_limit_reached = false;
  expected.native_objective.clear();
  expected.optimization_mode.clear();
  EXPECT_EQ(**r, expected);
  const std::string written = json::write_document<json::Record<BoxExternalRun>>(**r);
  // The three members erased above are written again with their defaults, so the text has all ten
  // keys.
  EXPECT_EQ(parse_tree(written).size(), 10u);
  EXPECT_EQ(written.rfind(R"({"result":{"schema_version":1,)", 0), 0u) << written;
  EXPECT_NE(written.find(R"(,"runtime_ms":55,"time_limit_seconds":30,"time_limit_reached":false,"upstream_commit":)"),
            std::string::npos);
  EXPECT_NE(written.find(R"(,"native_objective":"","optimization_mode":""})"), std::string::npos);

  auto none = read_whole(" null ", deserialize_box_external_run);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Array of 8: the two trailing strings default.
  nlohmann::json full = parse_tree(json::write_document<json::Record<BoxExternalRun>>(small_run()));
  // The elements follow the field order of the run: result, the two times, the flag, the commit,
  // the two digests and the support text.
  nlohmann::json arr = nlohmann::json::array(
      {full["result"], 55, 30, true, full["upstream_commit"], full["executable_sha256"], full["certificate_sha256"],
       full["support_semantics"]});
  auto eight = read_whole(arr.dump(), deserialize_box_external_run);
  ASSERT_TRUE(eight) << eight.error().message;
  EXPECT_EQ((*eight)->native_objective, "");
  EXPECT_EQ((*eight)->optimization_mode, "");
  EXPECT_EQ((*eight)->support_semantics, small_run().support_semantics);

  // The value form lists its keys in byte order when written as text.
  const std::string value_text = json::write_json_tree(box_external_run_to_value(small_run()));
  EXPECT_EQ(value_text.rfind(R"({"certificate_sha256":)", 0), 0u) << value_text;
  // The closing brace directly after the commit shows that upstream_commit is the last key in byte
  // order, although the record writer puts it in the middle.
  EXPECT_NE(value_text.find(R"("time_limit_seconds":30,"upstream_commit":")" + std::string(40, 'a') + "\"}"),
            std::string::npos)
      << value_text;
  EXPECT_NE(value_text.find(R"("result":{"algorithm":"packingsolver_box","complete":true,)"), std::string::npos);
  auto from_value = read_whole(value_text, deserialize_box_external_run);
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(**from_value, small_run());
}

TEST(BoxJobResultTest, ReaderMessages) {
  // The box result rejects unknown keys and lists the known ones in the message, unlike the job,
  // output, progress and run records, which skip them. The list is shared by the cases for the
  // baseline and the external result.
  const std::string box_keys =
      "one of `schema_version`, `problem_family`, `project_id`, `algorithm`, `complete`, `containers`, "
      "`unplaced`, `metrics`, `validation`";
  struct Case {
    std::string input;
    std::string message;
  };
  // In the array form the reported length is the index of the first required field that has no
  // element. With 11 elements, index 11 (time_limit_reached) may default, but index 12
  // (primary_objective_certified) may not, so the message says 12; with 3 elements, index 3
  // (profile) is already required. Elements beyond the last field give trailing characters instead
  // of a length. In the case with output given twice, the first value already has the wrong type,
  // so the repeated key is not reached.
  const std::vector<Case> cases = {
      {"{}", "missing field `output`"},
      {"[]", "invalid length 0, expected struct BoxJobResult with 3 elements"},
      {"null", "invalid type: unit value, expected struct BoxJobResult"},
      {with_path("/output", "null"), "invalid type: unit value, expected struct PackingOutput"},
      {with_path("/packing_solver", R"("x")"), "invalid type: string \"x\", expected struct BoxExternalRun"},
      {with_path("/packing_solver_error", "1"), "invalid type: integer `1`, expected a string"},
      {without_path("/output", "seed"), "missing field `seed`"},
      {without_path("/output", "project"), "missing field `project`"},
      {without_path("/output", "primary_objective_certified"), "missing field `primary_objective_certified`"},
      {without_path("/output/progress", "cache_hits"), "missing field `cache_hits`"},
      {without_path("/packing_solver", "support_semantics"), "missing field `support_semantics`"},
      {without_path("/packing_solver", "result"), "missing field `result`"},
      {with_path("/output/seed", "-1"), "invalid value: integer `-1`, expected u64"},
      {with_path("/output/candidate_states", "-1"), "invalid value: integer `-1`, expected usize"},
      {with_path("/packing_solver/runtime_ms", "-1"), "invalid value: integer `-1`, expected u64"},
      {with_path("/output/profile", R"("Strong")"), "unknown variant `Strong`, expected one of `quick`, `standard`, `strong`"},
      {with_path("/output/search", "null"), "invalid type: unit value, expected struct PackingSearchDiagnostics"},
      {with_path("/output/search/kicks", "null"), "invalid type: unit value, expected usize"},
      {with_path("/output/search/native_modes", "[0,0,0,0,0]"), "invalid length 5, expected an array of length 6"},
      {with_path("/output/search/native_modes", "[0,0,0,0,0,0,0]"), "trailing characters"},
      {with_path("/output/search/native_modes", "{}"), "invalid type: map, expected an array of length 6"},
      {with_path("/output/search/operator_family_evaluations", "[]"), "invalid type: sequence, expected a map"},
      {with_path("/output/search/operator_family_evaluations", R"({"a":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {with_path("/output/search/native_errors", R"("e")"), "invalid type: string \"e\", expected a sequence"},
      {with_path("/output/search/stage_metrics", R"([{"packed":1}])"),
       "unknown field `packed`, expected one of `packed_items`, `requested_items`, `used_containers`, "
       "`cost_micros`, `packed_volume`, `container_volume`, `unused_volume`, `guaranteed_free_volume`, "
       "`entrance_free_volume`, `occupied_extent_volume`, `packed_weight_grams`, `utilization_ppm`"},
      {with_path("/output/baseline/extra", "null"), "unknown field `extra`, expected " + box_keys},
      {with_path("/packing_solver/result/extra", "1"), "unknown field `extra`, expected " + box_keys},
      {with_path("/output/project/extra", "1"),
       "unknown field `extra`, expected one of `schema_version`, `problem_family`, `unit`, `id`, `entrance`, "
       "`support`, `items`, `containers`"},
      {output_array(11), "invalid length 12, expected struct PackingOutput with 14 elements"},
      {output_array(3), "invalid length 3, expected struct PackingOutput with 14 elements"},
      {with_extra_nesting(127), "recursion limit exceeded"},
      {document_text() + " x", "trailing characters"},
      {R"({"output":1,"output":2})", "invalid type: integer `1`, expected struct PackingOutput"},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) continue;
    SCOPED_TRACE(c.input);
    auto r = parse_box_job_result_json(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(doc_test::without_position(r.error().message), c.message);
  }
  // A diagnostics array longer than its 23 fields.
  const std::string full_search = R"([0,[0,0,0,0,0,0],0,0,0,0,0,0,[],0,0,0,[],{},0,0,0,0,0,0,0,0,0)";
  // The string with the 23 elements has no closing bracket, so the same text serves for the exact
  // length and for one element too many. The exact form is read first, to show that the extra
  // element alone causes the failure.
  const std::string long_search = full_search + ",0]";
  auto exact = read_whole(full_search + "]", deserialize_packing_search_diagnostics);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, PackingSearchDiagnostics{});
  std::string doc = document_text();
  nlohmann::json tree = parse_tree(doc);
  tree["output"]["search"] = nullptr;
  std::string text = json::write_json_tree(tree);
  // The null set above serves as a marker: "search":null is 13 characters long and is exchanged in
  // the text for the array that is too long.
  text.replace(text.find(R"("search":null)"), 13, R"("search":)" + long_search);
  auto long_result = parse_box_job_result_json(text);
  ASSERT_FALSE(long_result);
  EXPECT_EQ(doc_test::without_position(long_result.error().message), "trailing characters");
  // Six counters through the member reader; text after them is the caller's.
  json::JsonReader reader("[1,2,3,4,5,6] ,");
  // The member reader consumes the array and stops there, without requiring the end of the text,
  // so an enclosing reader can go on with the comma.
  auto modes = deserialize_native_mode_counts(reader);
  ASSERT_TRUE(modes) << modes.error().message;
  EXPECT_EQ(*modes, (std::array<std::uint64_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(reader.peek(), ',');
  // A comma after the sixth counter with no element behind it has its own message, distinct from
  // the one for a seventh counter.
  auto trailing_comma = read_whole("[0,0,0,0,0,0,]", deserialize_native_mode_counts);
  ASSERT_FALSE(trailing_comma);
  EXPECT_EQ(doc_test::without_position(trailing_comma.error().message), "trailing comma");
}

TEST(BoxJobResultTest, MemberReaders) {
  auto progress = read_whole("[1,2,3]", deserialize_packing_progress);
  ASSERT_TRUE(progress);
  EXPECT_EQ(*progress, (PackingProgress{1, 2, 3}));
  // The three progress counters are required, so a short array is an error here, whereas the
  // search diagnostics below accept a single member and default the others.
  auto short_progress = read_whole("[1,2]", deserialize_packing_progress);
  ASSERT_FALSE(short_progress);
  EXPECT_EQ(doc_test::without_position(short_progress.error().message),
            "invalid length 2, expected struct PackingProgress with 3 elements");
  auto search = read_whole(R"({"kicks":4})", deserialize_packing_search_diagnostics);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->kicks, 4u);
  // Dumping the tree sorts the keys, so this also reads an output on its own with its members out
  // of the written order.
  const std::string output_text = parse_tree(document_text())["output"].dump();
  auto output = read_whole(output_text, deserialize_packing_output);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(*output, small_output());
}

}  // namespace
}  // namespace nesting
