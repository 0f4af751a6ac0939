// The shared state over the store alone, and the generators: what the store
// can answer is answered from it (through the job services' own code, on
// services without workers, where a service has the operation), the Random
// Factories and the shape import review answer directly, and everything that
// needs a running job service is left empty so the command answers that it
// is not available.
#include "veltrix_app/app_state.hpp"

#include <algorithm>

#include "family_operations.hpp"
#include "nesting_irregular/import_review.hpp"
#include "nesting_irregular/random_factory.hpp"
#include "nesting_service/selected_svg_export.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/store/catalogue.hpp"
#include "nesting_service/store/jobs.hpp"
#include "nesting_service/store/projects.hpp"
#include "nesting_service/store/runs.hpp"
#include "nesting_service/store/store.hpp"
#include "packing_box/random_factory.hpp"
#include "veltrix_app/factories.hpp"

namespace veltrix::app {

// Fills an AppState with closures that answer from one shared store. make_store_app_state builds a
// service per family over that store, passes them to bind_family_operations, and then adds
// closures that call the store functions directly. Closures over a service hold a share of it,
// while closures over the plain store pointer own nothing and rely on the store outliving them,
// which is why the state keeps its own share. Failures of the store, the services and the
// generators end as plain text in an Outcome.
std::string unavailable_message(std::string_view what) {
  return std::string(what) + " is not available in this build";
}

// Raises 0 to 1 and sets no upper limit: 0 gives 1, 6 gives 6. The polygon service uses the same
// rule.
std::uint64_t rectangle_worker_threads(std::uint64_t n) { return std::max<std::uint64_t>(n, 1); }
// Clamps to the range 1 to 4, so 0 gives 1, 3 stays 3 and 16 gives 4.
std::uint64_t box_worker_threads(std::uint64_t n) { return std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), 4); }

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The three lambdas are matched to the fields of Factories by position, so their order
// matters.
const Factories& default_factories() {
  static const Factories factories{
      [](const RandomOptions& options) -> Outcome<BoxProject> { return generate_random_box_project(options); },
      [](const IrregularRandomFactoryOptions& options) -> Outcome<IrregularNestingProject> {
        // The generator has its own error type; describe turns it into the text that Outcome
        // carries.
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

// The wording comes from the store's own error type, so a missing job reads the same in the four
// `get` closures and in the box result.
std::string job_not_found(std::string_view id) { return describe(store::ServiceError::job_not_found(std::string(id))); }

// A stored project by id, with "project not found" for none.
template <class P>
Outcome<P> stored_project(store::StoreResult<std::optional<P>> p, std::string_view id) {
  // The result has two layers: the outer one fails when the store does, the inner one is empty
  // when no project has this id. The outer check must come first, because the inner value may only
  // be read on success.
  if (!p) return std::unexpected(describe(p.error()));
  if (!*p) return std::unexpected(describe(store::ServiceError::project_not_found(std::string(id))));
  return std::move(**p);
}

// The projects and the run history, read and changed in the store.
void bind_store_catalogue(AppState& s, store::Store* st) {
  // Each closure in this function copies only the plain pointer, so the store must outlive the
  // state and any copy of these closures.
  s.rectangles.list_projects = [st]() { return from_service(store::db_list_projects(*st)); };
  s.rectangles.get_project = [st](std::string_view id) { return stored_project(store::db_get_project(*st, id), id); };
  s.polygons.list_projects = [st]() { return from_service(store::db_list_irregular_projects(*st)); };
  s.boxes.get_project = [st](std::string_view id) { return stored_project(store::db_get_box_project(*st, id), id); };

  // The catalogue operations take the family as an argument, so a single closure serves all the
  // families.
  s.catalogue.delete_project = [st](ProjectFamily family, std::string_view id) {
    return from_service(store::db_delete_project(*st, family, id));
  };
  s.catalogue.project_page = [st](ProjectFamily family, const ProjectQuery& query) {
    return from_service(store::db_project_page(*st, family, query));
  };
  s.catalogue.project_metadata = [st](ProjectFamily family, std::string_view id) {
    return from_service(store::db_get_project_metadata(*st, family, id));
  };
  s.catalogue.update_project_metadata = [st](ProjectFamily family, std::string_view id,
                                             const ProjectMetadataChange& change) {
    return from_service(store::db_update_project_metadata(*st, family, id, change));
  };
  s.catalogue.run_history = [st](ProjectFamily family, const RunQuery& query) {
    return from_service(store::db_run_history(*st, family, query));
  };
  s.catalogue.run_context = [st](ProjectFamily family, std::string_view id) {
    return from_service(store::db_get_run_context(*st, family, id));
  };
}

// A family's service with no workers: its reads and saves work on the store.
template <class F>
std::shared_ptr<JobServiceOf<F>> service_over_store(std::shared_ptr<store::Store> shared) {
  // Each call makes a separate service state, yet all of them share the one store, so what one
  // service saves the others can read.
  return std::make_shared<JobServiceOf<F>>(
      JobServiceOf<F>{std::make_shared<JobServiceState<F>>(std::move(shared)), nullptr, std::nullopt});
}

}  // namespace

// Each closure copies the shared pointer of its service, so `services` itself may be destroyed
// once this returns. Only the operations named here are set; the others keep whatever value they
// had.
void bind_family_operations(AppState& s, const FamilyServices& services) {
  s.rectangles.save_project = [rectangles = services.rectangles](const NestingProjectWire& p) {
    return from_service(job_service_save_project(*rectangles, p));
  };
  s.rectangles.save_remnant = [rectangles = services.rectangles](const Remnant& r) {
    return from_service(job_service_save_remnant(*rectangles, r));
  };
  s.rectangles.list_remnants = [rectangles = services.rectangles]() {
    return from_service(job_service_list_remnants(*rectangles));
  };

  s.polygons.get_project = [polygons = services.polygons](std::string_view id) {
    return from_service(irregular_job_service_get_project(*polygons, id));
  };
  s.polygons.save_project = [polygons = services.polygons](const IrregularNestingProject& p) {
    return from_service(irregular_job_service_save_project(*polygons, p));
  };

  s.boxes.save_project = [boxes = services.boxes](const BoxProject& p) {
    return from_service(box_job_service_save_project(*boxes, p));
  };
  s.boxes.list_projects = [boxes = services.boxes]() { return from_service(box_job_service_list_projects(*boxes)); };
  s.boxes.list_jobs = [boxes = services.boxes](std::string_view project_id) {
    return from_service(box_job_service_list_jobs(*boxes, project_id));
  };

  // No from_service is needed here, as the export call already returns the operation's own result
  // type.
  s.selected.export_svg = [selected = services.selected](std::string_view id) {
    return selected_result_for_svg_export(*selected, id);
  };
  s.selected.list_jobs = [selected = services.selected](ProjectFamily family, std::string_view project_id) {
    return from_service(selected_job_service_list(*selected, family, project_id));
  };
}

// The submit, cancel and subscribe operations are not assigned here, nor are the rectangle and
// polygon results or the inventory reservations. A caller must test an operation before calling
// it.
AppState make_store_app_state(std::shared_ptr<store::Store> shared, std::uint64_t workers) {
  AppState s;
  s.store = shared;
  store::Store* st = shared.get();
  const FamilyServices services{service_over_store<RectangleJobs>(shared), service_over_store<IrregularJobs>(shared),
                                service_over_store<BoxJobs>(shared), service_over_store<SelectedJobs>(shared)};
  // The two binding calls set different members, so neither overwrites the other.
  bind_family_operations(s, services);
  bind_store_catalogue(s, st);

  // This number is what the health command reports as solver workers.
  s.rectangles.workers = rectangle_worker_threads(workers);
  // There are three outcomes: a store error, no such job, or a found record, of which only the
  // snapshot is passed on.
  s.rectangles.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };

  s.polygons.workers = rectangle_worker_threads(workers);
  s.polygons.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_irregular_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };

  s.boxes.workers = box_worker_threads(workers);
  s.boxes.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_box_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };
  // A job that exists but has no result yet is a success holding an empty optional; only an
  // unknown id or a store failure is an error. The command layer words the empty case.
  s.boxes.result = [st](std::string_view id) -> Outcome<std::optional<BoxJobResult>> {
    auto job = store::db_get_box_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return std::move((*job)->result);
  };

  s.selected.get = [st](std::string_view id) -> Outcome<JobSnapshot> {
    auto job = store::db_get_selected_job(*st, id);
    if (!job) return std::unexpected(describe(job.error()));
    if (!*job) return std::unexpected(job_not_found(id));
    return (*job)->snapshot;
  };
  s.selected.result = [selected = services.selected](std::string_view id) {
    return from_service(selected_job_service_result(*selected, id));
  };
  return s;
}

}  // namespace veltrix::app
