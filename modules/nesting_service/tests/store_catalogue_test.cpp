// Tests of the project catalogue: page limits, sort orders, search (bound as
// a parameter, "%" and "_" taken literally), archived groups, part counts,
// damaged rows named on the page, display names and the name rule, and
// deletion with its refusals.
#include <functional>

#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "store_test_util.hpp"

namespace nesting::store_test {
namespace {

// Rows are mostly written by plain SQL rather than by the save functions, which lets a test store
// any document and choose the save time that the page is sorted by.
class StoreCatalogue : public StoreFixture {
 protected:
  // A row of a family's project table with a hand-written document.
  void raw_project(std::string_view table, std::string_view id, std::string_view json, std::int64_t updated) {
    // SQL cannot bind a table name, so it is joined into the statement; the values go in as
    // parameters and may contain quotes.
    exec_sql(store(), "INSERT INTO " + std::string(table) + "(id, project_json, updated_at_ms) VALUES(?1, ?2, ?3)",
             {std::string(id), std::string(json), std::to_string(updated)});
  }
  // Both name and flag are sent each time, so calling this without `archived` also takes a project
  // out of the archive. A failed ASSERT leaves only this helper, not the test.
  void name(std::string_view id, std::string_view display, bool archived = false,
            ProjectFamily family = ProjectFamily::Rectangles) {
    auto r = db_update_project_metadata(store(), family, id, {std::string(display), archived});
    ASSERT_TRUE(r.has_value()) << describe(r.error());
  }
  // Ids are returned in page order. A failed query is recorded and yields an empty list; ASSERT is
  // not possible here because the function returns a value.
  std::vector<std::string> page_ids(ProjectQuery q, ProjectFamily family = ProjectFamily::Rectangles) {
    auto page = db_project_page(store(), family, q);
    EXPECT_TRUE(page.has_value()) << describe(page.error());
    std::vector<std::string> ids;
    if (page)
      for (const auto& item : page->items) ids.push_back(item.id);
    return ids;
  }
  std::vector<std::string> search(std::string text, bool archived = false) {
    ProjectQuery q;
    q.search = std::move(text);
    q.archived = archived;
    // Search results are compared in name order, so the save times given to the rows do not affect
    // them.
    q.sort = "name";
    return page_ids(q);
  }
};

TEST_F(StoreCatalogue, PageSizesAndOffsets) {
  // 101 rows are one more than the largest page, so both the cut at 100 and the single row left
  // behind it become visible.
  for (int i = 0; i < 101; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%03d", i);
    raw_project("projects", id, "{}", i);
  }
  struct Case {
    std::optional<std::uint64_t> limit;
    std::uint64_t offset;
    std::size_t items;
  };
  // No limit gives 25 items, 0 is raised to 1 and 1000 is cut to 100. Offset 100 leaves 101 - 100
  // = 1 item, and an offset at or past the end gives an empty page, not an error. UINT64_MAX is
  // included because it does not fit SQLite's signed 64-bit integers.
  for (const Case& c : {Case{std::nullopt, 0, 25}, Case{0, 0, 1}, Case{1000, 0, 100}, Case{100, 100, 1},
                        Case{5, 101, 0}, Case{5, UINT64_MAX, 0}}) {
    ProjectQuery q;
    q.limit = c.limit;
    q.offset = c.offset;
    auto page = db_project_page(store(), ProjectFamily::Rectangles, q);
    ASSERT_TRUE(page.has_value()) << describe(page.error());
    EXPECT_EQ(page->items.size(), c.items) << c.limit.value_or(99999) << " " << c.offset;
    // The total counts the whole group whatever the limit and offset, even when the page itself is
    // empty.
    EXPECT_EQ(page->total, 101u);
  }
}

TEST_F(StoreCatalogue, SortByNameOrByLastSave) {
  raw_project("projects", "a", "{}", 10);
  raw_project("projects", "b", "{}", 30);
  raw_project("projects", "c", "{}", 30);
  raw_project("projects", "d", "{}", 20);
  name("a", "zebra");
  name("b", "Apple");
  name("d", "apple");
  // "c" has no name and sorts by its id.
  ProjectQuery q;
  q.sort = "name";
  // Case is ignored, so "Apple" (b) and "apple" (d) tie and come out b before d. Then follow "c"
  // and "zebra".
  EXPECT_EQ(page_ids(q), (std::vector<std::string>{"b", "d", "c", "a"}));
  // Anything but the exact word "name" means newest first, including "Name" with a capital. b and
  // c share time 30 and come out in id order, then d with 20 and a with 10.
  for (const char* other : {"Name", "updated", ""}) {
    q.sort = other;
    EXPECT_EQ(page_ids(q), (std::vector<std::string>{"b", "c", "d", "a"})) << other;
  }
}

// Only three of the five projects get a name, so delta and eps are found and sorted by their ids.
// Each case lists the ids in name order: "100% done" begins with a digit and thus comes before the
// letters.
TEST_F(StoreCatalogue, SearchMatchesIdAndStoredNameAsLiteralText) {
  raw_project("projects", "alpha-1", "{}", 1);
  raw_project("projects", "beta", "{}", 2);
  raw_project("projects", "gamma", "{}", 3);
  raw_project("projects", "delta", "{}", 4);
  raw_project("projects", "eps", "{}", 5);
  name("alpha-1", "Östlich Küche");
  name("beta", "100% done");
  name("gamma", "snake_case");
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  // The quoted SQL case would match every row if the text were pasted into the statement. The last
  // case spans the end of the id and the start of the name, "alpha-1 Östlich Küche", which shows
  // that the two are searched as one string.
  for (const Case& c : {
           Case{"", {"beta", "delta", "eps", "gamma", "alpha-1"}},  // by name; "Ö" sorts after ASCII
           Case{"öSTLICH", {}},                 // lower() folds ASCII only
           Case{"KÜCHE", {}},                   // nor Ü
           Case{"LICH K", {"alpha-1"}},         // ASCII letters fold
           Case{"ALPHA", {"alpha-1"}},          // the id matches although a name is stored
           Case{"delta", {"delta"}},            // display name falls back to the id
           Case{"%", {"beta"}},                 // no pattern characters
           Case{"_", {"gamma"}},
           Case{"a%", {}},                      // "%" is no wildcard
           Case{"a_e", {}},                     // "_" is no wildcard ("snake")
           Case{"' OR 1=1 --", {}},
           Case{"1 Ö", {"alpha-1"}},  // "id name" with one blank between
       }) {
    EXPECT_EQ(search(c.text), c.ids) << c.text;
  }
}

// "plain" never gets a metadata row and still appears in the group that is not archived, so a
// missing row counts as not archived.
TEST_F(StoreCatalogue, ArchivedFlagSelectsOneGroup) {
  raw_project("projects", "plain", "{}", 1);
  raw_project("projects", "kept", "{}", 2);
  raw_project("projects", "old", "{}", 3);
  name("kept", "Kept", false);
  name("old", "Old", true);
  EXPECT_EQ(search("", false), (std::vector<std::string>{"kept", "plain"}));
  EXPECT_EQ(search("", true), (std::vector<std::string>{"old"}));
  // Metadata of another family does not leak into this one.
  raw_project("box_projects", "old", R"({"items":[]})", 3);
  // The box project shares the id "old" with the archived rectangle project, yet an untouched
  // query lists it.
  ProjectQuery q;
  EXPECT_EQ(page_ids(q, ProjectFamily::Boxes), (std::vector<std::string>{"old"}));
}

// For boxes "items" is counted and "parts" ignored: 3 + 2 + 0 for the entry without a quantity
// gives 5 parts of 3 types. In "odd" the values -1, 1.5, "4" and the bare 7 add nothing, but each
// is still a type, hence 6. A document that is an array, or whose parts are not one, counts as 0
// and 0.
TEST_F(StoreCatalogue, PartAndTypeCounts) {
  raw_project("box_projects", "box", R"({"items":[{"quantity":3},{"quantity":2},{"id":"x"}],"parts":[{"quantity":9}]})", 1);
  raw_project("projects", "none", R"({"id":"none","stock":[]})", 1);
  raw_project("projects", "odd",
              R"({"parts":[{"quantity":-1},{"quantity":1.5},{"quantity":"4"},7,{"quantity":18446744073709551615},{"quantity":4}]})",
              2);
  raw_project("projects", "array", R"([1,2,3])", 3);
  raw_project("irregular_projects", "poly", R"({"parts":{"quantity":3}})", 1);
  // Gives (part_count, type_count) for each item in the default order, newest first, so the save
  // times above fix the order of the expected pairs.
  auto counts = [&](ProjectFamily family) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    auto page = db_project_page(store(), family, {});
    EXPECT_TRUE(page.has_value());
    if (page)
      for (const auto& item : page->items) out.emplace_back(item.part_count, item.type_count);
    return out;
  };
  using P = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(counts(ProjectFamily::Boxes), (P{{5, 3}}));
  // "array", "odd", "none": the sum stops at the largest value instead of wrapping.
  EXPECT_EQ(counts(ProjectFamily::Rectangles), (P{{0, 0}, {UINT64_MAX, 6}, {0, 0}}));
  EXPECT_EQ(counts(ProjectFamily::Polygons), (P{{0, 0}}));
}

// One family's project table with its own save and fetch; a fetch gives the
// fetched document's id, "<none>" or the error's text.
struct FamilyRows {
  // Passed to the catalogue functions, while `table` names the same family's rows for direct SQL;
  // the two have to match.
  ProjectFamily family;
  std::string table;
  // The caller supplies the save time, so a test decides where the project stands on a page sorted
  // by time.
  std::function<StoreStatus(Store&, const std::string&, std::uint64_t)> save;
  std::function<std::string(Store&, const std::string&)> fetch;
};

// A fetch result has two layers: an error, or an optional that is empty when there is no such row.
// The error is tested first because the optional may be looked at only on success. `const auto&`
// lets one function serve all three project types.
std::string fetched_id(const auto& result) {
  if (!result) return describe(result.error());
  return *result ? (*result)->id : "<none>";
}

// The lambdas capture nothing and receive the store as an argument, so a list does not depend on
// the fixture that is running.
std::vector<FamilyRows> family_rows() {
  return {
      {ProjectFamily::Rectangles, "projects",
       [](Store& s, const std::string& id, std::uint64_t t) { return db_save_project(s, rect_project(id), t); },
       [](Store& s, const std::string& id) { return fetched_id(db_get_project(s, id)); }},
      {ProjectFamily::Polygons, "irregular_projects",
       [](Store& s, const std::string& id, std::uint64_t t) { return db_save_irregular_project(s, polygon_project(id), t); },
       [](Store& s, const std::string& id) { return fetched_id(db_get_irregular_project(s, id)); }},
      {ProjectFamily::Boxes, "box_projects",
       [](Store& s, const std::string& id, std::uint64_t t) { return db_save_box_project(s, box_project(id), t); },
       [](Store& s, const std::string& id) { return fetched_id(db_get_box_project(s, id)); }},
  };
}

// A damaged row of a family's table (as a hand edit with sqlite3 leaves it)
// is named on the page with its reason; the family's other projects are
// listed as always, and the row can be overwritten or deleted. Fetching it
// fails as before, and a row holding another project's document no longer
// answers that document.
TEST_F(StoreCatalogue, ADamagedRowIsNamedOnThePageAndHidesNoOther) {
  // Page and fetch have separate expectations because they read different columns. A bad save
  // time, for instance, spoils the page entry, while the fetch still returns the document.
  struct Damage {
    const char* what;
    const char* sql;     // "{t}" stands for the family's project table
    std::string reason;  // the page's reason
    std::string fetch;   // what fetching the row gives
  };
  // The damage keeps the first 40 characters, so the parser runs out of input at column 40.
  const std::string truncated = "serialization error: EOF while parsing a string at line 1 column 40";
  const std::string bad_text = "serialization error: invalid unicode code point at line 1 column 15";
  const std::string mismatch = "invalid stored data: stored project broken holds the document of project a";
  // Two entries store the same bytes, once as a BLOB and once as TEXT. The BLOB is refused for its
  // column type before any parsing, whereas the text gets as far as the JSON parser. The column
  // index in the messages differs, 3 or 0, because page and fetch select different column lists.
  const Damage damages[] = {
      {"truncated JSON", "UPDATE {t} SET project_json=substr(project_json,1,40) WHERE id='broken'", truncated,
       truncated},
      {"BLOB of bad UTF-8", "UPDATE {t} SET project_json=X'7B226964223A2262726F6B656EFF227D' WHERE id='broken'",
       "database error: invalid column type Blob at index 3 (project_json), expected Text",
       "database error: invalid column type Blob at index 0 (project_json), expected Text"},
      {"text of bad UTF-8",
       "UPDATE {t} SET project_json=CAST(X'7B226964223A2262726F6B656EFF227D' AS TEXT) WHERE id='broken'", bad_text,
       bad_text},
      {"updated_at_ms not an integer", "UPDATE {t} SET updated_at_ms='soon' WHERE id='broken'",
       "database error: invalid column type Text at index 2 (updated_at_ms), expected Integer", "broken"},
      {"document of another project",
       "UPDATE {t} SET project_json=(SELECT project_json FROM {t} WHERE id='a') WHERE id='broken'", mismatch, mismatch},
  };
  const auto ids = [](const ProjectPage& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items) out.push_back(item.id);
    return out;
  };
  using Ids = std::vector<std::string>;

