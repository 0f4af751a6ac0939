// Self-check report, the data directory rules, the worker count, and the
// set-up over a real data directory (creation, reuse, restart recovery, the
// lock, the read-only store, failure texts and the window's message of a
// failed start-up, the order in which the services start, the PackingSolver
// runtimes verified at start-up and looked for in the resource directory,
// and a FIFO at an executable path that must not block start-up).
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <cerrno>
#include <cstring>

#include "nesting_service/services/packingsolver_resolution.hpp"
#include "nesting_service/services/worker_threads.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/sqlite.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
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
  ASSERT_TRUE(started.has_value()) << started.error().text;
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

TEST(WorkerCount, TheAvailableParallelismIsWhatTheProcessMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(before), &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  const unsigned restricted = available_parallelism();
  ASSERT_EQ(::sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(restricted, 1u);
  EXPECT_EQ(available_parallelism(), static_cast<unsigned>(CPU_COUNT(&before)));
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Stores box project "b" and a job `id` of it whose snapshot says running.
void store_running_box_job(store::Store& store, const std::string& id) {
  BoxProject project;
  project.id = "b";
  ASSERT_TRUE(store::db_save_box_project(store, project, 1).has_value());
  JobSnapshot job;
  job.id = id;
  job.project_id = "b";
  job.status = JobStatus::Running;
  ASSERT_TRUE(store::db_upsert_box_job(store, job, nullptr).has_value());
}

TEST(Setup, SecondStartReusesTheDatabaseAndRecoversUnfinishedJobs) {
  const auto dir = fresh_dir("setup_reuse");
  {
    auto s = setup_app(dir, 1);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    // A job an earlier process left running.
    store_running_box_job(*s->store, "box-1");
  }
  auto again = setup_app(dir, 1);
  ASSERT_TRUE(again.has_value()) << again.error().text;
  auto snap = invoke_handler(&*again, "get_box_job", {{"id", "box-1"}}, {});
  ASSERT_TRUE(snap.has_value() && snap->ok) << (snap ? snap->json : "");
  EXPECT_NE(snap->json.find(R"("status":"failed")"), std::string::npos) << snap->json;
  std::filesystem::remove_all(dir);
}

// A second program on the same data directory is refused while the first
// runs: its restart recovery would otherwise fail the first one's running
// jobs. The lock is the directory's own, so no file deleted from it (an old
// "veltrix.lock" among them) lets the second one in. Once the first has
// ended, the directory starts again.
TEST(Setup, ASecondStartOnTheSameDataDirectoryIsRefusedWhileTheFirstRuns) {
  const auto dir = fresh_dir("setup_lock");
  {
    auto first = setup_app(dir, 1);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    store_running_box_job(*first->store, "box-running");
    std::filesystem::remove(dir / kLockFile);

    auto second = setup_app(dir, 1);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, SetupFailureKind::AlreadyRunning);
    EXPECT_EQ(second.error().text, "Veltrix is already running with the data directory " + dir.string() +
                                       ". Close the other window before starting it again.");
    // The stored job is left as it was (the refused start recovered nothing).
    auto stored = store::db_get_box_job(*first->store, "box-running");
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->snapshot.status, JobStatus::Running);
  }
  auto again = setup_app(dir, 1);
  EXPECT_TRUE(again.has_value()) << again.error().text;
  std::filesystem::remove_all(dir);
}

// Where the directory cannot be locked, the lock file stands in, and it
// refuses a second holder in the same way.
TEST(Setup, TheLockFileRefusesASecondHolder) {
  const auto dir = fresh_dir("setup_lock_file");
  std::filesystem::create_directories(dir);
  {
    auto first = lock_data_dir_file(dir);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_NE(*first, nullptr);
    auto second = lock_data_dir_file(dir);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, SetupFailureKind::AlreadyRunning);
  }
  EXPECT_TRUE(lock_data_dir_file(dir).has_value());
  std::filesystem::remove_all(dir);
}

// The lock file is passed over only where the directory cannot be written
// (then the store is read-only too); other errors end start-up.
TEST(Setup, TheLockFileIsSkippedOnlyInADirectoryThatCannotBeWritten) {
  for (const auto& [error, skipped] : std::vector<std::pair<int, bool>>{
           {EROFS, true}, {EACCES, true}, {ENOSPC, false}, {EIO, false}, {ENOENT, false}, {EISDIR, false}})
    EXPECT_EQ(lock_file_may_be_skipped(error), skipped) << std::strerror(error);
}

