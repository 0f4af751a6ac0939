// Project-level operations of the project panel: new, copy, measurement
// units and their exact conversion.
import type { FamilyProject, ProjectFamily } from "../transport/records";
import { boxSampleProject, deepCopy, polygonSampleProject, rectangleSampleProject } from "./samples";

export const UNITS: ReadonlyArray<{ value: string; label: string; nanometres: number }> = [
  { value: "mm", label: "mm", nanometres: 1_000_000 },
  { value: "um", label: "µm", nanometres: 1_000 },
  { value: "in-1000", label: "mil", nanometres: 25_400 },
];

export function unitLabel(unit: string): string {
  return UNITS.find((entry) => entry.value === unit)?.label ?? unit;
}

type Json = Record<string, unknown>;

/** A random UUID; pages outside a secure context have no crypto.randomUUID. */
function randomId(): string {
  const source = globalThis.crypto;
  if (source && typeof source.randomUUID === "function") return source.randomUUID();
  const bytes = new Uint8Array(16);
  if (source && typeof source.getRandomValues === "function") source.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const SAMPLES: { [F in ProjectFamily]: () => FamilyProject[F] } = {
  rectangles: () => deepCopy(rectangleSampleProject),
  polygons: () => deepCopy(polygonSampleProject),
  boxes: () => deepCopy(boxSampleProject),
};

const EMPTIED: { [F in ProjectFamily]: (project: FamilyProject[F]) => FamilyProject[F] } = {
  rectangles: (project) => ({ ...project, parts: [], stock: [] }),
  polygons: (project) => ({ ...project, parts: [], stock: [] }),
  boxes: (project) => ({ ...project, items: [], containers: [] }),
};

/** A fresh project of the family under a new id: the sample's rows, or none unless the example was asked for. */
export function newProject<F extends ProjectFamily>(family: F, example: boolean): FamilyProject[F] {
  const project = SAMPLES[family]();
  project.id = `${family}-${randomId()}`;
  return example ? project : EMPTIED[family](project);
}

/** The user-perceived characters of a text, in order. */
function characters(text: string): string[] {
  const Segmenter = (Intl as unknown as { Segmenter?: new (locale?: string, options?: { granularity: string }) => { segment(text: string): Iterable<{ segment: string }> } }).Segmenter;
  return Segmenter ? Array.from(new Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment) : Array.from(text);
}

/**
 * The first `count` user-perceived characters of a text, and no more than
 * fit in `room` as `size` measures them; never splits a character.
 */
export function leadingCharacters(text: string, count: number, room = Infinity, size: (piece: string) => number = () => 0): string {
  let kept = "";
  let used = 0;
  for (const piece of characters(text).slice(0, count)) {
    used += size(piece);
    if (used > room) break;
    kept += piece;
  }
  return kept;
}

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;
const codePoints = (text: string) => Array.from(text).length;

// How long a project id of each family may be: box ids are stored with at
// most 96 bytes in UTF-8, the sheet families' ids with at most 120 Unicode
// code points.
const ID_LIMIT: { [F in ProjectFamily]: { room: number; size: (text: string) => number } } = {
  rectangles: { room: 120, size: codePoints },
  polygons: { room: 120, size: codePoints },
  boxes: { room: 96, size: utf8Bytes },
};

/**
 * A copy under the id "{first 60 characters of the id}-copy-{now}". The kept
 * part is cut further where the whole id would otherwise be longer than the
 * family allows, so the copy can be saved as it is.
 */
export function copyProject<T extends { id: string }>(project: T, family: ProjectFamily, now: number = Date.now()): T {
  const copy = deepCopy(project);
  const suffix = `-copy-${now}`;
  const limit = ID_LIMIT[family];
  copy.id = `${leadingCharacters(project.id, 60, limit.room - limit.size(suffix), limit.size)}${suffix}`;
  return copy;
}

export class UnitConversionError extends Error {}

function gcd(a: number, b: number): number {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}

/** Converts every length of a sheet project to another unit, exactly or by reinterpretation. */
export function convertProjectUnit<T extends Json>(project: T, target: string, exact: boolean): T {
  const from = UNITS.find((entry) => entry.value === project.unit);
  const to = UNITS.find((entry) => entry.value === target);
  if (!from || !to) throw new UnitConversionError("Unsupported measurement unit.");
  const copy = deepCopy(project) as Json;
  if (exact && from.nanometres !== to.nanometres) {
    const g = gcd(from.nanometres, to.nanometres);
    const n = from.nanometres / g;
    const o = to.nanometres / g;
    const convert = (value: unknown): number => {
      if (!Number.isSafeInteger(value)) throw new UnitConversionError("Dimensions must be safe integers before changing units.");
      const v = value as number;
      const result = (v / o) * n;
      if (v % o !== 0 || !Number.isSafeInteger(result)) {
        throw new UnitConversionError("This conversion cannot preserve exact integer dimensions. Choose a finer unit or explicitly reinterpret the values.");
      }
      return result;
    };
    copy.kerf = convert(copy.kerf);
    const machine = copy.machine as Json | undefined;
    if (machine && machine.cut_speed_units_per_minute !== null && machine.cut_speed_units_per_minute !== undefined) {
      machine.cut_speed_units_per_minute = convert(machine.cut_speed_units_per_minute);
    }
    for (const stock of (copy.stock as Json[]) ?? []) {
      stock.width = convert(stock.width);
      stock.height = convert(stock.height);
      const margins = stock.margins as Json;
      for (const side of ["left", "right", "top", "bottom"]) margins[side] = convert(margins[side]);
    }
    if (copy.geometry_mode === "irregular") {
      for (const key of ["item_item_clearance", "item_boundary_clearance", "minimum_reusable_width", "minimum_reusable_height"]) {
        copy[key] = convert(copy[key]);
      }
      for (const part of (copy.parts as Json[]) ?? []) {
        const geometry = part.geometry as Json;
        if (geometry?.kind !== "polygon") throw new UnitConversionError("Expected polygon geometry.");
        const points = [geometry.outer as Json[], ...((geometry.holes as Json[][]) ?? [])];
        for (const ring of points) for (const point of ring) {
          point.x = convert(point.x);
          point.y = convert(point.y);
        }
      }
    } else {
      for (const part of (copy.parts as Json[]) ?? []) {
        part.width = convert(part.width);
        part.height = convert(part.height);
      }
    }
  }
  copy.unit = target;
  return copy as T;
}
