// The native service's check of a polygon project, as far as the page can
// decide it, run after the workspace's own check so that the readiness card
// and the start button never call an order ready that the save then refuses
// ("invalid project: …"). It applies, with the service's texts and in its
// order: the store's id rule, the limits of the header, the stock rules, the
// import records, the part rules (the outer ring's normalisation, repeated
// ids, orientations that are not distinct quarter turns) with the fit test of
// every part whose ring is accepted, and the limit on part instances. The fit
// test reads the ring's bounding box, which the normalisation does not change.
// The table of cases in polygonProjectChecks.cases.json is shared with the
// service's tests, which keep both sides giving the same messages.
// Before it stands the part cards' own rule on the quantities, with the
// fields each problem concerns, so that the cards can mark them.
import type { IrregularNestingProject, IrregularPartType, Point, StockSheetType } from "../transport/records";
import { grainCompatible, grainOf, isBlank, MAX_PART_INSTANCES, obeysNameRule, PART_QUANTITY_RULE, PROJECT_ID_RULE, turned, type ProjectProblem } from "./projectCheck";
import { wholeNumberProblem } from "./wholeNumbers";
import { boundingBox } from "./polygons";
import { ringProblem } from "./polygonRingCheck";

/** The largest kerf, clearance, offcut minimum or sheet side the geometry takes. */
export const SAFE_GEOMETRY_LIMIT = 1_000_000_000;

const QUARTER_TURNS: Record<number, number> = { 0: 0, 90_000: 1, 180_000: 2, 270_000: 3 };

// The ring check's answer per outline: project states are values (an edit
// makes new objects and keeps the unchanged ones), so an outline is checked
// once, not again at every keystroke elsewhere in a large order.
const ringAnswers = new WeakMap<readonly Point[], { id: string; problem: string | null }>();

function outlineProblem(id: string, outer: readonly Point[]): string | null {
  const known = ringAnswers.get(outer);
  if (known && known.id === id) return known.problem;
  const problem = ringProblem(id, outer);
  ringAnswers.set(outer, { id, problem });
  return problem;
}

/** Usable length of a sheet side after both margins and the boundary clearance on each side; null below zero. */
function usableLength(length: number, marginA: number, marginB: number, clearance: number): number | null {
  const rest = length - marginA - marginB - 2 * clearance;
  return rest >= 0 ? rest : null;
}

function stockTakes(project: IrregularNestingProject, part: IrregularPartType, stock: StockSheetType, turns: number, width: number, height: number): boolean {
  if (stock.available_quantity === 0) return false;
  if ((part.material_id ?? null) !== null && (stock.material_id ?? null) !== part.material_id) return false;
  const grain = turns % 2 === 0 ? grainOf(part.grain_direction) : turned(grainOf(part.grain_direction));
  if (!grainCompatible(grain, grainOf(stock.grain_direction))) return false;
  const margins = stock.margins ?? { left: 0, right: 0, top: 0, bottom: 0 };
  const clearance = project.item_boundary_clearance;
  const usableWidth = usableLength(stock.width, margins.left, margins.right, clearance);
  const usableHeight = usableLength(stock.height, margins.top, margins.bottom, clearance);
  return usableWidth !== null && usableHeight !== null && width <= usableWidth && height <= usableHeight;
}

/** Whether some allowed orientation of the part fits some compatible stock type. */
function partFitsSomeStock(project: IrregularNestingProject, part: IrregularPartType, outer: readonly Point[]): boolean {
  const { width: spanX, height: spanY } = boundingBox(outer);
  return part.allowed_orientations.some((orientation) => {
    const turns = QUARTER_TURNS[orientation.angle_mdeg];
    if (turns === undefined) return false;
    const [width, height] = turns % 2 === 0 ? [spanX, spanY] : [spanY, spanX];
    return project.stock.some((stock) => stockTakes(project, part, stock, turns, width, height));
  });
}

/**
 * The part cards' rule: every quantity a whole number from 1 to the largest
 * the service reads (an emptied field, 0, −3, 2.5 or 5000000000 are named,
 * never turned into another number), and, when all are, the service's limit
 * on part instances.
 */
export function polygonQuantityProblems(project: IrregularNestingProject): ProjectProblem[] {
  const problems: ProjectProblem[] = [];
  let instances = 0;
  project.parts.forEach((part, i) => {
    const message = wholeNumberProblem(part.quantity, PART_QUANTITY_RULE, part.id);
    if (message) problems.push({ message, fields: [`parts[${i}].quantity`] });
    else instances += part.quantity;
  });
  if (problems.length === 0 && instances > MAX_PART_INSTANCES) {
    // A quantity above the limit by itself is that field's problem; a total
    // made of smaller ones is the list's.
    const alone = project.parts.flatMap((part, i) => (part.quantity > MAX_PART_INSTANCES ? [`parts[${i}].quantity`] : []));
    problems.push({ message: `project requests ${instances} part instances, more than the limit of ${MAX_PART_INSTANCES}`, fields: alone.length > 0 ? alone : ["parts"] });
  }
  return problems;
}

