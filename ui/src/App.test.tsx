// @vitest-environment jsdom
// The whole interface against a scripted native side: an empty store, a
// Refined calculation started, followed to its end and shown.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "./App";
import { FakeBridge } from "./transport/fakeBridge";
import { until } from "./testing/render";
import { mountApp, settle, unmountApp } from "./testing/app";
import type { JobSnapshot, SolveJobResult } from "./transport/records";

const job = (status: JobSnapshot["status"]): JobSnapshot => ({
  id: "job-1-1",
  project_id: "sample-order",
  status,
  profile: "quick",
  seed: 2026,
  submitted_at_ms: Date.now(),
  started_at_ms: null,
  finished_at_ms: null,
  decoder_evaluations: status === "completed" ? 120 : 0,
  feasible_evaluations: 0,
  result_available: status === "completed",
  error: null,
});

const layout = {
  project_id: "sample-order",
  decoder: "refined",
  sheets: [
    {
      sheet_index: 0,
      stock_type_id: "sheet-2440x1220",
      width: 2440,
      height: 1220,
      placements: [{ part_instance_id: "shelf#1", part_type_id: "shelf", label: "<b>Shelf</b>", x: 0, y: 0, width: 820, height: 320, rotated: false }],
    },
  ],
  metrics: { requested_part_count: 18, placed_part_count: 18, used_sheet_count: 1, waste_area: 10, material_cost_micros: 4_800_000, utilization_ppm: 812_345 },
  validation: { valid: true, errors: [] },
};

const result: SolveJobResult = {
  project_id: "sample-order",
  profile: "quick",
  seed: 2026,
  baselines: [],
  refined: layout,
  decoder_evaluations: 120,
  refined_reusable_waste: null,
  baseline_reusable_waste: null,
};

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

