// The native service's check of a rectangle project, run in the page so that
// the readiness card, the dataset editor and the save show the service's own
// messages before anything is sent. It applies, with the service's texts:
// 1. the project reader's number rules (every number is a non-negative
//    integer within its field's type: u32 or u64), as the page's JSON reaches
//    the reader, plus the page's own rule that a number must be a safe
//    integer (larger ones are not exact in the page);
// 2. when every number is readable, the save checks: the id rule of the store
//    and every rule of the project validation, in the service's order.
// Each problem names the fields it concerns ("parts[3].width"), so the editor
// can mark them. The table of cases in rectangleProjectChecks.cases.json is
// shared with the service's tests, which keep both sides giving the same
// messages. What the page shows (`rectangleEditorProblems`) puts the page's
// own number rule (wholeNumbers.ts) before these: its messages name the
// field, where the reader's quote the parser.
import type { GrainDirection, NestingProjectWire, PartType, StockSheetType } from "../transport/records";
import { obeysWholeNumberRule, wholeNumberMessage, type IntegerType, type WholeNumberRule } from "./wholeNumbers";

export interface ProjectProblem {
  message: string;
  /** Paths of the fields the problem concerns; a list path ("stock", "parts") for the whole list. */
  fields: string[];
}

export const PROJECT_ID_RULE = "Project ID must contain 1–120 printable characters";
export const MAX_PART_INSTANCES = 1_000_000;

// ------------------------------------------------------------ the reader

const MAX: Record<IntegerType, bigint> = { u32: 2n ** 32n - 1n, u64: 2n ** 64n - 1n };
const MIN_SIGNED = -(2n ** 63n);

/**
 * The decimal form the reader prints for a floating-point number: integers
 * of up to 16 digits with ".0", plain decimals down to 0.0001, and the
 * shortest digits with an exponent ("1e20", "1.8446744073709552e19") beyond.
 */
export function readerDouble(value: number): string {
  if (Number.isNaN(value)) return "NaN";
  if (!Number.isFinite(value)) return value < 0 ? "-inf" : "inf";
  if (value === 0) return Object.is(value, -0) ? "-0.0" : "0.0";
  const [mantissa = "", exponent = "0"] = Math.abs(value).toExponential().split("e");
  const digits = mantissa.replace(".", "");
  const kk = Number(exponent) + 1; // value = 0.digits × 10^kk
  const k = kk - digits.length; // value = digits × 10^k
  const sign = value < 0 ? "-" : "";
  if (k >= 0 && kk <= 16) return `${sign}${digits}${"0".repeat(k)}.0`;
  if (kk > 0 && kk <= 16) return `${sign}${digits.slice(0, kk)}.${digits.slice(kk)}`;
  if (kk > -5 && kk <= 0) return `${sign}0.${"0".repeat(-kk)}${digits}`;
  return `${sign}${digits[0]}${digits.length > 1 ? `.${digits.slice(1)}` : ""}e${kk - 1}`;
}

/**
 * The reader's message for a number sent as the page sends it (JSON text:
 * a number with a fraction or exponent, or an integer beyond the 64-bit
 * ranges, arrives as floating point), or null when the field takes it.
 */
function readerMessage(value: unknown, type: IntegerType, optional: boolean): string | null {
  if (value === null || value === undefined || (typeof value === "number" && !Number.isFinite(value))) {
    return optional ? null : `invalid type: null, expected ${type}`;
  }
  // The common case without building the JSON text: a safe integer in range.
  if (typeof value === "number" && Number.isSafeInteger(value) && value >= 0 && (type === "u64" || value <= 0xffff_ffff)) return null;
  if (typeof value !== "number") return `invalid type: ${typeof value === "string" ? `string ${JSON.stringify(value)}` : "value"}, expected ${type}`;
  const text = JSON.stringify(value);
  if (/[.eE]/.test(text)) return `invalid type: floating point \`${readerDouble(value)}\`, expected ${type}`;
  const integer = BigInt(text);
  if (integer < MIN_SIGNED || integer > MAX.u64) return `invalid type: floating point \`${readerDouble(value)}\`, expected ${type}`;
  if (integer < 0n || integer > MAX[type]) return `invalid value: integer \`${text}\`, expected ${type}`;
  return null;
}

