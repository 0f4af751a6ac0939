// The solve never ends worse than the contact decoder's layout of the same
// order when that decode finishes within the limit, and it fails only when
// no road has a validated layout, saying which limit ran out: generated
// polygon orders of the three Random Factory presets under a short limit,
// on both roads, against the decoder run alone. (Wall-clock bound: these
// tests run alone.)
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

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

std::expected<IrregularRefinedOutcome, IrregularRefinedError> solve_within(const IrregularNestingProject& project,
                                                                           bool layout_only,
                                                                           std::chrono::milliseconds limit) {
  IrregularRefinedRequest request;
  request.project = project;
  request.profile = SolveProfile::Quick;
  request.seed = 1;
  request.layout_only = layout_only;
  request.stop.deadline = std::chrono::steady_clock::now() + limit;
  return solve_refined_irregular(std::move(request));
}

// True when `a` places fewer parts than `b`, or as many on more sheets.
bool worse_than(const IrregularSolveMetrics& a, const IrregularSolveMetrics& b) {
  return a.placed_part_count < b.placed_part_count ||
         (a.placed_part_count == b.placed_part_count && a.used_sheet_count > b.used_sheet_count);
}

// The small and medium orders decode in well under the limit (the medium
// one's budgeted baseline places nothing): both roads return a validated
// layout no worse than the decoder's, on the native road even when its
// construction has not finished by the deadline. The promise holds only
// where the decode finishes within the limit inside the solve, so on a
// machine so busy that the decode alone takes half the limit the
// comparison is reported and not asserted; the layout is still validated.
TEST(DecoderFloor, ShortLimitLayoutsAreNoWorseThanTheContactDecoders) {
  constexpr auto limit = std::chrono::milliseconds(1500);
  for (RandomFactoryPreset preset : {RandomFactoryPreset::Small, RandomFactoryPreset::Medium}) {
    const IrregularNestingProject project = generated(preset);
    IrregularContactRunParameters contact;
    contact.project = project;
    const auto decode_start = std::chrono::steady_clock::now();
    auto decoded = decode_irregular_layout(contact);
    const auto decode_time = std::chrono::steady_clock::now() - decode_start;
    ASSERT_TRUE(decoded.has_value());
    const bool decode_within_limit = decode_time * 2 <= limit;
    for (bool layout_only : {false, true}) {
      const std::string what = project.id + (layout_only ? " layout road" : " native road");
      auto out = solve_within(project, layout_only, limit);
      ASSERT_TRUE(out.has_value()) << what << ": " << out.error().message;
      EXPECT_TRUE(validate_irregular_result(project, out->refined.result).valid) << what;
      if (!decode_within_limit) {
        std::cout << what << ": the decode alone took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(decode_time).count()
                  << " ms on this busy machine; the comparison with the decoder is not asserted\n";
        continue;
      }
      EXPECT_FALSE(worse_than(out->refined.result.metrics, decoded->result.metrics))
          << what << ": " << out->refined.result.metrics.used_sheet_count << " sheets against the decoder's "
          << decoded->result.metrics.used_sheet_count;
    }
  }
}

// The large order's contact decode takes longer than the limit: a road
// returns a validated layout, or fails naming the time limit, never the
// work limit nor the order.
TEST(DecoderFloor, AnOrderNoRoadPlacesInTimeFailsNamingTheTimeLimit) {
  const IrregularNestingProject project = generated(RandomFactoryPreset::Large);
  for (bool layout_only : {false, true}) {
    const std::string what = project.id + (layout_only ? " layout road" : " native road");
    auto out = solve_within(project, layout_only, std::chrono::milliseconds(1500));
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
