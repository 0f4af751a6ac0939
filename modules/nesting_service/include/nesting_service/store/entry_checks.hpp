// Checks on what enters the store, so that every stored row can be read
// back: ids must be well-formed UTF-8 (a row's key is the id's raw bytes
// while its document carries the writer's text; with an ill-formed id the
// two would differ and the row could never be found by what the list
// shows), and a document must not nest deeper than the readers accept (one
// such row would make a whole list or history unreadable).
#pragma once

#include <string_view>

#include "nesting_service/store/sqlite.hpp"

namespace nesting::store {

// "{what} is not well-formed UTF-8", as a serialization error.
[[nodiscard]] StoreStatus check_stored_id(std::string_view what, std::string_view id);

// Reads the JSON text that is about to be stored the way it will be read
// back, when it nests deeply enough to reach the readers' limit; refuses it
// with the readers' message ("recursion limit exceeded at line {} column
// {}") as a serialization error.
[[nodiscard]] StoreStatus check_readable_document(std::string_view text);

}  // namespace nesting::store
