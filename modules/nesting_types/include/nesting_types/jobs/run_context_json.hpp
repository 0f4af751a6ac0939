// JSON codecs of the run context document: family, the project held as a
// JSON tree (written with its keys sorted, read back without checking it
// against a project format), the algorithm as free text and the optional
// time limit in seconds. Also the reply of the "run_context" command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "nesting_types/jobs/run_context.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<RunContext> {
  using C = RunContext;
  static constexpr std::string_view descriptor = "struct RunContext";
  static constexpr auto fields = std::tuple{
      required<Enum<ProjectFamily>>("family", &C::family),
      required<Free>("project", &C::project),
      required<Str>("algorithm", &C::algorithm),
      optional<U64>("time_limit_seconds", &C::time_limit_seconds),
  };
};

}  // namespace nesting::json

// Compiled once, in run_context_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<RunContext>;
}  // namespace nesting::json
