// Opening the store: connection settings, the two schema scripts and the one
// column migration (remnants.grain_direction), and the creation of the
// private application data directory.
#include "nesting_common/text.hpp"
#include "nesting_service/store/store.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace nesting::store {

namespace {

// Read-write, create, URI names, no SQLite-internal mutex: the store's own
// lock is the only guard of the connection.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Pins the combined value at compile time: 0x2 (read-write) + 0x4 (create) + 0x40 (URI) + 0x8000
// (no mutex) = 0x8046.
static_assert(kOpenFlags == 0x8046);
// Reading only, the same otherwise; a missing file is not created.
constexpr int kReadOnlyOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long SQLite keeps retrying a lock held by another connection before the call fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Runs on each open, so its CREATE statements all say IF NOT EXISTS and leave existing tables as
// they are, including ones that lack a newer column. Foreign key enforcement is a setting of the
// connection, not of the file, and has to be switched on each time. The partial unique index
// allows one unreleased allocation per job and remnant; once released_at_ms is set, the row no
// longer counts and the pair can be allocated again.
constexpr std::string_view kSchemaA = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS selected_jobs (
    id TEXT PRIMARY KEY,
    family TEXT NOT NULL,
    project_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    result_json TEXT,
    updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS selected_jobs_project_idx ON selected_jobs(family,project_id,updated_at_ms);
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    project_json TEXT NOT NULL,
    updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS remnants (
    id TEXT PRIMARY KEY,
    material_id TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    grain_direction TEXT NOT NULL DEFAULT 'none',
    metadata_json TEXT NOT NULL,
    updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    result_json TEXT,
    updated_at_ms INTEGER NOT NULL,
    FOREIGN KEY(project_id) REFERENCES projects(id)
);
CREATE INDEX IF NOT EXISTS jobs_project_id_idx ON jobs(project_id);
CREATE TABLE IF NOT EXISTS irregular_projects (
    id TEXT PRIMARY KEY,
    project_json TEXT NOT NULL,
    updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS box_projects (
    id TEXT PRIMARY KEY,
    project_json TEXT NOT NULL,
    updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS box_jobs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    result_json TEXT,
    updated_at_ms INTEGER NOT NULL,
    FOREIGN KEY(project_id) REFERENCES box_projects(id)
);
CREATE INDEX IF NOT EXISTS box_jobs_project_id_idx ON box_jobs(project_id);
CREATE TABLE IF NOT EXISTS irregular_jobs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    result_json TEXT,
    updated_at_ms INTEGER NOT NULL,
    FOREIGN KEY(project_id) REFERENCES irregular_projects(id)
);
CREATE INDEX IF NOT EXISTS irregular_jobs_project_id_idx ON irregular_jobs(project_id);
CREATE TABLE IF NOT EXISTS remnant_allocations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id TEXT NOT NULL,
    remnant_id TEXT NOT NULL,
    quantity INTEGER NOT NULL CHECK(quantity > 0),
    allocated_at_ms INTEGER NOT NULL,
    released_at_ms INTEGER,
    FOREIGN KEY(job_id) REFERENCES jobs(id),
    FOREIGN KEY(remnant_id) REFERENCES remnants(id)
);
CREATE UNIQUE INDEX IF NOT EXISTS active_job_remnant_allocation_idx
    ON remnant_allocations(job_id, remnant_id) WHERE released_at_ms IS NULL;
)sql";

// These tables declare no foreign keys, so their rows can exist without a matching project or job
// row and do not block deleting one. A null stop_reason means that none has been recorded.
constexpr std::string_view kSchemaB = R"sql(
CREATE TABLE IF NOT EXISTS project_metadata (
    family TEXT NOT NULL,
    project_id TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    archived INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(family, project_id)
);
CREATE TABLE IF NOT EXISTS run_contexts (
    job_id TEXT PRIMARY KEY,
    family TEXT NOT NULL,
    project_id TEXT NOT NULL,
    context_json TEXT NOT NULL,
    stop_reason TEXT
);
CREATE INDEX IF NOT EXISTS run_contexts_project ON run_contexts(family,project_id);
)sql";

// True when the remnants table has the grain_direction column.
StoreResult<bool> remnants_have_grain_direction(Db& db) {
  auto stmt = db.prepare("PRAGMA table_info(remnants)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // All columns were seen without a match. A missing table gives no rows and so ends here too.
    if (!*row) return false;
    auto name = stmt->column_text(1);
    if (!name) return std::unexpected(std::move(name.error()));
    if (*name == "grain_direction") return true;
  }
}

// The order matters: the first script makes sure remnants exists before its columns are inspected.
// On a new database that script has already created grain_direction, so the ALTER is skipped; on
// an older table the column is added. The steps share no transaction, but each can be repeated, so
// an open that failed halfway is completed by the next one.
StoreStatus create_schema(Db& db) {
  if (auto s = db.exec(kSchemaA); !s) return s;
  auto has_grain = remnants_have_grain_direction(db);
  if (!has_grain) return std::unexpected(std::move(has_grain.error()));
  if (!*has_grain) {
    // SQLite has no IF NOT EXISTS for columns, hence the check above. A NOT NULL column can be
    // added only with a non-null default, which existing rows then show as 'none'.
    if (auto s = db.exec("ALTER TABLE remnants ADD COLUMN grain_direction TEXT NOT NULL DEFAULT 'none'"); !s)
      return s;
  }
  return db.exec(kSchemaB);
}

}  // namespace

StoreResult<std::unique_ptr<Store>> db_open(const std::filesystem::path& path, OpenMode mode) {
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &handle, mode == OpenMode::ReadOnly ? kReadOnlyOpenFlags : kOpenFlags, nullptr);
  // SQLite usually returns a handle even when opening fails; it holds the error text and still has
  // to be closed.
  Db db(handle);  // closes the connection on every early return
  if (rc != SQLITE_OK) {
    // Without a handle there is no connection to ask, so the text comes from the result code.
    if (!handle) return std::unexpected(StoreError::database(sqlite3_errstr(rc)));
    return std::unexpected(db.error());
  }
  // Set before the schema runs, so that its statements also wait for a lock held elsewhere.
  if (sqlite3_busy_timeout(handle, kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(db.error());
  // Runs in ReadOnly mode as well: creating what already exists writes nothing, but a missing
  // table or column makes the open fail.
  if (auto s = create_schema(db); !s) return std::unexpected(std::move(s.error()));
  return std::make_unique<Store>(std::move(db));
}

// Creates the directory and its missing parents from the top down: for a/b/c it tries a, then a/b,
// then a/b/c. Mode 0700 applies only to directories made here; existing ones keep their
// permissions. A failure stops the walk and leaves the directories created so far in place.
std::expected<void, std::string> create_app_data_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("empty directory path"));
  std::filesystem::path current;
  for (const auto& component : dir) {
    current /= component;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    // Saved at once, because later calls may overwrite errno.
    int err = errno;
    if (err == EEXIST) {
      // Something is there: a directory (or a link to one) is fine. For
      // anything else mkdir's "File exists" would mislead; say why it is
      // not a directory: a plain file, or a link that loops or leads nowhere.
      struct stat info{};
      if (::stat(current.c_str(), &info) != 0) err = errno;
      else if (S_ISDIR(info.st_mode)) continue;
      else err = ENOTDIR;
    }
    return std::unexpected(message(std::strerror(err), " (", current.string(), ")"));
  }
  return {};
}

}  // namespace nesting::store
