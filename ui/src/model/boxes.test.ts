import { describe, expect, it } from "vitest";
import {
  boxColor,
  boxFactoryValid,
  boxFaces,
  boxLayoutFor,
  boxRandomRequest,
  boxFieldProblems,
  boxStartProblem,
  cellNumber,
  clipFaceAtPlane,
  coveredSides,
  depthOrderFaces,
  depthOrderKey,
  depthOrdering,
  entranceCorridor,
  facePolygons,
  faceFill,
  gramsFromKilograms,
  microsFromCostUnits,
  newBox,
  newContainer,
  placedSize,
  projectScreen,
  projector,
  sideBit,
  supportAtPlacement,
  toggleOrientation,
  utilisationText,
  withEntrance,
  withPreset,
  type Axis,
  type Face,
  type SceneBox,
} from "./boxes";
import { boxSampleProject, deepCopy } from "./samples";
import { checkBoxProject } from "./documents";
import { formatPercentPpm } from "./format";
import { setLanguage } from "../i18n/i18n";
import type { BoxJobResult, BoxOrientation, SupportPolicy } from "../transport/records";

function box(id: string, origin: [number, number, number], size: [number, number, number], orientation: BoxOrientation = "xyz"): SceneBox {
  const [x, y, z] = size;
  return {
    key: `${id}:0`,
    placement: { item: { item_id: id, copy_index: 0 }, orientation, origin: { x: origin[0], y: origin[1], z: origin[2] } },
    item: { id, label: id, dimensions: { x, y, z }, quantity: 1, weight_grams: 0, orientations: [orientation] },
    size: { x, y, z },
  };
}

describe("box rows and unit fields", () => {
  it("converts kilograms and cost units to the stored integers", () => {
    expect(gramsFromKilograms(cellNumber("12.3456"))).toBe(12_346);
    expect(microsFromCostUnits(cellNumber("0.01"))).toBe(10_000);
    expect(microsFromCostUnits(cellNumber("25"))).toBe(25_000_000);
    // An empty cell reads as 0, and so does text that is no number.
    expect(cellNumber("")).toBe(0);
    expect(cellNumber("abc")).toBe(0);
  });

  it("skips generated ids already in use", () => {
    const rows = [newBox([]), newBox([])].map((row, index) => ({ ...row, id: `box-${index + 2}` }));
    expect(newBox(rows)).toMatchObject({ id: "box-4", label: "Box 4", orientations: ["xyz", "yxz", "zyx", "yzx", "xzy", "zxy"] });
    expect(newContainer([]).id).toBe("container-1");
  });

  it("keeps orientations in their fixed order", () => {
    expect(toggleOrientation(["zxy"], "xyz", true)).toEqual(["xyz", "zxy"]);
    expect(toggleOrientation(["xyz", "zxy"], "zxy", false)).toEqual(["xyz"]);
  });

  it("saves a legacy project with the default entrance", () => {
    const legacy = deepCopy(boxSampleProject);
    delete legacy.entrance;
    expect(withEntrance(legacy).entrance).toBe("x_max");
  });

  it("places a box's size by its orientation", () => {
    expect(placedSize({ x: 1, y: 2, z: 3 }, "yxz")).toEqual({ x: 2, y: 1, z: 3 });
    expect(placedSize({ x: 1, y: 2, z: 3 }, "zxy")).toEqual({ x: 3, y: 1, z: 2 });
  });
});

describe("utilisation", () => {
  it("is written with the interface language's decimal separator, as the result panel writes it", () => {
    expect(utilisationText(854_321)).toBe("85.4%");
    setLanguage("sk");
    try {
      expect(utilisationText(854_321)).toBe("85,4%");
      expect(utilisationText(854_321)).toBe(formatPercentPpm(854_321));
    } finally {
      setLanguage("en");
    }
  });
});

describe("random box order", () => {
  it("validates counts and lowers SKUs with a preset only", () => {
    const base = { itemCount: 10, typeCount: 32, scenario: "mixed" as const };
    expect(boxFactoryValid(base, 1)).toBe(false);
    const preset = withPreset(base, 64);
    expect(preset.typeCount).toBe(32);
    expect(boxFactoryValid(preset, 1)).toBe(true);
    expect(boxFactoryValid({ ...preset, itemCount: 10 }, 1)).toBe(false);
    expect(boxFactoryValid(withPreset(preset, 10), 1)).toBe(true);
    expect(boxFactoryValid(preset, 4_294_967_296)).toBe(false);
  });

  it("sends the default container when the project has none", () => {
    const project = { ...deepCopy(boxSampleProject), containers: [], entrance: "y_min" as const };
    expect(boxRandomRequest({ itemCount: 64, typeCount: 8, scenario: "repeated" }, 7, project)).toEqual({
      seed: 7,
      item_count: 64,
      scenario: "repeated",
      type_count: 8,
      entrance: "y_min",
      container: { x: 1200, y: 800, z: 1000 },
    });
  });
});

