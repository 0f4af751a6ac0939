// The SVG export of a selected-algorithm job's stored or in-memory run.
#include "nesting_service/selected_svg_export.hpp"

#include "nesting_core/svg.hpp"
#include "nesting_common/text.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_irregular/svg.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/boxes/box_result_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/polygons/irregular_solve_result_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"
#include "packing_box/svg.hpp"

namespace nesting {
namespace {

using Export = std::expected<std::string, std::string>;

// Reads the project, then the result (so a run whose two trees are both
// unreadable reports the project's error), and hands both to `draw`.
template <class ReadProject, class ReadResult, class Draw>
Export read_and_draw(const SelectedRun& run, ReadProject read_project, ReadResult read_result, Draw draw) {
  // The readers put their failure text in the error's message field, and only that text is passed
  // on, because Export carries a plain string as its error.
  auto project = read_project(run.project);
  if (!project) return std::unexpected(std::move(project.error().message));
  auto result = read_result(run.solution);
  if (!result) return std::unexpected(std::move(result.error().message));
  // Both trees are locals of this call, so draw has to return finished text and must not keep
  // references to either one.
  return draw(*project, *result);
}

Export draw_rectangles(const SelectedRun& run) {
  return read_and_draw(run, deserialize_nesting_project_wire_from_value, deserialize_solve_result_wire_from_value,
                       [](const NestingProjectWire& project, const SolveResultWire& result) -> Export {
                         // A rectangle layout is checked against its project before drawing, so
                         // one that does not fit yields the joined validation errors and no SVG.
                         const ValidationReport report = validate_nesting_result(project, result);
                         if (!report.valid) return std::unexpected(join_messages(report.errors));
                         return render_nesting_svg(project, result);
                       });
}

Export draw_polygons(const SelectedRun& run) {
  return read_and_draw(run, deserialize_irregular_nesting_project_from_value,
                       deserialize_irregular_solve_result_from_value,
                       [](const IrregularNestingProject& project, const IrregularSolveResult& result) -> Export {
                         auto svg = render_irregular_svg(project, result);
                         // No separate validation call is made for polygons: the renderer can
                         // refuse by itself, and describe turns its error into text.
                         if (!svg) return std::unexpected(describe(svg.error()));
                         return std::move(*svg);
                       });
}

Export draw_boxes(const SelectedRun& run) {
  // The renderer is passed as draw without a wrapper, so its parameters must accept the two parsed
  // trees and its return value must convert to Export.
  return read_and_draw(run, deserialize_box_project_from_value, deserialize_box_result_from_value, render_box_svg);
}

}  // namespace

Export selected_result_for_svg_export(const SelectedJobService& service, std::string_view job_id) {
  auto run = selected_job_service_result(service, job_id);
  if (!run) return std::unexpected(describe(run.error()));
  // Two levels are unwrapped: the outer one fails when the lookup does, while an empty inner one
  // means the lookup worked but holds no run to draw.
  if (!*run) return std::unexpected(std::string("Result is not ready"));
  // The family decides which pair of readers parses the trees, so a new family needs its own case;
  // without one it ends at the not-ready text below.
  switch ((*run)->family) {
    case ProjectFamily::Rectangles:
      return draw_rectangles(**run);
    case ProjectFamily::Boxes:
      return draw_boxes(**run);
    case ProjectFamily::Polygons:
      return draw_polygons(**run);
  }
  return std::unexpected(std::string("Result is not ready"));  // no other family exists
}

}  // namespace nesting
