// How the text readers name a JSON null in "invalid type" messages: result
// documents say "unit value" at every depth below them, job and command
// documents "null"; the tree path always says "null".
#include <gtest/gtest.h>

#include "nesting_types/boxes/box_job_result_json.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_types/jobs/selected_run_json.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"
#include "docs_test_util.hpp"

namespace nesting {
namespace {

TEST(NullNaming, ResultDocumentsNameNullUnitValueAndJobDocumentsNull) {
  struct Case {
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {json::read<BoxJobResult>(R"({"output":null})").error().message,
       "invalid type: unit value, expected struct PackingOutput"},
      {json::read<SelectedRun>("null").error().message, "invalid type: unit value, expected struct SelectedRun"},
      {json::read<SolveJobResult>("null").error().message,
       "invalid type: unit value, expected struct SolveJobResult"},
      {json::read<JobSnapshot>("null").error().message, "invalid type: null, expected struct JobSnapshot"},
      {json::read<JobSnapshot>(R"({"id":null})").error().message, "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(doc_test::without_position(c.message), c.expected);
  // The tree path keeps naming null "null".
  EXPECT_EQ(json::from_tree<BoxJobResult>(nlohmann::json::parse(R"({"output":null})")).error().message,
            "invalid type: null, expected struct PackingOutput");
}

}  // namespace
}  // namespace nesting
