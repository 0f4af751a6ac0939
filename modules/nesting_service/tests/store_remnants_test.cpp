// Tests of the remnant inventory: the available list, saving a listed
// remnant without losing or inventing reserved pieces, and the reservation
// and release transactions with their failures rolled back.
#include "nesting_service/store/remnants.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"
#include "store_test_util.hpp"

namespace nesting::store_test {
namespace {

// Exercises the count of remnant pieces as jobs reserve and release them. The stored quantity
// includes held pieces, the list shows that quantity less the active allocations, and an
// allocation is active while its released_at_ms is NULL. Tests save remnants, reserve or release
// through the helpers, then compare the list, the allocation rows and the job's stored result. The
// helpers check the returned result against the job row on success and hand failures back, so each
// test can check the error and that nothing was kept.
class StoreRemnants : public StoreFixture {
 protected:
  // The project comes before the jobs because each job row names it. A failed assertion here keeps
  // the test body from running.
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(db_save_project(store(), rect_project("p"), 1));
    for (const char* job : {"j1", "j2", "j3"}) insert_job(store(), "jobs", job, "p", "completed");
  }
  void save(const Remnant& r) { ASSERT_TRUE(db_upsert_remnant(store(), r, 10)); }
  // Fixed at 600 by 400 with no grain, so tests that need another size or grain change that one
  // field on the returned copy.
  static Remnant remnant(std::string id, std::uint32_t quantity, std::string material = "steel") {
    return Remnant{std::move(id), std::move(material), 600, 400, quantity, GrainDirection::None, nlohmann::json::object()};
  }
  // A job result that takes the given remnants (seed tells results apart).
  static SolveJobResult result_taking(std::vector<ConsumedRemnant> consumed, std::uint64_t seed = 1) {
    SolveJobResult result;
    result.project_id = "p";
    result.seed = seed;
    result.consumed_remnants = std::move(consumed);
    return result;
  }
  // Reserves and checks that the returned copy is marked reserved and is
  // exactly what the job row now holds.
  StoreResult<SolveJobResult> reserve(std::string_view job, std::vector<ConsumedRemnant> consumed) {
    // The stored result is read only after success, because result_of throws when the job has no
    // row, as with the "ghost" job.
    auto r = db_reserve_job_remnants(store(), job, result_taking(std::move(consumed)), 100);
    if (r) {
      EXPECT_TRUE(r->inventory_reserved);
      EXPECT_EQ(result_of(job), write_solve_job_result_json(*r));
    }
    return r;
  }
  StoreResult<SolveJobResult> release(std::string_view job, std::uint64_t now_ms, std::uint64_t seed = 1) {
    // The consumed list is left empty on purpose: the pieces to give back must come from the job's
    // allocation rows, not from the result passed in.
    SolveJobResult reserved = result_taking({}, seed);
    reserved.inventory_reserved = true;
    auto r = db_release_job_remnants(store(), job, reserved, now_ms);
    if (r) {
      EXPECT_FALSE(r->inventory_reserved);
      EXPECT_EQ(r->seed, seed);
      EXPECT_EQ(result_of(job), write_solve_job_result_json(*r));
    }
    return r;
  }
  std::vector<Remnant> listed() {
    auto list = db_list_available_remnants(store());
    // A fatal assertion cannot be used in a function that returns a value, so a failed list is
    // recorded here and an empty one returned.
    EXPECT_TRUE(list.has_value()) << describe(list.error());
    return list ? *list : std::vector<Remnant>{};
  }
  std::vector<std::pair<std::string, std::uint32_t>> available() {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& r : listed()) out.emplace_back(r.id, r.quantity);
    return out;
  }
  std::string result_of(std::string_view job) {
    return query_column(store(), "SELECT result_json FROM jobs WHERE id=?1", {std::string(job)}).at(0);
  }
  std::int64_t active_allocations() {
    return query_int(store(), "SELECT COUNT(*) FROM remnant_allocations WHERE released_at_ms IS NULL");
  }
};

using Avail = std::vector<std::pair<std::string, std::uint32_t>>;

