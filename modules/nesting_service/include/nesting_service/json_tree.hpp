// Documents held as JSON trees: the project copy of a run context and the
// project, solution, analysis and external members of a selected run. A tree
// keeps object keys in ascending byte order and is written with them in that
// order (json::write_json_tree: compact, floats in shortest round-trip form,
// non-finite floats as null). This header gathers what the flows need beside
// the record codecs' own tree conversions: reading text into a tree, the
// element conversions, the external-run tree of a
// rectangle PackingSolver run and the analysis of a selected rectangle run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/boxes/box_result.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/polygons/irregular_packing_analysis.hpp"
#include "nesting_types/polygons/irregular_solve_result.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/json/error.hpp"
#include "nesting_types/rectangles/rectangle_external_run.hpp"

namespace nesting {

// Reads one whole JSON text into a tree: the depth limit of the documents
// holds (127 nested levels), a key repeated in one object keeps the later
// value, and only whitespace may follow.
[[nodiscard]] JsonResult<nlohmann::json> parse_json_tree(std::string_view text);

// Element conversions.
nlohmann::json string_list_to_value(const std::vector<std::string>& strings);
nlohmann::json string_value_from_str(std::string_view text);

// The "external" tree of a rectangle PackingSolver run, members
// certificate_sha256, engine ("packingsolver_rectangle"), executable_sha256,
// material_partitioning, runtime_ms, runtime_target, time_limit_reached,
// time_limit_seconds (a float, or null without a deadline), upstream_commit.
nlohmann::json rectangle_external_run_to_value(const RectangleExternalRun& run);

// The limits a selected run's "external" tree reports, read where present.
// time_limit_seconds is accepted as a non-negative integer (box and polygon
// runs) or as the non-negative float the rectangle run writes, so the value
// written is the value read; other kinds and members are ignored.
struct ExternalRunLimits {
  std::optional<double> time_limit_seconds;
  std::optional<bool> time_limit_reached;
  bool operator==(const ExternalRunLimits&) const = default;
};
ExternalRunLimits read_external_run_limits(const std::optional<nlohmann::json>& external);

// The analysis of a selected rectangle run: reads a SolveResultWire from a
// copy of the solution tree (the tree itself is not changed), computes the
// reusable-waste metrics of its sheets with minimum width and height 0 and
// returns {"waste": those metrics}. A reader failure gives its message.
[[nodiscard]] JsonResult<nlohmann::json> selected_rectangle_analysis_value(const NestingProjectWire& project,
                                                                           const nlohmann::json& solution);

}  // namespace nesting
