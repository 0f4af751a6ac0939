// The pure logic of the polygon workspace: part ids for imported contours,
// quarter-turn orientation lists, the number-field rules, bounding boxes, the
// placed geometry of a layout as SVG path data, the halving of doubled
// areas, the algorithm labels and search-status texts, and the SVG file of
// one polygon sheet.
import type {
  IrregularNestingProject,
  IrregularPackingAnalysis,
  IrregularPartType,
  IrregularPlacement,
  IrregularSheetLayout,
  IrregularSolveJobResult,
  IrregularSolveResult,
  OrientationSpec,
  Point,
  ReviewedContour,
} from "../transport/records";
import { idFileName } from "./download";
import { escapeSvgText } from "./sheetSvg";

/** The four quarter turns in millidegrees, in ascending order. */
export const QUARTER_TURNS = [0, 90_000, 180_000, 270_000] as const;

/** All four quarter turns, with ids 0 to 3. */
export const allQuarterTurns = (): OrientationSpec[] => QUARTER_TURNS.map((angle_mdeg, id) => ({ id, angle_mdeg }));

/** The ticked angles in ascending order with ids renumbered from 0; other angles are dropped. */
export function quarterTurnOrientations(angles: Iterable<number>): OrientationSpec[] {
  const ticked = new Set(angles);
  return QUARTER_TURNS.filter((angle) => ticked.has(angle)).map((angle_mdeg, id) => ({ id, angle_mdeg }));
}

/** The rule of the workspace's number fields: a safe integer, negatives raised to 0; anything else 0. */
export function polygonNumberEntry(text: string): number {
  if (text.trim() === "") return 0;
  const value = Number(text);
  return Number.isSafeInteger(value) ? Math.max(0, value) : 0;
}

/**
 * A part quantity: the number as typed, NaN for an emptied field. Nothing is
 * raised, rounded or capped: the part cards' rule names a quantity that is no
 * whole number from 1 up, and the entry stays as typed.
 */
export function polygonQuantityEntry(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}

/** A scale entry: a safe integer raised to at least 1; anything else 1. */
export function scaleEntry(text: string): number {
  const value = text.trim() === "" ? Number.NaN : Number(text);
  return Number.isSafeInteger(value) ? Math.max(1, value) : 1;
}

