// @vitest-environment jsdom
// The polygon workspace against a scripted native side: importing reviewed
// contours, refusing drawing files that hold no drawing text, saving the
// typed document, a single-algorithm run to a shown layout, a job result
// without a baseline, and the Slovak screens.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../../App";
import { FakeBridge } from "../../transport/fakeBridge";
import { until } from "../../testing/render";
import { jobSnapshot, mountApp, settle, unmountApp } from "../../testing/app";
import { WORKSPACE_KEY } from "../../shell/WorkspaceContainer";
import { deepCopy, polygonSampleProject } from "../../model/samples";
import { setLanguage, TEXT_TABLE } from "../../i18n/i18n";
import { DRAWING_REFUSALS, drawingFile, type DrawingContent } from "../../testing/drawingFiles";
import { MAX_GEOMETRY_BYTES } from "./ShapeImport";
import type {
  GeometryImportReview,
  IrregularNestingProject,
  IrregularPackingAnalysis,
  IrregularSolveJobResult,
  IrregularSolveResult,
  JobSnapshot,
  SelectedRun,
} from "../../transport/records";

const HOSTILE_ID = '<img src=x onerror="window.__hostile=1">';

const review: GeometryImportReview = {
  record: {
    format: "svg_polygon",
    geometry_version: 1,
    coordinate_scale: { numerator: 1, denominator: 1 },
    source_unit: "mm",
    source_identifiers: ["Bracket #1", HOSTILE_ID, "plate"],
    polygon_warnings: [{ source_id: HOSTILE_ID, warnings: [{ kind: "winding_reversed" }] }],
  },
  contours: [
    { source_id: "Bracket #1", outer: [{ x: 0, y: 0 }, { x: 40, y: 0 }, { x: 0, y: 30 }], warnings: [] },
    { source_id: HOSTILE_ID, outer: [{ x: 0, y: 0 }, { x: 20, y: 0 }, { x: 20, y: 20 }, { x: 0, y: 20 }], warnings: [{ kind: "winding_reversed" }] },
    { source_id: "plate", outer: [{ x: 0, y: 0 }, { x: 60, y: 0 }, { x: 0, y: 60 }], warnings: [] },
  ],
};

const snapshot = (id: string, status: JobSnapshot["status"]): JobSnapshot =>
  jobSnapshot({ id, project_id: "sample-irregular-order", status, decoder_evaluations: 3, feasible_evaluations: 3 });

const selectedRun: SelectedRun = {
  family: "polygons",
  profile: "quick",
  seed: 2026,
  algorithm: "baseline",
  project: deepCopy(polygonSampleProject),
  solution: {
    project_id: "sample-irregular-order",
    decoder: "contact_baseline",
    sheets: [
      {
        sheet_index: 0,
        stock_type_id: "polygon-sheet",
        width: 800,
        height: 500,
        placements: [
          { part_instance_id: "l-profile#1", part_type_id: "l-profile", orientation_id: 0, translation: { x: 15, y: 15 } },
          { part_instance_id: "l-profile#2", part_type_id: "l-profile", orientation_id: 2, translation: { x: 400, y: 200 } },
        ],
      },
    ],
    metrics: { requested_part_count: 3, placed_part_count: 3, used_sheet_count: 1, material_cost_micros: 1_000_000, utilization_ppm: 161_250 },
    validation: { valid: true, errors: [] },
  },
  runtime_ms: 4,
  decoder_evaluations: 3,
  analysis: {
    waste: {
      largest_reusable_rect_sheet_index: 0,
      largest_reusable_rect_x: 200,
      largest_reusable_rect_y: 10,
      largest_reusable_rect_width: 590,
      largest_reusable_rect_height: 480,
      reusable_area_score_twice: "7",
      fragmented_waste_area_twice: "1",
    },
  },
};

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge({
    health: () => ({ status: "ok", solver_workers: 2 }),
    project_page: () => ({ items: [], total: 0 }),
    list_remnants: () => [],
    project_metadata: (args) => Promise.reject(`project not found: ${String(args.id)}`),
    update_project_metadata: (args) => ({ id: args.id, name: (args.change as { name: string }).name, updated_at_ms: 1, part_count: 3, type_count: 1, archived: false }),
    save_irregular_project: (args) => args.project,
    review_irregular_import: () => deepCopy(review),
    submit_selected_job: () => snapshot("selected-1", "queued"),
    watch_selected_job: () => snapshot("selected-1", "queued"),
    get_selected_job: () => snapshot("selected-1", "completed"),
    get_selected_result: () => deepCopy(selectedRun),
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
  window.localStorage.setItem(WORKSPACE_KEY, "irregular");
});

