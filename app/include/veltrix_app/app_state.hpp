// The shared state that every command receives: the store, the four job
// services and the catalogue of saved projects and runs, each seen through a
// narrow set of callables. The commands only
// ever call these callables, so the services can be swapped for fakes in
// tests and for the real job services once they are attached. A callable
// answers its value or the display text of its failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nesting_types/boxes/box_job_result.hpp"
#include "nesting_types/boxes/box_project.hpp"
#include "nesting_types/commands/command_arguments.hpp"
#include "nesting_types/commands/command_replies.hpp"
#include "nesting_types/commands/random_factory_options.hpp"
#include "nesting_types/jobs/job_snapshot.hpp"
#include "nesting_types/jobs/run_context.hpp"
#include "nesting_types/jobs/selected_run.hpp"
#include "nesting_types/polygons/irregular_job_result.hpp"
#include "nesting_types/polygons/irregular_project.hpp"
#include "nesting_types/rectangles/nesting_project.hpp"
#include "nesting_types/rectangles/remnant.hpp"
#include "nesting_types/rectangles/solve_job_result.hpp"
#include "veltrix_app/event_forwarding.hpp"

namespace nesting {
struct RuntimeFileCheck;
}

namespace nesting::store {
class Store;
}

namespace veltrix::app {

using namespace nesting;

// A value, or the text the front end shows for the failure.
template <class T>
using Outcome = std::expected<T, std::string>;

template <class... A>
using Op = std::function<Outcome<void>(A...)>;

// What the four watch-capable services share: snapshot, cancel, and the
// subscription to a job's progress events.
struct JobOps {
  std::function<Outcome<JobSnapshot>(std::string_view id)> get;
  std::function<Outcome<JobSnapshot>(std::string_view id)> cancel;
  std::function<Outcome<std::unique_ptr<EventReceiver>>(std::string_view id)> subscribe;
};

struct RectangleService : JobOps {
  std::uint64_t workers = 0;
  std::function<Outcome<JobSnapshot>(const SubmitJobArguments&)> submit;
  std::function<Outcome<SolveJobResult>(std::string_view id)> result;
  std::function<Outcome<SolveJobResult>(std::string_view id)> reserve_inventory;
  std::function<Outcome<SolveJobResult>(std::string_view id)> release_inventory;
  std::function<Outcome<std::vector<NestingProjectWire>>()> list_projects;
  std::function<Outcome<NestingProjectWire>(std::string_view id)> get_project;
  std::function<Outcome<void>(const NestingProjectWire&)> save_project;  // validates, then stores
  std::function<Outcome<void>(const Remnant&)> save_remnant;
  std::function<Outcome<std::vector<Remnant>>()> list_remnants;
};

struct PolygonService : JobOps {
  std::uint64_t workers = 0;
  bool packing_solver_runtime = false;
  // The located polygon executable; "health" verifies it again whenever it
  // changed.
  std::shared_ptr<nesting::RuntimeFileCheck> packing_solver_check;
  std::function<Outcome<JobSnapshot>(const SubmitIrregularJobArguments&)> submit;
  std::function<Outcome<IrregularSolveJobResult>(std::string_view id)> result;
  std::function<Outcome<std::vector<IrregularNestingProject>>()> list_projects;
  std::function<Outcome<IrregularNestingProject>(std::string_view id)> get_project;
  std::function<Outcome<void>(const IrregularNestingProject&)> save_project;
};

struct BoxService : JobOps {
  std::uint64_t workers = 0;
  bool packing_solver_runtime = false;
  // The located box executable; "health" verifies it again whenever it
  // changed.
  std::shared_ptr<nesting::RuntimeFileCheck> packing_solver_check;
  std::function<Outcome<JobSnapshot>(const SubmitBoxJobArguments&)> submit;
  // None while the job has no result yet.
  std::function<Outcome<std::optional<BoxJobResult>>(std::string_view id)> result;
  std::function<Outcome<BoxProject>(std::string_view id)> get_project;
  std::function<Outcome<void>(const BoxProject&)> save_project;
  std::function<Outcome<std::vector<BoxProject>>()> list_projects;
  std::function<Outcome<std::vector<JobSnapshot>>(std::string_view project_id)> list_jobs;
};

struct SelectedService : JobOps {
  // The located rectangle executable; "health" verifies it again whenever
  // it changed.
  std::shared_ptr<nesting::RuntimeFileCheck> rectangle_check;
  std::function<Outcome<JobSnapshot>(const SelectedSolveRequest&)> submit;
  std::function<Outcome<std::optional<SelectedRun>>(std::string_view id)> result;
  std::function<Outcome<std::string>(std::string_view id)> export_svg;
  std::function<Outcome<std::vector<JobSnapshot>>(ProjectFamily, std::string_view project_id)> list_jobs;
};

// The saved projects and the run history of every family, by family.
struct Catalogue {
  std::function<Outcome<void>(ProjectFamily, std::string_view id)> delete_project;
  std::function<Outcome<ProjectPage>(ProjectFamily, const ProjectQuery&)> project_page;
  std::function<Outcome<ProjectSummary>(ProjectFamily, std::string_view id)> project_metadata;
  std::function<Outcome<ProjectSummary>(ProjectFamily, std::string_view id, const ProjectMetadataChange&)>
      update_project_metadata;
  std::function<Outcome<RunHistoryPage>(ProjectFamily, const RunQuery&)> run_history;
  // None when the job has no stored run context.
  std::function<Outcome<std::optional<RunContext>>(ProjectFamily, std::string_view id)> run_context;
};

// The generators and the shape import review: no store, no state.
struct Factories {
  std::function<Outcome<BoxProject>(const RandomOptions&)> box_random_project;
  std::function<Outcome<IrregularNestingProject>(const IrregularRandomFactoryOptions&)> polygon_random_project;
  std::function<Outcome<ImportReview>(const GeometryImportReviewRequest&)> review_import;
};

struct AppState {
  // Held while this state lives (start-up keeps the data directory's lock
  // here; destroyed last, after the services have stopped). Null in states
  // made without start-up.
  std::shared_ptr<const void> data_dir_lock;
  std::shared_ptr<store::Store> store;
  SelectedService selected;
  BoxService boxes;
  RectangleService rectangles;
  PolygonService polygons;
  Catalogue catalogue;
};

// The text of an operation whose service is not attached to this build.
std::string unavailable_message(std::string_view what);

// An AppState over `store` whose operations are answered from the store
// where the store alone can answer them (projects, remnants, stored job
// snapshots, stored selected runs and their drawings, job lists, the
// catalogue and the run history); every
// operation that needs a running job service or a generator answers
// unavailable_message. `workers` is the worker count n of start-up; the
// services' thread counts are derived from it.
AppState make_store_app_state(std::shared_ptr<store::Store> store, std::uint64_t workers);

// Worker threads of the services for a worker count n.
std::uint64_t rectangle_worker_threads(std::uint64_t n);
std::uint64_t box_worker_threads(std::uint64_t n);

}  // namespace veltrix::app
