// @vitest-environment jsdom
// The service's project check in the rectangle workspace: the readiness card,
// the fields the dataset editor marks, and saves started in the editor, whose
// outcome the editor shows itself.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../../App";
import { FakeBridge } from "../../transport/fakeBridge";
import { typeInto, until } from "../../testing/render";
import { mountApp, settle, unmountApp } from "../../testing/app";
import { deepCopy, rectangleSampleProject } from "../../model/samples";
import type { NestingProjectWire } from "../../transport/records";

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

const button = (text: string, within: ParentNode = document) =>
  Array.from(within.querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement | undefined;
const dialog = () => document.querySelector("[role=dialog]") as HTMLElement;
const card = () => container.querySelector(".dataset-summary") as HTMLElement;
const saves = () => bridge.calls.filter((call) => call.command === "save_project");

const type = typeInto;

/** The text of the element that describes a marked control. */
function description(control: Element): string {
  const id = control.getAttribute("aria-describedby");
  return id ? (document.getElementById(id)?.textContent ?? "") : "";
}

/** Starts the interface with `stored` as the most recently saved project (or an empty store). */
async function start(stored: NestingProjectWire | null) {
  bridge.handlers.project_page = () => (stored ? { items: [{ id: stored.id, name: stored.id, updated_at_ms: 1, part_count: 0, type_count: 0, archived: false }], total: 1 } : { items: [], total: 0 });
  bridge.handlers.get_project = () => stored;
  await act(async () => root.render(<App />));
  await until(() => container.textContent!.includes("Solver ready"));
  await settle();
  if (stored) await until(() => container.querySelector(".project-ref")?.textContent === stored.id);
}

function storedWith(change: (project: NestingProjectWire) => void): NestingProjectWire {
  const project = deepCopy(rectangleSampleProject);
  project.id = "order-7";
  change(project);
  return project;
}

beforeEach(() => {
  bridge = new FakeBridge({
    health: () => ({ status: "ok", solver_workers: 2 }),
    list_remnants: () => [],
    project_metadata: (args) => Promise.reject(`project not found: ${String(args.id)}`),
    update_project_metadata: (args) => ({ id: args.id, name: (args.change as { name: string }).name, updated_at_ms: 1, part_count: 0, type_count: 0, archived: false }),
    save_project: (args) => args.project,
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
});

afterEach(() => unmountApp({ container, root }));

describe("readiness", () => {
  it("a part larger than every sheet needs attention, and the editor marks its size", async () => {
    await start(storedWith((project) => (project.parts[1]!.width = 5000)));
    expect(card().querySelector(".pill")?.textContent).toBe("Needs attention");
    expect(card().textContent).toContain("part shelf cannot fit any available stock sheet");
    expect(card().textContent).not.toContain("Dataset is valid and ready for optimization.");
    expect(button("Start optimization", container)?.disabled).toBe(true);

    await act(async () => button("Edit parts", container)!.click());
    const rows = Array.from(dialog().querySelectorAll(".parts-table tbody tr:not(.row-problems)"));
    const width = rows[1]!.querySelector('input[aria-label="Width"]')!;
    const height = rows[1]!.querySelector('input[aria-label="Height"]')!;
    expect(width.getAttribute("aria-invalid")).toBe("true");
    expect(height.getAttribute("aria-invalid")).toBe("true");
    expect(description(width)).toBe("part shelf cannot fit any available stock sheet");
    expect(rows[0]!.querySelector('input[aria-label="Width"]')!.hasAttribute("aria-invalid")).toBe(false);
    expect(rows[1]!.querySelector('input[aria-label="Qty"]')!.hasAttribute("aria-invalid")).toBe(false);

    await act(async () => button("SK")!.click());
    expect(card().textContent).toContain("Diel shelf sa nezmestí na žiadnu dostupnú skladovú tabuľu");
    expect(description(width)).toBe("Diel shelf sa nezmestí na žiadnu dostupnú skladovú tabuľu");
  });

  it("a grain that no sheet allows marks the grain", async () => {
    await start(storedWith((project) => {
      project.parts[0]!.grain_direction = "along_height";
      project.parts[0]!.rotation_allowed = false;
    }));
    expect(card().textContent).toContain("part side-panel cannot fit any available stock sheet");
    await act(async () => button("Edit parts", container)!.click());
    const grain = dialog().querySelector('select[aria-label="Side panel grain direction"]')!;
    expect(grain.getAttribute("aria-invalid")).toBe("true");
    expect(dialog().querySelector('input[aria-label="Allow rotation for Side panel"]')!.hasAttribute("aria-invalid")).toBe(false);
  });

  it("two boards with grain start with no algorithm and are not ready; without grain they are", async () => {
    bridge.handlers.health = () => ({ status: "ok", solver_workers: 2, packing_solver_rectangle_available: true });
    const twoBoards = storedWith((project) => {
      project.stock.push({ ...deepCopy(project.stock[0]!), id: "small-board", width: 1220, height: 800 });
      project.parts[0]!.grain_direction = "along_width";
      project.parts[1]!.grain_direction = "none";
    });
    await start(twoBoards);
    await until(() => card().textContent!.includes("PackingSolver does not support grain constraints. This order cannot be started with PackingSolver."));
    expect(card().querySelector(".pill")?.textContent).toBe("Needs attention");
    expect(button("Start optimization", container)?.disabled).toBe(true);

    await act(async () => button("SK")!.click());
    expect(card().querySelector(".pill")?.textContent).toBe("Vyžaduje pozornosť");
    expect(card().textContent).not.toContain("PackingSolver does not support grain constraints");
    await act(async () => button("EN")!.click());

    // The same order without grain goes to PackingSolver and is ready.
    await act(async () => button("Edit parts", container)!.click());
    const grain = dialog().querySelector<HTMLSelectElement>('select[aria-label="Side panel grain direction"]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(grain, "none");
      grain.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(card().querySelector(".pill")?.textContent).toBe("Ready to nest");
    expect(card().textContent).toContain("Dataset is valid and ready for optimization.");
  });

  it("the dataset rules keep their place before the service's messages", async () => {
    await start(storedWith((project) => {
      project.parts[1]!.quantity = 0;
      project.parts[2]!.width = 5000;
    }));
    expect(card().textContent).toContain("Every part needs an ID, positive dimensions, and quantity");
    expect(card().textContent).not.toContain("cannot fit");
  });

  // A value stored in a field, the message the readiness card and a save show, and the one at the field.
  const LENGTH = "must be a whole number from 1 to 9007199254740991";
  const QUANTITY = "Quantity of part brace must be a whole number from 1 to 4294967295";
  const numbers: Array<["width" | "quantity", number, string, string]> = [
    ["width", 12.5, `Width of part brace ${LENGTH}`, `Width of part brace ${LENGTH}`],
    ["width", 1e20, `Width of part brace ${LENGTH}`, `Width of part brace ${LENGTH}`],
    ["width", 2 ** 53, `Width of part brace ${LENGTH}`, `Width of part brace ${LENGTH}`],
    ["width", -50, "Every part needs an ID, positive dimensions, and quantity", `Width of part brace ${LENGTH}`],
    ["width", 0, "Every part needs an ID, positive dimensions, and quantity", `Width of part brace ${LENGTH}`],
    ["quantity", 2 ** 32, QUANTITY, QUANTITY],
    ["quantity", 2.5, QUANTITY, QUANTITY],
  ];
  it.each(numbers)("a part %s of %s is refused with a message naming the field, and nothing is sent", async (field, value, shown, atField) => {
    await start(storedWith((project) => (project.parts[2]![field] = value)));
    expect(card().querySelector(".pill")?.textContent).toBe("Needs attention");
    expect(card().textContent).toContain(shown);
    await act(async () => button("Edit parts", container)!.click());
    const rows = Array.from(dialog().querySelectorAll(".parts-table tbody tr:not(.row-problems)"));
    const input = rows[2]!.querySelector(field === "width" ? 'input[aria-label="Width"]' : 'input[aria-label="Qty"]')!;
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(description(input)).toBe(atField);
    await act(async () => button("Save project", dialog())!.click());
    await settle();
    expect(dialog().querySelector("[role=alert]")?.textContent).toBe(shown);
    expect(document.body.textContent).not.toMatch(/invalid (type|value)|expected u(32|64)/);
    expect(saves()).toHaveLength(0);
  });

  it("a width typed with a fraction or too many digits is named in both languages; a stock width too", async () => {
    await start(storedWith(() => {}));
    await act(async () => button("Edit parts", container)!.click());
    const input = dialog().querySelector<HTMLInputElement>('.parts-table input[aria-label="Width"]')!;
    const width = () => input;
    for (const typed of ["12.5", "99999999999999999999"]) {
      await type(width(), typed);
      expect(width().value).toBe(typed);
      expect(description(width())).toBe(`Width of part side-panel ${LENGTH}`);
      expect(card().textContent).toContain(`Width of part side-panel ${LENGTH}`);
      await act(async () => button("SK")!.click());
      expect(card().textContent).toContain("Šírka dielu side-panel musí byť celé číslo od 1 do 9007199254740991");
      expect(description(width())).toBe("Šírka dielu side-panel musí byť celé číslo od 1 do 9007199254740991");
      await act(async () => button("EN")!.click());
    }
    await type(width(), "720");
    const stockSection = Array.from(dialog().querySelectorAll(".section-switcher button")).find((element) => element.querySelector("strong")?.textContent === "Stock") as HTMLButtonElement;
    await act(async () => stockSection.click());
    const stockWidth = Array.from(dialog().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Width")!.querySelector("input")!;
    await type(stockWidth, "2440.5");
    expect(card().textContent).toContain(`Width of stock sheet-2440x1220 ${LENGTH}`);
    await act(async () => button("Save project", dialog())!.click());
    await settle();
    expect(dialog().querySelector("[role=alert]")?.textContent).toBe(`Width of stock sheet-2440x1220 ${LENGTH}`);
    expect(saves()).toHaveLength(0);
  });
});

describe("the stock's cost", () => {
  it("reads a decimal comma, names text that is no number instead of saving 0, and shows the value in the language's format", async () => {
    await start(storedWith(() => {}));
    await act(async () => button("Edit parts", container)!.click());
    const stockSection = Array.from(dialog().querySelectorAll(".section-switcher button")).find((element) => element.querySelector("strong")?.textContent === "Stock") as HTMLButtonElement;
    await act(async () => stockSection.click());
    const cost = () => Array.from(dialog().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Cost units")!.querySelector("input")!;
    const commit = async () => act(async () => cost().dispatchEvent(new FocusEvent("focusout", { bubbles: true })));

    await type(cost(), "7,5 EUR");
    await commit();
    expect(cost().value).toBe("7,5 EUR");
    expect(description(cost())).toMatch(/^Cost of stock sheet-2440x1220 must be from 0 to .* cost units$/);
    await act(async () => button("Save project", dialog())!.click());
    await settle();
    expect(saves()).toHaveLength(0);

    await type(cost(), "7,5");
    await commit();
    expect(description(cost())).toBe("");
    const field = cost();
    expect(field.value).toBe("7.5");
    await act(async () => button("SK")!.click());
    expect(field.value).toBe("7,5");
    await act(async () => button("EN")!.click());
    await act(async () => button("Save project", dialog())!.click());
    await until(() => saves().length === 1);
    expect((saves()[0]!.args.project as NestingProjectWire).stock[0]!.cost_micros).toBe(7_500_000);
  });
});

describe("saving from the dataset editor", () => {
  it("a project id of 300 characters is refused beside the field and inside the dialog; a valid one saves", async () => {
    await start(null);
    await act(async () => button("Edit dataset", container)!.click());
    const id = Array.from(dialog().querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Project ID")!.querySelector("input")!;
    await type(id, "x".repeat(300));
    expect(id.getAttribute("aria-invalid")).toBe("true");
    expect(description(id)).toBe("Project ID must contain 1–120 printable characters");

    await act(async () => button("Save project", dialog())!.click());
    await settle();
    expect(dialog().querySelector("[role=alert]")?.textContent).toBe("Project ID must contain 1–120 printable characters");
    expect(saves()).toHaveLength(0);

    await type(id, "order-7");
    expect(id.hasAttribute("aria-invalid")).toBe(false);
    await act(async () => button("Save project", dialog())!.click());
    await until(() => dialog().querySelector("[role=status]")?.textContent === "Project order-7 saved");
    expect(dialog().querySelector("[role=alert]")).toBeNull();
    expect(saves()).toHaveLength(1);
  });

  it("a failure of the service is shown inside the dialog", async () => {
    bridge.handlers.save_project = () => Promise.reject("invalid project: Project ID must contain 1–120 printable characters");
    await start(null);
    await act(async () => button("SK")!.click());
    await act(async () => button("Upraviť údaje", container)!.click());
    await act(async () => button("Uložiť projekt", dialog())!.click());
    await settle();
    const alert = dialog().querySelector("[role=alert]");
    expect(alert?.textContent).toContain("invalid project: Project ID must contain 1–120 printable characters");
    expect(saves()).toHaveLength(1);
    expect(dialog().querySelector("[role=status]")?.textContent).toBe("");
  });
});
