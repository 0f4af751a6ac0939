import { describe, expect, it } from "vitest";
import { factoryOptionsForPreset, floorEntry, generateRectangleOrder } from "./randomFactory";

const instances = (project: ReturnType<typeof generateRectangleOrder>) => project.parts.reduce((sum, part) => sum + part.quantity, 0);

describe("generateRectangleOrder", () => {
  it("reproduces the small preset of seed 20260904", () => {
    const project = generateRectangleOrder(factoryOptionsForPreset("rectangles", "small"));
    expect(project.id).toBe("rectangles-20260904-cd21495f");
    expect(project.parts).toHaveLength(8);
    expect(instances(project)).toBe(28);
    expect(project.parts.slice(0, 3).map((p) => [p.width, p.height, p.quantity])).toEqual([
      [108, 127, 3],
      [145, 90, 4],
      [93, 162, 4],
    ]);
  });

  it("reproduces the medium preset and seed 1", () => {
    const medium = generateRectangleOrder(factoryOptionsForPreset("rectangles", "medium"));
    expect(medium.id).toBe("rectangles-20260904-7450d3d9");
    expect(medium.parts).toHaveLength(24);
    expect(instances(medium)).toBe(89);
    expect([medium.parts[0]!.width, medium.parts[0]!.height, medium.parts[0]!.quantity]).toEqual([160, 191, 3]);
    const one = generateRectangleOrder(factoryOptionsForPreset("rectangles", "small", 1));
    expect(one.id).toBe("rectangles-1-b7580b4f");
    expect(instances(one)).toBe(19);
    expect([one.parts[0]!.width, one.parts[0]!.height, one.parts[0]!.quantity]).toEqual([88, 104, 3]);
  });

  it.each([
    [{ seed: 4294967296 }, "Seed must be an integer from 0 to 4294967295."],
    [{ stock_width: 20001 }, "Stock dimensions must be 200–20000 mm."],
    [{ part_type_count: 129 }, "Choose 1–128 rectangular part types."],
    [{ quantity_min: 5, quantity_max: 4 }, "Choose a valid quantity range from 1 to 20."],
    [{ maximum_part_size: 600 }, "Part sizes must fit the stock; check the minimum and maximum size."],
  ])("rejects %j", (change, message) => {
    expect(() => generateRectangleOrder({ ...factoryOptionsForPreset("rectangles", "small"), ...change })).toThrow(message);
  });
});

describe("entry floors", () => {
  it("raises entries to the floor and replaces non-integers by it", () => {
    expect(floorEntry("0", 1)).toBe(1);
    expect(floorEntry("4294967296", 1)).toBe(4294967296);
    expect(floorEntry("2.5", 10)).toBe(10);
    expect(floorEntry("", 200)).toBe(200);
    expect(floorEntry("150", 0, 100)).toBe(100);
  });
});
