import { afterEach, describe, expect, it } from "vitest";
import { setLanguage, translateMessage } from "../i18n/i18n";
import { checkBoxProject, checkPolygonProject, readPolygonDocument, readProjectDocument } from "./documents";
import { boxSampleProject, deepCopy, rectangleSampleProject } from "./samples";

const polygonProject = () => ({
  schema_version: 2,
  problem_family: "sheet_2d",
  geometry_mode: "irregular",
  geometry_version: 1,
  id: "poly",
  unit: "mm",
  kerf: 0,
  item_item_clearance: 0,
  item_boundary_clearance: 0,
  minimum_reusable_width: 50,
  minimum_reusable_height: 40,
  machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
  imports: [],
  random_factory: null,
  stock: [{ id: "s", material_id: null, width: 100, height: 100, available_quantity: null, cost_micros: 0, margins: { left: 0, right: 0, top: 0, bottom: 0 }, grain_direction: "none", source_remnant_id: null }],
  parts: [
    {
      id: "p",
      material_id: null,
      label: "P",
      geometry: { kind: "polygon", outer: [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 0, y: 10 }], holes: [] },
      allowed_orientations: [{ id: 0, angle_mdeg: 0 }],
      quantity: 1,
      order_id: null,
      grain_direction: "none",
    },
  ],
});

const fieldMessage = (path: string, expected: string) => `Invalid project field ${path}: expected ${expected}.`;

