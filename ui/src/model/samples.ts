// Sample projects: the initial order of a workspace and the "Use example"
// project. Callers always take a deep copy.
import type { BoxProjectDocument, IrregularNestingProject, NestingProjectWire } from "../transport/records";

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

/** The polygon sample order: one L-shaped part on one sheet, all four quarter turns allowed. */
export const polygonSampleProject: IrregularNestingProject = {
  schema_version: 2,
  problem_family: "sheet_2d",
  geometry_mode: "irregular",
  geometry_version: 1,
  id: "sample-irregular-order",
  unit: "mm",
  kerf: 2,
  item_item_clearance: 2,
  item_boundary_clearance: 5,
  minimum_reusable_width: 0,
  minimum_reusable_height: 0,
  machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
  imports: [],
  random_factory: null,
  stock: [
    {
      id: "polygon-sheet",
      material_id: null,
      width: 800,
      height: 500,
      available_quantity: 4,
      cost_micros: 1_000_000,
      margins: { left: 10, right: 10, top: 10, bottom: 10 },
      grain_direction: "none",
      source_remnant_id: null,
    },
  ],
  parts: [
    {
      id: "l-profile",
      label: "L profile",
      material_id: null,
      geometry: {
        kind: "polygon",
        outer: [
          { x: 0, y: 0 },
          { x: 180, y: 0 },
          { x: 180, y: 50 },
          { x: 70, y: 50 },
          { x: 70, y: 150 },
          { x: 0, y: 150 },
        ],
        holes: [],
      },
      quantity: 3,
      grain_direction: "none",
      order_id: null,
      allowed_orientations: [
        { id: 0, angle_mdeg: 0 },
        { id: 1, angle_mdeg: 90_000 },
        { id: 2, angle_mdeg: 180_000 },
        { id: 3, angle_mdeg: 270_000 },
      ],
    },
  ],
};

/** The box sample order; the box reader fills empty lists from it for its check. */
export const boxSampleProject: BoxProjectDocument = {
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
