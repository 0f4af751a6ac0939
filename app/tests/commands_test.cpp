// The command table and dispatch: exact names, argument order and errors,
// the bodies answered from the store, the watch commands' subscription,
// snapshot and forwarding, and the commands without shared state.
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "nesting_service/services/packingsolver_resolution.hpp"
#include "nesting_types/commands/command_arguments_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "test_support.hpp"

namespace veltrix::app::testing {
namespace {

using nlohmann::json;

// Builds a small valid project as JSON, the form the commands take: one 2000 by 1000 sheet and two
// parts of 100 by 50. Tests that need an invalid project overwrite keys in the returned value, so
// the base has to stay acceptable to save_project.
json rect_project(const std::string& id) {
  NestingProjectWire p;
  p.id = id;
  StockSheetType sheet;
  sheet.id = "sheet";
  sheet.width = 2000;
  sheet.height = 1000;
  p.stock.push_back(sheet);
  PartType part;
  part.id = "part";
  part.label = "Part";
  part.width = 100;
  part.height = 50;
  part.quantity = 2;
  p.parts.push_back(part);
  return nesting_project_to_value(p);
}

// The set collapses repeated names, so the count is of distinct ones: if one entry became a copy
// of another, the size would drop to 46.
TEST(CommandTable, HasExactlyTheFortySevenDistinctNames) {
  std::set<std::string_view> names(kCommandNames.begin(), kCommandNames.end());
  EXPECT_EQ(names.size(), 47u);
}

// An empty optional means the name is not a command, while a refused command still holds an
// answer. That is why the known name has a value here even with a null state and no options given.
TEST(CommandTable, UnknownNameIsNotAnswered) {
  // Names match exactly and case-sensitively.
  EXPECT_TRUE(invoke_handler(nullptr, "generate_irregular_random_project", json::object(), {}).has_value());
  // Near misses of real names: other case, a trailing space, extra letters after a full name
  // ("healthy", "get_jobs"), a bare prefix ("watch") and the empty string. A lookup by prefix or
  // with trimming would let one of them through.
  for (std::string_view n : {"Health", "health ", "healthy", "", "get_jobs", "watch"})
    EXPECT_FALSE(invoke_handler(nullptr, n, json::object(), {}).has_value()) << n;
}

TEST_F(AppFixture, EveryCommandAnswersAndNoneThrows) {
  // With no arguments every command answers: a value, or a refusal text.
  for (std::string_view name : kCommandNames) {
    auto a = invoke_handler(state.get(), name, json::object(), opener);
    ASSERT_TRUE(a.has_value()) << name;
    // A refusal must be JSON too, so its text is expected as a quoted string, not as bare words.
    // accept checks the syntax without throwing, which lets the loop name the command that broke
    // the rule.
    EXPECT_TRUE(json::accept(a->json)) << name << ": " << a->json;
  }
}

TEST_F(AppFixture, EveryNameRunsItsOwnCommand) {
  // With no arguments a command that takes some is refused for its own first
  // key, naming itself; the five without arguments each answer their own value.
  const std::map<std::string_view, std::string_view> first_key = {
      {"get_project", "id"}, {"save_project", "project"}, {"get_irregular_project", "id"},
      {"save_irregular_project", "project"}, {"review_irregular_import", "request"},
      {"generate_irregular_random_project", "options"}, {"submit_irregular_job", "projectId"},
      {"get_irregular_job", "id"}, {"get_irregular_result", "id"}, {"cancel_irregular_job", "id"},
      {"watch_irregular_job", "id"}, {"submit_job", "projectId"}, {"get_job", "id"}, {"get_result", "id"},
      {"cancel_job", "id"}, {"watch_job", "id"}, {"reserve_inventory", "id"}, {"release_inventory", "id"},
      {"save_remnant", "remnant"}, {"submit_selected_job", "request"}, {"get_selected_job", "id"},
      {"get_selected_result", "id"}, {"list_selected_jobs", "family"}, {"cancel_selected_job", "id"},
      {"watch_selected_job", "id"}, {"export_selected_svg", "id"}, {"get_box_project", "id"},
      {"save_box_project", "project"}, {"list_box_jobs", "projectId"}, {"generate_box_random_project", "options"},
      {"submit_box_job", "projectId"}, {"get_box_job", "id"}, {"get_box_result", "id"}, {"cancel_box_job", "id"},
      {"watch_box_job", "id"}, {"export_box_svg", "id"}, {"delete_saved_project", "family"},
      {"project_page", "family"}, {"project_metadata", "family"}, {"update_project_metadata", "family"},
      {"run_history", "family"}, {"run_context", "family"},
  };
  // With one rectangle project stored, list_projects answers one element and
  // list_irregular_projects still answers an empty array. Were both empty, swapping the two
  // commands would go unnoticed.
  value("save_project", {{"project", rect_project("p1")}});
  // These two lists would also be empty and look like any other empty list, so each gets a fake
  // that refuses with its own text.
  state->rectangles.list_remnants = []() -> Outcome<std::vector<Remnant>> { return std::unexpected("remnants"); };
  state->boxes.list_projects = []() -> Outcome<std::vector<BoxProject>> { return std::unexpected("box projects"); };
  // The checks take the whole answer because two of the five commands are expected to refuse here,
  // and the text of the refusal identifies them.
  const std::map<std::string_view, std::function<bool(const CommandAnswer&)>> own_answer = {
      {"health", [](const CommandAnswer& a) { return a.ok && json::parse(a.json).contains("solver_workers"); }},
      {"list_projects", [](const CommandAnswer& a) { return a.ok && json::parse(a.json).size() == 1; }},
      {"list_irregular_projects", [](const CommandAnswer& a) { return a.ok && a.json == "[]"; }},
      {"list_remnants", [](const CommandAnswer& a) { return !a.ok && a.json == R"("remnants")"; }},
      {"list_box_projects", [](const CommandAnswer& a) { return !a.ok && a.json == R"("box projects")"; }},
  };
  // 42 names with a first key and 5 without arguments make 47. A command added to the table
  // without a row in either map fails here; the loop below then tells which name it is.
  EXPECT_EQ(first_key.size() + own_answer.size(), kCommandCount);
  for (std::string_view name : kCommandNames) {
    const CommandAnswer a = call(name);
    // The expected refusal is built from both the command name and its first key, so a handler
    // that decodes its arguments in another order, or reports another command's name, does not
    // match.
    if (auto key = first_key.find(name); key != first_key.end()) {
      EXPECT_FALSE(a.ok) << name;
      EXPECT_EQ(json::parse(a.json), missing_argument_message(name, key->second));
    } else {
      // This has to stop the test, because at() on the next line throws for a name that is in
      // neither map.
      ASSERT_TRUE(own_answer.contains(name)) << name;
      EXPECT_TRUE(own_answer.at(name)(a)) << name << ": " << a.json;
    }
  }
  // The watch commands were refused for their missing id, before their channel argument was looked
  // at.
  EXPECT_TRUE(opened.empty());
}

TEST_F(AppFixture, TheProjectAndHistoryCommandsGoThroughTheState) {
  // Each command answers what its callable answers (a fake here), not what
  // the store holds, and says so when its callable is not attached.
  value("save_project", {{"project", rect_project("p1")}});
  // Makes a callable that ignores its arguments and refuses with the given text. The generic
  // parameter pack lets one helper fit callables of different signatures, and the text is captured
  // by value because the callable outlives this call.
  const auto refuse = [](std::string text) {
    return [text](auto&&...) { return std::unexpected(text); };
  };
  AppState& s = *state;
  // Each row holds a command, arguments complete enough to decode, and a switch that attaches a
  // refusing fake or clears the callable. Incomplete arguments would be refused first and the
  // callable never reached. The cast to the member's own type is needed because a lambda and
  // nullptr have no common type for the conditional.
  const std::vector<std::tuple<std::string_view, json, std::function<void(bool)>>> cases = {
      {"list_projects", json::object(),
       [&](bool on) { s.rectangles.list_projects = on ? decltype(s.rectangles.list_projects)(refuse("f1")) : nullptr; }},
      {"get_project", {{"id", "p1"}},
       [&](bool on) { s.rectangles.get_project = on ? decltype(s.rectangles.get_project)(refuse("f2")) : nullptr; }},
      {"list_irregular_projects", json::object(),
       [&](bool on) { s.polygons.list_projects = on ? decltype(s.polygons.list_projects)(refuse("f3")) : nullptr; }},
      {"get_box_project", {{"id", "b1"}},
       [&](bool on) { s.boxes.get_project = on ? decltype(s.boxes.get_project)(refuse("f4")) : nullptr; }},
      {"delete_saved_project", {{"family", "rectangles"}, {"id", "p1"}},
       [&](bool on) {
         s.catalogue.delete_project = on ? decltype(s.catalogue.delete_project)(refuse("f5")) : nullptr;
       }},
      {"project_page", {{"family", "rectangles"}, {"query", json::object()}},
       [&](bool on) { s.catalogue.project_page = on ? decltype(s.catalogue.project_page)(refuse("f6")) : nullptr; }},
      {"project_metadata", {{"family", "rectangles"}, {"id", "p1"}},
       [&](bool on) {
         s.catalogue.project_metadata = on ? decltype(s.catalogue.project_metadata)(refuse("f7")) : nullptr;
       }},
      {"update_project_metadata", {{"family", "rectangles"}, {"id", "p1"}, {"change", {{"name", "Kitchen"}}}},
       [&](bool on) {
         s.catalogue.update_project_metadata =
             on ? decltype(s.catalogue.update_project_metadata)(refuse("f8")) : nullptr;
       }},
      {"run_history", {{"family", "rectangles"}, {"query", json::object()}},
       [&](bool on) { s.catalogue.run_history = on ? decltype(s.catalogue.run_history)(refuse("f9")) : nullptr; }},
      {"run_context", {{"family", "boxes"}, {"id", "nope"}},
       [&](bool on) { s.catalogue.run_context = on ? decltype(s.catalogue.run_context)(refuse("f10")) : nullptr; }},
  };
  int n = 0;
  for (const auto& [name, args, attach] : cases) {
    attach(true);
    // The counter follows the table order, so the first row must answer "f1" and the tenth "f10".
    // A row inserted in the middle means renumbering the texts after it.
    EXPECT_EQ(error(name, args), "f" + std::to_string(++n)) << name;
    attach(false);
    // An empty std::function throws when called, so this also shows that dispatch tests for the
    // callable first and answers with a plain explanation.
    EXPECT_NE(error(name, args).find("is not available in this build"), std::string::npos) << name;
  }
}

// The answer is compared as text, which pins the key order and the absence of spaces as well as
// the values. The availability flags are worked out by the same resolver in the test, so it holds
// whether or not the executables were built.
TEST_F(AppFixture, HealthReportsWorkersAndTheRuntimesFoundAtStartUp) {
  // A runtime is available exactly when its executable is found and verified
  // (the build places them beside the program).
  const auto found = [](nesting::RuntimeKind kind) {
    return nesting::resolve_packingsolver_runtime(kind, std::nullopt).has_value() ? "true" : "false";
  };
  EXPECT_EQ(call("health").json,
            std::string(R"({"packing_solver_rectangle_available":)") + found(nesting::RuntimeKind::Rectangle) +
                R"(,"box_solver_workers":3,"packing_solver_box_available":)" + found(nesting::RuntimeKind::Box) +
                R"(,"status":"ok","solver_workers":3,"irregular_solver_workers":3,"packing_solver_irregular_available":)" +
                found(nesting::RuntimeKind::Irregular) + R"(,"read_only":false})");
}

TEST_F(AppFixture, HealthVerifiesEachExecutableAgainWhenItChanged) {
  // Copies of the built executables stand in for the ones start-up located.
  std::map<nesting::RuntimeKind, std::filesystem::path> copies;
  // Each runtime gets its own copy in the test's directory, so damaging or deleting one leaves the
  // built executables intact for other tests. If one cannot be resolved the test is skipped, since
  // there is nothing to copy.
  for (auto kind : {nesting::RuntimeKind::Rectangle, nesting::RuntimeKind::Irregular, nesting::RuntimeKind::Box}) {
    auto built = nesting::resolve_packingsolver_runtime(kind, std::nullopt);
    if (!built) GTEST_SKIP() << "the built executables are not found: " << built.error().message;
    copies[kind] = dir / ("copy_" + std::string(nesting::runtime_kind_name(kind)));
    std::filesystem::copy_file(*built, copies[kind]);
  }
  state->selected.rectangle_check = make_runtime_file_check(RuntimeKind::Rectangle, copies[RuntimeKind::Rectangle]);
  // Polygons and boxes keep a flag for a held runtime beside the check, so both are set; the
  // rectangle side is given just its check.
  state->polygons.packing_solver_runtime = true;
  state->polygons.packing_solver_check =
      make_runtime_file_check(RuntimeKind::Irregular, copies[RuntimeKind::Irregular]);
  state->boxes.packing_solver_runtime = true;
  state->boxes.packing_solver_check = make_runtime_file_check(RuntimeKind::Box, copies[RuntimeKind::Box]);
  // Asks for health anew on each call and returns the flags in the order rectangle, irregular,
  // box. The expected vectors below use that order.
  const auto available = [&] {
    const json h = value("health");
    return std::vector<bool>{h["packing_solver_rectangle_available"].get<bool>(),
                             h["packing_solver_irregular_available"].get<bool>(),
                             h["packing_solver_box_available"].get<bool>()};
  };
  // Changes one byte in place: same inode, same size.
  const auto flip_byte = [](const std::filesystem::path& file) {
    // Opening for both reading and writing keeps the contents; opening for output alone would
    // truncate the file. The stream closes at the end of the lambda, so the changed byte is
    // written out before health is asked again.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(1000);
    const char c = static_cast<char>(f.get());
    // Reading moved the position on by one, so it is set back to overwrite the same byte. A file
    // stream also needs a reposition between a read and a write.
    f.seekp(1000);
    // XOR with the same value twice gives the first byte back: 0x41 becomes 0x1B, then 0x41 again.
    // A second flip of the same copy therefore repairs it, which the test relies on further down.
    f.put(static_cast<char>(c ^ 0x5A));
  };
  EXPECT_EQ(available(), (std::vector<bool>{true, true, true}));
  flip_byte(copies[RuntimeKind::Rectangle]);
  EXPECT_EQ(available(), (std::vector<bool>{false, true, true}));
  // A deleted file must turn its flag off just as a changed one does; the rectangle copy is still
  // damaged at this point, so two flags are off.
  std::filesystem::remove(copies[RuntimeKind::Box]);
  EXPECT_EQ(available(), (std::vector<bool>{false, true, false}));
  flip_byte(copies[RuntimeKind::Rectangle]);  // mended
  flip_byte(copies[RuntimeKind::Irregular]);
  // The rectangle flag comes back once the bytes match again, so a failed check is not remembered
  // for good. The box copy remains deleted.
  EXPECT_EQ(available(), (std::vector<bool>{true, false, false}));
  // Without a runtime held, nothing is checked.
  state->selected.rectangle_check = nullptr;
  // Just the first flag changes in this step: the irregular copy is still altered and the box copy
  // still gone.
  EXPECT_EQ(available(), (std::vector<bool>{false, false, false}));
}

TEST_F(AppFixture, MissingAndMalformedArgumentsNameKeyAndCommand) {
  // The expected text is a prefix. Where it ends in a colon and a space, the decoder's own detail
  // follows and is left unpinned.
  struct Case {
    std::string_view command;
    json args;
    std::string expected;
  };
  // A key that is present with null or a wrong type is an invalid argument, not a missing one. A
  // time limit of 30.0 is refused although it is a whole number, because the JSON value is a
  // float; -5 and the text "3" are refused as well.
  const std::vector<Case> cases = {
      {"get_project", json::object(), "command get_project missing required key id"},
      {"get_project", {{"id", 5}}, "invalid args `id` for command `get_project`: "},
      {"get_job", {{"id", nullptr}}, "invalid args `id` for command `get_job`: "},
      {"project_page", {{"family", "Rectangles"}, {"query", json::object()}},
       "invalid args `family` for command `project_page`: "},
      {"project_page", {{"family", "rectangles"}}, "command project_page missing required key query"},
      {"delete_saved_project", {{"family", "boxes"}}, "command delete_saved_project missing required key id"},
      // "timeLimitSeconds" is decoded before everything else in submit_job...
      {"submit_job", {{"timeLimitSeconds", 30.0}}, "invalid args `timeLimitSeconds` for command `submit_job`: "},
      {"submit_job", {{"timeLimitSeconds", -5}}, "invalid args `timeLimitSeconds` for command `submit_job`: "},
      {"submit_irregular_job", {{"timeLimitSeconds", "3"}},
       "invalid args `timeLimitSeconds` for command `submit_irregular_job`: "},
      // ...but last in submit_box_job.
      {"submit_box_job", {{"timeLimitSeconds", -5}}, "command submit_box_job missing required key projectId"},
      {"submit_job", {{"projectId", "p"}, {"profile", "quick"}, {"seed", 1}, {"wasteOptimization", json::array()}},
       "command submit_job missing required key remnantIds"},
      {"watch_job", {{"id", "j"}}, "command watch_job missing required key onEvent"},
      {"save_remnant", {{"remnant", {{"id", "r"}}}}, "invalid args `remnant` for command `save_remnant`: "},
  };
  for (const auto& c : cases) {
    const std::string text = error(c.command, c.args);
    EXPECT_TRUE(text.starts_with(c.expected)) << c.command << ": " << text;
  }
  EXPECT_TRUE(opened.empty());  // no channel was opened by a failed decode
}

// Wrong header values are reported as a bad argument, with the "invalid args" prefix, unlike the
// "invalid project" text that a well-formed project with bad contents gets.
TEST_F(AppFixture, SaveProjectRefusesWrongHeaderAsArgumentError) {
  json p = rect_project("p1");
  p["schema_version"] = 1;
  EXPECT_EQ(error("save_project", {{"project", p}}),
            "invalid args `project` for command `save_project`: unsupported project schema version 1; expected 2");
  // The version is put right so that decoding reaches the next check. Family and geometry mode are
  // then both wrong, and the message names the family, so that one is checked first.
  p["schema_version"] = 2;
  p["problem_family"] = "box_3d";
  p["geometry_mode"] = "irregular";
  EXPECT_EQ(error("save_project", {{"project", p}}),
            "invalid args `project` for command `save_project`: rectangular project requires problem_family sheet_2d");
  EXPECT_EQ(value("list_projects"), json::array());
}

TEST_F(AppFixture, SavedProjectReachesTheStoreAndComesBack) {
  const json saved = value("save_project", {{"project", rect_project("p1")}});
  EXPECT_EQ(saved["id"], "p1");
  // The answer to a save must equal what a later read returns, so a caller can go on with it
  // without reading the project again.
  EXPECT_EQ(value("get_project", {{"id", "p1"}}), saved);
  EXPECT_EQ(value("list_projects").size(), 1u);
  // The project was saved without a name of its own, and its metadata shows the id in that place.
  EXPECT_EQ(value("project_metadata", {{"family", "rectangles"}, {"id", "p1"}})["name"], "p1");
  EXPECT_EQ(value("project_page", {{"family", "rectangles"}, {"query", json::object()}})["total"], 1);
  // A successful delete answers JSON null. The read that follows shows that the project is really
  // gone.
  EXPECT_EQ(value("delete_saved_project", {{"family", "rectangles"}, {"id", "p1"}}), nullptr);
  EXPECT_EQ(error("get_project", {{"id", "p1"}}), "project not found: p1");
}

// An empty stock list still decodes, so this refusal comes from validating the project, and the
// list afterwards shows that nothing was written.
TEST_F(AppFixture, InvalidProjectIsRefusedWithAllMessagesAndNotStored) {
  json p = rect_project("bad");
  p["stock"] = json::array();
  const std::string text = error("save_project", {{"project", p}});
  EXPECT_TRUE(text.starts_with("invalid project: ")) << text;
  EXPECT_EQ(value("list_projects"), json::array());
}

TEST_F(AppFixture, RemnantDefaultsAndInventoryList) {
  const auto r = call("save_remnant", {{"remnant", {{"id", "r1"}, {"material_id", "m"}, {"width", 300},
                                                    {"height", 200}, {"quantity", 2}}}});
  // The request left out the grain direction and the metadata; the answer shows their defaults,
  // "none" and null, and fixes the key order.
  EXPECT_EQ(r.json,
            R"({"id":"r1","material_id":"m","width":300,"height":200,"quantity":2,"grain_direction":"none","metadata":null})");
  EXPECT_EQ(value("list_remnants").size(), 1u);
  // A negative width is turned away while the argument is decoded, before the store is involved.
  EXPECT_TRUE(error("save_remnant", {{"remnant", {{"id", "r2"}, {"material_id", "m"}, {"width", -1}, {"height", 1},
                                                  {"quantity", 1}}}})
                  .starts_with("invalid args `remnant`"));
}

TEST_F(AppFixture, RemnantWhoseMetadataCouldNotBeReadBackIsRefusedAndTheListStillWorks) {
  json deep = nullptr;
  // Each pass wraps the value in one more array, giving 200 levels. The explicit json::array keeps
  // every wrap a real level.
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  const std::string text = error("save_remnant", {{"remnant", {{"id", "deep"}, {"material_id", "m"}, {"width", 1},
                                                               {"height", 1}, {"quantity", 1}, {"metadata", deep}}}});
  EXPECT_TRUE(text.starts_with("invalid args `remnant` for command `save_remnant`: recursion limit exceeded")) << text;
  // If the deep value had been stored, reading it back could fail and take the whole list with it,
  // so the list must still answer and be empty.
  EXPECT_EQ(value("list_remnants"), json::array());
  json shallow = nullptr;
  // A hundred levels are accepted, which shows that nesting as such is allowed. The test places
  // the limit between the two depths and no closer.
  for (int i = 0; i < 100; ++i) shallow = json::array({shallow});
  value("save_remnant", {{"remnant", {{"id", "ok"}, {"material_id", "m"}, {"width", 1}, {"height", 1},
                                      {"quantity", 1}, {"metadata", shallow}}}});
  EXPECT_EQ(value("list_remnants").size(), 1u);
}

// An unknown id is not answered alike everywhere: the job commands refuse, run_context answers
// null, and list_selected_jobs answers an empty list for an unknown project where list_box_jobs
// refuses.
TEST_F(AppFixture, JobCommandsOnUnknownIdsAnswerTheServiceText) {
  EXPECT_EQ(error("get_job", {{"id", "nope"}}), "job not found: nope");
  EXPECT_EQ(error("get_box_job", {{"id", "nope"}}), "job not found: nope");
  EXPECT_EQ(error("get_selected_result", {{"id", "nope"}}), "job not found: nope");
  EXPECT_EQ(error("watch_irregular_job", {{"id", "nope"}, {"onEvent", "ch"}}), "job not found: nope");
  EXPECT_EQ(value("run_context", {{"family", "boxes"}, {"id", "nope"}}), nullptr);
  EXPECT_EQ(error("list_box_jobs", {{"projectId", "p"}}), "project not found: p");  // the box service checks the project
  EXPECT_EQ(value("list_selected_jobs", {{"family", "polygons"}, {"projectId", "p"}}), json::array());
}

TEST_F(AppFixture, OperationsWithoutTheirServiceSayWhatIsMissing) {
  // A state over the store alone, as a build without the job services has it.
  AppState store_only = make_store_app_state(state->store, 3);
  // The arguments are complete so that decoding succeeds and the missing service is what gets
  // reported; with a key left out, the refusal would be about that key.
  auto a = invoke_handler(&store_only, "submit_job",
                          {{"projectId", "p"}, {"profile", "quick"}, {"seed", 1}, {"remnantIds", json::array()},
                           {"wasteOptimization", {"minimum_material", 0, 0}}},
                          opener);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(json::parse(a->json), "the rectangle job service is not available in this build");
}

TEST_F(AppFixture, TheGeneratorsAnswer) {
  const json box = value("generate_box_random_project",
                         {{"options", {{"seed", 1}, {"item_count", 3}, {"container", {{"x", 100}, {"y", 100},
                                                                                      {"z", 100}}}}}});
  EXPECT_EQ(box["items"].size(), 3u);
}

// All five parts must be placed, and they do fit: parts of 40 by 30 go two across (80) and three
// down (90) on the 100 by 100 sheet, which gives six places even without rotation.
TEST_F(AppFixture, ARectangleJobRunsThroughItsServiceToAValidatedResult) {
  value("save_project",
        {{"project",
          {{"schema_version", 2}, {"problem_family", "sheet_2d"}, {"geometry_mode", "rectangular"}, {"id", "p"},
           {"unit", "mm"}, {"kerf", 0}, {"machine", {{"require_guillotine", false}, {"allow_common_line", false}}},
           {"stock", {{{"id", "s"}, {"width", 100}, {"height", 100}}}},
           {"parts", {{{"id", "a"}, {"label", "A"}, {"width", 40}, {"height", 30}, {"quantity", 5},
                       {"rotation_allowed", true}}}}}}});
  const json submitted = value("submit_job", {{"projectId", "p"}, {"profile", "quick"}, {"seed", 1},
                                              {"remnantIds", json::array()},
                                              {"wasteOptimization", {"minimum_material", 0, 0}}});
  const std::string id = submitted["id"];
  json snapshot;
  // The job runs in the background, so its status is polled, with about 5 seconds of waiting at
  // most (500 times 10 ms). A failed job ends the loop too, so the assertion below shows its
  // snapshot at once.
  for (int i = 0; i < 500; ++i) {
    snapshot = value("get_job", {{"id", id}});
    if (snapshot["status"] == "completed" || snapshot["status"] == "failed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(snapshot["status"], "completed") << snapshot.dump();
  const json result = value("get_result", {{"id", id}});
  EXPECT_TRUE(result["baseline"]["validation"]["valid"].get<bool>());
  EXPECT_EQ(result["baseline"]["metrics"]["placed_part_count"], 5);
}

TEST_F(AppFixture, ARefinedPolygonJobRunsTheNativeSearchToAValidatedResult) {
  // The application attaches the Refined polygon solver; a project the
  // polygon searches accept runs on its native road.
  IrregularNestingProject p;
  p.id = "poly";
  p.schema_version = 2;
  p.geometry_version = 1;
  StockSheetType sheet;
  sheet.id = "sheet";
  sheet.width = 500;
  sheet.height = 400;
  p.stock.push_back(sheet);
  IrregularPartType part;
  part.id = "tri";
  // A right triangle with legs of 40 and 30; four of them fit easily on the 500 by 400 sheet, so
  // the expected count of 4 does not depend on how good the search is.
  part.geometry = PolygonGeometry{{{0, 0}, {40, 0}, {0, 30}}, {}};
  part.allowed_orientations = {{0, 0}, {1, 90000}};
  part.quantity = 4;
  p.parts.push_back(part);
  value("save_irregular_project", {{"project", irregular_project_to_value(p)}});
  const json submitted = value("submit_irregular_job", {{"projectId", "poly"}, {"profile", "quick"}, {"seed", 1}});
  const std::string id = submitted["id"];
  json snapshot;
  // Same polling as for the rectangle job, but with up to about 30 seconds of waiting (3000 times
  // 10 ms).
  for (int i = 0; i < 3000; ++i) {
    snapshot = value("get_irregular_job", {{"id", id}});
    if (snapshot["status"] == "completed" || snapshot["status"] == "failed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(snapshot["status"], "completed") << snapshot.dump();
  const json result = value("get_irregular_result", {{"id", id}});
  EXPECT_TRUE(result["refined"]["validation"]["valid"].get<bool>()) << result["refined"].dump();
  EXPECT_EQ(result["refined"]["metrics"]["placed_part_count"], 4);
  // A valid result could also come from another road, so the decoder name and the diagnostics flag
  // below are what prove that the native search ran.
  EXPECT_EQ(result["refined"]["decoder"], "refined_irregular_quick+packingsolver_native_geometry");
  EXPECT_TRUE(result["search_diagnostics"]["native_geometry_enabled"].get<bool>()) << result["search_diagnostics"].dump();
}

// With a null state, health is recognised but refused, since its answer comes from the state. The
// generator gets as far as decoding its options, and the null seed is what stops it.
TEST(CommandsWithoutState, StatelessCommandsWorkAndOthersSayStateIsMissing) {
  const auto health = invoke_handler(nullptr, "health", json::object(), {});
  ASSERT_TRUE(health.has_value());
  EXPECT_FALSE(health->ok);
  EXPECT_NE(health->json.find("state not managed"), std::string::npos);
  const auto factory =
      invoke_handler(nullptr, "generate_irregular_random_project", {{"options", {{"seed", nullptr}}}}, {});
  ASSERT_TRUE(factory.has_value());
  EXPECT_NE(factory->json.find("invalid args `options`"), std::string::npos);  // decoded, not refused for state
}

// A scripted subscription: the events given, then closed.
class ListReceiver : public EventReceiver {
 public:
  explicit ListReceiver(std::vector<JobEvent> events) : events_(std::move(events)) {}
  // Hands out the events in order and then reports Closed on every further call, since the index
  // stays at the end. It never blocks, so a forwarding task reading from it finishes by itself.
  std::expected<JobEvent, ReceiveEnd> next() override {
    if (i_ >= events_.size()) return std::unexpected(ReceiveEnd::Closed);
    return events_[i_++];
  }

 private:
  std::vector<JobEvent> events_;
  std::size_t i_ = 0;
};

// The kind follows from the status: Completed gives a Completed event, and any other status gives
// Progress. The job id is the "j" that the watch test asks for.
JobEvent event(std::uint64_t seq, JobStatus status) {
  JobEvent e;
  e.job_id = "j";
  e.sequence = seq;
  e.status = status;
  e.kind = status == JobStatus::Completed ? JobEventKind::Completed : JobEventKind::Progress;
  return e;
}

// Runs the same watch twice, with the snapshot saying Running and then Completed, while the
// subscription offers the same two events both times. The difference in what reaches the channel
// therefore comes from the snapshot alone.
TEST_F(AppFixture, WatchSubscribesBeforeItReadsAndForwardsOnlyUnfinishedJobs) {
  for (JobStatus status : {JobStatus::Running, JobStatus::Completed}) {
    std::vector<std::string> order;
    // A new channel for each pass, so messages from the running case are not counted in the
    // completed one.
    channel = std::make_shared<RecordingChannel>();
    // Subscribing has to come first: an event sent between reading the snapshot and subscribing
    // would otherwise be lost, and a watcher could wait for an end that had already passed. Both
    // fakes note their turn in the order list.
    state->rectangles.subscribe = [&](std::string_view) -> Outcome<std::unique_ptr<EventReceiver>> {
      order.push_back("subscribe");
      return std::make_unique<ListReceiver>(
          std::vector<JobEvent>{event(5, JobStatus::Running), event(6, JobStatus::Completed)});
    };
    state->rectangles.get = [&](std::string_view id) -> Outcome<JobSnapshot> {
      order.push_back("snapshot");
      JobSnapshot s;
      s.id = std::string(id);
      s.status = status;
      return s;
    };
    const json snap = value("watch_job", {{"id", "j"}, {"onEvent", "marker"}});
    EXPECT_EQ(order, (std::vector<std::string>{"subscribe", "snapshot"}));
    EXPECT_EQ(snap["id"], "j");
    auto ch = channel;
    channel.reset();
    // Once the fixture's pointer is dropped, ch is the test's own reference and any others belong
    // to the code still forwarding. The wait lasts up to about a second (200 times 5 ms), and
    // messages are read after the count reaches 1, when nothing can still be adding to them.
    for (int i = 0; i < 200 && ch.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ch.use_count(), 1);  // the dispatcher and the task released the channel either way
    if (status == JobStatus::Running) {
      ASSERT_EQ(ch->messages.size(), 2u);
      // The second message carries sequence 6, so the events arrive in the order of the
      // subscription and the final one is passed on too.
      EXPECT_NE(ch->messages[1].find(R"("sequence":6)"), std::string::npos);
    } else {
      // A job that is already finished has its end in the snapshot, so the two waiting events are
      // not sent.
      EXPECT_TRUE(ch->messages.empty());
    }
  }
}

TEST_F(AppFixture, OnlyTheOnEventArgumentOfWatchCommandsIsOpenedAsChannel) {
  const std::string marker = "__VELTRIX_CHANNEL__:1";
  // The marker stands in ordinary fields and under a nested onEvent key inside the metadata;
  // neither the look of the text nor the key name at a deeper level may open a channel.
  value("save_remnant", {{"remnant", {{"id", marker}, {"material_id", marker}, {"width", 1}, {"height", 1},
                                      {"quantity", 1}, {"metadata", {{"onEvent", marker}}}}}});
  (void)call("get_job", {{"id", marker}, {"onEvent", marker}});
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(value("list_remnants")[0]["id"], marker);  // stayed text
  (void)call("watch_selected_job", {{"id", "x"}, {"onEvent", marker}});
  // One channel is opened for the watch command, although its id was set up nowhere in this test;
  // the answer itself is left aside.
  EXPECT_EQ(opened.size(), 1u);
}

// The exception thrown inside the service callable becomes an ordinary refusal that carries its
// text.
TEST_F(AppFixture, AServiceThatThrowsIsAnsweredNotPropagated) {
  state->rectangles.get = [](std::string_view) -> Outcome<JobSnapshot> { throw std::runtime_error("boom"); };
  EXPECT_EQ(error("get_job", {{"id", "j"}}), "internal error: boom");
  EXPECT_TRUE(value("health").contains("status"));  // the dispatcher goes on
}

TEST_F(AppFixture, MetadataChangesReachTheStoreWithItsRefusals) {
  value("save_project", {{"project", rect_project("p1")}});
  // The spaces around the name are trimmed before it is stored.
  EXPECT_EQ(value("update_project_metadata", {{"family", "rectangles"}, {"id", "p1"}, {"change", {{"name", "  Kitchen  "}}}})["name"],
            "Kitchen");
  // Three spaces trim down to an empty name, which falls below the minimum of one character.
  EXPECT_EQ(error("update_project_metadata", {{"family", "rectangles"}, {"id", "p1"}, {"change", {{"name", "   "}}}}),
            "invalid project: Project name must contain 1\u2013120 printable characters");
  EXPECT_EQ(value("run_history", {{"family", "rectangles"}, {"query", json::object()}})["total"], 0);
}

TEST_F(AppFixture, ExportBoxSvgRefusalsComeInOrder) {
  state->boxes.result = [](std::string_view) -> Outcome<std::optional<BoxJobResult>> { return std::nullopt; };
  // The algorithm name is wrong as well, yet the missing result is reported, so readiness is
  // checked before the name.
  EXPECT_EQ(error("export_box_svg", {{"id", "b"}, {"algorithm", "nonsense"}}), "Packing result is not ready");
  state->boxes.result = [](std::string_view) -> Outcome<std::optional<BoxJobResult>> { return BoxJobResult{}; };
  // Now a result exists, so the name is looked at, and "Refined" is not among the accepted ones.
  // The next call uses an accepted name, but the empty result holds no external packing to draw.
  EXPECT_EQ(error("export_box_svg", {{"id", "b"}, {"algorithm", "Refined"}}), "Unknown packing algorithm");
  EXPECT_EQ(error("export_box_svg", {{"id", "b"}, {"algorithm", "packing_solver"}}),
            "No validated external packing is available");
  EXPECT_TRUE(value("get_box_result", {{"id", "b"}}).contains("output"));
}

}  // namespace
}  // namespace veltrix::app::testing