describe("supportAtPlacement", () => {
  const partial50: SupportPolicy = { mode: "partial_base", minimum_area_percent: 50 };
  const below = box("below", [0, 0, 0], [100, 100, 50]);

  it.each([
    { name: "half on the box below: centre on the hull edge", origin: [50, 0, 50], support: partial50, percent: 50, inside: false, passes: false },
    { name: "60 % on the box below", origin: [40, 0, 50], support: partial50, percent: 60, inside: true, passes: true },
    { name: "full base with 99 %", origin: [1, 0, 50], support: { mode: "full_base" } as SupportPolicy, percent: 99, inside: true, passes: false },
    { name: "no rule", origin: [90, 0, 50], support: { mode: "none" } as SupportPolicy, percent: 10, inside: false, passes: true },
    { name: "floating above the top", origin: [0, 0, 60], support: undefined, percent: 0, inside: false, passes: false },
  ])("$name", ({ origin, support, percent, inside, passes }) => {
    const upper = box("upper", origin as [number, number, number], [100, 100, 40]);
    const result = supportAtPlacement(upper, [below, upper], support);
    expect(result.percent).toBeCloseTo(percent, 9);
    expect(result.centerInside).toBe(inside);
    expect(result.passes).toBe(passes);
    expect(result.onFloor).toBe(false);
  });

  it("counts overlapping contacts once and spans the hull over several boxes", () => {
    // Two boxes below whose tops overlap, and a third beside them: the union is counted once.
    const others = [box("a", [0, 0, 0], [60, 100, 50]), box("b", [40, 0, 0], [60, 100, 50]), box("c", [100, 0, 0], [100, 100, 50])];
    const upper = box("u", [0, 0, 50], [100, 100, 10]);
    expect(supportAtPlacement(upper, [...others, upper], undefined)).toEqual({ percent: 100, centerInside: true, onFloor: false, passes: true });
    // Two separate strips: the centre lies in the gap but inside their hull.
    const strips = [box("l", [0, 0, 0], [30, 100, 50]), box("r", [70, 0, 0], [30, 100, 50])];
    const result = supportAtPlacement(upper, strips, { mode: "partial_base", minimum_area_percent: 60 });
    expect(result.percent).toBe(60);
    expect(result.centerInside).toBe(true);
    expect(result.passes).toBe(true);
  });

  it("reports a box on the floor as fully supported", () => {
    expect(supportAtPlacement(box("f", [5, 5, 0], [10, 10, 10]), [], { mode: "full_base" })).toEqual({ percent: 100, centerInside: true, onFloor: true, passes: true });
  });
});

describe("entranceCorridor", () => {
  const container = { x: 1000, y: 800, z: 600 };
  it("spans the whole length of an empty container", () => {
    const corridor = entranceCorridor(container, "x_min", []);
    expect(corridor).toMatchObject({ clearDepth: 1000, origin: { x: 0, y: 0, z: 0 }, size: container, volume: 480_000_000 });
  });

  it.each([
    { entrance: "x_min" as const, depth: 100, origin: { x: 0, y: 0, z: 0 } },
    { entrance: "x_max" as const, depth: 500, origin: { x: 500, y: 0, z: 0 } },
    { entrance: "y_min" as const, depth: 200, origin: { x: 0, y: 0, z: 0 } },
    { entrance: "y_max" as const, depth: 400, origin: { x: 0, y: 400, z: 0 } },
  ])("stops at the nearest box for $entrance", ({ entrance, depth, origin }) => {
    const corridor = entranceCorridor(container, entrance, [box("a", [100, 200, 0], [400, 200, 100])]);
    expect(corridor?.clearDepth).toBe(depth);
    expect(corridor?.origin).toEqual(origin);
  });

  it("is absent without an entrance", () => {
    expect(entranceCorridor(container, undefined, [])).toBeNull();
  });
});

