import { describe, expect, it } from "vitest";
import type { JobSnapshot, SelectedRun } from "../transport/records";
import { initialRunState, runPhase, runReducer, type RunAction, type RunState } from "./runState";

type State = RunState<string, string>;

const job = (status: JobSnapshot["status"], id = "job-1"): JobSnapshot => ({
  id,
  project_id: "p",
  status,
  profile: "quick",
  seed: 1,
  submitted_at_ms: 0,
  started_at_ms: null,
  finished_at_ms: null,
  decoder_evaluations: 0,
  feasible_evaluations: 0,
  result_available: false,
  error: null,
});

const run = (...actions: RunAction<string, string>[]): State => actions.reduce<State>(runReducer, initialRunState());

describe("the run-state reducer", () => {
  it.each([
    ["no job", run(), "idle"],
    ["a pending submission", run({ type: "starting", at: 5 }), "starting"],
    ["a queued job", run({ type: "submitted", job: job("queued") }), "running"],
    ["a stop requested", run({ type: "submitted", job: job("cancel_requested") }), "stopping"],
    ["a completed job", run({ type: "submitted", job: job("completed") }), "finished"],
    ["a cancelled job", run({ type: "submitted", job: job("cancelled") }), "finished"],
    ["a failed job", run({ type: "submitted", job: job("failed") }), "failed"],
  ])("%s is %s", (_name, state, phase) => {
    expect(runPhase(state)).toBe(phase);
  });

  it("a start clears the shown run and shows the results; settling ends the submission", () => {
    const shown = run({ type: "submitted", job: job("completed") }, { type: "result", result: "layout" }, { type: "view", view: "order" });
    const starting = runReducer(shown, { type: "starting", at: 7 });
    expect(starting).toMatchObject({ job: null, result: null, selectedRun: null, submittingAt: 7, view: "results" });
    expect(runReducer(starting, { type: "settled" }).submittingAt).toBeNull();
  });

  it("the reset drops the job and both kinds of result, and keeps the run project", () => {
    const selected = { family: "boxes" } as SelectedRun;
    const shown = run({ type: "reopen", job: job("completed"), project: "ran-on" }, { type: "selected-run", run: selected });
    expect(runReducer(shown, { type: "reset" })).toMatchObject({ job: null, result: null, selectedRun: null, runProject: "ran-on", view: "order" });
    expect(runReducer(shown, { type: "reset", keepView: true }).view).toBe("results");
    expect(runReducer(shown, { type: "project-changed" })).toMatchObject({ selectedRun: null, job: shown.job });
  });

  it("a job result and a single-algorithm run replace each other", () => {
    const selected = { family: "boxes" } as SelectedRun;
    const withResult = run({ type: "result", result: "layout" });
    const withRun = runReducer(withResult, { type: "selected-run", run: selected });
    expect(withRun).toMatchObject({ result: null, selectedRun: selected });
    expect(runReducer(withRun, { type: "result", result: "again" })).toMatchObject({ result: "again", selectedRun: null });
  });
});
