// Remnant inventory rows, the available list, and the reservation and
// release transactions of rectangle jobs.
#include "nesting_common/text.hpp"
#include "nesting_service/store/remnants.hpp"

#include "nesting_service/store/entry_checks.hpp"


#include "nesting_types/json/writer.hpp"
#include "nesting_service/json_tree.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"

namespace nesting::store {

namespace {

// The spelling stored in the grain_direction column. It must stay the inverse of grain_from_text:
// a word changed here alone would make saved rows fail to read, and would make the reservation
// check in db_upsert_remnant see a changed grain where there is none. A value outside the enum is
// written as "none".
std::string_view grain_text(GrainDirection g) {
  switch (g) {
    case GrainDirection::AlongWidth:
      return "along_width";
    case GrainDirection::AlongHeight:
      return "along_height";
    case GrainDirection::None:
    default:
      return "none";
  }
}

// Matches exactly, including case. Other text gives nullopt rather than None, so that
// read_remnant_row can report the bad row instead of listing the piece as free of grain.
std::optional<GrainDirection> grain_from_text(std::string_view text) {
  if (text == "none") return GrainDirection::None;
  if (text == "along_width") return GrainDirection::AlongWidth;
  if (text == "along_height") return GrainDirection::AlongHeight;
  return std::nullopt;
}

// Reads columns by position, so the order must match the SELECT in db_list_available_remnants: id,
// material, width, height, available count, grain, metadata. Column 4 is the count left after
// active reservations, not the stored quantity, and it becomes Remnant::quantity. The statement
// must already stand on a row.
StoreResult<Remnant> read_remnant_row(const Statement& stmt) {
  Remnant r;
  auto id = stmt.column_text(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto material = stmt.column_text(1);
  if (!material) return std::unexpected(std::move(material.error()));
  auto width = stmt.column_u64(2);
  if (!width) return std::unexpected(std::move(width.error()));
  auto height = stmt.column_u64(3);
  if (!height) return std::unexpected(std::move(height.error()));
  auto available = stmt.column_u32(4);
  if (!available) return std::unexpected(std::move(available.error()));
  auto grain = stmt.column_text(5);
  if (!grain) return std::unexpected(std::move(grain.error()));
  auto metadata = stmt.column_text(6);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  auto direction = grain_from_text(*grain);
  if (!direction)
    return std::unexpected(StoreError::invalid_data(message("unknown grain direction ", *grain, " for remnant ", *id)));
  auto tree = nesting::parse_json_tree(*metadata);
  if (!tree) return std::unexpected(StoreError::serialization(std::move(tree.error().message)));
  // The strings are moved out only after the last check, because the grain error above still needs
  // the id for its message.
  r.id = std::move(*id);
  r.material_id = std::move(*material);
  r.width = *width;
  r.height = *height;
  r.quantity = *available;
  r.grain_direction = *direction;
  r.metadata = std::move(*tree);
  return r;
}

}  // namespace

StoreResult<std::vector<Remnant>> db_list_available_remnants(Store& store) {
  return store.locked([&](Db& db) -> StoreResult<std::vector<Remnant>> {
    // Available is the stored quantity minus the allocations without a release time: with quantity
    // 10, an active allocation of 3 and a released one of 4, the result is 10 - (3 + 0) = 7. A
    // remnant without allocations still gets one joined row whose allocation columns are NULL, so
    // SUM gives NULL and COALESCE turns it into 0. HAVING drops remnants with nothing left, and
    // the material and id order keeps the list stable.
    auto stmt = db.prepare(
        "SELECT r.id, r.material_id, r.width, r.height, "
        "r.quantity - COALESCE(SUM(CASE WHEN a.released_at_ms IS NULL THEN a.quantity ELSE 0 END), 0) "
        "AS available_quantity, r.grain_direction, r.metadata_json "
        "FROM remnants r LEFT JOIN remnant_allocations a ON a.remnant_id = r.id "
        "GROUP BY r.id, r.material_id, r.width, r.height, r.quantity, r.grain_direction, r.metadata_json "
        "HAVING available_quantity > 0 ORDER BY r.material_id ASC, r.id ASC");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<Remnant> remnants;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto remnant = read_remnant_row(*stmt);
      // One row with unknown grain text or unreadable metadata fails the whole list; rows read
      // before it are discarded.
      if (!remnant) return std::unexpected(std::move(remnant.error()));
      remnants.push_back(std::move(*remnant));
    }
    return remnants;
  });
}

// Saves a remnant whose quantity means the available count, the same meaning
// db_list_available_remnants gives it. A listed remnant can therefore be edited and saved back
// without losing reserved pieces. The reservation check and the write share one lock and one
// transaction, so a reservation cannot slip in between them through this store.
StoreStatus db_upsert_remnant(Store& store, const Remnant& remnant, std::uint64_t updated_at_ms) {
  if (auto ok = check_stored_id("remnant id", remnant.id); !ok) return ok;
  if (auto ok = check_stored_id("remnant material id", remnant.material_id); !ok) return ok;
  const std::string metadata = json::write_json_tree(remnant.metadata);
  // The written metadata is checked before the lock is taken. read_remnant_row has to parse this
  // text again, and a single row it cannot parse would make the whole list fail.
  if (auto ok = check_readable_document(metadata); !ok) return ok;
  return store.locked([&](Db& db) -> StoreStatus {
    return in_transaction(db, [&]() -> StoreStatus {
      // Pieces that a layout holds stay what they are: a save under the id of
      // a remnant with active reservations may change its count and notes, not
      // its material, size or grain (a remnant whose pieces are all reserved
      // is not listed, so its id looks free; replacing it would turn the held
      // pieces into others once the layout is released).
      auto held = db.prepare(
          "SELECT 1 FROM remnants WHERE id = ?1 AND (material_id <> ?2 OR width <> ?3 OR height <> ?4 OR "
          "grain_direction <> ?5) AND EXISTS (SELECT 1 FROM remnant_allocations WHERE remnant_id = ?1 AND "
          "released_at_ms IS NULL)");
      if (!held) return std::unexpected(std::move(held.error()));
      if (auto s = held->bind_text(1, remnant.id); !s) return s;
      if (auto s = held->bind_text(2, remnant.material_id); !s) return s;
      if (auto s = held->bind_u64(3, remnant.width); !s) return s;
      if (auto s = held->bind_u64(4, remnant.height); !s) return s;
      if (auto s = held->bind_text(5, grain_text(remnant.grain_direction)); !s) return s;
      auto row = held->step();
      if (!row) return std::unexpected(std::move(row.error()));
      // A row here means that the remnant exists, differs in material, size or grain, and has an
      // active reservation. A new id, unchanged properties or only released reservations give no
      // row, and the save goes on.
      if (*row)
        return std::unexpected(StoreError::invalid_data(
            message("remnant ", remnant.id, " is reserved by a layout; release it before changing its material, size or grain")));
      // The stored count is the available count asked for plus the pieces
      // that active reservations hold, so that saving a listed remnant keeps
      // them. A new remnant has no reservations.
      auto stmt = db.prepare(
          "INSERT INTO remnants(id, material_id, width, height, quantity, grain_direction, metadata_json, "
          "updated_at_ms) VALUES(?1, ?2, ?3, ?4, ?5 + (SELECT COALESCE(SUM(quantity), 0) FROM remnant_allocations "
          "WHERE remnant_id = ?1 AND released_at_ms IS NULL), ?6, ?7, ?8) "
          "ON CONFLICT(id) DO UPDATE SET material_id = excluded.material_id, width = excluded.width, "
          "height = excluded.height, quantity = excluded.quantity, grain_direction = excluded.grain_direction, "
          "metadata_json = excluded.metadata_json, updated_at_ms = excluded.updated_at_ms");
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (auto s = stmt->bind_text(1, remnant.id); !s) return s;
      if (auto s = stmt->bind_text(2, remnant.material_id); !s) return s;
      if (auto s = stmt->bind_u64(3, remnant.width); !s) return s;
      if (auto s = stmt->bind_u64(4, remnant.height); !s) return s;
      // Binds the available count; the statement adds the active reservations to it. Asking for 7
      // while 3 are held stores 10, and the next list shows 10 - 3 = 7 again. Binding a count that
      // already includes the held pieces would count them twice.
      if (auto s = stmt->bind_i64(5, remnant.quantity); !s) return s;
      if (auto s = stmt->bind_text(6, grain_text(remnant.grain_direction)); !s) return s;
      if (auto s = stmt->bind_text(7, metadata); !s) return s;
      if (auto s = stmt->bind_u64(8, updated_at_ms); !s) return s;
      return stmt->run();
    });
  });
}

// Writes the result of an existing job and takes a Db because it runs as the last step of the
// reserve and release transactions. Its error becomes the error of that transaction, so the
// allocation rows and the flag in the result are meant to change together.
StoreStatus db_set_job_result(Db& db, std::string_view job_id, std::string_view result_json,
                              std::uint64_t updated_at_ms) {
  auto stmt = db.prepare("UPDATE jobs SET result_json = ?1, updated_at_ms = ?2 WHERE id = ?3");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto s = stmt->bind_text(1, result_json); !s) return s;
  if (auto s = stmt->bind_u64(2, updated_at_ms); !s) return s;
  if (auto s = stmt->bind_text(3, job_id); !s) return s;
  if (auto s = stmt->run(); !s) return s;
  // An UPDATE that matches no row still succeeds in SQLite, so only the change count shows that
  // the job is gone. The count belongs to the latest completed write, so it must be read before
  // another statement changes rows.
  if (db.changes() != 1)
    return std::unexpected(
        StoreError::invalid_data(message("job ", job_id, " disappeared while updating its inventory reservation")));
  return {};
}

