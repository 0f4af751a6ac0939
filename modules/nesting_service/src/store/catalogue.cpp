// Catalogue pages, project metadata and project deletion. Statements are
// formatted only with table names of the fixed family mapping; every value,
// the search text included, is a bound parameter. A page row that cannot be
// read is named on the page with its error, so the others stay reachable.
#include "nesting_common/text.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "store_results.hpp"

#include <algorithm>
#include <limits>

#include "nesting_common/checked.hpp"
#include "nesting_common/utf8.hpp"
#include "nesting_service/store/remnants.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_service/json_tree.hpp"

namespace nesting::store {

namespace {

// --------------------------------------------------------- page counts

struct Counts {
  // The sum of the quantities, not the number of list entries: two entries with quantities 3 and 4
  // give 7 here and 2 in types.
  std::uint64_t parts = 0;
  std::uint64_t types = 0;
};

// Part types are the elements of the document's list ("items" for boxes,
// "parts" otherwise); parts add up their non-negative integer quantities.
Counts count_parts(const nlohmann::json& doc, ProjectFamily family) {
  const char* key = family == ProjectFamily::Boxes ? "items" : "parts";
  // A document of another shape gives zero counts and no error, so the project still appears on
  // its page.
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return {};
  Counts counts;
  // Counts each element of the list, including those that the loop below skips for lack of a
  // usable quantity.
  counts.types = it->size();
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    auto q = element.find("quantity");
    // The parser stores non-negative integers as unsigned, so -1, 2.5 and the text "3" are all
    // passed over here.
    if (q == element.end() || !q->is_number_unsigned()) continue;
    // The sum stops at the largest 64-bit value instead of wrapping round to a small number.
    counts.parts = saturating_add(counts.parts, q->get<std::uint64_t>());
  }
  return counts;
}

// ----------------------------------------------------------- name rule

// Trims white space at both ends and checks the rule: 1 to 120 scalar
// values, none of them a control character. Text that is not well-formed
// UTF-8 is refused as well.
std::optional<std::string> checked_name(std::string_view raw) {
  // Each scalar keeps its byte range next to its code point: the rule counts characters, but the
  // result has to be cut from the bytes.
  struct Scalar {
    std::size_t begin, end;
    char32_t cp;
  };
  std::vector<Scalar> scalars;
  // The step is made inside the loop, since a scalar takes a varying number of bytes.
  for (std::size_t i = 0; i < raw.size();) {
    const utf8::Decoded d = utf8::decode(raw, i);
    if (!d.valid) return std::nullopt;
    scalars.push_back({i, i + d.length, d.code_point});
    i += d.length;
  }
  // The kept range runs from first up to but not including last. Text made up of white space alone
  // ends with both equal and is refused by the count below.
  std::size_t first = 0, last = scalars.size();
  while (first < last && utf8::is_white_space(scalars[first].cp)) ++first;
  while (last > first && utf8::is_white_space(scalars[last - 1].cp)) --last;
  const std::size_t count = last - first;
  // Scalars are counted, not bytes, so 120 letters of two bytes each still pass. For "  Kitchen "
  // the ten scalars give first 2 and last 9, hence a count of 7.
  if (count < 1 || count > 120) return std::nullopt;
  // Only the trimmed range is examined: a line break at the end has gone with the white space,
  // while one between two words refuses the name.
  for (std::size_t k = first; k < last; ++k)
    if (utf8::is_control(scalars[k].cp)) return std::nullopt;
  // The count is at least 1 here, so both indexes refer to real scalars.
  return std::string(raw.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin));
}

