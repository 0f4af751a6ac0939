// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { DatasetEditorSection, InventoryPanel } from "./dataset";
import { findButton, render, typeUnreadable, type Rendered } from "../../testing/render";
import { deepCopy, rectangleSampleProject } from "../../model/samples";
import { indexProblems, rectangleEditorProblems, rectangleProjectProblems } from "../../model/projectCheck";
import type { NestingProjectWire, Remnant } from "../../transport/records";
import { setLanguage } from "../../i18n/i18n";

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

/** Types key by key as a user does: each key changes the text the field shows,
 * and when the page rewrites the field the user goes on from what it shows.
 * "Clear" empties the field (select all, delete); "Enter" commits. */
async function typeKeys(input: Element | null, keys: string[]) {
  if (!input) throw new Error("input not found");
  const element = input as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => element.focus());
  let shown = element.value;
  for (const key of keys) {
    if (key === "Enter") {
      await act(async () => element.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
      continue;
    }
    const text = key === "Clear" ? "" : shown + key;
    setter.call(element, text);
    // A number input reports "" for text that is not a number yet ("-", "1e").
    const reported = element.value;
    await act(async () => void element.dispatchEvent(new Event("input", { bubbles: true })));
    shown = element.value !== reported ? element.value : text;
  }
}

const blur = (input: Element | null) => act(async () => (input as HTMLInputElement).blur());
const keys = (text: string) => ["Clear", ...text.split("")];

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
      await typeKeys(field("Width"), ["Clear"]);
      await blur(field("Width"));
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

describe("number entry", () => {
  // What the user types, what the project holds once the entry is committed, and what the field then shows.
  const cases: Array<[string, string[], number, string]> = [
    ["a negative width", keys("-5"), -5, "-5"],
    ["an exponent", keys("1e30"), 1e30, "1e30"],
    ["a fraction", keys("12.7"), 12.7, "12.7"],
    ["an emptied field retyped", keys("720"), 720, "720"],
    ["an emptied field", ["Clear"], 1, "1"],
    ["an unfinished sign", keys("-"), 1, "1"],
  ];

  it.each(cases)("a stock width: %s", async (_name, typed, stored, shown) => {
    const project = deepCopy(rectangleSampleProject);
    let current = project;
    rendered = await render(<DatasetEditorSection section="stock" project={project} disabled={false} onChange={(next) => (current = next)} />);
    await typeKeys(field("Width"), typed);
    // While edited the field shows the typed text (a number input reports "" for a lone "-").
    const text = typed.filter((key) => key !== "Clear").join("");
    expect((field("Width") as HTMLInputElement).value).toBe(text === "-" ? "" : text);
    await blur(field("Width"));
    expect(current.stock[0]!.width).toBe(stored);
    // The parent hands the committed project back; the field shows it.
    await act(async () => rendered!.root.render(<DatasetEditorSection section="stock" project={current} disabled={false} onChange={(next) => (current = next)} />));
    expect((field("Width") as HTMLInputElement).value).toBe(shown);
  });

  // Text the browser cannot read as a number is no emptied field: it is handed
  // on as NaN, which the whole-number rule names, and the field is not
  // rewritten, so it goes on showing what was typed. Deleted again, the field
  // is empty and takes its fallback.
  const LENGTH = "must be a whole number from 1 to 9007199254740991";
  const partHeight = () => document.querySelectorAll('input[aria-label="Height"]')[0]!;
  // The field, whether the text is deleted before the field is left, what the project then holds and the message it is refused with.
  const unreadable: Array<[string, "parts" | "stock" | "general", () => Element | null, (project: NestingProjectWire) => number, boolean, number, string | null]> = [
    ["a part height", "parts", partHeight, (project) => project.parts[0]!.height, false, Number.NaN, `Height of part side-panel ${LENGTH}`],
    ["a stock width", "stock", () => field("Width"), (project) => project.stock[0]!.width, false, Number.NaN, `Width of stock sheet-2440x1220 ${LENGTH}`],
    ["the kerf", "general", () => field("Kerf / spacing"), (project) => project.kerf, false, Number.NaN, "Kerf must be a whole number from 0 to 9007199254740991"],
    ["a part height deleted before leaving", "parts", partHeight, (project) => project.parts[0]!.height, true, 1, null],
    ["the kerf deleted before leaving", "general", () => field("Kerf / spacing"), (project) => project.kerf, true, 0, null],
  ];

  it.each(unreadable)("text the browser cannot read in %s", async (_name, section, input, stored, deleted, expected, message) => {
    let current = deepCopy(rectangleSampleProject);
    rendered = await render(<DatasetEditorSection section={section} project={current} disabled={false} onChange={(next) => (current = next)} />);
    const readable = await typeUnreadable(input());
    if (deleted) readable();
    await blur(input());
    expect(stored(current)).toBe(expected);
    await act(async () => rendered!.root.render(<DatasetEditorSection section={section} project={current} disabled={false} onChange={(next) => (current = next)} />));
    // An unreadable entry is left as the browser shows it; a fallback is written into the field.
    expect((input() as HTMLInputElement).value).toBe(deleted ? String(expected) : "");
    expect(rectangleEditorProblems(current).map((problem) => problem.message)).toEqual(message === null ? [] : [message]);
  });

  it("a part quantity keeps what is typed while edited and commits on Enter", async () => {
    const project = deepCopy(rectangleSampleProject);
    const changes: NestingProjectWire[] = [];
    rendered = await render(<DatasetEditorSection section="parts" project={project} disabled={false} onChange={(next) => changes.push(next)} />);
    const qty = () => document.querySelectorAll('input[aria-label="Qty"]')[1]!;
    await typeKeys(qty(), [...keys("-3")]);
    expect((qty() as HTMLInputElement).value).toBe("-3");
    expect(changes.at(-1)!.parts[1]!.quantity).toBe(-3);
    await typeKeys(qty(), ["Clear", "Enter"]);
    expect(changes.at(-1)!.parts[1]!.quantity).toBe(1);
    expect(changes.every((change) => change.parts[0] === project.parts[0])).toBe(true);
  });
});

