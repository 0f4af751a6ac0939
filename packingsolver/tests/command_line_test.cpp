// The shared command line of the packing executables: pairs checked against
// the option table, and the typed readers of their values.
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "packingsolver_cli/command_line.hpp"

namespace packingsolver_cli {
namespace {

// Checks the parser against a small fixed table, the typed readers against good and bad text, and
// the work budget and descent plans against worked values. Many checks compare whole messages, so
// a change of wording fails them too. The typed readers know nothing of the table: the tests put
// test values under whichever option is handy, and a name outside the table, such as "--absent",
// simply yields the default.
constexpr std::array kOptions{OptionSpec{"--items", true}, OptionSpec{"--certificate", true},
                              OptionSpec{"--seed", false}};

// The views in `arguments` need to live only for this call, since the CommandLine keeps its own
// copies.
std::expected<CommandLine, std::string> parse(std::vector<std::string_view> arguments) {
  return parse_command_line(arguments, kOptions);
}

TEST(PackingCommandLine, AcceptsThePairsInAnyOrder) {
  const auto line = parse({"--certificate", "/run/c.csv", "--seed", "7", "--items", "/run/i.csv"});
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->find("--items"), "/run/i.csv");
  EXPECT_EQ(line->find("--certificate"), "/run/c.csv");
  EXPECT_EQ(unsigned_option(*line, "--seed", 0).value(), 7u);
  // An optional option that was left out parses well and is simply not found.
  EXPECT_FALSE(parse({"--items", "a", "--certificate", "b"})->find("--seed").has_value());
}

TEST(PackingCommandLine, RefusesWhatIsNotInTheTable) {
  // Each row breaks one rule, except the last: with no arguments both required options are
  // missing, and the one listed first in the table is named.
  const struct {
    std::vector<std::string_view> arguments;
    std::string message;
  } cases[] = {
      {{"--items", "a", "--certificate", "b", "--time-limit", "3"}, "unknown option '--time-limit'"},
      {{"--items", "a", "--certificate"}, "option '--certificate' needs a value"},
      {{"--items", "a", "--items", "b", "--certificate", "c"}, "option '--items' is given twice"},
      {{"--items", "a"}, "missing option '--certificate'"},
      {{"items", "a", "--certificate", "b"}, "unexpected argument 'items' where an option was expected"},
      {{}, "missing option '--items'"},
  };
  for (const auto& c : cases) {
    const auto line = parse(c.arguments);
    // error() may be called only on a refused result, hence the fatal check.
    ASSERT_FALSE(line.has_value()) << c.message;
    EXPECT_EQ(line.error(), c.message);
  }
}

TEST(PackingCommandLine, TypedValuesAreReadStrictly) {
  // Parsing accepts all three values, since it does not look into them. The seed is 2^64, one more
  // than std::uint64_t can hold.
  const auto line = parse({"--items", "+12", "--certificate", "1.5", "--seed", "18446744073709551616"});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(unsigned_option(*line, "--items", 0).value(), 12u);
  EXPECT_EQ(unsigned_option(*line, "--seed", 0).error(),
            "option '--seed' needs a non-negative integer, got '18446744073709551616'");
  // The same text "1.5" is refused as an integer and accepted as seconds.
  EXPECT_FALSE(unsigned_option(*line, "--certificate", 0).has_value());
  EXPECT_DOUBLE_EQ(seconds_option(*line, "--certificate", 0).value(), 1.5);
  EXPECT_DOUBLE_EQ(seconds_option(*line, "--absent", 2.5).value(), 2.5);

  // These cover an empty value, a negative one, text after the number, and two words that strtod
  // reads but that are not finite.
  for (const std::string_view bad : {"", "-1", "1e3x", "nan", "inf"}) {
    const auto with = parse({"--items", bad, "--certificate", "c"});
    EXPECT_FALSE(seconds_option(*with, "--items", 0).has_value()) << bad;
  }
  const std::array<std::string_view, 2> modes{"anytime", "not-anytime"};
  EXPECT_EQ(choice_option(*parse({"--items", "not-anytime", "--certificate", "c"}), "--items", modes).value(),
            "not-anytime");
  // An absent option takes the first choice, while the unlisted value below is refused with the
  // choices in their given order.
  EXPECT_EQ(choice_option(*line, "--absent", modes).value(), "anytime");
  EXPECT_EQ(choice_option(*line, "--items", modes).error(),
            "option '--items' takes one of 'anytime', 'not-anytime', got '+12'");
}

TEST(PackingCommandLine, DecimalsRefuseSignsSpacesAndOverflow) {
  const auto with_seed = [](std::string_view seed) {
    return unsigned_option(parse({"--items", "i", "--certificate", "c", "--seed", seed}).value(), "--seed", 0);
  };
  // The largest 64-bit value is still read exactly; the loop below refuses the next one.
  EXPECT_EQ(with_seed("18446744073709551615").value(), 18446744073709551615ULL);
  // A leading plus is accepted, although a plus alone and a minus are refused below.
  EXPECT_EQ(with_seed("+7").value(), 7u);
  for (const std::string_view bad : {"", "+", "-1", " 1", "1 ", "0x10", "18446744073709551616"})
    EXPECT_FALSE(with_seed(bad).has_value()) << bad;
}

TEST(PackingCommandLine, WorkBudgetOptions) {
  const std::vector<OptionSpec> with_spaces = option_table({{"--items", true}}, true);
  const std::vector<OptionSpec> without = option_table({{"--items", true}}, false);
  const std::vector<std::string_view> quick{"--items", "i", "--optimization-mode", "not-anytime", kTreeQueue, "64",
                                            kSubproblemQueue, "64", kIterations, "4"};
  ASSERT_TRUE(parse_command_line(quick, without).has_value());
  std::vector<std::string_view> spaces = quick;
  spaces.insert(spaces.end(), {kTreeMaximalSpacesQueue, "8", kSubproblemMaximalSpacesQueue, "64"});
  // Both maximal-spaces options are outside this table; the first one given is the one reported.
  EXPECT_EQ(parse_command_line(spaces, without).error(), "unknown option '" + std::string(kTreeMaximalSpacesQueue) + "'");
  const auto line = parse_command_line(spaces, with_spaces);
  ASSERT_TRUE(line.has_value());
  const auto budget = read_work_budget(*line);
  ASSERT_TRUE(budget.has_value()) << budget.error();
  EXPECT_EQ(budget->tree_queue, 64u);
  EXPECT_EQ(budget->subproblem_queue, 64u);
  EXPECT_EQ(budget->iterations, 4u);
  EXPECT_EQ(budget->tree_maximal_spaces_queue, 8u);
  EXPECT_EQ(budget->subproblem_maximal_spaces_queue, 64u);

  // With no budget option given, the defaults must come through the reader unchanged.
  const WorkBudget defaults = read_work_budget(*parse_command_line(std::vector<std::string_view>{"--items", "i"}, without)).value();
  EXPECT_EQ(defaults.tree_queue, 256u);
  EXPECT_EQ(defaults.iterations, 16u);
  // The values just outside each end of the range 1 to 65536; the upper end itself is accepted
  // below.
  for (const std::string_view bad : {"0", "65537"}) {
    const auto refused = read_work_budget(*parse_command_line(std::vector<std::string_view>{"--items", "i", kTreeQueue, bad}, without));
    EXPECT_EQ(refused.error(), "option '" + std::string(kTreeQueue) + "' needs a queue size from 1 to 65536") << bad;
  }
  EXPECT_EQ(read_work_budget(*parse_command_line(std::vector<std::string_view>{"--items", "i", kTreeQueue, "65536"}, without))
                ->tree_queue,
            65536u);
}

// The descents of a not-anytime box run: a small order gets the six modes
// at the full queue size as ever; a large one narrower beams or fewer modes,
// so that a run without a time limit ends on its budget however many boxes
// it packs.
TEST(PackingCommandLine, DescentPlansStayWithinTheWorkBudget) {
  struct Case {
    std::uint64_t queue, boxes;
    DescentPlan plan;
  };
  // Queue 64 allows a cost of 489600, which 50 boxes use up exactly. With 100 boxes width 16 costs
  // 484800 and 32 would cost twice that. With 898 boxes one mode at width 1 costs 403651, so queue
  // 64 pays for one mode and queue 256, with 1958400, for four. With 5000 boxes a single mode
  // costs 12502500, so none fits. The last row goes far beyond 64-bit arithmetic.
  for (const Case& c : std::vector<Case>{{64, 2, {64, 6}},
                                         {64, 50, {64, 6}},
                                         {64, 51, {32, 6}},
                                         {64, 100, {16, 6}},
                                         {64, 898, {1, 1}},
                                         {256, 898, {1, 4}},
                                         {1024, 898, {2, 6}},
                                         {64, 5000, {1, 0}},
                                         {65536, 1'000'000'000'000ULL, {1, 0}}}) {
    EXPECT_EQ(planned_descents(c.queue, c.boxes), c.plan) << c.queue << " " << c.boxes;
  }
}

}  // namespace
}  // namespace packingsolver_cli
