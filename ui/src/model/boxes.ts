// The box workspace's pure logic: the editing rules of box and container
// rows (generated ids, orientations, the kilogram and cost-unit fields), the
// support rule, and the small 3D pipeline of the packing viewer (projection,
// visible faces, the faces that touching boxes cover, painter's order by
// splitting planes, the entrance corridor and the base support of one placed
// box). No 3D library: a packing is drawn flat, as shaded axis-aligned faces
// in a correct back-to-front order.
import type {
  BoxItem,
  BoxJobResult,
  BoxOrientation,
  BoxPlacement,
  BoxProjectDocument,
  BoxResult,
  ContainerType,
  Dimensions,
  EntranceFace,
  PackedContainer,
  SupportPolicy,
} from "../transport/records";
import { checkBoxProject, validBoxCount, validBoxLabel, validBoxLength, validBoxRowId } from "./documents";
import type { ProjectProblem } from "./projectCheck";
import { seedProblem } from "./calculation";
import { formatPercentPpm } from "./format";

export const BOX_ORIENTATIONS: readonly BoxOrientation[] = ["xyz", "yxz", "zyx", "yzx", "xzy", "zxy"];

/** The labels of the entrance faces (the minus is U+2212). */
export const ENTRANCE_LABELS: Readonly<Record<EntranceFace, string>> = { x_max: "+X", x_min: "\u2212X", y_max: "+Y", y_min: "\u2212Y" };
export const ENTRANCE_FACES: readonly EntranceFace[] = ["x_max", "x_min", "y_max", "y_min"];
export const DEFAULT_ENTRANCE: EntranceFace = "x_max";

export const MAX_CONTAINER_TYPES = 16;
export const MAX_BOX_TYPES = 128;
/** The largest seed of the box workspace: its Random Factory takes a 32-bit seed, and a run uses the same seed. */
export const MAX_BOX_SEED = 4_294_967_295;

export const entranceOf = (project: Pick<BoxProjectDocument, "entrance">): EntranceFace => project.entrance ?? DEFAULT_ENTRANCE;

/** The project as it is saved: a legacy project without entrance gets the default one. */
export function withEntrance(project: BoxProjectDocument): BoxProjectDocument {
  return project.entrance ? project : { ...project, entrance: DEFAULT_ENTRANCE };
}

// ---------------------------------------------------------------- unit fields

/** A number cell's plain numeric reading: empty reads as 0, and so does
 * anything that is not a finite number. Text the input cannot read as a
 * number does not come here: the input hands it on as NaN, which the
 * project check refuses. */
