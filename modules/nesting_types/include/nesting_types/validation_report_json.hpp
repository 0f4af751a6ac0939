// JSON codecs of the validation report shared by the layouts of every family:
// {"valid":..,"errors":[..]}, with the named "validation" entries that the
// layout documents write.
#pragma once

#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/validation_report.hpp"

namespace nesting::json {

template <>
struct JsonRecord<ValidationReport> {
  static constexpr std::string_view descriptor = "struct ValidationReport";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Bool>("valid", &ValidationReport::valid),
      required<Vec<Str>>("errors", &ValidationReport::errors),
  };
};

}  // namespace nesting::json

namespace nesting {

// Writes the report object ({"valid":..,"errors":[..]}) at the writer's place.
inline void write_validation_report_json(json::JsonWriter& w, const ValidationReport& report) { json::write<ValidationReport>(w, report); }
// Writes the entry "validation" with the report object.
void serialize_validation_report(json::JsonWriter& writer, const ValidationReport& report);
inline nlohmann::json validation_report_to_value(const ValidationReport& report) { return json::to_tree<ValidationReport>(report); }
// Inserts the entry "validation" into an object value under construction.
void serialize_validation_report_to_value(nlohmann::json& object, const ValidationReport& report);
[[nodiscard]] inline JsonResult<ValidationReport> deserialize_validation_report(json::JsonReader& r) {
  return json::read<ValidationReport>(r);
}
[[nodiscard]] inline JsonResult<ValidationReport> deserialize_validation_report_from_value(nlohmann::json v) {
  return json::from_tree<ValidationReport>(std::move(v));
}

}  // namespace nesting

// Compiled once, in validation_report_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<ValidationReport>;
}  // namespace nesting::json
