// @vitest-environment jsdom
// The save state of the project panel for a project the workspace did not
// load itself: a restored draft or an imported file whose id the store holds
// is a stored project with unsaved changes, not an unsaved draft; one whose
// id the store does not hold stays an unsaved draft.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../App";
import { FakeBridge } from "../transport/fakeBridge";
import { until } from "../testing/render";
import { mountApp, settle, startingAnswers, unmountApp } from "../testing/app";
import { deepCopy, rectangleSampleProject } from "../model/samples";

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

const button = (text: string) => Array.from(container.querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement | undefined;
const saveState = () => container.querySelector(".project-panel .save-state")?.textContent;
const projectRef = () => container.querySelector(".project-ref")?.textContent;

/** The stored project page-27 as edited after its save: another kerf. */
const edited = (id: string) => ({ ...deepCopy(rectangleSampleProject), id, kerf: 3 });

beforeEach(() => {
  bridge = new FakeBridge({
    ...startingAnswers(),
    // The newest saved project is another one; page-27 is stored as well.
    project_page: () => ({ items: [{ id: "page-1", name: "Page 1", updated_at_ms: 2, part_count: 18, type_count: 3, archived: false }], total: 2 }),
    get_project: () => ({ ...deepCopy(rectangleSampleProject), id: "page-1" }),
    project_metadata: (args) =>
      args.id === "page-27" || args.id === "page-1"
        ? { id: args.id, name: `Name of ${String(args.id)}`, updated_at_ms: 1, part_count: 0, type_count: 0, archived: false }
        : Promise.reject(`project not found: ${String(args.id)}`),
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
  vi.spyOn(window, "confirm").mockReturnValue(true);
});

afterEach(() => {
  vi.restoreAllMocks();
  unmountApp({ container, root });
});

async function importText(text: string): Promise<void> {
  const input = container.querySelector<HTMLInputElement>(".project-panel input[type=file]")!;
  // jsdom's files have no text(); the panel reads the file through it.
  const file = Object.assign(new File([text], "project.json", { type: "application/json" }), { text: async () => text });
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  await act(async () => {
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

describe("the save state of a project the workspace did not load", () => {
  it.each([
    ["a stored id", "page-27", "Unsaved changes"],
    ["an id never saved", "page-99", "Unsaved draft"],
  ])("restored from a draft with %s (%s) reads %s", async (_case, id, state) => {
    const draft = { version: 1, family: "rectangles", project: edited(id), name: "Typed before the window closed", saved_at: 1_700_000_000_000 };
    window.localStorage.setItem("veltrix.draft.v1.rectangles", JSON.stringify(draft));
    await act(async () => root.render(<App />));
    await until(() => button("Restore draft") !== undefined);
    await settle();
    await act(async () => button("Restore draft")!.click());
    await settle();
    expect(projectRef()).toBe(id);
    expect(saveState()).toBe(state);
  });

  it.each([
    ["a stored id", "page-27", "Unsaved changes"],
    ["an id never saved", "page-99", "Unsaved draft"],
  ])("imported from a file with %s (%s) reads %s", async (_case, id, state) => {
    await act(async () => root.render(<App />));
    await until(() => projectRef() === "page-1" && saveState() === "Saved");
    await importText(JSON.stringify(edited(id)));
    expect(projectRef()).toBe(id);
    expect(saveState()).toBe(state);
  });
});