describe("faces and painter's order", () => {
  it("shows the +x and +y faces at angle 0", () => {
    const faces = boxFaces(box("a", [0, 0, 0], [10, 20, 30]), "isometric", 0);
    expect(faces.map((face) => [face.axis, face.vertices[0]![face.axis]])).toEqual([["x", 10], ["y", 20], ["z", 30]]);
    const turned = boxFaces(box("a", [0, 0, 0], [10, 20, 30]), "isometric", 200);
    expect(turned.map((face) => face.vertices[0]![face.axis])).toEqual([0, 0, 30]);
  });

  it("draws a stacked box's top after the lower box's top in the top view", () => {
    const upper = boxFaces(box("upper", [0, 0, 50], [100, 100, 40]), "top", 0);
    const lower = boxFaces(box("lower", [0, 0, 0], [100, 100, 50]), "top", 0);
    expect(depthOrderFaces([...upper, ...lower], "top", 0).map((face) => face.key)).toEqual(["lower:0", "upper:0"]);
  });

  it("orders by the camera's direction along the splitting axis", () => {
    const near = boxFaces(box("near", [0, 500, 0], [100, 100, 100]), "front", 0);
    const far = boxFaces(box("far", [0, 0, 0], [100, 100, 100]), "front", 0);
    // Front view: a larger y is nearer, so it is drawn last.
    expect(depthOrderFaces([...near, ...far], "front", 0).map((face) => face.key)).toEqual(["far:0", "near:0"]);
    // Turned half way round, the -y faces show and the order reverses.
    const order = depthOrderFaces([...boxFaces(box("near", [0, 500, 0], [100, 100, 100]), "isometric", 180), ...boxFaces(box("far", [0, 0, 0], [100, 100, 100]), "isometric", 180)], "isometric", 180);
    const yFaces = order.filter((face) => face.axis === "y").map((face) => face.key);
    expect(yFaces).toEqual(["near:0", "far:0"]);
  });

  it("cuts a face crossing the splitting plane into two pieces with the whole outline", () => {
    // A tall box beside a stack of three: the tops at z = 30, 60, 90 make z the
    // splitting axis at 60, which crosses the tall box's side faces.
    const faces = [
      ...boxFaces(box("low", [0, 0, 0], [100, 100, 30]), "isometric", 35),
      ...boxFaces(box("mid", [0, 0, 30], [100, 100, 30]), "isometric", 35),
      ...boxFaces(box("high", [0, 0, 60], [100, 100, 30]), "isometric", 35),
      ...boxFaces(box("tall", [100, 0, 0], [50, 100, 90]), "isometric", 35),
    ];
    const ordered = depthOrderFaces(faces, "isometric", 35);
    const pieces = ordered.filter((face) => face.key === "tall:0" && face.axis !== "z");
    expect(pieces.length).toBe(4);
    for (const piece of pieces) {
      expect(piece.outline.length).toBe(4);
      const zs = piece.vertices.map((vertex) => vertex.z);
      expect(Math.max(...zs) <= 60 || Math.min(...zs) >= 60).toBe(true);
    }
  });

  it("gives every angle of one order key the same pieces in the same order, and four keys a turn", () => {
    // Mixed sizes side by side and stacked, so that faces are cut.
    const boxes = [
      box("a", [0, 0, 0], [600, 400, 400]),
      box("b", [600, 0, 0], [400, 300, 300]),
      box("c", [600, 300, 0], [300, 200, 200]),
      box("d", [0, 400, 0], [300, 300, 400]),
      box("e", [100, 50, 400], [300, 200, 200]),
      box("f", [700, 300, 300], [400, 600, 400]),
    ];
    const ordered = (angle: number) => depthOrderFaces(boxes.flatMap((entry) => boxFaces(entry, "isometric", angle)), "isometric", angle);
    const first = new Map<string, Face[]>();
    for (let angle = 0; angle < 360; angle += 1) {
      const key = depthOrderKey("isometric", angle);
      if (!first.has(key)) first.set(key, ordered(angle));
      expect(ordered(angle)).toEqual(first.get(key));
    }
    expect(first.size).toBe(4);
    expect([...first.values()].some((faces) => faces.length > boxes.length * 3)).toBe(true);
    expect(new Set(["top", "front", "side"].map((camera) => depthOrderKey(camera as "top", 35))).size).toBe(3);
  });

  it("gives the same painter's order however its work is sliced", () => {
    const boxes = [
      box("a", [0, 0, 0], [600, 400, 400]),
      box("b", [600, 0, 0], [400, 300, 300]),
      box("c", [600, 300, 0], [300, 200, 200]),
      box("d", [0, 400, 0], [300, 300, 400]),
      box("e", [100, 50, 400], [300, 200, 200]),
      box("f", [700, 300, 300], [400, 600, 400]),
    ];
    for (const angle of [35, 134, 212, 305]) {
      const faces = boxes.flatMap((entry) => boxFaces(entry, "isometric", angle));
      const whole = depthOrderFaces(faces, "isometric", angle);
      for (const budget of [1, 2, 5, 1000]) {
        const ordering = depthOrdering(faces, "isometric", angle);
        let slices = 1;
        while (!ordering.advance(budget)) slices += 1;
        expect(ordering.ordered).toEqual(whole);
        // A small budget takes many slices, a large one the whole order at once.
        expect(slices > 1).toBe(budget < faces.length);
      }
    }
  });

  it("projects a cut piece on its own and each whole face as its outline", () => {
    const faces = depthOrderFaces(
      [
        ...boxFaces(box("low", [0, 0, 0], [100, 100, 30]), "isometric", 35),
        ...boxFaces(box("mid", [0, 0, 30], [100, 100, 30]), "isometric", 35),
        ...boxFaces(box("high", [0, 0, 60], [100, 100, 30]), "isometric", 35),
        ...boxFaces(box("tall", [100, 0, 0], [50, 100, 90]), "isometric", 35),
      ],
      "isometric",
      35,
    );
    const polygons = facePolygons(faces, "isometric", 35);
    faces.forEach((face, order) => {
      const cut = JSON.stringify(face.vertices) !== JSON.stringify(face.outline);
      expect(polygons[order]!.piece === polygons[order]!.outline).toBe(!cut);
    });
    expect(polygons.filter(({ piece, outline }) => piece !== outline).length).toBe(4);
    // The point lists are "x,y" pairs joined by spaces: the top of "high" at angle 0 runs from (0, 0, 60) round to (0, 100, 60).
    expect(facePolygons(boxFaces(box("high", [0, 0, 30], [100, 100, 30]), "isometric", 0), "isometric", 0)[2]).toEqual({
      piece: "0,-51 100,-51 100,-6 0,-6",
      outline: "0,-51 100,-51 100,-6 0,-6",
    });
  });

  it("places points on the screen exactly where the projection puts them, for every camera", () => {
    const points = [{ x: 0, y: 0, z: 0 }, { x: 1234.5, y: 67.25, z: 890 }, { x: -3, y: 2352, z: 2698 }, { x: 12032, y: 0.1, z: 7 }];
    const fit = { scale: 0.0731, x0: 412.9, y0: -17.3 };
    for (const [camera, angle] of [["isometric", 35], ["isometric", 91], ["isometric", 222], ["isometric", 359], ["top", 35], ["front", 35], ["side", 35]] as const) {
      const into = new Float64Array(2 * points.length);
      projectScreen(points, camera, angle, fit, into);
      const project = projector(camera, angle);
      expect([...into]).toEqual(points.flatMap((point) => [project(point).x * fit.scale + fit.x0, project(point).y * fit.scale + fit.y0]));
    }
  });

  it("sets the crossing point exactly on the plane", () => {
    const face: Face = {
      key: "k",
      itemId: "k",
      vertices: [{ x: 0, y: 0, z: 0 }, { x: 3, y: 0, z: 0 }, { x: 3, y: 0, z: 3 }, { x: 0, y: 0, z: 3 }],
      outline: [],
      axis: "y",
      color: "#000000",
      shade: 1,
    };
    expect(clipFaceAtPlane(face, "x", 1, true).vertices).toEqual([{ x: 0, y: 0, z: 0 }, { x: 1, y: 0, z: 0 }, { x: 1, y: 0, z: 3 }, { x: 0, y: 0, z: 3 }]);
    expect(clipFaceAtPlane(face, "x", 1, false).vertices).toEqual([{ x: 1, y: 0, z: 0 }, { x: 3, y: 0, z: 0 }, { x: 3, y: 0, z: 3 }, { x: 1, y: 0, z: 3 }]);
  });

  it("colours by a hash of the item id and shades each channel", () => {
    // "a" hashes to 97: entry 1; "ab" to 31 × 97 + 98 = 3105: entry 3.
    expect(boxColor("a")).toBe("#e5b66c");
    expect(boxColor("ab")).toBe("#c991a9");
    expect(boxColor("")).toBe("#66b5a4");
    expect(faceFill("#66b5a4", 0.78)).toBe("rgb(80,141,128)");
  });
});

