// Compile-time checks of the job family descriptions: every family passes
// them, and a description with a misspelled setting, a hook of another
// signature, a hook that is defined but not listed, or an unknown hook name
// fails them (shown here by the checks answering false where the real
// descriptions would not compile).
#include "nesting_service/services/box_job_service.hpp"
#include "nesting_service/services/irregular_job_service.hpp"
#include "nesting_service/services/rectangle_job_service.hpp"
#include "nesting_service/services/selected_job_service.hpp"

namespace nesting {
namespace {

static_assert(JobFamily<RectangleJobs> && check_job_family<RectangleJobs>());
static_assert(JobFamily<IrregularJobs> && check_job_family<IrregularJobs>());
static_assert(JobFamily<BoxJobs> && check_job_family<BoxJobs>());
static_assert(JobFamily<SelectedJobs> && check_job_family<SelectedJobs>());

// A setting is named by a designated initialiser: a misspelled name is no
// setting at all.
template <class O>
concept TakesStopNeedsFlag = requires { O{.stop_needs_flag = true}; };
template <class O>
concept TakesMisspeltStopNeedsFlag = requires { O{.stop_need_flag = true}; };
static_assert(TakesStopNeedsFlag<JobFamilyOptions>);
static_assert(!TakesMisspeltStopNeedsFlag<JobFamilyOptions>);

// A hook is listed by its enumerator: an unknown name names nothing.
template <class H>
concept NamesAfterSolve = requires { H::after_solve; };
template <class H>
concept NamesMisspeltAfterSolve = requires { H::after_solv; };
static_assert(NamesAfterSolve<JobHook>);
static_assert(!NamesMisspeltAfterSolve<JobHook>);

// A listed hook must have its exact signature.
struct RightAfterSolve : RectangleJobs {
  static void after_solve(JobServiceState<RightAfterSolve>&, QueuedJob<RightAfterSolve>&,
                          JobRunOf<RightAfterSolve>&, JobEnd<Result>&);
};
struct AfterSolveWithoutEnd : RectangleJobs {
  static void after_solve(JobServiceState<AfterSolveWithoutEnd>&, QueuedJob<AfterSolveWithoutEnd>&,
                          JobRunOf<AfterSolveWithoutEnd>&);
};
struct LimitReachedOfMutableRun : RectangleJobs {
  static bool limit_reached(JobRunOf<LimitReachedOfMutableRun>&, const JobEnd<Result>&);
};
static_assert(job_hook_signature::AfterSolve<RightAfterSolve>);
static_assert(!job_hook_signature::AfterSolve<AfterSolveWithoutEnd>);
static_assert(!job_hook_signature::LimitReached<LimitReachedOfMutableRun>);

// A function of a hook's name that is not listed is refused by
// check_job_family (listed and defined must agree).
static_assert(job_hook_named::AfterSolve<RightAfterSolve> &&
              !offers_job_hook<RightAfterSolve, JobHook::after_solve>);
static_assert(!job_hook_named::AfterSolve<RectangleJobs> && !offers_job_hook<RectangleJobs, JobHook::after_solve>);

}  // namespace
}  // namespace nesting