// Books the pieces that a result consumes and returns a copy of the result with inventory_reserved
// set. The caller's result is not modified, and the copy is returned only after the transaction
// has succeeded. A result without consumed remnants adds no allocations but still stores the flag.
StoreResult<SolveJobResult> db_reserve_job_remnants(Store& store, std::string_view job_id,
                                                    const SolveJobResult& result, std::uint64_t now_ms) {
  SolveJobResult reserved = result;
  reserved.inventory_reserved = true;
  const std::string result_json = write_solve_job_result_json(reserved);
  auto done = store.locked([&](Db& db) {
    return in_transaction(db, [&]() -> StoreStatus {
      for (const ConsumedRemnant& entry : reserved.consumed_remnants) {
        // The count is read anew for each entry, after the inserts of earlier entries in the same
        // transaction. If a remnant with 5 pieces is listed twice with 3 each, the first entry
        // passes and leaves 2, and the second fails with 2 available and 3 required. Checking all
        // entries before inserting would let both through.
        auto check = db.prepare(
            "SELECT r.quantity - COALESCE(SUM(CASE WHEN a.released_at_ms IS NULL THEN a.quantity ELSE 0 END), 0) "
            "FROM remnants r LEFT JOIN remnant_allocations a ON a.remnant_id = r.id "
            "WHERE r.id = ?1 GROUP BY r.id, r.quantity");
        if (!check) return std::unexpected(std::move(check.error()));
        if (auto s = check->bind_text(1, entry.remnant_id); !s) return s;
        auto row = check->step();
        if (!row) return std::unexpected(std::move(row.error()));
        // Because of the GROUP BY, an unknown id yields no row instead of a row with NULL, so a
        // deleted remnant is told apart from one with 0 pieces left.
        if (!*row)
          return std::unexpected(StoreError::invalid_data(message("remnant ", entry.remnant_id, " no longer exists")));
        auto available = check->column_i64(0);
        if (!available) return std::unexpected(std::move(available.error()));
        // The comparison is made in signed 64-bit, so a negative difference counts as too few
        // pieces rather than wrapping to a huge number.
        if (*available < static_cast<std::int64_t>(entry.quantity))
          return std::unexpected(StoreError::invalid_data(message("remnant ", entry.remnant_id, " has ", *available, " units available, ", entry.quantity, " required")));

        auto insert = db.prepare(
            "INSERT INTO remnant_allocations(job_id, remnant_id, quantity, allocated_at_ms) VALUES(?1, ?2, ?3, ?4)");
        if (!insert) return std::unexpected(std::move(insert.error()));
        if (auto s = insert->bind_text(1, job_id); !s) return s;
        if (auto s = insert->bind_text(2, entry.remnant_id); !s) return s;
        if (auto s = insert->bind_i64(3, entry.quantity); !s) return s;
        if (auto s = insert->bind_u64(4, now_ms); !s) return s;
        if (auto s = insert->run(); !s) return s;
      }
      return db_set_job_result(db, job_id, result_json, now_ms);
    });
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return reserved;
}

// The counterpart of db_reserve_job_remnants: it clears inventory_reserved in a copy and returns
// that copy once the transaction has succeeded.
StoreResult<SolveJobResult> db_release_job_remnants(Store& store, std::string_view job_id,
                                                    const SolveJobResult& result, std::uint64_t now_ms) {
  SolveJobResult released = result;
  released.inventory_reserved = false;
  const std::string result_json = write_solve_job_result_json(released);
  auto done = store.locked([&](Db& db) {
    return in_transaction(db, [&]() -> StoreStatus {
      // Allocation rows are stamped, not deleted; the availability sums skip stamped rows, which
      // gives the pieces back. The NULL condition keeps the first release time when a job is
      // released again: the second call matches no rows here and goes on to store the result.
      auto stmt =
          db.prepare("UPDATE remnant_allocations SET released_at_ms = ?1 WHERE job_id = ?2 AND released_at_ms IS NULL");
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (auto s = stmt->bind_u64(1, now_ms); !s) return s;
      if (auto s = stmt->bind_text(2, job_id); !s) return s;
      if (auto s = stmt->run(); !s) return s;
      return db_set_job_result(db, job_id, result_json, now_ms);
    });
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return released;
}

// Tells whether a job of the project still holds pieces. Allocations carry a job id but no project
// id, so the project is reached through the jobs table. It takes a Db so that a caller can ask
// inside its own lock or transaction and act on the answer before it changes.
StoreResult<bool> has_active_allocations(Db& db, std::string_view project_id) {
  auto stmt = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM remnant_allocations a JOIN jobs j ON j.id=a.job_id "
      "WHERE j.project_id=?1 AND a.released_at_ms IS NULL)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto s = stmt->bind_text(1, project_id); !s) return std::unexpected(std::move(s.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return false;
  return stmt->column_bool(0);
}

}  // namespace nesting::store
