// @vitest-environment jsdom
// Importing project files through the project panel of each workspace: a
// refused file changes nothing and says why, an accepted one replaces the
// project and the messages shown before.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../App";
import { FakeBridge } from "../transport/fakeBridge";
import { until } from "../testing/render";
import { mountApp, settle, unmountApp } from "../testing/app";
import { WORKSPACE_KEY } from "../shell/WorkspaceContainer";
import { boxSampleProject, deepCopy, polygonSampleProject, rectangleSampleProject } from "../model/samples";

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

beforeEach(() => {
  const stored = (args: Record<string, unknown>) => args.project;
  bridge = new FakeBridge({
    health: () => ({ status: "ok", solver_workers: 2, box_solver_workers: 1 }),
    project_page: () => ({ items: [], total: 0 }),
    list_remnants: () => [],
    project_metadata: (args) => Promise.reject(`project not found: ${String(args.id)}`),
    update_project_metadata: (args) => ({ id: args.id, name: (args.change as { name: string }).name, updated_at_ms: 1, part_count: 1, type_count: 1, archived: false }),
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
