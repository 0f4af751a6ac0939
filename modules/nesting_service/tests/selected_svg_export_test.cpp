// The selected-algorithm job service's result reads and the SVG export of a
// selected job's run: where the run comes from (registry or stored row), the
// texts when there is none, reader messages, and that a layout the
// validator rejects is never drawn.
#include "nesting_service/selected_svg_export.hpp"

#include <gtest/gtest.h>

#include "nesting_core/decoder.hpp"
#include "nesting_core/svg.hpp"
#include "nesting_core/validation.hpp"
#include "nesting_irregular/metrics.hpp"
#include "nesting_irregular/svg.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/polygons/irregular_solve_result_json.hpp"
#include "packing_box/svg.hpp"
#include "packing_box/validation.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/boxes/box_result_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/rectangles/solve_result_json.hpp"
#include "store_test_util.hpp"

namespace nesting {
namespace {

using namespace store_test;

// Only these three fields are set; the rest keep the defaults of JobSnapshot. Stored rows and
// registered handles both take their snapshots from here, so the same id and status look alike in
// either place.
JobSnapshot selected_snapshot(std::string id, std::string project_id, JobStatus status) {
  JobSnapshot s;
  s.id = std::move(id);
  s.project_id = std::move(project_id);
  s.status = status;
  return s;
}

// A run can reach the service in two ways, and each has its helper: store_run writes a row of the
// store, register_job puts a handle into the service's registry. A test picks one or both and then
// asks the service, so the outcome shows which source was used.
class SelectedExport : public StoreFixture {
 protected:
  void SetUp() override {
    // The base has to open the store first, because the next statement takes its raw pointer.
    StoreFixture::SetUp();
    // The service shares the fixture's store without owning it.
    service_.shared = std::make_shared<SelectedJobServiceShared>(std::shared_ptr<Store>(store_.get(), [](Store*) {}));
    project_ = rect_project("p", {3, 2});
    ASSERT_TRUE(db_save_project(store(), project_, 1));
    // The layout comes from a real decoder so that the validator accepts it; tests that need a bad
    // layout change a copy. The ASSERT below guards the dereference, and a fatal failure in SetUp
    // keeps the test body from running.
    auto decoded = decode_rectangles(project_, DecoderKind::MaxRectsBssf);
    ASSERT_TRUE(decoded.has_value());
    layout_ = *decoded;
  }

  // Project and layout go in as JSON trees, not as typed values, which lets a test erase or add
  // keys before storing the run. The layout is a parameter so that a damaged copy can be wrapped
  // in the same way.
  SelectedRun rectangle_run(const SolveResultWire& layout) const {
    SelectedRun run;
    run.family = ProjectFamily::Rectangles;
    run.algorithm = SolverAlgorithm::MaxrectsBssf;
    run.project = nesting_project_to_value(project_);
    run.solution = solve_result_to_value(layout);
    return run;
  }

  // A null `run` stores a row without a result. The ASSERT returns from this helper only: on a
  // failed save the failure is recorded, but the calling test carries on.
  void store_run(const std::string& id, const SelectedRun* run, JobStatus status = JobStatus::Completed) {
    ASSERT_TRUE(db_upsert_selected_job(store(), ProjectFamily::Rectangles, selected_snapshot(id, "p", status), run));
  }

  std::shared_ptr<SelectedJobHandle> register_job(const std::string& id, JobStatus status,
                                                  std::optional<SelectedRun> result) {
    auto handle = std::make_shared<SelectedJobHandle>(selected_snapshot(id, "p", status), ProjectFamily::Rectangles);
    // The result is set before the handle enters the registry, so the registry never holds this
    // handle without the run the test meant it to have.
    handle->result = std::move(result);
    service_.shared->registry.insert(handle, kSelectedRegistryPruneAt);
    return handle;
  }

