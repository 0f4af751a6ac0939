// JSON codecs of BoxExternalRun, the record of one PackingSolver box run:
// its layout, runtime and limit, the executable's revision and digests and
// how the run treated support, objective and mode. Keys that name no field
// are skipped (the nested BoxResult still refuses its own unknown keys).
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "nesting_types/boxes/box_external_run.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/boxes/box_result_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<BoxExternalRun> {
  static constexpr std::string_view descriptor = "struct BoxExternalRun";
  static constexpr std::string_view null_text = kResultNullText;  // a result document
  static constexpr auto fields = std::tuple{
      required<Record<BoxResult>>("result", &BoxExternalRun::result),
      required<U64>("runtime_ms", &BoxExternalRun::runtime_ms),
      required<U64>("time_limit_seconds", &BoxExternalRun::time_limit_seconds),
      defaulted<Bool>("time_limit_reached", &BoxExternalRun::time_limit_reached),
      required<Str>("upstream_commit", &BoxExternalRun::upstream_commit),
      required<Str>("executable_sha256", &BoxExternalRun::executable_sha256),
      required<Str>("certificate_sha256", &BoxExternalRun::certificate_sha256),
      required<Str>("support_semantics", &BoxExternalRun::support_semantics),
      defaulted<Str>("native_objective", &BoxExternalRun::native_objective),
      defaulted<Str>("optimization_mode", &BoxExternalRun::optimization_mode),
  };
};

}  // namespace nesting::json

namespace nesting {

// Reads the optional record at the reader's position: null gives none, an
// object or array the record; another value fails as an invalid type.
[[nodiscard]] inline JsonResult<std::optional<BoxExternalRun>> deserialize_box_external_run(json::JsonReader& reader) {
  return json::read<std::optional<BoxExternalRun>>(reader);
}
// Value form: an object with the 10 keys (`result` in its value form).
inline nlohmann::json box_external_run_to_value(const BoxExternalRun& run) { return json::to_tree<BoxExternalRun>(run); }

}  // namespace nesting

// Compiled once, in box_external_run_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<BoxExternalRun>;
}  // namespace nesting::json
