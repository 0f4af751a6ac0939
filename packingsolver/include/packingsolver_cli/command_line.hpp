// The command line of the three packing executables: name and value pairs
// checked against the executable's own table of options. Every option takes
// exactly one value; an option outside the table, an option given twice, a
// name without its value and a missing required option are refused with a
// message that names the option. Values are read through the typed
// accessors, which word their refusals the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace packingsolver_cli {

struct OptionSpec {
  std::string_view name;  // with its leading "--"
  bool required = false;
};

struct CommandLine {
  std::map<std::string, std::string, std::less<>> values;

  // The value of an option, or none when it was not given.
  std::optional<std::string_view> find(std::string_view name) const;
};

// `arguments` excludes the program name.
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments,
                                                                         std::span<const OptionSpec> options);

// The option's value as a non-negative decimal integer, `fallback` when the
// option is absent.
[[nodiscard]] std::expected<std::uint64_t, std::string> unsigned_option(const CommandLine& line, std::string_view name,
                                                                        std::uint64_t fallback);
// The option's value as a number of seconds (decimal, may have a fraction),
// `fallback` when absent.
[[nodiscard]] std::expected<double, std::string> seconds_option(const CommandLine& line, std::string_view name,
                                                                double fallback);
// "true"/"1" or "false"/"0"; `fallback` when absent.
[[nodiscard]] std::expected<bool, std::string> boolean_option(const CommandLine& line, std::string_view name,
                                                              bool fallback);
// The value when it is one of `choices`; the first choice when absent.
[[nodiscard]] std::expected<std::string, std::string> choice_option(const CommandLine& line, std::string_view name,
                                                                    std::span<const std::string_view> choices);

// The work-budget options the runs append to every command line, and what
// they say once read: queue sizes of the tree search and of the one-sheet
// subproblems of the value correction (each from 1 to kQueueLimit), with the
// maximal-spaces variants, and the number of value-correction iterations.
// Absent options keep the defaults below (the "standard" budget).
inline constexpr std::string_view kOptimizationMode = "--optimization-mode";
inline constexpr std::string_view kTreeQueue = "--not-anytime-tree-search-queue-size";
inline constexpr std::string_view kSubproblemQueue =
    "--not-anytime-sequential-single-knapsack-subproblem-tree-search-queue-size";
inline constexpr std::string_view kIterations = "--not-anytime-sequential-value-correction-number-of-iterations";
inline constexpr std::string_view kTreeMaximalSpacesQueue = "--not-anytime-tree-search-maximal-spaces-queue-size";
inline constexpr std::string_view kSubproblemMaximalSpacesQueue =
    "--not-anytime-sequential-single-knapsack-subproblem-tree-search-maximal-spaces-queue-size";
inline constexpr std::uint64_t kQueueLimit = 65536;
inline constexpr std::uint64_t kIterationLimit = 1'000'000;

struct WorkBudget {
  std::uint64_t tree_queue = 256;
  std::uint64_t subproblem_queue = 256;
  std::uint64_t iterations = 16;
  std::uint64_t tree_maximal_spaces_queue = 32;
  std::uint64_t subproblem_maximal_spaces_queue = 256;
};

// The option table of an executable: its own options, then the optimisation
// mode and the work-budget options (with or without the maximal-spaces ones).
std::vector<OptionSpec> option_table(std::initializer_list<OptionSpec> own, bool maximal_spaces);

[[nodiscard]] std::expected<WorkBudget, std::string> read_work_budget(const CommandLine& line);

// The tree-search descents a not-anytime box run makes within the work
// budget of queue size Q. A descent at beam width w through an order of n
// boxes expands about w states per box, and a state costs more the more
// boxes it holds, so the descent is costed w · n(n+1)/2. Q buys the six
// modes at width Q on an order of up to kBudgetBoxes boxes; a larger order
// gets the widest power of two (up to Q) at which all six modes fit, else
// as many modes at width 1 as fit, possibly none.
inline constexpr std::uint64_t kTreeModes = 6;
inline constexpr std::uint64_t kBudgetBoxes = 50;

struct DescentPlan {
  std::uint64_t width = 0;
  std::uint64_t modes = 0;
  bool operator==(const DescentPlan&) const = default;
};

DescentPlan planned_descents(std::uint64_t queue, std::uint64_t boxes);

}  // namespace packingsolver_cli
