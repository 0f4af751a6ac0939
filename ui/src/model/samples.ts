// Sample projects: the initial order of a workspace and the "Use example"
// project. Callers always take a deep copy.
import type { NestingProjectWire } from "../transport/records";

export const rectangleSampleProject: NestingProjectWire = {
  id: "sample-order",
  unit: "mm",
  kerf: 1,
  machine: { require_guillotine: false, allow_common_line: true, cut_speed_units_per_minute: 6000, pierce_time_ms: 450 },
  stock: [
    {
      id: "sheet-2440x1220",
      material_id: "birch-18mm",
      width: 2440,
      height: 1220,
      available_quantity: 12,
      cost_micros: 4_800_000,
      margins: { left: 8, right: 8, top: 8, bottom: 8 },
      grain_direction: "along_width",
      source_remnant_id: null,
    },
  ],
  parts: [
    { id: "side-panel", material_id: "birch-18mm", label: "Side panel", width: 720, height: 540, quantity: 4, rotation_allowed: true, grain_direction: "along_width", order_id: null },
    { id: "shelf", material_id: "birch-18mm", label: "Shelf", width: 820, height: 320, quantity: 6, rotation_allowed: true, grain_direction: "along_width", order_id: null },
    { id: "brace", material_id: "birch-18mm", label: "Brace", width: 480, height: 180, quantity: 8, rotation_allowed: true, grain_direction: "none", order_id: null },
  ],
};

/** The box sample order; the box reader fills empty lists from it for its check. */
export const boxSampleProject = {
  schema_version: 1,
  problem_family: "box_3d",
  unit: "mm",
  id: "packing-demo",
  entrance: "x_max",
  items: [
    { id: "large", label: "Large carton", dimensions: { x: 600, y: 400, z: 400 }, quantity: 4, weight_grams: 8000, orientations: ["xyz", "yxz"] },
    { id: "medium", label: "Medium carton", dimensions: { x: 400, y: 300, z: 300 }, quantity: 6, weight_grams: 3000, orientations: ["xyz", "yxz", "zyx", "yzx", "xzy", "zxy"] },
    { id: "small", label: "Small carton", dimensions: { x: 300, y: 200, z: 200 }, quantity: 8, weight_grams: 1500, orientations: ["xyz", "yxz", "zyx", "yzx", "xzy", "zxy"] },
  ],
  containers: [{ id: "crate", dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 8, cost_micros: 25_000_000, max_weight_grams: 500_000 }],
};

export function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}
