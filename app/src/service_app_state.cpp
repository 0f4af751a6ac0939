// The application's shared state with the four job services running: the
// store-only operations of make_store_app_state stay, and every operation of
// a calculation goes to its job service. Each service is bound once: its
// job operations (snapshot, cancel, watch, submit, result) the same way for
// every family, then the few operations of its own family. The services live
// as long as the state's callables, which is the life of the process.
#include <memory>
#include <type_traits>

#include "nesting_service/service_error.hpp"
#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/packingsolver_resolution.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/services/rectangle_refined.hpp"
#include "nesting_service/services/selected_job_service.hpp"
#include "veltrix_app/app_state.hpp"

namespace veltrix::app {
namespace {

using store::describe;

template <class T>
Outcome<T> from_service(store::ServiceResult<T> r) {
  if (!r) return std::unexpected(describe(r.error()));
  return std::move(*r);
}

Outcome<void> from_service(store::ServiceResult<void> r) {
  if (!r) return std::unexpected(describe(r.error()));
  return {};
}

// Binds the operations every job service has. `missing_result` names the
// job in "result is not available for {}{}" where the command answers a
// missing result as an error; where it answers none, none passes through.
template <class F, class Ops>
void bind_job_service(Ops& ops, std::shared_ptr<JobServiceOf<F>> service, std::string_view missing_result = {}) {
  ops.get = [service](std::string_view id) { return from_service(get_job(*service, id)); };
  ops.cancel = [service](std::string_view id) { return from_service(cancel_job(*service, id)); };
  ops.subscribe = [service](std::string_view id) -> Outcome<std::unique_ptr<EventReceiver>> {
    auto watch = watch_job_events(*service, id);
    if (!watch) return std::unexpected(describe(watch.error()));
    return job_event_receiver(std::move(watch->events));
  };
  ops.submit = [service](const typename F::Request& request) { return from_service(submit_job(*service, request)); };
  using Answer = typename decltype(ops.result)::result_type::value_type;
  ops.result = [service, noun = std::string(missing_result)](std::string_view id) -> Outcome<Answer> {
    auto r = get_job_result(*service, id);
    if (!r) return std::unexpected(describe(r.error()));
    if constexpr (std::is_same_v<Answer, std::optional<typename F::Result>>) {
      return std::move(*r);
    } else {
      if (!*r) return std::unexpected("result is not available for " + noun + std::string(id));
      return std::move(**r);
    }
  };
}

}  // namespace

Outcome<AppState> make_service_app_state(std::shared_ptr<store::Store> shared, std::uint64_t workers,
                                         const std::filesystem::path& data_dir) {
  AppState s = make_store_app_state(shared, workers);

  auto rect = job_service_start(shared, workers, refined_rectangle_solver());
  if (!rect) return std::unexpected(rect.error());
  auto rectangles = std::make_shared<JobService>(std::move(*rect));
  bind_job_service(s.rectangles, rectangles, "job ");
  s.rectangles.workers = job_service_workers(*rectangles);
  s.rectangles.reserve_inventory = [rectangles](std::string_view id) {
    return from_service(job_service_set_inventory_reserved(*rectangles, id, true));
  };
  s.rectangles.release_inventory = [rectangles](std::string_view id) {
    return from_service(job_service_set_inventory_reserved(*rectangles, id, false));
  };
  s.rectangles.save_project = [rectangles](const NestingProjectWire& p) {
    return from_service(job_service_save_project(*rectangles, p));
  };
  s.rectangles.save_remnant = [rectangles](const Remnant& r) {
    return from_service(job_service_save_remnant(*rectangles, r));
  };
  s.rectangles.list_remnants = [rectangles]() { return from_service(job_service_list_remnants(*rectangles)); };

  // The polygon executable serves the polygon jobs' comparison and seed,
  // and the polygon "packing_solver" jobs.
  std::optional<IrregularRuntimeConfig> polygon_runtime;
  if (auto located = resolve_packingsolver_runtime(RuntimeKind::Irregular, std::nullopt))
    if (auto verified = verify_runtime_at_path(RuntimeKind::Irregular, *located)) {
      polygon_runtime.emplace();
      polygon_runtime->verified = std::move(*verified);
      polygon_runtime->executable = std::move(*located);
      polygon_runtime->work_dir = data_dir / "packingsolver-jobs";
    }
  auto poly = irregular_job_service_start(shared, workers, unavailable_irregular_solver(), polygon_runtime);
  if (!poly) return std::unexpected(poly.error());
  auto polygons = std::make_shared<IrregularJobService>(std::move(*poly));
  bind_job_service(s.polygons, polygons, "irregular job ");
  s.polygons.workers = job_service_workers(*polygons);
  s.polygons.packing_solver_runtime = irregular_job_service_packing_solver_available(*polygons);
  s.polygons.get_project = [polygons](std::string_view id) {
    return from_service(irregular_job_service_get_project(*polygons, id));
  };
  s.polygons.save_project = [polygons](const IrregularNestingProject& p) {
    return from_service(irregular_job_service_save_project(*polygons, p));
  };

  // The box executable serves the box jobs' comparison and the box
  // "packing_solver" jobs.
  std::optional<BoxRuntimeConfig> box_runtime;
  if (auto located = resolve_packingsolver_runtime(RuntimeKind::Box, std::nullopt))
    box_runtime = BoxRuntimeConfig{std::move(*located), data_dir / "box-comparisons"};
  auto box = box_job_service_start(shared, workers, refined_box_solver(), box_runtime);
  if (!box) return std::unexpected(box.error());
  auto boxes = std::make_shared<BoxJobService>(std::move(*box));
  bind_job_service(s.boxes, boxes);
  s.boxes.workers = job_service_workers(*boxes);
  s.boxes.packing_solver_runtime = box_job_service_packing_solver_available(*boxes);
  s.boxes.save_project = [boxes](const BoxProject& p) { return from_service(box_job_service_save_project(*boxes, p)); };
  s.boxes.list_projects = [boxes]() { return from_service(box_job_service_list_projects(*boxes)); };
  s.boxes.list_jobs = [boxes](std::string_view project_id) {
    return from_service(box_job_service_list_jobs(*boxes, project_id));
  };

  // The executables found and verified above, and the rectangle one, run
  // the workspaces' "packing_solver" jobs.
  SelectedRuntimeConfig runtime;
  runtime.work_dir = data_dir / "selected-solvers";
  if (auto rectangle = resolve_packingsolver_runtime(RuntimeKind::Rectangle, std::nullopt))
    runtime.rectangle_executable = std::move(*rectangle);
  if (box_runtime) runtime.box_executable = box_runtime->executable;
  if (polygon_runtime) runtime.irregular_executable = polygon_runtime->executable;
  s.selected.rectangle_executable = runtime.rectangle_executable;
  auto sel = selected_job_service_start(shared, workers, runtime, default_selected_solver(runtime));
  if (!sel) return std::unexpected(sel.error());
  auto selected = std::make_shared<SelectedJobService>(std::move(*sel));
  bind_job_service(s.selected, selected);
  s.selected.list_jobs = [selected](ProjectFamily family, std::string_view project_id) {
    return from_service(selected_job_service_list(*selected, family, project_id));
  };
  return s;
}

}  // namespace veltrix::app
