// Codecs of the project enumerations: thin named entries over the generic
// enumeration codec and its variant tables.
#include "nesting_types/rectangles/project_enums_json.hpp"

#include "nesting_types/json/record.hpp"

namespace nesting {

void serialize_problem_family(json::JsonWriter& w, ProblemFamily v) { json::write_member<json::Enum<ProblemFamily>>(w, "problem_family", v); }
void serialize_geometry_mode(json::JsonWriter& w, GeometryMode v) { json::write_member<json::Enum<GeometryMode>>(w, "geometry_mode", v); }

void serialize_problem_family_to_value(nlohmann::json& o, ProblemFamily v) { json::insert_member(o, "problem_family", json::Enum<ProblemFamily>::to_value(v)); }
void serialize_geometry_mode_to_value(nlohmann::json& o, GeometryMode v) { json::insert_member(o, "geometry_mode", json::Enum<GeometryMode>::to_value(v)); }
void serialize_grain_direction_to_value(nlohmann::json& o, GrainDirection v) { json::insert_member(o, "grain_direction", json::Enum<GrainDirection>::to_value(v)); }

}  // namespace nesting
