// @vitest-environment jsdom
// The project name in the rectangle workspace while the project's id is
// edited in the dataset editor: the name the field shows, typed or read from
// the store, stays, no stored name is read for the ids typed on the way, and
// a save stores that name under the new id.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../../App";
import { FakeBridge } from "../../transport/fakeBridge";
import { typeInto, until } from "../../testing/render";
import { mountApp, settle, startingAnswers, unmountApp } from "../../testing/app";
import { deepCopy, rectangleSampleProject } from "../../model/samples";

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

const button = (text: string, within: ParentNode = document) =>
  Array.from(within.querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement | undefined;
const dialog = () => document.querySelector("[role=dialog]") as HTMLElement;
const field = (within: ParentNode, label: string) =>
  Array.from(within.querySelectorAll("label.field")).find((element) => element.querySelector("span")?.textContent === label)!.querySelector("input")!;
const nameField = () => field(container.querySelector(".project-panel")!, "Project name");
const metadataReads = () => bridge.calls.filter((call) => call.command === "project_metadata").map((call) => call.args.id);

const type = typeInto;

beforeEach(() => {
  const stored = { ...deepCopy(rectangleSampleProject), id: "page-23" };
  bridge = new FakeBridge({
    ...startingAnswers(),
    project_page: () => ({ items: [{ id: "page-23", name: "Page project 23", updated_at_ms: 1, part_count: 18, type_count: 3, archived: false }], total: 1 }),
    get_project: () => deepCopy(stored),
    project_metadata: (args) =>
      args.id === "page-23"
        ? { id: "page-23", name: "Page project 23", updated_at_ms: 1, part_count: 0, type_count: 0, archived: false }
        : Promise.reject(`project not found: ${String(args.id)}`),
    save_project: (args) => args.project,
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
});

afterEach(() => {
  vi.restoreAllMocks();
  unmountApp({ container, root });
});

describe("editing the id of a loaded project", () => {
  it.each([
    ["a typed name", "My typed name"],
    ["the stored name", null],
  ])("keeps %s in the name field and saves it under the new id", async (_case, typed) => {
    await act(async () => root.render(<App />));
    await until(() => nameField().value === "Page project 23");
    await settle();
    if (typed) await type(nameField(), typed);
    const shown = typed ?? "Page project 23";

    await act(async () => button("Edit dataset", container)!.click());
    const id = field(dialog(), "Project ID");
    await type(id, "page-23-");
    await type(id, "page-23-2");
    await settle();
    expect(nameField().value).toBe(shown);
    expect(metadataReads().filter((read) => String(read).startsWith("page-23-"))).toEqual([]);

    await act(async () => button("Save project", dialog())!.click());
    await until(() => bridge.calls.some((call) => call.command === "update_project_metadata"));
    await settle();
    expect(bridge.calls.find((call) => call.command === "save_project")!.args.project).toMatchObject({ id: "page-23-2" });
    expect(bridge.calls.find((call) => call.command === "update_project_metadata")!.args).toMatchObject({ id: "page-23-2", change: { name: shown } });
    expect(nameField().value).toBe(shown);
  });

  it("still starts afresh when another project comes in: a new project has no name, an opened one its stored name", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await act(async () => root.render(<App />));
    await until(() => nameField().value === "Page project 23");
    await type(nameField(), "My typed name");

    await act(async () => button("New empty project", container)!.click());
    await settle();
    expect(nameField().value).toBe("");
    // A new project opens the dataset editor.
    await act(async () => document.querySelector<HTMLButtonElement>('button[aria-label="Close dataset editor"]')!.click());

    await act(async () => button("Manage projects", container)!.click());
    await until(() => button("Open") !== undefined);
    await act(async () => button("Open")!.click());
    await until(() => nameField().value === "Page project 23");
  });
});