// Asks for existence without reading the document, so a project whose document cannot be parsed is
// still found. The query uses the connection it is given, so it can run inside a caller's lock or
// transaction.
StoreResult<bool> project_exists(Db& db, const FamilyTables& t, std::string_view id) {
  auto stmt = db.prepare(message("SELECT EXISTS(SELECT 1 FROM ", t.project_table, " WHERE id=?1)"));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto s = stmt->bind_text(1, id); !s) return std::unexpected(std::move(s.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return false;
  return stmt->column_bool(0);
}

// The summary of one page row (id, display name, updated_at_ms, document,
// archived) whose key `id` was read already. A value that does not read as
// its type, a document that is not JSON, and a document whose "id" is a text
// other than the key (opening it would give another project) make the row
// unreadable: the caller names it with the error instead of listing it.
StoreResult<ProjectSummary> page_item(const Statement& stmt, const std::string& id, ProjectFamily family) {
  // The column numbers follow the SELECT list in db_project_page, so a change to that list must be
  // made here too.
  auto name = stmt.column_text(1);
  if (!name) return std::unexpected(std::move(name.error()));
  auto updated = stmt.column_u64(2);
  if (!updated) return std::unexpected(std::move(updated.error()));
  auto text = stmt.column_text(3);
  if (!text) return std::unexpected(std::move(text.error()));
  auto archived = stmt.column_bool(4);
  if (!archived) return std::unexpected(std::move(archived.error()));
  auto doc = nesting::parse_json_tree(*text);
  if (!doc) return std::unexpected(serialization(std::move(doc.error())));
  // Only a text that differs from the key is an error. A document without an "id", or with one
  // that is not a text, is still listed under its key.
  if (doc->is_object())
    if (auto it = doc->find("id"); it != doc->end() && it->is_string() && it->get_ref<const std::string&>() != id)
      return std::unexpected(mismatched_project_id(id, it->get_ref<const std::string&>()));
  const Counts counts = count_parts(*doc, family);
  ProjectSummary item;
  item.id = id;
  item.name = std::move(*name);
  item.updated_at_ms = *updated;
  item.part_count = counts.parts;
  item.type_count = counts.types;
  item.archived = *archived;
  return item;
}

// Prepares a statement, binds the given texts and runs it. The first text goes to ?1, the second
// to ?2 and so on, so the list must follow the numbering in the SQL.
StoreStatus run_with_text_params(Db& db, std::string_view sql, std::initializer_list<std::string_view> params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  int index = 1;
  for (auto p : params)
    if (auto s = stmt->bind_text(index++, p); !s) return s;
  return stmt->run();
}

}  // namespace

// Spaces at the ends do not count against a text, because the check trims first. The trimmed form
// is discarded, so a caller that stores the text keeps it untrimmed.
bool obeys_name_rule(std::string_view text) { return checked_name(text).has_value(); }

// Adds at most one message to the list and leaves earlier ones in place. A blank id adds nothing
// here.
void check_saved_project_id(std::string_view id, std::vector<std::string>& errors) {
  if (!utf8::is_blank(id) && !obeys_name_rule(id)) errors.emplace_back(kProjectIdRuleMessage);
}

// ---------------------------------------------------------------- page

