// The store: one SQLite connection to "nesting.db" guarded by one mutex, the
// schema and its migration, the store's error kinds, and the fixed mapping
// from a project family to its tables. Every store operation runs its
// statements through `Store::locked`, so no two operations ever interleave on
// the connection, and groups of writes that belong together through
// `in_transaction` ("BEGIN DEFERRED" ... "COMMIT", rolled back on failure).
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "nesting_types/jobs/job_enums.hpp"
#include "nesting_service/store/sqlite.hpp"

namespace nesting::store {

// The tables of one family. Table names that statements are formatted with
// come only from here, never from an argument.
struct FamilyTables {
  std::string_view family;         // text stored in the family columns
  std::string_view project_table;  // one row per project document
  std::string_view job_table;      // one row per job of the family's own service
};

constexpr FamilyTables family_tables(ProjectFamily family) {
  switch (family) {
    case ProjectFamily::Polygons:
      return {kProjectFamilyNames[1], "irregular_projects", "irregular_jobs"};
    case ProjectFamily::Boxes:
      return {kProjectFamilyNames[2], "box_projects", "box_jobs"};
    case ProjectFamily::Rectangles:
    default:
      return {kProjectFamilyNames[0], "projects", "jobs"};
  }
}

// Creates the application data directory and any missing parent, each new
// directory readable by its owner only (0700). A directory that exists
// already is left as it is. Fails with the operating system's message.
[[nodiscard]] std::expected<void, std::string> create_app_data_dir(const std::filesystem::path& dir);

// The single connection and its lock. Created once by `db_open`; it lives
// until the process ends and is shared by every caller.
class Store {
 public:
  explicit Store(Db db) : read_only_(db.read_only()), db_(std::move(db)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs `body(Db&)` while holding the lock. `body` returns a
  // std::expected whose error can be built from a StoreError. A poisoned
  // lock fails at once with LockPoisoned. A body that ends abnormally (an
  // exception) rolls back any open transaction, poisons the lock for good
  // and reports LockPoisoned; nothing escapes.
  template <class F>
    requires std::invocable<F&, Db&>
  auto locked(F&& body) -> std::invoke_result_t<F&, Db&> {
    using R = std::invoke_result_t<F&, Db&>;
    std::lock_guard guard(mutex_);
    if (poisoned_) return R(std::unexpect, StoreError::lock_poisoned());
    try {
      return body(db_);
    } catch (...) {
      db_.rollback_quietly();
      poisoned_ = true;
      return R(std::unexpect, StoreError::lock_poisoned());
    }
  }

  bool poisoned() {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

  // True when the connection can only read (opened read-only, or SQLite
  // could open the file for reading only): every write fails. Fixed when
  // the store is made, so it is read without the lock.
  bool read_only() const { return read_only_; }

 private:
  const bool read_only_;
  std::mutex mutex_;
  bool poisoned_ = false;
  Db db_;
};

// Runs `body()` inside "BEGIN DEFERRED" ... "COMMIT" on a connection the
// caller holds under the lock. Any failure of the body or of the commit
// rolls the transaction back and returns the first error.
template <class F>
  requires std::invocable<F&>
auto in_transaction(Db& db, F&& body) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return R(std::unexpect, std::move(begun.error()));
  R result = body();
  if (!result) {
    db.rollback_quietly();
    return result;
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    db.rollback_quietly();
    return R(std::unexpect, std::move(committed.error()));
  }
  return result;
}

// How `db_open` opens the file. ReadWrite creates a missing file (SQLite
// itself falls back to reading when the file or its file system refuses
// writing); ReadOnly opens an existing file for reading only and never
// creates one.
enum class OpenMode : std::uint8_t { ReadWrite, ReadOnly };

// Opens (or creates) the database file at `path`, switches foreign keys on,
// creates or migrates the schema and returns the store. Opened read-only,
// a file whose schema is current opens unchanged (the schema script then
// writes nothing); one that needs a migration fails with SQLite's "attempt
// to write a readonly database". Any failure closes the connection and is
// a Database error.
[[nodiscard]] StoreResult<std::unique_ptr<Store>> db_open(const std::filesystem::path& path,
                                                          OpenMode mode = OpenMode::ReadWrite);

}  // namespace nesting::store