/** The seed rule: a value that is not a safe integer becomes 0. */
export function polygonSeedEntry(text: string): number {
  const value = text.trim() === "" ? Number.NaN : Number(text);
  return Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

/**
 * A part id for an imported contour: the source id trimmed, every run of
 * characters other than ASCII letters, digits, ".", "_" and "-" replaced by
 * one "-", leading and trailing "-" removed, "imported-contour" when nothing
 * is left; the first free of that id, "{id}-2", "{id}-3", …
 */
export function importedPartId(sourceId: string, taken: ReadonlySet<string>): string {
  const base =
    sourceId
      .trim()
      .replace(/[^A-Za-z0-9._-]+/g, "-")
      .replace(/^-+|-+$/g, "") || "imported-contour";
  if (!taken.has(base)) return base;
  for (let suffix = 2; ; suffix += 1) {
    const candidate = `${base}-${suffix}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** The part types made of the accepted contours, in the answer's order, with ids free among `existing`. */
export function partsFromContours(contours: readonly ReviewedContour[], existing: readonly { id: string }[]): IrregularPartType[] {
  const taken = new Set(existing.map((part) => part.id));
  return contours.map((contour) => {
    const id = importedPartId(contour.source_id, taken);
    taken.add(id);
    return {
      id,
      material_id: null,
      label: contour.source_id === "" ? id : contour.source_id,
      geometry: { kind: "polygon", outer: contour.outer.map((point) => ({ x: point.x, y: point.y })), holes: [] },
      allowed_orientations: allQuarterTurns(),
      quantity: 1,
      grain_direction: "none",
      order_id: null,
    };
  });
}

export interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  width: number;
  height: number;
}

/** The bounding box of a point list; an empty list has the box from (0, 0) to (1, 1). */
export function boundingBox(points: readonly Point[]): Box {
  if (points.length === 0) return { minX: 0, minY: 0, maxX: 1, maxY: 1, width: 1, height: 1 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const { x, y } of points) {
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  }
  return { minX, minY, maxX, maxY, width: maxX - minX, height: maxY - minY };
}

/** The view box of a thumbnail: the bounding box grown by `pad` on every side, at least 1 wide and high. */
export function thumbnailViewBox(points: readonly Point[], pad: number): string {
  const box = boundingBox(points);
  return `${box.minX - pad} ${box.minY - pad} ${Math.max(1, box.width + 2 * pad)} ${Math.max(1, box.height + 2 * pad)}`;
}

/** The outer ring of a part, or none when its geometry is not a polygon. */
export const outerRing = (part: Pick<IrregularPartType, "geometry">): Point[] => (part.geometry.kind === "polygon" ? part.geometry.outer : []);

/** A ring without consecutive repeats and without a closing point equal to its first. */
function cleanRing(ring: readonly Point[]): Point[] {
  const out: Point[] = [];
  for (const point of ring) {
    const last = out[out.length - 1];
    if (!last || last.x !== point.x || last.y !== point.y) out.push(point);
  }
  const first = out[0];
  const last = out[out.length - 1];
  if (out.length > 1 && first && last && first.x === last.x && first.y === last.y) out.pop();
  return out;
}

function turn(point: Point, angle: number): Point {
  switch (angle) {
    case 90_000:
      return { x: -point.y, y: point.x };
    case 180_000:
      return { x: -point.x, y: -point.y };
    case 270_000:
      return { x: point.y, y: -point.x };
    default:
      return point;
  }
}

/**
 * The SVG path data of one placed part: its rings cleaned, shifted so that
 * the outer ring's bounding box starts at the origin, turned by the
 * placement's quarter turn, translated, and written as "M x y L x y … Z"
 * per ring; holes cut out under the even-odd rule.
 */
export function polygonPathData(part: Pick<IrregularPartType, "geometry" | "allowed_orientations">, placement: Pick<IrregularPlacement, "orientation_id" | "translation">): string {
  if (part.geometry.kind !== "polygon") return "";
  const rings = [part.geometry.outer, ...part.geometry.holes].map(cleanRing);
  const outer = rings[0] ?? [];
  const minX = outer.length === 0 ? 0 : Math.min(...outer.map((point) => point.x));
  const minY = outer.length === 0 ? 0 : Math.min(...outer.map((point) => point.y));
  const angle = part.allowed_orientations.find((orientation) => orientation.id === placement.orientation_id)?.angle_mdeg ?? 0;
  const { x: dx, y: dy } = placement.translation;
  return rings
    .filter((ring) => ring.length > 0)
    .map((ring) => {
      const points = ring.map((point) => turn({ x: point.x - minX, y: point.y - minY }, angle)).map((point) => `${point.x + dx} ${point.y + dy}`);
      return `M ${points.join(" L ")} Z`;
    })
    .join(" ");
}

/** The fill of a placed part by its position in its sheet. */
export const POLYGON_PALETTE = ["#39d7a5", "#f1a33c", "#60a5fa", "#f472b6", "#a78bfa", "#facc15", "#fb7185", "#2dd4bf"] as const;
export const polygonFill = (position: number) => POLYGON_PALETTE[position % POLYGON_PALETTE.length]!;

/** Half of a doubled area given as decimal digits, exactly ("7" → "3.5"); any other text as it is. */
export function halveDecimalText(text: string): string {
  if (!/^[0-9]+$/.test(text)) return text;
  let quotient = "";
  let remainder = 0;
  for (const digit of text) {
    const value = remainder * 10 + Number(digit);
    quotient += String(Math.floor(value / 2));
    remainder = value % 2;
  }
  const whole = quotient.replace(/^0+/, "") || "0";
  return remainder === 1 ? `${whole}.5` : whole;
}

/** The polygon workspace's label of an algorithm. */
export function polygonAlgorithmLabel(algorithm: string): string {
  if (algorithm === "packing_solver") return "PackingSolver (GitHub)";
  if (algorithm === "baseline") return "Deterministic baseline";
  return "Veltrix Refined";
}

/** The layout and analysis a job result shows for the chosen algorithm; none for a missing comparison or baseline. */
export function shownPolygonLayout(result: IrregularSolveJobResult, algorithm: string): { layout: IrregularSolveResult; analysis: IrregularPackingAnalysis } | null {
  if (algorithm === "refined") return { layout: result.refined, analysis: result.refined_analysis };
  if (algorithm === "packing_solver") return result.packing_solver ? { layout: result.packing_solver.result, analysis: result.packing_solver.analysis } : null;
  return result.baseline ? { layout: result.baseline, analysis: result.baseline_analysis } : null;
}

/**
 * What the baseline view of a job result without a baseline says: the
 * contact decoder did not finish before the time limit, or before the stop
 * of a cancelled calculation. None when the result holds a baseline or
 * another view is chosen.
 */
export function missingPolygonBaseline(result: Pick<IrregularSolveJobResult, "baseline" | "cancelled">, algorithm: string): string | null {
  if (algorithm !== "baseline" || result.baseline != null) return null;
  return result.cancelled === true
    ? "No baseline layout: the calculation was stopped before the contact decoder finished."
    : "No baseline layout: the contact decoder did not finish within the time limit.";
}

/** "Search status", the last tile's label and value, by the algorithm shown. */
export function searchSummary(result: IrregularSolveJobResult, algorithm: string): { status: string; label: string; value: string } {
  if (algorithm === "baseline") return { status: "Deterministic seed", label: "Decoder", value: "Contact baseline" };
  if (algorithm === "packing_solver") {
    const seconds = result.packing_solver?.time_limit_seconds ?? 0;
    return {
      status: seconds > 0 ? `External · ${seconds}s cap` : "External · profile budget",
      label: "Integer snaps",
      value: String(result.packing_solver?.snapped_coordinate_count ?? 0),
    };
  }
  const diagnostics = result.search_diagnostics ?? {};
  const status =
    result.search_status === "certified_primary_and_waste"
      ? "Certified waste optimum"
      : diagnostics.waste_polish_budget_exhausted === true
        ? "Primary certified · polished"
        : diagnostics.search_budget_exhausted === true
          ? "Best known · budget"
          : "Best known";
  return { status, label: "Equivalent skipped", value: String(diagnostics.equivalent_state_collapses ?? 0) };
}

/** The geometry time of a Refined search in whole milliseconds. */
export function geometryMilliseconds(result: IrregularSolveJobResult): number {
  const d = result.search_diagnostics ?? {};
  return Math.round(((d.candidate_generation_ns ?? 0) + (d.containment_ns ?? 0) + (d.collision_ns ?? 0) + (d.scoring_ns ?? 0)) / 1_000_000);
}

/** The text of one import warning: its kind with underscores as spaces, a plain text likewise, else its JSON. */
export function warningText(warning: unknown): string {
  if (typeof warning === "string") return warning.replace(/_/g, " ");
  if (typeof warning === "object" && warning !== null && "kind" in warning && typeof warning.kind === "string") return warning.kind.replace(/_/g, " ");
  return JSON.stringify(warning) ?? String(warning);
}

/** The number of import warnings over every import record of a project. */
export const importWarningCount = (project: Pick<IrregularNestingProject, "imports">) =>
  project.imports.reduce((sum, record) => sum + record.polygon_warnings.reduce((inner, group) => inner + group.warnings.length, 0), 0);

/** The SVG file of one polygon sheet, one element a line. */
export function renderPolygonSheetSvg(project: Pick<IrregularNestingProject, "parts">, layout: Pick<IrregularSolveResult, "decoder">, sheet: IrregularSheetLayout, analysis: IrregularPackingAnalysis | null): string {
  const n = sheet.sheet_index + 1;
  const waste = analysis?.waste;
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${sheet.width} ${sheet.height}" width="${sheet.width}" height="${sheet.height}">`];
  lines.push(`  <title>${escapeSvgText(`${layout.decoder}, sheet ${n}`)}</title>`);
  lines.push(`  <rect width="${sheet.width}" height="${sheet.height}" fill="#121d1a" stroke="#70817b" stroke-width="2"/>`);
  lines.push(
    waste && waste.largest_reusable_rect_sheet_index === sheet.sheet_index
      ? `  <rect x="${waste.largest_reusable_rect_x}" y="${waste.largest_reusable_rect_y}" width="${waste.largest_reusable_rect_width}" height="${waste.largest_reusable_rect_height}" fill="#39d7a5" fill-opacity="0.08" stroke="#39d7a5" stroke-width="2" stroke-dasharray="8 6"/>`
      : "  ",
  );
  sheet.placements.forEach((placement, position) => {
    const part = project.parts.find((entry) => entry.id === placement.part_type_id);
    lines.push(
      part
        ? `  <path data-part-instance="${escapeSvgText(placement.part_instance_id)}" d="${polygonPathData(part, placement)}" fill="${polygonFill(position)}" fill-opacity="0.8" fill-rule="evenodd" stroke="#07100e" stroke-width="1"/>`
        : "  ",
    );
  });
  lines.push("</svg>");
  return `${lines.join("\n")}\n`;
}

/** The file name of one exported polygon sheet. */
export const polygonSheetSvgName = (layout: Pick<IrregularSolveResult, "project_id" | "decoder">, sheet: Pick<IrregularSheetLayout, "sheet_index">) =>
  idFileName(layout.project_id, `-${layout.decoder}-sheet-${sheet.sheet_index + 1}.svg`);
