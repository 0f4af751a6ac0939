import { describe, expect, it } from "vitest";
import type { IrregularPartType, IrregularSheetLayout } from "../transport/records";
import {
  allQuarterTurns,
  halveDecimalText,
  importedPartId,
  missingPolygonBaseline,
  partsFromContours,
  polygonNumberEntry,
  polygonPathData,
  polygonQuantityEntry,
  quarterTurnOrientations,
  renderPolygonSheetSvg,
  scaleEntry,
  searchSummary,
} from "./polygons";
import { polygonSampleProject } from "./samples";

const square = (outer: { x: number; y: number }[], orientations = allQuarterTurns(), holes: { x: number; y: number }[][] = []): IrregularPartType => ({
  id: "p",
  material_id: null,
  label: "P",
  geometry: { kind: "polygon", outer, holes },
  allowed_orientations: orientations,
  quantity: 1,
  grain_direction: "none",
  order_id: null,
});

describe("importedPartId", () => {
  it.each([
    ["  Bracket #1 ", [], "Bracket-1"],
    ["Bracket-1", ["Bracket-1"], "Bracket-1-2"],
    ["Bracket #1", ["Bracket-1", "Bracket-1-2"], "Bracket-1-3"],
    ["###", [], "imported-contour"],
    ["", ["imported-contour"], "imported-contour-2"],
    ["--part.A_1--", [], "part.A_1"],
    ["díl š", [], "d-l"],
  ])("%j with %j taken gives %s", (source, taken, expected) => {
    expect(importedPartId(source, new Set(taken))).toBe(expected);
  });

  it("numbers contours that share a base id in the answer's order and labels them by their source id", () => {
    const outer = [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 0, y: 1 }];
    const parts = partsFromContours(
      [
        { source_id: "##", outer, warnings: [] },
        { source_id: "#", outer, warnings: [] },
        { source_id: "Bracket #1", outer, warnings: [] },
      ],
      [{ id: "Bracket-1" }],
    );
    expect(parts.map((part) => [part.id, part.label])).toEqual([
      ["imported-contour", "##"],
      ["imported-contour-2", "#"],
      ["Bracket-1-2", "Bracket #1"],
    ]);
    expect(parts[0]).toMatchObject({ quantity: 1, material_id: null, order_id: null, grain_direction: "none", allowed_orientations: allQuarterTurns() });
  });
});

describe("halveDecimalText", () => {
  it.each([
    ["7", "3.5"],
    ["1", "0.5"],
    ["0", "0"],
    ["12345", "6172.5"],
    ["000846", "423"],
    ["340282366920938463463374607431768211455", "170141183460469231731687303715884105727.5"],
    ["12.5", "12.5"],
    ["", ""],
  ])("%s halves to %s", (text, expected) => {
    expect(halveDecimalText(text)).toBe(expected);
  });
});

describe("polygonPathData", () => {
  const triangle = [{ x: 10, y: 20 }, { x: 40, y: 20 }, { x: 10, y: 60 }];
  it.each([
    [0, "M 100 200 L 130 200 L 100 240 Z"],
    [1, "M 100 200 L 100 230 L 60 200 Z"],
    [2, "M 100 200 L 70 200 L 100 160 Z"],
    [3, "M 100 200 L 100 170 L 140 200 Z"],
    [9, "M 100 200 L 130 200 L 100 240 Z"],
  ])("orientation %i: normalised, turned and translated", (orientation, expected) => {
    expect(polygonPathData(square(triangle), { orientation_id: orientation, translation: { x: 100, y: 200 } })).toBe(expected);
  });

  it("drops repeated and closing points and writes holes as further rings", () => {
    const closed = [{ x: 0, y: 0 }, { x: 0, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 4 }, { x: 0, y: 4 }, { x: 0, y: 0 }];
    const open = [{ x: 0, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 4 }, { x: 0, y: 4 }];
    const placement = { orientation_id: 0, translation: { x: 1, y: 1 } };
    expect(polygonPathData(square(closed), placement)).toBe(polygonPathData(square(open), placement));
    const holed = square(open, allQuarterTurns(), [[{ x: 1, y: 1 }, { x: 2, y: 1 }, { x: 2, y: 2 }]]);
    expect(polygonPathData(holed, placement)).toBe("M 1 1 L 5 1 L 5 5 L 1 5 Z M 2 2 L 3 2 L 3 3 Z");
  });

  it("draws nothing for a part that is not a polygon", () => {
    const part = { ...square([]), geometry: { kind: "rectangle" as const, width: 3, height: 4 } };
    expect(polygonPathData(part, { orientation_id: 0, translation: { x: 0, y: 0 } })).toBe("");
  });
});

