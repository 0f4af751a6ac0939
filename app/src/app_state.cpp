// The shared state over the store alone, and the generators: what the store
// can answer is answered from it, the Random Factories and the shape import
// review answer directly, and everything that needs a running job service is
// left empty so the command answers that it is not available.
#include "veltrix_app/app_state.hpp"

#include <algorithm>

#include "nesting_core/validation.hpp"
#include "nesting_irregular/import_review.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_irregular/project_validation.hpp"
#include "nesting_service/selected_svg_export.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/services/selected_job_service.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/remnants.hpp"
#include "nesting_service/store/store.hpp"
#include "packing_box/project_checks.hpp"
#include "packing_box/random_factory.hpp"
#include "veltrix_app/factories.hpp"

namespace veltrix::app {

std::string unavailable_message(std::string_view what) {
  return std::string(what) + " is not available in this build";
}

std::uint64_t rectangle_worker_threads(std::uint64_t n) { return std::max<std::uint64_t>(n, 1); }
std::uint64_t box_worker_threads(std::uint64_t n) { return std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), 4); }

const Factories& default_factories() {
  static const Factories factories{
      [](const RandomOptions& options) -> Outcome<BoxProject> { return generate_random_box_project(options); },
      [](const IrregularRandomFactoryOptions& options) -> Outcome<IrregularNestingProject> {
        auto project = generate_random_polygon_project(options);
        if (!project) return std::unexpected(describe(project.error()));
        return std::move(*project);
      },
      [](const GeometryImportReviewRequest& request) -> Outcome<ImportReview> {
        auto review = review_geometry_import(request);
        if (!review) return std::unexpected(describe(review.error()));
        return std::move(*review);
      },
  };
  return factories;
}

namespace {

using store::describe;

template <class T>
Outcome<T> from_store(store::StoreResult<T> r) {
  if (!r) return std::unexpected(describe(r.error()));
  return std::move(*r);
}

Outcome<void> from_status(const store::StoreStatus& r) {
  if (!r) return std::unexpected(describe(r.error()));
  return {};
}

Outcome<void> refuse_invalid(const ValidationReport& report) {
  if (report.valid) return {};
  return std::unexpected(describe(store::ServiceError::invalid_project(report.errors)));
}

Outcome<void> refuse_problems(std::vector<std::string> problems) {
  if (problems.empty()) return {};
  return std::unexpected(describe(store::ServiceError::invalid_project(std::move(problems))));
}

std::string job_not_found(std::string_view id) { return describe(store::ServiceError::job_not_found(std::string(id))); }

}  // namespace

AppState make_store_app_state(std::shared_ptr<store::Store> shared, std::uint64_t workers) {
  AppState s;
  s.store = shared;
  store::Store* st = shared.get();

  s.rectangles.workers = rectangle_worker_threads(workers);
  s.rectangles.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };
  s.rectangles.save_project = [st](const NestingProjectWire& p) -> Outcome<void> {
    if (auto v = refuse_problems(rectangle_project_save_problems(p)); !v) return v;
    return from_status(store::db_save_project(*st, p, store::unix_now_ms()));
  };
  s.rectangles.save_remnant = [st](const Remnant& r) {
    return from_status(store::db_upsert_remnant(*st, r, store::unix_now_ms()));
  };
  s.rectangles.list_remnants = [st]() { return from_store(store::db_list_available_remnants(*st)); };

  s.polygons.workers = rectangle_worker_threads(workers);
  s.polygons.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_irregular_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };
  s.polygons.get_project = [st](std::string_view id) -> Outcome<IrregularNestingProject> {
    auto p = store::db_get_irregular_project(*st, id);
    if (!p) return std::unexpected(describe(p.error()));
    if (!*p) return std::unexpected(describe(store::ServiceError::project_not_found(std::string(id))));
    return std::move(**p);
  };
  s.polygons.save_project = [st](const IrregularNestingProject& p) -> Outcome<void> {
    if (auto v = refuse_problems(irregular_project_save_problems(p)); !v) return v;
    return from_status(store::db_save_irregular_project(*st, p, store::unix_now_ms()));
  };

  s.boxes.workers = box_worker_threads(workers);
  s.boxes.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_box_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };
  s.boxes.result = [st](std::string_view id) -> Outcome<std::optional<BoxJobResult>> {
    auto job = store::db_get_box_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return std::move((*job)->result);
  };
  s.boxes.save_project = [st](const BoxProject& p) -> Outcome<void> {
    if (auto v = refuse_invalid(validate_box_project(p)); !v) return v;
    return from_status(store::db_save_box_project(*st, p, store::unix_now_ms()));
  };
  s.boxes.list_projects = [st]() { return from_store(store::db_list_box_projects(*st)); };
  s.boxes.list_jobs = [st](std::string_view project_id) { return from_store(store::db_list_box_jobs(*st, project_id)); };

  auto selected = std::make_shared<SelectedJobService>(
      SelectedJobService{std::make_shared<JobServiceState<SelectedJobs>>(shared), nullptr, std::nullopt});
  s.selected.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_selected_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };
  s.selected.result = [selected](std::string_view id) -> Outcome<std::optional<SelectedRun>> {
    auto r = selected_job_service_result(*selected, id);
    if (!r) return std::unexpected(describe(r.error()));
    return std::move(*r);
  };
  s.selected.export_svg = [selected](std::string_view id) {
    return selected_result_for_svg_export(*selected, id);
  };
  s.selected.list_jobs = [st](ProjectFamily family, std::string_view project_id) {
    return from_store(store::db_list_selected_jobs(*st, family, project_id));
  };
  return s;
}

}  // namespace veltrix::app
