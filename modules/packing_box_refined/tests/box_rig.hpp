// A box search rig for the tests of the physical layer and the engine hooks:
// a problem made from the given parameters, the state of its identity
// program as the decoder packs it, and the physical context around both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "packing_box/program.hpp"
#include "physical.hpp"

namespace nesting::refined_fixture {

struct Rig {
  std::unique_ptr<BoxRefinedProblem> problem;
  std::unique_ptr<PhysicalBoxContext> context;
  BoxState state;
};

// The node limit of the native rebuild is left at the context's own value
// when none is given.
inline Rig make_rig(BoxRefinedProblemParameters parameters, std::optional<std::uint64_t> node_limit = std::nullopt) {
  Rig s;
  s.problem = std::move(*make_box_refined_problem(std::move(parameters)));
  const BoxProgram program = identity_box_program(s.problem->project());
  s.state = BoxState{program, decode_box_program_cached(*s.problem, program)};
  s.context = std::make_unique<PhysicalBoxContext>(*s.problem, s.state);
  if (node_limit) s.context->native_node_limit.store(*node_limit);
  return s;
}

}  // namespace nesting::refined_fixture
