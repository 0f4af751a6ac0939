// Thin owner types over the SQLite C API as the store uses it: the store's
// error kinds, a connection (`Db`) and prepared statements with bound
// parameters. Every failure of the database layer becomes a Database error
// carrying SQLite's own message; column reads check the stored type and range.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace nesting::store {

// The store's error kinds with their display texts.
struct StoreError {
  enum class Kind : std::uint8_t { Database, Serialization, InvalidData, LockPoisoned };
  Kind kind = Kind::Database;
  std::string message;  // the inner message (empty for LockPoisoned)

  static StoreError database(std::string message) { return {Kind::Database, std::move(message)}; }
  static StoreError serialization(std::string message) { return {Kind::Serialization, std::move(message)}; }
  static StoreError invalid_data(std::string message) { return {Kind::InvalidData, std::move(message)}; }
  static StoreError lock_poisoned() { return {Kind::LockPoisoned, {}}; }

  bool operator==(const StoreError&) const = default;
};

// "database error: {}", "serialization error: {}", "invalid stored data: {}",
// "database lock was poisoned".
std::string describe(const StoreError& error);

template <class T>
using StoreResult = std::expected<T, StoreError>;
using StoreStatus = std::expected<void, StoreError>;

class Statement;

// Owner of one open connection; closes it on destruction.
class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : handle_(handle) {}
  Db(Db&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* handle() const { return handle_; }

  // Runs one statement or a multi-statement script without parameters.
  [[nodiscard]] StoreStatus exec(std::string_view sql);
  // Prepares one statement.
  [[nodiscard]] StoreResult<Statement> prepare(std::string_view sql);
  // "ROLLBACK" when a transaction is open; its own failure is ignored.
  void rollback_quietly();
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The connection's current error as a Database error.
  StoreError error() const;
  // True when the main database of the connection can only be read.
  bool read_only() const;

 private:
  sqlite3* handle_ = nullptr;
};

// A prepared statement. Parameters are 1-based, columns 0-based.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] StoreStatus bind_text(int index, std::string_view value);
  // Absent binds NULL.
  [[nodiscard]] StoreStatus bind_optional_text(int index, const std::optional<std::string>& value);
  [[nodiscard]] StoreStatus bind_i64(int index, std::int64_t value);
  // Unsigned values are stored as signed 64-bit integers; 2^63 and above
  // cannot be bound and fail with a Database error.
  [[nodiscard]] StoreStatus bind_u64(int index, std::uint64_t value);

  // Steps once: true when a row is ready, false when the statement is done.
  [[nodiscard]] StoreResult<bool> step();
  // Steps to completion, expecting no rows.
  [[nodiscard]] StoreStatus run();

  [[nodiscard]] StoreResult<std::string> column_text(int index) const;
  // NULL reads as absent; anything else must be text.
  [[nodiscard]] StoreResult<std::optional<std::string>> column_optional_text(int index) const;
  [[nodiscard]] StoreResult<std::int64_t> column_i64(int index) const;
  [[nodiscard]] StoreResult<std::uint64_t> column_u64(int index) const;
  [[nodiscard]] StoreResult<std::uint32_t> column_u32(int index) const;
  // An integer column read as a boolean (0 is false, anything else true).
  [[nodiscard]] StoreResult<bool> column_bool(int index) const;

 private:
  StoreError error() const;
  StoreError column_type_error(int index, std::string_view expected) const;
  StoreError column_range_error(int index, std::int64_t value) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace nesting::store