describe("orientation and number rules", () => {
  it("keeps the ticked quarter turns in ascending order with ids from 0", () => {
    expect(quarterTurnOrientations([90_000, 270_000, 180_000])).toEqual([
      { id: 0, angle_mdeg: 90_000 },
      { id: 1, angle_mdeg: 180_000 },
      { id: 2, angle_mdeg: 270_000 },
    ]);
    // 45° from a document is dropped at the first change.
    expect(quarterTurnOrientations([0, 45_000, 90_000])).toEqual([
      { id: 0, angle_mdeg: 0 },
      { id: 1, angle_mdeg: 90_000 },
    ]);
  });

  // A quantity is read as typed, for the part cards' rule to name it.
  it.each([
    ["-3", 0, -3],
    ["2.5", 0, 2.5],
    ["", 0, Number.NaN],
    ["7", 7, 7],
    ["5000000000", 5_000_000_000, 5_000_000_000],
    ["1e300", 0, 1e300],
  ])("%j reads %i as a length and %d as a quantity", (text, length, quantity) => {
    expect(polygonNumberEntry(text)).toBe(length);
    expect(polygonQuantityEntry(text)).toBe(quantity);
  });

  it("reads a scale as a safe integer of at least 1", () => {
    expect([scaleEntry("0"), scaleEntry("-4"), scaleEntry("2.5"), scaleEntry("25")]).toEqual([1, 1, 1, 25]);
  });
});

describe("search summary", () => {
  const base = { search_status: "best_known", search_diagnostics: { equivalent_state_collapses: 4 } };
  it("names an external run's cap or its profile budget", () => {
    const run = (seconds: number) => ({ ...base, packing_solver: { time_limit_seconds: seconds, snapped_coordinate_count: 2 } });
    expect(searchSummary(run(0) as never, "packing_solver").status).toBe("External · profile budget");
    expect(searchSummary(run(30) as never, "packing_solver")).toEqual({ status: "External · 30s cap", label: "Integer snaps", value: "2" });
    expect(searchSummary({ ...base, search_status: "certified_primary_and_waste" } as never, "refined").status).toBe("Certified waste optimum");
  });
});

describe("missingPolygonBaseline", () => {
  const layout = polygonSampleProject as never;
  it.each([
    ["a stored baseline", { baseline: layout, cancelled: false }, "baseline", null],
    ["another view", { baseline: null, cancelled: false }, "refined", null],
    ["the time limit", { baseline: null, cancelled: false }, "baseline", "No baseline layout: the contact decoder did not finish within the time limit."],
    ["a reply without the flag", { baseline: null }, "baseline", "No baseline layout: the contact decoder did not finish within the time limit."],
    ["a stop", { baseline: null, cancelled: true }, "baseline", "No baseline layout: the calculation was stopped before the contact decoder finished."],
  ])("says the reason for %s", (_, result, algorithm, text) => {
    expect(missingPolygonBaseline(result, algorithm)).toBe(text);
  });
});

describe("renderPolygonSheetSvg", () => {
  const sheet: IrregularSheetLayout = {
    sheet_index: 1,
    stock_type_id: "polygon-sheet",
    width: 800,
    height: 500,
    placements: [
      { part_instance_id: "l-profile#1", part_type_id: "l-profile", orientation_id: 0, translation: { x: 10, y: 10 } },
      { part_instance_id: "gone#1", part_type_id: "gone", orientation_id: 0, translation: { x: 0, y: 0 } },
    ],
  };
  it("writes one element a line, a line of two spaces for a missing offcut and a missing part", () => {
    const text = renderPolygonSheetSvg(polygonSampleProject, { decoder: "contact<&>" }, sheet, null);
    const lines = text.split("\n");
    expect(lines[0]).toBe('<?xml version="1.0" encoding="UTF-8"?>');
    expect(lines[2]).toBe("  <title>contact&lt;&amp;&gt;, sheet 2</title>");
    expect(lines[4]).toBe("  ");
    expect(lines[5]).toBe(
      '  <path data-part-instance="l-profile#1" d="M 10 10 L 190 10 L 190 60 L 80 60 L 80 160 L 10 160 Z" fill="#39d7a5" fill-opacity="0.8" fill-rule="evenodd" stroke="#07100e" stroke-width="1"/>',
    );
    expect(lines[6]).toBe("  ");
    expect(lines.slice(7)).toEqual(["</svg>", ""]);
  });

  it("draws the offcut of this sheet", () => {
    const waste = {
      largest_reusable_rect_sheet_index: 1,
      largest_reusable_rect_x: 200,
      largest_reusable_rect_y: 0,
      largest_reusable_rect_width: 600,
      largest_reusable_rect_height: 500,
      reusable_area_score_twice: "0",
      fragmented_waste_area_twice: "0",
    };
    const text = renderPolygonSheetSvg(polygonSampleProject, { decoder: "d" }, sheet, { waste });
    expect(text.split("\n")[4]).toContain('<rect x="200" y="0" width="600" height="500" fill="#39d7a5" fill-opacity="0.08"');
  });
});
