import { describe, expect, it } from "vitest";
import cases from "./polygonProjectChecks.cases.json";
import { polygonQuantityProblems, polygonServiceProblems } from "./polygonProjectCheck";
import { checkPolygonProject } from "./documents";
import { deepCopy, polygonSampleProject } from "./samples";
import type { IrregularNestingProject } from "../transport/records";
import { withChanges as withTableChanges } from "../testing/caseTables";

const withChanges = (base: unknown, changes: Record<string, unknown>) => withTableChanges<IrregularNestingProject>(base, changes);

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

describe("the part cards' quantity rule", () => {
  const withQuantities = (...quantities: number[]) => {
    const project = withChanges(cases.base, {});
    const [part] = project.parts;
    project.parts = quantities.map((quantity, i) => ({ ...part!, id: `p${i}`, quantity }));
    return project;
  };

  it.each([
    ["a valid order", [3, 1_000_000 - 3], []],
    ["an emptied field (NaN, null in the document)", [Number.NaN, 2], [["Quantity of part p0 must be a whole number from 1 to 4294967295", "parts[0].quantity"]]],
    ["0 and a fraction", [0, 2.5], [["Quantity of part p0 must be a whole number from 1 to 4294967295", "parts[0].quantity"], ["Quantity of part p1 must be a whole number from 1 to 4294967295", "parts[1].quantity"]]],
    ["one quantity over the instance limit", [2, 1_000_001], [["project requests 1000003 part instances, more than the limit of 1000000", "parts[1].quantity"]]],
    ["a total over the instance limit", [600_000, 400_001], [["project requests 1000001 part instances, more than the limit of 1000000", "parts"]]],
  ] as const)("%s", (_name, quantities, expected) => {
    const problems = polygonQuantityProblems(withQuantities(...quantities));
    expect(problems.map((problem) => [problem.message, ...problem.fields])).toEqual(expected);
  });

  it("reads a quantity the document holds as null as a broken field", () => {
    const project = withChanges(cases.base, { "parts[0].quantity": null });
    expect(polygonQuantityProblems(project).map((problem) => problem.fields)).toEqual([["parts[0].quantity"]]);
  });
});
