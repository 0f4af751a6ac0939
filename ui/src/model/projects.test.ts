import { describe, expect, it } from "vitest";
import { convertProjectUnit, copyProject, leadingCharacters, newProject } from "./projects";
import { deepCopy, rectangleSampleProject } from "./samples";

const sample = () => deepCopy(rectangleSampleProject) as unknown as Record<string, unknown> & typeof rectangleSampleProject;

describe("unit conversion", () => {
  it("converts exactly, or fails leaving the project unchanged", () => {
    const project = sample();
    project.kerf = 10;
    const micro = convertProjectUnit(project, "um", true);
    expect(micro.kerf).toBe(10_000);
    expect(micro.stock[0]!.margins.left).toBe(8_000);
    expect(micro.machine.cut_speed_units_per_minute).toBe(6_000_000);
    expect(micro.unit).toBe("um");
    expect(project.kerf).toBe(10);

    const five = { ...sample(), kerf: 5 };
    expect(() => convertProjectUnit(five, "in-1000", true)).toThrow(
      "This conversion cannot preserve exact integer dimensions. Choose a finer unit or explicitly reinterpret the values.",
    );
    expect(five.unit).toBe("mm");

    const mil = convertProjectUnit({ ...sample(), kerf: 127, stock: [], parts: [], machine: { ...sample().machine, cut_speed_units_per_minute: null } }, "in-1000", true);
    expect(mil.kerf).toBe(5000);
  });

  it("reinterprets without touching numbers, and rejects unknown units", () => {
    const project = sample();
    const reinterpreted = convertProjectUnit(project, "um", false);
    expect({ ...reinterpreted, unit: "mm" }).toEqual(project);
    expect(() => convertProjectUnit({ ...project, unit: "cm" }, "mm", true)).toThrow("Unsupported measurement unit.");
    expect(() => convertProjectUnit({ ...project, kerf: 1.5 }, "um", true)).toThrow("Dimensions must be safe integers before changing units.");
  });
});

describe("new and copied projects", () => {
  it("a copy keeps the first 60 characters of the id, never splitting a character", () => {
    const long = { id: "x".repeat(80) };
    expect(copyProject(long, "rectangles", 1700000000000).id).toBe(`${"x".repeat(60)}-copy-1700000000000`);
    const emoji = { id: `${"a".repeat(59)}😀👍🏽tail` };
    expect(copyProject(emoji, "rectangles", 5).id).toBe(`${"a".repeat(59)}😀-copy-5`);
    expect(leadingCharacters("ab👍🏽c", 3)).toBe("ab👍🏽");
  });

  it.each([
    // 88 bytes: 60 characters would be 113 bytes, and the whole id 132.
    ["boxes", `skriňa-${"č".repeat(40)}`, `skriňa-${"č".repeat(34)}`],
    // Three-byte letters: 77 bytes hold 25 of them, never a part of the 26th.
    ["boxes", "漢".repeat(32), "漢".repeat(25)],
    ["boxes", "x".repeat(96), "x".repeat(60)],
    // Sheet ids count code points: 60 thumbs with their skin tone are 120.
    ["rectangles", "👍🏽".repeat(60), "👍🏽".repeat(50)],
    ["polygons", `${"e\u0301".repeat(59)}z`, "e\u0301".repeat(50)],
    ["polygons", `skriňa-${"č".repeat(40)}`, `skriňa-${"č".repeat(40)}`],
  ] as const)("a %s copy of %j keeps what fits the id limit of the family", (family, id, kept) => {
    const copy = copyProject({ id }, family, 1_700_000_000_000);
    expect(copy.id).toBe(`${kept}-copy-1700000000000`);
    if (family === "boxes") expect(new TextEncoder().encode(copy.id).length).toBeLessThanOrEqual(96);
    else expect(Array.from(copy.id).length).toBeLessThanOrEqual(120);
  });

  it("a new project has a fresh family id and, unless an example, empty lists", () => {
    const empty = newProject("rectangles", false);
    expect(empty.id).toMatch(/^rectangles-[0-9a-f-]{36}$/);
    expect(empty.stock).toEqual([]);
    expect(empty.parts).toEqual([]);
    const example = newProject("boxes", true);
    expect((example.items as unknown[]).length).toBe(3);
    expect(newProject("rectangles", false).id).not.toBe(empty.id);
  });
});