ServiceResult<ProjectPage> db_project_page(Store& store, ProjectFamily family, const ProjectQuery& query) {
  const FamilyTables t = family_tables(family);
  // Both queries use this clause, so the total and the rows follow the same filter. The left join
  // keeps projects without a metadata row, which count as not archived. A missing name is replaced
  // by an empty text because joining texts with NULL gives NULL and would drop the row. Since
  // instr() looks for a plain substring, "%" and "_" in a search have no special meaning.
  const std::string clause = message("FROM ", t.project_table, " p LEFT JOIN project_metadata m ON m.family=?1 AND m.project_id=p.id\n            WHERE COALESCE(m.archived,0)=?2 AND instr(lower(p.id || ' ' || COALESCE(m.name,'')),lower(?3))>0");
  // The requested sort only selects one of two fixed texts and does not enter the SQL itself; each
  // value other than "name" means newest first. The id at the end breaks ties, so equal names or
  // times do not change places between pages.
  const std::string_view order =
      query.sort == "name" ? "lower(COALESCE(NULLIF(m.name,''),p.id)),p.id" : "p.updated_at_ms DESC,p.id";
  // Without a limit a page has 25 rows; a request for 0 gives 1, and one for 500 gives 100.
  const std::uint64_t limit = std::clamp<std::uint64_t>(query.limit.value_or(25), 1, 100);
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // SQLite integers are signed 64-bit, so a larger offset is lowered to the greatest value that
  // can be bound. Such a page is simply empty.
  const std::uint64_t offset = std::min(query.offset, kMaxOffset);

  // Fills the parameters of the shared clause, ?1 to ?3. The limit and offset exist only in the
  // page query and are bound there.
  auto bind_filter = [&](Statement& stmt) -> StoreStatus {
    if (auto s = stmt.bind_text(1, t.family); !s) return s;
    if (auto s = stmt.bind_i64(2, query.archived ? 1 : 0); !s) return s;
    return stmt.bind_text(3, query.search);
  };

  // Count and rows are read under one hold of the lock, so no other locked call on this store can
  // change the projects between them.
  return store.locked([&](Db& db) -> ServiceResult<ProjectPage> {
    ProjectPage page;
    {
      // This statement has a block of its own, so it is finished before the page statement is
      // prepared.
      auto stmt = db.prepare(message("SELECT COUNT(*) ", clause));
      if (!stmt) return fail<ProjectPage>(std::move(stmt.error()));
      if (auto s = bind_filter(*stmt); !s) return fail<ProjectPage>(std::move(s.error()));
      auto row = stmt->step();
      if (!row) return fail<ProjectPage>(std::move(row.error()));
      if (!*row) return fail<ProjectPage>(StoreError::database("query returned no rows"));
      auto total = stmt->column_u64(0);
      if (!total) return fail<ProjectPage>(std::move(total.error()));
      // The count does not look into the documents, so it includes rows that end up in the
      // unreadable list.
      page.total = *total;
    }
    auto stmt = db.prepare(message("SELECT p.id,COALESCE(NULLIF(m.name,''),p.id),p.updated_at_ms,p.project_json,COALESCE(m.archived,0) ", clause, " ORDER BY ", order, " LIMIT ?4 OFFSET ?5"));
    if (!stmt) return fail<ProjectPage>(std::move(stmt.error()));
    if (auto s = bind_filter(*stmt); !s) return fail<ProjectPage>(std::move(s.error()));
    if (auto s = stmt->bind_u64(4, limit); !s) return fail<ProjectPage>(std::move(s.error()));
    if (auto s = stmt->bind_u64(5, offset); !s) return fail<ProjectPage>(std::move(s.error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail<ProjectPage>(std::move(row.error()));
      if (!*row) break;
      // An id that cannot be read fails the whole page, because without it the row could not be
      // named in the unreadable list.
      auto id = stmt->column_text(0);
      if (!id) return fail<ProjectPage>(std::move(id.error()));
      // From here on an error concerns this row only, and the loop goes on with the next one.
      auto item = page_item(*stmt, *id, family);
      if (item)
        page.items.push_back(std::move(*item));
      else
        page.unreadable.push_back({std::move(*id), describe(item.error())});
    }
    return page;
  });
}

// ------------------------------------------------------------ metadata

ServiceResult<ProjectSummary> db_get_project_metadata(Store& store, ProjectFamily family, std::string_view id) {
  // Leaves the document unread, so it works for a project whose document is damaged. The part and
  // type counts of the summary therefore keep their defaults.
  const FamilyTables t = family_tables(family);
  return store.locked([&](Db& db) -> ServiceResult<ProjectSummary> {
    // An empty or missing name falls back to the project id, as on the page, so both show the same
    // name.
    auto stmt = db.prepare(message("SELECT p.id,COALESCE(NULLIF(m.name,''),p.id),p.updated_at_ms,COALESCE(m.archived,0) FROM ", t.project_table, " p LEFT JOIN project_metadata m ON m.family=?1 AND m.project_id=p.id WHERE p.id=?2"));
    if (!stmt) return fail<ProjectSummary>(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, t.family); !s) return fail<ProjectSummary>(std::move(s.error()));
    if (auto s = stmt->bind_text(2, id); !s) return fail<ProjectSummary>(std::move(s.error()));
    auto row = stmt->step();
    if (!row) return fail<ProjectSummary>(std::move(row.error()));
    if (!*row) return std::unexpected(ServiceError::project_not_found(std::string(id)));
    ProjectSummary summary;
    auto pid = stmt->column_text(0);
    if (!pid) return fail<ProjectSummary>(std::move(pid.error()));
    auto name = stmt->column_text(1);
    if (!name) return fail<ProjectSummary>(std::move(name.error()));
    auto updated = stmt->column_u64(2);
    if (!updated) return fail<ProjectSummary>(std::move(updated.error()));
    auto archived = stmt->column_bool(3);
    if (!archived) return fail<ProjectSummary>(std::move(archived.error()));
    summary.id = std::move(*pid);
    summary.name = std::move(*name);
    summary.updated_at_ms = *updated;
    summary.archived = *archived;
    return summary;
  });
}

