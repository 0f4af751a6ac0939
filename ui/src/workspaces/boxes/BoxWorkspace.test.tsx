// @vitest-environment jsdom
// The box workspace against a scripted native side: a legacy project loaded
// from the store, edited in kilograms, saved with its entrance and packed by
// the Refined solver (watched and polled), then inspected in the viewer.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../../App";
import { FakeBridge } from "../../transport/fakeBridge";
import { typeUnreadable, until } from "../../testing/render";
import { jobSnapshot, mountApp, settle, startingAnswers, unmountApp } from "../../testing/app";
import { WORKSPACE_KEY } from "../../shell/WorkspaceContainer";
import { setLanguage } from "../../i18n/i18n";
import { boxSampleProject, deepCopy } from "../../model/samples";
import type { BoxJobResult, BoxProjectDocument, BoxResult, JobSnapshot } from "../../transport/records";

const snapshot = (status: JobSnapshot["status"]): JobSnapshot => jobSnapshot({ id: "job-box", project_id: "legacy-order", status });

function legacyProject(): BoxProjectDocument {
  const project = deepCopy(boxSampleProject);
  project.id = "legacy-order";
  delete project.entrance;
  project.support = { mode: "partial_base", minimum_area_percent: 50 };
  return project;
}

/** One large carton on the floor and a medium carton resting half on it. */
function layout(valid: boolean): BoxResult {
  return {
    schema_version: 1,
    problem_family: "box_3d",
    project_id: "legacy-order",
    algorithm: "refined",
    complete: false,
    containers: [
      {
        container_id: "crate",
        copy_index: 0,
        placements: [
          { item: { item_id: "large", copy_index: 0 }, orientation: "xyz", origin: { x: 0, y: 0, z: 0 } },
          { item: { item_id: "medium", copy_index: 2 }, orientation: "yxz", origin: { x: 450, y: 0, z: 400 } },
        ],
      },
    ],
    unplaced: [{ item_id: "small", copy_index: 0 }],
    metrics: {
      packed_items: 2,
      requested_items: 3,
      used_containers: 1,
      cost_micros: 25_000_000,
      packed_volume: 1,
      container_volume: 1,
      unused_volume: 864_000_000,
      guaranteed_free_volume: 1,
      entrance_free_volume: 480_000_000,
      utilization_ppm: 123_456,
    },
    validation: valid ? { valid: true, errors: [] } : { valid: false, errors: ["box medium:2 is not supported", "box medium:2 is not supported"] },
  };
}

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;
let polls = 0;
let valid = true;

