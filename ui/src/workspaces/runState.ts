// The state of a workspace's calculation as one reducer: which job is shown,
// the project copy it ran on, its result (the family's job result or a
// single-algorithm run), a pending submission and the view the workspace
// shows. Every way a calculation moves (start, submission, progress, result,
// reopening, stop) is one action here, and a change of the project drops
// everything of the run through the one "reset" action.
import type { JobSnapshot, SelectedRun } from "../transport/records";
import { isTerminalStatus } from "../transport/records";

/** Where the calculation stands. */
export type RunPhase = "idle" | "starting" | "running" | "stopping" | "finished" | "failed";

export type WorkspaceView = "order" | "results";

export interface RunState<P, R> {
  job: JobSnapshot | null;
  /** Time of a save-and-submit still in flight. */
  submittingAt: number | null;
  /** The project copy the shown job ran on. */
  runProject: P | null;
  result: R | null;
  selectedRun: SelectedRun | null;
  view: WorkspaceView;
}

export type RunAction<P, R> =
  /** The project changed: the job and its results go; the order view shows unless `keepView`. */
  | { type: "reset"; keepView?: boolean }
  /** Any change of the project drops a single-algorithm result shown for an older one. */
  | { type: "project-changed" }
  | { type: "view"; view: WorkspaceView }
  | { type: "starting"; at: number }
  | { type: "run-project"; project: P }
  | { type: "submitted"; job: JobSnapshot }
  /** The submission ended, successfully or not. */
  | { type: "settled" }
  | { type: "job"; update: (current: JobSnapshot | null) => JobSnapshot | null }
  | { type: "result"; result: R }
  | { type: "selected-run"; run: SelectedRun }
  | { type: "reopen"; job: JobSnapshot; project: P };

export function initialRunState<P, R>(): RunState<P, R> {
  return { job: null, submittingAt: null, runProject: null, result: null, selectedRun: null, view: "order" };
}

export function runReducer<P, R>(state: RunState<P, R>, action: RunAction<P, R>): RunState<P, R> {
  switch (action.type) {
    case "reset":
      return { ...state, job: null, result: null, selectedRun: null, view: action.keepView ? state.view : "order" };
    case "project-changed":
      return state.selectedRun === null ? state : { ...state, selectedRun: null };
    case "view":
      return { ...state, view: action.view };
    case "starting":
      return { ...state, submittingAt: action.at, job: null, result: null, selectedRun: null, view: "results" };
    case "run-project":
      return { ...state, runProject: action.project };
    case "submitted":
      return { ...state, job: action.job, submittingAt: null, view: "results" };
    case "settled":
      return state.submittingAt === null ? state : { ...state, submittingAt: null };
    case "job": {
      const job = action.update(state.job);
      return job === state.job ? state : { ...state, job };
    }
    case "result":
      return { ...state, result: action.result, selectedRun: null, view: "results" };
    case "selected-run":
      return { ...state, selectedRun: action.run, result: null, view: "results" };
    case "reopen":
      return { ...state, job: action.job, runProject: action.project, result: null, selectedRun: null, view: "results" };
  }
}

/** The phase of a run state. */
export function runPhase(state: Pick<RunState<unknown, unknown>, "job" | "submittingAt">): RunPhase {
  if (state.submittingAt !== null) return "starting";
  const job = state.job;
  if (job === null) return "idle";
  if (job.status === "cancel_requested") return "stopping";
  if (job.status === "failed") return "failed";
  return isTerminalStatus(job.status) ? "finished" : "running";
}

/** A job runs while it exists and has not reached a terminal status. */
export const isRunning = (phase: RunPhase) => phase === "running" || phase === "stopping";