  // As a member of the derived fixture the service is destroyed before the base's store_, to which
  // it holds only a pointer that does not own it.
  SelectedJobService service_;
  NestingProjectWire project_;
  SolveResultWire layout_;
};

TEST_F(SelectedExport, DrawsAValidStoredRectangleRun) {
  const SelectedRun run = rectangle_run(layout_);
  store_run("selected-1", &run);
  auto svg = selected_result_for_svg_export(service_, "selected-1");
  ASSERT_TRUE(svg.has_value()) << svg.error();
  // The expected drawing is made from the typed values, while the service starts from the stored
  // JSON. They agree only if the way through the row loses nothing that the drawing uses.
  EXPECT_EQ(*svg, render_nesting_svg(project_, layout_));
}

TEST_F(SelectedExport, UnknownJobAndMissingRunHaveTheirTexts) {
  EXPECT_EQ(selected_result_for_svg_export(service_, "selected-404").error(), "job not found: selected-404");

  // A stored row without a result (an earlier process' failed job).
  store_run("selected-failed", nullptr, JobStatus::Failed);
  EXPECT_EQ(selected_result_for_svg_export(service_, "selected-failed").error(), "Result is not ready");

  // A job of this process that is still running has no run yet, even when
  // its row holds one from an earlier save.
  const SelectedRun run = rectangle_run(layout_);
  store_run("selected-running", &run, JobStatus::Running);
  // Row and registry now disagree: the row holds a drawable run, the handle has none. The answer
  // below therefore shows that the handle decides.
  register_job("selected-running", JobStatus::Running, std::nullopt);
  EXPECT_EQ(selected_result_for_svg_export(service_, "selected-running").error(), "Result is not ready");

  // Registered but never stored: the row check comes first.
  register_job("selected-ghost", JobStatus::Completed, run);
  // The handle carries a complete run, so nothing but the absent row can lead to this text.
  EXPECT_EQ(selected_result_for_svg_export(service_, "selected-ghost").error(), "job not found: selected-ghost");
}

TEST_F(SelectedExport, TheRunInMemoryWinsOverTheStoredRow) {
  // This row has no result and is not even completed, so a run that comes back can only be the
  // registered one.
  store_run("selected-2", nullptr, JobStatus::Running);
  const SelectedRun run = rectangle_run(layout_);
  register_job("selected-2", JobStatus::Completed, run);
  auto result = selected_job_service_result(service_, "selected-2");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, run);
  EXPECT_TRUE(selected_result_for_svg_export(service_, "selected-2").has_value());
}

TEST_F(SelectedExport, ReaderMessagesComeBackUnchanged) {
  SelectedRun run = rectangle_run(layout_);
  // Only the solution is damaged; the project tree stays readable, so the message must come from
  // reading the solution.
  run.solution.erase("metrics");
  store_run("selected-no-metrics", &run);
  EXPECT_EQ(selected_result_for_svg_export(service_, "selected-no-metrics").error(), "missing field `metrics`");

  // Both trees unreadable: the project is read first.
  run.project.erase("parts");
  // `run` still lacks "metrics" from the step above. Two messages are thus possible, and the one
  // for `parts` shows the order of reading.
  store_run("selected-both", &run);
  EXPECT_EQ(selected_result_for_svg_export(service_, "selected-both").error(), "missing field `parts`");

  // Keys a rectangle result does not define are skipped.
  SelectedRun extra = rectangle_run(layout_);
  extra.solution["surplus"] = 1;
  store_run("selected-extra", &extra);
  EXPECT_TRUE(selected_result_for_svg_export(service_, "selected-extra").has_value());
}

TEST_F(SelectedExport, ALayoutTheValidatorRejectsIsNotDrawn) {
  SolveResultWire broken = layout_;
  // The lines below index placements 0 and 1 without a bounds check, hence the required minimum of
  // two.
  ASSERT_GE(broken.sheets.at(0).placements.size(), 2u);
  // Move the second part onto the first and the first past the sheet edge.
  broken.sheets[0].placements[1].x = broken.sheets[0].placements[0].x;
  broken.sheets[0].placements[1].y = broken.sheets[0].placements[0].y;
  // This comes last because the second part has just taken over the first one's old x and y. Done
  // earlier, it would send both parts to x 1990.
  broken.sheets[0].placements[0].x = 1990;
  const ValidationReport report = validate_nesting_result(project_, broken);
  ASSERT_FALSE(report.valid);
  // With a single error the joined text would contain no separator, and the comparison at the end
  // would not cover how errors are strung together.
  ASSERT_GE(report.errors.size(), 2u);
  std::string joined;
  // The separator is added only once `joined` holds text: errors "a" and "b" give "a; b", with
  // nothing before the first or after the last.
  for (const auto& e : report.errors) joined += (joined.empty() ? "" : "; ") + e;

  const SelectedRun run = rectangle_run(broken);
  store_run("selected-broken", &run);
  auto svg = selected_result_for_svg_export(service_, "selected-broken");
  ASSERT_FALSE(svg.has_value());
  EXPECT_EQ(svg.error(), joined);
}

TEST_F(SelectedExport, StoreFailuresKeepTheStoreText) {
  const SelectedRun run = rectangle_run(layout_);
  store_run("selected-bad-row", &run);
  // A lone brace is incomplete JSON, so the failure arises when the row is read, before there is a
  // run to validate or draw. Only the prefix is compared below; what follows it is the parser's
  // detail.
  exec_sql(store(), "UPDATE selected_jobs SET result_json='{' WHERE id='selected-bad-row'");
  auto svg = selected_result_for_svg_export(service_, "selected-bad-row");
  ASSERT_FALSE(svg.has_value());
  EXPECT_TRUE(svg.error().starts_with("serialization error: ")) << svg.error();
}

// Even numbers are running and odd ones completed, so 64 jobs split into 32 and 32. All 64 are
// still there after the loop; inserting one more drops the 32 completed ones and leaves 32 + 1 =
// 33. Unfinished jobs stay, which is why job-0 is found and job-1 is not.
TEST_F(SelectedExport, RegistryDropsFinishedJobsOnceItIsFull) {
  for (int i = 0; i < 64; ++i)
    register_job("job-" + std::to_string(i), i % 2 ? JobStatus::Completed : JobStatus::Running, std::nullopt);
  EXPECT_EQ(service_.shared->registry.size(), 64u);
  register_job("job-new", JobStatus::Queued, std::nullopt);
  EXPECT_EQ(service_.shared->registry.size(), 33u);  // 32 running + the new one
  EXPECT_TRUE(service_.shared->registry.contains("job-0"));
  EXPECT_FALSE(service_.shared->registry.contains("job-1"));
}

// Box runs: three boxes side by side on the container floor.
class SelectedBoxExport : public SelectedExport {
 protected:
  void SetUp() override {
    // The base builds service_ on the store; the box project is then saved to that same store.
    SelectedExport::SetUp();
    box_ = box_project("b");
    box_.containers[0].cost_micros = 1000000;  // a valid order has a container cost
    ASSERT_TRUE(db_save_box_project(store(), box_, 1));
  }

