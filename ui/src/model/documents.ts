// The one reader of project documents that do not come straight from a save
// (imports, recovery drafts, run contexts): it checks field types and shapes,
// runs the family's own check and returns the normalised project, or fails
// with one message. Also the polygon and box checks, the normalisers and the
// document a project is exported as.
import type { BoxProjectDocument, FamilyProject, IrregularNestingProject, NestingProjectWire, ProjectFamily } from "../transport/records";
import { boxSampleProject, deepCopy } from "./samples";
import { polygonServiceProblems } from "./polygonProjectCheck";

export class ProjectDocumentError extends Error {}

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const isSafeInteger = (value: unknown): value is number => Number.isSafeInteger(value);
const isText = (value: unknown): value is string => typeof value === "string";

function fieldError(path: string, expected: string): never {
  throw new ProjectDocumentError(`Invalid project field ${path}: expected ${expected}.`);
}

function expectObject(value: unknown, path: string): Json {
  if (!isObject(value)) fieldError(path, "an object");
  return value;
}
function expectText(value: unknown, path: string): void {
  if (!isText(value)) fieldError(path, "text");
}
function expectOptionalText(value: unknown, path: string): void {
  if (value !== undefined && value !== null && !isText(value)) fieldError(path, "text");
}
function expectInteger(value: unknown, path: string): void {
  if (!isSafeInteger(value)) fieldError(path, "a safe integer");
}
function expectOptionalInteger(value: unknown, path: string): void {
  if (value !== undefined && value !== null && !isSafeInteger(value)) fieldError(path, "a safe integer");
}
function expectBoolean(value: unknown, path: string): void {
  if (typeof value !== "boolean") fieldError(path, "true or false");
}
function expectArray(value: unknown, path: string): unknown[] {
  if (!Array.isArray(value)) fieldError(path, "an array");
  return value;
}

export function normalizeRectangleProject(project: NestingProjectWire): NestingProjectWire {
  const machine: NestingProjectWire["machine"] = isObject(project.machine)
    ? project.machine
    : { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 };
  return {
    ...project,
    machine: { ...machine },
    stock: (project.stock ?? []).map((stock) => ({
      ...stock,
      material_id: stock.material_id ?? null,
      source_remnant_id: stock.source_remnant_id ?? null,
      grain_direction: stock.grain_direction ?? "none",
    })),
    parts: (project.parts ?? []).map((part) => ({
      ...part,
      material_id: part.material_id ?? null,
      grain_direction: part.grain_direction ?? "none",
    })),
  };
}

/** The reusable-offcut minimums a polygon project falls back on where its document has none. */
export type ReusableMinimums = Pick<IrregularNestingProject, "minimum_reusable_width" | "minimum_reusable_height">;

/**
 * The normalised polygon project: missing imports become an empty list and a
 * missing Random Factory record null. The reusable-offcut minimums are the
 * document's own; where the document has none, those of `current` (the
 * project being edited), else 0.
 */
export function normalizePolygonProject(project: IrregularNestingProject, current?: ReusableMinimums | null): IrregularNestingProject {
  const minimum = (key: keyof ReusableMinimums) => (isSafeInteger(project[key]) ? project[key] : isSafeInteger(current?.[key]) ? current[key] : 0);
  return {
    ...project,
    minimum_reusable_width: minimum("minimum_reusable_width"),
    minimum_reusable_height: minimum("minimum_reusable_height"),
    imports: Array.isArray(project.imports) ? project.imports : [],
    random_factory: project.random_factory ?? null,
  };
}