// The database is opened read-only where the file, or the directory that
// takes its journal, refuses writing (a read-only medium: EROFS; no
// permission: EACCES); a missing file is created; other errors are left
// for SQLite to report.
TEST(Setup, TheStoreIsOpenedReadOnlyWhereItCannotBeWritten) {
  using store::OpenMode;
  struct Case {
    int database_error, directory_error;
    OpenMode mode;
  };
  const std::vector<Case> cases = {
      {0, 0, OpenMode::ReadWrite},          {EROFS, EROFS, OpenMode::ReadOnly},
      {EACCES, 0, OpenMode::ReadOnly},      {0, EACCES, OpenMode::ReadOnly},
      {0, EROFS, OpenMode::ReadOnly},       {ENOENT, EROFS, OpenMode::ReadWrite},
      {ENOENT, 0, OpenMode::ReadWrite},     {EISDIR, 0, OpenMode::ReadWrite},
      {ENOTDIR, 0, OpenMode::ReadWrite},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store_open_mode(c.database_error, c.directory_error), c.mode)
        << std::strerror(c.database_error) << " / " << std::strerror(c.directory_error);
}

// A data directory opened read-only (a backup on a read-only medium): the
// jobs stored as running are not recovered (nothing is written, and no
// other program can be running them there), the file is left as it was,
// a save fails, and "health" tells the window that nothing can be saved.
TEST(Setup, AReadOnlyStoreIsOpenedUnchangedAndHealthSaysSo) {
  const auto dir = fresh_dir("setup_read_only");
  {
    auto s = setup_app(dir, 1);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store_running_box_job(*s->store, "box-1");
    const auto health = invoke_handler(&*s, "health", nlohmann::json::object(), {});
    ASSERT_TRUE(health.has_value() && health->ok);
    EXPECT_FALSE(nlohmann::json::parse(health->json)["read_only"].get<bool>()) << health->json;
  }
  const auto database = dir / kDatabaseFile;
  const std::string before = file_bytes(database);
  std::filesystem::permissions(database, std::filesystem::perms::owner_read);
  {
    auto opened = open_app_store(dir, store::OpenMode::ReadOnly);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    ASSERT_TRUE((*opened)->read_only());
    auto stored = store::db_get_box_job(**opened, "box-1");
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->snapshot.status, JobStatus::Running);
    auto state = make_service_app_state(*opened, 1, dir, {});
    ASSERT_TRUE(state.has_value()) << state.error();
    const auto health = invoke_handler(&*state, "health", nlohmann::json::object(), {});
    ASSERT_TRUE(health.has_value() && health->ok);
    EXPECT_TRUE(nlohmann::json::parse(health->json)["read_only"].get<bool>()) << health->json;
    nesting::NestingProjectWire p;
    p.id = "new";
    EXPECT_FALSE(invoke_handler(&*state, "save_project", {{"project", nlohmann::json::parse(
                                                                          nesting::write_nesting_project_json(p))}},
                                {})
                     ->ok);
  }
  EXPECT_EQ(file_bytes(database), before);
  // A read-only directory without a database has nothing to open.
  const auto empty = fresh_dir("setup_read_only_empty");
  std::filesystem::create_directories(empty);
  auto none = open_app_store(empty, store::OpenMode::ReadOnly);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, SetupFailureKind::DataDirectory);
  EXPECT_EQ(none.error().text, "database error: unable to open database file (" + (empty / kDatabaseFile).string() + ")");
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(empty);
}

TEST(Setup, PlainFileInPlaceOfTheDirectoryFailsWithTheSystemText) {
  const auto dir = fresh_dir("setup_file");
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "data") << "x"; }
  auto s = setup_app(dir / "data", 1);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, SetupFailureKind::DataDirectory);
  EXPECT_EQ(s.error().text, "Not a directory (" + (dir / "data").string() + ")");
  std::filesystem::remove_all(dir);
}

