// @vitest-environment jsdom
// The packing viewer on its own: the texts for a layout without boxes, the
// free corridor of an empty container, the camera and the painted order, the
// faces left out where boxes cover one another, the whole drawn scene of
// small packings pinned at a few angles, and the faces drawn on a canvas as
// the same polygons in the same order, picked by the pointer.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { render, type Rendered } from "../../testing/render";
import { PackingViewer } from "./PackingViewer";
import { setLanguage } from "../../i18n/i18n";
import { boxSampleProject, deepCopy } from "../../model/samples";
import type { BoxProjectDocument, BoxResult, PackedContainer } from "../../transport/records";
import { boxFaces, coveredSides, depthOrderFaces, faceFill, projectPoint, projector, sceneBoxes, type Camera, type Vec3 } from "../../model/boxes";

// The painter's order, counted: the viewer works it out for a quarter turn once, ahead of the rotation where it can.
// The projections the viewer asks for, counted: it asks for one to frame the scene each time it renders.
vi.mock("../../model/boxes", async (original) => {
  const actual = await original<typeof import("../../model/boxes")>();
  return { ...actual, depthOrderFaces: vi.fn(actual.depthOrderFaces), projector: vi.fn(actual.projector) };
});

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

  it("starts another layout at its first container with every layer and no selection, keeping the camera's angle", async () => {
    const project = deepCopy(boxSampleProject);
    const containers = [
      { container_id: "crate", copy_index: 0, placements: pinnedPlacements },
      { container_id: "crate", copy_index: 1, placements: apartPlacements.slice(0, 4) },
    ];
    shown = await render(<PackingViewer project={project} layout={layout("refined", containers)} />);
    const field = (label: string) => shown!.container.querySelector(`[aria-label="${label}"]`) as HTMLSelectElement | HTMLInputElement;
    await choose(field("View container") as HTMLSelectElement, "1");
    await choose(field("Packing layers") as HTMLSelectElement, "0");
    await choose(field("Inspect packed box") as HTMLSelectElement, "medium:1");
    await slide(field("Rotate 3D view") as HTMLInputElement, 50);
    const scene = () => shown!.container.querySelector("svg.packing-scene")!;
    expect(scene().getAttribute("aria-label")).toBe("Container 2, 4 boxes, 3D view");
    expect(shown.container.querySelector(".box-inspection")).not.toBeNull();
    await act(async () => shown!.root.render(<PackingViewer project={project} layout={layout("refined", deepCopy(containers))} />));
    expect(scene().getAttribute("aria-label")).toBe("Container 1, 6 boxes, 3D view");
    expect([field("View container").value, field("Packing layers").value, field("Inspect packed box").value, field("Rotate 3D view").value]).toEqual(["0", "all", "", "50"]);
    expect(shown.container.querySelector(".box-inspection")).toBeNull();
  });
});

/** The recording context that the test gives a canvas (`getContext` is replaced by the test). */
const recorded = <Drawn,>(canvas: HTMLCanvasElement) => (canvas.getContext("2d") as unknown as { drawn: () => Drawn }).drawn();

/**
 * A recording 2D context: each drawing after its last clearing, as the filled
 * pieces' first outlines and colours and every operation; a canvas drawn onto
 * it takes the place of the drawing (the copy of a picture drawn ahead).
 */
function recordingCanvas() {
  let operations: string[] = [];
  let pieces: Array<{ fill: string; points: number[] }> = [];
  let path: number[] | null = null;
  const drawn = () => ({ operations, pieces });
  const context = {
    drawn,
    drawImage: (source: HTMLCanvasElement) => {
      const picture = recorded<ReturnType<typeof drawn>>(source);
      operations = [...picture.operations];
      pieces = [...picture.pieces];
    },
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    lineJoin: "miter",
    miterLimit: 10,
    setTransform: () => {},
    clearRect: () => {
      operations = [];
      pieces = [];
    },
    beginPath: () => {
      path = [];
    },
    moveTo: (x: number, y: number) => path?.push(x, y),
    lineTo: (x: number, y: number) => path?.push(x, y),
    closePath: () => {},
    fill: (rule?: string) => {
      operations.push(`fill ${context.fillStyle}${rule ? ` ${rule}` : ""}`);
      if (path) pieces.push({ fill: context.fillStyle, points: path });
      path = null;
    },
    stroke: () => operations.push(`stroke ${context.strokeStyle} ${context.lineWidth}`),
    save: () => {},
    clip: () => {},
    restore: () => {},
  };
  return { context, drawn };
}

