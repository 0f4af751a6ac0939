// @vitest-environment jsdom
// The notice line follows what the workspace shows: a message about a run or
// a project that is no longer shown goes away with it.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../../App";
import { FakeBridge } from "../../transport/fakeBridge";
import { until } from "../../testing/render";
import { mountApp, settle, unmountApp } from "../../testing/app";
import { deepCopy, rectangleSampleProject } from "../../model/samples";
import type { JobSnapshot, RunHistoryItem, SolveJobResult } from "../../transport/records";

const INTERRUPTED = "Calculation interrupted by service restart. Any saved result was retained.";
const COMPLETE = "Optimization complete. Your layout is ready to review.";

const snapshot = (id: string, status: JobSnapshot["status"], error: string | null = null): JobSnapshot => ({
  id,
  project_id: "sample-order",
  status,
  profile: "quick",
  seed: 2026,
  submitted_at_ms: 1_700_000_000_000,
  started_at_ms: 1_700_000_000_000,
  finished_at_ms: 1_700_000_001_000,
  decoder_evaluations: 120,
  feasible_evaluations: 9,
  result_available: status === "completed",
  error,
});

const result: SolveJobResult = {
  project_id: "sample-order",
  profile: "quick",
  seed: 2026,
  baselines: [],
  refined: {
    project_id: "sample-order",
    decoder: "refined",
    sheets: [
      {
        sheet_index: 0,
        stock_type_id: "sheet-2440x1220",
        width: 2440,
        height: 1220,
        placements: [{ part_instance_id: "shelf#1", part_type_id: "shelf", label: "Shelf", x: 0, y: 0, width: 820, height: 320, rotated: false }],
      },
    ],
    metrics: { requested_part_count: 1, placed_part_count: 1, used_sheet_count: 1, waste_area: 10, material_cost_micros: 4_800_000, utilization_ppm: 812_345 },
    validation: { valid: true, errors: [] },
  },
  decoder_evaluations: 120,
  refined_reusable_waste: null,
  baseline_reusable_waste: null,
};

const jobs: Record<string, JobSnapshot> = {
  "job-interrupted": snapshot("job-interrupted", "failed", INTERRUPTED),
  "job-done": snapshot("job-done", "completed"),
};

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

const button = (text: string) =>
  Array.from(document.querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement | undefined;
const noticeLine = () => container.querySelector(".notice-line")?.textContent ?? "";
beforeEach(() => {
  bridge = new FakeBridge({
    health: () => ({ status: "ok", solver_workers: 2 }),
    project_page: () => ({ items: [], total: 0 }),
    list_remnants: () => [],
    project_metadata: (args) => Promise.reject(`project not found: ${String(args.id)}`),
    update_project_metadata: (args) => ({ id: args.id, name: (args.change as { name: string }).name, updated_at_ms: 1, part_count: 18, type_count: 3, archived: false }),
    save_project: (args) => args.project,
    submit_job: () => snapshot("job-new", "queued"),
    watch_job: () => snapshot("job-new", "queued"),
    get_job: (args) => jobs[String(args.id)] ?? snapshot("job-new", "completed"),
    get_result: () => result,
    run_context: () => ({ family: "rectangles", project: deepCopy(rectangleSampleProject), algorithm: "refined", time_limit_seconds: 0 }),
    run_history: () => {
      const items: RunHistoryItem[] = Object.values(jobs).map((job) => ({ snapshot: job, algorithm: "refined", time_limit_seconds: 0, input_available: true, stop_reason: null }));
      return { items, total: items.length };
    },
  });
  ({ container, root } = mountApp(bridge));
});

afterEach(() => unmountApp({ container, root }));

/** Starts a calculation on the sample order and lets it complete, with its completion notice shown. */
async function completeRun(): Promise<void> {
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    await settle();
    await act(async () => button("Start optimization")!.click());
    await until(() => bridge.calls.some((call) => call.command === "watch_job"));
    await act(async () => {
      bridge.send(bridge.channelOf("watch_job"), { index: 0, message: { job_id: "job-new", status: "completed", decoder_evaluations: 120, feasible_evaluations: 9, message: "" } });
    });
    await until(() => noticeLine().includes(COMPLETE));
}

describe("notices of the rectangle workspace", () => {
  it("a completed result opened from the history drops the error of the interrupted run shown before", async () => {
    // The last run of the previous session was interrupted; resumption shows it with its error.
    window.localStorage.setItem("veltrix.last-run.rectangles", "job-interrupted");
    await act(async () => root.render(<App />));
    await until(() => noticeLine().includes(INTERRUPTED));

    await act(async () => button("Calculation history")!.click());
    await until(() => document.querySelectorAll(".history-table tbody tr").length === 2);
    const row = Array.from(document.querySelectorAll(".history-table tbody tr")).find((entry) => entry.textContent!.includes("completed"))!;
    await act(async () => (Array.from(row.querySelectorAll("button")).find((entry) => entry.textContent === "Open result") as HTMLButtonElement).click());
    await until(() => noticeLine().includes(COMPLETE));
    await settle();
    expect(container.querySelector(".layout-card .placement")).not.toBeNull();
    expect(container.querySelector(".notice-line.error")).toBeNull();
    expect(container.textContent).not.toContain(INTERRUPTED);
  });

  it("a new empty project does not keep the completion notice of the run before", async () => {
    await completeRun();

    await act(async () => button("New empty project")!.click());
    await settle();
    expect(container.querySelector(".dataset-summary")).not.toBeNull();
    expect(container.querySelector(".notice-line")).toBeNull();
  });

  it("an edit of the order that drops the shown result drops its notice, and a project notice stays without a run", async () => {
    await completeRun();
    await act(async () => button("Create copy")!.click());
    await settle();
    expect(container.querySelector(".layout-card")).toBeNull();
    expect(container.querySelector(".notice-line")).toBeNull();

    // Without a run shown, a save notice is kept by a later edit.
    await act(async () => button("Save")!.click());
    await until(() => noticeLine().includes("saved"));
    await act(async () => button("Create copy")!.click());
    await settle();
    expect(noticeLine()).toContain("saved");
  });

  it("choosing another algorithm drops the completion notice of the run shown", async () => {
    await completeRun();
    const select = Array.from(container.querySelectorAll("label")).find((label) => label.querySelector("span")?.textContent === "Algorithm")!.querySelector("select")!;
    await act(async () => {
      select.value = "maxrects_bssf";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(noticeLine()).not.toContain(COMPLETE);
  });

  it("a start of a two-sheet order with Refined chosen is labelled PackingSolver while it is submitted", async () => {
    bridge.handlers.health = () => ({ status: "ok", solver_workers: 2, packing_solver_rectangle_available: true });
    bridge.handlers.project_page = () => ({ items: [{ id: "sample-order" }], total: 1 });
    bridge.handlers.get_project = () => {
      const project = deepCopy(rectangleSampleProject);
      project.stock.push({ ...project.stock[0]!, id: "sheet-2" });
      project.parts = project.parts.map((part) => ({ ...part, grain_direction: "none" }));
      return project;
    };
    bridge.handlers.submit_selected_job = () => new Promise(() => {});
    await act(async () => root.render(<App />));
    await until(() => container.querySelector("#rectangular-workspace .project-ref")?.textContent === "sample-order");
    await until(() => bridge.calls.some((call) => call.command === "get_project"));
    await settle();
    await act(async () => button("Start optimization")!.click());
    await until(() => bridge.calls.some((call) => call.command === "submit_selected_job"));
    expect(container.querySelector("#rectangular-workspace .progress-panel .eyebrow")?.textContent).toBe("PackingSolver");
  });
});