describe("faces covered by touching boxes", () => {
  /** The covered sides of the boxes, as "{id} {axis}{-|+}". */
  const covered = (boxes: SceneBox[]) => {
    const masks = coveredSides(boxes);
    return boxes.flatMap((entry, index) =>
      (["x", "y", "z"] as Axis[]).flatMap((axis) => [false, true].filter((high) => (masks[index]! & sideBit(axis, high)) !== 0).map((high) => `${entry.placement.item.item_id} ${axis}${high ? "+" : "-"}`)),
    );
  };

  it.each<[string, SceneBox[], string[]]>([
    ["two boxes side by side with equal faces", [box("a", [0, 0, 0], [100, 200, 300]), box("b", [100, 0, 0], [100, 200, 300])], ["a x+", "b x-"]],
    ["a box on a larger box: only the upper box's base", [box("big", [0, 0, 0], [400, 400, 100]), box("small", [100, 100, 100], [100, 100, 100])], ["small z-"]],
    ["a box beside a larger one: only the smaller face", [box("a", [0, 0, 0], [100, 100, 100]), box("tall", [100, 0, 0], [100, 300, 300])], ["a x+"]],
    [
      "a face covered by two neighbours together",
      [box("a", [0, 0, 0], [100, 200, 300]), box("b", [100, 0, 0], [100, 120, 300]), box("c", [100, 120, 0], [100, 80, 300])],
      ["a x+", "b x-", "b y+", "c x-", "c y-"],
    ],
    [
      "two neighbours with a gap between them",
      [box("a", [0, 0, 0], [100, 200, 300]), box("b", [100, 0, 0], [100, 120, 300]), box("c", [100, 121, 0], [100, 79, 300])],
      ["b x-", "c x-"],
    ],
    [
      "two neighbours leaving a corner of the face bare",
      [box("a", [0, 0, 0], [100, 200, 300]), box("b", [100, 0, 0], [100, 200, 150]), box("c", [100, 0, 150], [100, 100, 150])],
      ["b x-", "c x-", "c z-"],
    ],
    [
      "a face covered by a long neighbour starting well before it and a short one",
      [box("a", [0, 300, 0], [100, 150, 100]), box("long", [100, 0, 0], [100, 400, 100]), box("short", [100, 400, 0], [100, 50, 100])],
      ["a x+", "long y+", "short x-", "short y-"],
    ],
    ["boxes meeting along an edge only", [box("a", [0, 0, 0], [100, 100, 100]), box("b", [100, 100, 0], [100, 100, 100])], []],
    ["boxes apart", [box("a", [0, 0, 0], [100, 100, 100]), box("b", [101, 0, 0], [100, 100, 100])], []],
  ])("%s", (_name, boxes, expected) => {
    expect(covered(boxes)).toEqual(expected);
  });

  it("lets only the given boxes cover, so a box above the layer limit covers nothing", () => {
    const lower = box("lower", [0, 0, 0], [100, 100, 100]);
    const upper = box("upper", [0, 0, 100], [100, 100, 100]);
    expect(covered([lower, upper])).toEqual(["lower z+", "upper z-"]);
    expect(covered([lower])).toEqual([]);
  });

  it("leaves out of a box's faces the covered sides the camera would see", () => {
    const entry = box("a", [0, 0, 0], [10, 20, 30]);
    const seen = (angle: number, hidden: number) => boxFaces(entry, "isometric", angle, hidden).map((face) => face.vertices[0]![face.axis]);
    expect(seen(212, 0)).toEqual([0, 0, 30]);
    expect(seen(212, sideBit("x", false) | sideBit("z", true))).toEqual([0]);
    expect(seen(35, sideBit("x", false) | sideBit("y", false))).toEqual([10, 20, 30]);
    expect(boxFaces(entry, "top", 0, sideBit("z", true))).toEqual([]);
  });
});

