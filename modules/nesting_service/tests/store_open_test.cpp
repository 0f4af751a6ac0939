// Tests of opening the store: schema creation and migration on real files,
// foreign keys and the active-allocation index, transactions, the poisoned
// lock, error texts, the read-only open, the family mapping and the private
// data directory.
#include <fstream>

#include <sqlite3.h>
#include <sys/stat.h>

#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "store_test_util.hpp"

namespace nesting::store_test {
namespace {

// Names starting with "sqlite_" are left out because SQLite makes such objects itself, for
// instance the automatic index behind a TEXT primary key. Sorting by name lets callers compare the
// result with a fixed list.
std::vector<std::string> schema_objects(Store& store, std::string_view type) {
  return query_column(store,
                      "SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' ORDER BY name",
                      {std::string(type)});
}

// The full schema text plus every row of every table, for "unchanged" checks.
std::string dump(Store& store) {
  std::string out;
  // The schema text comes first, so a changed column or index shows up even when the tables are
  // empty.
  for (const auto& sql : query_column(store, "SELECT sql FROM sqlite_master ORDER BY name")) out += sql + "\n";
  for (const auto& table : schema_objects(store, "table")) {
    std::string columns;
    // Column names are read from the table itself, so a column added later is covered without
    // touching this helper. They are joined into the statement as text because SQLite can bind
    // values but not names.
    for (const auto& c : query_column(store, "SELECT name FROM pragma_table_info(?1)", {table}))
      columns += (columns.empty() ? "" : ",") + c;
    // json_array folds a whole row into one text, which suits a helper that returns a single
    // column. Sorting on that text keeps the dump independent of the order in which rows were
    // inserted.
    for (const auto& row : query_column(store, "SELECT json_array(" + columns + ") FROM " + table + " ORDER BY 1"))
      out += table + " " + row + "\n";
  }
  return out;
}

// Runs a script on a file through SQLite directly (an older program's file).
void raw_script(const std::filesystem::path& file, const char* script) {
  sqlite3* db = nullptr;
  // sqlite3_open creates the file when it doesn't exist. In a helper this ASSERT only returns from
  // the helper, and the calling test goes on.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, script, nullptr, nullptr, &message);
  // This is an EXPECT so that the message is freed and the connection closed even when the script
  // fails. The message stays null on success, and sqlite3_free accepts null.
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST(StoreOpen, FreshFileGetsElevenTablesAndSixIndexes) {
  TempDir dir;
  auto store = open_or_fail(dir.path() / "nesting.db");
  ASSERT_NE(store, nullptr);
  // The lists are exact: a table or index that is added, renamed or dropped has to be changed here
  // as well, and in the table count of the migration test.
  EXPECT_EQ(schema_objects(*store, "table"),
            (std::vector<std::string>{"box_jobs", "box_projects", "irregular_jobs", "irregular_projects", "jobs",
                                      "project_metadata", "projects", "remnant_allocations", "remnants",
                                      "run_contexts", "selected_jobs"}));
  EXPECT_EQ(schema_objects(*store, "index"),
            (std::vector<std::string>{"active_job_remnant_allocation_idx", "box_jobs_project_id_idx",
                                      "irregular_jobs_project_id_idx", "jobs_project_id_idx", "run_contexts_project",
                                      "selected_jobs_project_idx"}));
  // SQLite keeps this setting per connection and not in the file, and it is normally off, so every
  // open has to switch it on. Without it the project checks on job rows would do nothing.
  EXPECT_EQ(query_int(*store, "PRAGMA foreign_keys"), 1);
}

TEST(StoreOpen, OlderFileGainsGrainDirectionAndMissingTables) {
  TempDir dir;
  const auto file = dir.path() / "nesting.db";
  // This remnants table has no grain_direction column but already holds a row, so the migration
  // has to give existing rows a value. Only two tables exist; the other nine must be added around
  // them.
  raw_script(file,
             "CREATE TABLE remnants (id TEXT PRIMARY KEY, material_id TEXT NOT NULL, width INTEGER NOT NULL, "
             "height INTEGER NOT NULL, quantity INTEGER NOT NULL, metadata_json TEXT NOT NULL, "
             "updated_at_ms INTEGER NOT NULL);"
             "INSERT INTO remnants VALUES('r1','steel',100,50,2,'{}',5);"
             "CREATE TABLE projects (id TEXT PRIMARY KEY, project_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL);"
             "INSERT INTO projects VALUES('p1','{\"id\":\"p1\",\"stock\":[],\"parts\":[]}',9);");
  auto store = open_or_fail(file);
  ASSERT_NE(store, nullptr);
  auto remnants = db_list_available_remnants(*store);
  ASSERT_TRUE(remnants.has_value()) << describe(remnants.error());
  ASSERT_EQ(remnants->size(), 1u);
  EXPECT_EQ((*remnants)[0].grain_direction, GrainDirection::None);
  // Reads the raw column as well, because the listing alone could turn a missing value into None
  // and hide a migration that stored nothing.
  EXPECT_EQ(query_column(*store, "SELECT grain_direction FROM remnants"), std::vector<std::string>{"none"});
  EXPECT_EQ(query_column(*store, "SELECT id FROM projects"), std::vector<std::string>{"p1"});
  EXPECT_EQ(schema_objects(*store, "table").size(), 11u);
}

TEST(StoreOpen, ReopeningLeavesSchemaAndRowsUnchanged) {
  TempDir dir;
  const auto file = dir.path() / "nesting.db";
  std::string before;
  {
    // The store lives in its own block, so the connection is closed before the file is opened
    // again below.
    auto store = open_or_fail(file);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(db_save_project(*store, rect_project("p1"), 10));
    ASSERT_TRUE(db_upsert_remnant(*store, Remnant{"r1", "steel", 10, 20, 3, GrainDirection::AlongWidth, {}}, 11));
    before = dump(*store);
  }
  // Two rounds, because a migration step must also leave alone what an earlier reopening left
  // behind. Each round closes its store before the next one starts.
  for (int i = 0; i < 2; ++i) {
    auto store = open_or_fail(file);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(dump(*store), before);
  }
}

TEST(StoreOpen, FailureToOpenIsADatabaseError) {
  TempDir dir;
  // SQLite creates a missing file but not a missing directory, so this open can't succeed.
  auto store = db_open(dir.path() / "missing-dir" / "nesting.db");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, StoreError::Kind::Database);
  EXPECT_EQ(describe(store.error()), "database error: unable to open database file");
}

TEST(StoreOpen, FileThatIsNotADatabaseFailsToOpen) {
  TempDir dir;
  const auto file = dir.path() / "nesting.db";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before db_open looks at it.
  std::ofstream(file) << std::string(4096, 'x');
  // SQLite puts off reading the header until the first access, so opening the connection alone
  // would not show the problem. The error has to come out of db_open and not out of some later
  // call.
  auto store = db_open(file);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(describe(store.error()), "database error: file is not a database");
}

// Reads in binary mode so the bytes compare exactly. A file that can't be opened gives an empty
// string.
std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file opened for reading only (a backup on a read-only medium): its
// rows read as stored, every write fails and leaves the file as it was,
// and the store says it is read-only.
TEST(StoreOpen, ReadOnlyOpensAnExistingFileWithoutChangingIt) {
  TempDir dir;
  const auto file = dir.path() / "nesting.db";
  {
    // The writing store is closed at the end of this block, before the bytes are taken, so the
    // copy to compare with holds the finished file.
    auto store = open_or_fail(file);
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->read_only());
    ASSERT_TRUE(db_save_project(*store, rect_project("p1"), 10));
  }
  const std::string before = file_bytes(file);
  // The file's permission bits as a backup copy may carry them; the
  // read-only mode does not depend on them (the tests may run as root).
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  {
    auto opened = db_open(file, OpenMode::ReadOnly);
    ASSERT_TRUE(opened.has_value()) << describe(opened.error());
    // The reference is valid only while opened holds the store.
    Store& store = **opened;
    EXPECT_TRUE(store.read_only());
    EXPECT_EQ(query_column(store, "SELECT id FROM projects"), std::vector<std::string>{"p1"});
    auto saved = db_save_project(store, rect_project("p2"), 11);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(describe(saved.error()), "database error: attempt to write a readonly database");
  }
  // Compared after the read-only store has closed, so a write made on closing would be noticed
  // too.
  EXPECT_EQ(file_bytes(file), before);
}

// However the connection became read-only (here SQLite's own "mode=ro" in
// a file name opened read-write), the store says so.
TEST(StoreOpen, AConnectionThatCanOnlyReadIsReadOnly) {
  TempDir dir;
  const auto file = dir.path() / "nesting.db";
  // Creates the file with its full schema. The returned store is a temporary, so its connection
  // closes at the end of this statement.
  ASSERT_NE(open_or_fail(file), nullptr);
  // The default mode asks for writing, and only the "mode=ro" inside the name forbids it.
  // read_only() must therefore reflect the connection itself and not the mode that was passed in.
  // The name has to reach SQLite as a URI; taken as a plain path it would name another file.
  auto opened = db_open("file:" + file.string() + "?mode=ro");
  ASSERT_TRUE(opened.has_value()) << describe(opened.error());
  EXPECT_TRUE((*opened)->read_only());
}

TEST(StoreOpen, ReadOnlyNeverCreatesAFileNorMigratesOne) {
  TempDir dir;
  const auto missing = dir.path() / "nesting.db";
  auto none = db_open(missing, OpenMode::ReadOnly);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(describe(none.error()), "database error: unable to open database file");
  // An ordinary open would have created the file, so the error text alone is not enough.
  EXPECT_FALSE(std::filesystem::exists(missing));

  const auto older = dir.path() / "older.db";
  raw_script(older, "CREATE TABLE projects (id TEXT PRIMARY KEY, project_json TEXT NOT NULL, "
                    "updated_at_ms INTEGER NOT NULL);");
  const std::string before = file_bytes(older);
  // The file lacks most tables, and adding them is a write. Opening it for reading only therefore
  // fails as a whole and does not hand out a store with a partial schema.
  auto migrated = db_open(older, OpenMode::ReadOnly);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(describe(migrated.error()), "database error: attempt to write a readonly database");
  EXPECT_EQ(file_bytes(older), before);
}

class StoreSchema : public StoreFixture {};

TEST_F(StoreSchema, JobRowsNeedTheirProjectAndKeepItAlive) {
  // The values are the id, the project, the snapshot, a NULL result and the update time, so only
  // the unknown project can break the foreign key.
  auto orphan = try_sql(store(), "INSERT INTO jobs VALUES('j1','nope','{}',NULL,1)");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(describe(orphan.error()), "database error: FOREIGN KEY constraint failed");
  // A polygon job cannot point at a rectangle project either.
  ASSERT_TRUE(db_save_project(store(), rect_project("p1"), 1));
  // The project "p1" exists, but only in the rectangle table. Each family's job table refers to
  // its own project table.
  EXPECT_FALSE(try_sql(store(), "INSERT INTO irregular_jobs VALUES('j1','p1','{}',NULL,1)").has_value());
  insert_job(store(), "jobs", "j1", "p1", "completed");
  // The delete is refused while a job refers to the project. It doesn't remove the job along with
  // it.
  auto removed = try_sql(store(), "DELETE FROM projects WHERE id='p1'");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, StoreError::Kind::Database);
}

