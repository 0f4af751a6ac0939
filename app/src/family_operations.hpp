// The operations of the application state that the job services answer from
// the store (projects, remnants, job lists, a selected run's drawing). They
// are bound in one place, to the running services or, in a state over the
// store alone, to services without workers, so both states run the same code.
// Used by the two files that build the application state.
#pragma once

#include <expected>
#include <memory>
#include <utility>

#include "nesting_service/service_error.hpp"
#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/services/selected_job_service.hpp"
#include "veltrix_app/app_state.hpp"

namespace veltrix::app {

// A service's or the store's answer as the state's: its value or the
// display text of its error.
template <class T, class E>
[[nodiscard]] Outcome<T> from_service(std::expected<T, E> r) {
  if (!r) return std::unexpected(store::describe(r.error()));
  return std::move(*r);
}

template <class E>
[[nodiscard]] Outcome<void> from_service(std::expected<void, E> r) {
  if (!r) return std::unexpected(store::describe(r.error()));
  return {};
}

struct FamilyServices {
  std::shared_ptr<JobService> rectangles;
  std::shared_ptr<IrregularJobService> polygons;
  std::shared_ptr<BoxJobService> boxes;
  std::shared_ptr<SelectedJobService> selected;
};

// Binds the store-answered operations of every family to `services`.
void bind_family_operations(AppState& s, const FamilyServices& services);

}  // namespace veltrix::app