export function cellNumber(text: string): number {
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

export const costUnitsFromMicros = (micros: number) => micros / 1_000_000;
export const microsFromCostUnits = (units: number) => Math.round(units * 1_000_000);
export const kilogramsFromGrams = (grams: number) => grams / 1000;
export const gramsFromKilograms = (kilograms: number) => Math.round(kilograms * 1000);

/** The decimals a field shows: as many as its stored unit holds (grams in a kilogram field, micros in a cost field). */
export const KILOGRAM_DIGITS = 3;
export const COST_UNIT_DIGITS = 6;

/**
 * The rule of a decimal field: the range of the stored integer, the field's
 * scale (stored units per shown unit) and the message naming the field, an
 * English text key whose placeholders are the row's id and the largest value
 * in the unit the field shows.
 */
interface DecimalRule {
  min: number;
  max: number;
  scale: number;
  message: string;
}

const WEIGHT_RULE: DecimalRule = { min: 0, max: 1_000_000_000, scale: 1000, message: "Weight of box {0} must be a number from 0 to {1} kg" };
const CAPACITY_RULE: DecimalRule = { min: 0, max: 1_000_000_000, scale: 1000, message: "Capacity of container {0} must be a number from 0 to {1} kg" };
const COST_RULE: DecimalRule = { min: 1, max: 1_000_000_000_000, scale: 1_000_000, message: "Cost of container {0} must be a number greater than 0 and at most {1} cost units" };

function decimalProblem(value: unknown, rule: DecimalRule, id: string, field: string): ProjectProblem[] {
  if (typeof value === "number" && Number.isSafeInteger(value) && value >= rule.min && value <= rule.max) return [];
  const args = [id, String(rule.max / rule.scale)];
  return [{ message: rule.message.replace(/\{(\d+)\}/g, (_whole, index: string) => args[Number(index)]!), fields: [field] }];
}

/**
 * The decimal fields of the order (box weights, container capacities and
 * costs) whose stored value is no number or out of its range, each with a
 * message naming the field: a field whose text is not a number holds NaN
 * until it is corrected.
 */
export function boxNumberProblems(project: BoxProjectDocument): ProjectProblem[] {
  return [
    ...project.containers.flatMap((row, index) => [
      ...decimalProblem(row.cost_micros, COST_RULE, row.id, `containers[${index}].cost_micros`),
      ...decimalProblem(row.max_weight_grams, CAPACITY_RULE, row.id, `containers[${index}].max_weight_grams`),
    ]),
    ...project.items.flatMap((row, index) => decimalProblem(row.weight_grams, WEIGHT_RULE, row.id, `items[${index}].weight_grams`)),
  ];
}

// ------------------------------------------------------------------ row edits

/** "{prefix}-{n}" with n from the row count plus one, raised until no row bears the id. */
export function nextRowId(prefix: string, rows: ReadonlyArray<{ id: string }>): { id: string; n: number } {
  let n = rows.length + 1;
  while (rows.some((row) => row.id === `${prefix}-${n}`)) n += 1;
  return { id: `${prefix}-${n}`, n };
}

export function newContainer(rows: readonly ContainerType[]): ContainerType {
  return { id: nextRowId("container", rows).id, dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 8, cost_micros: 25_000_000, max_weight_grams: 500_000 };
}

export function newBox(rows: readonly BoxItem[]): BoxItem {
  const { id, n } = nextRowId("box", rows);
  return { id, label: `Box ${n}`, dimensions: { x: 200, y: 200, z: 200 }, quantity: 1, weight_grams: 1000, orientations: [...BOX_ORIENTATIONS] };
}

/** The allowed list after ticking or unticking one name, always in the fixed order. */
export function toggleOrientation(list: readonly BoxOrientation[], name: BoxOrientation, on: boolean): BoxOrientation[] {
  return BOX_ORIENTATIONS.filter((entry) => (entry === name ? on : list.includes(entry)));
}

/** The support rule as a text key with its percentage. */
export function supportRuleLabel(support: SupportPolicy | undefined): { key: string; values: number[] } {
  if (support?.mode === "none") return { key: "No base-support requirement (geometric packing only)", values: [] };
  if (support?.mode === "partial_base") return { key: "At least {0}% base support + center inside support polygon", values: [support.minimum_area_percent] };
  return { key: "Full-base support (100%)", values: [] };
}

// -------------------------------------------------------------- random order

export const BOX_COUNT_PRESETS = [64, 128, 256, 512, 1000, 5000, 10000] as const;
export type BoxScenario = "mixed" | "repeated" | "small_parcels";

export interface BoxFactoryOptions {
  itemCount: number;
  typeCount: number;
  scenario: BoxScenario;
}

export const initialBoxFactoryOptions: BoxFactoryOptions = { itemCount: 128, typeCount: 32, scenario: "mixed" };

/**
 * What keeps a box order from starting: the first decimal field that is no
 * number or out of range, else the first message of the box check, else the
 * first box that no container type can take (none holds it in an allowed
 * orientation, or every one that does carries less than the box weighs). The packing services accept such an order and only leave the box
 * unplaced, so the workspace names it before the start instead. Saving and
 * reading documents keep to the box check alone.
 */
export function boxStartProblem(project: BoxProjectDocument): string | null {
  const number = boxNumberProblems(project)[0];
  if (number) return number.message;
  const problem = checkBoxProject(project);
  if (problem !== null) return problem;
  for (const item of project.items) {
    const holding = project.containers.filter((container) =>
      item.orientations.some((orientation) => {
        const size = placedSize(item.dimensions, orientation);
        return AXES.every((axis) => size[axis] <= container.dimensions[axis]);
      }),
    );
    if (holding.length === 0) return `Box ${item.id} fits no container type in its allowed orientations.`;
    if (holding.every((container) => container.max_weight_grams < item.weight_grams)) {
      return `Box ${item.id} weighs more than any container type that holds it can carry.`;
    }
  }
  return null;
}

/**
 * The fields of the order tables that the project check or the start rules
 * refuse, each with the message they give for it: ids that are not valid or
 * not unique, labels, lengths and counts out of range, and a box whose
 * lengths fit no container type (its three lengths) or whose weight no
 * container type that holds it can carry. The check itself names only the
 * first problem; this marks every field concerned.
 */
export function boxFieldProblems(project: BoxProjectDocument): ProjectProblem[] {
  const problems: ProjectProblem[] = [];
  const add = (message: string, fields: string[]) => {
    if (fields.length > 0) problems.push({ message, fields });
  };
  const repeated = (rows: ReadonlyArray<{ id: string }>, index: number) => rows.some((row, other) => other !== index && row.id === rows[index]!.id);
  const badLengths = (base: string, dimensions: Dimensions) => AXES.filter((axis) => !validBoxLength(dimensions[axis])).map((axis) => `${base}.dimensions.${axis}`);
  project.containers.forEach((row, index) => {
    const base = `containers[${index}]`;
    if (!validBoxRowId(row.id) || repeated(project.containers, index)) add("Container IDs must be unique.", [`${base}.id`]);
    add(`Check dimensions, availability, cost and capacity for ${row.id}.`, [...badLengths(base, row.dimensions), ...(validBoxCount(row.quantity) ? [] : [`${base}.quantity`])]);
  });
  const containersValid = project.containers.every((row) => badLengths("", row.dimensions).length === 0);
  project.items.forEach((row, index) => {
    const base = `items[${index}]`;
    const message = "Box IDs must be unique; labels must be printable and at most 256 bytes.";
    if (!validBoxRowId(row.id) || repeated(project.items, index)) add(message, [`${base}.id`]);
    if (!validBoxLabel(row.label)) add(message, [`${base}.label`]);
    const lengths = badLengths(base, row.dimensions);
    add(`Check dimensions, quantity and weight for ${row.id}.`, [...lengths, ...(validBoxCount(row.quantity) ? [] : [`${base}.quantity`])]);
    if (lengths.length > 0 || !containersValid || row.orientations.length === 0 || project.containers.length === 0) return;
    const holding = project.containers.filter((container) =>
      row.orientations.some((orientation) => {
        const size = placedSize(row.dimensions, orientation);
        return AXES.every((axis) => size[axis] <= container.dimensions[axis]);
      }),
    );
    if (holding.length === 0) add(`Box ${row.id} fits no container type in its allowed orientations.`, AXES.map((axis) => `${base}.dimensions.${axis}`));
    else if (holding.every((container) => container.max_weight_grams < row.weight_grams)) {
      add(`Box ${row.id} weighs more than any container type that holds it can carry.`, [`${base}.weight_grams`]);
    }
  });
  return problems;
}

/** Why the Random Factory cannot generate from these options and seed, or null when it can. */
export function boxFactoryProblem(options: BoxFactoryOptions, seed: number): string | null {
  const { itemCount, typeCount } = options;
  const counts = Number.isSafeInteger(itemCount) && itemCount >= 1 && Number.isSafeInteger(typeCount) && typeCount >= 1 && typeCount <= Math.min(128, itemCount);
  if (!counts) return "Choose a positive whole-number box count and 1–128 SKUs, no more SKUs than boxes.";
  return seedProblem(seed, MAX_BOX_SEED);
}

export const boxFactoryValid = (options: BoxFactoryOptions, seed: number): boolean => boxFactoryProblem(options, seed) === null;

/** Choosing a preset sets the count and lowers the SKUs to at most that count. */
export function withPreset(options: BoxFactoryOptions, count: number): BoxFactoryOptions {
  return { ...options, itemCount: count, typeCount: Math.min(options.typeCount, count) };
}

/** The `options` record of `generate_box_random_project`. */
export function boxRandomRequest(options: BoxFactoryOptions, seed: number, project: BoxProjectDocument) {
  return {
    seed,
    item_count: options.itemCount,
    scenario: options.scenario,
    type_count: options.typeCount,
    entrance: entranceOf(project),
    container: project.containers[0] ? { ...project.containers[0].dimensions } : { x: 1200, y: 800, z: 1000 },
  };
}

// ------------------------------------------------------------------ results

/** The layout of a job result shown for an algorithm: Refined's, PackingSolver's comparison, or the output member of that name. */
export function boxLayoutFor(result: BoxJobResult | null, algorithm: string): BoxResult | null {
  if (!result) return null;
  if (algorithm === "refined") return result.output.refined;
  if (algorithm === "packing_solver") return result.packing_solver?.result ?? null;
  const member = (result.output as Record<string, unknown>)[algorithm];
  return member !== null && typeof member === "object" && Array.isArray((member as BoxResult).containers) ? (member as BoxResult) : null;
}

/** The status line once a Refined box result is loaded. */
export function boxResultNotice(result: BoxJobResult): string {
  if (result.output.cancelled) return "Stopped. The best available packing is shown.";
  if (result.output.refined.complete) return "All boxes packed. Inspect the arrangement and each layer.";
  return "Some boxes remain unplaced. Review the result and available containers.";
}

/** The utilisation with one decimal, written as the rest of the page writes percentages (the interface language's separator). */
export const utilisationText = (ppm: number) => formatPercentPpm(ppm);

// ----------------------------------------------------------------- geometry

export type Axis = "x" | "y" | "z";
export const AXES: readonly Axis[] = ["x", "y", "z"];
export type Vec3 = Dimensions;
export type Camera = "isometric" | "top" | "front" | "side";

/** A box's size once placed in an orientation: "yxz" on (x, y, z) gives (y, x, z). */
export function placedSize(dimensions: Dimensions, orientation: BoxOrientation): Dimensions {
  const [a, b, c] = orientation.split("") as Axis[];
  return { x: dimensions[a!], y: dimensions[b!], z: dimensions[c!] };
}

const CORNER_FACTORS: ReadonlyArray<readonly [number, number, number]> = [
  [0, 0, 0],
  [1, 0, 0],
  [1, 1, 0],
  [0, 1, 0],
  [0, 0, 1],
  [1, 0, 1],
  [1, 1, 1],
  [0, 1, 1],
];

export const BOX_EDGES: ReadonlyArray<readonly [number, number]> = [
  [0, 1], [1, 2], [2, 3], [3, 0], [4, 5], [5, 6], [6, 7], [7, 4], [0, 4], [1, 5], [2, 6], [3, 7],
];

export function boxCorners(origin: Vec3, size: Dimensions): Vec3[] {
  return CORNER_FACTORS.map(([fx, fy, fz]) => ({ x: origin.x + fx * size.x, y: origin.y + fy * size.y, z: origin.z + fz * size.z }));
}

export interface ScreenPoint {
  x: number;
  y: number;
  depth: number;
}

/** The sine and cosine of the 3D view's angle, and the screen position and depth of a point in that view. */
const turned = (angle: number) => {
  const radians = (angle * Math.PI) / 180;
  return { sin: Math.sin(radians), cos: Math.cos(radians) };
};
const across = (point: Vec3, sin: number, cos: number) => point.x * sin + point.y * cos;
const isometricX = (point: Vec3, sin: number, cos: number) => point.x * cos - point.y * sin;
const isometricY = (point: Vec3, sin: number, cos: number) => 0.45 * across(point, sin, cos) - 0.85 * point.z;

/**
 * The projection of a camera at an angle as a function of the point, with its
 * trigonometry worked out once for the many points of a scene. Screen
 * position and depth; a larger depth is nearer to the viewer.
 */
export function projector(camera: Camera, angle: number): (point: Vec3) => ScreenPoint {
  switch (camera) {
    case "top":
      return (point) => ({ x: point.x, y: point.y, depth: point.z });
    case "front":
      return (point) => ({ x: point.x, y: -point.z, depth: point.y });
    case "side":
      return (point) => ({ x: point.y, y: -point.z, depth: point.x });
    case "isometric": {
      const { sin, cos } = turned(angle);
      return (point) => ({ x: isometricX(point, sin, cos), y: isometricY(point, sin, cos), depth: 0.85 * across(point, sin, cos) + 0.45 * point.z });
    }
  }
}

/**
 * The screen positions that `projector` gives to points, written as x, y per
 * point into `into` and mapped by x·scale + x0, y·scale + y0: no record per
 * point, for the thousands of corners that a rotation step projects again.
 */
export function projectScreen(points: readonly Vec3[], camera: Camera, angle: number, fit: { scale: number; x0: number; y0: number }, into: Float64Array) {
  const { scale, x0, y0 } = fit;
  const { sin, cos } = turned(angle);
  for (let index = 0; index < points.length; index += 1) {
    const point = points[index]!;
    let x: number;
    let y: number;
    if (camera === "isometric") {
      x = isometricX(point, sin, cos);
      y = isometricY(point, sin, cos);
    } else {
      x = camera === "side" ? point.y : point.x;
      y = camera === "top" ? point.y : -point.z;
    }
    into[2 * index] = x * scale + x0;
    into[2 * index + 1] = y * scale + y0;
  }
}

/** Screen position and depth of a point; a larger depth is nearer to the viewer. */
export function projectPoint(point: Vec3, camera: Camera, angle: number): ScreenPoint {
  return projector(camera, angle)(point);
}

/** The SVG point list of a projected polygon: "x,y" per point, joined by spaces. */
export function screenPoints(points: readonly Vec3[], project: (point: Vec3) => ScreenPoint): string {
  let text = "";
  for (let index = 0; index < points.length; index += 1) {
    const screen = project(points[index]!);
    text += index === 0 ? `${screen.x},${screen.y}` : ` ${screen.x},${screen.y}`;
  }
  return text;
}

/** One placed box of the scene. */
export interface SceneBox {
  key: string;
  placement: BoxPlacement;
  item: BoxItem;
  size: Dimensions;
}

export const boxKey = (placement: BoxPlacement) => `${placement.item.item_id}:${placement.item.copy_index}`;

/** The boxes of a packed container whose item type the project knows, in placement order. */
export function sceneBoxes(project: BoxProjectDocument, container: PackedContainer): SceneBox[] {
  const items = new Map(project.items.map((item) => [item.id, item]));
  const boxes: SceneBox[] = [];
  for (const placement of container.placements) {
    const item = items.get(placement.item.item_id);
    if (item) boxes.push({ key: boxKey(placement), placement, item, size: placedSize(item.dimensions, placement.orientation) });
  }
  return boxes;
}

export interface Face {
  key: string;
  itemId: string;
  /** The (possibly cut) polygon that is filled. */
  vertices: Vec3[];
  /** The face's whole rectangle, outlined even when the face was cut. */
  outline: Vec3[];
  axis: Axis;
  color: string;
  shade: number;
}

const PALETTE = ["#66b5a4", "#e5b66c", "#91a7d7", "#c991a9", "#a3b875", "#80bacb"];

/** The colour of an item type, from a hash of its id. */
export function boxColor(itemId: string): string {
  let h = 0;
  for (const character of itemId) h = (31 * h + character.charCodeAt(0)) >>> 0;
  return PALETTE[h % PALETTE.length]!;
}

/** The fill of a face: the colour's channels times the shade, rounded. */
export function faceFill(color: string, shade: number): string {
  const channel = (offset: number) => Math.round(parseInt(color.slice(offset, offset + 2), 16) * shade);
  return `rgb(${channel(1)},${channel(3)},${channel(5)})`;
}

/**
 * The sides of a box as bits of a mask: its low and its high end along x, y
 * and z. A mask names the faces of a box that are left out of the scene.
 */
export const sideBit = (axis: Axis, high: boolean) => 1 << (2 * AXES.indexOf(axis) + (high ? 1 : 0));

/** A face of a box that a camera can see: its corner numbers, axis, side (the high end of the box or the low one), that side's bit and shade. */
interface VisibleFace {
  corners: readonly [number, number, number, number];
  axis: Axis;
  high: boolean;
  bit: number;
  shade: number;
}

const visibleFace = (corners: VisibleFace["corners"], axis: Axis, high: boolean, shade: number): VisibleFace => ({ corners, axis, high, bit: sideBit(axis, high), shade });
const TOP_FACE = visibleFace([4, 5, 6, 7], "z", true, 1);
const CAMERA_FACES: Readonly<Record<Exclude<Camera, "isometric">, readonly VisibleFace[]>> = {
  top: [TOP_FACE],
  front: [visibleFace([3, 2, 6, 7], "y", true, 0.9)],
  side: [visibleFace([1, 2, 6, 5], "x", true, 0.78)],
};
/** The faces the 3D view sees, by whether it looks from the east (the +x side) and from the north (the +y side). */
const ISOMETRIC_FACES = [false, true].map((east) =>
  [false, true].map((north) => [
    visibleFace(east ? [1, 2, 6, 5] : [0, 3, 7, 4], "x", east, 0.78),
    visibleFace(north ? [3, 2, 6, 7] : [0, 1, 5, 4], "y", north, 0.9),
    TOP_FACE,
  ]),
);

/** The faces of a box the camera can see (one table per camera and, for the 3D view, per quarter turn). */
function visibleFaces(camera: Camera, angle: number): readonly VisibleFace[] {
  if (camera !== "isometric") return CAMERA_FACES[camera];
  const radians = (angle * Math.PI) / 180;
  return ISOMETRIC_FACES[Math.sin(radians) >= 0 ? 1 : 0]![Math.cos(radians) >= 0 ? 1 : 0]!;
}

/** The faces of a box the camera can see, less those on the sides in `hidden` (a mask of `sideBit`s, see `coveredSides`). */
export function boxFaces(box: Pick<SceneBox, "key" | "placement" | "size">, camera: Camera, angle: number, hidden = 0): Face[] {
  const { origin, item } = box.placement;
  const size = box.size;
  const color = boxColor(item.item_id);
  const faces: Face[] = [];
  for (const { corners, axis, bit, shade } of visibleFaces(camera, angle)) {
    if ((hidden & bit) !== 0) continue;
    // The corners as `boxCorners` places them, and a copy of them as the outline.
    const vertices: Vec3[] = [];
    const outline: Vec3[] = [];
    for (const corner of corners) {
      const [fx, fy, fz] = CORNER_FACTORS[corner]!;
      const x = origin.x + fx * size.x;
      const y = origin.y + fy * size.y;
      const z = origin.z + fz * size.z;
      vertices.push({ x, y, z });
      outline.push({ x, y, z });
    }
    faces.push({ key: box.key, itemId: item.item_id, vertices, outline, axis, color, shade });
  }
  return faces;
}

/**
 * The faces of each box that no camera can see, as a mask of `sideBit`s per
 * box (in the order of `boxes`): a face lying in the plane where the boxes
 * touching it from the other side cover it entirely, their facing faces
 * together spanning its whole rectangle. The boxes are solids, so such a face
 * is inside the solid they make together and every ray to it passes through a
 * box in front of it: leaving it out changes no picture, at any camera and
 * angle, and spares the painter's order and the page its pieces. Only the
 * given boxes cover (the scene passes the boxes it shows, so a box above the
 * layer limit covers nothing). The integer coordinates are only added and
 * compared, so the test is exact. The faces are indexed by axis and plane; the work is
 * done once per set of boxes, not per camera or angle.
 */
export function coveredSides(boxes: ReadonlyArray<Pick<SceneBox, "placement" | "size">>): Uint8Array {
  const hidden = new Uint8Array(boxes.length);
  for (const axis of AXES) {
    const [u, v] = AXES.filter((other) => other !== axis) as [Axis, Axis];
    const low = (index: number) => boxes[index]!.placement.origin[axis];
    const high = (index: number) => boxes[index]!.placement.origin[axis] + boxes[index]!.size[axis];
    const start = (index: number) => boxes[index]!.placement.origin[u];
    // The boxes by the plane of their low face and by the plane of their high face, each plane's sorted by
    // where they start along u, with the largest extent along u among them: a face then looks only at the
    // boxes that start less than that extent before it and before its end (a plane of a full container
    // holds hundreds of boxes, of which a face meets a few).
    type Plane = { boxes: number[]; starts: Float64Array; reach: number };
    const file = (planes: Map<number, Plane>, plane: number, index: number) => {
      const list = planes.get(plane);
      if (list) list.boxes.push(index);
      else planes.set(plane, { boxes: [index], starts: new Float64Array(0), reach: 0 });
    };
    const byLowPlane = new Map<number, Plane>();
    const byHighPlane = new Map<number, Plane>();
    for (let index = 0; index < boxes.length; index += 1) {
      file(byLowPlane, low(index), index);
      file(byHighPlane, high(index), index);
    }
    for (const planes of [byLowPlane, byHighPlane]) {
      for (const plane of planes.values()) {
        plane.boxes.sort((a, b) => start(a) - start(b));
        plane.starts = Float64Array.from(plane.boxes, start);
        for (const index of plane.boxes) plane.reach = Math.max(plane.reach, boxes[index]!.size[u]);
      }
    }
    // The face of box `index` in a plane is covered when the faces there of the boxes across it cover its rectangle.
    const covered = (index: number, across: Plane | undefined): boolean => {
      if (!across) return false;
      const { placement, size } = boxes[index]!;
      const face: Rect = { x0: placement.origin[u], x1: placement.origin[u] + size[u], y0: placement.origin[v], y1: placement.origin[v] + size[v] };
      // The first box that starts after x0 - reach: those before it end at or before the face's start.
      const { starts } = across;
      let first = 0;
      for (let last = starts.length; first < last; ) {
        const middle = (first + last) >>> 1;
        if (starts[middle]! > face.x0 - across.reach) last = middle;
        else first = middle + 1;
      }
      const parts: Rect[] = [];
      // The parts' areas added up: less than the face's, and their union cannot cover it.
      let area = 0;
      for (let at = first; at < starts.length && starts[at]! < face.x1; at += 1) {
        const { placement: other, size: extent } = boxes[across.boxes[at]!]!;
        const part = {
          x0: Math.max(face.x0, other.origin[u]),
          x1: Math.min(face.x1, other.origin[u] + extent[u]),
          y0: Math.max(face.y0, other.origin[v]),
          y1: Math.min(face.y1, other.origin[v] + extent[v]),
        };
        if (part.x1 <= part.x0 || part.y1 <= part.y0) continue;
        // One box across covers the whole face (as in a column of equal boxes).
        if (part.x0 === face.x0 && part.x1 === face.x1 && part.y0 === face.y0 && part.y1 === face.y1) return true;
        parts.push(part);
        area += (part.x1 - part.x0) * (part.y1 - part.y0);
      }
      return area >= (face.x1 - face.x0) * (face.y1 - face.y0) && unionCovers(parts, face);
    };
    for (let index = 0; index < boxes.length; index += 1) {
      if (covered(index, byHighPlane.get(low(index)))) hidden[index] = hidden[index]! | sideBit(axis, false);
      if (covered(index, byLowPlane.get(high(index)))) hidden[index] = hidden[index]! | sideBit(axis, true);
    }
  }
  return hidden;
}

/** A point's coordinate on an axis (read by name, not by a computed key, for the many reads of the painter's order). */
const coordinate = (point: Vec3, axis: Axis) => (axis === "x" ? point.x : axis === "y" ? point.y : point.z);

/** The part of a face at or below (`keepLow`) or at or above the plane where `axis` = s; it keeps its full outline. */
export function clipFaceAtPlane(face: Face, axis: Axis, s: number, keepLow: boolean): Face {
  const vertices: Vec3[] = [];
  const count = face.vertices.length;
  for (let index = 0; index < count; index += 1) {
    const start = face.vertices[index]!;
    const end = face.vertices[(index + 1) % count]!;
    const from = coordinate(start, axis);
    const to = coordinate(end, axis);
    if (keepLow ? from <= s : from >= s) vertices.push(start);
    if ((from < s && to > s) || (from > s && to < s)) {
      const t = (s - from) / (to - from);
      const crossing = { x: start.x + t * (end.x - start.x), y: start.y + t * (end.y - start.y), z: start.z + t * (end.z - start.z) };
      crossing[axis] = s;
      vertices.push(crossing);
    }
  }
  return { ...face, vertices };
}

/** The depth gradient of a camera: the depth of the unit point on each axis minus the depth of the origin. */
function depthGradient(camera: Camera, angle: number): Record<Axis, number> {
  const project = projector(camera, angle);
  const origin = project({ x: 0, y: 0, z: 0 }).depth;
  return {
    x: project({ x: 1, y: 0, z: 0 }).depth - origin,
    y: project({ x: 0, y: 1, z: 0 }).depth - origin,
    z: project({ x: 0, y: 0, z: 1 }).depth - origin,
  };
}

/**
 * What the faces of a box and their painter's order take from the camera and
 * the angle: the faces seen and the direction of depth along each axis. Two
 * angles with the same key give the same faces, cut into the same pieces, in
 * the same order (only their projection differs), so the 3D view needs the
 * order again only when a rotation crosses into another quarter turn.
 */
export function depthOrderKey(camera: Camera, angle: number): string {
  const gradient = depthGradient(camera, angle);
  const faces = visibleFaces(camera, angle).map((face) => face.corners.join(""));
  return `${camera}:${faces.join("/")}:${AXES.map((axis) => (gradient[axis] >= 0 ? "+" : "-")).join("")}`;
}

/** The faces in painter's order (farthest first), found by recursive splitting along the faces' own planes. */
export function depthOrderFaces(faces: readonly Face[], camera: Camera, angle: number): Face[] {
  const ordering = depthOrdering(faces, camera, angle);
  while (!ordering.advance(Infinity));
  return ordering.ordered;
}

/**
 * The painter's order of `depthOrderFaces` worked out in slices, for a page
 * that orders ahead while it is idle: each `advance(budget)` splits lists
 * until about `budget` faces were handled and says whether the order is
 * complete (then `ordered` holds it). The splitting is the recursive one,
 * kept on a stack of the lists still to order and the faces in a plane still
 * to add, so the order is the same however it is sliced.
 */
export function depthOrdering(faces: readonly Face[], camera: Camera, angle: number): { ordered: Face[]; advance: (budget: number) => boolean } {
  const gradient = depthGradient(camera, angle);
  const ordered: Face[] = [];
  // The splitting value of a list: among the axes (ties to the earlier), the one whose faces lie in the
  // most distinct planes, and the middle of those planes' sorted coordinates. The coordinates are sorted in
  // one buffer (no list is longer than the faces given).
  let buffer = new Float64Array(faces.length);
  const split = (list: readonly Face[]): { axis: Axis; s: number } => {
    if (buffer.length < list.length) buffer = new Float64Array(list.length);
    let chosen: Axis = "x";
    let most = 0;
    let s = 0;
    for (const axis of AXES) {
      let count = 0;
      for (const face of list) if (face.axis === axis) buffer[count++] = coordinate(face.vertices[0]!, axis);
      // No more distinct planes than faces: an axis with no more faces than the best count cannot win.
      if (count <= most) continue;
      const sorted = buffer.subarray(0, count).sort();
      let distinct = 0;
      for (let index = 0; index < count; index += 1) if (index === 0 || sorted[index] !== sorted[index - 1]) distinct += 1;
      if (distinct > most) {
        chosen = axis;
        most = distinct;
        const middle = Math.floor(distinct / 2);
        for (let index = 0, seen = -1; index < count; index += 1) {
          if (index === 0 || sorted[index] !== sorted[index - 1]) seen += 1;
          if (seen === middle) {
            s = sorted[index]!;
            break;
          }
        }
      }
    }
    return { axis: chosen, s };
  };
  // What is still to do, the next on top: a list to order, or the faces of a plane to add as they stand.
  const pending: Array<{ list: readonly Face[]; inPlane: boolean }> = [{ list: faces, inPlane: false }];
  const order = (list: readonly Face[]) => {
    const { axis, s } = split(list);
    const low: Face[] = [];
    const plane: Face[] = [];
    const high: Face[] = [];
    for (const face of list) {
      let min = Infinity;
      let max = -Infinity;
      for (const vertex of face.vertices) {
        const value = coordinate(vertex, axis);
        if (value < min) min = value;
        if (value > max) max = value;
      }
      if (min === s && max === s) plane.push(face);
      else if (max <= s) low.push(face);
      else if (min >= s) high.push(face);
      else {
        low.push(clipFaceAtPlane(face, axis, s, true));
        high.push(clipFaceAtPlane(face, axis, s, false));
      }
    }
    const [first, last] = gradient[axis] >= 0 ? [low, high] : [high, low];
    // The farther side, then the plane's faces, then the nearer side.
    if (last.length > 0) pending.push({ list: last, inPlane: false });
    pending.push({ list: plane, inPlane: true });
    if (first.length > 0) pending.push({ list: first, inPlane: false });
  };
  const advance = (budget: number) => {
    let handled = 0;
    while (pending.length > 0 && handled < budget) {
      const { list, inPlane } = pending.pop()!;
      if (inPlane) for (const face of list) ordered.push(face);
      else if (list.length > 0) order(list);
      handled += list.length;
    }
    return pending.length === 0;
  };
  return { ordered, advance };
}

/** The screen polygons of faces in painter's order: the filled piece and the full outline of each as SVG point lists. */
export function facePolygons(faces: readonly Face[], camera: Camera, angle: number): Array<{ piece: string; outline: string }> {
  const project = projector(camera, angle);
  // The pieces of one cut face share its outline: it is projected once.
  const outlines = new Map<readonly Vec3[], string>();
  return faces.map((face) => {
    let outline = outlines.get(face.outline);
    if (outline === undefined) {
      outline = screenPoints(face.outline, project);
      outlines.set(face.outline, outline);
    }
    const whole = face.vertices.length === face.outline.length && face.vertices.every((vertex, index) => {
      const corner = face.outline[index]!;
      return vertex.x === corner.x && vertex.y === corner.y && vertex.z === corner.z;
    });
    return { piece: whole ? outline : screenPoints(face.vertices, project), outline };
  });
}

export interface EntranceCorridor {
  clearDepth: number;
  origin: Vec3;
  size: Dimensions;
  /** Cubic millimetres. */
  volume: number;
  /** Corner numbers of the entrance face on the container. */
  faceCorners: readonly number[];
}

const ENTRANCE_FACE_CORNERS: Readonly<Record<EntranceFace, readonly number[]>> = {
  x_min: [0, 3, 7, 4],
  x_max: [1, 2, 6, 5],
  y_min: [0, 1, 5, 4],
  y_max: [3, 2, 6, 7],
};

/** The guaranteed free box in front of the entrance face, over every box of the container; none without an entrance. */
export function entranceCorridor(container: Dimensions, entrance: EntranceFace | null | undefined, boxes: ReadonlyArray<Pick<SceneBox, "placement" | "size">>): EntranceCorridor | null {
  if (!entrance) return null;
  const axis: Axis = entrance === "x_min" || entrance === "x_max" ? "x" : "y";
  const lowSide = entrance === "x_min" || entrance === "y_min";
  let e = lowSide ? container[axis] : 0;
  for (const box of boxes) {
    const from = box.placement.origin[axis];
    const to = from + box.size[axis];
    e = lowSide ? Math.min(e, from, to) : Math.max(e, from, to);
  }
  const clearDepth = lowSide ? e : container[axis] - e;
  const origin = { x: 0, y: 0, z: 0 };
  if (!lowSide) origin[axis] = e;
  const size = { ...container, [axis]: clearDepth };
  return { clearDepth, origin, size, volume: size.x * size.y * size.z, faceCorners: ENTRANCE_FACE_CORNERS[entrance] };
}

export interface BaseSupport {
  /** 100 × supported area / base area. */
  percent: number;
  centerInside: boolean;
  onFloor: boolean;
  passes: boolean;
}

interface Rect {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

/**
 * A union of rectangles strip by strip: the sorted distinct x edges, and for
 * each strip between two consecutive edges the y intervals of the rectangles
 * that cover the whole strip, sorted by their start. `visit` answers false to
 * stop the walk.
 */
function forEachStrip(rects: readonly Rect[], visit: (left: number, right: number, spans: ReadonlyArray<readonly [number, number]>) => boolean): number[] {
  const edges = [...new Set(rects.flatMap((rect) => [rect.x0, rect.x1]))].sort((a, b) => a - b);
  for (let index = 0; index + 1 < edges.length; index += 1) {
    const left = edges[index]!;
    const right = edges[index + 1]!;
    const spans = rects.filter((rect) => rect.x0 <= left && rect.x1 >= right).map((rect) => [rect.y0, rect.y1] as const).sort((a, b) => a[0] - b[0]);
    if (!visit(left, right, spans)) break;
  }
  return edges;
}

/** The area of a union of rectangles, strip by strip between their x edges. */
function unionArea(rects: readonly Rect[]): number {
  let area = 0;
  forEachStrip(rects, (left, right, spans) => {
    let covered = 0;
    let reach = -Infinity;
    for (const [start, end] of spans) {
      if (end <= reach) continue;
      covered += end - Math.max(start, reach);
      reach = end;
    }
    area += (right - left) * covered;
    return true;
  });
  return area;
}

/** Whether rectangles lying within `target` cover it entirely: every strip between their x edges, from its left to its right, covered from its bottom to its top. */
function unionCovers(rects: readonly Rect[], target: Rect): boolean {
  let whole = true;
  const edges = forEachStrip(rects, (_left, _right, spans) => {
    let reach = target.y0;
    for (const [start, end] of spans) {
      if (start > reach) break;
      if (end > reach) reach = end;
    }
    whole = reach >= target.y1;
    return whole;
  });
  return whole && edges.length > 0 && edges[0] === target.x0 && edges[edges.length - 1] === target.x1;
}

type Point2 = readonly [number, number];
const turn = (o: Point2, a: Point2, b: Point2) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);

/** The convex hull by monotone chains, counter-clockwise; collinear points are dropped. */
function convexHull(points: readonly Point2[]): Point2[] {
  const sorted = [...points].sort((a, b) => a[0] - b[0] || a[1] - b[1]).filter((point, index, list) => index === 0 || point[0] !== list[index - 1]![0] || point[1] !== list[index - 1]![1]);
  const chain = (list: readonly Point2[]) => {
    const kept: Point2[] = [];
    for (const point of list) {
      while (kept.length >= 2 && turn(kept[kept.length - 2]!, kept[kept.length - 1]!, point) <= 0) kept.pop();
      kept.push(point);
    }
    kept.pop();
    return kept;
  };
  return [...chain(sorted), ...chain([...sorted].reverse())];
}

/** The base support of one placed box among the boxes of its container, under the project's support rule. */
export function supportAtPlacement(
  box: Pick<SceneBox, "placement" | "size">,
  others: ReadonlyArray<Pick<SceneBox, "placement" | "size">>,
  support: SupportPolicy | undefined,
): BaseSupport {
  const origin = box.placement.origin;
  const { x: a, y: b } = box.size;
  if (origin.z === 0) return { percent: 100, centerInside: true, onFloor: true, passes: true };
  const contacts: Rect[] = [];
  for (const other of others) {
    if (other.placement.origin.z + other.size.z !== origin.z) continue;
    const rect = {
      x0: Math.max(origin.x, other.placement.origin.x),
      x1: Math.min(origin.x + a, other.placement.origin.x + other.size.x),
      y0: Math.max(origin.y, other.placement.origin.y),
      y1: Math.min(origin.y + b, other.placement.origin.y + other.size.y),
    };
    if (rect.x1 > rect.x0 && rect.y1 > rect.y0) contacts.push(rect);
  }
  const area = unionArea(contacts);
  const hull = convexHull(contacts.flatMap((rect): Point2[] => [[rect.x0, rect.y0], [rect.x1, rect.y0], [rect.x1, rect.y1], [rect.x0, rect.y1]]));
  const center: Point2 = [origin.x + a / 2, origin.y + b / 2];
  const centerInside = hull.length >= 3 && hull.every((point, index) => turn(point, hull[(index + 1) % hull.length]!, center) > 0);
  const required = support?.mode === "partial_base" ? support.minimum_area_percent : 100;
  const passes = support?.mode === "none" || (100 * area >= required * a * b && (support?.mode !== "partial_base" || centerInside));
  return { percent: (100 * area) / (a * b), centerInside, onFloor: false, passes };
}

/** The layer values of a container: its boxes' distinct origin z, ascending. */
export function layerValues(container: PackedContainer): number[] {
  return [...new Set(container.placements.map((placement) => placement.origin.z))].sort((a, b) => a - b);
}
