import { describe, expect, it } from "vitest";
import { costMicros, mergeRemnant, newStockType, numberEntry, optionalText, partIdFromLabel } from "./dataset";

describe("dataset rules", () => {
  it.each([
    ["Side panel", "part-3", "side-panel"],
    ["Shelf #2", "x", "shelf-2"],
    ["Ďalší", "x", "al"],
    ["ščž", "old", "old"],
    ["", "side-panel", "side-panel"],
  ])("label %j gives id %j", (label, fallback, id) => {
    expect(partIdFromLabel(label, fallback)).toBe(id);
  });

  it("converts cost units, optional texts and number entries", () => {
    expect(costMicros(4.8)).toBe(4_800_000);
    expect(costMicros(0.0000004)).toBe(0);
    expect(optionalText("  ")).toBeNull();
    expect(optionalText(" oak ")).toBe("oak");
    expect(numberEntry("", 1)).toBe(1);
    expect(numberEntry("-3", 0)).toBe(-3);
    expect(newStockType(0)).toMatchObject({ id: "stock-1", width: 2440, height: 1220, available_quantity: null, cost_micros: 0 });
  });

  it("a saved remnant replaces its entry and moves to the end", () => {
    const r = (id: string, quantity: number) => ({ id, material_id: "m", width: 1, height: 1, quantity, grain_direction: "none" as const, metadata: {} });
    expect(mergeRemnant([r("a", 1), r("b", 1)], r("a", 5)).map((x) => [x.id, x.quantity])).toEqual([
      ["b", 1],
      ["a", 5],
    ]);
  });
});
