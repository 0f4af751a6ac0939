// The checks that refuse a project at saving: the shared tables of rectangle
// and polygon cases (the front end's project checks read the same files and
// must give the same messages), and the refused save that leaves nothing
// stored.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "service_test_util.hpp"

#ifndef RECTANGLE_PROJECT_CHECK_CASES
#error "RECTANGLE_PROJECT_CHECK_CASES names the shared table of rectangle project cases"
#endif
#ifndef POLYGON_PROJECT_CHECK_CASES
#error "POLYGON_PROJECT_CHECK_CASES names the shared table of polygon project cases"
#endif

namespace nesting {
namespace {

using namespace service_test;

const std::string kIdRule = "Project ID must contain 1\u2013120 printable characters";

nlohmann::json read_cases(const char* path = RECTANGLE_PROJECT_CHECK_CASES) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// "parts[1].width" as the JSON pointer "/parts/1/width".
nlohmann::json::json_pointer pointer(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '.' || c == '[') out += '/';
    else if (c != ']') out += c;
  }
  return nlohmann::json::json_pointer("/" + out);
}

// The reader's own messages; the front end reports them instead of the
// validation, as the service never validates a project it cannot read.
bool is_reader_message(const std::string& message) {
  return message.starts_with("invalid type: ") || message.starts_with("invalid value: ");
}

// The command reads the project from the page's argument tree, then the save
// checks it; a case's messages are what the front end shows. When they are
// reader messages, the service answers with the first of them.
TEST(RectangleSaveChecks, SharedCasesGiveTheFrontEndsMessages) {
  const nlohmann::json cases = read_cases();
  ASSERT_GE(cases.at("cases").size(), 20u);
  for (const auto& c : cases.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    nlohmann::json document = cases.at("base");
    for (const auto& [path, value] : c.at("set").items()) document[pointer(path)] = value;
    std::vector<std::string> messages;
    for (const auto& problem : c.at("problems")) messages.push_back(problem.at("message").get<std::string>());

    auto project = deserialize_nesting_project_wire_from_value(document);
    if (!messages.empty() && is_reader_message(messages.front())) {
      for (const auto& m : messages) EXPECT_TRUE(is_reader_message(m)) << m;
      ASSERT_FALSE(project.has_value());
      EXPECT_EQ(project.error().message, messages.front());
    } else {
      ASSERT_TRUE(project.has_value()) << project.error().message;
      EXPECT_EQ(rectangle_project_save_problems(*project), messages);
    }
  }
}

// The polygon cases are those the page can decide: every case's messages are
// the whole answer of the save checks.
TEST(PolygonSaveChecks, SharedCasesGiveTheFrontEndsMessages) {
  const nlohmann::json cases = read_cases(POLYGON_PROJECT_CHECK_CASES);
  ASSERT_GE(cases.at("cases").size(), 20u);
  for (const auto& c : cases.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    nlohmann::json document = cases.at("base");
    for (const auto& [path, value] : c.at("set").items()) document[pointer(path)] = value;
    auto project = deserialize_irregular_nesting_project_from_value(document);
    ASSERT_TRUE(project.has_value()) << project.error().message;
    EXPECT_EQ(irregular_project_save_problems(*project), c.at("problems").get<std::vector<std::string>>());
  }
}

TEST(RectangleSaveChecks, TheIdRuleFollowsTheNameRule) {
  std::string two_byte_120;
  for (int i = 0; i < 120; ++i) two_byte_120 += "\u00e9";
  for (const std::string& id : {std::string(120, 'x'), two_byte_120, std::string(" padded ")}) {
    std::vector<std::string> errors;
    store::check_saved_project_id(id, errors);
    EXPECT_TRUE(errors.empty()) << id;
  }
  for (const std::string& id : {std::string(121, 'x'), two_byte_120 + "x", std::string("a\tb"), std::string("\x80")}) {
    std::vector<std::string> errors;
    store::check_saved_project_id(id, errors);
    EXPECT_EQ(errors, std::vector<std::string>{kIdRule}) << id;
  }
  // A blank id is the project validation's message alone.
  std::vector<std::string> errors;
  store::check_saved_project_id(" \u3000", errors);
  EXPECT_TRUE(errors.empty());
}

class SaveRefusal : public SharedStoreFixture {
 protected:
  std::int64_t stored(std::string_view table) {
    return query_int(store(), "SELECT COUNT(*) FROM " + std::string(table));
  }
};

TEST_F(SaveRefusal, ARectangleProjectWithATooLongIdLeavesNothingStored) {
  auto started = job_service_start(store_, 1, [](rect_refined::RefinedRectangleRequest) {
    return std::expected<rect_refined::RefinedRectangleOutcome, rect_refined::RefinedSolveError>(
        rect_refined::RefinedRectangleOutcome{});
  });
  ASSERT_TRUE(started.has_value()) << started.error();
  const JobService service = std::move(*started);

  auto refused = job_service_save_project(service, rect_project(std::string(300, 'x')));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(describe(refused.error()), "invalid project: " + kIdRule);
  EXPECT_EQ(stored("projects"), 0);
  EXPECT_EQ(stored("project_metadata"), 0);
  auto page = store::db_project_page(store(), ProjectFamily::Rectangles, {});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->total, 0u);

  // The longest id that is also a valid name is saved, and its name can be set.
  const std::string longest(120, 'y');
  ASSERT_TRUE(job_service_save_project(service, rect_project(longest)));
  EXPECT_TRUE(store::db_update_project_metadata(store(), ProjectFamily::Rectangles, longest, {longest, std::nullopt}));
  EXPECT_EQ(stored("projects"), 1);
}

TEST_F(SaveRefusal, APolygonProjectWithATooLongIdIsRefusedFirst) {
  const IrregularNestingProject project = polygon_project(std::string(121, 'z'));
  const auto problems = irregular_project_save_problems(project);
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems.front(), kIdRule);
  EXPECT_EQ(irregular_project_save_problems(polygon_project("poly")).size() + 1, problems.size());
}

}  // namespace
}  // namespace nesting
