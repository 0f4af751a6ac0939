// Complete file replacement and the guarded frame of the executables' main.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "packingsolver_cli/tool.hpp"

namespace packingsolver_cli {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so the comparison is exact. A file that cannot be opened
// reads as "", the same as an empty one.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(PackingTool, ReplaceFileLeavesOnlyTheWholeNewText) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("packing-tool-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / "certificate.csv";
  ASSERT_TRUE(replace_file(target, "first\n").has_value());
  ASSERT_TRUE(replace_file(target, "second, longer text\n").has_value());
  ASSERT_TRUE(replace_file(target, "").has_value());
  ASSERT_TRUE(replace_file(target, "third\n").has_value());
  EXPECT_EQ(read_text(target), "third\n");
  std::size_t entries = 0;
  // The target counts 1 and anything else 100, so the sum is 1 only when the target stands alone:
  // one leftover temporary file beside it would give 101.
  for (const auto& entry : fs::directory_iterator(dir)) entries += entry.path() == target ? 1 : 100;
  EXPECT_EQ(entries, 1u);

  // The parent directory does not exist, so the call must return an error, and its text must name
  // the path.
  const auto missing = replace_file(dir / "absent" / "certificate.csv", "text");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("absent"), std::string::npos) << missing.error();
  fs::remove_all(dir);
}

TEST(PackingTool, RunToolReportsEveryFailureOnStandardError) {
  const char* good[] = {"tool", "--certificate", "c"};
  // The last letter is missing, so the option is unknown. This case's body would succeed, so a
  // usage status shows that the command line was refused.
  const char* bad[] = {"tool", "--certificat", "c"};
  const struct {
    const char* const* argv;
    int argc;
    ToolBody body;
    int status;
    // The whole expected standard error text, compared exactly; "" means a successful run prints
    // nothing there.
    std::string message;
  } cases[] = {
      {good, 3, [](const CommandLine&) -> std::expected<void, std::string> { return {}; }, 0, ""},
      {bad, 3, [](const CommandLine&) -> std::expected<void, std::string> { return {}; }, kExitUsage,
       "packingsolver_test: unknown option '--certificat'\n"},
      {good, 3, [](const CommandLine&) -> std::expected<void, std::string> { return std::unexpected("no room"); },
       kExitFailure, "packingsolver_test: no room\n"},
      {good, 3, [](const CommandLine&) -> std::expected<void, std::string> { throw std::runtime_error("broken"); },
       kExitFailure, "packingsolver_test: broken\n"},
      {good, 3, [](const CommandLine&) -> std::expected<void, std::string> { throw 7; }, kExitFailure,
       "packingsolver_test: unexpected failure\n"},
  };
  for (const auto& c : cases) {
    // Capturing starts before the call and ends when the text is fetched, so each case sees only
    // its own output.
    testing::internal::CaptureStderr();
    const int status = run_tool("packingsolver_test", c.argc, c.argv, {{"--certificate", true}}, false, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, c.status) << c.message;
  }
}

}  // namespace
}  // namespace packingsolver_cli
