// A process killed with jobs running and queued: the next start-up's restart
// recovery marks every unfinished job failed with the stop reason
// "service_restart", and no saved project is lost. The process that is killed
// is this test program started again (not a fork of it): a fork of a process
// whose other threads may hold the allocator's or SQLite's locks can hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "service_test_util.hpp"

namespace nesting::service_test {
namespace {

// The child: saves two projects, starts one worker whose solver never
// returns, submits three jobs (one running, two queued), reports their ids
// and waits to be killed.
[[noreturn]] void run_until_killed(const std::filesystem::path& file, int pipe_fd) {
  auto opened = db_open(file);
  if (!opened) std::_Exit(2);
  std::shared_ptr<Store> shared(std::move(*opened));
  if (!db_save_project(*shared, rect_project("p", {2}), 1) || !db_save_project(*shared, rect_project("q", {1}), 1))
    std::_Exit(3);
  auto service = job_service_start(shared, 1, [](rect_refined::RefinedRectangleRequest)
                                                  -> std::expected<rect_refined::RefinedRectangleOutcome,
                                                                   rect_refined::RefinedSolveError> {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  if (!service) std::_Exit(4);
  std::string ids;
  for (int i = 0; i < 3; ++i) {
    auto submitted = submit_job(*service, RectangleJobRequest{"p", SolveProfile::Quick, 1, {}, {}, 0});
    if (!submitted) std::_Exit(5);
    ids += submitted->id + "\n";
  }
  // The first job has reached the worker before the ids are reported.
  for (int i = 0; i < 2000; ++i) {
    auto first = get_job(*service, ids.substr(0, ids.find('\n')));
    if (first && first->status == JobStatus::Running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (::write(pipe_fd, ids.data(), ids.size()) != static_cast<ssize_t>(ids.size())) std::_Exit(6);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

constexpr const char* kChildDatabase = "VELTRIX_RESTART_TEST_DATABASE";
constexpr int kChildPipe = 3;  // the descriptor the child writes the job ids to

// The child's entry: runs only in the program started by the test below,
// which names the database in the environment and hands over the pipe as
// descriptor 3.
TEST(JobServicesRestart, ChildProcessThatRunsUntilKilled) {
  const char* file = std::getenv(kChildDatabase);
  if (file == nullptr) GTEST_SKIP() << "started only by the restart test";
  run_until_killed(file, kChildPipe);
}

TEST(JobServicesRestart, AKilledProcessLeavesItsUnfinishedJobsFailedOnTheNextStart) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "nesting.db";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=JobServicesRestart.ChildProcessThatRunsUntilKilled";
  const std::string database = std::string(kChildDatabase) + "=" + file.string();
  std::vector<std::string> environment{database};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind(kChildDatabase, 0) != 0) environment.emplace_back(*e);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
  ::posix_spawn_file_actions_addclose(&actions, fds[0]);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], kChildPipe);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  ::close(fds[1]);
  std::string reported;
  char buffer[512];
  for (ssize_t n; std::count(reported.begin(), reported.end(), '\n') < 3 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    reported.append(buffer, static_cast<std::size_t>(n));
  // The running job's solver reports no progress; it still runs a while.
  const auto running_for = std::chrono::milliseconds(3000);
  std::this_thread::sleep_for(running_for);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
  std::vector<std::string> ids;
  for (std::size_t start = 0, end; (end = reported.find('\n', start)) != std::string::npos; start = end + 1)
    ids.push_back(reported.substr(start, end - start));
  ASSERT_EQ(ids.size(), 3u);

  auto store = open_or_fail(file);
  ASSERT_NE(store, nullptr);
  auto recovered = db_recover_interrupted_jobs(*store);
  ASSERT_TRUE(recovered) << describe(recovered.error());
  for (const std::string& id : ids) {
    auto job = db_get_job(*store, id);
    ASSERT_TRUE(job && *job) << id;
    EXPECT_EQ((*job)->snapshot.status, JobStatus::Failed) << id;
    EXPECT_EQ((*job)->snapshot.error, std::string(kRestartRecoveryMessage)) << id;
    EXPECT_EQ(query_column(*store, "SELECT stop_reason FROM run_contexts WHERE job_id=?1", {id}),
              std::vector<std::string>{"service_restart"})
        << id;
  }
  // The running job's end is close to the kill, not to its start: its row
  // was written while it ran although its solver reported nothing.
  auto first = db_get_job(*store, ids[0]);
  ASSERT_TRUE(first && *first && (*first)->snapshot.started_at_ms && (*first)->snapshot.finished_at_ms);
  EXPECT_GE(*(*first)->snapshot.finished_at_ms - *(*first)->snapshot.started_at_ms,
            static_cast<std::uint64_t>(running_for.count()) - 1500);
  for (const char* id : {"p", "q"}) {
    auto project = db_get_project(*store, id);
    ASSERT_TRUE(project && *project) << id;
  }
}

}  // namespace
}  // namespace nesting::service_test