// "alu" sorts before "wood", and within "wood" "a" comes before "b" although it was saved later.
// The remnant with no pieces is left out.
TEST_F(StoreRemnants, ListShowsAvailablePiecesByMaterialThenId) {
  EXPECT_TRUE(listed().empty());
  save(remnant("b", 1, "wood"));
  save(remnant("z", 2, "alu"));
  save(remnant("a", 3, "wood"));
  save(remnant("empty", 0, "alu"));
  EXPECT_EQ(available(), (Avail{{"z", 2}, {"a", 3}, {"b", 1}}));
}

TEST_F(StoreRemnants, RemnantFieldsAndMetadataRoundTrip) {
  // Each pass saves under the same id, so the list must hold one remnant equal to the latest. The
  // values cover null, nested data with a negative number, a fraction and escaped quotes, and a
  // bare string.
  for (const nlohmann::json& metadata :
       {nlohmann::json(nullptr), nlohmann::json::parse(R"({"z":[1,-2,1.5],"a":{"note":"left \"bay\""}})"),
        nlohmann::json("text")}) {
    Remnant r{"r", "mat-1", 1234, 567, 4, GrainDirection::AlongHeight, metadata};
    save(r);
    EXPECT_EQ(listed(), std::vector<Remnant>{r});
  }
  // The last pass stored a bare string, so the column holds it as JSON text with its quotes.
  EXPECT_EQ(query_column(store(), "SELECT grain_direction || ' ' || metadata_json FROM remnants").at(0),
            "along_height \"text\"");
  save(Remnant{"r", "mat-1", 1, 1, 1, GrainDirection::None, nlohmann::json::parse(R"({"b":1,"a":2})")});
  // The keys come back sorted because nlohmann::json keeps object members in key order, not in the
  // order they were parsed.
  EXPECT_EQ(query_column(store(), "SELECT metadata_json FROM remnants").at(0), R"({"a":2,"b":1})");
}

TEST_F(StoreRemnants, AllocationsReduceTheListAndReleasesRestoreIt) {
  save(remnant("r", 3));
  ASSERT_TRUE(reserve("j1", {{"r", 1}}));
  EXPECT_EQ(available(), (Avail{{"r", 2}}));
  ASSERT_TRUE(reserve("j2", {{"r", 2}}));
  EXPECT_EQ(available(), Avail{});
  // Seed 7 differs from the seed 1 used when reserving, so the job row must now hold the result
  // given to the release, not an edited copy of the old one.
  auto released = release("j2", 200, 7);
  ASSERT_TRUE(released);
  EXPECT_EQ(available(), (Avail{{"r", 2}}));
  EXPECT_EQ(result_of("j2"), write_solve_job_result_json(*released));
  EXPECT_EQ(query_int(store(), "SELECT updated_at_ms FROM jobs WHERE id='j2'"), 200);
}

TEST_F(StoreRemnants, SavingAListedRemnantKeepsItsReservedPieces) {
  save(remnant("r", 5));
  ASSERT_TRUE(reserve("j1", {{"r", 2}}));
  // The front end edits what it listed (3 available) and saves it back.
  Remnant edited = listed().at(0);
  ASSERT_EQ(edited.quantity, 3u);
  edited.metadata = {{"shelf", "B2"}};
  save(edited);
  // The save adds the 2 held pieces to the 3 given: 3 + 2 = 5. Storing the 3 as it stands would
  // lose the reserved pieces.
  EXPECT_EQ(query_int(store(), "SELECT quantity FROM remnants"), 5);
  EXPECT_EQ(available(), (Avail{{"r", 3}}));
  // Releasing gives back exactly the reserved pieces.
  ASSERT_TRUE(release("j1", 300));
  EXPECT_EQ(available(), (Avail{{"r", 5}}));

  // Changing the count sets what is available; reservations stay on top.
  ASSERT_TRUE(reserve("j2", {{"r", 4}}));
  Remnant fewer = listed().at(0);
  ASSERT_EQ(fewer.quantity, 1u);
  fewer.quantity = 0;  // the last free piece was used up elsewhere
  save(fewer);
  EXPECT_EQ(available(), Avail{});
  // None free plus 4 held makes 4 stored, and the release below turns those 4 into available
  // pieces.
  EXPECT_EQ(query_int(store(), "SELECT quantity FROM remnants"), 4);
  ASSERT_TRUE(release("j2", 400));
  EXPECT_EQ(available(), (Avail{{"r", 4}}));
}

