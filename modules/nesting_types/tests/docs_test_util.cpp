// The message helper of docs_test_util.hpp that needs regular expressions,
// compiled once for every document test.
#include "docs_test_util.hpp"

#include <regex>

namespace nesting::doc_test {

std::string without_position(const std::string& message) {
  static const std::regex suffix(R"( at line \d+ column \d+$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(message, m, suffix)) << "no position in: " << message;
  return std::regex_replace(message, suffix, "");
}

}  // namespace nesting::doc_test
