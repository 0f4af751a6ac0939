// Self-check report, the data directory rules, the worker count, and the
// set-up over a real data directory (creation, reuse, restart recovery,
// failure text).
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "nesting_service/services/packingsolver_resolution.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/sqlite.hpp"
#include "nesting_service/store/store.hpp"
#include "veltrix_app/self_check.hpp"
#include "test_support.hpp"

namespace veltrix::app::testing {
namespace {

TEST(SelfCheck, OneCompactLineWithSortedKeys) {
  const std::string line = self_check_report();
  // "configured" only when some executable is found and verified here.
  bool verified = false;
  for (auto kind : {nesting::RuntimeKind::Rectangle, nesting::RuntimeKind::Irregular, nesting::RuntimeKind::Box})
    verified = verified || nesting::resolve_packingsolver_runtime(kind, std::nullopt).has_value();
  EXPECT_TRUE(line.starts_with(std::string(R"({"delivery_variant":"desktop","packing_solver":{"configured":)") +
                               (verified ? "true" : "false") +
                               R"(,"manifest":{"product":"vuvozaz_ivovori","runtimes":{"box":{"filename":"packingsolver_box",)"))
      << line;
  EXPECT_TRUE(line.ends_with(R"("schema_version":1,"target":"linux-x64"},"target":"linux-x64"},"version":"0.1.0"})"))
      << line;
  EXPECT_EQ(line.find_first_of(" \n"), std::string::npos);
}

TEST(SelfCheck, AFifoAtAnExecutablePathHoldsNeitherTheReportNorStartUp) {
  const auto dir = fresh_dir("self_check_fifo");
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
  const std::string plain = self_check_report();
  const char* const overrides[] = {"VELTRIX_PACKINGSOLVER_RECTANGLE", "VELTRIX_PACKINGSOLVER_IRREGULAR",
                                   "VELTRIX_PACKINGSOLVER_BOX"};
  for (const char* name : overrides) ::setenv(name, fifo.c_str(), 1);
  // A call that waits on the FIFO is released after 20 s by opening its
  // writing end, and the test fails.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool blocked = false;
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
    blocked = true;
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  });
  const std::string with_fifo = self_check_report();
  auto started = setup_app(dir / "data", 1);
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  guard.join();
  for (const char* name : overrides) ::unsetenv(name);
  EXPECT_FALSE(blocked);
  // The FIFO is passed over: the later candidates decide, as without it.
  EXPECT_EQ(with_fifo, plain);
  ASSERT_TRUE(started.has_value()) << started.error();
  // Start-up located the same executables as without the FIFO.
  const auto health = invoke_handler(&*started, "health", nlohmann::json::object(), {});
  ASSERT_TRUE(health.has_value() && health->ok);
  const bool rectangle =
      nesting::resolve_packingsolver_runtime(nesting::RuntimeKind::Rectangle, std::nullopt).has_value();
  EXPECT_EQ(nlohmann::json::parse(health->json)["packing_solver_rectangle_available"].get<bool>(), rectangle);
  std::filesystem::remove_all(dir);
}

TEST(SelfCheck, OnlyTheExactFirstArgumentCounts) {
  struct Case {
    std::vector<const char*> argv;
    bool self_check;
  };
  const std::vector<Case> cases = {
      {{"veltrix", "--self-check"}, true},         {{"veltrix", "--self-check", "x"}, true},
      {{"veltrix"}, false},                        {{"veltrix", "x", "--self-check"}, false},
      {{"veltrix", "--SELF-CHECK"}, false},        {{"veltrix", "--self-check=1"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wants_self_check(static_cast<int>(c.argv.size()), c.argv.data()), c.self_check) << c.argv.back();
}

TEST(DataDir, XdgWhenAbsoluteElseHomeElseAccount) {
  struct Case {
    DataDirEnvironment env;
    std::string expected;  // empty: fails
  };
  const std::string id(kAppIdentifier);
  const std::vector<Case> cases = {
      {{"/x/data", "/home/u", "/acct"}, "/x/data/" + id},
      {{"rel/data", "/home/u", "/acct"}, "/home/u/.local/share/" + id},
      {{std::nullopt, "", "/acct"}, "/acct/.local/share/" + id},
      {{"", std::nullopt, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    auto dir = app_data_dir(c.env);
    if (c.expected.empty()) EXPECT_FALSE(dir.has_value());
    else EXPECT_EQ(dir.value_or("").string(), c.expected);
  }
}

TEST(WorkerCount, OneLessThanTheProcessorsButAtLeastOne) {
  EXPECT_EQ(worker_count(0), 1u);
  EXPECT_EQ(worker_count(1), 1u);
  EXPECT_EQ(worker_count(2), 1u);
  EXPECT_EQ(worker_count(8), 7u);
  EXPECT_EQ(box_worker_threads(7), 4u);
  EXPECT_EQ(rectangle_worker_threads(7), 7u);
}

TEST(Setup, SecondStartReusesTheDatabaseAndRecoversUnfinishedJobs) {
  const auto dir = fresh_dir("setup_reuse");
  {
    auto s = setup_app(dir, 1);
    ASSERT_TRUE(s.has_value()) << s.error();
    BoxProject project;
    project.id = "b";
    ASSERT_TRUE(store::db_save_box_project(*s->store, project, 1).has_value());
    // A job an earlier process left running.
    JobSnapshot job;
    job.id = "box-1";
    job.project_id = "b";
    job.status = JobStatus::Running;
    ASSERT_TRUE(store::db_upsert_box_job(*s->store, job, nullptr).has_value());
  }
  auto again = setup_app(dir, 1);
  ASSERT_TRUE(again.has_value()) << again.error();
  auto snap = invoke_handler(&*again, "get_box_job", {{"id", "box-1"}}, {});
  ASSERT_TRUE(snap.has_value() && snap->ok) << (snap ? snap->json : "");
  EXPECT_NE(snap->json.find(R"("status":"failed")"), std::string::npos) << snap->json;
  std::filesystem::remove_all(dir);
}

TEST(Setup, PlainFileInPlaceOfTheDirectoryFailsWithTheSystemText) {
  const auto dir = fresh_dir("setup_file");
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "data") << "x"; }
  auto s = setup_app(dir / "data", 1);
  ASSERT_FALSE(s.has_value());
  EXPECT_FALSE(s.error().empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace veltrix::app::testing