interface NumberField {
  path: string;
  value: unknown;
  type: IntegerType;
  optional: boolean;
}

// The number fields in the order the reader meets them: the keys of each
// object in ascending byte order, list entries in order.
function numberFields(project: NestingProjectWire): NumberField[] {
  const out: NumberField[] = [];
  const add = (path: string, value: unknown, type: IntegerType, optional = false) => out.push({ path, value, type, optional });
  add("kerf", project.kerf, "u64");
  const machine = project.machine;
  if (machine) {
    add("machine.cut_speed_units_per_minute", machine.cut_speed_units_per_minute, "u64", true);
    add("machine.pierce_time_ms", machine.pierce_time_ms, "u64");
  }
  project.parts.forEach((part, i) => {
    add(`parts[${i}].height`, part.height, "u64");
    add(`parts[${i}].quantity`, part.quantity, "u32");
    add(`parts[${i}].width`, part.width, "u64");
  });
  project.stock.forEach((stock, i) => {
    add(`stock[${i}].available_quantity`, stock.available_quantity, "u32", true);
    add(`stock[${i}].cost_micros`, stock.cost_micros, "u64");
    add(`stock[${i}].height`, stock.height, "u64");
    if (stock.margins) {
      for (const side of ["bottom", "left", "right", "top"] as const) add(`stock[${i}].margins.${side}`, stock.margins[side], "u64");
    }
    add(`stock[${i}].width`, stock.width, "u64");
  });
  return out;
}

function numberProblems(project: NestingProjectWire): ProjectProblem[] {
  const problems: ProjectProblem[] = [];
  for (const field of numberFields(project)) {
    const message = readerMessage(field.value, field.type, field.optional);
    if (message) problems.push({ message, fields: [field.path] });
    else if (typeof field.value === "number" && !Number.isSafeInteger(field.value)) {
      problems.push({ message: `Invalid project field ${field.path}: expected a safe integer.`, fields: [field.path] });
    }
  }
  return problems;
}

// ------------------------------------------------------------ the page's number rule

/** The rule of a part quantity, which the polygon part cards share. */
export const PART_QUANTITY_RULE: WholeNumberRule = { min: 1, type: "u32", message: "Quantity of part {0} must be a whole number from {1} to {2}" };

// The number fields of the editor with their minimum and their message; the
// types are the reader's. Sizes and part quantities start at 1 as in the
// editor's fields, the others at 0.
const NUMBER_RULES = {
  kerf: { min: 0, type: "u64", message: "Kerf must be a whole number from {0} to {1}" },
  stockQuantity: { min: 0, type: "u32", message: "Quantity of stock {0} must be a whole number from {1} to {2}" },
  stockCost: { min: 0, type: "u64", message: "Cost of stock {0} must be from {1} to {2} cost units", scale: 1_000_000 },
  stockWidth: { min: 1, type: "u64", message: "Width of stock {0} must be a whole number from {1} to {2}" },
  stockHeight: { min: 1, type: "u64", message: "Height of stock {0} must be a whole number from {1} to {2}" },
  stockMargins: { min: 0, type: "u64", message: "Margins of stock {0} must be whole numbers from {1} to {2}" },
  partWidth: { min: 1, type: "u64", message: "Width of part {0} must be a whole number from {1} to {2}" },
  partHeight: { min: 1, type: "u64", message: "Height of part {0} must be a whole number from {1} to {2}" },
  partQuantity: PART_QUANTITY_RULE,
  cutSpeed: { min: 0, type: "u64", message: "Cut speed must be a whole number from {0} to {1}" },
  pierceTime: { min: 0, type: "u64", message: "Pierce time must be a whole number from {0} to {1}" },
} satisfies Record<string, WholeNumberRule>;

/**
 * The page's own number rule over the fields of the dataset editor, in the
 * editor's order: every number whole and within its field's range, with a
 * message naming the field. An optional field may be absent.
 */
