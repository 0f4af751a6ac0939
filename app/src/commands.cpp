// The dispatcher: looks a call's name up in the command table, decodes the
// command's arguments one at a time in the table's order (the first failure
// answers the call and nothing runs), runs the body through the services of
// the shared state and writes the answer. The table is the one list of the
// commands: the lookup, the name list and the dispatch all read it, and a
// name that is not in it runs nothing.
#include "veltrix_app/commands.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "nesting_service/services/packingsolver_manifest.hpp"
#include "nesting_service/store/store.hpp"
#include "nesting_types/boxes/box_job_result_json.hpp"
#include "nesting_types/boxes/box_project_json.hpp"
#include "nesting_types/commands/command_arguments_json.hpp"
#include "nesting_types/commands/command_replies_json.hpp"
#include "nesting_types/jobs/job_enums_json.hpp"
#include "nesting_types/jobs/job_snapshot_json.hpp"
#include "nesting_types/jobs/run_context_json.hpp"
#include "nesting_types/jobs/selected_run_json.hpp"
#include "nesting_types/json/document.hpp"
#include "nesting_types/polygons/irregular_job_result_json.hpp"
#include "nesting_types/polygons/irregular_project_json.hpp"
#include "nesting_types/rectangles/nesting_project_json.hpp"
#include "nesting_types/rectangles/remnant_json.hpp"
#include "nesting_types/rectangles/solve_job_result_json.hpp"
#include "packing_box/svg.hpp"
#include "veltrix_app/app_state.hpp"
#include "veltrix_app/factories.hpp"

namespace veltrix::app {

// Turns a command name and its JSON arguments into an answer made of a success flag and JSON text.
// invoke_handler finds the table row, packs the inputs into a Call and runs the row's body. A body
// unwraps its arguments with TAKE, calls an operation of the AppState or of the default factories
// through guard_op, and writes the result. A bad argument, an unset operation, a reported error or
// a thrown exception ends as a failure whose text is a JSON string. An unknown name gives no
// answer at all, and the message built here is the wording for that case.
std::string command_not_found_message(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace {

using nlohmann::json;
namespace js = nesting::json;

// The text is written as a JSON string, quotes included. The replace handler matters: by default
// dump throws on bytes that are not valid UTF-8, and this function also runs inside the catch
// blocks of invoke_handler, where such an exception would escape.
CommandAnswer failure(std::string_view text) {
  return {false, json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace)};
}
// The text must already be JSON, since it is neither quoted nor checked here. Plain text has to be
// dumped to a JSON string first, as the SVG exports do.
CommandAnswer success(std::string text) { return {true, std::move(text)}; }

// Builds the array by hand from items that write_one has already turned into JSON. A comma goes
// before every item but the first, so no items give [] and two give [a,b].
template <class T>
std::string write_list(const std::vector<T>& items, std::string (*write_one)(const T&)) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += write_one(items[i]);
  }
  out += ']';
  return out;
}

std::string write_rectangle_project(const NestingProjectWire& p) { return write_nesting_project_json(p); }
// The box writer fills an output parameter; this wrapper gives it the return-by-value form that
// write_list and answer expect.
std::string write_box_project(const BoxProject& p) {
  std::string out;
  write_box_project_json(p, out);
  return out;
}
// js::write serves many types, so this wrapper fixes one and gives a function whose address can be
// passed on.
std::string write_polygon_project(const IrregularNestingProject& p) { return js::write(p); }

// One call: its name, its arguments and what the transport offers.
struct Call {
  // May be null when no state is registered. Bodies read it through take_state, which turns null
  // into an answer; the import review and the two random generators never look at it.
  const AppState* state;
  std::string_view name;
  // The arguments and the channel opener are held by reference, so a Call is valid only while
  // invoke_handler runs and must not be stored.
  const json& args;
  const ChannelOpener& open_channel;
};

