// Project documents in the store: fetch one by id, list all, and
// insert-or-replace, for each of the three families. A row keeps the whole
// document as the JSON text of the family's writer and the time of the last
// save; display name and archived flag live apart (catalogue.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_service/store/store.hpp"

namespace nesting::store {

// Fetch: no row gives an empty result (callers report "project not found").
// A row whose document names another id fails with InvalidData "stored
// project {key} holds the document of project {id}".
[[nodiscard]] StoreResult<std::optional<NestingProjectWire>> db_get_project(Store& store, std::string_view id);
[[nodiscard]] StoreResult<std::optional<IrregularNestingProject>> db_get_irregular_project(Store& store,
                                                                                           std::string_view id);
[[nodiscard]] StoreResult<std::optional<BoxProject>> db_get_box_project(Store& store, std::string_view id);

// List: newest save first, ties by id ascending. One unreadable document
// fails the whole list.
[[nodiscard]] StoreResult<std::vector<NestingProjectWire>> db_list_projects(Store& store);
[[nodiscard]] StoreResult<std::vector<IrregularNestingProject>> db_list_irregular_projects(Store& store);
[[nodiscard]] StoreResult<std::vector<BoxProject>> db_list_box_projects(Store& store);

// Save: a new id inserts a row, an existing id replaces document and time.
// updated_at_ms of 2^63 or more cannot be stored (Database error).
[[nodiscard]] StoreStatus db_save_project(Store& store, const NestingProjectWire& project, std::uint64_t updated_at_ms);
[[nodiscard]] StoreStatus db_save_irregular_project(Store& store, const IrregularNestingProject& project,
                                                    std::uint64_t updated_at_ms);
[[nodiscard]] StoreStatus db_save_box_project(Store& store, const BoxProject& project, std::uint64_t updated_at_ms);

}  // namespace nesting::store
