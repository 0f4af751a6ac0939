import { describe, expect, it } from "vitest";
import { polygonServiceProblems } from "./polygonProjectCheck";
import { checkPolygonProject } from "./documents";
import { deepCopy, polygonSampleProject } from "./samples";
import type { IrregularNestingProject } from "../transport/records";

// One 300 × 100 rectangle as a polygon on one 250 × 400 sheet without margins
// or clearance: it fits only when turned by a quarter.
function order(change: (project: IrregularNestingProject) => void = () => {}): IrregularNestingProject {
  const project = deepCopy(polygonSampleProject);
  project.item_boundary_clearance = 0;
  project.stock = [{ ...project.stock[0]!, id: "s", width: 250, height: 400, margins: { left: 0, right: 0, top: 0, bottom: 0 } }];
  project.parts = [
    {
      ...project.parts[0]!,
      id: "bar",
      geometry: { kind: "polygon", outer: [{ x: 0, y: 0 }, { x: 300, y: 0 }, { x: 300, y: 100 }, { x: 0, y: 100 }], holes: [] },
      allowed_orientations: [{ id: 0, angle_mdeg: 0 }, { id: 1, angle_mdeg: 90_000 }],
    },
  ];
  change(project);
  return project;
}

const NO_FIT = "part bar cannot fit any compatible stock sheet in an allowed orientation";

describe("the service's polygon check in the page", () => {
  it.each<[string, (project: IrregularNestingProject) => void, string[]]>([
    ["fits through its quarter turn", () => {}, []],
    ["only 0° and 180° allowed", (p) => (p.parts[0]!.allowed_orientations = [{ id: 0, angle_mdeg: 0 }, { id: 1, angle_mdeg: 180_000 }]), [NO_FIT]],
    ["larger than every sheet", (p) => (p.parts[0]!.geometry = { kind: "polygon", outer: [{ x: 0, y: 0 }, { x: 900, y: 0 }, { x: 0, y: 900 }], holes: [] }), [NO_FIT]],
    ["touching the usable border fits", (p) => (p.stock[0]!.width = 100), []],
    ["a margin takes the room", (p) => ((p.stock[0]!.width = 100), (p.stock[0]!.margins = { left: 1, right: 0, top: 0, bottom: 0 })), [NO_FIT]],
    ["the boundary clearance counts twice", (p) => ((p.stock[0]!.width = 110), (p.item_boundary_clearance = 5)), []],
    ["the boundary clearance counts twice, one too many", (p) => ((p.stock[0]!.width = 109), (p.item_boundary_clearance = 5)), [NO_FIT]],
    ["another material", (p) => ((p.parts[0]!.material_id = "steel"), (p.stock[0]!.material_id = "oak")), [NO_FIT]],
    ["a sheet type that is sold out", (p) => p.stock.push({ ...p.stock[0]!, id: "big", width: 5000, height: 5000, available_quantity: 0 }), ["stock big has zero available quantity"]],
    // Turned by 90°, a part's grain along its width lies along the sheet's height.
    ["grain that holds only unturned", (p) => ((p.parts[0]!.grain_direction = "along_width"), (p.stock[0]!.grain_direction = "along_width")), [NO_FIT]],
    ["grain that holds when turned", (p) => ((p.parts[0]!.grain_direction = "along_width"), (p.stock[0]!.grain_direction = "along_height")), []],
    [
      "orientations that are not distinct quarter turns, and no fit test",
      (p) => (p.parts[0]!.allowed_orientations = [{ id: 1, angle_mdeg: 0 }, { id: 1, angle_mdeg: 0 }, { id: 2, angle_mdeg: 45_000 }]),
      ["part bar repeats orientation id 1", "part bar repeats orientation angle 0", "part bar uses unsupported orientation angle 45000 millidegrees"],
    ],
    ["a kerf beyond the geometry limit", (p) => (p.kerf = 1_000_000_001), ["kerf 1000000001 exceeds the safe geometry limit 1000000000"]],
    ["a repeated part id", (p) => p.parts.push({ ...p.parts[0]! }), ["duplicate part type id: bar"]],
  ])("%s", (_name, change, expected) => {
    expect(polygonServiceProblems(order(change))).toEqual(expected);
  });

  it("comes after the workspace's own rules, and the sample order is ready", () => {
    expect(checkPolygonProject(deepCopy(polygonSampleProject))).toBeNull();
    expect(checkPolygonProject(order((p) => (p.stock[0]!.height = 200)))).toBe(NO_FIT);
    expect(checkPolygonProject(order((p) => ((p.stock[0]!.height = 200), (p.parts[0]!.geometry.kind === "polygon" && (p.parts[0]!.geometry.holes = [[{ x: 1, y: 1 }]])))))).toBe(
      "Part bar contains holes, which are retained by the schema but not supported by this solver slice",
    );
  });
});