export function wholeNumberProblems(project: NestingProjectWire): ProjectProblem[] {
  const problems: ProjectProblem[] = [];
  // Paths are built only for a broken field: a long cut list is checked on every edit.
  const breaks = (value: unknown, rule: WholeNumberRule, optional = false) => !(optional && (value === null || value === undefined)) && !obeysWholeNumberRule(value, rule);
  const add = (rule: WholeNumberRule, subject: string | undefined, ...fields: string[]) => problems.push({ message: wholeNumberMessage(rule, subject), fields });
  const rules = NUMBER_RULES;
  if (breaks(project.kerf, rules.kerf)) add(rules.kerf, undefined, "kerf");
  project.stock.forEach((stock, i) => {
    if (breaks(stock.available_quantity, rules.stockQuantity, true)) add(rules.stockQuantity, stock.id, `stock[${i}].available_quantity`);
    if (breaks(stock.width, rules.stockWidth)) add(rules.stockWidth, stock.id, `stock[${i}].width`);
    if (breaks(stock.height, rules.stockHeight)) add(rules.stockHeight, stock.id, `stock[${i}].height`);
    if (breaks(stock.cost_micros, rules.stockCost)) add(rules.stockCost, stock.id, `stock[${i}].cost_micros`);
    const margins = stock.margins;
    if (margins) {
      const sides = (["left", "right", "top", "bottom"] as const).filter((side) => breaks(margins[side], rules.stockMargins));
      if (sides.length > 0) add(rules.stockMargins, stock.id, ...sides.map((side) => `stock[${i}].margins.${side}`));
    }
  });
  project.parts.forEach((part, i) => {
    if (breaks(part.width, rules.partWidth)) add(rules.partWidth, part.id, `parts[${i}].width`);
    if (breaks(part.height, rules.partHeight)) add(rules.partHeight, part.id, `parts[${i}].height`);
    if (breaks(part.quantity, rules.partQuantity)) add(rules.partQuantity, part.id, `parts[${i}].quantity`);
  });
  const machine = project.machine;
  if (machine) {
    if (breaks(machine.cut_speed_units_per_minute, rules.cutSpeed, true)) add(rules.cutSpeed, undefined, "machine.cut_speed_units_per_minute");
    if (breaks(machine.pierce_time_ms, rules.pierceTime)) add(rules.pierceTime, undefined, "machine.pierce_time_ms");
  }
  return problems;
}

// ------------------------------------------------------------ the save checks

// Unicode White_Space, as the service trims ids and names.
const WHITE_SPACE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/u;
const EDGE_SPACE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/gu;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;

/** Empty or only Unicode White_Space, as the service reads a blank id. */
export const isBlank = (text: string) => WHITE_SPACE.test(text);

/** The store's name rule: trimmed, 1 to 120 characters (code points), none a control character. */
export function obeysNameRule(text: string): boolean {
  const trimmed = text.replace(EDGE_SPACE, "");
  const length = [...trimmed].length;
  return length >= 1 && length <= 120 && !CONTROL.test(trimmed);
}

const big = (value: number | null | undefined) => BigInt(value ?? 0);
const NO_MARGINS = { left: 0, right: 0, top: 0, bottom: 0 };
const marginsOf = (stock: StockSheetType) => stock.margins ?? NO_MARGINS;

// A sheet as the fit test reads it, prepared once per check. Its usable
// size is exact below 2^53; above, the rounding cannot change a comparison
// with a part size, which is a safe integer by then.
interface PreparedStock {
  /** Available (not sold out) with margins that fit the sheet; a region of zero width or height still counts. */
  usable: boolean;
  /** Also leaves a positive region (the stricter margin check). */
  positive: boolean;
  width: number;
  height: number;
  material: string | null;
  grain: GrainDirection;
}

function prepareStock(stock: StockSheetType): PreparedStock {
  const margins = marginsOf(stock);
  const horizontal = big(margins.left) + big(margins.right);
  const vertical = big(margins.top) + big(margins.bottom);
  const width = big(stock.width);
  const height = big(stock.height);
  const fits = horizontal <= MAX.u64 && vertical <= MAX.u64 && horizontal <= width && vertical <= height;
  return {
    usable: stock.available_quantity !== 0 && fits,
    positive: fits && horizontal < width && vertical < height,
    width: fits ? Number(width - horizontal) : 0,
    height: fits ? Number(height - vertical) : 0,
    material: stock.material_id ?? null,
    grain: grainOf(stock.grain_direction),
  };
}

