// The error conversions the store's sources share: a store error as a failed
// service result, and a JSON reader's error as the store's serialization
// error (its message unchanged).
#pragma once

#include <expected>
#include <utility>

#include "nesting_service/service_error.hpp"
#include "nesting_types/json/error.hpp"

namespace nesting::store {

template <class T>
[[nodiscard]] ServiceResult<T> fail(StoreError e) {
  return std::unexpected(ServiceError(std::move(e)));
}

inline StoreError serialization(JsonError e) { return StoreError::serialization(std::move(e.message)); }

}  // namespace nesting::store
