// Codecs of the project enumerations: thin named entries over the generic
// enumeration codec and its variant tables.
#include "nesting_service/types/enums.hpp"

namespace nesting {

namespace {
// Converts three project enumerations to and from JSON by way of json::Enum<E>. The templates hold
// the shared steps, and the named functions only choose the enumeration and, for writing, the key.
// Readers expect the bare value, from a stream or an already parsed document, and return it or the
// codec's error. Writers emit key and value together, so a streaming caller must already be inside
// an object.
template <class E>
JsonResult<E> read_text(json::JsonReader& reader) {
  E v{};
  if (auto s = json::Enum<E>::read(reader, v); !s) return std::unexpected(std::move(s.error()));
  return v;
}
// Uses up the value it is given; on failure the default in v is dropped and only the error is
// returned.
template <class E>
JsonResult<E> read_value(nlohmann::json&& value) {
  E v{};
  if (auto s = json::Enum<E>::from_value(std::move(value), v); !s) return std::unexpected(std::move(s.error()));
  return v;
}
template <class E>
void write_entry(json::JsonWriter& writer, std::string_view key, E value) {
  writer.key(key);
  json::Enum<E>::write(writer, value);
}
template <class E>
void insert_entry(nlohmann::json& object, std::string_view key, E value) {
  // Anything but an object, such as null or an array, is replaced by an empty object and its
  // content is lost.
  if (!object.is_object()) object = nlohmann::json::object();
  // An entry already stored under the key is overwritten, so repeated calls leave one entry.
  object.get_ref<nlohmann::json::object_t&>().insert_or_assign(std::string(key), json::Enum<E>::to_value(value));
}
}  // namespace

JsonResult<ProblemFamily> deserialize_problem_family(json::JsonReader& r) { return read_text<ProblemFamily>(r); }
JsonResult<GeometryMode> deserialize_geometry_mode(json::JsonReader& r) { return read_text<GeometryMode>(r); }
JsonResult<GrainDirection> deserialize_grain_direction(json::JsonReader& r) { return read_text<GrainDirection>(r); }

JsonResult<ProblemFamily> deserialize_problem_family_from_value(nlohmann::json v) {
  return read_value<ProblemFamily>(std::move(v));
}
JsonResult<GeometryMode> deserialize_geometry_mode_from_value(nlohmann::json v) {
  return read_value<GeometryMode>(std::move(v));
}
JsonResult<GrainDirection> deserialize_grain_direction_from_value(nlohmann::json v) {
  return read_value<GrainDirection>(std::move(v));
}

void serialize_problem_family(json::JsonWriter& w, ProblemFamily v) { write_entry(w, "problem_family", v); }
void serialize_geometry_mode(json::JsonWriter& w, GeometryMode v) { write_entry(w, "geometry_mode", v); }
void serialize_grain_direction(json::JsonWriter& w, GrainDirection v) { write_entry(w, "grain_direction", v); }

void serialize_problem_family_to_value(nlohmann::json& o, ProblemFamily v) { insert_entry(o, "problem_family", v); }
void serialize_geometry_mode_to_value(nlohmann::json& o, GeometryMode v) { insert_entry(o, "geometry_mode", v); }
void serialize_grain_direction_to_value(nlohmann::json& o, GrainDirection v) { insert_entry(o, "grain_direction", v); }

}  // namespace nesting
