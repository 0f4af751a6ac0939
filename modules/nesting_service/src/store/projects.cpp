// Project rows of the three families: one fetch, one list and one upsert
// statement per family, documents written and read by the family's codecs. A
// fetch answers only the document of the project it asked for.
#include "nesting_service/store/projects.hpp"

#include "nesting_service/store/entry_checks.hpp"
#include "store_results.hpp"

#include <string>

#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"

namespace nesting::store {

namespace {

// Fetches the document text of one row under the lock; the caller parses it
// after the lock is released.
StoreResult<std::optional<std::string>> fetch_text(Store& store, std::string_view sql, std::string_view id) {
  return store.locked([&](Db& db) -> StoreResult<std::optional<std::string>> {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, id); !s) return std::unexpected(std::move(s.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A missing row is a success with an empty optional, not an error, so callers can tell "not
    // found" from a failed read. step() reports the two apart: an error when the step fails, false
    // when there is no row.
    if (!*row) return std::optional<std::string>{};
    auto text = stmt->column_text(0);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
  });
}

// Turns the text from fetch_text into a project. The result has three outcomes: an error, an empty
// optional when no row has this id, or the parsed project. The parse callable must return an
// expected-like value whose error has a message, and T must have an id member, since both are used
// below.
template <class T, class Parse>
StoreResult<std::optional<T>> fetch(Store& store, std::string_view sql, std::string_view id, Parse parse) {
  auto text = fetch_text(store, sql, id);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<T>{};
  auto project = parse(**text);
  if (!project) return std::unexpected(StoreError::serialization(std::move(project.error().message)));
  // The row key and the id inside the document are stored separately, so they can differ. The
  // saves bind project.id as the key next to the document of the same project; a row keyed "a"
  // that holds a document with id "b" is reported as an error here instead of being handed out as
  // "a".
  if (project->id != id) return std::unexpected(mismatched_project_id(id, project->id));
  return std::optional<T>(std::move(*project));
}

// Reads every row's document while the lock is held; the first unreadable
// one fails the list.
template <class T, class Parse>
StoreResult<std::vector<T>> list(Store& store, std::string_view sql, Parse parse) {
  return store.locked([&](Db& db) -> StoreResult<std::vector<T>> {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<T> projects;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      // The end of the rows is the only way out of the loop that yields a list. An empty table
      // breaks on the first step and gives an empty vector, which is a success.
      if (!*row) break;
      auto text = stmt->column_text(0);
      if (!text) return std::unexpected(std::move(text.error()));
      auto project = parse(*text);
      if (!project) return std::unexpected(StoreError::serialization(std::move(project.error().message)));
      projects.push_back(std::move(*project));
    }
    return projects;
  });
}

// Takes a Db rather than a Store, so it must be called from inside Store::locked. The parameter
// order is a contract with the three save statements: ?1 is the id, ?2 the document and ?3 the
// time. A statement that numbers them otherwise would store values in the wrong columns.
StoreStatus upsert(Db& db, std::string_view sql, std::string_view id, std::string_view text,
                   std::uint64_t updated_at_ms) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto s = stmt->bind_text(1, id); !s) return s;
  if (auto s = stmt->bind_text(2, text); !s) return s;
  if (auto s = stmt->bind_u64(3, updated_at_ms); !s) return s;
  return stmt->run();
}

}  // namespace

StoreResult<std::optional<NestingProjectWire>> db_get_project(Store& store, std::string_view id) {
  return fetch<NestingProjectWire>(store, "SELECT project_json FROM projects WHERE id = ?1", id,
                                   parse_nesting_project_json);
}

StoreResult<std::optional<IrregularNestingProject>> db_get_irregular_project(Store& store, std::string_view id) {
  return fetch<IrregularNestingProject>(store, "SELECT project_json FROM irregular_projects WHERE id = ?1", id,
                                        parse_irregular_project_json);
}

StoreResult<std::optional<BoxProject>> db_get_box_project(Store& store, std::string_view id) {
  return fetch<BoxProject>(store, "SELECT project_json FROM box_projects WHERE id=?1", id, parse_box_project_json);
}

// Newest first, with the id as tie-breaker so that rows saved in the same millisecond keep a fixed
// order: times 20, 10, 10 with ids c, b, a list as c, a, b. The two other lists sort the same way.
StoreResult<std::vector<NestingProjectWire>> db_list_projects(Store& store) {
  return list<NestingProjectWire>(store, "SELECT project_json FROM projects ORDER BY updated_at_ms DESC, id ASC",
                                   parse_nesting_project_json);
}

StoreResult<std::vector<IrregularNestingProject>> db_list_irregular_projects(Store& store) {
  return list<IrregularNestingProject>(
      store, "SELECT project_json FROM irregular_projects ORDER BY updated_at_ms DESC, id ASC",
      parse_irregular_project_json);
}

StoreResult<std::vector<BoxProject>> db_list_box_projects(Store& store) {
  return list<BoxProject>(store, "SELECT project_json FROM box_projects ORDER BY updated_at_ms DESC,id ASC",
                          parse_box_project_json);
}

// The id is checked before anything is written, and the document is built before the lock is
// taken, so other users of the store do not wait for the serialization. On an existing id the
// statement replaces both document and time; the new time is not compared with the stored one, so
// an earlier time also overwrites.
StoreStatus db_save_project(Store& store, const NestingProjectWire& project, std::uint64_t updated_at_ms) {
  if (auto ok = check_stored_id("project id", project.id); !ok) return ok;
  const std::string text = write_nesting_project_json(project);
  return store.locked([&](Db& db) {
    return upsert(db,
                  "INSERT INTO projects(id, project_json, updated_at_ms) VALUES(?1, ?2, ?3) "
                  "ON CONFLICT(id) DO UPDATE SET project_json = excluded.project_json, "
                  "updated_at_ms = excluded.updated_at_ms",
                  project.id, text, updated_at_ms);
  });
}

StoreStatus db_save_irregular_project(Store& store, const IrregularNestingProject& project,
                                      std::uint64_t updated_at_ms) {
  if (auto ok = check_stored_id("project id", project.id); !ok) return ok;
  const std::string text = write_irregular_project_json(project);
  return store.locked([&](Db& db) {
    return upsert(db,
                  "INSERT INTO irregular_projects(id, project_json, updated_at_ms) VALUES(?1, ?2, ?3) "
                  "ON CONFLICT(id) DO UPDATE SET project_json = excluded.project_json, "
                  "updated_at_ms = excluded.updated_at_ms",
                  project.id, text, updated_at_ms);
  });
}

StoreStatus db_save_box_project(Store& store, const BoxProject& project, std::uint64_t updated_at_ms) {
  if (auto ok = check_stored_id("project id", project.id); !ok) return ok;
  return store.locked([&](Db& db) {
    // This codec writes into a string supplied by the caller instead of returning one. The string
    // lives inside the lambda, so here the document is built while the lock is held, and it stays
    // alive until upsert has run the statement.
    std::string text;
    write_box_project_json(project, text);
    return upsert(db,
                  "INSERT INTO box_projects(id,project_json,updated_at_ms) VALUES(?1,?2,?3) "
                  "ON CONFLICT(id) DO UPDATE SET project_json=excluded.project_json,"
                  "updated_at_ms=excluded.updated_at_ms",
                  project.id, text, updated_at_ms);
  });
}

}  // namespace nesting::store
