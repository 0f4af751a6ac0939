// Small rules of the rectangle dataset editor and inventory.
import type { GrainDirection, NestingProjectWire, PartType, Remnant, StockSheetType } from "../transport/records";
import type { ProjectProblem } from "./projectCheck";
import { wholeNumberProblem, type WholeNumberRule } from "./wholeNumbers";

export function optionalText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

/** The part id that follows a label: lower case, runs of other characters as "-". */
export function partIdFromLabel(label: string, fallback: string): string {
  const id = label
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
  return id === "" ? fallback : id;
}

export function newStockType(count: number): StockSheetType {
  return {
    id: `stock-${count + 1}`,
    material_id: null,
    width: 2440,
    height: 1220,
    available_quantity: null,
    cost_micros: 0,
    margins: { left: 0, right: 0, top: 0, bottom: 0 },
    grain_direction: "none",
    source_remnant_id: null,
  };
}

export function newPartType(count: number): PartType {
  return {
    id: `part-${count + 1}`,
    material_id: null,
    label: `Part ${count + 1}`,
    width: 100,
    height: 100,
    quantity: 1,
    rotation_allowed: true,
    grain_direction: "none",
    order_id: null,
  };
}

export function normalizeRemnant(remnant: Remnant): Remnant {
  return { ...remnant, grain_direction: (remnant.grain_direction ?? "none") as GrainDirection };
}

/** A number input's value: finite numbers as entered, anything else the
 * fallback (a field's minimum). The input hands text it cannot read on as
 * NaN without asking this rule, so the fallback stands for an emptied field. */
export function numberEntry(value: string, fallback: number): number {
  const number = value.trim() === "" ? Number.NaN : Number(value);
  return Number.isFinite(number) ? number : fallback;
}

// The inventory form's number fields: from 1, in the integer types the
// service reads a remnant with.
const REMNANT_NUMBER_RULES: ReadonlyArray<readonly ["width" | "height" | "quantity", WholeNumberRule]> = [
  ["width", { min: 1, type: "u64", message: "Width must be a whole number from {0} to {1}" }],
  ["height", { min: 1, type: "u64", message: "Height must be a whole number from {0} to {1}" }],
  ["quantity", { min: 1, type: "u32", message: "Quantity must be a whole number from {0} to {1}" }],
];

/** The inventory form's numbers that break their rule, each naming its field ("width"). */
export function remnantNumberProblems(remnant: Remnant): ProjectProblem[] {
  return REMNANT_NUMBER_RULES.flatMap(([field, rule]) => {
    const message = wholeNumberProblem(remnant[field], rule);
    return message === null ? [] : [{ message, fields: [field] }];
  });
}

/** Cost units shown for a micros value, and the micros stored for an entry. */
export const costUnits = (micros: number) => micros / 1_000_000;
export const costMicros = (units: number) => Math.round(units * 1_000_000);

/** Puts a saved remnant at the end of the list, replacing an entry with its id. */
export function mergeRemnant(list: readonly Remnant[], saved: Remnant): Remnant[] {
  return [...list.filter((entry) => entry.id !== saved.id), normalizeRemnant(saved)];
}

/** The `next` project with every stock and part entry that is written exactly
 * as in `previous` (same JSON text, so also the same key order) replaced by
 * the previous object; a list whose entries all stayed is kept as a whole.
 * A save's reply then leaves the unchanged lines of the editor untouched. */
export function keepUnchangedEntries(previous: NestingProjectWire, next: NestingProjectWire): NestingProjectWire {
  const keep = <T>(before: readonly T[], after: T[]): T[] => {
    let same = before.length === after.length;
    const merged = after.map((entry, index) => {
      const old = before[index];
      if (old !== undefined && (old === entry || JSON.stringify(old) === JSON.stringify(entry))) return old;
      same = false;
      return entry;
    });
    return same ? (before as T[]) : merged;
  };
  return { ...next, stock: keep(previous.stock, next.stock), parts: keep(previous.parts, next.parts) };
}