// Merges the change with the current metadata, writes the merged row and reads it back. Each of
// the three steps takes the store's lock for itself, so the lock is not held from start to end.
ServiceResult<ProjectSummary> db_update_project_metadata(Store& store, ProjectFamily family, std::string_view id,
                                                           const ProjectMetadataChange& change) {
  auto current = db_get_project_metadata(store, family, id);
  if (!current) return current;
  // A new name must obey the rule. A change without a name keeps the current
  // one as it is: a project stored before ids were held to the rule shows
  // its long id as its name, and archiving or restoring it must still work.
  auto name = checked_name(change.name ? std::string_view(*change.name) : std::string_view(current->name));
  if (!name && change.name)
    return std::unexpected(ServiceError::invalid_project({std::string(kProjectNameRuleMessage)}));
  // Reached without a checked name only when the change gave none, so the current name is stored
  // untrimmed.
  if (!name) name = current->name;
  const bool archived = change.archived.value_or(current->archived);

  const FamilyTables t = family_tables(family);
  auto written = store.locked([&](Db& db) -> ServiceResult<void> {
    // The lock was released after the first read, so the project may have been deleted since.
    // Without this second check a metadata row could be written for a project that is gone.
    auto exists = project_exists(db, t, id);
    if (!exists) return fail<void>(std::move(exists.error()));
    if (!*exists) return std::unexpected(ServiceError::project_not_found(std::string(id)));
    // One statement serves both cases: it creates the row at the first change and replaces name
    // and archived state later. The conflict clause needs a unique key over family and project id.
    auto stmt = db.prepare(
        "INSERT INTO project_metadata(family,project_id,name,archived) VALUES(?1,?2,?3,?4) "
        "ON CONFLICT(family,project_id) DO UPDATE SET name=excluded.name,archived=excluded.archived");
    if (!stmt) return fail<void>(std::move(stmt.error()));
    if (auto s = stmt->bind_text(1, t.family); !s) return fail<void>(std::move(s.error()));
    if (auto s = stmt->bind_text(2, id); !s) return fail<void>(std::move(s.error()));
    // For a project without a name of its own, the current name is its id, so archiving it stores
    // the id as its name.
    if (auto s = stmt->bind_text(3, *name); !s) return fail<void>(std::move(s.error()));
    if (auto s = stmt->bind_i64(4, archived ? 1 : 0); !s) return fail<void>(std::move(s.error()));
    if (auto s = stmt->run(); !s) return fail<void>(std::move(s.error()));
    return {};
  });
  if (!written) return std::unexpected(std::move(written.error()));
  // Reading again returns what the store now holds, with the same fallbacks as each other metadata
  // read.
  return db_get_project_metadata(store, family, id);
}

// ------------------------------------------------------------ deletion