afterEach(() => unmountApp({ container, root }));

const workspace = () => container.querySelector<HTMLElement>("#irregular-workspace")!.closest<HTMLElement>(".app-shell")!;
const button = (text: string) =>
  Array.from(workspace().querySelectorAll("button")).find((element) => element.textContent?.replace(/\s+/g, " ").trim() === text) as HTMLButtonElement | undefined;
const field = <T extends HTMLElement>(label: string) => workspace().querySelector<T>(`[aria-label="${label}"]`)!;
const documentText = () => field<HTMLTextAreaElement>("Irregular project JSON").value;
const notice = () => workspace().querySelector(".notice-line")?.textContent ?? "";

async function type(element: HTMLTextAreaElement | HTMLSelectElement, value: string): Promise<void> {
  const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLTextAreaElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(prototype, "value")!.set!.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

async function click(element: Element | undefined): Promise<void> {
  if (!element) throw new Error("element not found");
  await act(async () => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

/** Chooses a drawing file in the import card's file chooser. */
async function chooseDrawing(name: string, content: DrawingContent): Promise<void> {
  const input = workspace().querySelector<HTMLInputElement>(".import-card input[type=file]")!;
  // jsdom's files cannot be read; the reading methods are those of a browser's File.
  const { bytes, text, arrayBuffer } = drawingFile(name, content);
  Object.defineProperty(input, "files", { value: [Object.assign(new File([bytes], name), { text, arrayBuffer })], configurable: true });
  await act(async () => {
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

async function start(): Promise<void> {
  await act(async () => root.render(<App />));
  await until(() => container.querySelector("#irregular-workspace") !== null && container.textContent!.includes("Solver ready"));
  await settle();
}

/** A stored job result of the sample order: the selected run's layout as the refined one, with the given baseline and search counters. */
function sampleJobResult(baseline: IrregularSolveResult | null, search_diagnostics: IrregularSolveJobResult["search_diagnostics"]): IrregularSolveJobResult {
  const layout = selectedRun.solution as IrregularSolveResult;
  const analysis = selectedRun.analysis as IrregularPackingAnalysis;
  return {
    project_id: "sample-irregular-order",
    profile: "quick",
    seed: 2026,
    baseline,
    refined: layout,
    baseline_analysis: analysis,
    refined_analysis: analysis,
    packing_solver: null,
    search_status: "best_known",
    search_diagnostics,
  };
}

describe("the polygon workspace", () => {
  it("adds the accepted contours of a review with one import record, and shows file texts as text", async () => {
    await start();
    await type(field<HTMLTextAreaElement>("SVG or DXF source content"), "<svg><polygon points='0,0 1,0 0,1'/></svg>");
    await click(button("Review geometry"));
    await until(() => notice().includes("3 contours normalized by geometry service"));
    // A source id holding markup is shown as its text, never as an element.
    expect(workspace().querySelector("img")).toBeNull();
    expect(workspace().querySelector(".geometry-review")!.textContent).toContain(HOSTILE_ID);

    const boxes = workspace().querySelectorAll<HTMLInputElement>(".contour-list input[type=checkbox]");
    await click(boxes[1]);
    // The review goes with the focused "Add" button; the emptied editor takes the focus.
    button("Add 2 accepted")!.focus();
    await click(button("Add 2 accepted"));
    expect(notice()).toContain("2 reviewed contours added to the project");
    expect(document.activeElement).toBe(field("SVG or DXF source content"));
    const project = JSON.parse(documentText()) as IrregularNestingProject;
    expect(project.parts.map((part) => part.id)).toEqual(["l-profile", "Bracket-1", "plate"]);
    expect(project.imports).toHaveLength(1);
    expect(project.imports[0]!.source_identifiers).toHaveLength(3);
    expect(workspace().querySelector(".geometry-review")).toBeNull();
    const provenance = workspace().querySelector(".import-provenance")!;
    expect(provenance.textContent).toContain(`${HOSTILE_ID}: winding reversed`);
    expect(provenance.querySelector("img")).toBeNull();
  });

  it("saves the typed document without Apply JSON, with the reusable minimums it holds", async () => {
    await start();
    const typed = { ...deepCopy(polygonSampleProject), id: "typed-order", minimum_reusable_width: 50, minimum_reusable_height: 40 };
    await type(field<HTMLTextAreaElement>("Irregular project JSON"), JSON.stringify(typed));
    await click(button("Save"));
    await until(() => notice().includes("Polygon project typed-order saved"));
    const saved = bridge.calls.find((call) => call.command === "save_irregular_project")!.args.project as IrregularNestingProject;
    expect([saved.id, saved.minimum_reusable_width, saved.minimum_reusable_height]).toEqual(["typed-order", 50, 40]);
    expect(workspace().querySelector(".project-ref")!.textContent).toBe("typed-order");
  });

  it("calls an order with a crossing contour not ready, in the service's words, and neither starts nor saves it", async () => {
    await start();
    expect(workspace().querySelector(".polygon-review .pill")!.textContent).toBe("Ready to nest");
    const crossed = deepCopy(polygonSampleProject);
    // The L-profile with its second and third corners swapped: two edges cross.
    crossed.parts[0]!.geometry = {
      kind: "polygon",
      outer: [{ x: 0, y: 0 }, { x: 180, y: 50 }, { x: 180, y: 0 }, { x: 70, y: 50 }, { x: 70, y: 150 }, { x: 0, y: 150 }],
      holes: [],
    };
    await type(field<HTMLTextAreaElement>("Irregular project JSON"), JSON.stringify(crossed));
    await click(button("Apply JSON"));
    const refusal = "part l-profile: invalid polygon: polygon edges self-intersect";
    expect(workspace().querySelector(".polygon-review .pill")!.textContent).toBe("Needs attention");
    expect(workspace().querySelector(".polygon-review > p")!.textContent).toBe(refusal);
    expect(button("Start optimization")!.disabled).toBe(true);
    await click(button("Save"));
    await until(() => notice().includes(refusal));
    expect(bridge.calls.some((call) => call.command === "save_irregular_project")).toBe(false);
  });

  const QUANTITY_RULE = "Quantity of part l-profile must be a whole number from 1 to 4294967295";
  const OVER_LIMIT = "project requests 1000000000 part instances, more than the limit of 1000000";

  it.each([
    ["0", QUANTITY_RULE],
    ["-3", QUANTITY_RULE],
    ["2.5", QUANTITY_RULE],
    ["", QUANTITY_RULE],
    ["5000000000", QUANTITY_RULE],
    ["1e9", OVER_LIMIT],
  ])("marks a quantity of %j as typed, with its reason, and neither starts nor saves the order until it is mended", async (typed, message) => {
    await start();
    const quantity = workspace().querySelector<HTMLInputElement>(".part-card .field-check input[type=number]")!;
    const enter = async (text: string) => {
      await act(async () => {
        quantity.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(quantity, text);
        quantity.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => quantity.blur());
    };
    await enter(typed);
    expect(quantity.value).toBe(typed);
    expect(quantity.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(quantity.getAttribute("aria-describedby")!)!.textContent).toBe(message);
    expect(workspace().querySelector(".polygon-review .pill")!.textContent).toBe("Needs attention");
    expect(workspace().querySelector(".polygon-review > p")!.textContent).toBe(message);
    expect(button("Start optimization")!.disabled).toBe(true);
    await click(button("Save"));
    await until(() => notice().includes(message));
    expect(bridge.calls.some((call) => call.command === "save_irregular_project")).toBe(false);

    await enter("4");
    expect(quantity.hasAttribute("aria-invalid")).toBe(false);
    expect(workspace().querySelector(".polygon-review .pill")!.textContent).toBe("Ready to nest");
    expect(button("Start optimization")!.disabled).toBe(false);
    expect((JSON.parse(documentText()) as IrregularNestingProject).parts[0]!.quantity).toBe(4);
  });

  it("calls an order that PackingSolver cannot take not ready while PackingSolver is chosen, and does not start it", async () => {
    bridge.handlers.health = () => ({ status: "ok", solver_workers: 2, packing_solver_irregular_available: true });
    await start();
    const grained = deepCopy(polygonSampleProject);
    grained.parts[0]!.grain_direction = "along_width";
    await type(field<HTMLTextAreaElement>("Irregular project JSON"), JSON.stringify(grained));
    await click(button("Apply JSON"));
    expect(workspace().querySelector(".polygon-review .pill")!.textContent).toBe("Ready to nest");
    const algorithm = Array.from(workspace().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Algorithm")!.querySelector("select")!;
    await until(() => !Array.from(algorithm.options).find((option) => option.value === "packing_solver")!.disabled, 10_000);
    await type(algorithm, "packing_solver");
    const refusal = "PackingSolver does not support grain constraints. This order cannot be started with PackingSolver.";
    expect(workspace().querySelector(".polygon-review .pill")!.textContent).toBe("Needs attention");
    expect(workspace().querySelector(".polygon-review > p")!.textContent).toBe(refusal);
    expect(workspace().querySelector(".run-actions .warning")!.textContent).toBe(refusal);
    expect(button("Start optimization")!.disabled).toBe(true);
    await type(algorithm, "refined");
    expect(workspace().querySelector(".polygon-review .pill")!.textContent).toBe("Ready to nest");
    expect(button("Start optimization")!.disabled).toBe(false);
    expect(bridge.calls.some((call) => call.command === "submit_selected_job")).toBe(false);
  });

  it("unticking 0° keeps the other quarter turns renumbered from 0, and a document that fails to read changes nothing", async () => {
    await start();
    const zero = Array.from(workspace().querySelectorAll<HTMLLabelElement>(".part-card .orientations label")).find((label) => label.textContent === "0°")!;
    await click(zero.querySelector("input")!);
    const part = (JSON.parse(documentText()) as IrregularNestingProject).parts[0]!;
    expect(part.allowed_orientations).toEqual([
      { id: 0, angle_mdeg: 90_000 },
      { id: 1, angle_mdeg: 180_000 },
      { id: 2, angle_mdeg: 270_000 },
    ]);
    const before = documentText();
    await type(field<HTMLTextAreaElement>("Irregular project JSON"), before.replace('"kind": "polygon"', '"kind": "rectangle"'));
    await click(button("Apply JSON"));
    expect(notice()).toContain("Invalid project field parts[0].geometry.kind: expected polygon.");
    expect(workspace().querySelector(".part-card .muted")!.textContent).toContain("l-profile");
  });

  it("loads a document file for review and refuses one over 2,000,000 bytes", async () => {
    await start();
    const input = workspace().querySelector<HTMLInputElement>(".document-card input[type=file]")!;
    // A chosen file as the page reads it (jsdom's files have no text()).
    const jsonFile = (text: string, name: string) => Object.assign(new File([text], name, { type: "application/json" }), { text: async () => text });
    const choose = async (file: File) => {
      Object.defineProperty(input, "files", { value: [file], configurable: true });
      await act(async () => {
        input.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle();
    };
    const padded = JSON.stringify({ ...deepCopy(polygonSampleProject), id: "too-big" }).padEnd(2_000_001, " ");
    await choose(jsonFile(padded, "big.json"));
    await until(() => notice().includes("Project JSON is limited to 2 MB"));
    expect(workspace().querySelector(".project-ref")!.textContent).toBe("sample-irregular-order");

    await choose(jsonFile(JSON.stringify({ ...deepCopy(polygonSampleProject), id: "from-file", kerf: 4 }), "order.json"));
    await until(() => notice().includes("order.json loaded for review"));
    expect(JSON.parse(documentText())).toMatchObject({ id: "from-file", kerf: 4 });
  });

  it("runs the deterministic baseline through the single-algorithm service and draws the layout", async () => {
    await start();
    const algorithm = Array.from(workspace().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Algorithm")!;
    await type(algorithm.querySelector("select")!, "baseline");
    await click(button("Start optimization"));
    await until(() => bridge.calls.some((call) => call.command === "watch_selected_job"));
    const request = bridge.calls.find((call) => call.command === "submit_selected_job")!.args.request;
    expect(request).toMatchObject({ family: "polygons", algorithm: "baseline", project_id: "sample-irregular-order", profile: "quick", seed: 2026 });
    await act(async () => {
      bridge.send(bridge.channelOf("watch_selected_job"), { index: 0, message: { job_id: "selected-1", status: "completed", decoder_evaluations: 3, feasible_evaluations: 3, message: "" } });
    });
    await until(() => workspace().querySelector("svg.polygon-sheet path[aria-label='l-profile#2']") !== null);
    const turned = workspace().querySelector("svg.polygon-sheet path[aria-label='l-profile#2']")!;
    expect(turned.getAttribute("d")).toBe("M 400 200 L 220 200 L 220 150 L 330 150 L 330 50 L 400 50 Z");
    expect(notice()).toContain("Optimization complete. Your layout is ready.");
    await click(turned);
    expect(workspace().querySelector(".part-inspector")!.textContent).toContain("180°");
    // Another algorithm chosen: the completion of the baseline run is no longer the status.
    await type(algorithm.querySelector("select")!, "refined");
    expect(notice()).not.toContain("Optimization complete");
  });

  it("holds back the sheet's SVG of a layout that failed validation", async () => {
    const invalid = deepCopy(selectedRun);
    (invalid.solution as IrregularSolveResult).validation = { valid: false, errors: ["part instance l-profile#3 is missing"] };
    bridge.handlers.get_selected_result = () => deepCopy(invalid);
    await start();
    const algorithm = Array.from(workspace().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Algorithm")!;
    await type(algorithm.querySelector("select")!, "baseline");
    await click(button("Start optimization"));
    await until(() => bridge.calls.some((call) => call.command === "watch_selected_job"));
    await act(async () => {
      bridge.send(bridge.channelOf("watch_selected_job"), { index: 0, message: { job_id: "selected-1", status: "completed", decoder_evaluations: 3, feasible_evaluations: 3, message: "" } });
    });
    await until(() => workspace().querySelector(".polygon-layout .layout-tools") !== null);
    const sheetSvg = Array.from(workspace().querySelectorAll(".polygon-layout .layout-tools button")).find((b) => b.textContent === "Export SVG") as HTMLButtonElement;
    expect(sheetSvg.disabled).toBe(true);
  });

  it("drops the error of the drawing reviewed before when a new drawing is loaded", async () => {
    const arc = "invalid DXF polyline input: bulged polyline segments are not supported";
    bridge.handlers.review_irregular_import = () => Promise.reject(arc);
    await start();
    await type(field<HTMLTextAreaElement>("SVG or DXF source content"), "0\nLWPOLYLINE\n42\n0.4142\n");
    await click(button("Review geometry"));
    await until(() => notice().includes(arc));
    await chooseDrawing("plate.dxf", "0\nLWPOLYLINE\n70\n1\n");
    await until(() => notice().includes("plate.dxf loaded; confirm the exact coordinate scale, then review"));
    expect(workspace().querySelector(".notice-line.error")).toBeNull();
  });

  const SQUARE_DXF = "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n70\n1\n90\n3\n10\n0\n20\n0\n10\n10\n20\n0\n10\n0\n20\n10\n0\nENDSEC\n0\nEOF\n";
  const TRIANGLE_SVG = '<svg xmlns="http://www.w3.org/2000/svg"><polygon id="tri" points="0,0 10,0 0,10"/></svg>';

  it.each<readonly [string, string, DrawingContent, string | null]>([
    ...DRAWING_REFUSALS,
    ["a drawing over 8 MB", "huge.svg", TRIANGLE_SVG.padEnd(MAX_GEOMETRY_BYTES + 1, " "), "Geometry documents are limited to 8 MB"],
    ["a file of another kind", "plate.dwg", SQUARE_DXF, "Choose an .svg or .dxf document"],
    ["a small DXF", "square.dxf", SQUARE_DXF, null],
    ["a small SVG", "triangle.svg", TRIANGLE_SVG, null],
  ])("after a loaded drawing, %s (%s) is refused with its message or loads in its place", async (_what, name, content, message) => {
    await start();
    await chooseDrawing("before.dxf", SQUARE_DXF);
    await until(() => notice().includes("before.dxf loaded; confirm the exact coordinate scale, then review"));
    expect(button("Review geometry")!.disabled).toBe(false);

    await chooseDrawing(name, content);
    const source = field<HTMLTextAreaElement>("SVG or DXF source content");
    if (message) {
      await until(() => workspace().querySelector(".notice-line.error")?.textContent?.includes(message) ?? false);
      expect(notice()).not.toContain("loaded");
      // Nothing of the drawing loaded before stays ready for review.
      expect(source.value).toBe("");
      expect(button("Review geometry")!.disabled).toBe(true);
      // A review of pasted text clears the error; the earlier drawing's notice does not come back meanwhile.
      bridge.handlers.review_irregular_import = () => new Promise(() => undefined);
      await type(source, TRIANGLE_SVG);
      await click(button("Review geometry"));
      await until(() => button("Reviewing…") !== undefined);
      expect(notice()).not.toContain("loaded");
    } else {
      await until(() => notice().includes(`${name} loaded; confirm the exact coordinate scale, then review`));
      expect(source.value).toBe(content);
      expect(button("Review geometry")!.disabled).toBe(false);
      await click(button("Review geometry"));
      await until(() => notice().includes("3 contours normalized by geometry service"));
      const request = bridge.calls.find((call) => call.command === "review_irregular_import")!.args.request;
      expect(request).toMatchObject({ format: name.endsWith(".dxf") ? "dxf_lw_polyline" : "svg_polygon", content });
    }
  });

  it("shows a refused drawing's message in Slovak", async () => {
    await start();
    await act(async () => setLanguage("sk"));
    await chooseDrawing("empty.dxf", "");
    await until(() => notice().includes("Dokument geometrie je prázdny"));
  });

  it("shows the Refined layout of a job result, the baseline by the select, nothing for a missing comparison, and drops it on an edit", async () => {
    const layout = selectedRun.solution as IrregularSolveResult;
    const jobResult = sampleJobResult(
      { ...layout, decoder: "irregular_contact_v1", sheets: [{ ...layout.sheets[0]!, placements: layout.sheets[0]!.placements.slice(0, 1) }] },
      { candidate_generation_ns: 1_500_000, containment_ns: 0, collision_ns: 1_000_000, scoring_ns: 0, equivalent_state_collapses: 5 },
    );
    bridge.handlers.submit_irregular_job = () => snapshot("job-7", "queued");
    bridge.handlers.watch_irregular_job = () => snapshot("job-7", "completed");
    bridge.handlers.get_irregular_result = () => deepCopy(jobResult);
    await start();
    await click(button("Start optimization"));
    await until(() => workspace().querySelector(".run-summary .polygon-metrics") !== null);
    expect(bridge.calls.find((call) => call.command === "submit_irregular_job")!.args).toMatchObject({ projectId: "sample-irregular-order", profile: "quick", seed: 2026 });
    const summary = workspace().querySelector(".run-summary")!;
    expect(summary.textContent).toContain("Independent validator passed");
    expect(summary.textContent).toContain("3 ms");
    expect(summary.textContent).toContain("3.5");
    const paths = () => workspace().querySelectorAll("svg.polygon-sheet path.placement").length;
    expect(paths()).toBe(2);

    const algorithm = Array.from(workspace().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Algorithm")!.querySelector("select")!;
    await type(algorithm, "baseline");
    expect(paths()).toBe(1);
    expect(workspace().querySelector(".run-summary")!.textContent).toContain("Contact baseline");
    bridge.handlers.health = () => ({ status: "ok", solver_workers: 2, packing_solver_irregular_available: true });
    await until(() => !Array.from(algorithm.options).find((option) => option.value === "packing_solver")!.disabled, 10_000);
    await type(algorithm, "packing_solver");
    expect(workspace().querySelector(".run-summary")).toBeNull();
    expect(workspace().querySelector(".result-empty")).toBeNull();

    // A clearance edit goes through the apply step: back to Refined, the result dropped, the order shown.
    const kerf = Array.from(workspace().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent?.startsWith("Kerf ("))!.querySelector("input")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(kerf, "3");
      kerf.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(algorithm.value).toBe("refined");
    expect(workspace().querySelector(".run-summary")).toBeNull();
    expect((JSON.parse(documentText()) as IrregularNestingProject).kerf).toBe(3);
    expect(workspace().querySelector<HTMLElement>(".polygon-order")!.hidden).toBe(false);
  });

  it("says that a job result holds no baseline instead of drawing one, in English and Slovak", async () => {
    const jobResult = sampleJobResult(null, {});
    bridge.handlers.submit_irregular_job = () => snapshot("job-8", "queued");
    bridge.handlers.watch_irregular_job = () => snapshot("job-8", "completed");
    bridge.handlers.get_irregular_result = () => deepCopy(jobResult);
    await start();
    await click(button("Start optimization"));
    await until(() => workspace().querySelector(".run-summary .polygon-metrics") !== null);
    const paths = () => workspace().querySelectorAll("svg.polygon-sheet path.placement").length;
    expect(paths()).toBe(2);
    expect(workspace().querySelector(".baseline-missing")).toBeNull();

    const algorithm = Array.from(workspace().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Algorithm")!.querySelector("select")!;
    await type(algorithm, "baseline");
    const missing = () => workspace().querySelector(".baseline-missing");
    expect(missing()!.textContent).toContain("No baseline layout: the contact decoder did not finish within the time limit.");
    expect(workspace().querySelector(".run-summary")).toBeNull();
    expect(paths()).toBe(0);
    expect(workspace().textContent).not.toContain("No sheet layout was produced.");
    await act(async () => setLanguage("sk"));
    expect(missing()!.textContent).toContain("Žiadne základné rozloženie: kontaktný dekodér nedokončil výpočet v časovom limite.");
    expect(missing()!.textContent).not.toContain("the contact decoder");

    // Back to Refined: its layout is drawn again and the notice is gone.
    await type(algorithm, "refined");
    expect(missing()).toBeNull();
    expect(paths()).toBe(2);
  });

  it("shows no English text of the table on the order view in Slovak", async () => {
    await start();
    await act(async () => setLanguage("sk"));
    await type(field<HTMLTextAreaElement>("Zdrojový obsah SVG alebo DXF"), "<svg/>");
    await click(button("Skontrolovať geometriu"));
    await until(() => workspace().querySelector(".geometry-review") !== null);
    const english = new Map(TEXT_TABLE.filter(([key, slovak]) => key !== slovak && /[A-Za-z]{3,}/.test(key)).map(([key]) => [key, true]));
    const shown: string[] = [];
    const walker = document.createTreeWalker(workspace(), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent!.replace(/\s+/g, " ").trim();
      if (text && !node.parentElement!.closest("option") && english.has(text)) shown.push(text);
    }
    for (const element of workspace().querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("[placeholder]")) {
      if (english.has(element.placeholder)) shown.push(element.placeholder);
    }
    expect(shown).toEqual([]);
  });
});