// A remnant whose pieces are all reserved is not listed, so its id looks
// free: a new remnant saved under it must not turn the held pieces into
// pieces of another material or size.
TEST_F(StoreRemnants, ReservedPiecesKeepTheirMaterialSizeAndGrain) {
  save(remnant("r", 2, "birch"));
  ASSERT_TRUE(reserve("j1", {{"r", 2}}));
  ASSERT_EQ(available(), Avail{});
  // Each of the three variants differs from the stored remnant in one property only, so each check
  // has to refuse on its own.
  Remnant other = remnant("r", 1, "mdf");
  Remnant wider = remnant("r", 1, "birch");
  wider.width = 601;
  Remnant grained = remnant("r", 1, "birch");
  grained.grain_direction = GrainDirection::AlongWidth;
  for (const Remnant& changed : {other, wider, grained}) {
    auto refused = db_upsert_remnant(store(), changed, 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(describe(refused.error()),
              "invalid stored data: remnant r is reserved by a layout; release it before changing its material, size or "
              "grain");
  }
  EXPECT_EQ(query_column(store(), "SELECT material_id || ' ' || width || ' ' || quantity FROM remnants").at(0),
            "birch 600 2");
  // The count of the same pieces may change while they are held.
  save(remnant("r", 1, "birch"));
  // The 1 saved here is the free count, so 1 + 2 held = 3 are stored, which is what the list shows
  // after the release.
  EXPECT_EQ(available(), (Avail{{"r", 1}}));
  // Once released, the remnant may become anything.
  ASSERT_TRUE(release("j1", 300));
  EXPECT_EQ(available(), (Avail{{"r", 3}}));
  // The same remnant that was refused above is accepted now that no active allocation holds the
  // old pieces.
  save(other);
  EXPECT_EQ(listed().at(0).material_id, "mdf");
}

TEST_F(StoreRemnants, ReservationChecksAvailabilityInListOrder) {
  save(remnant("a", 2));
  save(remnant("b", 1));
  // Two entries on the same remnant draw on the same pieces.
  auto r = reserve("j1", {{"a", 1}, {"b", 1}, {"b", 1}});
  // The first "b" entry takes the only piece, so the second finds 0. The failure also undoes the
  // entries for "a" and "b" already taken, and the job keeps its initial "{}".
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()), "invalid stored data: remnant b has 0 units available, 1 required");
  EXPECT_EQ(active_allocations(), 0);
  EXPECT_EQ(result_of("j1"), "{}");

  // The unknown remnant comes last, so two good entries have to be rolled back.
  auto gone = reserve("j1", {{"a", 1}, {"b", 1}, {"ghost", 1}});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(describe(gone.error()), "invalid stored data: remnant ghost no longer exists");
  EXPECT_EQ(active_allocations(), 0);

  // Enough pieces, but the same remnant twice for one job: the active index refuses.
  auto twice = reserve("j1", {{"a", 1}, {"a", 1}});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, StoreError::Kind::Database);
  EXPECT_EQ(active_allocations(), 0);

  // A zero quantity is refused as a database error, and the job's result stays untouched.
  auto zero = reserve("j1", {{"a", 0}});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind, StoreError::Kind::Database);
  EXPECT_EQ(result_of("j1"), "{}");
}

TEST_F(StoreRemnants, StoredCountLoweredBelowItsAllocations) {
  save(remnant("r", 3));
  ASSERT_TRUE(reserve("j1", {{"r", 2}}));
  exec_sql(store(), "UPDATE remnants SET quantity = 1");  // an older program's edit
  // 1 stored less 2 held gives -1. The list leaves such a remnant out, and the reservation below
  // reports the negative number instead of wrapping it to a large unsigned one.
  EXPECT_EQ(available(), Avail{});
  auto r = reserve("j2", {{"r", 1}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()), "invalid stored data: remnant r has -1 units available, 1 required");
}

TEST_F(StoreRemnants, EmptyConsumedListStillStoresTheResult) {
  // A layout that uses no remnants is still marked as reserved in the job row, but creates no
  // allocation rows.
  auto reserved = reserve("j1", {});
  ASSERT_TRUE(reserved);
  EXPECT_TRUE(reserved->inventory_reserved);
  EXPECT_EQ(result_of("j1"), write_solve_job_result_json(*reserved));
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM remnant_allocations"), 0);
}

