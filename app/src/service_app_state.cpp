// The application's shared state with the four job services running: the
// store-only operations of make_store_app_state stay, and every operation of
// a calculation goes to its job service. The services live as long as the
// state's callables, which is the life of the process.
#include <memory>

#include "nesting_service/service_error.hpp"
#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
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

// A job's event subscription as the progress forwarding reads it.
class SubscriptionReceiver final : public EventReceiver {
 public:
  explicit SubscriptionReceiver(EventSubscription subscription) : subscription_(std::move(subscription)) {}
  std::expected<JobEvent, ReceiveEnd> next() override {
    EventReceive r = subscription_.receive();
    switch (r.kind) {
      case EventReceive::Kind::Event: return std::move(r.event);
      case EventReceive::Kind::Lagged: return std::unexpected(ReceiveEnd::Lagged);
      default: return std::unexpected(ReceiveEnd::Closed);
    }
  }

 private:
  EventSubscription subscription_;
};

Outcome<std::unique_ptr<EventReceiver>> receiver_of(store::ServiceResult<JobWatch> watch) {
  if (!watch) return std::unexpected(describe(watch.error()));
  return std::unique_ptr<EventReceiver>(std::make_unique<SubscriptionReceiver>(std::move(watch->events)));
}

std::string result_not_available(std::string_view family, std::string_view id) {
  return "result is not available for " + std::string(family) + std::string(id);
}

}  // namespace

Outcome<AppState> make_service_app_state(std::shared_ptr<store::Store> shared, std::uint64_t workers) {
  AppState s = make_store_app_state(shared, workers);

  auto started_rect = job_service_start(shared, workers, refined_rectangle_solver());
  if (!started_rect) return std::unexpected(started_rect.error());
  auto rect = std::make_shared<JobService>(std::move(*started_rect));
  s.rectangles.workers = job_service_worker_count(*rect);
  s.rectangles.get = [rect](std::string_view id) { return from_service(job_service_get(*rect, id)); };
  s.rectangles.cancel = [rect](std::string_view id) { return from_service(job_service_cancel(*rect, id)); };
  s.rectangles.subscribe = [rect](std::string_view id) { return receiver_of(job_service_watch(*rect, id)); };
  s.rectangles.submit = [rect](const SubmitJobArguments& a) {
    return from_service(job_service_submit(
        *rect, RectangleJobRequest{a.project_id, a.profile, a.seed, a.remnant_ids, a.waste_optimization,
                                   a.time_limit_seconds}));
  };
  s.rectangles.result = [rect](std::string_view id) -> Outcome<SolveJobResult> {
    auto r = job_service_get_result(*rect, id);
    if (!r) return std::unexpected(describe(r.error()));
    if (!*r) return std::unexpected(result_not_available("job ", id));
    return std::move(**r);
  };
  s.rectangles.reserve_inventory = [rect](std::string_view id) {
    return from_service(job_service_set_inventory_reserved(*rect, id, true));
  };
  s.rectangles.release_inventory = [rect](std::string_view id) {
    return from_service(job_service_set_inventory_reserved(*rect, id, false));
  };
  s.rectangles.save_project = [rect](const NestingProjectWire& p) {
    return from_service(job_service_save_project(*rect, p));
  };
  s.rectangles.save_remnant = [rect](const Remnant& r) { return from_service(job_service_save_remnant(*rect, r)); };
  s.rectangles.list_remnants = [rect]() { return from_service(job_service_list_remnants(*rect)); };

  auto started_poly = irregular_job_service_start(shared, workers, unavailable_irregular_solver());
  if (!started_poly) return std::unexpected(started_poly.error());
  auto poly = std::make_shared<IrregularJobService>(std::move(*started_poly));
  s.polygons.workers = irregular_job_service_worker_count(*poly);
  s.polygons.packing_solver_runtime = irregular_job_service_packing_solver_available(*poly);
  s.polygons.get = [poly](std::string_view id) { return from_service(irregular_job_service_get(*poly, id)); };
  s.polygons.cancel = [poly](std::string_view id) { return from_service(irregular_job_service_cancel(*poly, id)); };
  s.polygons.subscribe = [poly](std::string_view id) { return receiver_of(irregular_job_service_watch(*poly, id)); };
  s.polygons.submit = [poly](const SubmitIrregularJobArguments& a) {
    return from_service(irregular_job_service_submit(*poly, a.project_id, a.profile, a.seed, a.time_limit_seconds));
  };
  s.polygons.result = [poly](std::string_view id) -> Outcome<IrregularSolveJobResult> {
    auto r = irregular_job_service_result(*poly, id);
    if (!r) return std::unexpected(describe(r.error()));
    if (!*r) return std::unexpected(result_not_available("irregular job ", id));
    return std::move(**r);
  };
  s.polygons.get_project = [poly](std::string_view id) {
    return from_service(irregular_job_service_get_project(*poly, id));
  };
  s.polygons.save_project = [poly](const IrregularNestingProject& p) {
    return from_service(irregular_job_service_save_project(*poly, p));
  };

  auto started_box = box_job_service_start(shared, workers, refined_box_solver());
  if (!started_box) return std::unexpected(started_box.error());
  auto box = std::make_shared<BoxJobService>(std::move(*started_box));
  s.boxes.workers = box_job_service_worker_count(*box);
  s.boxes.packing_solver_runtime = box_job_service_packing_solver_available(*box);
  s.boxes.get = [box](std::string_view id) { return from_service(box_job_service_get(*box, id)); };
  s.boxes.cancel = [box](std::string_view id) { return from_service(box_job_service_cancel(*box, id)); };
  s.boxes.subscribe = [box](std::string_view id) { return receiver_of(box_job_service_watch(*box, id)); };
  s.boxes.submit = [box](const SubmitBoxJobArguments& a) {
    return from_service(
        box_job_service_submit(*box, a.project_id, a.profile, a.seed, a.compare_packing_solver, a.time_limit_seconds));
  };
  s.boxes.result = [box](std::string_view id) { return from_service(box_job_service_result(*box, id)); };
  s.boxes.save_project = [box](const BoxProject& p) { return from_service(box_job_service_save_project(*box, p)); };
  s.boxes.list_projects = [box]() { return from_service(box_job_service_list_projects(*box)); };
  s.boxes.list_jobs = [box](std::string_view project_id) {
    return from_service(box_job_service_list_jobs(*box, project_id));
  };

  SelectedRuntimeConfig runtime;
  auto started_selected = selected_job_service_start(shared, workers, runtime, default_selected_solver(runtime));
  if (!started_selected) return std::unexpected(started_selected.error());
  auto selected = std::make_shared<SelectedJobService>(std::move(*started_selected));
  s.selected.get = [selected](std::string_view id) { return from_service(selected_job_service_get(*selected, id)); };
  s.selected.cancel = [selected](std::string_view id) {
    return from_service(selected_job_service_cancel(*selected, id));
  };
  s.selected.subscribe = [selected](std::string_view id) {
    return receiver_of(selected_job_service_watch(*selected, id));
  };
  s.selected.submit = [selected](const SelectedSolveRequest& r) {
    return from_service(selected_job_service_submit(*selected, r));
  };
  s.selected.result = [selected](std::string_view id) {
    return from_service(selected_job_service_result(*selected, id));
  };
  s.selected.list_jobs = [selected](ProjectFamily family, std::string_view project_id) {
    return from_service(selected_job_service_list(*selected, family, project_id));
  };
  return s;
}

}  // namespace veltrix::app
