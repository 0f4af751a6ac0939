import { beforeEach, describe, expect, it } from "vitest";
import {
  clampTimeLimit,
  effectiveAlgorithm,
  offeredAlgorithms,
  polygonPackingSolverProblem,
  readTimeLimit,
  startBlockReason,
  stopReasonLabel,
  submitRectangleCalculation,
  writeTimeLimit,
  TIME_LIMITS_KEY,
} from "./calculation";
import { deepCopy, rectangleSampleProject } from "./samples";
import { AppTransport } from "../transport/transport";
import { FakeBridge } from "../transport/fakeBridge";
import subsetCases from "./polygonPackingSolverSubset.cases.json";
import { withChanges } from "../testing/caseTables";
import type { IrregularNestingProject } from "../transport/records";

class MemoryStorage {
  private values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
  removeItem(key: string) {
    this.values.delete(key);
  }
}

beforeEach(() => {
  (globalThis as unknown as { window: unknown }).window = { localStorage: new MemoryStorage() };
});

const project = () => deepCopy(rectangleSampleProject);

describe("time limits", () => {
  it.each([
    ["abc", 0],
    [-5, 0],
    [99999.7, 86400],
    ["12", 12],
  ])("a stored %j reads as %d", (stored, expected) => {
    window.localStorage.setItem(TIME_LIMITS_KEY, JSON.stringify({ "rectangles:refined": stored }));
    expect(readTimeLimit("rectangles", "refined")).toBe(expected);
  });

  it("stores per family and algorithm, clamped", () => {
    writeTimeLimit("rectangles", "packing_solver", 30);
    expect(writeTimeLimit("rectangles", "refined", 12.9)).toBe(12);
    expect(readTimeLimit("rectangles", "refined")).toBe(12);
    expect(readTimeLimit("rectangles", "packing_solver")).toBe(30);
    window.localStorage.setItem(TIME_LIMITS_KEY, "not json");
    expect(readTimeLimit("rectangles", "refined")).toBe(0);
    expect(clampTimeLimit(Number.NaN)).toBe(0);
  });
});

describe("rectangle start rules", () => {
  it("one stock type and one selected remnant turn Refined into a blocked PackingSolver", () => {
    expect(effectiveAlgorithm(project(), "refined", ["r1"])).toBe("packing_solver");
    expect(startBlockReason(project(), "refined", true, ["r1"])).toBe(
      "PackingSolver cannot reserve selected inventory remnants. Deselect inventory remnants to start this order.",
    );
  });

  it.each([
    ["a heuristic with remnants", "maxrects_bssf", true, ["r"], (p: ReturnType<typeof project>) => p, "Inventory remnant reservations currently require Refined. Deselect inventory remnants before running a standalone algorithm."],
    ["PackingSolver missing", "packing_solver", false, [], (p: ReturnType<typeof project>) => p, "PackingSolver is unavailable. This order cannot be started with the selected solver."],
    ["guillotine", "packing_solver", true, [], (p: ReturnType<typeof project>) => ({ ...p, machine: { ...p.machine, require_guillotine: true } }), "PackingSolver does not support required guillotine cuts. This order cannot be started with PackingSolver."],
    ["grain", "packing_solver", true, [], (p: ReturnType<typeof project>) => p, "PackingSolver does not support grain constraints. This order cannot be started with PackingSolver."],
    ["nothing", "refined", false, [], (p: ReturnType<typeof project>) => p, null],
  ] as const)("%s", (_name, algorithm, available, remnants, change, expected) => {
    expect(startBlockReason(change(project()), algorithm, available, remnants)).toBe(expected);
  });

  it("Refined goes to submit_job with the profile's waste objective; others to submit_selected_job", async () => {
    const bridge = new FakeBridge({ submit_job: () => ({ id: "job-1" }), submit_selected_job: () => ({ id: "selected-1" }) });
    const transport = new AppTransport(bridge);
    await submitRectangleCalculation(transport, project(), "refined", "standard", 7, [], 30, false);
    expect(bridge.calls[0]).toEqual({
      command: "submit_job",
      args: {
        projectId: "sample-order",
        profile: "standard",
        seed: 7,
        remnantIds: [],
        wasteOptimization: { objective: "reusable_remnant", minimum_reusable_width: 0, minimum_reusable_height: 0 },
        timeLimitSeconds: 30,
      },
    });
    const twoSheets = project();
    twoSheets.stock.push({ ...twoSheets.stock[0]!, id: "other" });
    twoSheets.parts.forEach((part) => (part.grain_direction = "none"));
    await submitRectangleCalculation(transport, twoSheets, "refined", "quick", 1, [], 0, true);
    expect(bridge.calls[1]).toEqual({
      command: "submit_selected_job",
      args: { request: { family: "rectangles", algorithm: "packing_solver", project_id: "sample-order", profile: "quick", seed: 1, time_limit_seconds: 0 } },
    });
    await expect(submitRectangleCalculation(transport, twoSheets, "refined", "quick", 1, [], 0, false)).rejects.toThrow("PackingSolver is unavailable");
  });
});

describe("the polygon PackingSolver subset", () => {
  // The same table is read by the tests of the run's own check, which give
  // the run's text ("converter") for the same cases.
  it.each(subsetCases.cases.map((entry) => [entry.name, entry] as const))("%s", (_name, entry) => {
    expect(polygonPackingSolverProblem(withChanges<IrregularNestingProject>(subsetCases.base, entry.set))).toBe(entry.readiness);
    expect(entry.readiness === null).toBe(entry.converter === null);
  });
});

describe("labels", () => {
  it("stop reasons and offered algorithms", () => {
    expect(stopReasonLabel(null, "running")).toBe("In progress");
    expect(stopReasonLabel(null, "completed")).toBe("Reason not recorded");
    expect(stopReasonLabel("user_stop", "cancelled")).toBe("Stopped by user");
    expect(offeredAlgorithms("baseline")).toEqual(["refined", "packing_solver", "baseline"]);
    expect(offeredAlgorithms("refined")).toEqual(["refined", "packing_solver"]);
  });

  // A single construction has no profile search to finish; its other stop reasons read as for any run.
  it.each([
    ["profile_finished", "baseline", "Construction finished"],
    ["profile_finished", "guillotine_bssf", "Construction finished"],
    ["profile_finished", "refined", "Profile search finished"],
    ["profile_finished", "packing_solver", "Profile search finished"],
    ["profile_finished", null, "Profile search finished"],
    ["user_stop", "baseline", "Stopped by user"],
  ])("stop reason %s of %s", (reason, algorithm, label) => {
    expect(stopReasonLabel(reason, "completed", algorithm)).toBe(label);
  });
});
