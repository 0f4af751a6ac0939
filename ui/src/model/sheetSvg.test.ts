// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { exportPartColor, partColor, renderSheetSvg } from "./sheetSvg";
import type { SheetLayout } from "../transport/records";

describe("part colours", () => {
  it("hash the id into the screen and export palettes", () => {
    expect(partColor("a")).toBe("#45c8d1");
    expect(exportPartColor("a")).toBe("#f4a641");
    expect(partColor("")).toBe("#39d7a5");
    expect(exportPartColor("")).toBe("#32d5a4");
  });
});

describe("renderSheetSvg", () => {
  const sheet: SheetLayout = {
    sheet_index: 0,
    stock_type_id: "s",
    width: 100,
    height: 50,
    placements: [
      { part_instance_id: "a#1", part_type_id: "a", label: 'A & "B"', x: 0, y: 0, width: 40, height: 50, rotated: false },
      { part_instance_id: "b#1", part_type_id: "b", label: "", x: 41, y: 0, width: 20, height: 10, rotated: true },
    ],
  };

  it("writes the exact file text", () => {
    const plan = { sheet_index: 0, guillotine_feasible: true, cuts: [{ sequence: 0, axis: "vertical" as const, position: 40, span_start: 0, span_end: 50 }, { sequence: 1, axis: "horizontal" as const, position: 10, span_start: 41, span_end: 100 }] };
    expect(renderSheetSvg(sheet, "maxrects_bssf, sheet 1", plan)).toBe(
      [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" width="100" height="50" role="img" aria-label="maxrects_bssf, sheet 1">',
        "  <title>maxrects_bssf, sheet 1</title>",
        '  <rect width="100" height="50" fill="#121d1a" stroke="#70817b" stroke-width="2" />',
        '  <g aria-label="A &amp; &quot;B&quot;">',
        '    <rect x="0" y="0" width="40" height="50" fill="#f4a641" fill-opacity="0.78" stroke="#07100e" stroke-width="1" />',
        "  </g>",
        '  <g aria-label="b">',
        '    <rect x="41" y="0" width="20" height="10" fill="#60a5fa" fill-opacity="0.78" stroke="#07100e" stroke-width="1" />',
        "  </g>",
        '  <line x1="40" y1="0" x2="40" y2="50" stroke="#fff3c2" stroke-width="1.5" stroke-dasharray="7 5"/>',
        '  <line x1="41" y1="10" x2="100" y2="10" stroke="#fff3c2" stroke-width="1.5" stroke-dasharray="7 5"/>',
        "</svg>",
      ].join("\n"),
    );
  });

  it("draws no lines without a plan and escapes the title", () => {
    const text = renderSheetSvg({ ...sheet, placements: [] }, "<x>'", null);
    expect(text).not.toContain("<line");
    expect(text).toContain("<title>&lt;x&gt;&apos;</title>");
  });

  it("leaves out of labels the characters no XML file may hold, so the file still parses", () => {
    const label = "\u0001ctrl\u0007 A\tB \uD800x \uD83D\uDE00 \uFFFF";
    const text = renderSheetSvg({ ...sheet, placements: [{ ...sheet.placements[0]!, label }] }, "t\u000Bitle", null);
    const parsed = new DOMParser().parseFromString(text, "image/svg+xml");
    expect(parsed.getElementsByTagName("parsererror")).toHaveLength(0);
    expect(parsed.querySelector("g")?.getAttribute("aria-label")).toBe("ctrl A B x \uD83D\uDE00 "); // a tab in an attribute reads as a blank
    expect(parsed.querySelector("title")?.textContent).toBe("title");
  });
});

