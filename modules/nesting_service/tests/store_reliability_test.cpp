// Reliability of the store on a real database file: a writer process killed
// at random points of a stream of writes never leaves a corrupt file, a lost
// committed project or job, a job row without its run context or a
// half-written reservation; writers on several threads lose no update.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"
#include "store_test_util.hpp"

namespace nesting::store_test {
namespace {

// The result every writer reserves: one piece of "ra" and two of "rb".
SolveJobResult result_taking(std::vector<ConsumedRemnant> consumed) {
  SolveJobResult result;
  result.project_id = "reliability";
  result.consumed_remnants = std::move(consumed);
  return result;
}

// The stored text of a result once it is reserved.
std::string reserved_text(SolveJobResult result) {
  result.inventory_reserved = true;
  return write_solve_job_result_json(result);
}

// The child: opens its own connection and writes until it is killed. After
// each committed write it reports it on the pipe ("P id" for a project,
// "J job" for a submitted job with its run context, "R job" for a
// reservation); a line is written whole or not at all.
[[noreturn]] void write_until_killed(const std::filesystem::path& file, int round, int pipe_fd) {
  auto opened = db_open(file);
  if (!opened) _exit(2);
  Store& store = **opened;
  auto report = [&](const std::string& line) {
    const std::string text = line + "\n";
    if (::write(pipe_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
  };
  const SolveJobResult consumed = result_taking({{"ra", 1}, {"rb", 2}});
  for (int k = 0;; ++k) {
    const std::string id = "c" + std::to_string(round) + "-" + std::to_string(k);
    if (!db_save_project(store, rect_project(id, std::vector<std::uint32_t>(1 + k % 5, 3)), 1000 + k)) _exit(4);
    report("P " + id);
    const std::string job = "job-" + id;
    JobSnapshot snapshot;
    snapshot.id = job;
    snapshot.project_id = id;
    snapshot.submitted_at_ms = 3000 + k;
    if (!db_insert_job_and_run_context(store, ProjectFamily::Rectangles, false, snapshot,
                                       nlohmann::json{{"id", id}, {"k", k}}, "refined", k % 60))
      _exit(5);
    report("J " + job);
    if (!db_reserve_job_remnants(store, job, consumed, 2000 + k)) _exit(6);
    report("R " + job);
  }
}

TEST(StoreReliability, KilledWriterNeverCorruptsOrLosesCommittedWrites) {
  TempDir dir;
  const auto file = dir.path() / "nesting.db";
  {
    auto store = open_or_fail(file);
    ASSERT_NE(store, nullptr);
    for (const char* id : {"ra", "rb"})
      ASSERT_TRUE(db_upsert_remnant(*store, Remnant{id, "steel", 10, 10, 1000000000, GrainDirection::None, {}}, 1));
  }
  std::mt19937 rng(20240611);
  std::set<std::string> projects, jobs, reservations;
  int killed_with_journal = 0;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      write_until_killed(file, round, fds[1]);
    }
    ::close(fds[1]);
    // Wait for the writer's first commit (so that every round writes,
    // however loaded the machine), then kill it at a random later point.
    std::string reported;
    char buffer[4096];
    if (ssize_t n = ::read(fds[0], buffer, sizeof buffer); n > 0) reported.append(buffer, n);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself with " << WEXITSTATUS(status);
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, n);
    ::close(fds[0]);
    std::istringstream lines(reported);
    for (std::string kind, id; lines >> kind >> id;)
      (kind == "P" ? projects : kind == "J" ? jobs : reservations).insert(id);
    if (std::filesystem::exists(dir.path() / "nesting.db-journal")) ++killed_with_journal;

    // Every round reopens the file the killed writer left behind.
    auto store = open_or_fail(file);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(query_column(*store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << "round " << round;
    ASSERT_TRUE(query_column(*store, "PRAGMA foreign_key_check").empty());
    // A job row never stands without its run context, nor a context without its row.
    ASSERT_EQ(query_int(*store,
                        "SELECT (SELECT COUNT(*) FROM jobs j WHERE NOT EXISTS(SELECT 1 FROM run_contexts c "
                        "WHERE c.job_id=j.id)) + (SELECT COUNT(*) FROM run_contexts c WHERE NOT EXISTS("
                        "SELECT 1 FROM jobs j WHERE j.id=c.job_id))"),
              0)
        << "round " << round;
  }

  auto store = open_or_fail(file);
  ASSERT_NE(store, nullptr);
  // Every committed project is there and reads back whole.
  for (const auto& id : projects) {
    auto project = db_get_project(*store, id);
    ASSERT_TRUE(project.has_value()) << describe(project.error());
    ASSERT_TRUE(project->has_value()) << "lost committed project " << id;
    const int k = std::stoi(id.substr(id.find('-') + 1));
    EXPECT_EQ(**project, rect_project(id, std::vector<std::uint32_t>(1 + k % 5, 3)));
  }
  // Every stored project reads (none is half-written).
  ASSERT_TRUE(db_list_projects(*store).has_value());
  // Every committed job reads back with its run context.
  for (const auto& job : jobs) {
    auto row = db_get_job(*store, job);
    ASSERT_TRUE(row.has_value()) << describe(row.error());
    ASSERT_TRUE(row->has_value()) << "lost committed job " << job;
    const std::string project = job.substr(4);
    EXPECT_EQ((*row)->snapshot.project_id, project);
    auto context = db_get_run_context(*store, ProjectFamily::Rectangles, job);
    ASSERT_TRUE(context.has_value()) << describe(context.error());
    ASSERT_TRUE(context->has_value()) << "lost run context of " << job;
    const int k = std::stoi(project.substr(project.find('-') + 1));
    EXPECT_EQ((*context)->project, (nlohmann::json{{"id", project}, {"k", k}}));
    EXPECT_EQ((*context)->time_limit_seconds, static_cast<std::uint64_t>(k % 60));
  }
  EXPECT_GE(jobs.size(), reservations.size());
  // Each job is either reserved whole (result and both allocations) or not at all.
  const std::string reserved_result = reserved_text(result_taking({{"ra", 1}, {"rb", 2}}));
  const auto job_rows = query_column(
      *store,
      "SELECT j.id || ' ' || CASE WHEN j.result_json = ?1 THEN 'reserved' WHEN j.result_json IS NULL THEN 'none' "
      "ELSE 'other' END || ' ' || "
      "(SELECT COUNT(*) || ':' || COALESCE(SUM(quantity), 0) FROM remnant_allocations a WHERE a.job_id = j.id) "
      "FROM jobs j",
      {reserved_result});
  std::size_t reserved = 0;
  for (const auto& row : job_rows) {
    std::istringstream fields(row);
    std::string job, result, allocations;
    fields >> job >> result >> allocations;
    if (result == "reserved") {
      EXPECT_EQ(allocations, "2:3") << row;
      ++reserved;
    } else {
      EXPECT_EQ(result, "none") << row;
      EXPECT_EQ(allocations, "0:0") << row;
    }
  }
  for (const auto& job : reservations)
    EXPECT_EQ(query_column(*store, "SELECT result_json FROM jobs WHERE id=?1", {job}),
              std::vector<std::string>{reserved_result})
        << "lost committed reservation " << job;
  EXPECT_GE(reserved, reservations.size());
  EXPECT_EQ(query_int(*store, "SELECT SUM(quantity) FROM remnant_allocations"), static_cast<std::int64_t>(3 * reserved));
  EXPECT_GE(projects.size(), static_cast<std::size_t>(kRounds));
  RecordProperty("killed_with_open_journal", killed_with_journal);
  RecordProperty("committed_projects", static_cast<int>(projects.size()));
  RecordProperty("committed_jobs", static_cast<int>(jobs.size()));
}

TEST(StoreReliability, ConcurrentWritersLoseNoUpdate) {
  TempDir dir;
  auto store = open_or_fail(dir.path() / "nesting.db");
  ASSERT_NE(store, nullptr);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  constexpr std::uint32_t kPieces = 100;
  ASSERT_TRUE(db_save_project(*store, rect_project("shared"), 1));
  ASSERT_TRUE(db_upsert_remnant(*store, Remnant{"shared", "steel", 10, 10, kPieces, GrainDirection::None, {}}, 1));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i)
      insert_job(*store, "jobs", "job-" + std::to_string(t) + "-" + std::to_string(i), "shared", "completed");

  std::atomic<int> reserved{0}, refused{0}, other_failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const SolveJobResult one = result_taking({{"shared", 1}});
      for (int i = 0; i < kRounds; ++i) {
        const std::string suffix = std::to_string(t) + "-" + std::to_string(i);
        if (!db_save_project(*store, rect_project("p-" + suffix), 10 + i)) ++other_failures;
        if (!db_update_project_metadata(*store, ProjectFamily::Rectangles, "p-" + suffix, {"Name " + suffix, i % 2 == 0}))
          ++other_failures;
        auto r = db_reserve_job_remnants(*store, "job-" + suffix, one, 100);
        if (r) {
          ++reserved;
        } else if (describe(r.error()) == "invalid stored data: remnant shared has 0 units available, 1 required") {
          ++refused;
        } else {
          ++other_failures;
        }
        if (!db_project_page(*store, ProjectFamily::Rectangles, {}).has_value()) ++other_failures;
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(other_failures.load(), 0);
  EXPECT_EQ(reserved.load(), static_cast<int>(kPieces));
  EXPECT_EQ(refused.load(), kThreads * kRounds - static_cast<int>(kPieces));
  EXPECT_EQ(query_int(*store, "SELECT SUM(quantity) FROM remnant_allocations"), kPieces);
  EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM jobs WHERE result_json = ?1",
                      {reserved_text(result_taking({{"shared", 1}}))}),
            kPieces);
  EXPECT_EQ(db_list_projects(*store).value().size(), static_cast<std::size_t>(kThreads * kRounds + 1));
  EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM project_metadata WHERE name LIKE 'Name %'"), kThreads * kRounds);
  EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM project_metadata WHERE archived = 1"), kThreads * kRounds / 2);
  EXPECT_TRUE(db_list_available_remnants(*store).value().empty());
}

}  // namespace
}  // namespace nesting::store_test