  // a, b and c are saved once per family and stay intact through all damages. Each round creates
  // "broken" and ends by deleting it, so the next one starts from the same three rows.
  for (const FamilyRows& f : family_rows()) {
    ASSERT_TRUE(f.save(store(), "a", 1));
    ASSERT_TRUE(f.save(store(), "b", 2));
    ASSERT_TRUE(f.save(store(), "c", 3));
    for (const Damage& d : damages) {
      SCOPED_TRACE(f.table + ": " + d.what);
      std::string sql = d.sql;
      // Replaces every "{t}", of which the last damage has two. The loop ends because a table name
      // does not itself contain "{t}".
      for (std::size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, f.table);
      // Time 4 makes this row the newest before it is damaged, which the check with limit 1 relies
      // on.
      ASSERT_TRUE(f.save(store(), "broken", 4));
      exec_sql(store(), sql);

      auto page = db_project_page(store(), f.family, {});
      ASSERT_TRUE(page.has_value()) << describe(page.error());
      EXPECT_EQ(ids(*page), (Ids{"c", "b", "a"}));
      // The damaged row is missing from the items but still counts towards the total: 3 + 1 = 4.
      EXPECT_EQ(page->total, 4u);
      ASSERT_EQ(page->unreadable.size(), 1u);
      EXPECT_EQ(page->unreadable[0].id, "broken");
      EXPECT_EQ(page->unreadable[0].reason, d.reason);
      // The newest project alone, as the front end asks at start, and the name order.
      ProjectQuery newest;
      newest.limit = 1;
      auto first = db_project_page(store(), f.family, newest);
      ASSERT_TRUE(first.has_value()) << describe(first.error());
      // The damaged row takes up the only place on the page, so the items are empty although three
      // readable projects exist. This also holds for the text 'soon' as save time, because SQLite
      // sorts text above integers.
      EXPECT_EQ(*first, (ProjectPage{{}, 4, page->unreadable}));
      ProjectQuery by_name;
      by_name.sort = "name";
      auto named = db_project_page(store(), f.family, by_name);
      ASSERT_TRUE(named.has_value()) << describe(named.error());
      EXPECT_EQ(ids(*named), (Ids{"a", "b", "c"}));
      EXPECT_EQ(named->unreadable, page->unreadable);

      EXPECT_EQ(f.fetch(store(), "broken"), d.fetch);
      // One of the damages copies a's document into the other row; a itself must go on answering
      // with it.
      EXPECT_EQ(f.fetch(store(), "a"), "a");

      // Overwritten by a save, the row is a project like the others again.
      ASSERT_TRUE(f.save(store(), "broken", 5));
      page = db_project_page(store(), f.family, {});
      ASSERT_TRUE(page.has_value()) << describe(page.error());
      // The new save time 5 puts the repaired row first.
      EXPECT_EQ(ids(*page), (Ids{"broken", "c", "b", "a"}));
      EXPECT_TRUE(page->unreadable.empty());

      // Damaged again, it can be deleted.
      exec_sql(store(), sql);
      auto deleted = db_delete_project(store(), f.family, "broken");
      ASSERT_TRUE(deleted.has_value()) << describe(deleted.error());
      page = db_project_page(store(), f.family, {});
      ASSERT_TRUE(page.has_value()) << describe(page.error());
      // The items are compared with themselves here, so this line checks only the total and the
      // empty list of unreadable rows. The ids are checked on the next line.
      EXPECT_EQ(*page, (ProjectPage{page->items, 3, {}}));
      EXPECT_EQ(ids(*page), (Ids{"c", "b", "a"}));
    }
  }
}