// A damaged database ends start-up with the store's text and the path of
// the file, and the file is left exactly as it was for the user to set
// aside or repair; start-up never puts an empty database in its place.
TEST(Setup, ADamagedDatabaseIsNamedInTheReportAndLeftAsItWas) {
  const auto dir = fresh_dir("setup_damaged");
  const auto database = dir / "nesting.db";
  std::string saved;  // a real database with one project
  {
    auto s = setup_app(dir, 1);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    nesting::NestingProjectWire p;
    p.id = "kept";
    ASSERT_TRUE(nesting::store::db_save_project(*s->store, p, 1).has_value());
  }
  {
    std::ifstream in(database, std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(saved.size(), 8192u);
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string layer_text;
  };
  const auto write = [&](const std::string& bytes) { std::ofstream(database, std::ios::binary) << bytes; };
  const std::vector<Case> cases = {
      {"garbage", [&] { write(std::string(8192, 'x')); }, "file is not a database"},
      {"cut in half", [&] { write(saved.substr(0, saved.size() / 2)); }, "database disk image is malformed"},
      {"a directory", [&] { std::filesystem::remove(database); std::filesystem::create_directory(database); },
       "unable to open database file"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(database);
    c.damage();
    std::string before;
    if (std::filesystem::is_regular_file(database)) {
      std::ifstream in(database, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto s = setup_app(dir, 1);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().kind, SetupFailureKind::Database) << c.name;
    EXPECT_EQ(s.error().text, "database error: " + c.layer_text + " (" + database.string() + ")") << c.name;
    if (before.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(database)) << c.name;
    } else {
      std::ifstream in(database, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << c.name;
    }
  }
  std::filesystem::remove_all(dir);
}

// The window's message of a failed start-up: the failure's own text (the
// line standard error gets), the data directory's path, and the advice
// that fits the failure.
TEST(Setup, AFailedStartUpSaysWhatHappenedWhereAndWhatToDo) {
  const std::filesystem::path dir = "/home/u/.local/share/app.veltrix.nesting-desktop";
  struct Case {
    SetupFailure failure;
    std::optional<std::filesystem::path> data_dir;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {{SetupFailureKind::Database, "database error: file is not a database (" + (dir / "nesting.db").string() + ")"},
       dir,
       "Move nesting.db aside (rename it, or move it out of the data directory) and start Veltrix again: it then "
       "starts with a new, empty database. Keep the moved file: it can be repaired or replaced by a backup copy."},
      {{SetupFailureKind::DataDirectory, "Permission denied (/home/u/.local)"},
       dir,
       "Free the data directory: make room on its disk and make sure your account may create and write files "
       "there, then start Veltrix again."},
      {{SetupFailureKind::AlreadyRunning, "Veltrix is already running with the data directory " + dir.string() +
                                              ". Close the other window before starting it again."},
       dir,
       "One Veltrix window at a time works with a data directory; its calculations go on until it is closed."},
      {{SetupFailureKind::NoDataDirectory, "unknown path: no home directory for the application data"},
       std::nullopt,
       "Set HOME to your home directory (or XDG_DATA_HOME to an absolute path) and start Veltrix again."},
  };
  for (const Case& c : cases) {
    const StartupFailureMessage m = startup_failure_message(c.failure, c.data_dir);
    EXPECT_EQ(m.title, "Veltrix could not start");
    const std::string where = c.data_dir ? "Data directory: " + c.data_dir->string() + "\n\n" : "";
    EXPECT_EQ(m.body, c.failure.text + "\n\n" + where + c.advice) << c.failure.text;
  }
}

// What set-up reports for a data directory that cannot be made, and for a
// database that cannot be created in it, is a data directory failure; a
// damaged file is a database failure (above).
TEST(Setup, FailuresToMakeTheDirectoryOrTheDatabaseAreDataDirectoryFailures) {
  const auto dir = fresh_dir("setup_kinds");
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "file") << "x"; }
  auto blocked = setup_app(dir / "file" / "data", 1);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, SetupFailureKind::DataDirectory);
  // No database in a directory that cannot be written: nothing to open.
  auto none = open_app_store(dir / "missing", store::OpenMode::ReadWrite);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, SetupFailureKind::DataDirectory);
  std::filesystem::remove_all(dir);
}

// The newest thread of this process whose name is `name` (its kernel id),
// or 0; with no name, the newest thread of all.
pid_t newest_thread_named(const std::optional<std::string>& name) {
  pid_t newest = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (!name || line == *name)
      newest = std::max<pid_t>(newest, static_cast<pid_t>(std::stol(task.path().filename())));
  }
  return newest;
}

