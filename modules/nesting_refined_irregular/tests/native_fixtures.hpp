// Native problems for the native tests: the layout problem of a small
// polygon order with its native instance document, context and portfolio,
// and a native state taken from the layout problem's baseline.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fixtures.hpp"
#include "native/evaluation.hpp"
#include "native/instance.hpp"
#include "native/native_problem.hpp"

namespace nesting::poly_refined::test {

inline std::string document_text(const IrregularNestingProject& project) {
  auto document = build_native_instance_json(project);
  if (!document) return {};
  return native_instance_text(*document).value_or(std::string{});
}

inline std::unique_ptr<IrregularNativeProblem> native_problem(IrregularNestingProject project,
                                                              SolveProfile profile = SolveProfile::Quick,
                                                              LayoutProblemParameters extra = {},
                                                              std::optional<Clock::time_point> deadline = {}) {
  auto layout = build(std::move(project), std::move(extra));
  if (!layout) return nullptr;
  std::string text = document_text(layout->project());
  auto context = create_exact_native_polygon_instance(text);
  if (!context) return nullptr;
  auto flags = classify_native_portfolio(*context);
  if (!flags) return nullptr;
  return build_irregular_native_problem(
      NativeProblemParameters{std::move(layout), std::move(text), std::move(*context), *flags, profile, deadline});
}

// The baseline layout of the problem as a native state.
inline std::optional<IrregularNativeState> baseline_state(const IrregularNativeProblem& p) {
  return native_state_from_layout(p, p.layout->baseline->result);
}

}  // namespace nesting::poly_refined::test
