// Job snapshot document: round trips over every status with and without the
// nullable values, extreme counters and odd text (invalid UTF-8 included),
// the exact written text, the defaults of older documents, and the reader
// messages of both readers.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs_test_util.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"

namespace nesting {
namespace {

using doc_test::ErrorCase;

// This is 18446744073709551615, the largest number the readers still take as an integer. One more
// turns into a floating point value and is refused, as the `seed` case in ReaderMessages shows.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The start and finish times, the error, the counters and the result flag keep their initial
// values, which ExactText sees written as null, 0 and false. The zero remnant sizes differ from
// the 200 that a missing `waste_optimization` gives, so a reader that fell back to the default
// would fail the round trip.
JobSnapshot base() {
  JobSnapshot s;
  s.id = "job-1700000000000-1";
  s.project_id = "p1";
  s.status = JobStatus::Queued;
  s.profile = SolveProfile::Standard;
  s.seed = 7;
  s.waste_optimization = {WasteObjective::ReusableRemnant, 0, 0};
  s.remnant_ids = {"r1", "r2"};
  s.submitted_at_ms = 1700000000000;
  return s;
}

// Gives the tree reader the one-argument shape that the error helper in ReaderMessages calls. The
// tree comes in by value because the reader consumes it.
JsonResult<JobSnapshot> from_value(nlohmann::json v) {
  return json::from_tree_with<json::Record<JobSnapshot>>(std::move(v));
}

// Pins the member order as well as the spelling. The array form in the tests below assigns
// elements by this same order, so moving a field changes the meaning of such documents. Unset
// values are written as explicit nulls, not left out.
TEST(JobSnapshotTest, ExactText) {
  EXPECT_EQ(json::write(base()),
            R"({"id":"job-1700000000000-1","project_id":"p1","status":"queued","profile":"standard","seed":7,)"
            R"("waste_optimization":{"objective":"reusable_remnant","minimum_reusable_width":0,)"
            R"("minimum_reusable_height":0},"remnant_ids":["r1","r2"],"submitted_at_ms":1700000000000,)"
            R"("started_at_ms":null,"finished_at_ms":null,"decoder_evaluations":0,"feasible_evaluations":0,)"
            R"("result_available":false,"error":null})");
}

TEST(JobSnapshotTest, RoundTrips) {
  std::vector<JobSnapshot> cases;
  // The casts rely on JobStatus having the contiguous values 0 to 5, one for each of the six names
  // listed in ReaderMessages. A new status needs a higher bound here, or it goes untested.
  for (int status = 0; status < 6; ++status) {
    JobSnapshot s = base();
    s.status = static_cast<JobStatus>(status);
    // push_back copies, so the changes below affect the second case only: each status is tried
    // once with nulls and once with everything set.
    cases.push_back(s);
    s.started_at_ms = 1700000000001;
    s.finished_at_ms = 1700000000002;
    // Quotes, a tab and a newline have to be escaped by the writer and restored by the reader.
    s.error = "failed: \"x\"\tline\nnext";
    s.result_available = true;
    cases.push_back(s);
  }
  JobSnapshot extreme = base();
  extreme.id = "";
  extreme.project_id = "Ä/ü\x01\x7f";
  extreme.seed = kMax;
  extreme.submitted_at_ms = kMax;
  // A present zero must come back as a set optional, not as null.
  extreme.started_at_ms = 0;
  extreme.finished_at_ms = kMax;
  extreme.decoder_evaluations = kMax;
  extreme.feasible_evaluations = kMax;
  extreme.remnant_ids = {};
  extreme.waste_optimization = {WasteObjective::MinimumMaterial, kMax, kMax};
  extreme.error = "";
  cases.push_back(extreme);

  for (const auto& s : cases) {
    const std::string text = json::write(s);
    SCOPED_TRACE(text);
    auto t = json::read<JobSnapshot>(text);
    // ASSERT_TRUE leaves the test before the dereference below; a failed result holds no snapshot
    // to compare.
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, s);
    auto v = from_value(json::to_tree_with<json::Record<JobSnapshot>>(s));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, s);
  }
}

// Ids and error texts from outside may carry invalid UTF-8: the stored
// document holds U+FFFD in their place and reads back, and writing what was
// read gives the same document again.
TEST(JobSnapshotTest, InvalidUtf8IsReplacedAndReadsBack) {
  JobSnapshot s = base();
  s.project_id = "p\xff";
  // Two kinds of damage: a lead byte with no continuation after it, and the three-byte encoding of
  // a surrogate, which UTF-8 forbids.
  s.error = std::string("bad \xc3 tail \xed\xa0\x80");
  s.remnant_ids = {"\xfe"};
  const std::string text = json::write(s);
  auto t = json::read<JobSnapshot>(text);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->project_id, "p\xEF\xBF\xBD");
  EXPECT_EQ(t->remnant_ids, std::vector<std::string>{"\xEF\xBF\xBD"});
  ASSERT_TRUE(t->error);
  EXPECT_EQ(t->error->substr(0, 4), "bad ");
  EXPECT_EQ(t->error->find('\xff'), std::string::npos);
  // The repaired text is valid UTF-8, so a second write finds nothing left to replace and the
  // stored document stays stable.
  EXPECT_EQ(json::write(*t), text);
}

