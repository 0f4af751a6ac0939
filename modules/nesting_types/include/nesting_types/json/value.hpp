// Helpers of the value (JSON tree) readers: how a tree value is named in
// "invalid type" messages, and the shared message builders of both readers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nesting_types/json/error.hpp"

namespace nesting::json {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}" (no position).
JsonError value_invalid_type(const nlohmann::json& found, std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string format_name_list(std::span<const std::string_view> names);

std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);
// "invalid length {n}, expected {expected}".
std::string invalid_length_message(std::size_t n, std::string_view expected);
// "{descriptor} with {n} elements" ("element" for one).
std::string with_elements(std::string_view descriptor, std::size_t n);

}  // namespace nesting::json