describe("boxLayoutFor", () => {
  const layout = (algorithm: string) => ({ algorithm, containers: [] }) as unknown as BoxJobResult["output"]["refined"];
  const result = { output: { refined: layout("refined"), baseline: layout("baseline") }, packing_solver: null } as unknown as BoxJobResult;
  it.each([
    ["refined", "refined"],
    ["baseline", "baseline"],
    ["packing_solver", null],
    ["maxrects_bssf", null],
  ])("shows the %s layout", (algorithm, expected) => {
    expect(boxLayoutFor(result, algorithm)?.algorithm ?? null).toBe(expected);
  });
});

describe("what keeps a box order from starting", () => {
  // A 32 t crate and a container that carries 26.7 t.
  const crateOrder = () => {
    const project = deepCopy(boxSampleProject);
    project.containers = [{ id: "forty-foot", dimensions: { x: 12_000, y: 2_350, z: 2_390 }, quantity: 1, cost_micros: 1_000_000, max_weight_grams: 26_700_000 }];
    project.items = [{ id: "crate", label: "Crate", dimensions: { x: 2_000, y: 1_500, z: 1_500 }, quantity: 1, weight_grams: 32_000_000, orientations: ["xyz", "yxz"] }];
    return project;
  };
  it.each<[string, (project: ReturnType<typeof crateOrder>) => void, string | null]>([
    ["the sample order", (p) => Object.assign(p, deepCopy(boxSampleProject)), null],
    ["a crate heavier than the container carries", () => {}, "Box crate weighs more than any container type that holds it can carry."],
    ["a crate of the container's capacity", (p) => (p.items[0]!.weight_grams = 26_700_000), null],
    [
      "a second container that carries it but does not hold it",
      (p) => p.containers.push({ id: "low", dimensions: { x: 12_000, y: 2_350, z: 1_000 }, quantity: 1, cost_micros: 1_000_000, max_weight_grams: 40_000_000 }),
      "Box crate weighs more than any container type that holds it can carry.",
    ],
    ["a box taller than every container", (p) => (p.items[0]!.dimensions.z = 2_400), "Box crate fits no container type in its allowed orientations."],
    ["the same box, allowed to lie on its side", (p) => ((p.items[0]!.dimensions.z = 2_400), (p.items[0]!.weight_grams = 1_000), (p.items[0]!.orientations = ["xyz", "zyx"])), null],
    ["the box check comes first", (p) => ((p.items[0]!.dimensions.z = 2_400), (p.containers[0]!.quantity = 0)), "Check dimensions, availability, cost and capacity for forty-foot."],
    // A decimal field left with text that is no number holds NaN; it and a value out of range are named before the box check.
    ["a weight that is no number", (p) => ((p.items[0]!.weight_grams = Number.NaN), (p.containers[0]!.quantity = 0)), "Weight of box crate must be a number from 0 to 1000000 kg"],
    ["a cost of 0", (p) => (p.containers[0]!.cost_micros = 0), "Cost of container forty-foot must be a number greater than 0 and at most 1000000 cost units"],
    ["a capacity above the largest", (p) => (p.containers[0]!.max_weight_grams = 1_000_000_001), "Capacity of container forty-foot must be a number from 0 to 1000000 kg"],
  ])("%s", (_name, change, expected) => {
    const project = crateOrder();
    change(project);
    expect(boxStartProblem(project)).toBe(expected);
  });

  it("leaves saving and reading to the box check alone", () => {
    expect(checkBoxProject(crateOrder())).toBeNull();
  });

  const lengths = ["x", "y", "z"].map((axis) => `items[0].dimensions.${axis}`);
  it.each<[string, (project: ReturnType<typeof crateOrder>) => void, Array<[string, string[]]>]>([
    ["the sample order", (p) => Object.assign(p, deepCopy(boxSampleProject)), []],
    ["a crate heavier than the container carries", () => {}, [["Box crate weighs more than any container type that holds it can carry.", ["items[0].weight_grams"]]]],
    ["a box taller than every container", (p) => (p.items[0]!.dimensions.z = 2_400), [["Box crate fits no container type in its allowed orientations.", lengths]]],
    [
      "a length out of range and a container without copies",
      (p) => ((p.items[0]!.dimensions.y = 20_001), (p.containers[0]!.quantity = 0)),
      [
        ["Check dimensions, availability, cost and capacity for forty-foot.", ["containers[0].quantity"]],
        ["Check dimensions, quantity and weight for crate.", ["items[0].dimensions.y"]],
      ],
    ],
    [
      "two boxes with one id",
      (p) => p.items.push({ ...p.items[0]!, weight_grams: 1_000 }),
      [
        ["Box IDs must be unique; labels must be printable and at most 256 bytes.", ["items[0].id"]],
        ["Box crate weighs more than any container type that holds it can carry.", ["items[0].weight_grams"]],
        ["Box IDs must be unique; labels must be printable and at most 256 bytes.", ["items[1].id"]],
      ],
    ],
  ])("marks the fields of %s", (_name, change, expected) => {
    const project = crateOrder();
    change(project);
    expect(boxFieldProblems(project).map((problem) => [problem.message, problem.fields])).toEqual(expected);
  });
});