/** Every message of the service's check that the page can decide, in the service's order. */
export function polygonServiceProblems(project: IrregularNestingProject): string[] {
  const errors: string[] = [];
  if (!isBlank(project.id) && !obeysNameRule(project.id)) errors.push(PROJECT_ID_RULE);
  if (project.geometry_version !== 1) errors.push(`unsupported geometry version ${project.geometry_version}; expected 1`);
  if (project.machine?.cut_speed_units_per_minute === 0) errors.push("machine cut speed must be positive when configured");
  const limited: Array<[string, number]> = [
    ["kerf", project.kerf],
    ["item-item clearance", project.item_item_clearance],
    ["item-boundary clearance", project.item_boundary_clearance],
    ["minimum reusable width", project.minimum_reusable_width],
    ["minimum reusable height", project.minimum_reusable_height],
  ];
  for (const [label, value] of limited) {
    if (value > SAFE_GEOMETRY_LIMIT) errors.push(`${label} ${value} exceeds the safe geometry limit ${SAFE_GEOMETRY_LIMIT}`);
  }

  const stockIds = new Set<string>();
  for (const stock of project.stock) {
    if (isBlank(stock.id)) errors.push("stock sheet id must not be empty");
    else if (stockIds.has(stock.id)) errors.push(`duplicate stock sheet id: ${stock.id}`);
    else stockIds.add(stock.id);
    if (stock.width === 0 || stock.height === 0) errors.push(`stock ${stock.id} must have positive dimensions`);
    if (stock.width > SAFE_GEOMETRY_LIMIT || stock.height > SAFE_GEOMETRY_LIMIT) errors.push(`stock ${stock.id} dimensions exceed the safe geometry limit ${SAFE_GEOMETRY_LIMIT}`);
    if (stock.available_quantity === 0) errors.push(`stock ${stock.id} has zero available quantity`);
    if (stock.material_id === "") errors.push(`stock ${stock.id} has an empty material id`);
    const remnant = stock.source_remnant_id ?? null;
    if (remnant === "") errors.push(`stock ${stock.id} has an empty remnant source id`);
    if (remnant !== null && (stock.material_id ?? null) === null) errors.push(`remnant-backed stock ${stock.id} must define a material id`);
    const margins = stock.margins ?? { left: 0, right: 0, top: 0, bottom: 0 };
    if (!(margins.left + margins.right < stock.width && margins.top + margins.bottom < stock.height)) {
      errors.push(`stock ${stock.id} margins leave no positive usable region`);
    }
  }

  (project.imports ?? []).forEach((record, i) => {
    if (record.geometry_version !== 1) errors.push(`import ${i} uses geometry version ${record.geometry_version}, expected 1`);
    if (record.coordinate_scale.numerator === 0 || record.coordinate_scale.denominator === 0) errors.push(`import ${i} has an invalid coordinate scale`);
    const identifiers = new Set<string>();
    for (const identifier of record.source_identifiers) {
      if (isBlank(identifier)) errors.push(`import ${i} contains an empty source identifier`);
      else if (identifiers.has(identifier)) errors.push(`import ${i} repeats source identifier ${identifier}`);
      else identifiers.add(identifier);
    }
    for (const warnings of record.polygon_warnings) {
      if (!identifiers.has(warnings.source_id)) errors.push(`import ${i} warnings reference unknown source ${warnings.source_id}`);
    }
  });

  const partIds = new Set<string>();
  let instances = 0;
  for (const part of project.parts) {
    if (isBlank(part.id)) errors.push("part type id must not be empty");
    else if (partIds.has(part.id)) errors.push(`duplicate part type id: ${part.id}`);
    else partIds.add(part.id);
    if (part.quantity === 0) errors.push(`part ${part.id} must have a positive quantity`);
    if (part.material_id === "") errors.push(`part ${part.id} has an empty material id`);
    instances += part.quantity;
    // The fit test is made only on a ring the normalisation accepts.
    let ring: readonly Point[] | null = null;
    if (part.geometry.kind === "polygon") {
      const problem = outlineProblem(part.id, part.geometry.outer);
      if (problem === null) ring = part.geometry.outer;
      else errors.push(`part ${part.id}: ${problem}`);
    }
    if (part.allowed_orientations.length === 0) {
      errors.push(`part ${part.id} must define at least one allowed orientation`);
      continue;
    }
    let orientationsOk = true;
    const ids = new Set<number>();
    const angles = new Set<number>();
    for (const orientation of part.allowed_orientations) {
      if (ids.has(orientation.id)) {
        errors.push(`part ${part.id} repeats orientation id ${orientation.id}`);
        orientationsOk = false;
      }
      ids.add(orientation.id);
      if (angles.has(orientation.angle_mdeg)) {
        errors.push(`part ${part.id} repeats orientation angle ${orientation.angle_mdeg}`);
        orientationsOk = false;
      }
      angles.add(orientation.angle_mdeg);
      if (QUARTER_TURNS[orientation.angle_mdeg] === undefined) {
        errors.push(`part ${part.id} uses unsupported orientation angle ${orientation.angle_mdeg} millidegrees`);
        orientationsOk = false;
      }
    }
    if (orientationsOk && ring !== null && !partFitsSomeStock(project, part, ring)) {
      errors.push(`part ${part.id} cannot fit any compatible stock sheet in an allowed orientation`);
    }
  }
  if (instances > MAX_PART_INSTANCES) errors.push(`project requests ${instances} part instances, more than the limit of ${MAX_PART_INSTANCES}`);
  return errors;
}