function parse(document: unknown): unknown {
  if (typeof document === "string") {
    try {
      return JSON.parse(document) as unknown;
    } catch (error) {
      // The parser's own message, inside a sentence that says what failed and
      // that the translation table knows.
      throw new ProjectDocumentError(`Invalid project JSON: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  return deepCopy(document);
}

function checkPoint(value: unknown, path: string): void {
  const point = expectObject(value, path);
  expectInteger(point.x, `${path}.x`);
  expectInteger(point.y, `${path}.y`);
}

function checkPolygonPart(part: Json, index: number): void {
  const base = `parts[${index}]`;
  const geometry = expectObject(part.geometry, `${base}.geometry`);
  if (geometry.kind !== "polygon") fieldError(`${base}.geometry.kind`, "polygon");
  expectArray(geometry.outer, `${base}.geometry.outer`).forEach((point, j) => checkPoint(point, `${base}.geometry.outer[${j}]`));
  expectArray(geometry.holes, `${base}.geometry.holes`).forEach((hole, k) =>
    expectArray(hole, `${base}.geometry.holes[${k}]`).forEach((point, j) => checkPoint(point, `${base}.geometry.holes[${k}][${j}]`)),
  );
  expectArray(part.allowed_orientations, `${base}.allowed_orientations`).forEach((entry, j) => {
    const orientation = expectObject(entry, `${base}.allowed_orientations[${j}]`);
    expectInteger(orientation.id, `${base}.allowed_orientations[${j}].id`);
    expectInteger(orientation.angle_mdeg, `${base}.allowed_orientations[${j}].angle_mdeg`);
  });
}

/** The header a rectangle document carries: always written with these values, and no others are read. */
const RECTANGLE_HEADER = { schema_version: 2, problem_family: "sheet_2d", geometry_mode: "rectangular" } as const;
const POLYGON_HEADER = { schema_version: 2, problem_family: "sheet_2d", geometry_mode: "irregular" } as const;
type DocumentHeader = typeof RECTANGLE_HEADER | typeof POLYGON_HEADER;

/**
 * Checks the three header keys of a sheet document against the family's
 * values. A rectangle document may leave header keys out (they then take these
 * values); a key that is present, also as null, must hold its value, so that a
 * document of another family or schema is refused here and not by the save.
 */
function checkHeader(project: Json, header: DocumentHeader, mayBeAbsent: boolean): void {
  const wrong = (Object.keys(header) as (keyof DocumentHeader)[]).some(
    (key) => project[key] !== header[key] && !(mayBeAbsent && project[key] === undefined),
  );
  if (wrong) fieldError("schema", `${header.problem_family} / ${header.geometry_mode} / version ${header.schema_version}`);
}

function checkPolygonDocument(project: Json): void {
  checkHeader(project, POLYGON_HEADER, false);
  for (const key of ["geometry_version", "item_item_clearance", "item_boundary_clearance"]) {
    expectInteger(project[key], `project.${key}`);
  }
  // A document may leave the reusable-offcut minimums out: the edited project's stay.
  for (const key of ["minimum_reusable_width", "minimum_reusable_height"]) {
    expectOptionalInteger(project[key], `project.${key}`);
  }
  expectArray(project.imports, "imports").forEach((entry, i) => {
    const base = `imports[${i}]`;
    const record = expectObject(entry, base);
    expectText(record.format, `${base}.format`);
    expectInteger(record.geometry_version, `${base}.geometry_version`);
    const scale = expectObject(record.coordinate_scale, `${base}.coordinate_scale`);
    expectInteger(scale.numerator, `${base}.coordinate_scale.numerator`);
    expectInteger(scale.denominator, `${base}.coordinate_scale.denominator`);
    expectOptionalText(record.source_unit, `${base}.source_unit`);
    expectArray(record.source_identifiers, `${base}.source_identifiers`).forEach((id, j) => expectText(id, `${base}.source_identifiers[${j}]`));
    expectArray(record.polygon_warnings, `${base}.polygon_warnings`).forEach((warning, j) => {
      const item = expectObject(warning, `${base}.polygon_warnings[${j}]`);
      expectText(item.source_id, `${base}.polygon_warnings[${j}].source_id`);
      expectArray(item.warnings, `${base}.polygon_warnings[${j}].warnings`);
    });
    if (record.svg_view_box !== undefined && record.svg_view_box !== null) {
      const box = expectObject(record.svg_view_box, `${base}.svg_view_box`);
      for (const key of ["min_x", "min_y", "width", "height"]) expectInteger(box[key], `${base}.svg_view_box.${key}`);
    }
  });
  if (project.random_factory !== undefined && project.random_factory !== null) {
    const factory = expectObject(project.random_factory, "random_factory");
    expectText(factory.preset, "random_factory.preset");
    for (const key of ["seed", "part_type_count", "quantity_min", "quantity_max", "concave_percent", "minimum_part_size", "maximum_part_size"]) {
      expectInteger(factory[key], `random_factory.${key}`);
    }
  }
}

/** The checks every sheet document passes: unit, kerf, machine, stock and the common part fields. */
function checkSheetDocument(project: Json, family: "rectangles" | "polygons"): void {
  if (!["mm", "um", "in-1000"].includes(project.unit as string)) fieldError("unit", "mm, um or in-1000");
  expectInteger(project.kerf, "kerf");
  const machine = expectObject(project.machine, "machine");
  expectBoolean(machine.require_guillotine, "machine.require_guillotine");
  expectBoolean(machine.allow_common_line, "machine.allow_common_line");
  expectOptionalInteger(machine.cut_speed_units_per_minute, "machine.cut_speed_units_per_minute");
  expectInteger(machine.pierce_time_ms, "machine.pierce_time_ms");
  expectArray(project.stock, "stock").forEach((entry, i) => {
    const base = `stock[${i}]`;
    const stock = expectObject(entry, base);
    expectText(stock.id, `${base}.id`);
    expectInteger(stock.width, `${base}.width`);
    expectInteger(stock.height, `${base}.height`);
    expectInteger(stock.cost_micros, `${base}.cost_micros`);
    expectOptionalInteger(stock.available_quantity, `${base}.available_quantity`);
    const margins = expectObject(stock.margins, `${base}.margins`);
    for (const side of ["left", "right", "top", "bottom"]) expectInteger(margins[side], `${base}.margins.${side}`);
    expectOptionalText(stock.material_id, `${base}.material_id`);
    expectOptionalText(stock.source_remnant_id, `${base}.source_remnant_id`);
    expectOptionalText(stock.grain_direction, `${base}.grain_direction`);
  });
  expectArray(project.parts, "parts").forEach((entry, i) => {
    const base = `parts[${i}]`;
    const part = expectObject(entry, base);
    expectText(part.id, `${base}.id`);
    expectText(part.label, `${base}.label`);
    expectInteger(part.quantity, `${base}.quantity`);
    expectOptionalText(part.material_id, `${base}.material_id`);
    expectOptionalText(part.grain_direction, `${base}.grain_direction`);
    expectOptionalText(part.order_id, `${base}.order_id`);
    if (family === "rectangles") {
      expectInteger(part.width, `${base}.width`);
      expectInteger(part.height, `${base}.height`);
      expectBoolean(part.rotation_allowed, `${base}.rotation_allowed`);
    } else {
      checkPolygonPart(part, i);
    }
  });
}

/** The document object with its id and unit, the first checks of every family. */
function documentHead(document: unknown): Json {
  const project = expectObject(parse(document), "project");
  expectText(project.id, "id");
  expectText(project.unit, "unit");
  return project;
}

function assertRectangleDocument(project: Json): asserts project is Json & NestingProjectWire {
  checkSheetDocument(project, "rectangles");
  checkHeader(project, RECTANGLE_HEADER, true);
}

function assertPolygonDocument(project: Json): asserts project is Json & IrregularNestingProject {
  checkSheetDocument(project, "polygons");
  checkPolygonDocument(project);
}

function assertBoxDocument(project: Json): asserts project is BoxProjectDocument {
  const items = expectArray(project.items, "items");
  const containers = expectArray(project.containers, "containers");
  const message = checkBoxProject({
    ...project,
    items: items.length === 0 ? deepCopy(boxSampleProject.items) : items,
    containers: containers.length === 0 ? deepCopy(boxSampleProject.containers) : containers,
  });
  if (message) throw new ProjectDocumentError(message);
}

export function readRectangleDocument(document: unknown): NestingProjectWire {
  const project = documentHead(document);
  assertRectangleDocument(project);
  return normalizeRectangleProject(project);
}

/** Reads a polygon document; minimums it leaves out come from `current` (see normalizePolygonProject). */
export function readPolygonDocument(document: unknown, current?: ReusableMinimums | null): IrregularNestingProject {
  const project = documentHead(document);
  assertPolygonDocument(project);
  return normalizePolygonProject(project, current);
}

/** A box document is returned as read, with empty lists kept empty. */
export function readBoxDocument(document: unknown): BoxProjectDocument {
  const project = documentHead(document);
  assertBoxDocument(project);
  return project;
}

const READERS: { [F in ProjectFamily]: (document: unknown) => FamilyProject[F] } = {
  rectangles: readRectangleDocument,
  polygons: (document) => readPolygonDocument(document),
  boxes: readBoxDocument,
};

/**
 * The rectangle project as a document: the three header keys first with their
 * fixed values, then the project's own fields, the order the store writes. A
 * project that was never saved holds no header, a stored one holds it already.
 */
function writeRectangleDocument(project: NestingProjectWire): NestingProjectWire {
  const { schema_version: _version, problem_family: _family, geometry_mode: _mode, ...fields } = project;
  return { ...RECTANGLE_HEADER, ...fields };
}

/** The document a project of a family is exported as; polygon and box projects hold their header already. */
export function writeProjectDocument(family: ProjectFamily, project: object): object {
  return family === "rectangles" ? writeRectangleDocument(project as NestingProjectWire) : project;
}

/** Reads and checks a project document of a family; throws one message on failure. */
export function readProjectDocument<F extends ProjectFamily>(family: F, document: unknown): FamilyProject[F] {
  return READERS[family](document);
}

/** The first message of the polygon project check, or null. */
export function checkPolygonProject(value: unknown): string | null {
  const project: Json = isObject(value) ? value : {};
  if (!isText(project.id) || project.id.trim() === "") return "Project ID is required";
  const spacing = ["kerf", "item_item_clearance", "item_boundary_clearance", "minimum_reusable_width", "minimum_reusable_height"];
  if (spacing.some((key) => !isSafeInteger(project[key]) || (project[key] as number) < 0)) {
    return "Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers";
  }
  const machine = isObject(project.machine) ? project.machine : {};
  if (machine.require_guillotine === true || machine.allow_common_line === true) {
    return "Guillotine and common-line policies are not supported for irregular projects";
  }
  const stock = Array.isArray(project.stock) ? project.stock : [];
  const positive = (value: unknown) => isSafeInteger(value) && value > 0;
  if (stock.length === 0 || stock.some((entry) => !isObject(entry) || !isText(entry.id) || entry.id.trim() === "" || !positive(entry.width) || !positive(entry.height))) {
    return "Add at least one stock rectangle with an ID and positive integer dimensions";
  }
  const parts = Array.isArray(project.parts) ? project.parts : [];
  if (parts.length === 0) return "Add at least one polygon part";
  for (const entry of parts) {
    const part = isObject(entry) ? entry : {};
    const id = isText(part.id) ? part.id : "";
    if (id.trim() === "" || !Number.isInteger(part.quantity) || (part.quantity as number) <= 0) {
      return "Every part needs an ID and positive integer quantity";
    }
    const name = id === "" ? "without ID" : id;
    const geometry = isObject(part.geometry) ? part.geometry : {};
    const outer = Array.isArray(geometry.outer) ? geometry.outer : [];
    if (geometry.kind !== "polygon" || outer.length < 3) return `Part ${name} needs a polygon with at least three vertices`;
    if (Array.isArray(geometry.holes) && geometry.holes.length > 0) {
      return `Part ${name} contains holes, which are retained by the schema but not supported by this solver slice`;
    }
    if (!Array.isArray(part.allowed_orientations) || part.allowed_orientations.length === 0) {
      return `Part ${name} needs at least one allowed orientation`;
    }
    if (outer.some((point) => !isObject(point) || !isSafeInteger(point.x) || !isSafeInteger(point.y))) {
      return `Part ${name} coordinates must be safe integers`;
    }
  }
  // Then the service's own check, so that an order it would refuse (a part
  // that fits no sheet) is not shown as ready.
  return polygonServiceProblems(project as unknown as IrregularNestingProject)[0] ?? null;
}

const ENTRANCES = ["x_max", "x_min", "y_max", "y_min"];
const ORIENTATIONS = ["xyz", "yxz", "zyx", "yzx", "xzy", "zxy"];
const TWO_POW_63 = 9_223_372_036_854_775_808;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;
const validId = (value: unknown): value is string =>
  isText(value) && value.trim() !== "" && utf8Length(value) <= 96 && !CONTROL.test(value);
const inRange = (value: unknown, low: number, high: number) => isSafeInteger(value) && value >= low && value <= high;
/** The rules of single box and container fields, also used to mark the fields of the order tables. */
export const validBoxRowId = validId;
export const validBoxLabel = (value: unknown): boolean => isText(value) && utf8Length(value) <= 256 && !/[\u0000-\u001f\u007f-\u009f\ufffe\uffff]/.test(value);
export const validBoxLength = (value: unknown): boolean => inRange(value, 1, 20_000);
export const validBoxCount = (value: unknown): boolean => inRange(value, 1, Number.MAX_SAFE_INTEGER);
function validDimensions(value: unknown): value is { x: number; y: number; z: number } {
  return isObject(value) && Object.keys(value).length === 3 && ["x", "y", "z"].every((axis) => validBoxLength(value[axis]));
}
const onlyKeys = (record: Json, allowed: string[]) => Object.keys(record).every((key) => allowed.includes(key));

/** The first message of the box project check, or null when the project is valid. */
export function checkBoxProject(project: unknown): string | null {
  if (!isObject(project)) return "Expected a 3D packing project.";
  if (project.schema_version !== 1 || project.problem_family !== "box_3d" || project.unit !== "mm") {
    return "Only box_3d schema 1 in millimetres is supported.";
  }
  if (!onlyKeys(project, ["schema_version", "problem_family", "unit", "id", "entrance", "support", "items", "containers"])) {
    return "This project contains unsupported fields.";
  }
  if (project.entrance !== undefined && project.entrance !== null && !ENTRANCES.includes(project.entrance as string)) {
    return "Choose a horizontal entrance face.";
  }
  if (project.support !== undefined) {
    const support = project.support;
    if (!isObject(support) || !["none", "full_base", "partial_base"].includes(support.mode as string)) {
      return "Choose a valid base-support mode.";
    }
    if (support.mode === "none" && !onlyKeys(support, ["mode"])) return "No-support mode does not accept extra parameters.";
    if (support.mode === "full_base" && !onlyKeys(support, ["mode"])) return "Full-base support does not accept extra parameters.";
    if (support.mode === "partial_base" && (!onlyKeys(support, ["mode", "minimum_area_percent"]) || !inRange(support.minimum_area_percent, 50, 100))) {
      return "Minimum supported base area must be an integer from 50 to 100%.";
    }
  }
  if (!validId(project.id)) return "Enter a project ID of 1–96 bytes.";
  const items = project.items;
  const containers = project.containers;
  if (!Array.isArray(items) || items.length === 0 || items.length > 128 || !Array.isArray(containers) || containers.length === 0 || containers.length > 16) {
    return "Add 1–128 box types and 1–16 container types.";
  }
  const boxIds = new Set<string>();
  let totalQuantity = 0;
  let totalVolume = 0;
  let totalWeight = 0;
  for (const entry of items) {
    if (!isObject(entry) || !validId(entry.id) || boxIds.has(entry.id) || !validBoxLabel(entry.label)) {
      return "Box IDs must be unique; labels must be printable and at most 256 bytes.";
    }
    boxIds.add(entry.id);
    if (!onlyKeys(entry, ["id", "label", "dimensions", "quantity", "weight_grams", "orientations"])) {
      return "Unsupported box constraints. Stack strength and unloading are not available in this mode.";
    }
    if (typeof entry.quantity === "number") totalQuantity += entry.quantity;
    if (!validDimensions(entry.dimensions) || !validBoxCount(entry.quantity) || !inRange(entry.weight_grams, 0, 1_000_000_000)) {
      return `Check dimensions, quantity and weight for ${entry.id}.`;
    }
    const orientations = entry.orientations;
    if (!Array.isArray(orientations) || orientations.length === 0 || orientations.some((name) => !ORIENTATIONS.includes(name as string)) || new Set(orientations).size !== orientations.length) {
      return `Choose unique allowed orientations for ${entry.id}.`;
    }
    const { x, y, z } = entry.dimensions;
    totalVolume += x * y * z * (entry.quantity as number);
    totalWeight += (entry.weight_grams as number) * (entry.quantity as number);
  }
  if (!Number.isSafeInteger(totalQuantity)) return "Total box quantity exceeds exact JSON integer representation.";
  if (totalVolume >= TWO_POW_63 || totalWeight >= TWO_POW_63) return "Aggregate box volume or weight exceeds numeric representation.";
  const containerIds = new Set<string>();
  for (const entry of containers) {
    if (!isObject(entry) || !validId(entry.id) || containerIds.has(entry.id)) return "Container IDs must be unique.";
    containerIds.add(entry.id);
    if (!onlyKeys(entry, ["id", "dimensions", "quantity", "cost_micros", "max_weight_grams"])) return "Unsupported container constraints.";
    if (!validDimensions(entry.dimensions) || !validBoxCount(entry.quantity) || !inRange(entry.cost_micros, 1, 1_000_000_000_000) || !inRange(entry.max_weight_grams, 0, 1_000_000_000)) {
      return `Check dimensions, availability, cost and capacity for ${entry.id}.`;
    }
    const { x, y, z } = entry.dimensions;
    if (x * y * z * totalQuantity >= TWO_POW_63 || (entry.cost_micros as number) * totalQuantity >= TWO_POW_63) {
      return "Aggregate container metrics exceed numeric representation.";
    }
  }
  return null;
}
