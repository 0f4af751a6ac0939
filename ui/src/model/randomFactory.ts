// Random Factory: sample orders from a seed. Rectangle orders are generated
// here, deterministically; polygon orders by the native command from the same
// option record.
import type { NestingProjectWire } from "../transport/records";

export type FactoryPreset = "small" | "medium" | "large";
export type FactoryGeometry = "rectangles" | "polygons";

export interface FactoryOptions {
  preset: FactoryPreset;
  seed: number;
  stock_width: number;
  stock_height: number;
  part_type_count: number;
  quantity_min: number;
  quantity_max: number;
  concave_percent: number;
  minimum_part_size: number;
  maximum_part_size: number;
}

export const DEFAULT_FACTORY_SEED = 20260904;
export const MAX_SEED = 4_294_967_295;

type PresetValues = Omit<FactoryOptions, "preset" | "seed">;

const PRESETS: Record<FactoryGeometry, Record<FactoryPreset, PresetValues>> = {
  rectangles: {
    small: { stock_width: 800, stock_height: 500, part_type_count: 8, quantity_min: 2, quantity_max: 4, concave_percent: 0, minimum_part_size: 60, maximum_part_size: 180 },
    medium: { stock_width: 1200, stock_height: 800, part_type_count: 24, quantity_min: 2, quantity_max: 5, concave_percent: 0, minimum_part_size: 80, maximum_part_size: 280 },
    large: { stock_width: 2000, stock_height: 1200, part_type_count: 64, quantity_min: 4, quantity_max: 8, concave_percent: 0, minimum_part_size: 100, maximum_part_size: 420 },
  },
  polygons: {
    small: { stock_width: 800, stock_height: 500, part_type_count: 4, quantity_min: 1, quantity_max: 3, concave_percent: 30, minimum_part_size: 60, maximum_part_size: 180 },
    medium: { stock_width: 1200, stock_height: 800, part_type_count: 12, quantity_min: 3, quantity_max: 7, concave_percent: 45, minimum_part_size: 100, maximum_part_size: 330 },
    large: { stock_width: 2000, stock_height: 1200, part_type_count: 32, quantity_min: 6, quantity_max: 12, concave_percent: 55, minimum_part_size: 150, maximum_part_size: 500 },
  },
};

export function factoryOptionsForPreset(geometry: FactoryGeometry, preset: FactoryPreset, seed: number = DEFAULT_FACTORY_SEED): FactoryOptions {
  return { preset, seed, ...PRESETS[geometry][preset] };
}

/** The stored value of an entry: a safe integer raised to the floor, else the floor. */
export function floorEntry(entry: unknown, floor: number, cap?: number): number {
  const value = typeof entry === "number" ? entry : typeof entry === "string" && entry.trim() !== "" ? Number(entry) : Number.NaN;
  if (!Number.isSafeInteger(value)) return floor;
  const capped = cap !== undefined ? Math.min(cap, value) : value;
  return Math.max(floor, capped);
}

export class FactoryError extends Error {}

const isInt = (value: unknown, low: number, high: number) => Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;

/** 32-bit FNV-1a over the code units of a text, in lower-case hex without leading zeros. */
export function fnv1aHex(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16);
}

export function generateRectangleOrder(options: Partial<FactoryOptions>): NestingProjectWire {
  const medium = PRESETS.rectangles.medium;
  const seed = options.seed ?? DEFAULT_FACTORY_SEED;
  const stockWidth = options.stock_width ?? medium.stock_width;
  const stockHeight = options.stock_height ?? medium.stock_height;
  const typeCount = options.part_type_count ?? medium.part_type_count;
  const quantityMin = options.quantity_min ?? medium.quantity_min;
  const quantityMax = options.quantity_max ?? medium.quantity_max;
  const sizeMin = options.minimum_part_size ?? medium.minimum_part_size;
  const sizeMax = options.maximum_part_size ?? medium.maximum_part_size;

  if (!isInt(seed, 0, MAX_SEED)) throw new FactoryError("Seed must be an integer from 0 to 4294967295.");
  if (!isInt(stockWidth, 200, 20000) || !isInt(stockHeight, 200, 20000)) throw new FactoryError("Stock dimensions must be 200–20000 mm.");
  if (!isInt(typeCount, 1, 128)) throw new FactoryError("Choose 1–128 rectangular part types.");
  if (!isInt(quantityMin, 1, 20) || !isInt(quantityMax, quantityMin, 20)) throw new FactoryError("Choose a valid quantity range from 1 to 20.");
  if (!isInt(sizeMin, 10, 20000) || !isInt(sizeMax, sizeMin, Math.min(stockWidth, stockHeight))) {
    throw new FactoryError("Part sizes must fit the stock; check the minimum and maximum size.");
  }

  let state = seed >>> 0;
  const draw = (low: number, high: number): number => {
    state = (Math.imul(1664525, state) + 1013904223) >>> 0;
    return low + Math.floor((state * (high - low + 1)) / 4294967296);
  };

  const parts: NestingProjectWire["parts"] = [];
  for (let i = 1; i <= typeCount; i += 1) {
    const width = draw(sizeMin, sizeMax);
    const height = draw(sizeMin, sizeMax);
    const quantity = draw(quantityMin, quantityMax);
    parts.push({
      id: `part-${i}`,
      label: `Part ${i}`,
      material_id: "sample-material",
      width,
      height,
      quantity,
      rotation_allowed: true,
      grain_direction: "none",
      order_id: null,
    });
  }
  const hash = fnv1aHex([seed, stockWidth, stockHeight, typeCount, quantityMin, quantityMax, sizeMin, sizeMax].join("-"));
  return {
    id: `rectangles-${seed}-${hash}`,
    unit: "mm",
    kerf: 0,
    machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
    stock: [
      {
        id: "sheet",
        material_id: "sample-material",
        width: stockWidth,
        height: stockHeight,
        available_quantity: null,
        cost_micros: 1_000_000,
        margins: { left: 0, right: 0, top: 0, bottom: 0 },
        grain_direction: "none",
        source_remnant_id: null,
      },
    ],
    parts,
  };
}