// No name was ever stored, so the id appears as the name too, and 77 is the time given to the
// save. Looking up the same id in another family finds nothing.
TEST_F(StoreCatalogue, MetadataOfOneProject) {
  ASSERT_TRUE(db_save_project(store(), rect_project("r", {4, 5}), 77));
  auto meta = db_get_project_metadata(store(), ProjectFamily::Rectangles, "r");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(*meta, (ProjectSummary{"r", "r", 77, 0, 0, false}));
  auto missing = db_get_project_metadata(store(), ProjectFamily::Polygons, "r");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()), "project not found: r");
}

// White space is trimmed at both ends, including the wide, no-break and paragraph separator
// characters, while blanks inside the name are kept. A control character inside is refused, even
// one that would be trimmed at an end.
TEST_F(StoreCatalogue, NameRule) {
  raw_project("projects", "p", "{}", 1);
  const std::string refused = "invalid project: Project name must contain 1\u2013120 printable characters";
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // absent: refused
  };
  std::string two_byte_120;
  // Each "é" takes two bytes in UTF-8, so this name has 120 characters but 240 bytes. That it is
  // accepted shows the limit counts characters.
  for (int i = 0; i < 120; ++i) two_byte_120 += "\u00e9";
  for (const Case& c : {
           Case{"  Kitchen \t\u3000", "Kitchen"},
           Case{"\u00a0A  B\u2029", "A  B"},
           Case{two_byte_120, two_byte_120},
           Case{std::string(120, 'x'), std::string(120, 'x')},
           Case{std::string(121, 'x'), std::nullopt},
           Case{"   ", std::nullopt},
           Case{"", std::nullopt},
           Case{"tab\there", std::nullopt},
           Case{"line\nbreak", std::nullopt},
           Case{"c1\u0085x", std::nullopt},  // NEL is white space, but inside the name a control character
       }) {
    SCOPED_TRACE(c.name);
    // The absent second value leaves the archived flag alone, so only the name is under test.
    auto r = db_update_project_metadata(store(), ProjectFamily::Rectangles, "p", {c.name, std::nullopt});
    if (c.stored) {
      ASSERT_TRUE(r.has_value()) << describe(r.error());
      EXPECT_EQ(r->name, *c.stored);
      // One project is renamed throughout, so the table has a single row and at(0) is the name
      // just stored, already trimmed.
      EXPECT_EQ(query_column(store(), "SELECT name FROM project_metadata").at(0), *c.stored);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(describe(r.error()), refused);
    }
  }
}

