// The error conversions the store's sources share: a store error as a failed
// service result, a JSON reader's error as the store's serialization error
// (its message unchanged), and the error of a project row whose document
// belongs to another project.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "nesting_common/text.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_types/json/error.hpp"

namespace nesting::store {

template <class T>
[[nodiscard]] ServiceResult<T> fail(StoreError e) {
  return std::unexpected(ServiceError(std::move(e)));
}

inline StoreError serialization(JsonError e) { return StoreError::serialization(std::move(e.message)); }

// A project row whose document names another id: read under its key, it
// would answer that other project's document (and file jobs under it).
inline StoreError mismatched_project_id(std::string_view key, std::string_view document_id) {
  return StoreError::invalid_data(message("stored project ", key, " holds the document of project ", document_id));
}

}  // namespace nesting::store