TEST_F(StoreRemnants, ReserveReleaseReserveKeepsHistory) {
  save(remnant("r", 2));
  ASSERT_TRUE(reserve("j1", {{"r", 2}}));
  ASSERT_TRUE(release("j1", 150));
  ASSERT_TRUE(reserve("j1", {{"r", 2}}));
  // Releasing stamps the old row with its time instead of deleting it, and reserving again adds a
  // new one. quote() turns NULL into readable text so that both rows can be compared as strings.
  EXPECT_EQ(query_column(store(), "SELECT quote(released_at_ms) FROM remnant_allocations ORDER BY id"),
            (std::vector<std::string>{"150", "NULL"}));
  // A second reservation while the first is active fails on availability.
  auto again = reserve("j1", {{"r", 1}});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(describe(again.error()), "invalid stored data: remnant r has 0 units available, 1 required");
}

TEST_F(StoreRemnants, MissingJobRowRollsBack) {
  // With nothing to consume, no remnant check can fail first, so the error must come from updating
  // the job row.
  auto reserved = reserve("ghost", {});
  ASSERT_FALSE(reserved.has_value());
  EXPECT_EQ(describe(reserved.error()),
            "invalid stored data: job ghost disappeared while updating its inventory reservation");
  save(remnant("r", 1));
  ASSERT_TRUE(reserve("j1", {{"r", 1}}));
  auto released = release("ghost", 1);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(describe(released.error()),
            "invalid stored data: job ghost disappeared while updating its inventory reservation");
  // The failed release of "ghost" left the active allocation of "j1" alone.
  EXPECT_EQ(active_allocations(), 1);
}

TEST_F(StoreRemnants, UnreadableRowsFailTheWholeList) {
  save(remnant("a", 1));
  save(remnant("b", 1));
  // Only "b" is damaged, yet the list fails as a whole. Each later UPDATE repairs the previous
  // damage before adding its own, so every error has a single cause.
  exec_sql(store(), "UPDATE remnants SET grain_direction = 'diagonal' WHERE id = 'b'");
  auto list = db_list_available_remnants(store());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(describe(list.error()), "invalid stored data: unknown grain direction diagonal for remnant b");
  exec_sql(store(), "UPDATE remnants SET grain_direction = 'none', metadata_json = '{' WHERE id = 'b'");
  list = db_list_available_remnants(store());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().kind, StoreError::Kind::Serialization);
  // 5000000000 fits the column but not the 32-bit count of a remnant, whose largest value is
  // 4294967295.
  exec_sql(store(), "UPDATE remnants SET metadata_json = '{}', quantity = 5000000000 WHERE id = 'b'");
  list = db_list_available_remnants(store());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(describe(list.error()),
            "database error: integral value out of range at index 4 (available_quantity): 5000000000");
  // A negative size: the text names the column that holds it.
  exec_sql(store(), "UPDATE remnants SET quantity = 1, width = -300 WHERE id = 'b'");
  list = db_list_available_remnants(store());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(describe(list.error()), "database error: integral value out of range at index 2 (width): -300");
}

TEST_F(StoreRemnants, SizesBeyondTheSignedRangeAreRefused) {
  Remnant r = remnant("r", 1);
  // 2^63 is one past the largest signed 64-bit value. The save must fail and leave no row, rather
  // than store a negative width.
  r.width = std::uint64_t{1} << 63;
  auto saved = db_upsert_remnant(store(), r, 1);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, StoreError::Kind::Database);
  EXPECT_EQ(query_int(store(), "SELECT COUNT(*) FROM remnants"), 0);
}

TEST_F(StoreRemnants, ActiveAllocationsOfAProject) {
  auto active = [&](std::string project) {
    // has_active_allocations works on the Db that locked() passes in, so it can be called only
    // from inside such a callback.
    return store().locked([&](Db& db) { return has_active_allocations(db, project); }).value();
  };
  save(remnant("r", 2));
  EXPECT_FALSE(active("p"));
  // "j3" belongs to project "p", so its reservation counts for "p" only, and only until it is
  // released.
  ASSERT_TRUE(reserve("j3", {{"r", 1}}));
  EXPECT_TRUE(active("p"));
  EXPECT_FALSE(active("other"));
  ASSERT_TRUE(release("j3", 5));
  EXPECT_FALSE(active("p"));
}

}  // namespace
}  // namespace nesting::store_test