TEST_F(StoreCatalogue, ChangingOnlyArchivedStoresTheDisplayName) {
  raw_project("irregular_projects", "poly", R"({"parts":[]})", 5);
  // No name is given and no metadata row exists yet, so the new row is filled with the display
  // name, which here is the id.
  auto r = db_update_project_metadata(store(), ProjectFamily::Polygons, "poly", {std::nullopt, true});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (ProjectSummary{"poly", "poly", 5, 0, 0, true}));
  // Joining the columns with "|" checks the whole row in one string. In SQL a NULL in any of them
  // would make the entire result NULL.
  EXPECT_EQ(query_column(store(), "SELECT family || '|' || project_id || '|' || name || '|' || archived "
                                  "FROM project_metadata"),
            std::vector<std::string>{"polygons|poly|poly|1"});
  // The next change keeps the flag and the name it is not given.
  r = db_update_project_metadata(store(), ProjectFamily::Polygons, "poly", {"Renamed", std::nullopt});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->name, "Renamed");
  EXPECT_TRUE(r->archived);
  // Changing metadata does not touch the save time, so renaming or archiving does not move a
  // project in the order by last save.
  EXPECT_EQ(query_int(store(), "SELECT updated_at_ms FROM irregular_projects"), 5);
}

TEST_F(StoreCatalogue, AnOldProjectWhoseIdBreaksTheNameRuleCanStillBeArchived) {
  // Stored before saving held ids to the name rule: its id is its name.
  const std::string id(300, 'x');
  // Plain SQL is used because the id, at 300 characters, is longer than the 120 the name rule
  // allows.
  raw_project("projects", id, R"({"parts":[]})", 5);
  auto r = db_update_project_metadata(store(), ProjectFamily::Rectangles, id, {std::nullopt, true});
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(*r, (ProjectSummary{id, id, 5, 0, 0, true}));
  // After the first change the long id may already serve as the name. Clearing the flag has to
  // work as well, since the rule applies to a name that is passed in, not to the one already in
  // use.
  r = db_update_project_metadata(store(), ProjectFamily::Rectangles, id, {std::nullopt, false});
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_FALSE(r->archived);
  // A name it is given must still obey the rule; a valid one replaces the id.
  r = db_update_project_metadata(store(), ProjectFamily::Rectangles, id, {id, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()), "invalid project: Project name must contain 1\u2013120 printable characters");
  r = db_update_project_metadata(store(), ProjectFamily::Rectangles, id, {"Short name", std::nullopt});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->name, "Short name");
}

