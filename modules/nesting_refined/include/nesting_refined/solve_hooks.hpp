// The two hooks a caller hands the Refined rectangle solve through its
// request: the progress sink and the optional native repair service. The
// layout problem they are called with is the solve's own; callers outside
// the module read only its project.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nesting_core/budget.hpp"
#include "nesting_refined/layout_state.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"

namespace nesting::rect_refined {

class LayoutProblem;

// The project a layout problem was built from (with any remnant stock the
// job appended): what a native repair service solves again.
const NestingProjectWire& layout_problem_project(const LayoutProblem& problem);

// Called with imported candidates, evaluate calls, cache hits, decoder
// evaluations and feasible evaluations, in that order.
using ProgressSink = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)>;

// The optional native repair service that the repair operator may consult
// once per problem. Implementations must not throw.
class NativeRepairProvider {
 public:
  virtual ~NativeRepairProvider() = default;
  [[nodiscard]] virtual std::expected<CandidateLayout, std::string> run_native_repair(
      const LayoutProblem& problem, std::chrono::milliseconds allowance,
      const std::shared_ptr<const std::atomic<bool>>& cancel, std::string_view operator_name) const = 0;
};

}  // namespace nesting::rect_refined
