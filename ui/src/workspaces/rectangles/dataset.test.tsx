// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { DatasetEditorSection, InventoryPanel } from "./dataset";
import { findButton, render, type Rendered } from "../../testing/render";
import { deepCopy, rectangleSampleProject } from "../../model/samples";
import type { NestingProjectWire, Remnant } from "../../transport/records";

let rendered: Rendered | null = null;
afterEach(() => {
  rendered?.unmount();
  rendered = null;
});

/** Types into a React-controlled input. */
async function type(input: Element | null, value: string) {
  if (!input) throw new Error("input not found");
  const element = input as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const field = (label: string) =>
  Array.from(document.querySelectorAll("label.field")).find((element) => element.querySelector("span")?.textContent === label)?.querySelector("input") ?? null;

async function edit(section: "general" | "stock" | "parts" | "machine", project: NestingProjectWire, action: () => Promise<void>): Promise<NestingProjectWire[]> {
  const changes: NestingProjectWire[] = [];
  rendered = await render(<DatasetEditorSection section={section} project={project} disabled={false} onChange={(next) => changes.push(next)} />);
  await action();
  return changes;
}

describe("dataset editor", () => {
  it("stores an unlimited quantity as null, cost units as micros and one margin on both sides", async () => {
    const project = deepCopy(rectangleSampleProject);
    project.stock[0]!.margins = { left: 5, right: 9, top: 1, bottom: 1 };
    const changes = await edit("stock", project, async () => {
      expect((field("Horizontal margin") as HTMLInputElement).value).toBe("5");
      await type(field("Quantity (0 = unlimited)"), "0");
      await type(field("Cost units"), "5.25");
      await type(field("Horizontal margin"), "6");
      await type(field("Width"), "");
    });
    expect(changes.map((change) => change.stock[0])).toMatchObject([
      { available_quantity: null },
      { cost_micros: 5_250_000 },
      { margins: { left: 6, right: 6, top: 1, bottom: 1 } },
      { width: 1 },
    ]);
  });

  it("makes the part id follow its label and keeps the last remove disabled", async () => {
    const project = deepCopy(rectangleSampleProject);
    project.parts = [project.parts[0]!];
    project.parts[0]!.id = "part-3";
    const changes = await edit("parts", project, async () => {
      await type(document.querySelector('input[aria-label="Part 1 label"]'), "Shelf #2");
      expect(findButton("Remove Side panel")?.disabled).toBe(true);
    });
    expect(changes[0]!.parts[0]).toMatchObject({ label: "Shelf #2", id: "shelf-2" });
  });

  it("a project without machine settings shows them cleared and its first edit stores a full record", async () => {
    const project = deepCopy(rectangleSampleProject) as Partial<NestingProjectWire>;
    delete project.machine;
    const changes = await edit("machine", project as NestingProjectWire, async () => {
      expect((field("Cut speed (mm/min)") as HTMLInputElement).value).toBe("0");
      await type(field("Pierce time (ms)"), "300");
    });
    expect(changes[0]!.machine).toEqual({ require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 300 });
  });
});

describe("inventory panel", () => {
  it("ignores an id of spaces and keeps material and size after a save", async () => {
    const saved: Remnant[] = [];
    rendered = await render(<InventoryPanel remnants={[]} selectedIds={[]} onSelectionChange={() => {}} onSave={async (remnant) => void saved.push(remnant)} />);
    await type(field("ID"), "   ");
    await type(field("Material"), "oak");
    const add = findButton("Add remnant")!;
    expect(add.disabled).toBe(false);
    await act(async () => add.click());
    expect(saved).toEqual([]);
    await type(field("ID"), "R-1");
    await type(field("Quantity"), "3");
    await act(async () => add.click());
    expect(saved).toEqual([{ id: "R-1", material_id: "oak", width: 1000, height: 500, quantity: 3, grain_direction: "none", metadata: {} }]);
    expect((field("ID") as HTMLInputElement).value).toBe("");
    expect((field("Quantity") as HTMLInputElement).value).toBe("1");
    expect((field("Material") as HTMLInputElement).value).toBe("oak");
  });
});