/** A grain direction, "none" when absent. */
export function grainOf(grain: GrainDirection | null | undefined): GrainDirection {
  return grain ?? "none";
}
/** The grain of a part turned by a quarter turn. */
export const turned = (grain: GrainDirection): GrainDirection => (grain === "along_width" ? "along_height" : grain === "along_height" ? "along_width" : "none");
/** Whether a part of this grain may lie on a sheet of that grain: either has none, or they agree. */
export const grainCompatible = (part: GrainDirection, stock: GrainDirection) => part === "none" || stock === "none" || part === stock;

function stockAcceptsPart(stock: PreparedStock, part: PartType): boolean {
  if (!stock.usable) return false;
  const material = part.material_id ?? null;
  if (material !== null && stock.material !== material) return false;
  const partGrain = grainOf(part.grain_direction);
  if (part.width <= stock.width && part.height <= stock.height && grainCompatible(partGrain, stock.grain)) return true;
  return part.rotation_allowed && part.height <= stock.width && part.width <= stock.height && grainCompatible(turned(partGrain), stock.grain);
}

const fitsAny = (stock: readonly PreparedStock[], part: PartType) => stock.some((sheet) => stockAcceptsPart(sheet, part));

// The fields of a part that fits no sheet that a change would mend, tried in
// this order: its material, its grain, its rotation; else its size. None
// when no sheet can take any part (the sheets carry their own messages).
function misfitFields(stock: readonly PreparedStock[], part: PartType, base: string): string[] {
  if (!stock.some((sheet) => sheet.usable && sheet.positive)) return [];
  const anyMaterial: PartType = { ...part, material_id: null };
  if ((part.material_id ?? null) !== null && fitsAny(stock, anyMaterial)) return [`${base}.material_id`];
  const anyGrain: PartType = { ...anyMaterial, grain_direction: "none" };
  if (grainOf(part.grain_direction) !== "none" && fitsAny(stock, anyGrain)) return [`${base}.grain_direction`];
  if (!part.rotation_allowed && fitsAny(stock, { ...anyGrain, rotation_allowed: true })) return [`${base}.rotation_allowed`];
  return [`${base}.width`, `${base}.height`];
}

function saveProblems(project: NestingProjectWire): ProjectProblem[] {
  const problems: ProjectProblem[] = [];
  const add = (message: string, ...fields: string[]) => problems.push({ message, fields });

  if (!isBlank(project.id) && !obeysNameRule(project.id)) add(PROJECT_ID_RULE, "id");
  if (isBlank(project.id)) add("project id must not be empty", "id");
  if (project.stock.length === 0) add("project must define at least one stock sheet type", "stock");
  if (project.parts.length === 0) add("project must define at least one part type", "parts");
  if (project.machine?.cut_speed_units_per_minute === 0) add("machine cut speed must be positive when configured", "machine.cut_speed_units_per_minute");

  const prepared = project.stock.map(prepareStock);
  const stockIds = new Set<string>();
  project.stock.forEach((stock, i) => {
    const base = `stock[${i}]`;
    if (isBlank(stock.id)) add("stock sheet id must not be empty", `${base}.id`);
    else if (stockIds.has(stock.id)) add(`duplicate stock sheet id: ${stock.id}`, `${base}.id`);
    else stockIds.add(stock.id);
    if (stock.width === 0 || stock.height === 0) {
      add(`stock ${stock.id} must have positive dimensions`, ...(stock.width === 0 ? [`${base}.width`] : []), ...(stock.height === 0 ? [`${base}.height`] : []));
    }
    if (stock.available_quantity === 0) add(`stock ${stock.id} has zero available quantity`, `${base}.available_quantity`);
    if (stock.material_id === "") add(`stock ${stock.id} has an empty material id`, `${base}.material_id`);
    if (stock.source_remnant_id !== null && stock.source_remnant_id !== undefined) {
      if (stock.source_remnant_id === "") add(`stock ${stock.id} has an empty remnant source id`, `${base}.source_remnant_id`);
      if (stock.material_id === null || stock.material_id === undefined) add(`remnant-backed stock ${stock.id} must define a material id`, `${base}.material_id`);
    }
    if (!prepared[i]!.positive) {
      const margins = marginsOf(stock);
      const horizontal = big(margins.left) + big(margins.right) < big(stock.width);
      const vertical = big(margins.top) + big(margins.bottom) < big(stock.height);
      add(
        `stock ${stock.id} margins leave no positive usable region`,
        ...(horizontal ? [] : [`${base}.margins.left`, `${base}.margins.right`]),
        ...(vertical ? [] : [`${base}.margins.top`, `${base}.margins.bottom`]),
      );
    }
  });

  const partIds = new Set<string>();
  let instances = 0;
  project.parts.forEach((part, i) => {
    const base = `parts[${i}]`;
    if (isBlank(part.id)) add("part type id must not be empty", `${base}.id`);
    else if (partIds.has(part.id)) add(`duplicate part type id: ${part.id}`, `${base}.id`);
    else partIds.add(part.id);
    if (part.width === 0 || part.height === 0) {
      add(`part ${part.id} must have positive dimensions`, ...(part.width === 0 ? [`${base}.width`] : []), ...(part.height === 0 ? [`${base}.height`] : []));
    }
    if (part.quantity === 0) add(`part ${part.id} must have a positive quantity`, `${base}.quantity`);
    if (part.material_id === "") add(`part ${part.id} has an empty material id`, `${base}.material_id`);
    if (!fitsAny(prepared, part)) add(`part ${part.id} cannot fit any available stock sheet`, ...misfitFields(prepared, part, base));
    instances += part.quantity;
  });
  // Quantities are at most 2^32 - 1, so the sum is exact below two million part types.
  if (instances > MAX_PART_INSTANCES) add(`project requests ${BigInt(instances)} part instances, more than the limit of ${MAX_PART_INSTANCES}`, "parts");
  return problems;
}