TEST(JobSnapshotTest, OlderDocumentsAndAcceptedForms) {
  // Nine of the fourteen members are given. Left out are `waste_optimization`, `remnant_ids`, the
  // start and finish times and `error`, which fall back to the defaults checked below.
  const std::string minimal =
      R"({"id":"j","project_id":"p","status":"running","profile":"quick","seed":1,"submitted_at_ms":2,)"
      R"("decoder_evaluations":3,"feasible_evaluations":4,"result_available":true})";
  auto m = json::read<JobSnapshot>(minimal);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->waste_optimization, (WasteOptimization{WasteObjective::MinimumMaterial, 200, 200}));
  EXPECT_TRUE(m->remnant_ids.empty());
  EXPECT_FALSE(m->started_at_ms);
  EXPECT_FALSE(m->error);

  // started_at_ms null reads as the key left out; unknown keys are skipped;
  // keys in reverse order read the same.
  const std::vector<std::string> same = {
      R"({"started_at_ms":null,"id":"j","project_id":"p","status":"running","profile":"quick","seed":1,)"
      R"("submitted_at_ms":2,"decoder_evaluations":3,"feasible_evaluations":4,"result_available":true,)"
      R"("extra":{"deep":[1,2,{"x":null}]}})",
      R"({"result_available":true,"feasible_evaluations":4,"decoder_evaluations":3,"submitted_at_ms":2,)"
      R"("seed":1,"profile":{"quick":null},"status":"running","project_id":"p","id":"j"} )"
      "\n",
      R"(["j","p","running","quick",1,{"objective":"minimum_material","minimum_reusable_width":200,)"
      R"("minimum_reusable_height":200},[],2,null,null,3,4,true,null])",
  };
  // The last form is a bare array in member order, with the defaults spelled out. The second also
  // gives `profile` as a single-key object and ends in whitespace, both of which are accepted.
  for (const auto& text : same) {
    SCOPED_TRACE(text);
    auto t = json::read<JobSnapshot>(text);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(*t, *m);
    // Parsing into a tree sorts the object keys, so the reversed key order above really exercises
    // only the text reader.
    auto v = from_value(nlohmann::json::parse(text));
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, *m);
  }
}

TEST(JobSnapshotTest, ReaderMessages) {
  const std::string statuses =
      "unknown variant `done`, expected one of `queued`, `running`, `cancel_requested`, `completed`, "
      "`cancelled`, `failed`";
  // Lengths in array errors name the first position that could not be filled. Five elements give
  // "invalid length 7": positions 5 and 6 have defaults, and position 7, `submitted_at_ms`, has
  // none. Where the readers word an error differently, a third string holds the tree reader's
  // text, as with the fifteen-element array.
  const std::vector<ErrorCase> cases = {
      {R"({"id":"j","project_id":"p","status":"queued","profile":"quick","submitted_at_ms":2,)"
       R"("decoder_evaluations":3,"feasible_evaluations":4,"result_available":true})",
       "missing field `seed`"},
      {R"({"id":"j","project_id":"p","status":"done","profile":"quick","seed":1,"submitted_at_ms":2,)"
       R"("decoder_evaluations":3,"feasible_evaluations":4,"result_available":true})",
       statuses.c_str()},
      {R"(["j","p","queued","quick",1])", "invalid length 7, expected struct JobSnapshot with 14 elements"},
      {R"(["j","p","queued","quick",1,{"objective":"minimum_material","minimum_reusable_width":1,)"
       R"("minimum_reusable_height":1},[],2,null,null,3,4,true])",
       "invalid length 13, expected struct JobSnapshot with 14 elements"},
      {R"(["j","p","queued","quick",1,{"objective":"minimum_material","minimum_reusable_width":1,)"
       R"("minimum_reusable_height":1},[],2,null,null,3,4,true,null,1])",
       "trailing characters", "invalid length 15, expected fewer elements in array"},
      {R"({"id":"j","id":"k"})", "duplicate field `id`", ""},
      {R"({"waste_optimization":null})", "invalid type: null, expected struct WasteOptimization"},
      {R"({"remnant_ids":null})", "invalid type: null, expected a sequence"},
      {R"({"decoder_evaluations":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"feasible_evaluations":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"seed":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"started_at_ms":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"result_available":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"profile":"Quick"})", "unknown variant `Quick`, expected one of `quick`, `standard`, `strong`"},
      {"\"job\"", "invalid type: string \"job\", expected struct JobSnapshot"},
  };
  // The lambda selects the text overload of json::read, which also exists for a reader already in
  // progress.
  for (const auto& c : cases) doc_test::expect_document_errors(c, [](std::string_view text) { return json::read<JobSnapshot>(text); }, from_value);

  // Checked apart from the table because only text can have something after the document; a tree
  // is already one complete value.
  auto trailing = json::read<JobSnapshot>(json::write(base()) + " x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(doc_test::without_position(trailing.error().message), "trailing characters");
}

}  // namespace
}  // namespace nesting