  // Places one box per entry of `xs`, at y 0 and z 0, with the entry's index as its instance
  // number. A spacing of 10 passes the validator, while {0, 5, 20} makes the first two overlap.
  // finalize_box_layout also fills in the validation report that the tests read.
  BoxResult layout(std::vector<std::uint64_t> xs) const {
    PackedContainer container{"c", 0, {}};
    for (std::size_t i = 0; i < xs.size(); ++i)
      container.placements.push_back(BoxPlacement{ItemRef{"a", i}, BoxOrientation::Xyz, xs[i], 0, 0});
    return finalize_box_layout(box_, {container}, {}, "baseline");
  }

  // The solution is taken as JSON because one test stores a key that BoxResult has no member for.
  // The snapshot's project id "b" is the id of box_.
  void store_box_run(const std::string& id, nlohmann::json solution) {
    SelectedRun run;
    run.family = ProjectFamily::Boxes;
    run.algorithm = SolverAlgorithm::Baseline;
    run.project = box_project_to_value(box_);
    run.solution = std::move(solution);
    JobSnapshot snapshot = selected_snapshot(id, "b", JobStatus::Completed);
    ASSERT_TRUE(db_upsert_selected_job(store(), ProjectFamily::Boxes, snapshot, &run));
  }

  BoxProject box_;
};

TEST_F(SelectedBoxExport, DrawsAValidRunAndRefusesAnInvalidOne) {
  const BoxResult valid = layout({0, 10, 20});
  ASSERT_TRUE(valid.validation.valid) << (valid.validation.errors.empty() ? "" : valid.validation.errors[0]);
  store_box_run("selected-box", box_result_to_value(valid));
  auto svg = selected_result_for_svg_export(service_, "selected-box");
  ASSERT_TRUE(svg.has_value()) << svg.error();
  EXPECT_EQ(*svg, render_box_svg(box_, valid).value());

  // Overlapping boxes whose stored report claims validity are still refused
  // with the validator's own text.
  BoxResult overlapping = layout({0, 5, 20});
  overlapping.validation = valid.validation;
  // Calling the renderer directly supplies the expected message, so the test need not spell out
  // the validator's wording.
  const auto refused = render_box_svg(box_, overlapping);
  ASSERT_FALSE(refused.has_value());
  store_box_run("selected-box-overlap", box_result_to_value(overlapping));
  EXPECT_EQ(selected_result_for_svg_export(service_, "selected-box-overlap").error(), refused.error());
}

// Box results are read strictly, whereas the rectangle and polygon readers skip an unknown key.
// The list of accepted fields follows the prefix and is left out of the comparison.
TEST_F(SelectedBoxExport, ABoxResultRefusesKeysItDoesNotDefine) {
  nlohmann::json solution = box_result_to_value(layout({0, 10, 20}));
  solution["surplus"] = true;
  store_box_run("selected-box-extra", solution);
  const auto svg = selected_result_for_svg_export(service_, "selected-box-extra");
  ASSERT_FALSE(svg.has_value());
  EXPECT_TRUE(svg.error().starts_with("unknown field `surplus`, expected ")) << svg.error();
}

// Polygon runs: two triangles of the stored polygon project, 100 apart.
class SelectedPolygonExport : public SelectedExport {
 protected:
  void SetUp() override {
    SelectedExport::SetUp();
    polygons_ = polygon_project("q");
    // layout() places two instances of this part, so the project must ask for two before it is
    // saved.
    polygons_.parts[0].quantity = 2;
    polygons_.schema_version = 2;  // the versions a valid order carries
    polygons_.geometry_version = 1;
    ASSERT_TRUE(db_save_irregular_project(store(), polygons_, 1));
  }

