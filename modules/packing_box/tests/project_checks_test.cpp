// Box order checks: the message order and the limits of the model, the
// memory allowance from the environment, the working-set refusal text and
// the support rule captions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "box_fixture.hpp"
#include "packing_box/project_checks.hpp"

namespace nesting {
namespace {

using box_fixture::project;

// One row of the table: `change` edits a fresh fixture project and `errors` is the complete list
// of messages that must result, in report order. An empty list means the project must be accepted.
struct ProjectCase {
  std::string name;
  std::function<void(BoxProject&)> change;
  std::vector<std::string> errors;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProjectCase. Without it, a failing case would be printed as a dump of the object's bytes.
void PrintTo(const ProjectCase& c, std::ostream* os) { *os << c.name; }

class ProjectChecks : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectChecks, ReportsExactlyTheseMessages) {
  // Each case edits its own copy of the fixture, so no change leaks into the next one.
  BoxProject p = project();
  GetParam().change(p);
  const ValidationReport report = validate_box_project(p);
  // Vector equality checks number, order and wording together: a surplus, missing or reordered
  // message fails the case.
  EXPECT_EQ(report.errors, GetParam().errors);
  // The flag must agree with the list, so a report with messages is never valid and one without
  // is.
  EXPECT_EQ(report.valid, GetParam().errors.empty());
}

// Shared by the three count cases. None of them expects a per-item or per-container message after
// it.
const std::string kCountMessage = "Expected 1..128 item types and 1..16 container types";

INSTANTIATE_TEST_SUITE_P(
    Table, ProjectChecks,
    ::testing::Values(
        ProjectCase{"fixture", [](BoxProject&) {}, {}},
        ProjectCase{"percent_49", [](BoxProject& p) { p.support = SupportPartialBase{49}; },
                    {"Partial-base support requires an integer percentage from 50 to 100"}},
        ProjectCase{"percent_101", [](BoxProject& p) { p.support = SupportPartialBase{101}; },
                    {"Partial-base support requires an integer percentage from 50 to 100"}},
        ProjectCase{"percent_50_and_100",
                    [](BoxProject& p) {
                      // Both ends of the allowed range are tested in one case: 50 is validated
                      // here, while 100 is left in place for the test body. ASSERT_TRUE returns
                      // from this lambda only, which works because the lambda returns void.
                      p.support = SupportPartialBase{50};
                      ASSERT_TRUE(validate_box_project(p).valid);
                      p.support = SupportPartialBase{100};
                    },
                    {}},
        ProjectCase{"wrong_schema_family_unit",
                    [](BoxProject& p) {
                      // Two of the three fields are wrong here but only one message is expected,
                      // since schema, family and unit share a single message.
                      p.schema_version = 2;
                      p.unit = "cm";
                    },
                    {"Only schema 1 / box_3d / mm is supported"}},
        // Counts out of range stop the check before any item or container.
        ProjectCase{"no_items_stops_early",
                    [](BoxProject& p) {
                      // Five faults are planted and four messages expected. Support, schema,
                      // project ID and counts are reported in that order; the zero container cost
                      // stays silent because the count message ends the check.
                      p.support = SupportPartialBase{0};
                      p.problem_family = "sheet_2d";
                      p.id = "   ";
                      p.items.clear();
                      p.containers[0].cost_micros = 0;
                    },
                    {"Partial-base support requires an integer percentage from 50 to 100",
                     "Only schema 1 / box_3d / mm is supported", "Project ID must be 1..96 printable characters",
                     kCountMessage}},
        ProjectCase{"129_items",
                    [](BoxProject& p) {
                      // The fixture has 2 item types, so 127 more make 129, one over the limit.
                      // The copies also share one ID, yet no duplicate message follows the count
                      // message.
                      for (int i = 0; i < 127; ++i) p.items.push_back(p.items[1]);
                    },
                    {kCountMessage}},
        ProjectCase{"17_containers",
                    [](BoxProject& p) {
                      // 1 container type plus 16 copies gives 17, one over the limit. The repeated
                      // ID is again not reported.
                      for (int i = 0; i < 16; ++i) p.containers.push_back(p.containers[0]);
                    },
                    {kCountMessage}},
        ProjectCase{"id_96_ascii_and_padded_letter",
                    [](BoxProject& p) {
                      // 96 is the longest accepted ID, counted in bytes: the next case has only 33
                      // characters, but at 3 bytes each they make 99 and are refused.
                      p.id = std::string(96, 'a');
                      // Spaces around a visible character are accepted in an ID; an ID made of
                      // spaces alone is not, as the blank project IDs show.
                      p.items[0].id = " a ";
                    },
                    {}},
        ProjectCase{"id_99_bytes", [](BoxProject& p) { p.id = []{ std::string s; for (int i = 0; i < 33; ++i) s += "\u20ac"; return s; }(); },
                    {"Project ID must be 1..96 printable characters"}},
        ProjectCase{"id_ideographic_spaces_only", [](BoxProject& p) { p.id = "\u3000 \u3000"; },
                    {"Project ID must be 1..96 printable characters"}},
        ProjectCase{"id_with_control", [](BoxProject& p) { p.id = "a\tb"; },
                    {"Project ID must be 1..96 printable characters"}},
        ProjectCase{"id_ill_formed_utf8", [](BoxProject& p) { p.id = "a\xff"; },
                    {"Project ID must be 1..96 printable characters"}},
        ProjectCase{"label_next_line_and_ffff",
                    [](BoxProject& p) {
                      // U+0085 is a control character and U+FFFF a noncharacter. The message does
                      // not name the item, so two bad labels give the same text twice.
                      p.items[0].label = "a\u0085b";
                      p.items[1].label = "\uffff";
                    },
                    {"Box labels must contain printable XML-safe characters",
                     "Box labels must contain printable XML-safe characters"}},
        ProjectCase{"label_markup_and_empty_accepted",
                    [](BoxProject& p) {
                      // Markup characters are legal in a label because the SVG writer escapes
                      // them. An empty label is legal too, whereas an empty container ID is
                      // refused further down.
                      p.items[0].label = "<&>";
                      p.items[1].label = "";
                    },
                    {}},
        ProjectCase{"duplicate_item_id", [](BoxProject& p) { p.items[1].id = "crate"; },
                    {"Invalid or duplicate item ID/label: crate"}},
        // A well-formed id with an overlong label is still remembered.
        ProjectCase{"long_label_then_duplicate",
                    [](BoxProject& p) {
                      // 257 bytes is one over the label limit. The first message comes from this
                      // label and the second from the repeated ID; if the rejected item's ID were
                      // forgotten, only one message would appear.
                      p.items[0].label = std::string(257, 'x');
                      p.items[1].id = "crate";
                    },
                    {"Invalid or duplicate item ID/label: crate", "Invalid or duplicate item ID/label: crate"}},
        ProjectCase{"label_256_bytes", [](BoxProject& p) { p.items[0].label = std::string(256, 'x'); }, {}},
        ProjectCase{"item_shares_container_id", [](BoxProject& p) { p.items[0].id = "truck"; }, {}},
        ProjectCase{"item_zero_dimension", [](BoxProject& p) { p.items[1].dimensions.z = 0; },
                    {"Item tote has invalid dimensions, quantity or weight"}},
        ProjectCase{"item_dimension_20001", [](BoxProject& p) { p.items[1].dimensions.x = 20001; },
                    {"Item tote has invalid dimensions, quantity or weight"}},
        ProjectCase{"item_weight_limits",
                    [](BoxProject& p) {
                      // Zero weight is legal, so crate draws no message. Tote is one gram over the
                      // limit of 1,000,000,000 and is the only item reported.
                      p.items[0].weight_grams = 0;
                      p.items[1].weight_grams = 1'000'000'001;
                    },
                    {"Item tote has invalid dimensions, quantity or weight"}},
        ProjectCase{"item_quantity_zero", [](BoxProject& p) { p.items[1].quantity = 0; },
                    {"Item tote has invalid dimensions, quantity or weight"}},
        ProjectCase{"repeated_and_missing_orientations",
                    [](BoxProject& p) {
                      // A repeated orientation and an empty list break the same rule, and each
                      // item gets its own message, in item order.
                      p.items[0].orientations = {BoxOrientation::Xyz, BoxOrientation::Xyz};
                      p.items[1].orientations = {};
                    },
                    {"Item crate requires unique allowed orientations", "Item tote requires unique allowed orientations"}},
        // Two quantities of 2^53 - 1 are each legal; their sum is not.
        ProjectCase{"total_quantity_2_pow_53",
                    [](BoxProject& p) {
                      // (2^53 - 1) + 1 = 2^53, the first total that is refused. Unit dimensions
                      // and zero weights keep the volume and weight sums small, so the quantity
                      // message stands alone.
                      p.items[0].quantity = 9007199254740991ULL;
                      p.items[0].dimensions = {1, 1, 1};
                      p.items[0].weight_grams = 0;
                      p.items[1].quantity = 1;
                      p.items[1].weight_grams = 0;
                      p.items[1].dimensions = {1, 1, 1};
                      // A unit container at cost 1 keeps the container metrics in range despite
                      // the huge box count.
                      p.containers[0].dimensions = {1, 1, 1};
                      p.containers[0].cost_micros = 1;
                    },
                    {"Total box quantity exceeds exact JSON integer representation"}},
        // Volume 8e12 per box times 2^53 - 1 copies is far beyond 2^63; the
        // per-item total saturates instead of wrapping.
        ProjectCase{"aggregate_volume",
                    [](BoxProject& p) {
                      // 20000 is the largest legal side, so the item itself passes and only the
                      // aggregate is at fault.
                      p.items[0].dimensions = {20000, 20000, 20000};
                      p.items[0].quantity = 9007199254740991ULL;
                      // Tote has to go: its copies would push the total quantity past 2^53 - 1 and
                      // add the quantity message.
                      p.items.pop_back();
                      // The box is far larger than this container, yet no message about fit is
                      // expected here.
                      p.containers[0].dimensions = {1, 1, 1};
                      p.containers[0].cost_micros = 1;
                    },
                    {"Aggregate box volume or weight exceeds numeric representation"}},
        ProjectCase{"aggregate_weight",
                    [](BoxProject& p) {
                      p.items[0].dimensions = {1, 1, 1};
                      // 9.3e9 copies of 1e9 grams weigh 9.3e18, just above 2^63 (about 9.22e18)
                      // but below 2^64, so this pins the bound at the signed 64-bit range. The
                      // volume is only 9.3e9.
                      p.items[0].quantity = 9'300'000'000ULL;
                      p.items[0].weight_grams = 1'000'000'000;
                      p.items.pop_back();
                      p.containers[0].dimensions = {1, 1, 1};
                      p.containers[0].cost_micros = 1;
                    },
                    {"Aggregate box volume or weight exceeds numeric representation"}},
        ProjectCase{"container_metrics_bound",
                    [](BoxProject& p) {
                      // Box count and cost are raised together: 10^9 times 10^12 is 10^21, well
                      // past 2^64 (about 1.8e19), although each value is accepted by itself.
                      p.items[0].quantity = 1'000'000'000;
                      p.containers[0].cost_micros = 1'000'000'000'000ULL;
                    },
                    {"Aggregate container metrics exceed numeric representation"}},
        ProjectCase{"container_duplicate_and_bad_values",
                    [](BoxProject& p) {
                      // The copy at index 1 repeats the ID and then gets a zero cost, so one
                      // container yields two messages, the ID one first.
                      p.containers.push_back(p.containers[0]);
                      p.containers[1].cost_micros = 0;
                      // An empty ID counts as invalid. Its message carries no name, so it reads
                      // the same as the one for the duplicate.
                      p.containers.push_back(box_fixture::container("", {1, 1, 1}));
                      p.containers.push_back(box_fixture::container("van", {1, 1, 1}, 1, 1, 1'000'000'001));
                    },
                    {"Invalid or duplicate container ID",
                     "Container truck has invalid dimensions, quantity, cost or weight capacity",
                     "Invalid or duplicate container ID",
                     "Container van has invalid dimensions, quantity, cost or weight capacity"}},
        ProjectCase{"container_zero_capacity_accepted", [](BoxProject& p) { p.containers[0].max_weight_grams = 0; },
                    {}}),
    [](const auto& info) { return info.param.name; });

// Sets or clears the allowance variable for one test and restores it after.
class MemoryAllowance : public ::testing::Test {
 protected:
  // The value is copied into a string because a later setenv or unsetenv may invalidate the
  // pointer from getenv.
  void SetUp() override {
    if (const char* v = std::getenv("VELTRIX_PACKING_MEMORY_MIB")) saved_ = v;
  }
  // GoogleTest runs this even after a failed ASSERT, so later tests in the process see the
  // original environment.
  void TearDown() override {
    if (saved_) {
      setenv("VELTRIX_PACKING_MEMORY_MIB", saved_->c_str(), 1);
    } else {
      // A variable that was unset must be removed, not set to an empty string: the parser treats
      // empty text as an error and unset as the default.
      unsetenv("VELTRIX_PACKING_MEMORY_MIB");
    }
  }
  // Null stands for "not set", which differs from the empty string. The last argument of setenv
  // makes it overwrite an existing value.
  static void set(const char* value) {
    if (value == nullptr) {
      unsetenv("VELTRIX_PACKING_MEMORY_MIB");
    } else {
      setenv("VELTRIX_PACKING_MEMORY_MIB", value, 1);
    }
  }
  // Empty when the variable was not set before the test.
  std::optional<std::string> saved_;
};

TEST_F(MemoryAllowance, ParsesTheVariable) {
  // Covers text that does not parse, including a number too large for 64 bits. Text that parses
  // but gives an unusable size, such as 0, gets the range message instead.
  const std::string not_positive = "VELTRIX_PACKING_MEMORY_MIB must be a positive integer";
  const std::string out_of_range = "VELTRIX_PACKING_MEMORY_MIB is outside the supported byte range";
  // A null `text` clears the variable. `bytes` is set for accepted values; `error` is compared
  // only when it is empty.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
    std::string error;
  };
  // Unset gives 256 MiB. The largest accepted value is 17592186044415 = 2^44 - 1, which is 2^64 -
  // 2^20 bytes; one more MiB would be exactly 2^64 and not fit.
  const Case cases[] = {
      {nullptr, 268435456ULL, ""},
      {"+512", 536870912ULL, ""},
      {"1", 1048576ULL, ""},
      {"17592186044415", 17592186044415ULL * 1048576ULL, ""},
      {" 512", std::nullopt, not_positive},
      {"512 ", std::nullopt, not_positive},
      {"-1", std::nullopt, not_positive},
      {"", std::nullopt, not_positive},
      {"+", std::nullopt, not_positive},
      {"1_000", std::nullopt, not_positive},
      {"99999999999999999999", std::nullopt, not_positive},
      {"0", std::nullopt, out_of_range},
      {"17592186044416", std::nullopt, out_of_range},
      {"\xff", std::nullopt, "VELTRIX_PACKING_MEMORY_MIB is not valid text"},
  };
  for (const Case& c : cases) {
    set(c.text);
    // The variable must be read on every call; a value cached from the first row would fail the
    // later ones.
    const auto allowance = read_packing_memory_allowance();
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    if (c.bytes) {
      // Stops the test before the value is dereferenced when the call failed.
      ASSERT_TRUE(allowance.has_value()) << allowance.error();
      EXPECT_EQ(*allowance, *c.bytes);
    } else {
      ASSERT_FALSE(allowance.has_value());
      EXPECT_EQ(allowance.error(), c.error);
    }
  }
}

TEST_F(MemoryAllowance, AdmitsUpToTheAllowanceAndNamesBothSizesWhenRefusing) {
  set(nullptr);
  BoxProject p = project();
  // With one item type left, the estimate depends on crate alone.
  p.items.pop_back();
  p.items[0].id = "crate-08";  // 8 bytes: 2112 bytes per copy
  // 127100 * 2112 = 268,435,200 bytes, 256 below the default allowance of 268,435,456.
  p.items[0].quantity = 127100;
  EXPECT_EQ(estimate_packing_working_set(p), 268435200U);
  EXPECT_TRUE(check_packing_memory(p).has_value());

  // One more copy adds 2112 bytes and passes the allowance by 1856.
  p.items[0].quantity = 127101;
  EXPECT_EQ(estimate_packing_working_set(p), 268437312U);
  const auto refused = check_packing_memory(p);
  ASSERT_FALSE(refused.has_value());
  // The estimate is rounded up to whole MiB: 268,437,312 bytes is barely over 256 and shows as
  // 257. Rounded down, the text would compare 256 with 256.
  EXPECT_EQ(refused.error(),
            "Packing needs an estimated 257 MiB working set; configured allowance is 256 MiB. Increase "
            "VELTRIX_PACKING_MEMORY_MIB on a suitably sized machine. The order itself has no fixed box-count cap.");

  set("abc");
  // A malformed setting is reported as such and does not fall back to the default allowance.
  EXPECT_EQ(check_packing_memory(p).error(), "VELTRIX_PACKING_MEMORY_MIB must be a positive integer");
  set("300");
  // 300 MiB is 314,572,800 bytes, so the order refused above now passes unchanged.
  EXPECT_TRUE(check_packing_memory(p).has_value());
}

TEST(WorkingSet, SaturatesInsteadOfWrapping) {
  BoxProject p = project();
  // The estimate accepts a quantity that validation would refuse. A wrapped product could come out
  // small and slip under the allowance, so the result must stick at the 64-bit maximum.
  p.items[0].quantity = 0xFFFFFFFFFFFFFFFFULL;
  EXPECT_EQ(estimate_packing_working_set(p), 0xFFFFFFFFFFFFFFFFULL);
}

TEST(SupportCaption, NamesEachRule) {
  EXPECT_EQ(support_policy_caption(SupportFullBase{}), "Full-base support (100%)");
  EXPECT_EQ(support_policy_caption(SupportNone{}), "No base-support requirement (geometric packing only)");
  // The percentage in the caption comes from the policy value. The SVG description opens with this
  // same text.
  EXPECT_EQ(support_policy_caption(SupportPartialBase{75}),
            "Partial-base support (at least 75% + center inside support polygon)");
}

}  // namespace
}  // namespace nesting
