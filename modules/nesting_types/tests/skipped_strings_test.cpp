// One rule for strings in both reading paths: a string inside a member that
// a record does not know is checked as strictly by the text reader as a
// kept one, and as the tree reader checks it.
#include <gtest/gtest.h>

#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_types/json/document.hpp"
#include "docs_test_util.hpp"

namespace nesting {
namespace {

TEST(SkippedStrings, AreCheckedLikeKeptOnesAndAsTheTreePathChecksThem) {
  const std::string bad_strings[] = {R"("\ud800")", R"("\udc00x")", "\"\xff\"", R"("\q")", "\"\xed\xa0\x80\""};
  for (const std::string& bad : bad_strings) {
    SCOPED_TRACE(bad);
    for (const std::string& text : {R"({"unknown":{"deep":[)" + bad + R"(]},"id":"j"})",
                                    R"({"unknown":{)" + bad + R"(:1},"id":"j"})"}) {
      auto as_record = json::read<JobSnapshot>(text);
      ASSERT_FALSE(as_record.has_value()) << text;
      json::JsonReader tree_reader(text);
      auto as_tree = tree_reader.read_tree();
      ASSERT_FALSE(as_tree.has_value()) << text;
      EXPECT_EQ(as_record.error().message, as_tree.error().message);
    }
  }
  // Well-formed strings in unknown members are still skipped.
  auto fine = json::read<JobSnapshot>(R"({"unknown":["\u00e9\ud83d\ude00","ok"],"id":"j"})");
  ASSERT_FALSE(fine.has_value());
  EXPECT_EQ(doc_test::without_position(fine.error().message), "missing field `project_id`");
}

}  // namespace
}  // namespace nesting
