// Document reading the store needs beyond the typed codecs: a whole JSON
// text read into a tree, and whether a stored job snapshot is unfinished.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "nesting_service/json/error.hpp"

namespace nesting::store {

// Reads one whole JSON document into a tree; only whitespace may follow.
JsonResult<nlohmann::json> parse_json_tree(std::string_view text);

// Reads a stored job snapshot's "status" and tells whether the job is
// unfinished ("queued", "running" or "cancel_requested"). A snapshot whose
// status cannot be read fails with the reader's message.
JsonResult<bool> snapshot_is_unfinished(std::string_view snapshot_json);

}  // namespace nesting::store
