// Command argument readers over the argument records' field tables, and the
// argument sets of the submit commands.
#include "nesting_types/commands/command_arguments_json.hpp"

namespace nesting {

// For the command submit_job and the argument seed this gives "command submit_job missing required
// key seed".
std::string missing_argument_message(std::string_view command, std::string_view argument) {
  return "command " + std::string(command) + " missing required key " + std::string(argument);
}

// The argument comes first in the parameters and in the text, the reverse of
// missing_argument_message. All three are string views, so swapped arguments would still compile.
std::string invalid_argument_message(std::string_view argument, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) + "`: " +
         std::string(message);
}

namespace {
// Reads one argument into `out`; returns false and keeps the error on failure.
template <json::Codec C, class T>
bool take(const nlohmann::json& call, std::string_view command, std::string_view name, T& out,
          std::optional<JsonError>& error) {
  // The first error sticks. Once `error` is set, later calls return without reading, so a run of
  // take calls needs no test in between and reports the earliest failure in call order.
  if (error) return false;
  auto v = read_argument<C>(call, command, name);
  if (!v) {
    error = std::move(v.error());
    return false;
  }
  out = std::move(*v);
  return true;
}
// Like take, but an argument that was left out gives `absent`. T is deduced from both `out` and
// `absent`, so their types must match exactly: that is why callers spell std::uint64_t{0}, as a
// plain 0 would deduce int and not compile.
template <json::Codec C, class T>
bool take_optional(const nlohmann::json& call, std::string_view command, std::string_view name, T& out,
                   const T& absent, std::optional<JsonError>& error) {
  if (error) return false;
  auto v = read_optional_argument<C>(call, command, name);
  if (!v) {
    error = std::move(v.error());
    return false;
  }
  // From here on an omitted argument looks the same as one sent with the value of `absent`; a time
  // limit of 0 and no time limit give equal records.
  out = v->value_or(absent);
  return true;
}
}  // namespace

// The results of the take calls are ignored on purpose, because `e` gathers the outcome and is
// tested once at the end. The order of the calls decides which error is reported: if both
// projectId and seed are bad, the caller hears about projectId. On failure the partly filled
// record is dropped.
JsonResult<SubmitJobArguments> read_submit_job_arguments(const nlohmann::json& call) {
  constexpr std::string_view cmd = "submit_job";
  SubmitJobArguments a;
  std::optional<JsonError> e;
  take<json::Str>(call, cmd, "projectId", a.project_id, e);
  take<json::Enum<SolveProfile>>(call, cmd, "profile", a.profile, e);
  take<json::U64>(call, cmd, "seed", a.seed, e);
  // Read with take, so the key is required even when no remnants are used; the caller then sends
  // an empty list.
  take<json::Vec<json::Str>>(call, cmd, "remnantIds", a.remnant_ids, e);
  take<json::Record<WasteOptimization>>(call, cmd, "wasteOptimization", a.waste_optimization, e);
  take_optional<json::U64>(call, cmd, "timeLimitSeconds", a.time_limit_seconds, std::uint64_t{0}, e);
  if (e) return std::unexpected(std::move(*e));
  return a;
}

// Shares the scheme of read_submit_job_arguments, but asks for neither remnants nor waste
// settings, so those keys are not looked at here.
JsonResult<SubmitIrregularJobArguments> read_submit_irregular_job_arguments(const nlohmann::json& call) {
  constexpr std::string_view cmd = "submit_irregular_job";
  SubmitIrregularJobArguments a;
  std::optional<JsonError> e;
  take<json::Str>(call, cmd, "projectId", a.project_id, e);
  take<json::Enum<SolveProfile>>(call, cmd, "profile", a.profile, e);
  take<json::U64>(call, cmd, "seed", a.seed, e);
  take_optional<json::U64>(call, cmd, "timeLimitSeconds", a.time_limit_seconds, std::uint64_t{0}, e);
  if (e) return std::unexpected(std::move(*e));
  return a;
}

JsonResult<SubmitBoxJobArguments> read_submit_box_job_arguments(const nlohmann::json& call) {
  constexpr std::string_view cmd = "submit_box_job";
  SubmitBoxJobArguments a;
  std::optional<JsonError> e;
  take<json::Str>(call, cmd, "projectId", a.project_id, e);
  take<json::Enum<SolveProfile>>(call, cmd, "profile", a.profile, e);
  take<json::U64>(call, cmd, "seed", a.seed, e);
  // Leaving the key out means no comparison; a value that is present but not a boolean is still an
  // error.
  take_optional<json::Bool>(call, cmd, "comparePackingSolver", a.compare_packing_solver, false, e);
  take_optional<json::U64>(call, cmd, "timeLimitSeconds", a.time_limit_seconds, std::uint64_t{0}, e);
  if (e) return std::unexpected(std::move(*e));
  return a;
}

}  // namespace nesting

// The record codecs of the descriptions in the header, instantiated once for
// the whole library; callers see only their declarations.
#include "nesting_types/json/record_impl.hpp"

namespace nesting::json {
template struct Record<SelectedSolveRequest>;
template struct Record<ProjectQuery>;
template struct Record<RunQuery>;
template struct Record<ProjectMetadataChange>;
template struct Record<GeometryImportReviewRequest>;
template struct Record<RandomOptions>;
template struct Record<IrregularRandomFactoryOptions>;
}  // namespace nesting::json