TEST_F(StoreSchema, OneActiveAllocationPerJobAndRemnant) {
  ASSERT_TRUE(db_save_project(store(), rect_project("p1"), 1));
  insert_job(store(), "jobs", "j1", "p1", "completed");
  ASSERT_TRUE(db_upsert_remnant(store(), Remnant{"r1", "steel", 10, 20, 5, GrainDirection::None, {}}, 1));
  // released_at_ms is not given and stays NULL, which marks the allocation as active.
  const char* insert = "INSERT INTO remnant_allocations(job_id, remnant_id, quantity, allocated_at_ms) "
                       "VALUES('j1','r1',1,1)";
  exec_sql(store(), insert);
  // The very same statement worked a moment ago, so what stops it now is the row that is still
  // active for this job and remnant.
  auto second = try_sql(store(), insert);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, StoreError::Kind::Database);
  // Setting a release time ends the active allocation. The same pair can then be allocated again,
  // and the released row stays as history.
  exec_sql(store(), "UPDATE remnant_allocations SET released_at_ms = 2");
  exec_sql(store(), insert);
  auto zero = try_sql(store(), "INSERT INTO remnant_allocations(job_id, remnant_id, quantity, allocated_at_ms) "
                               "VALUES('j1','r1',0,1)");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind, StoreError::Kind::Database);
}

