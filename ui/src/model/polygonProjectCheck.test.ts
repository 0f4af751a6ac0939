import { describe, expect, it } from "vitest";
import cases from "./polygonProjectChecks.cases.json";
import { polygonServiceProblems } from "./polygonProjectCheck";
import { checkPolygonProject } from "./documents";
import { deepCopy, polygonSampleProject } from "./samples";
import type { IrregularNestingProject } from "../transport/records";

// Sets "parts[0].material_id" (or a whole entry) on a copy of the base project.
function withChanges(base: unknown, changes: Record<string, unknown>): IrregularNestingProject {
  const project = deepCopy(base) as Record<string, unknown>;
  for (const [path, value] of Object.entries(changes)) {
    const keys = path.split(/[.[\]]+/).filter((key) => key !== "");
    let target = project;
    for (const key of keys.slice(0, -1)) target = target[key] as Record<string, unknown>;
    target[keys[keys.length - 1]!] = deepCopy(value);
  }
  return project as unknown as IrregularNestingProject;
}

const NO_FIT = "part bar cannot fit any compatible stock sheet in an allowed orientation";

describe("the service's polygon check in the page", () => {
  // The same table is read by the service's tests (its save checks).
  it.each(cases.cases.map((entry) => [entry.name, entry] as const))("%s", (_name, entry) => {
    expect(polygonServiceProblems(withChanges(cases.base, entry.set))).toEqual(entry.problems);
  });

  it("comes after the workspace's own rules, and the sample order is ready", () => {
    expect(checkPolygonProject(deepCopy(polygonSampleProject))).toBeNull();
    expect(checkPolygonProject(withChanges(cases.base, { "stock[0].height": 200 }))).toBe(NO_FIT);
    const holes = withChanges(cases.base, { "stock[0].height": 200, "parts[0].geometry.holes": [[{ x: 1, y: 1 }]] });
    expect(checkPolygonProject(holes)).toBe("Part bar contains holes, which are retained by the schema but not supported by this solver slice");
  });
});