/**
 * Every problem the service would refuse the project for, with the fields it
 * concerns. Numbers the service cannot read come alone (the service stops
 * there, at the first of them); otherwise the save checks in their order.
 */
export function rectangleProjectProblems(project: NestingProjectWire): ProjectProblem[] {
  const numbers = numberProblems(project);
  return numbers.length > 0 ? numbers : saveProblems(project);
}

/**
 * What the page shows and refuses a rectangle project for: the page's number
 * rule first (its messages name the field, where the reader's would quote
 * the parser), and when every number obeys it, the service's problems.
 */
export function rectangleEditorProblems(project: NestingProjectWire): ProjectProblem[] {
  const numbers = wholeNumberProblems(project);
  return numbers.length > 0 ? numbers : rectangleProjectProblems(project);
}

/** The problems that concern `field` or anything inside it ("parts[2]" takes "parts[2].width"). */
export function problemsOf(problems: readonly ProjectProblem[], field: string): ProjectProblem[] {
  return problems.filter((problem) => problem.fields.some((path) => path === field || path.startsWith(`${field}.`) || path.startsWith(`${field}[`)));
}

/** Problems looked up by field, built once per check so that a long list of parts costs one pass. */
export interface ProblemIndex {
  /** The problems of the field or of anything inside it, in the check's order. */
  within(field: string): readonly ProjectProblem[];
  /** The problems that name exactly this field. */
  at(field: string): readonly ProjectProblem[];
}

const NONE: readonly ProjectProblem[] = [];

export function indexProblems(problems: readonly ProjectProblem[]): ProblemIndex {
  const within = new Map<string, ProjectProblem[]>();
  const at = new Map<string, ProjectProblem[]>();
  const put = (map: Map<string, ProjectProblem[]>, key: string, problem: ProjectProblem) => {
    const list = map.get(key);
    if (!list) map.set(key, [problem]);
    else if (list[list.length - 1] !== problem) list.push(problem);
  };
  for (const problem of problems) {
    for (const path of problem.fields) {
      put(at, path, problem);
      put(within, path, problem);
      // Every enclosing entry and list: "parts[2].width" also under "parts[2]" and "parts".
      for (let end = path.length - 1; end > 0; end -= 1) {
        if (path[end] === "." || path[end] === "[") put(within, path.slice(0, end), problem);
      }
    }
  }
  return { within: (field) => within.get(field) ?? NONE, at: (field) => at.get(field) ?? NONE };
}
