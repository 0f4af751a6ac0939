// Checking and reading the name and value pairs of a packing executable.
#include "packingsolver_cli/command_line.hpp"

#include <cmath>
#include <cstdlib>

#include "nesting_common/csv_text.hpp"

namespace packingsolver_cli {
namespace {

// Turns an argument list into a map from option name to text, and reads typed values out of that
// map on demand. parse_command_line checks names, pairing, repeats and required options against a
// table such as option_table builds, but not the values; a malformed value is refused only when
// its typed reader is called. An absent option yields a default, a malformed one an error and
// never the default. planned_descents stands apart as plain integer arithmetic on a queue size and
// a number of boxes.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

const OptionSpec* lookup(std::span<const OptionSpec> options, std::string_view name) {
  for (const OptionSpec& spec : options)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace

// The view points into the string held by the map, so it must not outlive this CommandLine.
std::optional<std::string_view> CommandLine::find(std::string_view name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments,
                                                           std::span<const OptionSpec> options) {
  CommandLine line;
  // Names sit at even positions and values at odd ones. A value is taken as it stands, even when
  // it begins with "--".
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string_view name = arguments[i];
    if (!name.starts_with("--")) return std::unexpected("unexpected argument " + quoted(name) + " where an option was expected");
    if (lookup(options, name) == nullptr) return std::unexpected("unknown option " + quoted(name));
    if (i + 1 >= arguments.size()) return std::unexpected("option " + quoted(name) + " needs a value");
    // emplace keeps the first value and reports false for a repeated name.
    if (!line.values.emplace(std::string(name), std::string(arguments[i + 1])).second)
      return std::unexpected("option " + quoted(name) + " is given twice");
  }
  for (const OptionSpec& spec : options)
    if (spec.required && !line.values.contains(spec.name))
      return std::unexpected("missing option " + quoted(spec.name));
  return line;
}

// The table stores views, so the names in `own` must outlive it. They come first, which makes a
// missing required option of the executable show up in its own order.
std::vector<OptionSpec> option_table(std::initializer_list<OptionSpec> own, bool maximal_spaces) {
  std::vector<OptionSpec> table(own);
  for (const std::string_view name : {kOptimizationMode, kTreeQueue, kSubproblemQueue, kIterations})
    table.push_back(OptionSpec{name, false});
  if (maximal_spaces)
    for (const std::string_view name : {kTreeMaximalSpacesQueue, kSubproblemMaximalSpacesQueue})
      table.push_back(OptionSpec{name, false});
  return table;
}

std::expected<WorkBudget, std::string> read_work_budget(const CommandLine& line) {
  WorkBudget budget;
  // Each pointer still refers to the default when it is passed as the fallback, so an absent
  // option writes its default back. This also covers a table without the maximal-spaces options.
  for (auto [name, into] : {std::pair{kTreeQueue, &budget.tree_queue}, std::pair{kSubproblemQueue, &budget.subproblem_queue},
                            std::pair{kTreeMaximalSpacesQueue, &budget.tree_maximal_spaces_queue},
                            std::pair{kSubproblemMaximalSpacesQueue, &budget.subproblem_maximal_spaces_queue}}) {
    auto value = unsigned_option(line, name, *into);
    if (!value) return std::unexpected(value.error());
    if (*value < 1 || *value > kQueueLimit)
      return std::unexpected("option " + quoted(name) + " needs a queue size from 1 to " + std::to_string(kQueueLimit));
    *into = *value;
  }
  auto iterations = unsigned_option(line, kIterations, budget.iterations);
  if (!iterations) return std::unexpected(iterations.error());
  // Zero iterations are accepted, unlike a queue size of zero.
  if (*iterations > kIterationLimit)
    return std::unexpected("option " + quoted(kIterations) + " is above " + std::to_string(kIterationLimit));
  budget.iterations = *iterations;
  return budget;
}

DescentPlan planned_descents(std::uint64_t queue, std::uint64_t boxes) {
  using Wide = unsigned __int128;
  const auto cost = [&](std::uint64_t width, std::uint64_t modes) {
    // Widening the first factor makes the whole product 128 bits wide: queue 65536 with 10^12
    // boxes reaches about 3.9e29. Dividing last is exact, as n(n+1) is even.
    return static_cast<Wide>(width) * modes * boxes * (static_cast<Wide>(boxes) + 1) / 2;
  };
  const Wide budget = static_cast<Wide>(queue) * kTreeModes * kBudgetBoxes * (kBudgetBoxes + 1) / 2;
  // Orders of up to 50 boxes end here with the queue size unchanged, even if it is not a power of
  // two.
  if (cost(queue, kTreeModes) <= budget) return {queue, kTreeModes};
  // Queue 64 has a budget of 64 * 6 * 1275 = 489600. For 51 boxes width 64 costs 509184 and width
  // 32 costs 254592, so the result is 32.
  std::uint64_t width = 1;
  while (width * 2 <= queue && cost(width * 2, kTreeModes) <= budget) width *= 2;
  // The loop tests only doubled widths, so width 1 itself may still be too costly.
  if (cost(width, kTreeModes) <= budget) return {width, kTreeModes};
  std::uint64_t modes = 0;
  while (modes < kTreeModes && cost(1, modes + 1) <= budget) ++modes;
  return {1, modes};
}

std::expected<std::uint64_t, std::string> unsigned_option(const CommandLine& line, std::string_view name,
                                                          std::uint64_t fallback) {
  const auto value = line.find(name);
  if (!value) return fallback;
  if (const auto number = nesting::csv_text::unsigned_decimal(*value)) return *number;
  return std::unexpected("option " + quoted(name) + " needs a non-negative integer, got " + quoted(*value));
}

std::expected<double, std::string> seconds_option(const CommandLine& line, std::string_view name, double fallback) {
  const auto value = line.find(name);
  if (!value) return fallback;
  const std::string text(*value);
  char* end = nullptr;
  // strtod needs a terminated string, hence the copy. Empty text leaves `end` null and is refused
  // below; the check on *end catches trailing text, and isfinite catches "nan" and "inf", which
  // strtod accepts.
  const double seconds = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
    return std::unexpected("option " + quoted(name) + " needs a non-negative number of seconds, got " + quoted(*value));
  return seconds;
}

std::expected<bool, std::string> boolean_option(const CommandLine& line, std::string_view name, bool fallback) {
  const auto value = line.find(name);
  if (!value) return fallback;
  if (*value == "true" || *value == "1") return true;
  if (*value == "false" || *value == "0") return false;
  return std::unexpected("option " + quoted(name) + " needs true or false, got " + quoted(*value));
}

std::expected<std::string, std::string> choice_option(const CommandLine& line, std::string_view name,
                                                      std::span<const std::string_view> choices) {
  const auto value = line.find(name);
  // `choices` must not be empty, since its first entry is the default.
  if (!value) return std::string(choices.front());
  for (const std::string_view choice : choices)
    if (*value == choice) return std::string(choice);
  std::string listed;
  for (const std::string_view choice : choices) listed += (listed.empty() ? "" : ", ") + quoted(choice);
  return std::unexpected("option " + quoted(name) + " takes one of " + listed + ", got " + quoted(*value));
}

}  // namespace packingsolver_cli