  // The first triangle stays at (10, 10) and the second goes to (second_x, 10). With 110 they are
  // 100 apart and valid; with 20 they are only 10 apart and overlap.
  IrregularSolveResult layout(std::int64_t second_x) const {
    IrregularSolveResult r;
    r.project_id = "q";
    r.decoder = "baseline";
    IrregularSheetLayout sheet;
    sheet.sheet_index = 0;
    sheet.stock_type_id = "sheet";
    sheet.width = 500;
    sheet.height = 400;
    // The explicit type on the 10 is needed: a plain int beside an int64 gives the braced list no
    // common element type, and the loop would not compile.
    for (std::int64_t x : {std::int64_t{10}, second_x}) {
      PolygonPlacement pl;
      // The size is read before the push_back, so the instances are numbered from 1: "tri#1", then
      // "tri#2".
      pl.part_instance_id = "tri#" + std::to_string(sheet.placements.size() + 1);
      pl.part_type_id = "tri";
      pl.translation = Point{x, 10};
      sheet.placements.push_back(pl);
    }
    r.sheets = {sheet};
    // Metrics are derived from the sheets, which must be filled by now. The check is an EXPECT
    // because ASSERT macros return without a value and cannot stand in a function that returns
    // one; on failure the metrics keep their defaults.
    auto metrics = compute_irregular_metrics(polygons_, r.sheets);
    EXPECT_TRUE(metrics.has_value()) << (metrics ? "" : describe(metrics.error()));
    if (metrics) r.metrics = *metrics;
    return r;
  }

  void store_polygon_run(const std::string& id, nlohmann::json solution) {
    SelectedRun run;
    run.family = ProjectFamily::Polygons;
    run.algorithm = SolverAlgorithm::Baseline;
    run.project = irregular_project_to_value(polygons_);
    run.solution = std::move(solution);
    ASSERT_TRUE(db_upsert_selected_job(store(), ProjectFamily::Polygons, selected_snapshot(id, "q", JobStatus::Completed),
                                       &run));
  }

  IrregularNestingProject polygons_;
};

TEST_F(SelectedPolygonExport, DrawsAValidRunAndRefusesAnOverlap) {
  const IrregularSolveResult valid = layout(110);
  auto expected = render_irregular_svg(polygons_, valid);
  ASSERT_TRUE(expected.has_value()) << describe(expected.error());
  nlohmann::json solution = irregular_solve_result_to_value(valid);
  solution["surplus"] = 1;  // a key the polygon result does not define is skipped
  store_polygon_run("selected-poly", solution);
  auto svg = selected_result_for_svg_export(service_, "selected-poly");
  ASSERT_TRUE(svg.has_value()) << svg.error();
  EXPECT_EQ(*svg, *expected);

  const IrregularSolveResult overlapping = layout(20);
  auto refused = render_irregular_svg(polygons_, overlapping);
  ASSERT_FALSE(refused.has_value());
  store_polygon_run("selected-poly-overlap", irregular_solve_result_to_value(overlapping));
  const auto text = selected_result_for_svg_export(service_, "selected-poly-overlap");
  ASSERT_FALSE(text.has_value());
  // The literal prefix pins the wording, while the comparison after it shows only that service and
  // renderer agree.
  EXPECT_TRUE(text.error().starts_with("cannot render invalid result: ")) << text.error();
  EXPECT_EQ(text.error(), describe(refused.error()));
}

}  // namespace
}  // namespace nesting
