// @vitest-environment jsdom
// Loading a stored project, at start-up or from the project manager, is not
// an edit in any workspace: nothing before it can be undone, also when the
// stored project has the id of the example the workspace starts with, and
// saving afterwards stores the loaded project unchanged.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../App";
import { FakeBridge } from "../transport/fakeBridge";
import { until } from "../testing/render";
import { mountApp, settle, startingAnswers, unmountApp } from "../testing/app";
import { WORKSPACE_KEY } from "../shell/WorkspaceContainer";
import { boxSampleProject, deepCopy, polygonSampleProject, rectangleSampleProject } from "../model/samples";

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

interface Family {
  family: "rectangles" | "polygons" | "boxes";
  mode: string;
  host: string;
  fetch: string;
  save: string;
  /** The family's example as it was saved after an edit: same id, another label. */
  stored: () => { id: string };
  /** An edit of the shown project that keeps its id. */
  edit: () => Promise<void>;
}

const scope = (family: Family) => container.querySelector(family.host)!.closest<HTMLElement>(".workspace-host")!;
const button = (within: ParentNode, text: string) =>
  Array.from(within.querySelectorAll("button")).find((element) => element.textContent?.trim() === text || element.getAttribute("aria-label") === text) as
    | HTMLButtonElement
    | undefined;

async function setValue(element: HTMLInputElement | HTMLSelectElement, value: string): Promise<void> {
  const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(prototype, "value")!.set!.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

/** Changes the unit of a sheet project to micrometres with an exact conversion. */
function unitEdit(family: () => Family) {
  return async () => {
    const unit = Array.from(scope(family()).querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Unit")!.querySelector("select")!;
    await setValue(unit, "um");
    await act(async () => button(document, "Convert dimensions exactly")!.click());
  };
}

const families: Family[] = [
  {
    family: "rectangles",
    mode: "rectangular",
    host: "#rectangular-workspace",
    fetch: "get_project",
    save: "save_project",
    stored: () => {
      const project = deepCopy(rectangleSampleProject);
      project.parts[0]!.label = "Stored side panel";
      return project;
    },
    edit: unitEdit(() => families[0]!),
  },
  {
    family: "polygons",
    mode: "irregular",
    host: "#irregular-workspace",
    fetch: "get_irregular_project",
    save: "save_irregular_project",
    stored: () => {
      const project = deepCopy(polygonSampleProject);
      project.parts[0]!.label = "Stored L profile";
      return project;
    },
    edit: unitEdit(() => families[1]!),
  },
  {
    family: "boxes",
    mode: "box",
    host: "#box-workspace",
    fetch: "get_box_project",
    save: "save_box_project",
    stored: () => {
      const project = deepCopy(boxSampleProject);
      project.items[0]!.label = "Stored large carton";
      return project;
    },
    edit: async () => {
      const label = scope(families[2]!).querySelector<HTMLInputElement>('input[aria-label="Box 1 label"]')!;
      await setValue(label, "Edited carton");
    },
  },
];

beforeEach(() => {
  bridge = new FakeBridge({
    ...startingAnswers(),
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
});

afterEach(() => {
  vi.restoreAllMocks();
  unmountApp({ container, root });
});

/** Starts the interface in the family's workspace with `stored` as its only saved project. */
async function start(family: Family, stored: { id: string }): Promise<void> {
  window.localStorage.setItem(WORKSPACE_KEY, family.mode);
  bridge.handlers.project_page = (args) =>
    args.family === family.family ? { items: [{ id: stored.id, name: stored.id, updated_at_ms: 1, part_count: 1, type_count: 1, archived: false }], total: 1 } : { items: [], total: 0 };
  bridge.handlers[family.fetch] = () => deepCopy(stored);
  bridge.handlers[family.save] = (args) => args.project;
  await act(async () => root.render(<App />));
  await until(() => scope(family).querySelector(".save-state")?.textContent === "Saved");
  await settle();
}

/** What "Save" stores now. */
async function saved(family: Family): Promise<unknown> {
  const before = bridge.calls.filter((call) => call.command === family.save).length;
  await act(async () => button(scope(family), "Save")!.click());
  await until(() => bridge.calls.filter((call) => call.command === family.save).length > before);
  return bridge.calls.filter((call) => call.command === family.save).at(-1)!.args.project;
}

describe.each(families)("a stored project loaded in the $family workspace", (family) => {
  it("at start-up, with the id of the starting example, leaves nothing to undo", async () => {
    const stored = family.stored();
    await start(family, stored);
    const undo = button(scope(family), "Undo edit")!;
    expect(undo.disabled).toBe(true);
    expect(button(scope(family), "Redo edit")!.disabled).toBe(true);
    await act(async () => undo.click());
    expect(scope(family).querySelector(".save-state")!.textContent).toBe("Saved");
    expect(await saved(family)).toEqual(stored);
  });

  it("opened again from the project manager after edits, leaves no way back to the edits", async () => {
    const stored = family.stored();
    await start(family, stored);
    await family.edit();
    expect(scope(family).querySelector(".save-state")!.textContent).toBe("Unsaved changes");
    expect(button(scope(family), "Undo edit")!.disabled).toBe(false);

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    await act(async () => button(scope(family), "Manage projects")!.click());
    await until(() => button(document, `Open project ${stored.id}`) !== undefined);
    await act(async () => button(document, `Open project ${stored.id}`)!.click());
    await until(() => document.querySelector("[role=dialog]") === null);
    await settle();
    expect(confirm).toHaveBeenCalledWith("Discard unsaved changes and replace this project?");

    expect(scope(family).querySelector(".save-state")!.textContent).toBe("Saved");
    expect(button(scope(family), "Undo edit")!.disabled).toBe(true);
    expect(button(scope(family), "Redo edit")!.disabled).toBe(true);
    expect(await saved(family)).toEqual(stored);
  });
});

describe.each(families)("saving in the $family workspace", (family) => {
  it("stores nothing when the store would refuse the project's name, and stores project and name once it is mended", async () => {
    const stored = family.stored();
    await start(family, stored);
    await family.edit();
    const name = Array.from(scope(family).querySelectorAll("label.field")).find((label) => label.querySelector("span")?.textContent === "Project name")!.querySelector("input")!;
    // Two cells pasted from a spreadsheet: the tab is no printable character.
    await setValue(name, "Order 4711\tline 2");
    await act(async () => button(scope(family), "Save")!.click());
    await until(() => scope(family).textContent!.includes("Project name must contain 1–120 printable characters"));
    expect(bridge.calls.some((call) => call.command === family.save || call.command === "update_project_metadata")).toBe(false);
    expect(scope(family).querySelector(".save-state")!.textContent).toBe("Unsaved changes");

    await setValue(name, "Order 4711 line 2");
    await saved(family);
    await until(() => bridge.calls.some((call) => call.command === "update_project_metadata"));
    expect(bridge.calls.find((call) => call.command === "update_project_metadata")!.args).toMatchObject({ id: stored.id, change: { name: "Order 4711 line 2" } });
  });
});
