// The command line of the three packing executables: name and value pairs
// checked against the executable's own table of options. Every option takes
// exactly one value; an option outside the table, an option given twice, a
// name without its value and a missing required option are refused with a
// message that names the option. Values are read through the typed
// accessors, which word their refusals the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments,
                                                           std::span<const OptionSpec> options);

// The option's value as a non-negative decimal integer, `fallback` when the
// option is absent.
std::expected<std::uint64_t, std::string> unsigned_option(const CommandLine& line, std::string_view name,
                                                          std::uint64_t fallback);
// The option's value as a number of seconds (decimal, may have a fraction),
// `fallback` when absent.
std::expected<double, std::string> seconds_option(const CommandLine& line, std::string_view name, double fallback);
// "true"/"1" or "false"/"0"; `fallback` when absent.
std::expected<bool, std::string> boolean_option(const CommandLine& line, std::string_view name, bool fallback);
// The value when it is one of `choices`; the first choice when absent.
std::expected<std::string, std::string> choice_option(const CommandLine& line, std::string_view name,
                                                      std::span<const std::string_view> choices);

// Strict decimal reading: digits only, an optional leading "+", no overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace packingsolver_cli
