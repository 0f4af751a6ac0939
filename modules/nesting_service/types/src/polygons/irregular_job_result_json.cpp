// Polygon job result codecs: thin entries over the descriptions in
// irregular_job_result.hpp.
#include "nesting_types/polygons/irregular_job_result_json.hpp"

namespace nesting {

using json::Record;

std::string write_irregular_solve_job_result_json(const IrregularSolveJobResult& result) {
  return json::write_document<Record<IrregularSolveJobResult>>(result);
}

JsonResult<IrregularSolveJobResult> parse_irregular_solve_job_result_json(std::string_view text) {
  return json::parse_document<Record<IrregularSolveJobResult>>(text);
}

void serialize_irregular_packing_solver_run(json::JsonWriter& writer,
                                            const std::optional<IrregularPackingSolverRun>& run) {
  writer.key("packing_solver");
  json::Opt<Record<IrregularPackingSolverRun>>::write(writer, run);
}

JsonResult<std::optional<IrregularPackingSolverRun>> deserialize_irregular_packing_solver_run(
    json::JsonReader& reader) {
  return json::read_with<json::Opt<Record<IrregularPackingSolverRun>>>(reader);
}

nlohmann::json irregular_packing_solver_run_to_value(const IrregularPackingSolverRun& run) {
  return Record<IrregularPackingSolverRun>::to_value(run);
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<IrregularPackingSolverRun>;
template struct Record<IrregularSolveJobResult>;
}  // namespace nesting::json
