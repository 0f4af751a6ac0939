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
#include "nesting_service/services/packingsolver_resolution.hpp"
#include "nesting_service/services/rectangle_refined.hpp"
#include "veltrix_app/app_state.hpp"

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
                                         const std::filesystem::path& data_dir) {
  AppState s = make_store_app_state(shared, workers);

  // The rectangle executable, once located, runs the rectangle
  // "packing_solver" jobs; verified again as a run handle over the work
  // directory "refined-native", it is the Refined rectangle solver's native
  // repair service.
  std::optional<std::filesystem::path> rectangle_executable;
  if (auto located = resolve_packingsolver_runtime(RuntimeKind::Rectangle, std::nullopt))
    rectangle_executable = std::move(*located);
  RectangleRuntimeHandle rectangle_handle =
      rectangle_executable ? make_rectangle_runtime_handle(data_dir, *rectangle_executable) : nullptr;
  auto rect = job_service_start(shared, workers,
                                refined_rectangle_solver(rect_refined::run_native_sheet_search, rectangle_handle));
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
  auto poly = irregular_job_service_start(shared, workers, refined_irregular_solver(), polygon_runtime);
  if (!poly) return std::unexpected(poly.error());
  auto polygons = std::make_shared<IrregularJobService>(std::move(*poly));
  bind_job_service(s.polygons, polygons, "irregular job ");
  s.polygons.workers = job_service_workers(*polygons);
  s.polygons.packing_solver_runtime = irregular_job_service_packing_solver_available(*polygons);

  // The box executable serves the box jobs' comparison and the box
  // "packing_solver" jobs.
  std::optional<BoxRuntimeConfig> box_runtime;
  if (auto located = resolve_packingsolver_runtime(RuntimeKind::Box, std::nullopt))
    box_runtime = BoxRuntimeConfig{std::move(*located), data_dir / "box-comparisons", nullptr};
  auto box = box_job_service_start(shared, workers, refined_box_solver(), box_runtime);
  if (!box) return std::unexpected(box.error());
  auto boxes = std::make_shared<BoxJobService>(std::move(*box));
  bind_job_service(s.boxes, boxes);
  s.boxes.workers = job_service_workers(*boxes);
  s.boxes.packing_solver_runtime = box_job_service_packing_solver_available(*boxes);

  // The executables found and verified above, and the rectangle one, run
  // the workspaces' "packing_solver" jobs.
  SelectedRuntimeConfig runtime;
  runtime.work_dir = data_dir / "selected-solvers";
  runtime.rectangle_executable = rectangle_executable;
  if (box_runtime) runtime.box_executable = box_runtime->executable;
  if (polygon_runtime) runtime.irregular_executable = polygon_runtime->executable;
  // "health" verifies the located executables again whenever one changed.
  if (runtime.rectangle_executable)
    s.selected.rectangle_check = make_runtime_file_check(RuntimeKind::Rectangle, *runtime.rectangle_executable);
  if (runtime.irregular_executable)
    s.polygons.packing_solver_check = make_runtime_file_check(RuntimeKind::Irregular, *runtime.irregular_executable);
  if (runtime.box_executable)
    s.boxes.packing_solver_check = make_runtime_file_check(RuntimeKind::Box, *runtime.box_executable);
  auto sel = selected_job_service_start(shared, workers, runtime, default_selected_solver(runtime));
  if (!sel) return std::unexpected(sel.error());
  auto selected = std::make_shared<SelectedJobService>(std::move(*sel));
  bind_job_service(s.selected, selected);

  bind_family_operations(s, FamilyServices{rectangles, polygons, boxes, selected});
  return s;
}

}  // namespace veltrix::app
