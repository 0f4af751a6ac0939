// Connection, statement and error text of the store's SQLite layer.
#include "nesting_common/text.hpp"
#include "nesting_service/store/sqlite.hpp"

#include <limits>

#include <sqlite3.h>

namespace nesting::store {

// Wraps an SQLite connection and its prepared statements so that SQLite failures come back as
// StoreError values. Db::prepare hands out a Statement that finalizes itself; a caller binds
// parameters, drives it with step or run, and reads columns while step reports a row. Error text
// comes from the connection, so it has to be fetched before another call on that connection
// replaces it. Column readers check the stored type first, which keeps SQLite's silent conversions
// away from callers, and the unsigned ones refuse values that do not fit.
std::string describe(const StoreError& error) {
  const std::string& message = error.message;
  switch (error.kind) {
    case StoreError::Kind::Database:
      return "database error: " + message;
    case StoreError::Kind::Serialization:
      return "serialization error: " + message;
    case StoreError::Kind::InvalidData:
      return "invalid stored data: " + message;
    case StoreError::Kind::LockPoisoned:
      break;
  }
  // Reached for LockPoisoned, whose own message is not used, and for a value outside the
  // enumerators, so each path returns text.
  return "database lock was poisoned";
}

// ----------------------------------------------------------------- Db

Db& Db::operator=(Db&& other) noexcept {
  // Without this test a self-move would close the handle and then keep the closed pointer.
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Db::~Db() {
  // With close_v2 a connection that still has unfinalized statements closes only after the last of
  // them is finalized.
  if (handle_) sqlite3_close_v2(handle_);
}

StoreError Db::error() const {
  return StoreError::database(handle_ ? sqlite3_errmsg(handle_) : "no database connection");
}

// SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, hence the
// comparison with 1.
bool Db::read_only() const { return handle_ != nullptr && sqlite3_db_readonly(handle_, "main") == 1; }

StoreStatus Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The text goes into the error before sqlite3_free releases it; if SQLite allocated none, the
  // generic text of the result code stands in.
  StoreError err = StoreError::database(message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(std::move(err));
}

StoreResult<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement in the text is
  // compiled, as the tail pointer is not requested.
  const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error());
  }
  // Text holding only blanks or comments compiles successfully to a null statement; refusing it
  // here keeps null out of Statement.
  if (!stmt) return std::unexpected(StoreError::database("empty statement"));
  return Statement(handle_, stmt);
}

void Db::rollback_quietly() {
  // Autocommit is off only inside a transaction, so ROLLBACK is not sent when none is open. Its
  // result is ignored.
  if (handle_ && !sqlite3_get_autocommit(handle_)) sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Counts the rows of the most recently completed INSERT, UPDATE or DELETE, so read it before
// running another one.
std::int64_t Db::changes() const { return sqlite3_changes64(handle_); }

// ---------------------------------------------------------- Statement

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

StoreError Statement::error() const { return StoreError::database(sqlite3_errmsg(db_)); }

StoreStatus Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement is
  // stepped. Parameter indexes start at 1.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(error());
  return {};
}

StoreStatus Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  if (value) return bind_text(index, *value);
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
  return {};
}

StoreStatus Statement::bind_i64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

StoreStatus Statement::bind_u64(int index, std::uint64_t value) {
  // SQLite integers are signed: 9223372036854775807 is bound, while 9223372036854775808 would turn
  // negative and is refused.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(
        StoreError::database(message("integer ", value, " at parameter ", index, " does not fit a signed 64-bit value")));
  return bind_i64(index, static_cast<std::int64_t>(value));
}

StoreResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

// Steps to the end and discards the rows, for statements whose effect matters and not their
// output.
StoreStatus Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

namespace {
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}
}  // namespace

StoreError Statement::column_type_error(int index, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return StoreError::database(message("invalid column type ", type_name(sqlite3_column_type(stmt_, index)), " at index ", index, " (", name ? name : "?", "), expected ", expected));
}

StoreResult<std::string> Statement::column_text(int index) const {
  // The type is checked before the text is fetched, because sqlite3_column_text may convert the
  // value in place.
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::unexpected(column_type_error(index, "Text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Asked after the text call, so the size is that of the UTF-8 form; using it keeps embedded zero
  // bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

StoreResult<std::optional<std::string>> Statement::column_optional_text(int index) const {
  // NULL becomes an empty optional, which stays distinct from a stored empty string.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>{};
  auto text = column_text(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

StoreResult<std::int64_t> Statement::column_i64(int index) const {
  // A text value such as '12' is an error here and is not converted to 12.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return std::unexpected(column_type_error(index, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

// Names the column, as a type mismatch does: a stored value that a hand edit
// or another program left out of range (a negative width) can then be found.
StoreError Statement::column_range_error(int index, std::int64_t value) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return StoreError::database(
      message("integral value out of range at index ", index, " (", name ? name : "?", "): ", value));
}

StoreResult<std::uint64_t> Statement::column_u64(int index) const {
  auto v = column_i64(index);
  if (!v) return std::unexpected(std::move(v.error()));
  // Cast unchecked, a stored -1 would read as 18446744073709551615.
  if (*v < 0) return std::unexpected(column_range_error(index, *v));
  return static_cast<std::uint64_t>(*v);
}

StoreResult<std::uint32_t> Statement::column_u32(int index) const {
  auto v = column_i64(index);
  if (!v) return std::unexpected(std::move(v.error()));
  // 4294967295 passes; 4294967296 is refused, where a bare cast would give 0.
  if (*v < 0 || *v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return std::unexpected(column_range_error(index, *v));
  return static_cast<std::uint32_t>(*v);
}

StoreResult<bool> Statement::column_bool(int index) const {
  auto v = column_i64(index);
  if (!v) return std::unexpected(std::move(v.error()));
  return *v != 0;
}

}  // namespace nesting::store
