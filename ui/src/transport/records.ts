// Records exchanged with the native side, as far as the front end reads or
// writes them. JSON keys stay snake_case as the native formats write them.

export type ProjectFamily = "rectangles" | "polygons" | "boxes";
export type SolverAlgorithm =
  | "refined"
  | "packing_solver"
  | "maxrects_bssf"
  | "skyline_bottom_left"
  | "guillotine_bssf"
  | "baseline";
export type SolveProfile = "quick" | "standard" | "strong";
export type GrainDirection = "none" | "along_width" | "along_height";
export type JobStatus = "queued" | "running" | "cancel_requested" | "completed" | "cancelled" | "failed";
export type LengthUnit = "mm" | "um" | "in-1000";

export interface Margins {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface MachineConfig {
  require_guillotine: boolean;
  allow_common_line: boolean;
  cut_speed_units_per_minute: number | null;
  pierce_time_ms: number;
}

export interface StockSheetType {
  id: string;
  material_id: string | null;
  width: number;
  height: number;
  available_quantity: number | null;
  cost_micros: number;
  margins: Margins;
  grain_direction: GrainDirection;
  source_remnant_id: string | null;
}

export interface PartType {
  id: string;
  material_id: string | null;
  label: string;
  width: number;
  height: number;
  quantity: number;
  rotation_allowed: boolean;
  grain_direction: GrainDirection;
  order_id: string | null;
}

export interface NestingProjectWire {
  schema_version?: number;
  problem_family?: string;
  geometry_mode?: string;
  id: string;
  unit: string;
  kerf: number;
  machine: MachineConfig;
  stock: StockSheetType[];
  parts: PartType[];
}

export interface Remnant {
  id: string;
  material_id: string;
  width: number;
  height: number;
  quantity: number;
  grain_direction: GrainDirection;
  metadata: unknown;
}

export interface JobSnapshot {
  id: string;
  project_id: string;
  status: JobStatus;
  profile: SolveProfile;
  seed: number;
  waste_optimization?: unknown;
  remnant_ids?: string[];
  submitted_at_ms: number;
  started_at_ms: number | null;
  finished_at_ms: number | null;
  decoder_evaluations: number;
  feasible_evaluations: number;
  result_available: boolean;
  error: string | null;
  /** The work under way that the latest progress event carried (the window's own; the solver's snapshots have none). */
  activity?: JobActivity;
}

/** A running calculation's work under way besides its counted figures: a Refined polygon run's native searches and its contact decode. */
export interface JobActivity {
  native_searches_done: number;
  native_searches_running: number;
  contact_decode: "not_started" | "running" | "finished" | "stopped";
  contact_parts_placed: number;
  contact_parts: number;
}

export interface JobEvent {
  job_id: string;
  sequence?: number;
  kind?: string;
  status: JobStatus;
  timestamp_ms?: number;
  decoder_evaluations: number;
  feasible_evaluations: number;
  message: string;
  activity?: JobActivity;
}

export interface HealthReport {
  packing_solver_rectangle_available?: boolean;
  box_solver_workers?: number;
  packing_solver_box_available?: boolean;
  status: string;
  solver_workers: number;
  irregular_solver_workers?: number;
  packing_solver_irregular_available?: boolean;
  read_only?: boolean;
}

export interface ProjectQuery {
  search?: string;
  sort?: string;
  archived?: boolean;
  limit?: number;
  offset?: number;
}

export interface ProjectSummary {
  id: string;
  name: string;
  updated_at_ms: number;
  part_count: number;
  type_count: number;
  archived: boolean;
}

/** A stored project of a page that cannot be read: its id and why, without its content. */
export interface UnreadableProject {
  id: string;
  reason: string;
}

export interface ProjectPage {
  items: ProjectSummary[];
  /** Every matching project, the unreadable ones included. */
  total: number;
  /** The page's projects that cannot be read; absent when there are none. */
  unreadable?: UnreadableProject[];
}

export interface ProjectMetadataChange {
  name?: string;
  archived?: boolean;
}

export interface RunQuery {
  project_id?: string;
  active_only?: boolean;
  job_id?: string;
  limit?: number;
  offset?: number;
}

export type StopReason =
  | "time_limit"
  | "user_stop"
  | "profile_finished"
  | "failed"
  | "service_restart"
  | "finished_after_limit";

export interface RunHistoryItem {
  snapshot: JobSnapshot;
  algorithm: string;
  time_limit_seconds: number | null;
  input_available: boolean;
  stop_reason: string | null;
}

export interface RunHistoryPage {
  items: RunHistoryItem[];
  total: number;
}

export interface RunContext {
  family: ProjectFamily;
  project: unknown;
  algorithm: string;
  time_limit_seconds: number | null;
}

export interface WasteOptimization {
  objective: "minimum_material" | "reusable_remnant";
  minimum_reusable_width: number;
  minimum_reusable_height: number;
}

export interface SelectedSolveRequest {
  family: ProjectFamily;
  algorithm: SolverAlgorithm;
  project_id: string;
  profile: SolveProfile;
  seed: number;
  time_limit_seconds: number;
}

export interface Placement {
  part_instance_id: string;
  part_type_id: string;
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
  rotated: boolean;
  order_id?: string | null;
}

export interface SheetLayout {
  sheet_index: number;
  stock_type_id: string;
  width: number;
  height: number;
  placements: Placement[];
}

export interface GuillotineCut {
  sequence: number;
  axis: "horizontal" | "vertical";
  position: number;
  span_start: number;
  span_end: number;
}

export interface SheetCutPlan {
  sheet_index: number;
  guillotine_feasible: boolean;
  cuts: GuillotineCut[];
}

export interface SolveMetrics {
  requested_part_count: number;
  placed_part_count: number;
  used_sheet_count: number;
  waste_area: number;
  material_cost_micros: number;
  utilization_ppm: number;
  estimated_part_perimeter?: number;
  estimated_cut_length?: number;
  common_line_length?: number;
  pierce_count?: number;
  used_remnant_count?: number;
  estimated_cut_time_ms?: number;
}

export interface ValidationReport {
  valid: boolean;
  errors: string[];
}

export interface SolveResultWire {
  project_id: string;
  decoder: string;
  sheets: SheetLayout[];
  metrics: SolveMetrics;
  cut_plans?: SheetCutPlan[];
  validation: ValidationReport;
}

export interface ReusableWasteMetrics {
  reusable_area_score?: number;
  largest_reusable_rect_width: number;
  largest_reusable_rect_height: number;
  largest_reusable_rect_sheet_index: number | null;
  largest_reusable_rect_x?: number;
  largest_reusable_rect_y?: number;
}

export interface ConsumedRemnant {
  remnant_id: string;
  quantity: number;
}

export interface SolveJobResult {
  project_id: string;
  profile: string;
  seed: number;
  baselines: SolveResultWire[];
  refined: SolveResultWire;
  decoder_evaluations: number;
  optimality?: { primary_objective_certified: boolean; first_certified_adapter_evaluation: number | null };
  baseline_reusable_waste?: ReusableWasteMetrics | null;
  refined_reusable_waste?: ReusableWasteMetrics | null;
  consumed_remnants?: ConsumedRemnant[];
  inventory_reserved?: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export interface OrientationSpec {
  id: number;
  angle_mdeg: number;
}

export type PartGeometry = { kind: "polygon"; outer: Point[]; holes: Point[][] } | { kind: "rectangle"; width: number; height: number };

export interface IrregularPartType {
  id: string;
  material_id: string | null;
  label: string;
  geometry: PartGeometry;
  allowed_orientations: OrientationSpec[];
  quantity: number;
  order_id: string | null;
  grain_direction: GrainDirection;
}

export interface CoordinateScale {
  numerator: number;
  denominator: number;
}

/** The warnings of one imported contour; a warning is a record tagged by `kind` or a plain text. */
export interface PolygonWarningGroup {
  source_id: string;
  warnings: unknown[];
}

export interface GeometryImportRecord {
  format: string;
  geometry_version: number;
  coordinate_scale: CoordinateScale;
  source_unit?: string | null;
  source_identifiers: string[];
  polygon_warnings: PolygonWarningGroup[];
  svg_view_box?: { min_x: number; min_y: number; width: number; height: number } | null;
}

export interface IrregularNestingProject {
  schema_version: number;
  problem_family: string;
  geometry_mode: string;
  geometry_version: number;
  id: string;
  unit: string;
  kerf: number;
  item_item_clearance: number;
  item_boundary_clearance: number;
  minimum_reusable_width: number;
  minimum_reusable_height: number;
  machine: MachineConfig;
  imports: GeometryImportRecord[];
  random_factory: { seed: number } & Record<string, unknown> | null;
  stock: StockSheetType[];
  parts: IrregularPartType[];
}

/** Which box dimension lies along the container's X, Y and Z axes. */
export type BoxOrientation = "xyz" | "yxz" | "zyx" | "yzx" | "xzy" | "zxy";
export type EntranceFace = "x_max" | "x_min" | "y_max" | "y_min";
export type Dimensions = { x: number; y: number; z: number };
export type SupportPolicy = { mode: "full_base" } | { mode: "none" } | { mode: "partial_base"; minimum_area_percent: number };

export type BoxItem = {
  id: string;
  label: string;
  dimensions: Dimensions;
  quantity: number;
  weight_grams: number;
  orientations: BoxOrientation[];
};

export type ContainerType = { id: string; dimensions: Dimensions; quantity: number; cost_micros: number; max_weight_grams: number };

/** A box packing project; `entrance` is absent in projects stored before it existed, `support` absent means full base. */
export type BoxProjectDocument = {
  schema_version: number;
  problem_family: string;
  unit: string;
  id: string;
  entrance?: EntranceFace | null;
  support?: SupportPolicy;
  items: BoxItem[];
  containers: ContainerType[];
};

export type ItemRef = { item_id: string; copy_index: number };
export type BoxPlacement = { item: ItemRef; orientation: BoxOrientation; origin: Dimensions };
export type PackedContainer = { container_id: string; copy_index: number; placements: BoxPlacement[] };

export type PackingMetrics = {
  packed_items: number;
  requested_items: number;
  used_containers: number;
  cost_micros: number;
  packed_volume: number;
  container_volume: number;
  unused_volume: number;
  guaranteed_free_volume: number;
  entrance_free_volume: number | null;
  occupied_extent_volume?: number;
  packed_weight_grams?: number;
  utilization_ppm: number;
};

/** One box layout. */
export type BoxResult = {
  schema_version: number;
  problem_family: string;
  project_id: string;
  algorithm: string;
  complete: boolean;
  containers: PackedContainer[];
  unplaced: ItemRef[];
  metrics: PackingMetrics;
  validation: { valid: boolean; errors: string[] };
};

/** The output of a Refined box job. */
export type PackingOutput = {
  project: BoxProjectDocument;
  baseline: BoxResult;
  refined: BoxResult;
  profile: string;
  seed: number;
  progress: { decoder_evaluations: number; feasible_evaluations: number; cache_hits: number };
  runtime_ms: number;
  cancelled: boolean;
  budget_exhausted?: boolean;
  time_limit_reached?: boolean;
  primary_objective_certified: boolean;
} & Record<string, unknown>;

export type BoxJobResult = {
  output: PackingOutput;
  packing_solver?: ({ result: BoxResult } & Record<string, unknown>) | null;
  packing_solver_error?: string | null;
};

/** The project record of each family. */
export interface FamilyProject {
  rectangles: NestingProjectWire;
  polygons: IrregularNestingProject;
  boxes: BoxProjectDocument;
}

export interface IrregularPlacement {
  part_instance_id: string;
  part_type_id: string;
  orientation_id: number;
  translation: Point;
  order_id?: string | null;
}

export interface IrregularSheetLayout {
  sheet_index: number;
  stock_type_id: string;
  source_remnant_id?: string | null;
  width: number;
  height: number;
  placements: IrregularPlacement[];
}

export interface IrregularSolveMetrics {
  requested_part_count: number;
  placed_part_count: number;
  used_sheet_count: number;
  material_cost_micros: number;
  utilization_ppm: number;
}

export interface IrregularSolveResult {
  project_id: string;
  decoder: string;
  sheets: IrregularSheetLayout[];
  unplaced_part_ids?: string[];
  metrics: IrregularSolveMetrics;
  validation: ValidationReport;
}

/** Doubled areas arrive as decimal digit strings (they may exceed 2^53). */
export interface IrregularWasteMetrics {
  largest_reusable_rect_sheet_index: number | null;
  largest_reusable_rect_x: number;
  largest_reusable_rect_y: number;
  largest_reusable_rect_width: number;
  largest_reusable_rect_height: number;
  reusable_area_score_twice: string;
  fragmented_waste_area_twice: string;
}

export interface IrregularPackingAnalysis {
  waste: IrregularWasteMetrics;
}

export interface IrregularSearchDiagnostics {
  candidate_generation_ns?: number;
  containment_ns?: number;
  collision_ns?: number;
  scoring_ns?: number;
  equivalent_state_collapses?: number;
  search_budget_exhausted?: boolean;
  waste_polish_budget_exhausted?: boolean;
}

export interface IrregularPackingSolverRun {
  result: IrregularSolveResult;
  analysis: IrregularPackingAnalysis;
  time_limit_seconds: number;
  snapped_coordinate_count: number;
}

export interface IrregularSolveJobResult {
  project_id: string;
  profile: string;
  seed: number;
  /** The contact decoder's layout; null when its decode did not finish before the time limit or the stop. */
  baseline: IrregularSolveResult | null;
  refined: IrregularSolveResult;
  baseline_analysis: IrregularPackingAnalysis;
  refined_analysis: IrregularPackingAnalysis;
  packing_solver?: IrregularPackingSolverRun | null;
  packing_solver_error?: string | null;
  search_status: string;
  search_diagnostics: IrregularSearchDiagnostics;
  cancelled?: boolean;
}

/** The answer of the import review: the provenance record and the normalised contours. */
export interface ReviewedContour {
  source_id: string;
  outer: Point[];
  source_translation?: Point;
  warnings: unknown[];
}

export interface GeometryImportReview {
  record: GeometryImportRecord;
  contours: ReviewedContour[];
}

export interface GeometryImportReviewRequest {
  format: "svg_polygon" | "dxf_lw_polyline";
  content: string;
  coordinate_scale: CoordinateScale;
}

interface SelectedRunCommon {
  profile: string;
  seed: number;
  algorithm: string;
  runtime_ms: number;
  decoder_evaluations: number;
  external?: Record<string, unknown> | null;
}

/** The result of a single-algorithm calculation, by the family it ran for. */
export type SelectedRun =
  | (SelectedRunCommon & { family: "rectangles"; project: NestingProjectWire; solution: SolveResultWire; analysis?: { waste?: ReusableWasteMetrics } | null })
  | (SelectedRunCommon & { family: "polygons"; project: IrregularNestingProject; solution: IrregularSolveResult; analysis?: IrregularPackingAnalysis | null })
  | (SelectedRunCommon & { family: "boxes"; project: BoxProjectDocument; solution: BoxResult; analysis?: Record<string, unknown> | null });

export const TERMINAL_STATUSES: readonly JobStatus[] = ["completed", "cancelled", "failed"];

export function isTerminalStatus(status: string | null | undefined): boolean {
  return status === "completed" || status === "cancelled" || status === "failed";
}
