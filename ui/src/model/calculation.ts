// Calculation settings shared by the workspaces: algorithm labels, the stored
// per-algorithm time limit, stop-reason labels, the rectangle start rules and
// the submission of a rectangle calculation, and the polygon orders that a
// PackingSolver run can take.
import type {
  IrregularNestingProject,
  JobSnapshot,
  NestingProjectWire,
  ProjectFamily,
  SolveProfile,
  SolverAlgorithm,
  WasteOptimization,
} from "../transport/records";
import { isTerminalStatus } from "../transport/records";
import type { AppTransport } from "../transport/transport";
import { readStored, writeStored } from "../platform/storage";

export const algorithmLabels: Record<string, string> = {
  refined: "Veltrix Refined",
  packing_solver: "PackingSolver",
  baseline: "Deterministic baseline",
  maxrects_bssf: "MaxRects BSSF",
  skyline_bottom_left: "Skyline Bottom Left",
  guillotine_bssf: "Guillotine BSSF",
};

export const rectangleAlgorithmOptions: ReadonlyArray<{ value: SolverAlgorithm; label: string }> = [
  { value: "refined", label: "Veltrix Refined" },
  { value: "packing_solver", label: "PackingSolver" },
  { value: "maxrects_bssf", label: "MaxRects BSSF" },
  { value: "skyline_bottom_left", label: "Skyline Bottom Left" },
  { value: "guillotine_bssf", label: "Guillotine BSSF" },
];

export const PROFILES: ReadonlyArray<{ value: SolveProfile; label: string }> = [
  { value: "quick", label: "Quick" },
  { value: "standard", label: "Standard" },
  { value: "strong", label: "Strong" },
];

export const DEFAULT_SEED = 2026;

/** The message when a seed is not a whole number from 0 to `max` (the largest seed the workspace's service takes), else null. */
export function seedProblem(seed: number, max: number): string | null {
  return Number.isSafeInteger(seed) && seed >= 0 && seed <= max ? null : `Seed must be a whole number from 0 to ${max}.`;
}
export const MAX_TIME_LIMIT = 86_400;
export const TIME_LIMITS_KEY = "veltrix.nesting.time-limits.v1";

export function clampTimeLimit(value: unknown): number {
  const number = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.min(MAX_TIME_LIMIT, Math.max(0, Math.floor(number)));
}