beforeEach(() => {
  polls = 0;
  valid = true;
  bridge = new FakeBridge({
    ...startingAnswers(),
    project_page: (args) => (args.family === "boxes" ? { items: [{ id: "legacy-order" }], total: 1 } : { items: [], total: 0 }),
    get_box_project: () => legacyProject(),
    save_box_project: (args) => args.project,
    submit_box_job: () => snapshot("queued"),
    watch_box_job: () => snapshot("running"),
    get_box_job: () => {
      polls += 1;
      return snapshot(polls >= 2 ? "completed" : "running");
    },
    get_box_result: (): BoxJobResult => {
      const refined = layout(valid);
      return {
        output: {
          project: legacyProject(),
          baseline: refined,
          refined,
          profile: "quick",
          seed: 2026,
          progress: { decoder_evaluations: 77, feasible_evaluations: 5, cache_hits: 0 },
          runtime_ms: 1200,
          cancelled: false,
          primary_objective_certified: false,
        },
        packing_solver: null,
      };
    },
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
  window.localStorage.setItem(WORKSPACE_KEY, "box");
});

afterEach(() => unmountApp({ container, root }));

// Both workspaces are mounted; only the box workspace's controls count.
const shell = () => container.querySelector("#box-workspace")!.closest(".app-shell")!;
const button = (text: string) => Array.from(shell().querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement | undefined;
const byLabel = <T extends Element>(label: string) => shell().querySelector(`[aria-label="${label}"]`) as T | null;

async function type(input: HTMLInputElement | null, value: string) {
  if (!input) throw new Error("input not found");
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => input.dispatchEvent(new Event("focusout", { bubbles: true })));
}

/**
 * Types over a number field key by key, as a user does. A browser keeps
 * showing text that is not yet a number ("-", "1e") while the input reports
 * an empty value, unless the page writes something else into the field; the
 * next key is typed after what the field then shows.
 */
async function typeKeys(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => input.focus());
  let raw = "";
  for (const key of text) {
    raw = (raw === "" || input.value === "" ? raw : input.value) + key;
    await act(async () => {
      setter.call(input, raw);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
}

const leave = (input: HTMLInputElement) => act(async () => void input.dispatchEvent(new Event("focusout", { bubbles: true })));

async function choose(select: HTMLSelectElement | null, value: string) {
  if (!select) throw new Error("select not found");
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

async function packLegacyOrder() {
  await act(async () => root.render(<App />));
  await until(() => container.querySelector("#box-workspace .project-ref")?.textContent === "legacy-order");
  await settle();
}

describe("box workspace", () => {
  it("saves a legacy order with its entrance and kilograms, packs it and inspects the support of a box", async () => {
    await packLegacyOrder();
    const workspace = container.querySelector("#box-workspace")!;
    expect(workspace.textContent).toContain("+X");
    expect(container.textContent).toContain("Legacy project: the next save/run uses the entrance selected above.");

    await type(byLabel<HTMLInputElement>("Box 1 weight kg"), "12.3456");
    await type(byLabel<HTMLInputElement>("Container 1 cost"), "0.01");
    await act(async () => button("Start optimization")!.click());
    await until(() => container.textContent!.includes("Some boxes remain unplaced. Review the result and available containers."));

    const saved = bridge.calls.find((call) => call.command === "save_box_project")!.args.project as BoxProjectDocument;
    expect(saved.entrance).toBe("x_max");
    expect(saved.items[0]!.weight_grams).toBe(12_346);
    expect(saved.containers[0]!.cost_micros).toBe(10_000);
    expect(bridge.calls.find((call) => call.command === "submit_box_job")!.args).toEqual({
      projectId: "legacy-order",
      profile: "quick",
      seed: 2026,
      comparePackingSolver: false,
      timeLimitSeconds: 0,
    });
    // The job finished through the polls, the watch only said "running".
    expect(polls).toBeGreaterThanOrEqual(2);

    const scene = () => container.querySelector("svg.packing-scene")!.getAttribute("aria-label");
    expect(scene()).toBe("Container 1, 2 boxes, 3D view");
    await choose(byLabel<HTMLSelectElement>("Packing layers"), "0");
    expect(scene()).toBe("Container 1, 1 box, 3D view");
    // A box hidden by the layer limit can still be chosen and described.
    await choose(byLabel<HTMLSelectElement>("Inspect packed box"), "medium:2");
    const inspection = container.querySelector(".box-inspection")!.textContent!.replace(/\s+/g, " ");
    expect(inspection).toContain("medium · origin X 450, Y 0, Z 400 mm · orientation YXZ");
    expect(inspection).toContain("· base supported 50.0% · center outside/on support boundary · fails selected support rule");
    expect(container.textContent).toContain("Unplaced boxes: small #1. This is not proof that the order is impossible.");
    expect(button("Export plan SVG")!.disabled).toBe(false);
    expect(container.textContent).toContain("Validated partial layout");
  });

  it("brings the order into view and into focus from the sidebar's dataset button", async () => {
    // In the one-column layout the workspace starts below the sidebar, out of the window.
    await packLegacyOrder();
    const main = container.querySelector<HTMLElement>("#box-workspace")!;
    const scrolled: Element[] = [];
    main.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    const edit = button("Edit dataset")!;
    await act(async () => edit.focus());
    await act(async () => edit.click());
    expect(scrolled).toEqual([main]);
    expect(document.activeElement).toBe(main);
  });

  it("marks the box and container fields the order is refused for, each described by its message", async () => {
    await packLegacyOrder();
    const field = (label: string) => byLabel<HTMLInputElement>(label)!;
    const marked = () =>
      Array.from(shell().querySelectorAll<HTMLInputElement>(".parts-table input[aria-invalid=true]")).map((input) => [
        input.getAttribute("aria-label"),
        document.getElementById(input.getAttribute("aria-describedby")!)?.textContent,
      ]);
    expect(marked()).toEqual([]);

    await type(field("Box 1 X"), "5000");
    const fitsNone = "Box large fits no container type in its allowed orientations.";
    expect(marked()).toEqual([
      ["Box 1 X", fitsNone],
      ["Box 1 Y", fitsNone],
      ["Box 1 Z", fitsNone],
    ]);
    expect(button("Start optimization")!.disabled).toBe(true);
    await type(field("Box 1 X"), "25000");
    expect(marked()).toEqual([["Box 1 X", "Check dimensions, quantity and weight for large."]]);
    await type(field("Box 1 X"), "600");

    await type(field("Box 2 ID"), "large");
    await type(field("Container 1 ID"), " ");
    await type(field("Box 3 quantity"), "0");
    const unique = "Box IDs must be unique; labels must be printable and at most 256 bytes.";
    expect(marked()).toEqual([
      ["Container 1 ID", "Container IDs must be unique."],
      ["Box 1 ID", unique],
      ["Box 2 ID", unique],
      ["Box 3 quantity", "Check dimensions, quantity and weight for small."],
    ]);
    await type(field("Box 2 ID"), "medium");
    await type(field("Container 1 ID"), "crate");
    await type(field("Box 3 quantity"), "8");
    expect(marked()).toEqual([]);
    expect(button("Start optimization")!.disabled).toBe(false);
  });

  it("reads a decimal comma or point in Slovak, shows values with a comma and keeps text that is no number, marked, instead of 0", async () => {
    setLanguage("sk");
    await packLegacyOrder();
    const start = () => button("Spustiť optimalizáciu")!;
    const overview = () => shell().querySelector(".dataset-overview")!.textContent!;
    const weight = byLabel<HTMLInputElement>("Hmotnosť krabice 1 v kg")!;
    const capacity = byLabel<HTMLInputElement>("Nosnosť kontajnera 1 v kg")!;
    const cost = byLabel<HTMLInputElement>("Cena kontajnera 1")!;
    expect([weight.value, capacity.value, cost.value]).toEqual(["8", "500", "25"]);

    await type(weight, "7,5");
    await type(capacity, "612.3456");
    await type(cost, "19,99");
    // A point is read too, and the value is shown as stored (in grams) with the language's comma.
    expect([weight.value, capacity.value, cost.value]).toEqual(["7,5", "612,346", "19,99"]);
    expect(overview()).toContain("Pripravené na balenie");

    for (const text of ["7,5 kg", ""]) {
      await type(weight, text);
      expect(weight.value).toBe(text);
      expect(weight.getAttribute("aria-invalid")).toBe("true");
      expect(weight.closest(".field-check")!.textContent).toContain("Hmotnosť krabice large musí byť číslo od 0 do 1000000 kg");
      expect(overview()).toContain("Vyžaduje pozornosť");
      expect(start().disabled).toBe(true);
    }
    await type(cost, "zadarmo");
    expect(cost.closest(".field-check")!.textContent).toContain("Cena kontajnera crate musí byť číslo väčšie ako 0 a najviac 1000000 nákladových jednotiek");

    await type(weight, "7,5");
    await type(cost, "19,99");
    expect(weight.hasAttribute("aria-invalid")).toBe(false);
    expect(overview()).toContain("Pripravené na balenie");
    await act(async () => start().click());
    await until(() => bridge.calls.some((call) => call.command === "submit_box_job"));
    const saved = bridge.calls.find((call) => call.command === "save_box_project")!.args.project as BoxProjectDocument;
    expect(saved.items[0]!.weight_grams).toBe(7_500);
    expect(saved.containers[0]).toMatchObject({ max_weight_grams: 612_346, cost_micros: 19_990_000 });
  });

  it("marks a run seed out of the box range in its field and names it as the reason that both start buttons are disabled", async () => {
    await packLegacyOrder();
    const seed = Array.from(shell().querySelectorAll("label.field")).find((field) => field.querySelector("span")?.textContent === "Random seed")!.querySelector("input")!;
    const seedField = () => seed.closest(".field-check")!.textContent!;
    const overview = () => shell().querySelector(".dataset-overview")!.textContent!;
    const runBarStart = () => shell().querySelector(".run-bar button") as HTMLButtonElement;
    expect(seedField()).toContain("A whole number from 0 to 4294967295.");
    const message = "Seed must be a whole number from 0 to 4294967295.";
    for (const text of ["5000000000", "-1", "1.5"]) {
      await type(seed, text);
      expect(seed.value).toBe(text);
      expect(seed.getAttribute("aria-invalid")).toBe("true");
      expect(seedField()).toContain(message);
      expect(overview()).toContain("Needs attention");
      expect(overview()).toContain(message);
      expect(shell().querySelector(".run-actions")!.textContent).toContain(message);
      expect(button("Start optimization")!.disabled).toBe(true);
      expect(runBarStart().disabled).toBe(true);
    }
    await type(seed, "4294967295");
    expect(seed.hasAttribute("aria-invalid")).toBe(false);
    expect(overview()).toContain("Ready to pack");
    expect([button("Start optimization")!.disabled, runBarStart().disabled]).toEqual([false, false]);
    await act(async () => runBarStart().click());
    await until(() => bridge.calls.some((call) => call.command === "submit_box_job"));
    expect(bridge.calls.find((call) => call.command === "submit_box_job")!.args.seed).toBe(4_294_967_295);
  });

  it("says that progress is reconnecting when the channel closes while the job runs, and ends through the polls", async () => {
    let finished = false;
    bridge.handlers.get_box_job = () => snapshot(finished ? "completed" : "running");
    await packLegacyOrder();
    await act(async () => button("Start optimization")!.click());
    await until(() => bridge.calls.some((call) => call.command === "watch_box_job"));
    await settle();
    await act(async () => bridge.send(bridge.channelOf("watch_box_job"), { index: 0, end: true }));
    await until(() => container.textContent!.includes("Progress reconnecting; job status is checked automatically."));
    finished = true;
    await until(() => container.textContent!.includes("Some boxes remain unplaced. Review the result and available containers."));
  });

  it("shows a layout that failed validation for inspection only, each error once", async () => {
    valid = false;
    await packLegacyOrder();
    await act(async () => button("Start optimization")!.click());
    await until(() => container.querySelector(".box-result") !== null);
    expect(button("Export plan SVG")!.disabled).toBe(true);
    expect(button("Export result")!.disabled).toBe(false);
    expect(container.textContent).toContain("Native inspection · validation failed");
    expect(container.querySelectorAll(".box-result details li")).toHaveLength(1);
  });

  it("words a stopped PackingSolver run with its result as stopped, not as finished", async () => {
    const selected = (status: JobSnapshot["status"]): JobSnapshot => ({ ...snapshot(status), id: "selected-box", finished_at_ms: status === "cancelled" ? 1_700_000_034_000 : null, result_available: status === "cancelled" });
    let cancelled = false;
    bridge.handlers.health = () => ({ status: "ok", solver_workers: 2, box_solver_workers: 1, packing_solver_box_available: true });
    bridge.handlers.submit_selected_job = () => selected("queued");
    bridge.handlers.watch_selected_job = () => selected("running");
    bridge.handlers.get_selected_job = () => selected(cancelled ? "cancelled" : "running");
    bridge.handlers.cancel_selected_job = () => {
      cancelled = true;
      return selected("cancel_requested");
    };
    bridge.handlers.get_selected_result = () => ({
      family: "boxes",
      profile: "quick",
      seed: 2026,
      algorithm: "packing_solver",
      project: legacyProject(),
      solution: layout(true),
      runtime_ms: 34_000,
      decoder_evaluations: 0,
      external: { time_limit_reached: false },
    });
    const algorithm = () =>
      Array.from(shell().querySelectorAll("label.field")).find((field) => field.querySelector("span")?.textContent === "Algorithm")?.querySelector("select") ?? null;
    await packLegacyOrder();
    await until(() => algorithm()?.querySelector('option[value="packing_solver"]')?.hasAttribute("disabled") === false);
    await choose(algorithm(), "packing_solver");
    await act(async () => button("Start optimization")!.click());
    await until(() => button("Cancel safely") !== undefined && !button("Cancel safely")!.disabled);
    await act(async () => button("Cancel safely")!.click());
    await until(() => bridge.calls.some((call) => call.command === "get_selected_result"));
    await settle();
    expect(container.textContent).toContain("Stopped. The best available packing is shown.");
    expect(container.textContent).not.toContain("Selected algorithm finished.");
  });

  it("keeps what is typed in the Random Factory's number fields, raises an entry to its floor when it is left and says why it cannot generate", async () => {
    bridge.handlers.generate_box_random_project = () => ({ ...legacyProject(), id: "random-order", entrance: "x_max" as const });
    await packLegacyOrder();
    await act(async () => button("Random Factory")!.click());
    const dialog = () => document.querySelector("[role=dialog]")!;
    const field = (label: string) => dialog().querySelector(`[aria-label="${label}"]`) as HTMLInputElement;
    const generate = () => Array.from(dialog().querySelectorAll("button")).find((element) => element.textContent === "Generate new order")!;
    const counts = "Choose a positive whole-number box count and 1–128 SKUs, no more SKUs than boxes.";
    const seedRange = "Seed must be a whole number from 0 to 4294967295.";

    const count = field("Random packing box count");
    await typeKeys(count, "-3");
    expect(count.value).toBe("-3");
    expect(generate().disabled).toBe(true);
    expect(dialog().textContent).toContain(counts);
    await leave(count);
    expect(count.value).toBe("1");
    // Text the browser cannot read ("12,5") is refused, not raised to the floor.
    const readable = await typeUnreadable(count);
    await leave(count);
    readable();
    expect(count.value).toBe("");
    expect(generate().disabled).toBe(true);
    expect(dialog().textContent).toContain(counts);
    await typeKeys(count, "1e3");
    expect(count.value).toBe("1e3");
    expect(generate().disabled).toBe(false);
    expect(dialog().textContent).not.toContain(counts);

    const seed = field("Random packing seed");
    for (const text of ["-1", "5000000000"]) {
      await typeKeys(seed, text);
      expect(seed.value).toBe(text);
      expect(generate().disabled).toBe(true);
      expect(dialog().textContent).toContain(seedRange);
    }
    await leave(seed);
    await typeKeys(seed, "77");
    await typeKeys(field("Random packing SKU count"), "5");
    await act(async () => setLanguage("sk"));
    await typeKeys(count, "4");
    expect(dialog().textContent).toContain("Zvoľte kladný celočíselný počet krabíc a 1 – 128 druhov (SKU), najviac toľko druhov ako krabíc.");
    await act(async () => setLanguage("en"));
    await typeKeys(count, "12");
    await act(async () => generate().click());
    await until(() => container.querySelector("#box-workspace .project-ref")?.textContent === "random-order");
    expect(bridge.calls.find((call) => call.command === "generate_box_random_project")!.args.options).toMatchObject({ seed: 77, item_count: 12, type_count: 5 });
  });

  it("generates a random order from the options, with the default container and the current support", async () => {
    const generated = { ...legacyProject(), id: "random-order", entrance: "x_max" as const, support: { mode: "full_base" as const } };
    bridge.handlers.generate_box_random_project = () => generated;
    bridge.handlers.get_box_project = () => ({ ...legacyProject(), containers: [] });
    await packLegacyOrder();
    await act(async () => button("Random Factory")!.click());
    const dialog = () => document.querySelector("[role=dialog]")!;
    const generate = () => Array.from(dialog().querySelectorAll("button")).find((element) => element.textContent === "Generate new order")!;
    const count = dialog().querySelector('[aria-label="Random packing box count"]') as HTMLInputElement;
    await type(count, "10");
    // 32 distinct SKUs are more than 10 boxes.
    expect(generate().disabled).toBe(true);
    await type(dialog().querySelector('[aria-label="Random packing SKU count"]') as HTMLInputElement, "4");
    expect(generate().disabled).toBe(false);
    await act(async () => generate().click());
    await until(() => container.querySelector("#box-workspace .project-ref")?.textContent === "random-order");
    expect(bridge.calls.find((call) => call.command === "generate_box_random_project")!.args.options).toEqual({
      seed: 2026,
      item_count: 10,
      scenario: "mixed",
      type_count: 4,
      entrance: "x_max",
      container: { x: 1200, y: 800, z: 1000 },
    });
    expect(container.textContent).toContain("Random order generated as an unsaved draft.");
    expect((byLabel<HTMLSelectElement>("Packing base support"))!.value).toBe("partial_base");
  });
});