/**
 * A 2D context that records each drawing after its last clearing as the
 * operations that put paint on it: every point of every path, and each fill,
 * stroke and clip with the colours and width in force, which follow save and
 * restore as a canvas's do; a canvas drawn onto it gives its operations (and
 * counts as a copy).
 */
function strictCanvas() {
  let operations: string[] = [];
  let drawings = 0;
  let copies = 0;
  const stack: Array<{ fillStyle: string; strokeStyle: string; lineWidth: number; lineJoin: string; miterLimit: number }> = [];
  const context = {
    drawn: () => operations,
    drawImage: (source: HTMLCanvasElement) => {
      operations = [...recorded<string[]>(source)];
      copies += 1;
    },
    fillStyle: "#000000",
    strokeStyle: "#000000",
    lineWidth: 1,
    lineJoin: "miter",
    miterLimit: 10,
    setTransform: () => {},
    clearRect: () => {
      operations = [];
      drawings += 1;
    },
    beginPath: () => operations.push("begin"),
    moveTo: (x: number, y: number) => operations.push(`M ${x} ${y}`),
    lineTo: (x: number, y: number) => operations.push(`L ${x} ${y}`),
    closePath: () => operations.push("Z"),
    fill: () => operations.push(`fill ${context.fillStyle}`),
    stroke: () => operations.push(`stroke ${context.strokeStyle} ${context.lineWidth} ${context.lineJoin} ${context.miterLimit}`),
    clip: () => operations.push("clip"),
    save: () => {
      operations.push("save");
      const { fillStyle, strokeStyle, lineWidth, lineJoin, miterLimit } = context;
      stack.push({ fillStyle, strokeStyle, lineWidth, lineJoin, miterLimit });
    },
    restore: () => {
      operations.push("restore");
      Object.assign(context, stack.pop());
    },
  };
  return { context, operations: () => operations, drawings: () => drawings, copies: () => copies };
}

/**
 * The plain painter's drawing of a packing at a camera and angle: the shown
 * boxes' faces less the covered ones, in painter's order, each projected and
 * placed one point at a time; a whole face filled and outlined, a cut piece
 * filled and its face's outline stroked inside a clip to the piece; the
 * selected box outlined 3 wide in `focus`.
 */
function plainDrawing(project: BoxProjectDocument, packed: PackedContainer, camera: Camera, angle: number, viewBox: number[], size: [number, number], selected: string, focus: string) {
  const boxes = sceneBoxes(project, packed);
  const covered = coveredSides(boxes);
  const faces = depthOrderFaces(boxes.flatMap((box, at) => boxFaces(box, camera, angle, covered[at])), camera, angle);
  const [x, y, width, height] = viewBox as [number, number, number, number];
  const scale = Math.min(size[0] / width, size[1] / height);
  const x0 = (size[0] - width * scale) / 2 - x * scale;
  const y0 = (size[1] - height * scale) / 2 - y * scale;
  const path = (points: readonly Vec3[]) => [
    "begin",
    ...points.map((point, index) => {
      const screen = projectPoint(point, camera, angle);
      return `${index === 0 ? "M" : "L"} ${screen.x * scale + x0} ${screen.y * scale + y0}`;
    }),
    "Z",
  ];
  const operations: string[] = [];
  for (const face of faces) {
    const stroke = face.key === selected ? `stroke ${focus} 3 miter 4` : "stroke #07100e 1 miter 4";
    const cut = JSON.stringify(face.vertices) !== JSON.stringify(face.outline);
    operations.push(...path(face.vertices), `fill ${faceFill(face.color, face.shade)}`);
    if (cut) operations.push("save", "clip", ...path(face.outline), stroke, "restore");
    else operations.push(stroke);
  }
  return operations;
}

const points = (text: string) => text.split(" ").flatMap((pair) => pair.split(",").map(Number));

/** The faces of the SVG scene in order: each filled piece (the clip's polygon when cut) with its fill. */
function svgPieces(svg: Element) {
  return [...svg.querySelectorAll(":scope > .packing-face")].map((group) => {
    const shapes = group.querySelectorAll("polygon");
    return { fill: shapes[shapes.length - 1]!.getAttribute("fill")!, points: points(shapes[0]!.getAttribute("points")!) };
  });
}

