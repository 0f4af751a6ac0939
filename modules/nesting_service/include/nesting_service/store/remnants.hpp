// The remnant inventory of the rectangle workspace and the reservation of
// remnants for completed rectangle jobs. The list shows each remnant with
// its available count (stored count minus active reservations); a save takes
// the count in that same sense, so a listed remnant that is edited and saved
// keeps its reserved pieces.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "nesting_types/rectangles/solve_job_result.hpp"
#include "nesting_types/rectangles/remnant.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting::store {

// Remnants with at least one available piece, by material then id.
[[nodiscard]] StoreResult<std::vector<Remnant>> db_list_available_remnants(Store& store);

// Inserts or replaces a remnant. `remnant.quantity` is the available count
// the caller wants; pieces held by active reservations are added to it, so
// they are neither lost nor invented by an edit.
[[nodiscard]] StoreStatus db_upsert_remnant(Store& store, const Remnant& remnant, std::uint64_t updated_at_ms);

// One transaction: checks the availability of each of the result's
// consumed remnants in list order, records an active reservation for each
// and stores a copy of the result with inventory_reserved true in the job
// row. Returns that copy as stored. Any failure leaves no reservation and
// the stored result unchanged.
[[nodiscard]] StoreResult<SolveJobResult> db_reserve_job_remnants(Store& store, std::string_view job_id,
                                                                  const SolveJobResult& result, std::uint64_t now_ms);

// One transaction: releases every active reservation of the job and stores
// a copy of the result with inventory_reserved false in the job row.
// Returns that copy as stored.
[[nodiscard]] StoreResult<SolveJobResult> db_release_job_remnants(Store& store, std::string_view job_id,
                                                                  const SolveJobResult& result, std::uint64_t now_ms);

// Stores a rectangle job's result inside the caller's open transaction;
// exactly one row must change. Takes no lock of its own.
[[nodiscard]] StoreStatus db_set_job_result(Db& db, std::string_view job_id, std::string_view result_json,
                                            std::uint64_t updated_at_ms);

// Whether a rectangle project's jobs hold an active reservation. Runs on the
// connection the caller already holds under the lock.
[[nodiscard]] StoreResult<bool> has_active_allocations(Db& db, std::string_view project_id);

}  // namespace nesting::store