TEST_F(StoreCatalogue, UpdatingAMissingProjectCreatesNothing) {
  auto r = db_update_project_metadata(store(), ProjectFamily::Boxes, "ghost", {"Name", true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()), "project not found: ghost");
  // The refusal must come before anything is written; otherwise a metadata row would remain for a
  // project that does not exist.
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM project_metadata"), 0);
}

// ------------------------------------------------------------ deletion

class StoreDeletion : public StoreCatalogue {
 protected:
  std::int64_t count(std::string_view table) {
    return query_int(store(), "SELECT COUNT(*) FROM " + std::string(table));
  }
};

// Every row of "p" has a counterpart that must survive: jobs of the project "other", and polygon
// rows that use the same project id "p". All of p's own jobs are finished, since an unfinished one
// would block the deletion. The running polygon job s2 neither blocks it nor is removed.
TEST_F(StoreDeletion, RectangleProjectGoesWithEverythingThatBelongsToIt) {
  ASSERT_TRUE(db_save_project(store(), rect_project("p"), 1));
  ASSERT_TRUE(db_save_project(store(), rect_project("other"), 1));
  insert_job(store(), "jobs", "j1", "p", "completed");
  insert_job(store(), "jobs", "j2", "p", "failed");
  insert_job(store(), "jobs", "k1", "other", "completed");
  insert_selected_job(store(), "rectangles", "s1", "p", "cancelled");
  insert_selected_job(store(), "polygons", "s2", "p", "running");  // another family's project "p"
  exec_sql(store(), "INSERT INTO run_contexts VALUES('j1','rectangles','p','{}',NULL)");
  exec_sql(store(), "INSERT INTO run_contexts VALUES('x1','polygons','p','{}',NULL)");
  name("p", "Doomed");
  ASSERT_TRUE(db_upsert_remnant(store(), Remnant{"r1", "steel", 10, 10, 5, GrainDirection::None, {}}, 1));
  SolveJobResult one;
  one.consumed_remnants = {{"r1", 1}};
  // j1 reserves one piece and gives it back, because a reservation still held would make the
  // deletion fail. Its allocation record must go with the project, while the one k1 makes for the
  // other project stays.
  ASSERT_TRUE(db_reserve_job_remnants(store(), "j1", one, 2));
  ASSERT_TRUE(db_release_job_remnants(store(), "j1", one, 3));
  ASSERT_TRUE(db_reserve_job_remnants(store(), "k1", one, 4));

  auto deleted = db_delete_project(store(), ProjectFamily::Rectangles, "p");
  ASSERT_TRUE(deleted.has_value()) << describe(deleted.error());
  EXPECT_EQ(query_column(store(), "SELECT id FROM projects"), std::vector<std::string>{"other"});
  EXPECT_EQ(query_column(store(), "SELECT id FROM jobs"), std::vector<std::string>{"k1"});
  EXPECT_EQ(query_column(store(), "SELECT id FROM selected_jobs"), std::vector<std::string>{"s2"});
  EXPECT_EQ(query_column(store(), "SELECT job_id FROM run_contexts"), std::vector<std::string>{"x1"});
  EXPECT_EQ(count("project_metadata"), 0);
  EXPECT_EQ(query_column(store(), "SELECT job_id FROM remnant_allocations"), std::vector<std::string>{"k1"});
  // The stock still reads 5 after the deletion, although k1 holds an allocation of one piece.
  EXPECT_EQ(query_int(store(), "SELECT quantity FROM remnants"), 5);
}

