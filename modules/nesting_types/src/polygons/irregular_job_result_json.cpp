// Polygon job result codecs: thin entries over the descriptions in
// irregular_job_result.hpp.
#include "nesting_types/polygons/irregular_job_result_json.hpp"

namespace nesting {

using json::Record;

void serialize_irregular_packing_solver_run(json::JsonWriter& writer,
                                            const std::optional<IrregularPackingSolverRun>& run) {
  writer.key("packing_solver");
  json::Opt<Record<IrregularPackingSolverRun>>::write(writer, run);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<IrregularPackingSolverRun>;
template struct Record<IrregularSolveJobResult>;
}  // namespace nesting::json
