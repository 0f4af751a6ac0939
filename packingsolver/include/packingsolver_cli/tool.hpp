// What the three packing executables share around their solvers: the
// complete replacement of an output file (the certificate is rewritten while
// the reader polls it, and the process may be killed at any moment, so a
// reader only ever sees a whole earlier text or a whole new one), and the
// frame of `main` that checks the command line, runs the body and turns every
// failure, thrown or returned, into one line on standard error and a
// non-zero exit status; and the line on standard output by which an
// executable tells its supervisor of each solution its search finds.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "packingsolver_cli/command_line.hpp"

namespace packingsolver_cli {

// Writes `content` to a new file in the target's directory and renames it
// over the target. The new file is unnamed while it is written where the
// file system allows it (so a kill leaves nothing behind), otherwise it has
// a hidden temporary name that is removed on failure.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            std::string_view content);

// The line that reports one solution: "solution {n}", n counting 1, 2, ...
// over the run.
inline constexpr std::string_view kSolutionLinePrefix = "solution ";

// Tells the supervising program that the search found one more solution,
// whether it replaced the certificate or not: one line "solution {n}" on
// standard output, written whole with one call so that the lines of several
// threads never mix. The supervisor counts these lines as the run's progress
// while the certificate does not change. A failed write costs the report,
// never the run.
void report_solution() noexcept;

// Exit statuses: 0 success, 1 a failure of the run, 2 a refused command line.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

using ToolBody = std::function<std::expected<void, std::string>(const CommandLine&)>;

// Parses the arguments after argv[0] against the executable's own options
// followed by the work-budget options (option_table) and runs `body`.
// Messages go to standard error as "<program>: <message>". Never throws.
int run_tool(std::string_view program, int argc, const char* const* argv, std::initializer_list<OptionSpec> own,
             bool maximal_spaces, const ToolBody& body) noexcept;

}  // namespace packingsolver_cli