// Each case prepares one reason to refuse, then checks the message and that the project, its job
// and its metadata are all still there. A setup must therefore put exactly one row into the
// family's own job table.
TEST_F(StoreDeletion, RefusalsLeaveEveryRowInPlace) {
  struct Case {
    const char* what;
    ProjectFamily family;
    std::function<void()> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unfinished rectangle job", ProjectFamily::Rectangles,
       [&] { insert_job(store(), "jobs", "j", "p", "cancel_requested"); },
       "Project p has unfinished jobs. Wait for completion or stop them before deleting."},
      {"unfinished selected job of the family", ProjectFamily::Polygons,
       [&] {
         // This finished job does not block the deletion, so the refusal must come from the queued
         // selected job. It also supplies the one job row that is counted later.
         insert_job(store(), "irregular_jobs", "j", "p", "completed");
         insert_selected_job(store(), "polygons", "s", "p", "queued");
       },
       "Project p has unfinished jobs. Wait for completion or stop them before deleting."},
      {"reserved remnants", ProjectFamily::Rectangles,
       [&] {
         insert_job(store(), "jobs", "j", "p", "completed");
         ASSERT_TRUE(db_upsert_remnant(store(), Remnant{"r", "m", 1, 1, 2, GrainDirection::None, {}}, 1));
         SolveJobResult taking;
         // Takes both pieces of the remnant and does not release them, so the finished job still
         // holds a reservation when the deletion is tried.
         taking.consumed_remnants = {{"r", 2}};
         ASSERT_TRUE(db_reserve_job_remnants(store(), "j", taking, 1));
       },
       "Project p has reserved remnants. Release the reservations before deleting."},
      {"unreadable snapshot", ProjectFamily::Boxes,
       [&] { exec_sql(store(), "INSERT INTO box_jobs VALUES('j','p','{\"status\":\"paused\"}',NULL,1)"); },
       "serialization error: unknown variant `paused`, expected one of `queued`, `running`, `cancel_requested`, "
       "`completed`, `cancelled`, `failed` at line 1 column 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Each case gets its own database, so rows of an earlier case cannot cause the refusal. The
    // setup functions call store() only when they run and therefore write to this new store.
    store_ = open_or_fail(dir.path() / "nesting.db");
    ASSERT_NE(store_, nullptr);
    const FamilyTables t = family_tables(c.family);
    raw_project(t.project_table, "p", "{}", 1);
    name("p", "Kept", false, c.family);
    c.setup();
    auto deleted = db_delete_project(store(), c.family, "p");
    ASSERT_FALSE(deleted.has_value());
    // The box case stores a status the reader does not know. The deletion then cannot tell whether
    // the job is finished, and it fails with the reader's message instead of going ahead.
    EXPECT_EQ(describe(deleted.error()), c.message);
    EXPECT_EQ(count(t.project_table), 1);
    EXPECT_EQ(count(t.job_table), 1);
    EXPECT_EQ(count("project_metadata"), 1);
    EXPECT_EQ(query_int(store(), "SELECT sqlite_version() IS NOT NULL"), 1);  // connection still usable
  }
}

// A running selected job would block its own family's project. This one belongs to boxes and
// merely shares the project id "p", so the polygon project goes and the job row stays.
TEST_F(StoreDeletion, OtherFamiliesSelectedJobsDoNotBlock) {
  raw_project("irregular_projects", "p", "{}", 1);
  insert_selected_job(store(), "boxes", "s", "p", "running");
  ASSERT_TRUE(db_delete_project(store(), ProjectFamily::Polygons, "p").has_value());
  EXPECT_EQ(count("irregular_projects"), 0);
  EXPECT_EQ(count("selected_jobs"), 1);
}

// Deleting a project that does not exist is reported as an error, not treated as already done.
TEST_F(StoreDeletion, MissingProject) {
  auto deleted = db_delete_project(store(), ProjectFamily::Boxes, "ghost");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(describe(deleted.error()), "project not found: ghost");
}

}  // namespace
}  // namespace nesting::store_test
