// JSON field table of the remnant record (read and written through the
// generic entries of json/document.hpp): read from the "remnant" argument of
// "save_remnant" (a JSON tree), written into the replies of "save_remnant"
// and "list_remnants". The metadata is a free JSON value, written from its
// tree with object keys in ascending order.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/rectangles/remnant.hpp"
#include "nesting_types/rectangles/project_enums_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<Remnant> {
  static constexpr std::string_view descriptor = "struct Remnant";
  static constexpr auto fields = std::tuple{
      required<Str>("id", &Remnant::id),
      required<Str>("material_id", &Remnant::material_id),
      required<U64>("width", &Remnant::width),
      required<U64>("height", &Remnant::height),
      required<U32>("quantity", &Remnant::quantity),
      defaulted<Enum<GrainDirection>>("grain_direction", &Remnant::grain_direction),
      defaulted<Free>("metadata", &Remnant::metadata),
  };
};

}  // namespace nesting::json

// Compiled once, in remnant_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<Remnant>;
}  // namespace nesting::json