describe("readProjectDocument", () => {
  it("reads the rectangle sample from text and fills missing optional fields", () => {
    const document = deepCopy(rectangleSampleProject) as unknown as Record<string, unknown>;
    const stock = (document.stock as Record<string, unknown>[])[0]!;
    delete stock.material_id;
    delete stock.grain_direction;
    const read = readProjectDocument("rectangles", JSON.stringify(document));
    expect(read.stock[0]).toMatchObject({ material_id: null, grain_direction: "none", source_remnant_id: null });
  });

  it.each([
    ["unit", (d: Record<string, unknown>) => (d.unit = "cm"), fieldMessage("unit", "mm, um or in-1000")],
    ["machine", (d: Record<string, unknown>) => delete d.machine, fieldMessage("machine", "an object")],
    ["margins", (d: Record<string, unknown>) => ((d.stock as Record<string, Record<string, unknown>>[])[0]!.margins!.left = 1.5), fieldMessage("stock[0].margins.left", "a safe integer")],
    ["rotation", (d: Record<string, unknown>) => ((d.parts as Record<string, unknown>[])[2]!.rotation_allowed = "yes"), fieldMessage("parts[2].rotation_allowed", "true or false")],
    ["parts array", (d: Record<string, unknown>) => (d.parts = {}), fieldMessage("parts", "an array")],
  ])("rejects a bad %s field with its path", (_name, spoil, message) => {
    const document = deepCopy(rectangleSampleProject) as unknown as Record<string, unknown>;
    spoil(document);
    expect(() => readProjectDocument("rectangles", document)).toThrow(message);
  });

  const RECTANGLE_SCHEMA = fieldMessage("schema", "sheet_2d / rectangular / version 2");
  it.each<[string, Record<string, unknown>, string | null]>([
    ["no header", {}, null],
    ["the full header", { schema_version: 2, problem_family: "sheet_2d", geometry_mode: "rectangular" }, null],
    ["only a version", { schema_version: 2 }, null],
    ["only a family", { problem_family: "sheet_2d" }, null],
    ["only a mode", { geometry_mode: "rectangular" }, null],
    ["the box family", { schema_version: 2, problem_family: "box_3d", geometry_mode: "rectangular" }, RECTANGLE_SCHEMA],
    ["the box family alone", { problem_family: "box_3d" }, RECTANGLE_SCHEMA],
    ["schema 9", { schema_version: 9, problem_family: "sheet_2d", geometry_mode: "rectangular" }, RECTANGLE_SCHEMA],
    ["schema 9 alone", { schema_version: 9 }, RECTANGLE_SCHEMA],
    ["schema as text", { schema_version: "2" }, RECTANGLE_SCHEMA],
    ["the polygon mode", { schema_version: 2, problem_family: "sheet_2d", geometry_mode: "irregular" }, RECTANGLE_SCHEMA],
    ["the polygon mode alone", { geometry_mode: "irregular" }, RECTANGLE_SCHEMA],
    ["a null family", { problem_family: null }, RECTANGLE_SCHEMA],
  ])("rectangle document with %s", (_name, header, message) => {
    const document = { ...header, ...deepCopy(rectangleSampleProject) };
    const text = JSON.stringify(document);
    if (message === null) {
      expect(readProjectDocument("rectangles", text)).toMatchObject({ id: "sample-order", parts: rectangleSampleProject.parts });
    } else {
      expect(() => readProjectDocument("rectangles", text)).toThrow(message);
      expect(() => readProjectDocument("rectangles", document)).toThrow(message);
    }
  });

  it("passes the JSON parser's message on inside its own sentence and rejects arrays", () => {
    expect(() => readProjectDocument("rectangles", "{")).toThrow(/^Invalid project JSON: \S/);
    expect(() => readProjectDocument("boxes", '{"id": "cut-off')).toThrow(/^Invalid project JSON: \S/);
    expect(() => readProjectDocument("rectangles", "[]")).toThrow(fieldMessage("project", "an object"));
  });

  it("reads polygon documents, keeping the reusable minimums the user entered", () => {
    const read = readProjectDocument("polygons", polygonProject());
    expect([read.minimum_reusable_width, read.minimum_reusable_height]).toEqual([50, 40]);
    // A document without minimums keeps those of the edited project, else 0.
    const bare: Record<string, unknown> = polygonProject();
    delete bare.minimum_reusable_width;
    delete bare.minimum_reusable_height;
    const kept = readPolygonDocument(bare, { minimum_reusable_width: 120, minimum_reusable_height: 80 });
    expect([kept.minimum_reusable_width, kept.minimum_reusable_height]).toEqual([120, 80]);
    expect(readProjectDocument("polygons", bare).minimum_reusable_width).toBe(0);
    expect(() => readProjectDocument("polygons", { ...polygonProject(), minimum_reusable_width: 1.5 })).toThrow(fieldMessage("project.minimum_reusable_width", "a safe integer"));
    const rectanglePart = polygonProject();
    rectanglePart.parts[0]!.geometry = { kind: "rectangle" } as never;
    expect(() => readProjectDocument("polygons", rectanglePart)).toThrow(fieldMessage("parts[0].geometry.kind", "polygon"));
    const schema = { ...polygonProject(), schema_version: 1 };
    expect(() => readProjectDocument("polygons", schema)).toThrow(fieldMessage("schema", "sheet_2d / irregular / version 2"));
  });

  it("accepts a box document with empty lists and keeps them empty", () => {
    const empty = { ...deepCopy(boxSampleProject), items: [], containers: [] };
    expect(readProjectDocument("boxes", empty)).toEqual(empty);
    expect(checkBoxProject(empty)).toBe("Add 1–128 box types and 1–16 container types.");
  });
});