TEST(Setup, TheServicesStartInTheOrderSelectedBoxRectanglePolygon) {
  const auto dir = fresh_dir("setup_order");
  // Workers of applications set up by earlier tests may still be winding
  // down under the same names; only threads made after this point count.
  const pid_t before = newest_thread_named(std::nullopt);
  auto s = setup_app(dir, 1);
  ASSERT_TRUE(s.has_value()) << s.error().text;
  // Each service's first worker is made when the service starts; thread ids
  // rise in the order the threads are made. A worker names itself once it
  // runs.
  std::vector<pid_t> started;
  for (const char* worker : {"selected-solver-0", "box-packing-0", "nesting-solver-0", "irregular-nesting-solver-0"}) {
    pid_t id = 0;
    for (int tries = 0; id <= before && tries < 500; ++tries) {
      id = newest_thread_named(nesting::os_thread_name(worker));
      if (id <= before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(id, before) << worker;
    started.push_back(id);
  }
  EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
  EXPECT_EQ(std::adjacent_find(started.begin(), started.end()), started.end());
  std::filesystem::remove_all(dir);
}

TEST(Setup, EachRuntimeIsVerifiedAgainstTheManifestAtStartUp) {
  const auto dir = fresh_dir("setup_runtimes");
  const auto data = dir / "data";
  const auto resources = dir / "resources";
  const std::map<nesting::RuntimeKind, std::string> files = {{nesting::RuntimeKind::Rectangle, "packingsolver_rectangle"},
                                                             {nesting::RuntimeKind::Irregular, "packingsolver_irregular"},
                                                             {nesting::RuntimeKind::Box, "packingsolver_box"}};
  std::filesystem::create_directories(resources / "packingsolver");
  for (const auto& [kind, file] : files) std::ofstream(resources / "packingsolver" / file) << "stand-in " << file;
  // In turn, each kind's record trusts other bytes than its file's: that
  // runtime is absent, the other two are found in the resource directory.
  for (const auto& [untrusted, untrusted_file] : files) {
    SCOPED_TRACE(untrusted_file);
    auto manifest = std::make_shared<nesting::RuntimeManifest>();
    manifest->schema_version = 1;
    manifest->product = "vuvozaz_ivovori";
    manifest->target = "linux-x64";
    for (const auto& [kind, file] : files)
      manifest->runtimes.emplace(std::string(nesting::runtime_kind_name(kind)),
                                 nesting::RuntimeRecord{file, std::string(40, 'a'),
                                                        nesting::sha256_hex(kind == untrusted
                                                                                ? std::string("other bytes")
                                                                                : file_bytes(resources / "packingsolver" / file))});
    const PackingSolverRuntimes found = locate_packingsolver_runtimes(manifest, data, resources);
    const auto expected_path = [&](nesting::RuntimeKind kind) {
      return std::filesystem::canonical(resources / "packingsolver" / files.at(kind));
    };
    EXPECT_EQ(found.rectangle_executable.has_value(), untrusted != nesting::RuntimeKind::Rectangle);
    if (found.rectangle_executable) {
      EXPECT_EQ(*found.rectangle_executable, expected_path(nesting::RuntimeKind::Rectangle));
    }
    EXPECT_EQ(found.polygon.has_value(), untrusted != nesting::RuntimeKind::Irregular);
    if (found.polygon) {
      EXPECT_EQ(found.polygon->executable, expected_path(nesting::RuntimeKind::Irregular));
      EXPECT_EQ(found.polygon->work_dir, data / "packingsolver-jobs");
      EXPECT_EQ(found.polygon->verified.sha256, manifest->runtimes.at("irregular").sha256);
    }
    EXPECT_EQ(found.box.has_value(), untrusted != nesting::RuntimeKind::Box);
    if (found.box) {
      EXPECT_EQ(found.box->executable, expected_path(nesting::RuntimeKind::Box));
      EXPECT_EQ(found.box->work_dir, data / "box-comparisons");
      EXPECT_EQ(found.box->verified.sha256, manifest->runtimes.at("box").sha256);
      // Its runs verify against the same manifest.
      EXPECT_EQ(found.box->manifest, manifest);
    }
  }
  std::filesystem::remove_all(dir);
}

#ifdef BUILT_PACKINGSOLVER_DIR
TEST(Setup, TheResourceDirectoryIsSearchedBeforeTheProgramsOwn) {
  // The build's rectangle executable, copied into the resource directory,
  // is the one start-up finds (before the copy beside the program).
  const auto dir = fresh_dir("setup_resources");
  const auto resources = dir / "resources";
  std::filesystem::create_directories(resources / "packingsolver");
  std::filesystem::copy_file(std::filesystem::path(BUILT_PACKINGSOLVER_DIR) / "packingsolver_rectangle",
                             resources / "packingsolver" / "packingsolver_rectangle");
  {
    auto s = setup_app(dir / "data", 1, resources);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    ASSERT_NE(s->selected.rectangle_check, nullptr);
    EXPECT_EQ(s->selected.rectangle_check->path,
              std::filesystem::canonical(resources / "packingsolver" / "packingsolver_rectangle"));
  }
  auto without = setup_app(dir / "data", 1);
  ASSERT_TRUE(without.has_value()) << without.error().text;
  ASSERT_NE(without->selected.rectangle_check, nullptr);
  EXPECT_NE(without->selected.rectangle_check->path,
            std::filesystem::canonical(resources / "packingsolver" / "packingsolver_rectangle"));
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace veltrix::app::testing
