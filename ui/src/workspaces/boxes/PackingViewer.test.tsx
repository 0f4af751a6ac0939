// @vitest-environment jsdom
// The packing viewer on its own: the texts for a layout without boxes, the
// free corridor of an empty container, the camera and the painted order, the
// faces left out where boxes cover one another, and the whole drawn scene of
// small packings pinned at a few angles.
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { render, type Rendered } from "../../testing/render";
import { PackingViewer } from "./PackingViewer";
import { boxSampleProject, deepCopy } from "../../model/samples";
import type { BoxProjectDocument, BoxResult, PackedContainer } from "../../transport/records";

function layout(algorithm: string, containers: PackedContainer[]): BoxResult {
  return {
    schema_version: 1,
    problem_family: "box_3d",
    project_id: "packing-demo",
    algorithm,
    complete: true,
    containers,
    unplaced: [],
    metrics: {
      packed_items: 0,
      requested_items: 0,
      used_containers: containers.length,
      cost_micros: 0,
      packed_volume: 0,
      container_volume: 0,
      unused_volume: 0,
      guaranteed_free_volume: 0,
      entrance_free_volume: 0,
      utilization_ppm: 0,
    },
    validation: { valid: true, errors: [] },
  };
}

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
});

async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

async function slide(input: HTMLInputElement, value: number) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, String(value));
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** The scene as drawn: every element in document order with its attributes sorted by name, and the tooltips' texts. */
function drawing(svg: Element): string {
  const lines: string[] = [];
  const visit = (element: Element, depth: number) => {
    const attributes = [...element.attributes].map((attribute) => `${attribute.name}="${attribute.value}"`).sort();
    const text = element.children.length === 0 && element.textContent ? ` ${JSON.stringify(element.textContent)}` : "";
    lines.push(`${"  ".repeat(depth)}<${[element.tagName, ...attributes].join(" ")}>${text}`);
    for (const child of element.children) visit(child, depth + 1);
  };
  visit(svg, 0);
  return lines.join("\n");
}

// Boxes of several sizes side by side and stacked, so that faces cut one
// another's planes and are drawn as clipped pieces.
const pinnedPlacements = [
  { item: { item_id: "large", copy_index: 0 }, orientation: "xyz" as const, origin: { x: 0, y: 0, z: 0 } },
  { item: { item_id: "medium", copy_index: 0 }, orientation: "xyz" as const, origin: { x: 600, y: 0, z: 0 } },
  { item: { item_id: "small", copy_index: 0 }, orientation: "yxz" as const, origin: { x: 600, y: 300, z: 0 } },
  { item: { item_id: "medium", copy_index: 1 }, orientation: "zyx" as const, origin: { x: 0, y: 400, z: 0 } },
  { item: { item_id: "small", copy_index: 1 }, orientation: "xyz" as const, origin: { x: 100, y: 50, z: 400 } },
  { item: { item_id: "large", copy_index: 1 }, orientation: "yxz" as const, origin: { x: 700, y: 200, z: 300 } },
];

// Boxes apart from one another, or meeting only along an edge (medium:0 and
// large:0), so that no face lies against another box, with faces that still
// cut one another's planes.
const apartPlacements = [
  { item: { item_id: "large", copy_index: 0 }, orientation: "xyz" as const, origin: { x: 0, y: 0, z: 0 } },
  { item: { item_id: "medium", copy_index: 0 }, orientation: "xyz" as const, origin: { x: 600, y: 400, z: 0 } },
  { item: { item_id: "small", copy_index: 0 }, orientation: "yxz" as const, origin: { x: 620, y: 0, z: 0 } },
  { item: { item_id: "medium", copy_index: 1 }, orientation: "zyx" as const, origin: { x: 0, y: 410, z: 0 } },
  { item: { item_id: "small", copy_index: 1 }, orientation: "xyz" as const, origin: { x: 100, y: 50, z: 410 } },
  { item: { item_id: "large", copy_index: 1 }, orientation: "yxz" as const, origin: { x: 790, y: 200, z: 310 } },
];