describe("reader failures in Slovak", () => {
  afterEach(() => setLanguage("en"));
  const failure = (read: () => unknown): string => {
    try {
      read();
    } catch (error) {
      return (error as Error).message;
    }
    throw new Error("the document was read");
  };
  const rectangle = (spoil: (d: Record<string, unknown>) => unknown) => () => {
    const document = deepCopy(rectangleSampleProject) as unknown as Record<string, unknown>;
    spoil(document);
    return readProjectDocument("rectangles", document);
  };
  it.each<[string, () => unknown, string]>([
    ["a list", () => readProjectDocument("boxes", "[]"), "Neplatné pole projektu project: očakáva sa objekt."],
    ["a numeric id", () => readProjectDocument("boxes", { id: 1, unit: "mm" }), "Neplatné pole projektu id: očakáva sa text."],
    ["no items", () => readProjectDocument("boxes", { id: "b", unit: "mm" }), "Neplatné pole projektu items: očakáva sa zoznam."],
    ["a text flag", rectangle((d) => ((d.parts as Record<string, unknown>[])[0]!.rotation_allowed = "yes")), "Neplatné pole projektu parts[0].rotation_allowed: očakáva sa true alebo false."],
    ["a fractional width", rectangle((d) => ((d.parts as Record<string, unknown>[])[0]!.width = 1.5)), "Neplatné pole projektu parts[0].width: očakáva sa bezpečné celé číslo."],
    ["centimetres", rectangle((d) => (d.unit = "cm")), "Neplatné pole projektu unit: očakáva sa mm, um alebo in-1000."],
    ["the polygon mode", rectangle((d) => (d.geometry_mode = "irregular")), "Neplatné pole projektu schema: očakáva sa sheet_2d / rectangular / verzia 2."],
    ["a rectangle geometry", () => readProjectDocument("polygons", { ...polygonProject(), parts: [{ ...polygonProject().parts[0], geometry: { kind: "rectangle" } }] }), "Neplatné pole projektu parts[0].geometry.kind: očakáva sa polygon."],
    ["schema 1", () => readProjectDocument("polygons", { ...polygonProject(), schema_version: 1 }), "Neplatné pole projektu schema: očakáva sa sheet_2d / irregular / verzia 2."],
  ])("%s reads fully in Slovak", (_name, read, slovak) => {
    const message = failure(read);
    setLanguage("sk");
    expect(translateMessage(message)).toBe(slovak);
  });

  it("a cut-off file names the project JSON and keeps the parser's message", () => {
    const message = failure(() => readProjectDocument("rectangles", '{"id": "cut-off'));
    setLanguage("sk");
    expect(translateMessage(message)).toBe(`Neplatný JSON projektu: ${message.slice("Invalid project JSON: ".length)}`);
  });
});

describe("checkPolygonProject", () => {
  it("names the part, or says it has no id", () => {
    expect(checkPolygonProject(polygonProject())).toBeNull();
    const holes = polygonProject();
    holes.parts[0]!.geometry.holes = [[{ x: 1, y: 1 }]] as never;
    expect(checkPolygonProject(holes)).toBe("Part p contains holes, which are retained by the schema but not supported by this solver slice");
    const guillotine = polygonProject();
    guillotine.machine.require_guillotine = true;
    expect(checkPolygonProject(guillotine)).toBe("Guillotine and common-line policies are not supported for irregular projects");
  });
});

describe("checkBoxProject", () => {
  const box = () => deepCopy(boxSampleProject) as Record<string, unknown> & typeof boxSampleProject;
  it.each([
    ["the sample", () => box(), null],
    ["support none with extras", () => ({ ...box(), support: { mode: "none", minimum_area_percent: 60 } }), "No-support mode does not accept extra parameters."],
    ["partial 49", () => ({ ...box(), support: { mode: "partial_base", minimum_area_percent: 49 } }), "Minimum supported base area must be an integer from 50 to 100%."],
    ["partial 80.5", () => ({ ...box(), support: { mode: "partial_base", minimum_area_percent: 80.5 } }), "Minimum supported base area must be an integer from 50 to 100%."],
    ["96-byte id", () => ({ ...box(), id: "a".repeat(96) }), null],
    ["97-byte id", () => ({ ...box(), id: "a".repeat(97) }), "Enter a project ID of 1–96 bytes."],
    ["33 three-byte characters", () => ({ ...box(), id: "€".repeat(33) }), "Enter a project ID of 1–96 bytes."],
    ["a container named like a box", () => { const p = box(); p.containers[0]!.id = "large"; return p; }, null],
    ["two boxes with one id", () => { const p = box(); p.items[1]!.id = "large"; return p; }, "Box IDs must be unique; labels must be printable and at most 256 bytes."],
    ["a box with an extra key", () => { const p = box(); (p.items[0] as Record<string, unknown>).stack = 1; return p; }, "Unsupported box constraints. Stack strength and unloading are not available in this mode."],
    ["a free container", () => { const p = box(); p.containers[0]!.cost_micros = 0; return p; }, "Check dimensions, availability, cost and capacity for crate."],
    ["a weightless box", () => { const p = box(); p.items[0]!.weight_grams = 0; return p; }, null],
    ["a repeated orientation", () => { const p = box(); p.items[0]!.orientations = ["xyz", "xyz"]; return p; }, "Choose unique allowed orientations for large."],
  ])("%s", (_name, make, expected) => {
    expect(checkBoxProject(make())).toBe(expected);
  });
});
