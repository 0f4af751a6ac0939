// The application's shared state with the four job services running: it
// starts from make_store_app_state, and every operation of a calculation
// goes to its job service. Each service is bound once: its job operations
// (snapshot, cancel, watch, submit, result) the same way for every family,
// the family's few operations of its own, and then the store-answered
// operations of every family (family_operations.hpp) to the running
// services. The services live as long as the state's callables, which is
// the life of the process.
#include <memory>
#include <type_traits>

#include "family_operations.hpp"
#include "nesting_service/service_error.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "veltrix_app/app_state.hpp"
#include "veltrix_app/setup.hpp"

namespace veltrix::app {
namespace {

using store::describe;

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
                                         const std::filesystem::path& data_dir, PackingSolverRuntimes runtimes) {
  AppState s = make_store_app_state(shared, workers);

  // The rectangle executable, verified again as a run handle over the work
  // directory "refined-native", is the Refined rectangle solver's native
  // repair service; the located one runs the rectangle "packing_solver" jobs.
  const RectangleRuntimeHandle rectangle_handle =
      runtimes.rectangle_executable ? make_rectangle_runtime_handle(data_dir, *runtimes.rectangle_executable)
                                    : nullptr;

  // The selected-algorithm service runs each workspace's "packing_solver"
  // jobs: the rectangle ones in its own work directory, the box ones through
  // the box runtime in that runtime's work directory.
  SelectedRuntimeConfig runtime;
  runtime.work_dir = data_dir / "selected-solvers";
  runtime.box_runtime = runtimes.box;
  if (runtimes.polygon) runtime.irregular_executable = runtimes.polygon->executable;
  runtime.rectangle_executable = runtimes.rectangle_executable;
  // "health" verifies the located executables again whenever one changed.
  if (runtime.rectangle_executable)
    s.selected.rectangle_check = make_runtime_file_check(RuntimeKind::Rectangle, *runtime.rectangle_executable);
  if (runtimes.polygon)
    s.polygons.packing_solver_check = make_runtime_file_check(RuntimeKind::Irregular, runtimes.polygon->executable);
  if (runtimes.box)
    s.boxes.packing_solver_check = make_runtime_file_check(RuntimeKind::Box, runtimes.box->executable);
  auto sel = selected_job_service_start(shared, workers, runtime, default_selected_solver(runtime));
  if (!sel) return std::unexpected(sel.error());
  auto selected = std::make_shared<SelectedJobService>(std::move(*sel));
  bind_job_service(s.selected, selected);

  // The box runtime serves the box jobs' comparison.
  auto box = box_job_service_start(shared, workers, refined_box_solver(), std::move(runtimes.box));
  if (!box) return std::unexpected(box.error());
  auto boxes = std::make_shared<BoxJobService>(std::move(*box));
  bind_job_service(s.boxes, boxes);
  s.boxes.workers = job_service_workers(*boxes);
  s.boxes.packing_solver_runtime = box_job_service_packing_solver_available(*boxes);

  auto rect = job_service_start(shared, workers, rect_refined::solve_refined_rectangles, rectangle_handle);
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

  // The polygon runtime serves the polygon jobs' comparison and seed.
  auto poly = irregular_job_service_start(shared, workers, solve_refined_irregular, std::move(runtimes.polygon));
  if (!poly) return std::unexpected(poly.error());
  auto polygons = std::make_shared<IrregularJobService>(std::move(*poly));
  bind_job_service(s.polygons, polygons, "irregular job ");
  s.polygons.workers = job_service_workers(*polygons);
  s.polygons.packing_solver_runtime = irregular_job_service_packing_solver_available(*polygons);

  bind_family_operations(s, FamilyServices{rectangles, polygons, boxes, selected});
  return s;
}

}  // namespace veltrix::app