function readTimeLimits(): Record<string, unknown> {
  try {
    const value = JSON.parse(readStored(TIME_LIMITS_KEY) ?? "{}") as unknown;
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const timeLimitKey = (family: ProjectFamily, algorithm: string) => `${family}:${algorithm}`;

export function readTimeLimit(family: ProjectFamily, algorithm: string): number {
  return clampTimeLimit(readTimeLimits()[timeLimitKey(family, algorithm)] ?? 0);
}

/** Stores the clamped limit; returns it. A failing write is ignored. */
export function writeTimeLimit(family: ProjectFamily, algorithm: string, value: unknown): number {
  const clamped = clampTimeLimit(value);
  const limits = { ...readTimeLimits(), [timeLimitKey(family, algorithm)]: clamped };
  writeStored(TIME_LIMITS_KEY, JSON.stringify(limits));
  return clamped;
}

const STOP_REASON_LABELS: Record<string, string> = {
  time_limit: "Time limit reached",
  user_stop: "Stopped by user",
  profile_finished: "Profile search finished",
  failed: "Calculation failed",
  service_restart: "Interrupted by service restart",
  finished_after_limit: "Result returned after the time limit",
};

/** Algorithms that build one layout without a profile search: their normal end is not a "profile search". */
const SINGLE_CONSTRUCTIONS = new Set(["baseline", "maxrects_bssf", "skyline_bottom_left", "guillotine_bssf"]);

export function stopReasonLabel(reason: string | null | undefined, status: string, algorithm?: string | null): string {
  if (reason === "profile_finished" && algorithm && SINGLE_CONSTRUCTIONS.has(algorithm)) return "Construction finished";
  if (reason && STOP_REASON_LABELS[reason]) return STOP_REASON_LABELS[reason]!;
  return isTerminalStatus(status) ? "Reason not recorded" : "In progress";
}

export function wasteOptimizationFor(profile: SolveProfile): WasteOptimization {
  return {
    objective: profile === "quick" ? "minimum_material" : "reusable_remnant",
    minimum_reusable_width: 0,
    minimum_reusable_height: 0,
  };
}

export const REFINED_ONE_SHEET_TYPE =
  "Refined supports one sheet type. Orders with multiple sheet types automatically use PackingSolver.";

export function effectiveAlgorithm(project: NestingProjectWire, algorithm: SolverAlgorithm, remnantIds: readonly string[]): SolverAlgorithm {
  return algorithm === "refined" && project.stock.length + remnantIds.length > 1 ? "packing_solver" : algorithm;
}

const PACKING_SOLVER_GRAIN = "PackingSolver does not support grain constraints. This order cannot be started with PackingSolver.";

export function startBlockReason(
  project: NestingProjectWire,
  algorithm: SolverAlgorithm,
  packingSolverAvailable: boolean,
  remnantIds: readonly string[],
): string | null {
  const effective = effectiveAlgorithm(project, algorithm, remnantIds);
  if (effective === "packing_solver" && remnantIds.length > 0) {
    return "PackingSolver cannot reserve selected inventory remnants. Deselect inventory remnants to start this order.";
  }
  if (effective !== "refined" && remnantIds.length > 0) {
    return "Inventory remnant reservations currently require Refined. Deselect inventory remnants before running a standalone algorithm.";
  }
  if (effective === "packing_solver" && !packingSolverAvailable) {
    return "PackingSolver is unavailable. This order cannot be started with the selected solver.";
  }
  if (effective === "packing_solver" && project.machine?.require_guillotine) {
    return "PackingSolver does not support required guillotine cuts. This order cannot be started with PackingSolver.";
  }
  if (effective === "packing_solver" && project.parts.some((part) => (part.grain_direction ?? "none") !== "none")) {
    return PACKING_SOLVER_GRAIN;
  }
  return null;
}

/**
 * Why a polygon PackingSolver run cannot take the order, or null: the rule of
 * the run's own check of its subset, in its order (one stock type; then that
 * stock without grain and not from an inventory remnant; then every part
 * without grain and of no stated material or exactly the stock's). The run
 * refuses the same orders, with its own texts; the table of cases in
 * polygonPackingSolverSubset.cases.json is shared with its tests.
 */
export function polygonPackingSolverProblem(project: IrregularNestingProject): string | null {
  if (project.stock.length !== 1) return "PackingSolver supports one stock type in polygon mode. This order cannot be started with PackingSolver.";
  const stock = project.stock[0]!;
  if ((stock.grain_direction ?? "none") !== "none") return PACKING_SOLVER_GRAIN;
  if ((stock.source_remnant_id ?? null) !== null) {
    return "PackingSolver does not support stock from inventory remnants in polygon mode. This order cannot be started with PackingSolver.";
  }
  for (const part of project.parts) {
    if ((part.grain_direction ?? "none") !== "none") return PACKING_SOLVER_GRAIN;
    const material = part.material_id ?? null;
    if (material !== null && material !== (stock.material_id ?? null)) {
      return "PackingSolver in polygon mode needs each part's material to be its stock's. This order cannot be started with PackingSolver.";
    }
  }
  return null;
}

export async function submitRectangleCalculation(
  transport: Pick<AppTransport, "submitJob" | "submitSelectedJob">,
  project: NestingProjectWire,
  algorithm: SolverAlgorithm,
  profile: SolveProfile,
  seed: number,
  remnantIds: readonly string[],
  timeLimitSeconds: number,
  packingSolverAvailable: boolean,
): Promise<JobSnapshot> {
  const effective = effectiveAlgorithm(project, algorithm, remnantIds);
  const block = startBlockReason(project, algorithm, packingSolverAvailable, remnantIds);
  if (block) throw new Error(block);
  if (effective === "refined") {
    return transport.submitJob(project.id, profile, seed, [...remnantIds], wasteOptimizationFor(profile), timeLimitSeconds);
  }
  return transport.submitSelectedJob({
    family: "rectangles",
    algorithm: effective,
    project_id: project.id,
    profile,
    seed,
    time_limit_seconds: timeLimitSeconds,
  });
}

/** Offered algorithm values: refined and packing_solver and a family's extra ones, then the current value when it is none of them. */
export function offeredAlgorithms(value: string, extra: readonly string[] = []): string[] {
  const base = ["refined", "packing_solver", ...extra];
  return base.includes(value) ? base : [...base, value];
}

/** Dataset validation of the rectangle workspace: the first problem, or null. */
export function rectangleDatasetProblem(project: NestingProjectWire): string | null {
  if (project.id.trim() === "") return "Project ID is required";
  if (project.stock.length === 0) return "Add at least one stock sheet";
  if (project.parts.length === 0) return "Add at least one part";
  if (project.stock.some((stock) => stock.id.trim() === "" || !(stock.width > 0) || !(stock.height > 0))) {
    return "Every stock sheet needs an ID and positive dimensions";
  }
  if (project.parts.some((part) => part.id.trim() === "" || !(part.width > 0) || !(part.height > 0) || !(part.quantity > 0))) {
    return "Every part needs an ID, positive dimensions, and quantity";
  }
  return null;
}