describe("download names", () => {
  it("offers an id with slashes whole, each slash as an underscore", async () => {
    const { downloadText } = await import("./download");
    const names: string[] = [];
    const click = HTMLAnchorElement.prototype.click;
    const { createObjectURL, revokeObjectURL } = URL;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      names.push(this.download);
    };
    URL.createObjectURL = () => "blob:test";
    URL.revokeObjectURL = () => undefined;
    try {
      downloadText("Paleta 12/2026-plan.svg", "<svg/>", "image/svg+xml");
      downloadText("../a\\b/c.json", "{}", "application/json", false);
    } finally {
      HTMLAnchorElement.prototype.click = click;
      URL.createObjectURL = createObjectURL;
      URL.revokeObjectURL = revokeObjectURL;
    }
    expect(names).toEqual(["Paleta 12_2026-plan.svg", ".._a_b_c.json"]);
  });

  it("names sheet files by project, decoder and sheet number, and results by project, profile and seed", async () => {
    const { sheetSvgName, defaultJsonName } = await import("./download");
    const sheet = { sheet_index: 2, stock_type_id: "s", width: 1, height: 1, placements: [] };
    expect(sheetSvgName({ project_id: "order", decoder: "maxrects_bssf" }, sheet)).toBe("order-maxrects_bssf-sheet-3.svg");
    expect(defaultJsonName({ project_id: "order", profile: "quick", seed: 2026 })).toBe("order-quick-2026.json");
  });

  it("shortens a long project id, never the sheet number or the extension, within the saved name's byte limit", async () => {
    const { sheetSvgName, defaultJsonName, MAX_FILE_NAME_BYTES } = await import("./download");
    const { polygonSheetSvgName } = await import("./polygons");
    const bytes = (text: string) => new TextEncoder().encode(text).length;
    const wellFormed = (text: string) => new TextDecoder().decode(new TextEncoder().encode(text)) === text;
    const decoder = "refined_quick+packingsolver_native_geometry";
    const ids = [
      "customer-4711-kitchen-cabinets-oak-veneer-batch-2026-week-51-rev-b",
      "customer-4711-kitchen-cabinets-oak-veneer-batch-2026-week-51-revision-b-final",
      "x".repeat(63),
      "x".repeat(64),
      "x".repeat(300),
      "zákazka-čerešňová-kuchyňa-".repeat(6),
      "名前".repeat(30),
      "a😀".repeat(40),
      "😀".repeat(40),
    ];
    for (const id of ids) {
      for (const name of [sheetSvgName, polygonSheetSvgName]) {
        const names = [0, 1, 9].map((sheet_index) => name({ project_id: id, decoder }, { sheet_index }));
        names.forEach((file, position) => {
          const tail = `-${decoder}-sheet-${[1, 2, 10][position]}.svg`;
          expect(file.endsWith(tail), file).toBe(true);
          expect(id.startsWith(file.slice(0, -tail.length)), file).toBe(true);
          expect(bytes(file), file).toBeLessThanOrEqual(MAX_FILE_NAME_BYTES);
          expect(wellFormed(file), file).toBe(true);
        });
        expect(new Set(names).size).toBe(names.length);
      }
      const json = defaultJsonName({ project_id: id, profile: "strong", seed: 4294967295 });
      expect(json.endsWith("-strong-4294967295.json"), json).toBe(true);
      expect(bytes(json), json).toBeLessThanOrEqual(MAX_FILE_NAME_BYTES);
      expect(wellFormed(json), json).toBe(true);
    }
    // A name that just fits keeps its whole id; one byte more costs the id's last letter.
    expect(sheetSvgName({ project_id: "x".repeat(63), decoder }, { sheet_index: 11 })).toBe(`${"x".repeat(63)}-${decoder}-sheet-12.svg`);
    expect(sheetSvgName({ project_id: "x".repeat(64), decoder }, { sheet_index: 11 })).toBe(`${"x".repeat(63)}-${decoder}-sheet-12.svg`);
    // A two-byte letter that would cross the limit is left out whole.
    expect(sheetSvgName({ project_id: `${"x".repeat(62)}č`, decoder }, { sheet_index: 11 })).toBe(`${"x".repeat(62)}-${decoder}-sheet-12.svg`);
  });
});
