// The remnant inventory of the rectangle workspace and the reservation of
// remnants for completed rectangle jobs. The list shows each remnant with
// its available count (stored count minus active reservations); a save takes
// the count in that same sense, so a listed remnant that is edited and saved
// keeps its reserved pieces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_core/project.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting::store {

struct Remnant {
  std::string id;
  std::string material_id;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t quantity = 0;  // available pieces (not counting active reservations)
  GrainDirection grain_direction = GrainDirection::None;
  nlohmann::json metadata;  // any JSON value
  bool operator==(const Remnant&) const = default;
};

// Pieces of one remnant that a rectangle job's result takes from stock.
struct ConsumedRemnant {
  std::string remnant_id;
  std::uint32_t quantity = 0;
};

// Remnants with at least one available piece, by material then id.
StoreResult<std::vector<Remnant>> db_list_available_remnants(Store& store);

// Inserts or replaces a remnant. `remnant.quantity` is the available count
// the caller wants; pieces held by active reservations are added to it, so
// they are neither lost nor invented by an edit.
StoreStatus db_upsert_remnant(Store& store, const Remnant& remnant, std::uint64_t updated_at_ms);

// One transaction: checks the availability of each consumed remnant in
// order, records an active reservation for each and stores `result_json`
// (the job's result, already marked reserved) in the job row. Any failure
// leaves no reservation and the stored result unchanged.
StoreStatus db_reserve_job_remnants(Store& store, std::string_view job_id, std::span<const ConsumedRemnant> consumed,
                                    std::string_view result_json, std::uint64_t now_ms);

// One transaction: releases every active reservation of the job and stores
// `result_json` (the result marked not reserved) in the job row.
StoreStatus db_release_job_remnants(Store& store, std::string_view job_id, std::string_view result_json,
                                    std::uint64_t now_ms);

// Stores a rectangle job's result inside the caller's open transaction;
// exactly one row must change. Takes no lock of its own.
StoreStatus db_set_job_result(Db& db, std::string_view job_id, std::string_view result_json,
                              std::uint64_t updated_at_ms);

// Whether a rectangle project's jobs hold an active reservation. Runs on the
// connection the caller already holds under the lock.
StoreResult<bool> has_active_allocations(Db& db, std::string_view project_id);

}  // namespace nesting::store