const button = (text: string) =>
  Array.from(container.querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement | undefined;

beforeEach(() => {
  bridge = new FakeBridge({
    health: () => ({ status: "ok", solver_workers: 2 }),
    project_page: () => ({ items: [], total: 0 }),
    list_remnants: () => [],
    project_metadata: (args) => Promise.reject(`project not found: ${String(args.id)}`),
    update_project_metadata: (args) => ({ id: args.id, name: (args.change as { name: string }).name, updated_at_ms: 1, part_count: 18, type_count: 3, archived: false }),
    save_project: (args) => args.project,
    submit_job: () => job("queued"),
    watch_job: () => job("queued"),
    get_job: () => job("completed"),
    get_result: () => result,
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
});

afterEach(() => unmountApp({ container, root }));

describe("rectangle workflow", () => {
  it("starts a calculation on an empty store and shows its result", async () => {
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    await settle();
    expect(container.textContent).toContain("Unsaved draft");
    const start = button("Start optimization");
    expect(start?.disabled).toBe(false);
    await act(async () => start!.click());
    await until(() => bridge.calls.some((call) => call.command === "watch_job"));
    await settle();
    const commands = bridge.calls.map((call) => call.command);
    expect(commands).toEqual(expect.arrayContaining(["save_project", "submit_job", "watch_job"]));
    expect(commands.indexOf("save_project")).toBeLessThan(commands.indexOf("submit_job"));
    expect(container.textContent).toContain("Waiting for an available solver…");

    const channel = bridge.channelOf("watch_job");
    await act(async () => {
      bridge.send(channel, { index: 0, message: { job_id: "job-1-1", status: "completed", decoder_evaluations: 120, feasible_evaluations: 9, message: "" } });
    });
    await until(() => container.textContent!.includes("Optimization complete. Your layout is ready to review."));
    expect(container.textContent).toContain("81.2%");
    // Labels from results are text, never markup.
    const placement = container.querySelector("g.placement") as SVGGElement;
    expect(placement.getAttribute("aria-label")).toBe("<b>Shelf</b>, 820 by 320");
    await act(async () => placement.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(container.querySelector(".part-inspector dt")?.textContent).toBe("<b>Shelf</b>");
    expect(container.querySelector("b")).toBeNull();
  });

  it("a save from the dataset editor commits a number entry still being edited", async () => {
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    await settle();
    await act(async () => button("Edit dataset")!.click());
    const anywhere = (text: string) => Array.from(document.querySelectorAll("button")).find((element) => element.textContent?.trim() === text)!;
    await act(async () => Array.from(document.querySelectorAll(".section-switcher button")).find((element) => element.querySelector("strong")?.textContent === "Parts")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    const qty = () => document.querySelector('[role="dialog"] input[aria-label="Qty"]') as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    const enter = async (text: string) => {
      setter.call(qty(), text);
      await act(async () => void qty().dispatchEvent(new Event("input", { bubbles: true })));
    };
    const saves = () => bridge.calls.filter((call) => call.command === "save_project");
    await act(async () => qty().focus());

    // Emptied and not yet left: the save stores the field's minimum, which the field then shows.
    await enter("");
    expect(qty().value).toBe("");
    await act(async () => anywhere("Save project").click());
    await until(() => saves().length === 1);
    await settle();
    expect((saves()[0]!.args.project as { parts: Array<{ quantity: number }> }).parts[0]!.quantity).toBe(1);
    expect(qty().value).toBe("1");

    // A negative quantity is kept as typed; the save is refused before the store is asked.
    await act(async () => qty().focus());
    await enter("-3");
    await act(async () => anywhere("Save project").click());
    await until(() => document.body.textContent!.includes("Every part needs an ID, positive dimensions, and quantity"));
    expect(saves().length).toBe(1);
    expect(qty().value).toBe("-3");
  });

  it("does not go back to running when the watch reply comes after the job ended", async () => {
    let answerWatch: (value: JobSnapshot) => void = () => {};
    bridge.handlers.watch_job = () => new Promise((resolve) => (answerWatch = resolve));
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    await settle();
    await act(async () => button("Start optimization")!.click());
    await until(() => bridge.calls.some((call) => call.command === "watch_job"));
    const channel = bridge.channelOf("watch_job");
    await act(async () => {
      bridge.send(channel, { index: 0, message: { job_id: "job-1-1", status: "completed", decoder_evaluations: 120, feasible_evaluations: 9, message: "" } });
    });
    await until(() => container.textContent!.includes("Optimization complete. Your layout is ready to review."));
    await act(async () => answerWatch(job("queued")));
    await settle();
    expect(container.querySelector(".progress-panel")).toBeNull();
    expect(button("Start optimization")).toBeDefined();
    expect(button("Stop")).toBeUndefined();
  });

  it("asks once for a double Stop, ignores a double click's later click on Start, and asks before the window closes on a run", async () => {
    const leaving = () => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    let answerCancel: (value: JobSnapshot) => void = () => {};
    bridge.handlers.cancel_job = () => new Promise((resolve) => (answerCancel = resolve));
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    await settle();
    await act(async () => button("Start optimization")!.click());
    await until(() => bridge.calls.some((call) => call.command === "watch_job"));
    await settle();
    const channel = bridge.channelOf("watch_job");
    await act(async () => bridge.send(channel, { index: 0, message: { job_id: "job-1-1", status: "running", decoder_evaluations: 5, feasible_evaluations: 1, message: "" } }));
    // The order was saved by the start: only the running calculation holds the window.
    expect(leaving()).toBe(true);

    // Both clicks land before the service answers the first; then the job has ended.
    await act(async () => button("Stop")!.click());
    await act(async () => button("Stop")!.click());
    await act(async () => answerCancel({ ...job("cancel_requested"), started_at_ms: Date.now() }));
    await act(async () => button("Stop")!.click());
    expect(bridge.calls.filter((call) => call.command === "cancel_job").length).toBe(1);
    await act(async () => bridge.send(channel, { index: 1, message: { job_id: "job-1-1", status: "cancelled", decoder_evaluations: 5, feasible_evaluations: 1, message: "" } }));
    await until(() => button("Start optimization") !== undefined);
    await settle();
    expect(container.querySelector('[role="alert"]')).toBeNull();
    expect(leaving()).toBe(false);

    // The second click of a double click finds Start where Stop was.
    const submits = () => bridge.calls.filter((call) => call.command === "submit_job").length;
    await act(async () => void button("Start optimization")!.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 })));
    await settle();
    expect(submits()).toBe(1);
    await act(async () => void button("Start optimization")!.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 })));
    await until(() => submits() === 2);
  });

  it("switches every visible text to Slovak", async () => {
    await act(async () => root.render(<App />));
    await settle();
    await act(async () => button("SK")!.click());
    expect(document.documentElement.lang).toBe("sk");
    expect(button("Spustiť optimalizáciu")).toBeDefined();
    expect(container.textContent).toContain("Urobte miesto pre lepšie využitie.");
    expect(window.localStorage.getItem("veltrix.language")).toBe("sk");
  });

  it("a stored box mode mounts the box workspace and keeps the rectangle one hidden", async () => {
    window.localStorage.setItem("veltrix.workspace-mode", "box");
    await act(async () => root.render(<App />));
    const hosts = Array.from(container.querySelectorAll(".workspace-host")) as HTMLElement[];
    expect(hosts).toHaveLength(2);
    expect(hosts[0]!.hidden).toBe(true);
    expect(hosts[1]!.querySelector("#box-workspace")).not.toBeNull();
    expect(container.querySelector("#irregular-workspace")).toBeNull();
  });

  it("shows a workspace switched to from its top, not scrolled as far down as the one left", async () => {
    await act(async () => root.render(<App />));
    await settle();
    const page = document.documentElement;
    const shownButton = (text: string) =>
      Array.from(container.querySelectorAll(".workspace-host:not([hidden]) .topbar button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement;
    page.scrollTop = 762;
    await act(async () => shownButton("Packing").click());
    await settle();
    expect(container.querySelector(".workspace-host:not([hidden]) #box-workspace")).not.toBeNull();
    expect(page.scrollTop).toBe(0);

    page.scrollTop = 762;
    const rectangleMain = container.querySelector(".workspace-host[hidden] main.workspace") as HTMLElement;
    rectangleMain.scrollTop = 300;
    await act(async () => shownButton("Nesting").click());
    expect(container.querySelector(".workspace-host:not([hidden]) #box-workspace")).toBeNull();
    expect([page.scrollTop, rectangleMain.scrollTop]).toEqual([0, 0]);
  });

  it("moves the keyboard focus to the same top-bar control of the workspace switched to", async () => {
    await act(async () => root.render(<App />));
    await settle();
    const shownButton = (text: string) =>
      Array.from(container.querySelectorAll(".workspace-host:not([hidden]) .topbar button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement;
    for (const [text, workspace] of [
      ["Polygons", "#irregular-workspace"],
      ["Packing", "#box-workspace"],
      ["Nesting", "#rectangular-workspace"],
      ["Packing", "#box-workspace"],
    ] as const) {
      const pressed = shownButton(text);
      pressed.focus();
      await act(async () => pressed.click());
      await settle();
      expect(container.querySelector(`.workspace-host:not([hidden]) ${workspace}`)).not.toBeNull();
      expect(document.activeElement).not.toBe(pressed);
      expect(document.activeElement).toBe(shownButton(text));
    }
  });

  it("says in every workspace's top bar that nothing can be saved when the store can only read", async () => {
    bridge.handlers.health = () => ({ status: "ok", solver_workers: 2, read_only: true });
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    await settle();
    const shownButton = (text: string) =>
      Array.from(container.querySelectorAll(".workspace-host:not([hidden]) .topbar button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement;
    const shownNotice = () => container.querySelector(".workspace-host:not([hidden]) .topbar .read-only-notice")?.textContent;
    expect(shownNotice()).toBe("Read-only: nothing can be saved");
    for (const [text, workspace] of [
      ["Polygons", "#irregular-workspace"],
      ["Packing", "#box-workspace"],
    ] as const) {
      await act(async () => shownButton(text).click());
      await until(() => container.querySelector(`.workspace-host:not([hidden]) ${workspace}`) !== null && shownNotice() !== undefined);
      expect(shownNotice()).toBe("Read-only: nothing can be saved");
    }
  });

  it("offers a stored draft, keeps it while offered and restores it", async () => {
    const stored = {
      version: 1,
      family: "rectangles",
      project: {
        id: "draft-order",
        unit: "mm",
        kerf: 2,
        machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
        stock: [{ id: "s", material_id: null, width: 100, height: 100, available_quantity: null, cost_micros: 0, margins: { left: 0, right: 0, top: 0, bottom: 0 }, grain_direction: "none", source_remnant_id: null }],
        parts: [{ id: "p", material_id: null, label: "P", width: 10, height: 10, quantity: 1, rotation_allowed: true, grain_direction: "none", order_id: null }],
      },
      name: "My draft",
      saved_at: 1_700_000_000_000,
    };
    const text = JSON.stringify(stored);
    window.localStorage.setItem("veltrix.draft.v1.rectangles", text);
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    expect(container.textContent).toContain("Recover an unsaved project?");
    expect(container.textContent).toContain("My draft");
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(window.localStorage.getItem("veltrix.draft.v1.rectangles")).toBe(text);
    await act(async () => button("Restore draft")!.click());
    await settle();
    expect(container.querySelector(".project-ref")?.textContent).toBe("draft-order");
    expect((container.querySelector(".project-panel input[type=text]") as HTMLInputElement).value).toBe("My draft");
    expect(container.textContent).not.toContain("Recover an unsaved project?");
  });

  it("shows where the desktop window saved an export, in the shown workspace and in both languages", async () => {
    await act(async () => root.render(<App />));
    await until(() => container.textContent!.includes("Solver ready"));
    await settle();
    const report = async (detail: unknown) => act(async () => void window.dispatchEvent(new CustomEvent("veltrix:download", { detail })));
    const line = () => container.querySelector(".notice-line");
    await report({ status: "saved", path: "/home/anna/Downloads/sample-order-refined-sheet-1 (1).svg" });
    expect(line()?.closest("[role]")?.getAttribute("role")).toBe("status");
    expect(line()?.textContent).toContain("Saved to /home/anna/Downloads/sample-order-refined-sheet-1 (1).svg");
    await act(async () => button("SK")!.click());
    expect(line()?.textContent).toContain("Uložené do /home/anna/Downloads/sample-order-refined-sheet-1 (1).svg");
    await report({ status: "failed", name: "plan.svg", path: "/home/anna/Downloads/plan (3).svg" });
    expect(line()?.closest("[role]")?.getAttribute("role")).toBe("alert");
    expect(line()?.textContent).toContain("Súbor /home/anna/Downloads/plan (3).svg sa nepodarilo uložiť");
    // Anything that is not a report leaves the line as it is.
    await report({ status: "saved" });
    await report(undefined);
    expect(line()?.textContent).toContain("Súbor /home/anna/Downloads/plan (3).svg sa nepodarilo uložiť");
  });

  it("leaves download reports to the shown workspace when the rectangle one is hidden", async () => {
    window.localStorage.setItem("veltrix.workspace-mode", "box");
    await act(async () => root.render(<App />));
    await settle();
    await act(async () => void window.dispatchEvent(new CustomEvent("veltrix:download", { detail: { status: "saved", path: "/d/a.svg" } })));
    // The box workspace on screen reports it; the hidden rectangle workspace does not.
    expect(container.textContent!.split("Saved to /d/a.svg")).toHaveLength(2);
    expect(container.querySelector("#box-workspace")!.textContent).toContain("Saved to /d/a.svg");
  });

  it("without the bridge shows the recovery view", async () => {
    delete (window as unknown as Record<string, unknown>).__VELTRIX_IPC__;
    const errors = console.error;
    console.error = () => {};
    try {
      await act(async () => root.render(<App />));
    } finally {
      console.error = errors;
    }
    expect(container.querySelector(".app-recovery")?.textContent).toContain("The interface needs to reload");
  });
});
