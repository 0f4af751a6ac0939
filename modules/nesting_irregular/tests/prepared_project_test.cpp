// Tests of the prepared polygon project: it holds what the separate
// preparation steps produce, fails as geometry preparation does, and the
// metrics and drawing made from it equal those of the project entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/prepared_project.hpp"
#include "nesting_irregular/svg.hpp"

namespace nesting {
namespace {

using namespace irregular_fixture;

TEST(IrregularPreparedProject, HoldsTheProjectItsGeometryAndItsInstances) {
  IrregularNestingProject p = project();
  p.parts[0].allowed_orientations = {{5, 90000}, {1, 0}};
  const auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared) << describe(prepared.error());
  EXPECT_EQ(prepared->project().id, p.id);
  EXPECT_EQ(prepared->project().parts, p.parts);
  EXPECT_EQ(prepared->instances(), expand_irregular_part_instances(p));

  const auto geometry = prepare_irregular_geometry(p);
  ASSERT_TRUE(geometry);
  ASSERT_EQ(prepared->geometry().parts.size(), geometry->parts.size());
  for (std::size_t i = 0; i < geometry->parts.size(); ++i) {
    const PreparedPartType& got = prepared->geometry().parts[i];
    const PreparedPartType& want = geometry->parts[i];
    EXPECT_EQ(got.part_id, want.part_id);
    EXPECT_EQ(got.part_type_index, want.part_type_index);
    EXPECT_EQ(got.normalized.polygon, want.normalized.polygon);
    ASSERT_EQ(got.orientations.size(), want.orientations.size());
    for (std::size_t k = 0; k < want.orientations.size(); ++k) {
      EXPECT_EQ(got.orientations[k].orientation_id, want.orientations[k].orientation_id);
      EXPECT_EQ(got.orientations[k].polygon, want.orientations[k].polygon);
      EXPECT_EQ(got.orientations[k].bounds, want.orientations[k].bounds);
    }
  }

  // Later edits of the caller's project do not reach the prepared one, and
  // copies share one set of contents.
  p.parts.clear();
  const PreparedIrregularProject copy = *prepared;
  EXPECT_EQ(copy.project().parts.size(), 2u);
  EXPECT_EQ(&copy.geometry(), &prepared->geometry());
}

TEST(IrregularPreparedProject, FailsAsGeometryPreparationDoes) {
  IrregularNestingProject p = project();
  p.unit = "";
  p.parts[1].allowed_orientations = {{7, 45000}};
  const auto prepared = prepare_irregular_project(p);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), prepare_irregular_geometry(p).error());
  EXPECT_EQ(prepared.error().kind, IrregularGeometryError::Kind::InvalidProject);
  EXPECT_EQ(prepared.error().messages.size(), 2u);  // every validation message, not the first alone
}

TEST(IrregularPreparedProject, MetricsAndDrawingEqualThoseOfTheProjectEntries) {
  const IrregularNestingProject p = project();
  const auto prepared = prepare_irregular_project(p);
  ASSERT_TRUE(prepared);

  IrregularSolveResult valid = valid_result();
  IrregularSolveResult overlapping = valid_result();
  overlapping.sheets[0].placements[1].translation.x -= 1;
  IrregularSolveResult unknown_stock = valid_result();
  unknown_stock.sheets[1].stock_type_id = "S-none";
  for (const IrregularSolveResult* r : {&valid, &overlapping, &unknown_stock}) {
    EXPECT_EQ(compute_irregular_metrics(*prepared, r->sheets), compute_irregular_metrics(p, r->sheets));
    EXPECT_EQ(render_irregular_svg(*prepared, *r), render_irregular_svg(p, *r));
  }
  EXPECT_TRUE(render_irregular_svg(*prepared, valid));
  EXPECT_FALSE(render_irregular_svg(*prepared, overlapping));
}

}  // namespace
}  // namespace nesting