// The argument error of a call; carries the answer to give.
struct ArgumentFailure {
  // The answer is complete when the failure is made, so TAKE can return it from a body whatever
  // type was being decoded.
  CommandAnswer answer;
};

template <class T>
using Decoded = std::expected<T, ArgumentFailure>;

ArgumentFailure argument_failure(const JsonError& e) { return {failure(e.message)}; }

// The codec decides the resulting type. The command name and the key go along so that the reader
// can name both in its error.
template <js::Codec C>
Decoded<typename C::value_type> take(const Call& c, std::string_view key) {
  auto v = read_argument<C>(c.args, c.name, key);
  if (!v) return std::unexpected(argument_failure(v.error()));
  return std::move(*v);
}

template <class T>
Decoded<T> take_record(const Call& c, std::string_view key) {
  return take<js::CodecOf<T>>(c, key);
}

// With no state, the text is the fixed message followed by a space and the command name, so a call
// to health ends in " health".
Decoded<const AppState*> take_state(const Call& c) {
  if (!c.state) return std::unexpected(ArgumentFailure{failure(std::string(kStateNotRegistered) + " " + std::string(c.name))});
  return c.state;
}

// The rectangle project argument, read with the document's header checks.
Decoded<NestingProjectWire> take_rectangle_project(const Call& c, std::string_view key) {
  // Stays null both when the arguments are not an object and when the key is absent, so both cases
  // get the missing-argument text. A member that is present but holds a JSON null goes on to the
  // reader.
  const json* member = nullptr;
  if (c.args.is_object()) {
    auto it = c.args.find(std::string(key));
    if (it != c.args.end()) member = &*it;
  }
  if (!member) return std::unexpected(ArgumentFailure{failure(missing_argument_message(c.name, key))});
  auto project = deserialize_nesting_project_wire_from_value(*member);
  if (!project)
    return std::unexpected(ArgumentFailure{failure(invalid_argument_message(key, c.name, project.error().message))});
  return std::move(*project);
}

// Opens the channel as part of decoding, so a body should take it after its other arguments;
// otherwise a bad later argument would leave a channel opened for nothing. An absent key is
// reported before an absent transport, and an error from the opener is reported as an invalid
// argument.
Decoded<std::shared_ptr<EventChannel>> take_channel(const Call& c) {
  constexpr std::string_view key = "onEvent";
  const json* member = nullptr;
  if (c.args.is_object()) {
    auto it = c.args.find(std::string(key));
    if (it != c.args.end()) member = &*it;
  }
  if (!member) return std::unexpected(ArgumentFailure{failure(missing_argument_message(c.name, key))});
  if (!c.open_channel)
    return std::unexpected(ArgumentFailure{failure(invalid_argument_message(key, c.name, "no channel transport"))});
  auto channel = c.open_channel(*member);
  if (!channel) return std::unexpected(ArgumentFailure{failure(invalid_argument_message(key, c.name, channel.error()))});
  return std::move(*channel);
}