describe("a long cut list", () => {
  it("draws a bounded number of lines and an edit replaces only its own part", async () => {
    const project = deepCopy(rectangleSampleProject);
    project.parts = Array.from({ length: 5000 }, (_, i) => ({ ...project.parts[0]!, id: `part-${i + 1}`, label: `Part ${i + 1}` }));
    const changes: NestingProjectWire[] = [];
    rendered = await render(<DatasetEditorSection section="parts" project={project} disabled={false} onChange={(next) => changes.push(next)} />);
    const lines = document.querySelectorAll(".parts-table tbody tr:not(.line-spacer)");
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.length).toBeLessThan(200);
    expect(document.querySelector('input[aria-label="Part 1 label"]')).not.toBeNull();
    await typeKeys(document.querySelectorAll('input[aria-label="Qty"]')[0]!, keys("7"));
    const changed = changes.at(-1)!;
    expect(changed.parts[0]!.quantity).toBe(7);
    expect(changed.parts.slice(1).every((part, i) => part === project.parts[i + 1])).toBe(true);
  });
});

describe("marked lines", () => {
  it("a new check redraws only the lines whose problems changed", async () => {
    const project = deepCopy(rectangleSampleProject);
    project.parts[1]!.width = 5000;
    let current = project;
    const view = (shown: NestingProjectWire) => (
      <DatasetEditorSection section="parts" project={shown} disabled={false} onChange={(next) => (current = next)} problems={indexProblems(rectangleProjectProblems(shown))} />
    );
    rendered = await render(view(project));
    const lines = () => Array.from(document.querySelectorAll(".parts-table tbody tr:not(.row-problems)"));
    const width = (line: number) => lines()[line]!.querySelector('input[aria-label="Width"]')!;
    expect(width(1).getAttribute("aria-invalid")).toBe("true");
    expect(document.querySelectorAll(".parts-table tr.row-problems")).toHaveLength(1);

    // Another line is edited and checked again: the marked line, whose problem
    // stayed the same, is not drawn again (a redraw rewrites its marks).
    const writes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => writes.push(...records));
    observer.observe(lines()[1]!, { attributes: true, childList: true, characterData: true, subtree: true });
    await typeKeys(lines()[0]!.querySelector('input[aria-label="Qty"]'), keys("7"));
    await act(async () => rendered!.root.render(view(current)));
    writes.push(...observer.takeRecords());
    observer.disconnect();
    expect(current.parts[0]!.quantity).toBe(7);
    expect(writes).toEqual([]);

    // Mending the line takes its marks and its list away.
    await typeKeys(width(1), keys("300"));
    await act(async () => rendered!.root.render(view(current)));
    expect(width(1).hasAttribute("aria-invalid")).toBe(false);
    expect(document.querySelector(".parts-table tr.row-problems")).toBeNull();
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

  it("gives the focus to the ID field after a save and back to the button after a failed one", async () => {
    let fail = false;
    rendered = await render(
      <InventoryPanel remnants={[]} selectedIds={[]} onSelectionChange={() => {}} onSave={async () => (fail ? Promise.reject(new Error("store failed")) : undefined)} />,
    );
    await type(field("Material"), "oak");
    for (const [failing, expected] of [
      [false, () => field("ID")],
      [true, () => findButton("Add remnant")],
    ] as const) {
      fail = failing;
      await type(field("ID"), "R-9");
      const add = findButton("Add remnant")!;
      add.focus();
      // The browser drops the focus of the button once it is disabled while saving (jsdom does not).
      await act(async () => {
        add.click();
        add.blur();
      });
      expect(document.activeElement).toBe(expected());
    }
  });

  // What is typed into one number field, and the message it is refused with (null: saved).
  const LENGTH = "must be a whole number from 1 to 9007199254740991";
  const COUNT = "must be a whole number from 1 to 4294967295";
  const entries: Array<[string, string, string | null]> = [
    ["Width", "0", `Width ${LENGTH}`],
    ["Width", "-50", `Width ${LENGTH}`],
    ["Width", "", `Width ${LENGTH}`],
    ["Width", "12.5", `Width ${LENGTH}`],
    ["Width", "1e20", `Width ${LENGTH}`],
    ["Height", "99999999999999999999", `Height ${LENGTH}`],
    ["Height", "9007199254740992", `Height ${LENGTH}`],
    ["Quantity", "-50", `Quantity ${COUNT}`],
    ["Quantity", "", `Quantity ${COUNT}`],
    ["Quantity", "4294967296", `Quantity ${COUNT}`],
    ["Width", "600", null],
    ["Height", "9007199254740991", null],
    ["Quantity", "4294967295", null],
  ];

  it.each(entries)("%s typed as %j", async (label, typed, message) => {
    const saved: Remnant[] = [];
    rendered = await render(<InventoryPanel remnants={[]} selectedIds={[]} onSelectionChange={() => {}} onSave={async (remnant) => void saved.push(remnant)} />);
    await type(field("ID"), "R-2");
    await type(field("Material"), "oak");
    const input = field(label) as HTMLInputElement;
    await typeKeys(input, keys(typed));
    // The field still holds its entry when the button is pressed.
    await act(async () => findButton("Add remnant")!.click());
    if (message === null) {
      const key = label.toLowerCase() as "width" | "height" | "quantity";
      expect(saved).toEqual([{ id: "R-2", material_id: "oak", width: 1000, height: 500, quantity: 1, grain_direction: "none", metadata: {}, [key]: Number(typed) }]);
      expect(input.hasAttribute("aria-invalid")).toBe(false);
      return;
    }
    // Refused, kept as typed and marked with its message, also once the entry is committed.
    for (const step of ["pressed", "left"]) {
      if (step === "left") await blur(input);
      expect(saved, step).toEqual([]);
      expect(input.value, step).toBe(typed);
      expect(input.getAttribute("aria-invalid"), step).toBe("true");
      expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent, step).toBe(message);
      expect(findButton("Add remnant")!.disabled, step).toBe(true);
    }
    await act(async () => findButton("Add remnant")!.click());
    expect(saved).toEqual([]);
  });

  it("shows the message in Slovak and takes the entry once it is mended", async () => {
    const saved: Remnant[] = [];
    rendered = await render(<InventoryPanel remnants={[]} selectedIds={[]} onSelectionChange={() => {}} onSave={async (remnant) => void saved.push(remnant)} />);
    await type(field("ID"), "R-3");
    await type(field("Material"), "oak");
    await typeKeys(field("Width"), keys("12.5"));
    await act(async () => setLanguage("sk"));
    const input = document.querySelector<HTMLInputElement>("input[aria-invalid=true]")!;
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe("Šírka musí byť celé číslo od 1 do 9007199254740991");
    await act(async () => setLanguage("en"));
    await typeKeys(input, keys("12"));
    expect(input.hasAttribute("aria-invalid")).toBe(false);
    await act(async () => findButton("Add remnant")!.click());
    expect(saved).toMatchObject([{ id: "R-3", width: 12 }]);
  });
});
