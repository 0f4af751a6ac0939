import { describe, expect, it } from "vitest";
import cases from "./rectangleProjectChecks.cases.json";
import { indexProblems, obeysNameRule, problemsOf, readerDouble, rectangleEditorProblems, rectangleProjectProblems, type ProjectProblem } from "./projectCheck";
import { rectangleSampleProject, deepCopy } from "./samples";
import type { NestingProjectWire } from "../transport/records";

// Sets "parts[1].width" (or a whole list) on a copy of the base project.
function withChanges(base: unknown, changes: Record<string, unknown>): NestingProjectWire {
  const project = deepCopy(base) as Record<string, unknown>;
  for (const [path, value] of Object.entries(changes)) {
    const keys = path.split(/[.[\]]+/).filter((key) => key !== "");
    let target = project as Record<string, unknown>;
    for (const key of keys.slice(0, -1)) target = target[key] as Record<string, unknown>;
    target[keys[keys.length - 1] as string] = value;
  }
  return project as unknown as NestingProjectWire;
}

describe("rectangle project check", () => {
  // The same table is read by the service's tests (its reader and save checks).
  it.each(cases.cases.map((entry) => [entry.name, entry] as const))("%s", (_name, entry) => {
    const project = withChanges(cases.base, entry.set as Record<string, unknown>);
    expect(rectangleProjectProblems(project)).toEqual(entry.problems);
  });

  it("finds the sample order ready", () => {
    expect(rectangleProjectProblems(deepCopy(rectangleSampleProject))).toEqual([]);
  });

  it("prints floating-point numbers as the reader does", () => {
    const shown: Array<[number, string]> = [
      [12.7, "12.7"],
      [0.5, "0.5"],
      [-1.5, "-1.5"],
      [1e20, "1e20"],
      [1e30, "1e30"],
      [2 ** 64, "1.8446744073709552e19"],
      [0.00001, "0.00001"],
      [0.000001, "1e-6"],
      [0.0001, "0.0001"],
      [1234567890123456.5, "1234567890123456.5"],
    ];
    for (const [value, text] of shown) expect(readerDouble(value), String(value)).toBe(text);
  });

  it("refuses integers the page cannot hold exactly, which the service would take", () => {
    const project = withChanges(rectangleSampleProject, { "parts[2].width": 2 ** 53 + 2, kerf: 2 ** 60 });
    expect(rectangleProjectProblems(project)).toEqual<ProjectProblem[]>([
      { message: "Invalid project field kerf: expected a safe integer.", fields: ["kerf"] },
      { message: "Invalid project field parts[2].width: expected a safe integer.", fields: ["parts[2].width"] },
    ]);
  });

  // The page's number rule, which comes before the service's problems: fields the editor shows, beyond the part sizes.
  const SAFE = "9007199254740991";
  const numberCases: Array<[string, Record<string, unknown>, ProjectProblem[]]> = [
    ["a fractional kerf", { kerf: 0.5 }, [{ message: `Kerf must be a whole number from 0 to ${SAFE}`, fields: ["kerf"] }]],
    [
      "two broken margins of one sheet",
      { "stock[0].margins.left": -1, "stock[0].margins.top": 2.5 },
      [{ message: `Margins of stock sheet-2440x1220 must be whole numbers from 0 to ${SAFE}`, fields: ["stock[0].margins.left", "stock[0].margins.top"] }],
    ],
    ["a cost beyond the safe range", { "stock[0].cost_micros": 1e25 }, [{ message: "Cost of stock sheet-2440x1220 must be from 0 to 9007199254 cost units", fields: ["stock[0].cost_micros"] }]],
    ["a sheet quantity above u32", { "stock[0].available_quantity": 2 ** 32 }, [{ message: "Quantity of stock sheet-2440x1220 must be a whole number from 0 to 4294967295", fields: ["stock[0].available_quantity"] }]],
    ["a pierce time of 1e20", { "machine.pierce_time_ms": 1e20 }, [{ message: `Pierce time must be a whole number from 0 to ${SAFE}`, fields: ["machine.pierce_time_ms"] }]],
    ["unlimited sheets and no cut speed", { "stock[0].available_quantity": null, "machine.cut_speed_units_per_minute": null }, []],
  ];

  it.each(numberCases)("names the field of %s", (_name, changes, problems) => {
    expect(rectangleEditorProblems(withChanges(rectangleSampleProject, changes))).toEqual(problems);
  });

  it("shows the service's problems once every number obeys the page's rule", () => {
    const project = withChanges(rectangleSampleProject, { "parts[1].width": 5000 });
    expect(rectangleEditorProblems(project)).toEqual(rectangleProjectProblems(project));
    expect(rectangleEditorProblems(project)).toHaveLength(1);
  });

  it("counts a name in characters, not in UTF-16 units", () => {
    expect(obeysNameRule("😀".repeat(120))).toBe(true);
    expect(obeysNameRule("😀".repeat(121))).toBe(false);
    expect(obeysNameRule(" \u0085 ")).toBe(false);
  });

  it("gives the problems of one field or of everything inside it", () => {
    const project = withChanges(rectangleSampleProject, { "parts[1].width": 5000, "parts[2].quantity": 0 });
    const problems = rectangleProjectProblems(project);
    expect(problemsOf(problems, "parts[1].width").map((p) => p.message)).toEqual(["part shelf cannot fit any available stock sheet"]);
    expect(problemsOf(problems, "parts[2]").map((p) => p.message)).toEqual(["part brace must have a positive quantity"]);
    expect(problemsOf(problems, "parts[1].quantity")).toEqual([]);
  });
});

describe("problem index", () => {
  it("finds a problem under its fields and every entry around them, once", () => {
    const problems: ProjectProblem[] = [
      { message: "a", fields: ["parts[1].width", "parts[1].height"] },
      { message: "b", fields: ["parts"] },
      { message: "c", fields: ["stock[0].margins.left", "stock[0].margins.right"] },
    ];
    const index = indexProblems(problems);
    expect(index.within("parts[1]").map((p) => p.message)).toEqual(["a"]);
    expect(index.within("parts").map((p) => p.message)).toEqual(["a", "b"]);
    expect(index.at("parts").map((p) => p.message)).toEqual(["b"]);
    expect(index.at("parts[1].height").map((p) => p.message)).toEqual(["a"]);
    expect(index.within("parts[10]")).toEqual([]);
    expect(index.within("stock[0].margins").map((p) => p.message)).toEqual(["c"]);
    expect(index.within("stock[0]").map((p) => p.message)).toEqual(["c"]);
  });
});
