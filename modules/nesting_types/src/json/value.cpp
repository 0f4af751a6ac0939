// Message builders shared by the text and tree readers, and the naming of
// tree values inside "invalid type" messages.
#include "nesting_types/json/value.hpp"

#include "nesting_types/json/reader.hpp"

namespace nesting::json {

// Names a tree value in the same words that the text reader uses, so both sources give alike
// messages. Scalars are shown with their value, containers by kind alone. The get_ref calls need
// the exact stored type, which the case label guarantees.
std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get_ref<const nlohmann::json::boolean_t&>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get_ref<const nlohmann::json::number_unsigned_t&>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get_ref<const nlohmann::json::number_integer_t&>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_double(value.get_ref<const nlohmann::json::number_float_t&>()) + "`";
    case nlohmann::json::value_t::string:
      return describe_string(value.get_ref<const nlohmann::json::string_t&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      // Covers the types that JSON text cannot produce, such as binary values.
      return "byte array";
  }
}

// Tree counterpart of JsonReader::invalid_type. It reads without changing the value and adds no
// position, because a tree does not record where its parts came from.
JsonError value_invalid_type(const nlohmann::json& found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += describe_value(found);
  m += ", expected ";
  m += expected;
  return JsonError{std::move(m)};
}

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`. An empty list
// gives "no fields", also when unknown_variant_message asks. The order is that of the list, not
// sorted.
std::string format_name_list(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.empty()) return "no fields";
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
  } else {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      quoted(names[i]);
    }
  }
  return out;
}

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field_message(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
// keys should be the accepted names in the order in which they are to be shown; the refused key is
// quoted as it came, without escaping.
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
  return "unknown field `" + std::string(key) + "`, expected " + format_name_list(keys);
}
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(name) + "`, expected " + format_name_list(names);
}
// The expected text is added unchanged, so the caller supplies a full phrase, and n is the length
// that was found.
std::string invalid_length_message(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
// Adds the count to a descriptor with the right plural: one gives "with 1 element", zero gives
// "with 0 elements".
std::string with_elements(std::string_view descriptor, std::size_t n) {
  return std::string(descriptor) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace nesting::json