// Unwraps a decoded argument or returns its failure from the command body.
#define TAKE(var, expr)                                    \
  auto var##_decoded = (expr);                             \
  if (!var##_decoded) return var##_decoded.error().answer; \
  auto var = std::move(*var##_decoded)

// The writer runs only on success; an error's text becomes the failure unchanged.
template <class T, class W>
CommandAnswer answer(const Outcome<T>& outcome, W write) {
  if (!outcome) return failure(outcome.error());
  return success(write(*outcome));
}

CommandAnswer answer_snapshot(const Outcome<JobSnapshot>& outcome) {
  return answer(outcome, [](const JobSnapshot& s) { return js::write(s); });
}

// Calling an empty operation would throw and surface as an internal error; the guard answers with
// a message instead, such as "job cancellation is not available in this build". The returned
// lambda refers to `f` without copying it, so it must be called while the operation still exists,
// as the bodies do by calling it in the same expression.
template <class F>
auto guard_op(const F& f, std::string_view what) {
  return [&f, what](auto&&... a) -> decltype(f(std::forward<decltype(a)>(a)...)) {
    if (!f) return std::unexpected(unavailable_message(what));
    return f(std::forward<decltype(a)>(a)...);
  };
}

// A requested cancel still counts as unfinished, so a watcher keeps receiving events until the job
// has really stopped. Any status not listed here gets no forwarder.
bool unfinished(JobStatus s) {
  return s == JobStatus::Queued || s == JobStatus::Running || s == JobStatus::CancelRequested;
}

// The watch commands: subscribe first, then read the snapshot, and forward
// only while the job is unfinished.
CommandAnswer watch(const JobOps& ops, std::string_view id, std::shared_ptr<EventChannel> channel) {
  // Subscribing comes first because a job could end between the two steps: read first, and its
  // last event would be lost. An unset or failing subscribe is not an error; the caller then gets
  // the snapshot without events.
  std::unique_ptr<EventReceiver> subscription;
  if (ops.subscribe) {
    if (auto s = ops.subscribe(id)) subscription = std::move(*s);
  }
  // When the snapshot cannot be read, the early return below also drops the subscription, so
  // nothing keeps listening for an unknown job.
  auto snapshot = guard_op(ops.get, "job snapshots")(id);
  if (!snapshot) return failure(snapshot.error());
  // The forwarder takes over both the subscription and the channel. For a finished job both are
  // released on return, since the snapshot already shows the final status.
  if (unfinished(snapshot->status) && subscription)
    spawn_job_event_forwarder(std::move(subscription), std::move(channel));
  return success(js::write(*snapshot));
}

// TAKE declares the variable in the body's own scope and returns from the body on failure, so it
// fits only functions that return a CommandAnswer and cannot stand as the single statement of an
// if.
CommandAnswer job_get(const Call& c, const JobOps& ops) {
  TAKE(id, take<js::Str>(c, "id"));
  return answer_snapshot(guard_op(ops.get, "job snapshots")(id));
}
// Answers with the snapshot that the cancel operation returns; the job is not read a second time.
CommandAnswer job_cancel(const Call& c, const JobOps& ops) {
  TAKE(id, take<js::Str>(c, "id"));
  return answer_snapshot(guard_op(ops.cancel, "job cancellation")(id));
}
// The id is decoded before the channel, so a call with a bad id opens no channel.
CommandAnswer job_watch(const Call& c, const JobOps& ops) {
  TAKE(id, take<js::Str>(c, "id"));
  TAKE(channel, take_channel(c));
  return watch(ops, id, std::move(channel));
}

std::string write_null(const auto&) { return "null"; }

// ------------------------------------------------------------- bodies

CommandAnswer health(const Call& c) {
  TAKE(s, take_state(c));
  // A runtime is available while its service holds it and its file still
  // verifies: a change to the file (or its removal) is seen at once.
  const auto verified = [](const std::shared_ptr<RuntimeFileCheck>& check) {
    // The null test comes first, so a service without a check counts as unavailable and nothing is
    // dereferenced.
    return check != nullptr && runtime_file_verified(*check);
  };
  HealthReport r;
  // The rectangle solver depends only on the check held by the selected-algorithm service, whereas
  // the box and polygon solvers below also need their runtime to be set.
  r.packing_solver_rectangle_available = verified(s->selected.rectangle_check);
  r.box_solver_workers = s->boxes.workers;
  r.packing_solver_box_available = s->boxes.packing_solver_runtime && verified(s->boxes.packing_solver_check);
  r.solver_workers = s->rectangles.workers;
  r.irregular_solver_workers = s->polygons.workers;
  r.packing_solver_irregular_available =
      s->polygons.packing_solver_runtime && verified(s->polygons.packing_solver_check);
  // Without a store this reports false, and the null test keeps read_only from being called on
  // nothing.
  r.read_only = s->store != nullptr && s->store->read_only();
  return success(js::write(r));
}

CommandAnswer list_projects(const Call& c) {
  TAKE(s, take_state(c));
  return answer(guard_op(s->rectangles.list_projects, "rectangle projects")(),
                [](const std::vector<NestingProjectWire>& v) { return write_list(v, &write_rectangle_project); });
}

// The order of the TAKE lines decides which error is answered when several things are wrong: here
// a missing state wins over a missing id.
CommandAnswer get_project(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  return answer(guard_op(s->rectangles.get_project, "rectangle projects")(id), &write_nesting_project_json);
}

CommandAnswer save_project(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(project, take_rectangle_project(c, "project"));
  // The saved value is only tested for failure. The answer below is the project as decoded from
  // the call, so anything the save step derives is not echoed.
  auto saved = guard_op(s->rectangles.save_project, "saving rectangle projects")(project);
  if (!saved) return failure(saved.error());
  return success(write_nesting_project_json(project));
}

CommandAnswer list_irregular_projects(const Call& c) {
  TAKE(s, take_state(c));
  return answer(guard_op(s->polygons.list_projects, "polygon projects")(),
                [](const std::vector<IrregularNestingProject>& v) { return write_list(v, &write_polygon_project); });
}

CommandAnswer get_irregular_project(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  return answer(guard_op(s->polygons.get_project, "polygon projects")(id), &write_polygon_project);
}

CommandAnswer save_irregular_project(const Call& c) {
  TAKE(s, take_state(c));
  // Polygon projects go through the general record codec, unlike rectangle projects, which have a
  // reader of their own.
  TAKE(project, take_record<IrregularNestingProject>(c, "project"));
  auto saved = guard_op(s->polygons.save_project, "saving polygon projects")(project);
  if (!saved) return failure(saved.error());
  return success(write_polygon_project(project));
}

// Works from the default factories alone, so it answers even when no state is registered.
CommandAnswer review_irregular_import(const Call& c) {
  TAKE(request, take_record<GeometryImportReviewRequest>(c, "request"));
  return answer(guard_op(default_factories().review_import, "shape import review")(request),
                [](const ImportReview& r) { return js::write(r); });
}

CommandAnswer generate_irregular_random_project(const Call& c) {
  TAKE(options, take_record<IrregularRandomFactoryOptions>(c, "options"));
  return answer(guard_op(default_factories().polygon_random_project, "the polygon Random Factory")(options),
                &write_polygon_project);
}

CommandAnswer generate_box_random_project(const Call& c) {
  TAKE(options, take_record<RandomOptions>(c, "options"));
  return answer(guard_op(default_factories().box_random_project, "the box Random Factory")(options),
                &write_box_project);
}

// "timeLimitSeconds" is decoded before the state and the other arguments.
Decoded<std::uint64_t> take_time_limit(const Call& c) {
  // There are two layers here as well: a value that cannot be read is an error, while an absent
  // one is a success that becomes 0. A missing limit and an explicit 0 are therefore the same to
  // the job service.
  auto v = read_optional_argument<js::U64>(c.args, c.name, "timeLimitSeconds");
  if (!v) return std::unexpected(argument_failure(v.error()));
  return v->value_or(0);
}

CommandAnswer submit_irregular_job(const Call& c) {
  TAKE(limit, take_time_limit(c));
  TAKE(s, take_state(c));
  // Reads the remaining arguments as one group, after the limit and the state have been accepted.
  auto a = read_submit_irregular_job_arguments(c.args);
  if (!a) return failure(a.error().message);
  // Puts in the limit decoded at the start, so that this value reaches the service whatever the
  // group reader left in the field.
  a->time_limit_seconds = limit;
  return answer_snapshot(guard_op(s->polygons.submit, "the polygon job service")(*a));
}

// Follows the same order as the polygon submit: limit, state, then the rest, with the limit
// written in last.
CommandAnswer submit_job(const Call& c) {
  TAKE(limit, take_time_limit(c));
  TAKE(s, take_state(c));
  auto a = read_submit_job_arguments(c.args);
  if (!a) return failure(a.error().message);
  a->time_limit_seconds = limit;
  return answer_snapshot(guard_op(s->rectangles.submit, "the rectangle job service")(*a));
}

// Takes no separate time limit, so the state is the first thing checked here.
CommandAnswer submit_box_job(const Call& c) {
  TAKE(s, take_state(c));
  auto a = read_submit_box_job_arguments(c.args);
  if (!a) return failure(a.error().message);
  return answer_snapshot(guard_op(s->boxes.submit, "the box job service")(*a));
}

CommandAnswer get_irregular_result(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  return answer(guard_op(s->polygons.result, "polygon job results")(id),
                [](const IrregularSolveJobResult& r) { return js::write(r); });
}

// The rectangle commands on a job's result, after the state: "id", then `op`.
CommandAnswer rectangle_result(const Call& c, const std::function<Outcome<SolveJobResult>(std::string_view)>& op,
                               std::string_view what) {
  // The callers have already checked the state and pass a member of it as `op`, so the reference
  // stays valid for the whole call.
  TAKE(id, take<js::Str>(c, "id"));
  return answer(guard_op(op, what)(id), [](const SolveJobResult& r) { return js::write(r); });
}

CommandAnswer list_remnants(const Call& c) {
  TAKE(s, take_state(c));
  return answer(guard_op(s->rectangles.list_remnants, "the remnant inventory")(),
                [](const std::vector<Remnant>& v) { return js::write(v); });
}

// A remnant is stored as its document text and read back by the text
// reader, whose depth allowance the argument's tree reader does not apply:
// a metadata value nested deeper than that would be stored and then make
// every remnant list fail. Such a remnant is refused where it enters, with
// the text reader's message.
Decoded<Remnant> take_storable_remnant(const Call& c) {
  // Once this succeeds, the remnant is written to text and read back purely as a test. The copy
  // that was read back is thrown away and the remnant first decoded is returned.
  auto remnant = take_record<Remnant>(c, "remnant");
  if (!remnant) return remnant;
  if (auto back = js::read<Remnant>(js::write(*remnant)); !back)
    return std::unexpected(ArgumentFailure{failure(invalid_argument_message("remnant", c.name, back.error().message))});
  return remnant;
}

// The storability check runs while the argument is decoded, so a refused remnant never reaches the
// store.
CommandAnswer save_remnant(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(remnant, take_storable_remnant(c));
  auto saved = guard_op(s->rectangles.save_remnant, "the remnant inventory")(remnant);
  if (!saved) return failure(saved.error());
  return success(js::write(remnant));
}

CommandAnswer submit_selected_job(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(request, take_record<SelectedSolveRequest>(c, "request"));
  return answer_snapshot(guard_op(s->selected.submit, "the selected-algorithm job service")(request));
}

CommandAnswer get_selected_result(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  // The outer layer is the operation's error and the inner one is empty while there is no result.
  // Both are answered as failures, so a success here always carries a result and never null.
  auto r = guard_op(s->selected.result, "selected results")(id);
  if (!r) return failure(r.error());
  if (!*r) return failure("Result is not ready");
  return success(js::write(**r));
}

CommandAnswer list_selected_jobs(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(family, take<js::Enum<ProjectFamily>>(c, "family"));
  TAKE(project_id, take<js::Str>(c, "projectId"));
  return answer(guard_op(s->selected.list_jobs, "selected job lists")(family, project_id),
                [](const std::vector<JobSnapshot>& v) { return js::write(v); });
}

// The drawing is text, so it is sent as a JSON string with its quotes and line breaks escaped: a
// drawing that starts with <svg width="5"> arrives as "<svg width=\"5\"> and so on.
CommandAnswer export_selected_svg(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  return answer(guard_op(s->selected.export_svg, "selected drawings")(id),
                [](const std::string& svg) { return json(svg).dump(-1, ' ', false, json::error_handler_t::replace); });
}

// The box writer wrapper is passed by address, and write_list joins the pieces into one array.
CommandAnswer list_box_projects(const Call& c) {
  TAKE(s, take_state(c));
  return answer(guard_op(s->boxes.list_projects, "box projects")(),
                [](const std::vector<BoxProject>& v) { return write_list(v, &write_box_project); });
}

CommandAnswer get_box_project(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  return answer(guard_op(s->boxes.get_project, "box projects")(id), &write_box_project);
}

CommandAnswer save_box_project(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(project, take_record<BoxProject>(c, "project"));
  // As with the other project saves, a success is answered with the decoded project, not with a
  // fresh read from the store.
  auto saved = guard_op(s->boxes.save_project, "saving box projects")(project);
  if (!saved) return failure(saved.error());
  return success(write_box_project(project));
}

CommandAnswer list_box_jobs(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(project_id, take<js::Str>(c, "projectId"));
  return answer(guard_op(s->boxes.list_jobs, "box job lists")(project_id),
                [](const std::vector<JobSnapshot>& v) { return js::write(v); });
}

// The result of a box job, with "Packing result is not ready" for none yet.
Outcome<BoxJobResult> box_result(const AppState& s, std::string_view id) {
  // Shared by the result and the SVG commands, so an unfinished job gets the same text from both.
  // The error test must come before the empty test, because `*r` is valid only on success.
  auto r = guard_op(s.boxes.result, "box job results")(id);
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(std::string("Packing result is not ready"));
  return std::move(**r);
}

CommandAnswer get_box_result(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  return answer(box_result(*s, id), [](const BoxJobResult& r) { return js::write(r); });
}

CommandAnswer export_box_svg(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(id, take<js::Str>(c, "id"));
  TAKE(algorithm, take<js::Str>(c, "algorithm"));
  // The result is loaded before the algorithm name is looked at, so an unknown algorithm on an
  // unfinished job is answered with "Packing result is not ready".
  auto r = box_result(*s, id);
  if (!r) return failure(r.error());
  // Points into `r`, which must stay alive and unchanged until the drawing is rendered.
  const BoxResult* layout = nullptr;
  // Names are compared exactly, so "Baseline" falls through to the unknown-algorithm answer.
  if (algorithm == "baseline") layout = &r->output.baseline;
  else if (algorithm == "refined") layout = &r->output.refined;
  else if (algorithm == "packing_solver") {
    // Unlike the other two layouts this one is optional, so it has to be tested before its address
    // is taken.
    if (!r->packing_solver) return failure("No validated external packing is available");
    layout = &r->packing_solver->result;
  } else {
    return failure("Unknown packing algorithm");
  }
  // The project drawn is the one kept inside the result, not the one in the project store, so a
  // later edit to the saved project does not change the drawing.
  auto svg = render_box_svg(r->output.project, *layout);
  if (!svg) return failure(svg.error());
  return success(json(*svg).dump(-1, ' ', false, json::error_handler_t::replace));
}

CommandAnswer delete_saved_project(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(family, take<js::Enum<ProjectFamily>>(c, "family"));
  TAKE(id, take<js::Str>(c, "id"));
  auto deleted = guard_op(s->catalogue.delete_project, "the project catalogue")(family, id);
  if (!deleted) return failure(deleted.error());
  // There is nothing to return, but the answer must still be JSON, hence the literal null.
  return success("null");
}

// The family is decoded before the query, and both go unchanged to the one catalogue operation
// that serves all families.
CommandAnswer project_page(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(family, take<js::Enum<ProjectFamily>>(c, "family"));
  TAKE(query, take_record<ProjectQuery>(c, "query"));
  return answer(guard_op(s->catalogue.project_page, "the project catalogue")(family, query),
                [](const ProjectPage& p) { return js::write(p); });
}

CommandAnswer project_metadata(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(family, take<js::Enum<ProjectFamily>>(c, "family"));
  TAKE(id, take<js::Str>(c, "id"));
  return answer(guard_op(s->catalogue.project_metadata, "the project catalogue")(family, id),
                [](const ProjectSummary& p) { return js::write(p); });
}

// The reply is the summary returned by the update operation, so it can hold more than the change
// that was sent.
CommandAnswer update_project_metadata(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(family, take<js::Enum<ProjectFamily>>(c, "family"));
  TAKE(id, take<js::Str>(c, "id"));
  TAKE(change, take_record<ProjectMetadataChange>(c, "change"));
  return answer(guard_op(s->catalogue.update_project_metadata, "the project catalogue")(family, id, change),
                [](const ProjectSummary& p) { return js::write(p); });
}

CommandAnswer run_history(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(family, take<js::Enum<ProjectFamily>>(c, "family"));
  TAKE(query, take_record<RunQuery>(c, "query"));
  return answer(guard_op(s->catalogue.run_history, "the run history")(family, query),
                [](const RunHistoryPage& p) { return js::write(p); });
}

CommandAnswer run_context(const Call& c) {
  TAKE(s, take_state(c));
  TAKE(family, take<js::Enum<ProjectFamily>>(c, "family"));
  TAKE(id, take<js::Str>(c, "id"));
  // A run without a stored context is a success with null, not a failure, so the caller has to
  // handle null here.
  return answer(guard_op(s->catalogue.run_context, "the run history")(family, id),
                [](const std::optional<RunContext>& r) { return r ? js::write(*r) : std::string("null"); });
}

// The snapshot, cancel and watch commands of the four job services: the
// state first, then the service of the command's family.
template <auto Service, CommandAnswer (*Body)(const Call&, const JobOps&)>
CommandAnswer job_command(const Call& c) {
  // The state is checked before the body reads the id, as in the hand-written commands.
  TAKE(s, take_state(c));
  // The member pointer selects the family's operations, so one body such as job_get serves four
  // commands, with each pairing fixed at compile time.
  return Body(c, s->*Service);
}

CommandAnswer get_result(const Call& c) {
  TAKE(s, take_state(c));
  return rectangle_result(c, s->rectangles.result, "rectangle job results");
}
// Reserving and releasing decode and answer alike; only the operation passed on differs.
CommandAnswer reserve_inventory(const Call& c) {
  TAKE(s, take_state(c));
  return rectangle_result(c, s->rectangles.reserve_inventory, "the remnant inventory");
}
CommandAnswer release_inventory(const Call& c) {
  TAKE(s, take_state(c));
  return rectangle_result(c, s->rectangles.release_inventory, "the remnant inventory");
}

// ------------------------------------------------------------- the table

// One command: its name and the function that decodes its arguments in
// their order and runs its body.
struct Command {
  // Refers to a string literal in the table, so the view stays valid for the whole run and can be
  // copied into kCommandNames.
  std::string_view name;
  // A plain function pointer, which lets the whole table be built at compile time.
  CommandAnswer (*run)(const Call&);
};

// Short names for the member pointers that the table passes to job_command.
constexpr auto kPolygons = &AppState::polygons;
constexpr auto kRectangles = &AppState::rectangles;
constexpr auto kBoxes = &AppState::boxes;
constexpr auto kSelected = &AppState::selected;

// Every command once, sorted by name for the lookup.
constexpr auto kCommands = [] {
  // The rows may be written in any order, because they are sorted below. A new command needs its
  // row here and kCommandCount raised to match; more rows than the count do not compile.
  std::array<Command, kCommandCount> table{{
      {"health", &health},
      {"list_projects", &list_projects},
      {"get_project", &get_project},
      {"save_project", &save_project},
      {"list_irregular_projects", &list_irregular_projects},
      {"get_irregular_project", &get_irregular_project},
      {"save_irregular_project", &save_irregular_project},
      {"review_irregular_import", &review_irregular_import},
      {"generate_irregular_random_project", &generate_irregular_random_project},
      {"submit_irregular_job", &submit_irregular_job},
      {"get_irregular_job", &job_command<kPolygons, &job_get>},
      {"get_irregular_result", &get_irregular_result},
      {"cancel_irregular_job", &job_command<kPolygons, &job_cancel>},
      {"watch_irregular_job", &job_command<kPolygons, &job_watch>},
      {"submit_job", &submit_job},
      {"get_job", &job_command<kRectangles, &job_get>},
      {"get_result", &get_result},
      {"cancel_job", &job_command<kRectangles, &job_cancel>},
      {"watch_job", &job_command<kRectangles, &job_watch>},
      {"reserve_inventory", &reserve_inventory},
      {"release_inventory", &release_inventory},
      {"list_remnants", &list_remnants},
      {"save_remnant", &save_remnant},
      {"submit_selected_job", &submit_selected_job},
      {"get_selected_job", &job_command<kSelected, &job_get>},
      {"get_selected_result", &get_selected_result},
      {"list_selected_jobs", &list_selected_jobs},
      {"cancel_selected_job", &job_command<kSelected, &job_cancel>},
      {"watch_selected_job", &job_command<kSelected, &job_watch>},
      {"export_selected_svg", &export_selected_svg},
      {"list_box_projects", &list_box_projects},
      {"get_box_project", &get_box_project},
      {"save_box_project", &save_box_project},
      {"list_box_jobs", &list_box_jobs},
      {"generate_box_random_project", &generate_box_random_project},
      {"submit_box_job", &submit_box_job},
      {"get_box_job", &job_command<kBoxes, &job_get>},
      {"get_box_result", &get_box_result},
      {"cancel_box_job", &job_command<kBoxes, &job_cancel>},
      {"watch_box_job", &job_command<kBoxes, &job_watch>},
      {"export_box_svg", &export_box_svg},
      {"delete_saved_project", &delete_saved_project},
      {"project_page", &project_page},
      {"project_metadata", &project_metadata},
      {"update_project_metadata", &update_project_metadata},
      {"run_history", &run_history},
      {"run_context", &run_context},
  }};
  // Sorts by the bytes of the name, the same order that find_command searches by, so "get_box_job"
  // comes before "get_job".
  std::ranges::sort(table, {}, &Command::name);
  return table;
}();

// Comparing neighbours is enough only because the table is sorted: two equal names would stand
// side by side and stop the build.
static_assert(std::ranges::adjacent_find(kCommands, {}, &Command::name) == kCommands.end(),
              "every command name is in the table once");

// The entry of `name`, compared exactly (byte for byte, whole name), or none.
const Command* find_command(std::string_view name) {
  // Finds the first name that is not less than the one asked for, which need not be equal:
  // "get_jobs" lands on "get_project" and is rejected by the comparison. A name after the last row
  // lands on the end, so that test must come first.
  auto it = std::ranges::lower_bound(kCommands, name, {}, &Command::name);
  return it != kCommands.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

// Copied from the sorted table, so the names come out in sorted order and not in the order the
// rows are written.
const std::array<std::string_view, kCommandCount> kCommandNames = [] {
  std::array<std::string_view, kCommandCount> names{};
  std::ranges::transform(kCommands, names.begin(), &Command::name);
  return names;
}();

std::optional<CommandAnswer> invoke_handler(const AppState* state, std::string_view name, const json& args,
                                            const ChannelOpener& open_channel) {
  // The lookup comes before any look at the state or the arguments, so an unknown name gives an
  // empty optional even when the state is null. A caller can thus tell an unknown command from one
  // that ran and failed.
  const Command* command = find_command(name);
  if (!command) return std::nullopt;
  try {
    // The Call is a temporary that lasts until the body returns. Anything that must live longer,
    // such as a watch's channel, has to be moved out by the body.
    return command->run(Call{state, name, args, open_channel});
  } catch (const std::exception& e) {
    // A writer or a callee that throws must not take the transport down.
    return failure(std::string("internal error: ") + e.what());
  } catch (...) {
    // Something thrown that is not a std::exception has no message to read, so the answer is the
    // bare text.
    return failure("internal error");
  }
}

}  // namespace veltrix::app