TEST_F(StoreSchema, FailedTransactionRollsBackAndReturnsTheFirstError) {
  // The insert succeeds and only then does the body return an error. in_transaction has to undo
  // the insert and pass that error through locked() unchanged, not replace it with one of its own.
  auto result = store().locked([&](Db& db) {
    return in_transaction(db, [&]() -> StoreStatus {
      if (auto s = db.exec("INSERT INTO projects VALUES('a','{}',1)"); !s) return s;
      return std::unexpected(StoreError::invalid_data("stop here"));
    });
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(describe(result.error()), "invalid stored data: stop here");
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM projects"), 0);
  // The connection is back in autocommit mode and usable.
  ASSERT_TRUE(db_save_project(store(), rect_project("b"), 1));
  // A count of 1 shows that "b" was committed and that "a" didn't come back with it.
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM projects"), 1);
}

TEST_F(StoreSchema, PoisonedLockRefusesEveryLaterOperation) {
  // The transaction is opened by hand and left open when the exception is thrown, which stands for
  // a fault halfway through a write.
  auto faulted = store().locked([&](Db& db) -> StoreStatus {
    if (auto s = db.exec("BEGIN DEFERRED; INSERT INTO projects VALUES('half','{}',1)"); !s) return s;
    throw std::runtime_error("fault while holding the lock");
  });
  // The exception doesn't leave locked(). It comes back as an ordinary error, and from then on the
  // store is marked as poisoned.
  ASSERT_FALSE(faulted.has_value());
  EXPECT_TRUE(store().poisoned());
  const std::string poisoned = "database lock was poisoned";
  EXPECT_EQ(describe(faulted.error()), poisoned);
  // Reads are refused as well as writes, each with the same text. A poisoned store stays unusable,
  // and the way on is to open a new one, as the end of this test does.
  auto list = db_list_projects(store());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(describe(list.error()), poisoned);
  auto save = db_save_project(store(), rect_project("p"), 1);
  ASSERT_FALSE(save.has_value());
  EXPECT_EQ(describe(save.error()), poisoned);
  auto remnants = db_list_available_remnants(store());
  ASSERT_FALSE(remnants.has_value());
  EXPECT_EQ(describe(remnants.error()), poisoned);
  // The half-done write was rolled back: a new connection sees nothing.
  store_.reset();
  auto reopened = open_or_fail(file_);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(query_int(*reopened, "SELECT COUNT(*) FROM projects"), 0);
}

TEST(StoreErrors, Texts) {
  EXPECT_EQ(describe(StoreError::database("disk I/O error")), "database error: disk I/O error");
  EXPECT_EQ(describe(StoreError::serialization("expected value at line 1 column 1")),
            "serialization error: expected value at line 1 column 1");
  EXPECT_EQ(describe(StoreError::invalid_data("remnant r no longer exists")),
            "invalid stored data: remnant r no longer exists");
  // This is the one kind without a detail after its prefix, so its text is fixed.
  EXPECT_EQ(describe(StoreError::lock_poisoned()), "database lock was poisoned");
}

TEST(StoreFamilies, FixedMapping) {
  struct Case {
    ProjectFamily family;
    std::string_view text, projects, jobs;
  };
  // The names are spelled out because they are also the names of tables in existing files; a
  // changed mapping would look for rows in the wrong place. Rectangles use the names without a
  // prefix.
  for (const Case& c : {Case{ProjectFamily::Rectangles, "rectangles", "projects", "jobs"},
                        Case{ProjectFamily::Polygons, "polygons", "irregular_projects", "irregular_jobs"},
                        Case{ProjectFamily::Boxes, "boxes", "box_projects", "box_jobs"}}) {
    const FamilyTables t = family_tables(c.family);
    EXPECT_EQ(t.family, c.text);
    EXPECT_EQ(t.project_table, c.projects);
    EXPECT_EQ(t.job_table, c.jobs);
  }
}

TEST(AppDataDir, CreatedForItsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  const auto target = dir.path() / "share" / "veltrix";
  // With a umask of 0 nothing is masked out, so the directories are private only if the code asks
  // for 0700 itself. The umask belongs to the whole process, so it is restored before the first
  // assertion that could leave the test.
  const mode_t old_mask = ::umask(0);
  auto made = create_app_data_dir(target);
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << made.error();
  // Both levels are checked, because the parent is created by the same call and must be just as
  // private as the target.
  for (const auto& p : {dir.path() / "share", target}) {
    struct stat info{};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions, so none
    // of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << p;
  }
  // Existing directories are accepted as they are; the store opens inside.
  ASSERT_TRUE(create_app_data_dir(target).has_value());
  EXPECT_NE(open_or_fail(target / "nesting.db"), nullptr);
}

TEST(AppDataDir, AFileInTheWayIsReported) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "x";
  // The path leads through a regular file, so "data" can't be created below it. The message must
  // name the path, so that a user can see what is in the way.
  auto made = create_app_data_dir(dir.path() / "blocker" / "data");
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().find("blocker"), std::string::npos) << made.error();
}

