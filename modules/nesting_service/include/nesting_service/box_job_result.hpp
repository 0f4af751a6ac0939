// The stored outcome of a box job: the output of its Refined box run and,
// when a PackingSolver comparison was requested, that run's record or the
// text of its failure. Plain record; its codecs are in types/box_job_result.hpp.
#pragma once

#include <optional>
#include <string>

#include "nesting_core/box_job_result.hpp"

namespace nesting {

struct BoxJobResult {
  PackingOutput output;
  std::optional<BoxExternalRun> packing_solver;
  std::optional<std::string> packing_solver_error;
  bool operator==(const BoxJobResult&) const = default;
};

}  // namespace nesting
