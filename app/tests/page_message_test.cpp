// A page's message as the window hands it over: the envelope of the answer,
// the not-found and malformed refusals, and the depth bound that keeps a
// deeply nested message from reaching any recursive reader.
#include "nesting_types/json/reader.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "test_support.hpp"
#include "veltrix_app/page_message.hpp"

namespace veltrix::app::testing {
namespace {

using nlohmann::json;

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(std::size_t depth) {
  std::string text;
  text.reserve(depth * 6 + 1);
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text.append(depth, '}');
  return text;
}

// What the JSON reader says of `document` read alone.
std::string reader_message(std::string_view document) {
  nesting::json::JsonReader reader(document);
  auto read = reader.skip_value();
  return read ? "ok" : read.error().message;
}

struct PageMessageFixture : AppFixture {
  std::string answer(std::string_view text) { return answer_page_message(state.get(), text, opener); }
  std::string message(std::string_view cmd, std::string_view args) {
    return R"({"cmd":")" + std::string(cmd) + R"(","args":)" + std::string(args) + "}";
  }
  static std::string refused(std::string_view text) {
    return R"({"ok":false,"error":)" + json(std::string(text)).dump() + "}";
  }
};

TEST_F(PageMessageFixture, AnswersAreEnvelopes) {
  EXPECT_EQ(json::parse(answer(message("health", "{}")))["ok"], true);
  EXPECT_EQ(json::parse(answer(R"({"cmd":"health"})"))["value"]["status"], "ok");  // no arguments: none needed
  EXPECT_EQ(answer(message("get_project", R"({"id":"nope"})")), refused("project not found: nope"));
  for (std::string_view text : {"", "[]", "nonsense", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"health")"})
    EXPECT_EQ(answer(text), refused("malformed command message")) << text;
}

TEST_F(PageMessageFixture, AnUnknownNameIsNotFoundAndRunsNothing) {
  // Near misses of commands that would store or open a channel, with
  // arguments those commands would accept.
  const json project = nesting_project_to_value([] {
    NestingProjectWire p;
    p.id = "p1";
    return p;
  }());
  const std::string args = json{{"project", project}, {"id", "j"}, {"onEvent", "marker"}}.dump();
  for (std::string_view name : {"save_projectx", "Save_project", "watch_job ", "", "run_context2", "watch"})
    EXPECT_EQ(answer(message(name, args)), refused("command " + std::string(name) + " not found")) << name;
  EXPECT_EQ(value("list_projects"), json::array());
  EXPECT_TRUE(opened.empty());
}

TEST_F(PageMessageFixture, ArgumentsDeeperThanTheReaderAllowsAreRefusedWithItsMessage) {
  // The arguments may nest as deep as a document the reader reads.
  EXPECT_EQ(reader_message(arrays(127)), "ok");
  EXPECT_EQ(json::parse(answer(message("health", arrays(127))))["ok"], true);
  EXPECT_EQ(json::parse(answer(message("health", objects(126))))["ok"], true);
  const std::string array_refusal = reader_message(arrays(128));
  EXPECT_EQ(array_refusal, "recursion limit exceeded at line 1 column 128");
  // A million levels, as arrays, as objects, for a command, for an unknown
  // name and behind whitespace: the reader's message for the arguments.
  const std::string deep_arrays = arrays(1'000'000);
  const std::string deep_objects = objects(1'000'000);
  EXPECT_EQ(answer(message("health", arrays(128))), refused(array_refusal));
  EXPECT_EQ(answer(message("save_remnant", deep_arrays)), refused(array_refusal));
  EXPECT_EQ(answer(message("no_such_command", deep_arrays)), refused(array_refusal));
  EXPECT_EQ(answer(message("save_project", deep_objects)), refused(reader_message(deep_objects)));
  EXPECT_EQ(answer(R"({ "cmd" : "health", "args":
)" + deep_arrays + "}"),
            refused(reader_message("\n" + deep_arrays)));
  // Deep nesting outside the arguments, or a message that is nothing but it.
  EXPECT_EQ(answer(R"({"cmd":)" + deep_arrays + "}"), refused(array_refusal));
  EXPECT_EQ(answer(deep_arrays), refused(array_refusal));
  EXPECT_EQ(answer("{" + deep_arrays), refused(reader_message(deep_arrays.substr(1))));
  // Brackets inside text are not nesting; the call goes through.
  const std::string id = std::string(1'000'000, '[');
  EXPECT_EQ(answer(message("get_project", json{{"id", id}}.dump())), refused("project not found: " + id));
  // The next call is answered as usual.
  EXPECT_EQ(json::parse(answer(message("health", "{}")))["ok"], true);
}

}  // namespace
}  // namespace veltrix::app::testing