// What stands where the directory should be is reported for what it is,
// not with mkdir's "File exists".
TEST(AppDataDir, SomethingElseInItsPlaceIsReportedForWhatItIs) {
  TempDir dir;
  const auto target = dir.path() / "data";
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*make)(const std::filesystem::path&);
    const char* text;
  };
  // The first link has its own file name as a relative target, which is resolved in the link's
  // directory, so "data" points to "data" without end. The second points to a name that doesn't
  // exist. Both links occupy the place although neither leads to a directory.
  const Case cases[] = {
      {"plain file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; }, "Not a directory"},
      {"link to itself", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links"},
      {"link to nothing", [](const std::filesystem::path& p) { std::filesystem::create_symlink("gone", p); },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left. remove() deletes a link itself and doesn't follow it, so
    // it works for both broken links, and on the first pass, with nothing there, it does no harm.
    std::filesystem::remove(target);
    c.make(target);
    auto made = create_app_data_dir(target);
    ASSERT_FALSE(made.has_value()) << c.name;
    // The whole text is compared: the system's reason, then the path in brackets. For the plain
    // file it reads "Not a directory" followed by the target.
    EXPECT_EQ(made.error(), std::string(c.text) + " (" + target.string() + ")") << c.name;
  }
}

}  // namespace
}  // namespace nesting::store_test
