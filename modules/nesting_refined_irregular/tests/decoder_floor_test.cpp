// The solve never ends worse than the contact decoder's layout of the same
// order when that decode finishes within the limit, and it fails only when
// no road has a validated layout, saying which limit ran out: generated
// polygon orders of the three Random Factory presets under a short limit,
// on both roads, against the decoder run alone. The tests hold the solver
// clock and let the deadline come at a step of the solve they choose.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "nesting_common/solver_clock.hpp"
#include "nesting_irregular/contact_decoder.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/result_validation.hpp"
#include "nesting_refined_irregular/solve.hpp"

namespace nesting {
namespace {

IrregularNestingProject generated(RandomFactoryPreset preset) {
  IrregularRandomFactoryOptions options;
  options.preset = preset;
  options.seed = 1;
  auto project = generate_random_polygon_project(options);
  EXPECT_TRUE(project.has_value());
  return project ? *project : IrregularNestingProject{};
}

// When the deadline comes in a solve with a 1.5 s limit on a held clock.
enum class DeadlineAt {
  FullDecodeEnded,    // once the contact decoder's own decode has ended
  FullDecodePlacing,  // while that decode has placed a part and goes on
};

std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve_within(const IrregularNestingProject& project,
                                                                           bool layout_only, DeadlineAt at) {
  SolverClockHold clock;
  const SolverClock::time_point deadline = clock.now() + std::chrono::milliseconds(1500);
  IrregularRefinedRequest request;
  request.project = project;
  request.profile = SolveProfile::Quick;
  request.seed = 1;
  request.layout_only = layout_only;
  request.stop.deadline = deadline;
  request.activity = [&clock, deadline, at](const IrregularSearchActivity& a) {
    if (!a.contact_decode_full) return;
    const bool now = at == DeadlineAt::FullDecodeEnded
                         ? a.contact_decode == ContactDecodeState::Finished ||
                               a.contact_decode == ContactDecodeState::Stopped
                         : a.contact_decode == ContactDecodeState::Running && a.contact_parts_placed >= 1;
    if (now) clock.advance_to(deadline);
  };
  return solve_refined_irregular(std::move(request));
}

// True when `a` places fewer parts than `b`, or as many on more sheets.
bool worse_than(const IrregularSolveMetrics& a, const IrregularSolveMetrics& b) {
  return a.placed_part_count < b.placed_part_count ||
         (a.placed_part_count == b.placed_part_count && a.used_sheet_count > b.used_sheet_count);
}

// The contact decode finishes before the deadline (the medium order's
// budgeted baseline places nothing): both roads return a validated layout
// no worse than the decoder's, on the native road even though its
// construction has not finished by the deadline.
TEST(DecoderFloor, ShortLimitLayoutsAreNoWorseThanTheContactDecoders) {
  for (RandomFactoryPreset preset : {RandomFactoryPreset::Small, RandomFactoryPreset::Medium}) {
    const IrregularNestingProject project = generated(preset);
    IrregularContactRunParameters contact;
    contact.project = project;
    auto decoded = decode_irregular_layout(contact);
    ASSERT_TRUE(decoded.has_value());
    for (bool layout_only : {false, true}) {
      const std::string what = project.id + (layout_only ? " layout road" : " native road");
      auto out = solve_within(project, layout_only, DeadlineAt::FullDecodeEnded);
      ASSERT_TRUE(out.has_value()) << what << ": " << out.error().message;
      EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid) << what;
      EXPECT_FALSE(worse_than(out->refined.result.metrics, decoded->result.metrics))
          << what << ": " << out->refined.result.metrics.used_sheet_count << " sheets against the decoder's "
          << decoded->result.metrics.used_sheet_count;
    }
  }
}

// The deadline comes while the contact decode of the large order is still
// placing: a road returns a validated layout (the layout road's budgeted
// baseline, or a native search's), or fails naming the time limit, never
// the work limit nor the order.
TEST(DecoderFloor, AnOrderNoRoadPlacesInTimeFailsNamingTheTimeLimit) {
  const IrregularNestingProject project = generated(RandomFactoryPreset::Large);
  for (bool layout_only : {false, true}) {
    const std::string what = project.id + (layout_only ? " layout road" : " native road");
    auto out = solve_within(project, layout_only, DeadlineAt::FullDecodePlacing);
    if (out) {
      EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid) << what;
      continue;
    }
    EXPECT_EQ(out.error().kind, IrregularRefinedError::Kind::NoValidatedLayout) << what << ": " << out.error().message;
    EXPECT_TRUE(out.error().message.ends_with("exhausted its time limit")) << what << ": " << out.error().message;
  }
}

}  // namespace
}  // namespace nesting