describe("packing viewer on a canvas", () => {
  const WIDTH = 900;
  const HEIGHT = 470;
  // Hands the viewer's canvas on the page the given test context (and each
  // canvas off the page, a picture drawn ahead, a context of its own from
  // `another`) and gives the page the test's size, so that the viewer draws
  // into the context.
  function onPage<Canvas extends { context: unknown }>(canvas: Canvas, another: () => { context: unknown } = strictCanvas): Canvas {
    vi.stubGlobal("CanvasRenderingContext2D", function CanvasRenderingContext2D() {});
    const contexts = new WeakMap<HTMLCanvasElement, unknown>();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      if (!contexts.has(this)) contexts.set(this, this.isConnected ? canvas.context : another().context);
      return contexts.get(this) as CanvasRenderingContext2D;
    });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(WIDTH);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(HEIGHT);
    return canvas;
  }
  const onCanvas = () => onPage(recordingCanvas(), recordingCanvas);
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  /** The viewer of the sample crate with its pinned placements on a strict canvas, with the selection's colour `focus` set in the page. */
  async function showPinnedCrate(focus?: string) {
    const canvas = onPage(strictCanvas());
    const project = deepCopy(boxSampleProject);
    const packed = { container_id: "crate", copy_index: 0, placements: pinnedPlacements };
    const view = await render(<PackingViewer project={project} layout={layout("refined", [packed])} />);
    shown = view;
    if (focus) view.container.querySelector("canvas.packing-faces")!.setAttribute("style", `--focus: ${focus}`);
    const rotate = view.container.querySelector('[aria-label="Rotate 3D view"]') as HTMLInputElement;
    const scene = view.container.querySelector("svg.packing-scene")!;
    return { canvas, project, packed, rotate, scene, container: view.container };
  }

  it("draws the SVG scene's pieces in the same order and colours, placed as the viewBox places them", async () => {
    const project = deepCopy(boxSampleProject);
    const packing = layout("refined", [{ container_id: "crate", copy_index: 0, placements: pinnedPlacements }]);
    const views: Array<[string, number]> = [["isometric", 35], ["isometric", 134], ["isometric", 212], ["isometric", 305], ["top", 35], ["side", 35]];
    const expected: Array<{ viewBox: number[]; pieces: ReturnType<typeof svgPieces> }> = [];
    const show = async (camera: string, angle: number) => {
      await choose(shown!.container.querySelector('[aria-label="Packing camera"]') as HTMLSelectElement, "isometric");
      await slide(shown!.container.querySelector('[aria-label="Rotate 3D view"]') as HTMLInputElement, angle);
      if (camera !== "isometric") await choose(shown!.container.querySelector('[aria-label="Packing camera"]') as HTMLSelectElement, camera);
    };
    shown = await render(<PackingViewer project={project} layout={packing} />);
    for (const [camera, angle] of views) {
      await show(camera, angle);
      const svg = shown.container.querySelector("svg.packing-scene")!;
      expected.push({ viewBox: svg.getAttribute("viewBox")!.split(" ").map(Number), pieces: svgPieces(svg) });
    }
    shown.unmount();

    const canvas = onCanvas();
    shown = await render(<PackingViewer project={project} layout={packing} />);
    const scene = shown.container.querySelector("svg.packing-scene")!;
    expect(scene.querySelector(".packing-face")).toBeNull();
    expect(shown.container.querySelectorAll("svg.packing-outlines .packing-edge")).toHaveLength(12);
    for (const [at, [camera, angle]] of views.entries()) {
      await show(camera, angle);
      const { viewBox, pieces } = expected[at]!;
      expect(scene.getAttribute("viewBox")).toBe(viewBox.join(" "));
      const scale = Math.min(WIDTH / viewBox[2]!, HEIGHT / viewBox[3]!);
      const x0 = (WIDTH - viewBox[2]! * scale) / 2 - viewBox[0]! * scale;
      const y0 = (HEIGHT - viewBox[3]! * scale) / 2 - viewBox[1]! * scale;
      const drawn = canvas.drawn().pieces.filter((piece) => piece.fill.startsWith("rgb"));
      expect(drawn.map((piece) => piece.fill)).toEqual(pieces.map((piece) => piece.fill));
      for (const [index, piece] of pieces.entries()) {
        const placed = piece.points.map((value, coordinate) => (coordinate % 2 === 0 ? value * scale + x0 : value * scale + y0));
        expect(drawn[index]!.points.length).toBe(placed.length);
        drawn[index]!.points.forEach((value, coordinate) => expect(value).toBeCloseTo(placed[coordinate]!, 6));
      }
    }
  });

  it("draws at every step of a rotation exactly the operations of the plain painter's drawing, with and without a selected box", async () => {
    // The selection's colour, which the stylesheet gives in the page.
    const focus = "#50a894";
    const { canvas, project, packed, rotate, scene, container } = await showPinnedCrate(focus);
    const check = (angle: number, selected: string) => {
      const viewBox = scene.getAttribute("viewBox")!.split(" ").map(Number);
      expect(canvas.operations()).toEqual(plainDrawing(project, packed, "isometric", angle, viewBox, [WIDTH, HEIGHT], selected, focus));
    };
    check(35, "");
    // One-degree steps across each quarter turn, then jumps.
    for (const angle of [36, 37, 89, 90, 91, 92, 179, 180, 181, 269, 270, 271, 359, 0, 1, 134, 212, 305]) {
      await slide(rotate, angle);
      check(angle, "");
    }
    await choose(container.querySelector('[aria-label="Inspect packed box"]') as HTMLSelectElement, "medium:1");
    for (const angle of [306, 45, 212]) {
      await slide(rotate, angle);
      check(angle, "medium:1");
    }
    expect(canvas.operations()).toContain("stroke #50a894 3 miter 4");
  });

  it("orders the other quarter turns while the page is idle, so that a rotation into each only draws, the plain painter's drawing", async () => {
    const { canvas, project, packed, rotate, scene } = await showPinnedCrate();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 600));
    });
    vi.mocked(depthOrderFaces).mockClear();
    const drawn: Array<[number, number[], string[]]> = [];
    for (const angle of [89, 90, 91, 180, 181, 270, 271, 0]) {
      await slide(rotate, angle);
      drawn.push([angle, scene.getAttribute("viewBox")!.split(" ").map(Number), canvas.operations()]);
    }
    expect(depthOrderFaces).not.toHaveBeenCalled();
    for (const [angle, viewBox, operations] of drawn) expect(operations).toEqual(plainDrawing(project, packed, "isometric", angle, viewBox, [WIDTH, HEIGHT], "", ""));
  });

  it("draws the next step either way ahead while the page is idle, so that a step there copies it, the plain painter's drawing", async () => {
    const { canvas, project, packed, rotate, scene, container } = await showPinnedCrate("#50a894");
    const idle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 60)));
    const check = (angle: number, selected: string) => {
      const viewBox = scene.getAttribute("viewBox")!.split(" ").map(Number);
      expect(canvas.operations()).toEqual(plainDrawing(project, packed, "isometric", angle, viewBox, [WIDTH, HEIGHT], selected, selected ? "#50a894" : ""));
    };
    // The first drawing in the selection's colour, then steps on, back past it and on again, and across the
    // quarter turn after 90 degrees once its order is known, each after a pause.
    await slide(rotate, 36);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 600)));
    for (const angle of [37, 36, 35, 34, 35, 90, 91, 92, 91, 90]) {
      if (Math.abs(angle - Number(rotate.value)) > 1) await slide(rotate, angle - 1);
      await idle();
      const copies = canvas.copies();
      await slide(rotate, angle);
      expect([angle, canvas.copies()]).toEqual([angle, copies + 1]);
      check(angle, "");
    }
    // With a box selected, and a jump, which is drawn on the page's canvas.
    await choose(container.querySelector('[aria-label="Inspect packed box"]') as HTMLSelectElement, "medium:1");
    await idle();
    await slide(rotate, 89);
    check(89, "medium:1");
    const copies = canvas.copies();
    await idle();
    await slide(rotate, 200);
    expect(canvas.copies()).toBe(copies);
    check(200, "medium:1");
  });

  it("draws again for a rotation, not for a render of the page around it or another language", async () => {
    const canvas = onPage(strictCanvas());
    const project = deepCopy(boxSampleProject);
    const packing = layout("refined", [{ container_id: "crate", copy_index: 0, placements: pinnedPlacements }]);
    shown = await render(<PackingViewer project={project} layout={packing} />);
    const drawn = canvas.drawings();
    const picture = canvas.operations();
    await act(async () => shown!.root.render(<PackingViewer project={project} layout={packing} />));
    try {
      await act(async () => setLanguage("sk"));
      expect(shown.container.querySelector("svg.packing-scene")!.getAttribute("aria-label")).not.toBe("Container 1, 6 boxes, 3D view");
    } finally {
      await act(async () => setLanguage("en"));
    }
    expect(canvas.drawings()).toBe(drawn);
    await slide(shown.container.querySelector('[aria-label="Rotate 3D view"]') as HTMLInputElement, 36);
    expect(canvas.drawings()).toBe(drawn + 1);
    expect(canvas.operations()).not.toEqual(picture);
  });

  it("draws again at the new pixel ratio when the screen's ratio changes", async () => {
    // Media queries of the page: each keeps its listeners, and `change` tells the queries of the old ratio.
    const queries: Array<{ media: string; listeners: Set<() => void> }> = [];
    vi.stubGlobal("matchMedia", (media: string) => {
      const query = { media, listeners: new Set<() => void>() };
      queries.push(query);
      return {
        media,
        matches: true,
        addEventListener: (_: string, listener: () => void) => query.listeners.add(listener),
        removeEventListener: (_: string, listener: () => void) => query.listeners.delete(listener),
      };
    });
    let ratio = 1;
    vi.spyOn(window, "devicePixelRatio", "get").mockImplementation(() => ratio);
    const change = (to: number) => {
      const watched = queries.filter((query) => query.media === `(resolution: ${ratio}dppx)` && query.listeners.size > 0);
      ratio = to;
      for (const query of watched) for (const listener of [...query.listeners]) listener();
    };
    const canvas = onPage(strictCanvas());
    const project = deepCopy(boxSampleProject);
    const packing = layout("refined", [{ container_id: "crate", copy_index: 0, placements: pinnedPlacements }]);
    shown = await render(<PackingViewer project={project} layout={packing} />);
    const faces = shown.container.querySelector("canvas.packing-faces") as HTMLCanvasElement;
    const drawn = canvas.drawings();
    expect([faces.width, faces.height]).toEqual([WIDTH, HEIGHT]);
    await act(async () => change(2));
    expect(canvas.drawings()).toBe(drawn + 1);
    expect([faces.width, faces.height]).toEqual([2 * WIDTH, 2 * HEIGHT]);
    // The query of the new ratio is the one watched now: a further change draws again, back at ratio 1.
    await act(async () => change(1));
    expect(canvas.drawings()).toBe(drawn + 2);
    expect([faces.width, faces.height]).toEqual([WIDTH, HEIGHT]);
    shown.unmount();
    shown = null;
    expect(queries.every((query) => query.listeners.size === 0)).toBe(true);
  });

  it("renders and draws once for each step of a rotation, the first one after opening included", async () => {
    const canvas = onPage(strictCanvas());
    shown = await render(<PackingViewer project={deepCopy(boxSampleProject)} layout={layout("refined", [{ container_id: "crate", copy_index: 0, placements: pinnedPlacements }])} />);
    const rotate = shown.container.querySelector('[aria-label="Rotate 3D view"]') as HTMLInputElement;
    // The projections and drawings of one step, with all the work that the step leaves behind done.
    const step = async (angle: number) => {
      const drawn = canvas.drawings();
      vi.mocked(projector).mockClear();
      await slide(rotate, angle);
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 20));
      });
      return { projections: vi.mocked(projector).mock.calls.length, drawings: canvas.drawings() - drawn };
    };
    const first = await step(36);
    const second = await step(37);
    expect(second.drawings).toBe(1);
    expect(first).toEqual(second);
  });

  it("selects the box whose face is topmost under a click, outlines it wider and names the face under the pointer", async () => {
    const canvas = onCanvas();
    shown = await render(<PackingViewer project={deepCopy(boxSampleProject)} layout={layout("refined", [{ container_id: "crate", copy_index: 0, placements: pinnedPlacements }])} />);
    const faces = shown.container.querySelector("canvas.packing-faces") as HTMLCanvasElement;
    expect(canvas.drawn().operations.some((operation) => operation.endsWith(" 3"))).toBe(false);
    // A point inside the last piece drawn, which nothing covers.
    const last = canvas.drawn().pieces.filter((piece) => piece.fill.startsWith("rgb")).at(-1)!;
    const corners = last.points.length / 2;
    const x = last.points.filter((_, index) => index % 2 === 0).reduce((sum, value) => sum + value, 0) / corners;
    const y = last.points.filter((_, index) => index % 2 === 1).reduce((sum, value) => sum + value, 0) / corners;
    await act(async () => {
      faces.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: x, clientY: y }));
    });
    expect(faces.title).toMatch(/ carton · copy \d$/);
    expect(faces.style.cursor).toBe("pointer");
    await act(async () => {
      faces.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: x, clientY: y }));
    });
    const [label, copy] = faces.title.split(" · copy ");
    const item = deepCopy(boxSampleProject).items.find((entry) => entry.label === label)!;
    expect(shown.container.querySelector(".box-inspection")!.textContent!.startsWith(`${item.id} · origin`)).toBe(true);
    expect((shown.container.querySelector('[aria-label="Inspect packed box"]') as HTMLSelectElement).value).toBe(`${item.id}:${Number(copy) - 1}`);
    expect(canvas.drawn().operations.some((operation) => operation.endsWith(" 3"))).toBe(true);
    // Outside every face: no tooltip.
    await act(async () => {
      faces.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: 1, clientY: 1 }));
    });
    expect(faces.title).toBe("");
  });
});