ServiceResult<void> db_delete_project(Store& store, ProjectFamily family, std::string_view id) {
  // Deletes a project with its jobs, run contexts and metadata. The checks come before the first
  // delete, and all of it runs in one transaction under the store's lock, so no other locked call
  // on this store can add a job between check and delete.
  const FamilyTables t = family_tables(family);
  return store.locked([&](Db& db) -> ServiceResult<void> {
    return in_transaction(db, [&]() -> ServiceResult<void> {
      auto exists = project_exists(db, t, id);
      if (!exists) return fail<void>(std::move(exists.error()));
      if (!*exists) return std::unexpected(ServiceError::project_not_found(std::string(id)));

      {
        // Jobs live in two places, the family's own table and the shared selected_jobs table, and
        // both can block the deletion. The id appears twice as ?1 but is bound once.
        auto stmt = db.prepare(message("SELECT snapshot_json FROM ", t.job_table, " WHERE project_id=?1 UNION ALL SELECT snapshot_json FROM selected_jobs WHERE project_id=?1 AND family=?2"));
        if (!stmt) return fail<void>(std::move(stmt.error()));
        if (auto s = stmt->bind_text(1, id); !s) return fail<void>(std::move(s.error()));
        if (auto s = stmt->bind_text(2, t.family); !s) return fail<void>(std::move(s.error()));
        for (;;) {
          auto row = stmt->step();
          if (!row) return fail<void>(std::move(row.error()));
          if (!*row) break;
          auto text = stmt->column_text(0);
          if (!text) return fail<void>(std::move(text.error()));
          auto snapshot = json::read<JobSnapshot>(*text);
          // A snapshot that cannot be parsed stops the deletion, since it is unknown whether its
          // job has ended.
          if (!snapshot) return fail<void>(StoreError::serialization(std::move(snapshot.error().message)));
          if (!is_terminal(snapshot->status)) return std::unexpected(ServiceError::unfinished_jobs(std::string(id)));
        }
      }

      // The remnant checks apply to rectangles only; the other families go straight on to the job
      // rows.
      if (family == ProjectFamily::Rectangles) {
        auto reserved = has_active_allocations(db, id);
        if (!reserved) return fail<void>(std::move(reserved.error()));
        if (*reserved) return std::unexpected(ServiceError::reserved_remnants(std::string(id)));
        // This must come before the jobs are deleted: the subquery finds the allocations through
        // the jobs table and would match nothing afterwards.
        if (auto s = run_with_text_params(
                db, "DELETE FROM remnant_allocations WHERE job_id IN (SELECT id FROM jobs WHERE project_id=?1)", {id});
            !s)
          return fail<void>(std::move(s.error()));
      }

      const std::string job_delete = message("DELETE FROM ", t.job_table, " WHERE project_id=?1");
      const std::string project_delete = message("DELETE FROM ", t.project_table, " WHERE id=?1");
      // The shared tables need the family as well as the id, because projects of two families may
      // have the same id.
      if (auto s = run_with_text_params(db, "DELETE FROM selected_jobs WHERE family=?1 AND project_id=?2",
                                        {t.family, id});
          !s)
        return fail<void>(std::move(s.error()));
      if (auto s = run_with_text_params(db, job_delete, {id}); !s) return fail<void>(std::move(s.error()));
      if (auto s = run_with_text_params(db, "DELETE FROM run_contexts WHERE family=?1 AND project_id=?2",
                                        {t.family, id});
          !s)
        return fail<void>(std::move(s.error()));
      if (auto s = run_with_text_params(db, "DELETE FROM project_metadata WHERE family=?1 AND project_id=?2",
                                        {t.family, id});
          !s)
        return fail<void>(std::move(s.error()));
      // The project row goes last, after the rows that refer to it by its id.
      if (auto s = run_with_text_params(db, project_delete, {id}); !s) return fail<void>(std::move(s.error()));
      return {};
    });
  });
}

}  // namespace nesting::store
