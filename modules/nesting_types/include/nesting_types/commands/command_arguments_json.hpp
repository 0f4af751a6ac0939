// Reading the arguments of the front end's commands from the call's JSON
// tree: the argument records (selected-run request, page queries, metadata
// change, import review request, Random Factory options, waste objective),
// the lookup of one named argument with the command layer's messages
// ("command {} missing required key {}", "invalid args `{}` for command
// `{}`: {}"), and the argument sets of the three submit commands.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "nesting_types/commands/random_factory_options.hpp"
#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_types/json/codec.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/json/record.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/polygons/geometry_import_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/polygons/random_factory_metadata_json.hpp"
#include "nesting_types/rectangles/reusable_waste_json.hpp"

namespace nesting::json {

template <>
struct JsonEnum<BoxRandomPreset> {
  static constexpr std::array<std::string_view, 4> names{"legacy", "mixed", "repeated", "small_parcels"};
};

template <>
struct JsonRecord<SelectedSolveRequest> {
  using R = SelectedSolveRequest;
  static constexpr std::string_view descriptor = "struct SelectedSolveRequest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      defaulted<U64>("time_limit_seconds", &R::time_limit_seconds),
      required<Enum<ProjectFamily>>("family", &R::family),
      required<Enum<SolverAlgorithm>>("algorithm", &R::algorithm),
      required<Str>("project_id", &R::project_id),
      required<Enum<SolveProfile>>("profile", &R::profile),
      required<U64>("seed", &R::seed),
  };
};

template <>
struct JsonRecord<ProjectQuery> {
  using R = ProjectQuery;
  static constexpr std::string_view descriptor = "struct ProjectQuery";
  static constexpr auto fields = std::tuple{
      defaulted<Str>("search", &R::search),
      defaulted<Bool>("archived", &R::archived),
      defaulted<U64>("offset", &R::offset),
      optional<U64>("limit", &R::limit),
      defaulted<Str>("sort", &R::sort),
  };
};

template <>
struct JsonRecord<RunQuery> {
  using R = RunQuery;
  static constexpr std::string_view descriptor = "struct RunQuery";
  static constexpr auto fields = std::tuple{
      optional<Str>("job_id", &R::job_id),
      optional<Str>("project_id", &R::project_id),
      defaulted<Bool>("active_only", &R::active_only),
      defaulted<U64>("offset", &R::offset),
      optional<U64>("limit", &R::limit),
  };
};

template <>
struct JsonRecord<ProjectMetadataChange> {
  using R = ProjectMetadataChange;
  static constexpr std::string_view descriptor = "struct ProjectMetadataChange";
  static constexpr auto fields = std::tuple{
      optional<Str>("name", &R::name),
      optional<Bool>("archived", &R::archived),
  };
};

template <>
struct JsonRecord<GeometryImportReviewRequest> {
  using R = GeometryImportReviewRequest;
  static constexpr std::string_view descriptor = "struct GeometryImportReviewRequest";
  static constexpr auto fields = std::tuple{
      required<Enum<ImportFormat>>("format", &R::format),
      required<Str>("content", &R::content),
      required<Record<CoordinateScale>>("coordinate_scale", &R::coordinate_scale),
  };
};

template <>
struct JsonRecord<RandomOptions> {
  using R = RandomOptions;
  static constexpr std::string_view descriptor = "struct RandomOptions";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      required<U32>("seed", &R::seed),
      required<Usize>("item_count", &R::item_count),
      required<Record<Dimensions>>("container", &R::container),
      defaulted<Enum<BoxRandomPreset>>("scenario", &R::scenario),
      optional<Usize>("type_count", &R::type_count),
      optional<Enum<EntranceFace>>("entrance", &R::entrance),
  };
};

template <>
struct JsonRecord<IrregularRandomFactoryOptions> {
  using R = IrregularRandomFactoryOptions;
  static constexpr std::string_view descriptor = "struct IrregularRandomFactoryOptions";
  static constexpr auto fields = std::tuple{
      defaulted<Enum<RandomFactoryPreset>>("preset", &R::preset),
      defaulted<U64>("seed", &R::seed),
      optional_trailing<U64>("stock_width", &R::stock_width),
      optional_trailing<U64>("stock_height", &R::stock_height),
      optional_trailing<Usize>("part_type_count", &R::part_type_count),
      optional_trailing<U32>("quantity_min", &R::quantity_min),
      optional_trailing<U32>("quantity_max", &R::quantity_max),
      optional_trailing<U8>("concave_percent", &R::concave_percent),
      optional_trailing<U64>("minimum_part_size", &R::minimum_part_size),
      optional_trailing<U64>("maximum_part_size", &R::maximum_part_size),
  };
};

}  // namespace nesting::json

namespace nesting {

// "command {} missing required key {}"
std::string missing_argument_message(std::string_view command, std::string_view argument);
// "invalid args `{}` for command `{}`: {}"
std::string invalid_argument_message(std::string_view argument, std::string_view command, std::string_view message);

// Reads the required argument `name` of a call with the codec C. A call
// without the member fails with the missing-key message; a value the codec
// refuses (null included) with the invalid-args message.
template <json::Codec C>
[[nodiscard]] JsonResult<typename C::value_type> read_argument(const nlohmann::json& call, std::string_view command,
                                                               std::string_view name) {
  const nlohmann::json* member = nullptr;
  if (call.is_object()) {
    auto it = call.find(std::string(name));
    if (it != call.end()) member = &*it;
  }
  if (!member) return std::unexpected(JsonError{missing_argument_message(command, name)});
  auto v = json::from_tree_with<C>(nlohmann::json(*member));
  if (!v) return std::unexpected(JsonError{invalid_argument_message(name, command, v.error().message)});
  return v;
}

// The argument sets of the submit commands, read in the order the front end
// passes them; the first failing argument ends the reading.
[[nodiscard]] JsonResult<SubmitJobArguments> read_submit_job_arguments(const nlohmann::json& call);
[[nodiscard]] JsonResult<SubmitIrregularJobArguments> read_submit_irregular_job_arguments(const nlohmann::json& call);
[[nodiscard]] JsonResult<SubmitBoxJobArguments> read_submit_box_job_arguments(const nlohmann::json& call);

// Reads an optional argument: missing or null is absent.
template <json::Codec C>
[[nodiscard]] JsonResult<std::optional<typename C::value_type>> read_optional_argument(const nlohmann::json& call,
                                                                                       std::string_view command,
                                                                                       std::string_view name) {
  if (!call.is_object()) return std::optional<typename C::value_type>{};
  auto it = call.find(std::string(name));
  if (it == call.end() || it->is_null()) return std::optional<typename C::value_type>{};
  auto v = json::from_tree_with<C>(nlohmann::json(*it));
  if (!v) return std::unexpected(JsonError{invalid_argument_message(name, command, v.error().message)});
  return std::optional<typename C::value_type>(std::move(*v));
}

}  // namespace nesting

// Compiled once, in command_arguments_json.cpp; users of this header only link to them.
namespace nesting::json {
extern template struct Record<SelectedSolveRequest>;
extern template struct Record<ProjectQuery>;
extern template struct Record<RunQuery>;
extern template struct Record<ProjectMetadataChange>;
extern template struct Record<GeometryImportReviewRequest>;
extern template struct Record<RandomOptions>;
extern template struct Record<IrregularRandomFactoryOptions>;
}  // namespace nesting::json
