// JSON codecs of the job snapshot document: the stored snapshot, the reply
// of the job commands and the "snapshot" of run history items. Fourteen keys
// in fixed order; waste_optimization and remnant_ids have defaults, the
// three nullable keys read null when absent.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"

namespace nesting::json {

template <>
struct JsonRecord<JobSnapshot> {
  using S = JobSnapshot;
  static constexpr std::string_view descriptor = "struct JobSnapshot";
  static constexpr auto fields = std::tuple{
      required<Str>("id", &S::id),
      required<Str>("project_id", &S::project_id),
      required<Enum<JobStatus>>("status", &S::status),
      required<Enum<SolveProfile>>("profile", &S::profile),
      required<U64>("seed", &S::seed),
      defaulted<Record<WasteOptimization>>("waste_optimization", &S::waste_optimization,
                                           &stored_default_waste_optimization),
      defaulted<Vec<Str>>("remnant_ids", &S::remnant_ids),
      required<U64>("submitted_at_ms", &S::submitted_at_ms),
      optional<U64>("started_at_ms", &S::started_at_ms),
      optional<U64>("finished_at_ms", &S::finished_at_ms),
      required<Usize>("decoder_evaluations", &S::decoder_evaluations),
      required<Usize>("feasible_evaluations", &S::feasible_evaluations),
      required<Bool>("result_available", &S::result_available),
      optional<Str>("error", &S::error),
  };
};

}  // namespace nesting::json

// Compiled once, in job_snapshot_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<JobSnapshot>;
}  // namespace nesting::json