describe("packing viewer", () => {
  it.each([
    ["refined", "No boxes could be placed. Review dimensions, capacity and available containers."],
    ["packingsolver_box", "PackingSolver returned no placed boxes in this run. Try a longer search profile; this is not proof that the order is impossible."],
  ])("names an empty %s layout", async (algorithm, text) => {
    shown = await render(<PackingViewer project={deepCopy(boxSampleProject)} layout={layout(algorithm, [])} />);
    expect(shown.container.textContent).toBe(text);
    expect(shown.container.querySelector("svg")).toBeNull();
  });

  it("clears the whole container length in front of an empty container's entrance", async () => {
    const project: BoxProjectDocument = { ...deepCopy(boxSampleProject), entrance: "x_min" };
    shown = await render(<PackingViewer project={project} layout={layout("refined", [{ container_id: "crate", copy_index: 0, placements: [] }])} />);
    const notes = shown.container.querySelector(".viewer-notes")!.textContent!.replace(/\s+/g, " ");
    expect(notes).toContain("Entrance −X · clear depth 1,200 mm · 0.960 m³ across the full entrance face.");
    expect(notes).toContain("Full-base support (100%). Geometric check only");
  });

  it("paints the stacked box's top last in the top view and hides the rotation", async () => {
    const placements = [
      { item: { item_id: "small", copy_index: 0 }, orientation: "xyz" as const, origin: { x: 0, y: 0, z: 400 } },
      { item: { item_id: "large", copy_index: 0 }, orientation: "xyz" as const, origin: { x: 0, y: 0, z: 0 } },
    ];
    shown = await render(<PackingViewer project={deepCopy(boxSampleProject)} layout={layout("refined", [{ container_id: "crate", copy_index: 0, placements }])} />);
    const camera = shown.container.querySelector('[aria-label="Packing camera"]') as HTMLSelectElement;
    expect(shown.container.querySelector('[aria-label="Rotate 3D view"]')).not.toBeNull();
    await choose(camera, "top");
    expect(shown.container.querySelector('[aria-label="Rotate 3D view"]')).toBeNull();
    expect(shown.container.querySelector("svg.packing-scene")!.getAttribute("aria-label")).toBe("Container 1, 2 boxes, top view");
    const titles = [...shown.container.querySelectorAll(".packing-face title")].map((title) => title.textContent);
    expect(titles).toEqual(["Large carton · copy 1", "Small carton · copy 1"]);
  });

  it("draws the same scene at every angle of each quarter turn, with and without a selected box", async () => {
    shown = await render(<PackingViewer project={deepCopy(boxSampleProject)} layout={layout("refined", [{ container_id: "crate", copy_index: 0, placements: pinnedPlacements }])} />);
    const rotate = shown.container.querySelector('[aria-label="Rotate 3D view"]') as HTMLInputElement;
    const scene = () => shown!.container.querySelector("svg.packing-scene")!;
    for (const angle of [35, 0, 90, 134, 181, 270, 305, 359]) {
      await slide(rotate, angle);
      expect(drawing(scene())).toMatchSnapshot(`3D view at ${angle} degrees`);
    }
    await choose(shown.container.querySelector('[aria-label="Inspect packed box"]') as HTMLSelectElement, "medium:1");
    await slide(rotate, 212);
    expect(drawing(scene())).toMatchSnapshot("3D view at 212 degrees with medium:1 selected");
    await choose(shown.container.querySelector('[aria-label="Packing layers"]') as HTMLSelectElement, "0");
    await slide(rotate, 35);
    expect(drawing(scene())).toMatchSnapshot("3D view at 35 degrees through z = 0");
  });

  it("draws a packing whose boxes lie against no face of another whole at every quarter turn and camera", async () => {
    shown = await render(<PackingViewer project={deepCopy(boxSampleProject)} layout={layout("refined", [{ container_id: "crate", copy_index: 0, placements: apartPlacements }])} />);
    const rotate = shown.container.querySelector('[aria-label="Rotate 3D view"]') as HTMLInputElement;
    const scene = () => shown!.container.querySelector("svg.packing-scene")!;
    for (const angle of [35, 0, 134, 212, 305]) {
      await slide(rotate, angle);
      expect(drawing(scene())).toMatchSnapshot(`apart boxes, 3D view at ${angle} degrees`);
    }
    for (const camera of ["top", "front", "side"]) {
      await choose(shown.container.querySelector('[aria-label="Packing camera"]') as HTMLSelectElement, camera);
      expect(drawing(scene())).toMatchSnapshot(`apart boxes, ${camera} view`);
    }
  });

  it("leaves out the faces the shown boxes cover, and shows the lower box's top through its layer", async () => {
    const placements = [
      { item: { item_id: "small", copy_index: 0 }, orientation: "xyz" as const, origin: { x: 0, y: 0, z: 0 } },
      { item: { item_id: "small", copy_index: 1 }, orientation: "xyz" as const, origin: { x: 0, y: 0, z: 200 } },
    ];
    shown = await render(<PackingViewer project={deepCopy(boxSampleProject)} layout={layout("refined", [{ container_id: "crate", copy_index: 0, placements }])} />);
    const titles = () => [...shown!.container.querySelectorAll(".packing-face title")].map((title) => title.textContent).sort();
    // The lower box's top lies under the upper box's base: its sides and the upper box's three faces are drawn.
    expect(titles()).toEqual(["Small carton · copy 1", "Small carton · copy 1", "Small carton · copy 2", "Small carton · copy 2", "Small carton · copy 2"]);
    await choose(shown.container.querySelector('[aria-label="Packing layers"]') as HTMLSelectElement, "0");
    expect(titles()).toEqual(["Small carton · copy 1", "Small carton · copy 1", "Small carton · copy 1"]);
  });
});
