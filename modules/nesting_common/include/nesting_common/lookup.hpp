// Lookup of list entries by a text id in constant time, with the answer a
// front-to-back search gives: when ids repeat, the first entry wins.
#pragma once

#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nesting {

template <typename T>
using FirstById = std::unordered_map<std::string_view, const T*>;

// `id` projects an entry to its id (a member pointer or a function). The
// table points into `entries`, which must outlive it.
template <typename T, typename Id>
FirstById<T> index_first_by_id(const std::vector<T>& entries, Id id) {
  FirstById<T> table;
  table.reserve(entries.size());
  for (const T& entry : entries) table.emplace(std::string_view(std::invoke(id, entry)), &entry);
  return table;
}

// The first entry with the id, or null.
template <typename T>
const T* find_first_by_id(const FirstById<T>& table, std::string_view id) {
  const auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace nesting
