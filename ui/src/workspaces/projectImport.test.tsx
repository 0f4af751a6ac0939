// @vitest-environment jsdom
// Importing and exporting project files through the project panel of each
// workspace: a refused file changes nothing and says why, an accepted one
// replaces the project and the messages shown before, and a rectangle export
// is a complete document with its header that imports again.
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

beforeEach(() => {
  const stored = (args: Record<string, unknown>) => args.project;
  bridge = new FakeBridge({
    ...startingAnswers(),
    save_project: stored,
    save_irregular_project: stored,
    save_box_project: stored,
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
  // An imported draft is unsaved; the next import asks before it replaces it.
  vi.spyOn(window, "confirm").mockReturnValue(true);
});

afterEach(() => {
  unmountApp({ container, root });
  vi.restoreAllMocks();
});

const WORKSPACES = {
  rectangles: { mode: "rectangular", sample: rectangleSampleProject },
  polygons: { mode: "irregular", sample: polygonSampleProject },
  boxes: { mode: "box", sample: boxSampleProject },
} as const;
type Family = keyof typeof WORKSPACES;

const shell = (family: Family) => container.querySelector<HTMLElement>(`#${WORKSPACES[family].mode}-workspace`)!.closest<HTMLElement>(".app-shell")!;
const button = (family: Family, text: string) =>
  Array.from(shell(family).querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement;
const noticeLine = (family: Family) => shell(family).querySelector(".notice-line");
const projectRef = (family: Family) => shell(family).querySelector(".project-ref")?.textContent;

async function open(family: Family): Promise<void> {
  window.localStorage.setItem(WORKSPACE_KEY, WORKSPACES[family].mode);
  await act(async () => root.render(<App />));
  await until(() => container.querySelector(`#${WORKSPACES[family].mode}-workspace`) !== null && projectRef(family) === WORKSPACES[family].sample.id);
  await settle();
}

/** Chooses a file with this text in the project panel's import picker. */
async function importText(family: Family, text: string): Promise<void> {
  const input = shell(family).querySelector<HTMLInputElement>(".project-panel input[type=file]")!;
  // jsdom's files have no text(); the panel reads the file through it.
  const file = Object.assign(new File([text], "project.json", { type: "application/json" }), { text: async () => text });
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  await act(async () => {
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

const sampleText = (family: Family, id: string) => JSON.stringify({ ...deepCopy(WORKSPACES[family].sample), id });

describe("project import", () => {
  it.each(Object.keys(WORKSPACES) as Family[])("a good %s import clears the notice and the error of a failed import before it", async (family) => {
    await open(family);
    await act(async () => button(family, "Save").click());
    await until(() => noticeLine(family)?.textContent?.includes("saved") === true);

    await importText(family, sampleText(family, "week-51-order"));
    expect(projectRef(family)).toBe("week-51-order");
    expect(noticeLine(family)).toBeNull();

    await importText(family, '{"id": "cut');
    expect(noticeLine(family)?.classList.contains("error")).toBe(true);
    expect(projectRef(family)).toBe("week-51-order");

    await importText(family, sampleText(family, "week-52-order"));
    expect(projectRef(family)).toBe("week-52-order");
    expect(noticeLine(family)).toBeNull();
  });

  it.each([
    ["the box family", { problem_family: "box_3d" }],
    ["schema 9", { schema_version: 9 }],
    ["the polygon mode", { geometry_mode: "irregular" }],
  ])("a rectangle file whose header names %s is refused and leaves the project as it was", async (_name, header) => {
    await open("rectangles");
    const document = { schema_version: 2, problem_family: "sheet_2d", geometry_mode: "rectangular", ...deepCopy(rectangleSampleProject), id: "from-packing", ...header };
    await importText("rectangles", JSON.stringify(document));
    expect(noticeLine("rectangles")?.textContent).toContain("Invalid project field schema: expected sheet_2d / rectangular / version 2.");
    expect(projectRef("rectangles")).toBe("sample-order");
    expect(shell("rectangles").querySelector(".save-state")?.textContent).toBe("Unsaved draft");

    await act(async () => button("rectangles", "Save").click());
    await until(() => bridge.calls.some((call) => call.command === "save_project"));
    const saved = bridge.calls.find((call) => call.command === "save_project")!.args.project as Record<string, unknown>;
    expect(saved).toMatchObject({ id: "sample-order", parts: rectangleSampleProject.parts });
  });
});

describe("project export", () => {
  /** Clicks "Export project" and returns the text of the file it downloads. */
  async function exportText(family: Family): Promise<string> {
    const blobs: Blob[] = [];
    // jsdom has no object URLs. The stand-ins stay after the test: the
    // download revokes its URL on a timer that may fire after the test ends.
    URL.createObjectURL ??= () => "";
    URL.revokeObjectURL ??= () => {};
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob: Blob | MediaSource) => {
      blobs.push(blob as Blob);
      return "blob:project";
    });
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    await act(async () => button(family, "Export project").click());
    expect(blobs).toHaveLength(1);
    return new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(blobs[0]!);
    });
  }

  it.each([
    ["the sample shown at first start", false],
    ["a new empty project", true],
  ])("a rectangle export of %s, never saved, starts with the header and imports again", async (_name, fresh) => {
    await open("rectangles");
    if (fresh) {
      await act(async () => button("rectangles", "New empty project").click());
      await settle();
    }
    const id = projectRef("rectangles")!;
    const text = await exportText("rectangles");
    const document = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(document)).toEqual(["schema_version", "problem_family", "geometry_mode", "id", "unit", "kerf", "machine", "stock", "parts"]);
    expect(document).toMatchObject({ schema_version: 2, problem_family: "sheet_2d", geometry_mode: "rectangular", id });
    expect(text.startsWith('{\n  "schema_version": 2,')).toBe(true);

    await act(async () => button("rectangles", "Create copy").click());
    await settle();
    await importText("rectangles", text);
    expect(projectRef("rectangles")).toBe(id);
    expect(noticeLine("rectangles")).toBeNull();
  });
});
