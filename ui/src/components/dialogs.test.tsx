// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { ProjectManagerDialog } from "./projects";
import { CalculationHistoryDialog } from "./history";
import { AppTransport } from "../transport/transport";
import { FakeBridge } from "../transport/fakeBridge";
import { click, findButton, render, until, wait, type Rendered } from "../testing/render";
import { setLanguage } from "../i18n/i18n";
import type { JobSnapshot, ProjectSummary, RunHistoryItem } from "../transport/records";

let rendered: Rendered | null = null;
afterEach(() => {
  rendered?.unmount();
  rendered = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const summary = (id: string): ProjectSummary => ({ id, name: `Name ${id}`, updated_at_ms: 1, part_count: 3, type_count: 1, archived: false });

describe("project manager", () => {
  it("archives and deletes the projects ticked on every page, not only those of the page shown", async () => {
    const bridge = new FakeBridge({
      project_page: (args) => {
        const offset = (args.query as { offset: number }).offset;
        return { items: Array.from({ length: 25 }, (_, i) => summary(`p${offset + i}`)), total: 50 };
      },
      update_project_metadata: (args) => summary(String(args.id)),
    });
    const deleted: string[] = [];
    rendered = await render(
      <ProjectManagerDialog family="rectangles" transport={new AppTransport(bridge)} currentId="x" dirty={false} disabled={false} onOpen={async () => true} onDelete={async (id) => void deleted.push(id)} onClose={() => {}} />,
    );
    const tick = async (id: string) => {
      await until(() => document.querySelector(`input[aria-label="Select project ${id}"]`) !== null && !document.body.textContent!.includes("Loading…"));
      await click(document.querySelector(`input[aria-label="Select project ${id}"]`)!);
    };
    await tick("p1");
    await tick("p2");
    await click(findButton("Next"));
    await tick("p30");
    expect(document.body.textContent).toContain("Selected: 3");
    await click(findButton("Delete selected"));
    expect(Array.from(document.querySelectorAll("li")).map((item) => item.textContent)).toEqual(["Name p1 (p1)", "Name p2 (p2)", "Name p30 (p30)"]);
    await click(findButton("Cancel"));
    await click(findButton("Archive selected"));
    await until(() => bridge.calls.filter((call) => call.command === "update_project_metadata").length === 3);
    expect(bridge.calls.filter((call) => call.command === "update_project_metadata").map((call) => call.args.id)).toEqual(["p1", "p2", "p30"]);
    expect(deleted).toEqual([]);
    await until(() => !document.body.textContent!.includes("Selected:"));
  });

  it("steps back a page when the last entry of the last page is gone", async () => {
    let total = 26;
    const bridge = new FakeBridge({
      project_page: (args) => {
        const offset = (args.query as { offset: number }).offset;
        const items = Array.from({ length: Math.max(0, Math.min(25, total - offset)) }, (_, i) => summary(`p${offset + i}`));
        return { items, total };
      },
    });
    const deleted: string[] = [];
    rendered = await render(
      <ProjectManagerDialog
        family="rectangles"
        transport={new AppTransport(bridge)}
        currentId="x"
        dirty={false}
        disabled={false}
        onOpen={async () => true}
        onDelete={async (id) => {
          deleted.push(id);
          total -= 1;
        }}
        onClose={() => {}}
      />,
    );
    await until(() => document.body.textContent!.includes("Page 1 of 2"));
    await click(findButton("Next"));
    await until(() => document.body.textContent!.includes("p25") && !document.body.textContent!.includes("Loading…"));
    expect(document.body.textContent).toContain("Page 2 of 2");
    await click(findButton("Delete project p25"));
    await click(findButton("Delete permanently"));
    await until(() => document.body.textContent!.includes("Page 1 of 1"));
    expect(deleted).toEqual(["p25"]);
    const offsets = bridge.calls.filter((call) => call.command === "project_page").map((call) => (call.args.query as { offset: number }).offset);
    expect(offsets.slice(-2)).toEqual([25, 0]);
  });

  it("gives the focus back to the Delete button after Cancel, and to the dialog after a deletion", async () => {
    const bridge = new FakeBridge({ project_page: () => ({ items: [summary("a"), summary("b")], total: 2 }) });
    rendered = await render(
      <ProjectManagerDialog family="rectangles" transport={new AppTransport(bridge)} currentId="x" dirty={false} disabled={false} onOpen={async () => true} onDelete={async () => {}} onClose={() => {}} />,
    );
    const ready = () => until(() => findButton("Delete project b") !== undefined && !findButton("Delete project b")!.disabled);
    await ready();
    await click(findButton("Delete project b"));
    expect(document.activeElement).toBe(findButton("Cancel"));
    await click(findButton("Cancel"));
    expect(document.activeElement).toBe(findButton("Delete project b"));
    await click(document.querySelector('input[aria-label="Select project a"]')!);
    await click(findButton("Delete selected"));
    await click(findButton("Cancel"));
    expect(document.activeElement).toBe(findButton("Delete selected"));
    await click(findButton("Delete selected"));
    await click(findButton("Delete permanently"));
    await until(() => findButton("Delete permanently") === undefined);
    expect(document.activeElement).toBe(document.querySelector('[role="dialog"]'));
  });

  it("after archiving an entry gives the focus to the entry that takes its place, and to the dialog when none is left", async () => {
    const active = new Set(["a", "b", "c"]);
    const bridge = new FakeBridge({
      project_page: () => ({ items: [...active].map(summary), total: active.size }),
      update_project_metadata: (args) => {
        active.delete(String(args.id));
        return summary(String(args.id));
      },
    });
    rendered = await render(
      <ProjectManagerDialog family="rectangles" transport={new AppTransport(bridge)} currentId="x" dirty={false} disabled={false} onOpen={async () => true} onDelete={async () => {}} onClose={() => {}} />,
    );
    for (const [id, next] of [
      ["b", "Archive project c"],
      ["c", "Archive project a"],
      ["a", null],
    ] as const) {
      await until(() => findButton(`Archive project ${id}`) !== undefined && !findButton(`Archive project ${id}`)!.disabled);
      findButton(`Archive project ${id}`)!.focus();
      await click(findButton(`Archive project ${id}`));
      await until(() => findButton(`Archive project ${id}`) === undefined && !document.body.textContent!.includes("Loading…"));
      expect(document.activeElement).toBe(next === null ? document.querySelector('[role="dialog"]') : findButton(next));
    }
  });

  it("names each entry's button by what it does: Archive in the active view, Restore in the archive", async () => {
    const bridge = new FakeBridge({
      project_page: (args) => ({ items: [summary((args.query as { archived: boolean }).archived ? "old" : "new")], total: 1 }),
      update_project_metadata: (args) => summary(String(args.id)),
    });
    rendered = await render(
      <ProjectManagerDialog family="rectangles" transport={new AppTransport(bridge)} currentId="x" dirty={false} disabled={false} onOpen={async () => true} onDelete={async () => {}} onClose={() => {}} />,
    );
    const entryButton = (id: string) =>
      Array.from(document.querySelectorAll(".project-list li"))
        .find((entry) => entry.querySelector(".project-entry .muted")?.textContent === id)
        ?.querySelectorAll("button")[1];
    await until(() => entryButton("new") !== undefined);
    expect([entryButton("new")!.textContent, entryButton("new")!.getAttribute("aria-label")]).toEqual(["Archive", "Archive project new"]);
    const show = document.querySelector<HTMLSelectElement>(".modal select")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(show, "archive");
      show.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await until(() => entryButton("old") !== undefined);
    expect([entryButton("old")!.textContent, entryButton("old")!.getAttribute("aria-label")]).toEqual(["Restore", "Restore project old"]);
    try {
      await act(async () => setLanguage("sk"));
      expect([entryButton("old")!.textContent, entryButton("old")!.getAttribute("aria-label")]).toEqual(["Obnoviť", "Obnoviť projekt old"]);
    } finally {
      await act(async () => setLanguage("en"));
    }
    await click(entryButton("old"));
    await until(() => bridge.calls.some((call) => call.command === "update_project_metadata"));
    expect(bridge.calls.find((call) => call.command === "update_project_metadata")!.args).toMatchObject({ id: "old", change: { archived: false } });
  });

  it("archiving two projects of which one fails keeps that one selected with its message", async () => {
    const bridge = new FakeBridge({
      project_page: () => ({ items: [summary("a"), summary("b")], total: 2 }),
      update_project_metadata: (args) => (args.id === "b" ? Promise.reject("project not found: b") : summary("a")),
    });
    rendered = await render(
      <ProjectManagerDialog family="rectangles" transport={new AppTransport(bridge)} currentId="x" dirty={false} disabled={false} onOpen={async () => true} onDelete={async () => {}} onClose={() => {}} />,
    );
    await until(() => document.querySelector('input[aria-label="Select project b"]') !== null);
    for (const id of ["a", "b"]) await click(document.querySelector(`input[aria-label="Select project ${id}"]`)!);
    await click(findButton("Archive selected"));
    await until(() => document.querySelector('[role="alert"]') !== null);
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("Name b: project not found: b");
    expect(document.body.textContent).toContain("Selected: 1");
    const changes = bridge.calls.filter((call) => call.command === "update_project_metadata").map((call) => call.args.change);
    expect(changes).toEqual([{ archived: true }, { archived: true }]);
  });

  it("lists the projects it can read and names each unreadable one with its reason: opening it is refused, deleting it works", async () => {
    const reason = "serialization error: EOF while parsing a value at line 1 column 128";
    let broken = true;
    const bridge = new FakeBridge({
      project_page: () =>
        broken
          ? { items: [summary("a"), summary("b"), summary("c")], total: 4, unreadable: [{ id: "rp-broken", reason }] }
          : { items: [summary("a"), summary("b"), summary("c")], total: 3 },
    });
    const opened: string[] = [];
    const deleted: string[] = [];
    rendered = await render(
      <ProjectManagerDialog
        family="rectangles"
        transport={new AppTransport(bridge)}
        currentId="x"
        dirty={false}
        disabled={false}
        onOpen={async (id) => {
          opened.push(id);
          return true;
        }}
        onDelete={async (id) => {
          deleted.push(id);
          broken = false;
        }}
        onClose={() => {}}
      />,
    );
    await until(() => findButton("Delete project rp-broken") !== undefined && !findButton("Delete project rp-broken")!.disabled);
    const text = document.body.textContent!;
    expect(text).toContain("Projects: 4");
    expect(text).not.toContain("No saved projects yet.");
    for (const id of ["a", "b", "c"]) expect(findButton(`Open project ${id}`)).toBeDefined();
    const entry = findButton("Delete project rp-broken")!.closest("li")!;
    expect(entry.textContent).toContain("rp-broken");
    expect(entry.textContent).toContain(`Cannot be read: ${reason}`);
    expect(document.querySelector('input[aria-label="Select project rp-broken"]')).toBeNull();

    await click(findButton("Open project rp-broken"));
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(`Project rp-broken cannot be opened: ${reason}`);
    expect(opened).toEqual([]);

    await click(findButton("Delete project rp-broken"));
    expect(Array.from(document.querySelectorAll(".confirm-delete li")).map((item) => item.textContent)).toEqual(["rp-broken (rp-broken)"]);
    await click(findButton("Delete permanently"));
    await until(() => findButton("Open project a") !== undefined && !document.body.textContent!.includes("Loading…"));
    expect(deleted).toEqual(["rp-broken"]);
    expect(findButton("Delete project rp-broken")).toBeUndefined();
    expect(document.body.textContent).toContain("Projects: 3");
  });

  it("says the refusal and the reason in Slovak", async () => {
    const bridge = new FakeBridge({ project_page: () => ({ items: [], total: 1, unreadable: [{ id: "rp-broken", reason: "invalid stored data: stored project rp-broken holds the document of project rp1" }] }) });
    await act(async () => setLanguage("sk"));
    try {
      rendered = await render(
        <ProjectManagerDialog family="rectangles" transport={new AppTransport(bridge)} currentId="x" dirty={false} disabled={false} onOpen={async () => true} onDelete={async () => {}} onClose={() => {}} />,
      );
      await until(() => findButton("Otvoriť projekt rp-broken") !== undefined && !findButton("Otvoriť projekt rp-broken")!.disabled);
      expect(document.body.textContent).not.toContain("Zatiaľ žiadne uložené projekty.");
      await click(findButton("Otvoriť projekt rp-broken"));
      expect(document.querySelector('[role="alert"]')?.textContent).toBe("Projekt rp-broken nemožno otvoriť: invalid stored data: stored project rp-broken holds the document of project rp1");
    } finally {
      await act(async () => setLanguage("en"));
    }
  });
});

const snapshot = (id: string, status: JobSnapshot["status"]): JobSnapshot => ({
  id,
  project_id: "p",
  status,
  profile: "quick",
  seed: 1,
  submitted_at_ms: 1,
  started_at_ms: null,
  finished_at_ms: null,
  decoder_evaluations: 0,
  feasible_evaluations: 0,
  result_available: true,
  error: null,
});

describe("calculation history", () => {
  it("pages 51 calculations in three pages and routes selected jobs to their commands", async () => {
    const items: RunHistoryItem[] = Array.from({ length: 25 }, (_, i) => ({
      snapshot: snapshot(i === 0 ? "selected-1" : `job-${i}`, i === 0 ? "running" : "completed"),
      algorithm: i === 0 ? "maxrects_bssf" : "refined",
      time_limit_seconds: i === 0 ? 0 : null,
      input_available: i !== 2,
      stop_reason: null,
    }));
    const bridge = new FakeBridge({
      run_history: () => ({ items, total: 51 }),
      get_selected_result: () => ({ ok: true }),
      cancel_selected_job: () => snapshot("selected-1", "cancel_requested"),
    });
    const urls: string[] = [];
    // jsdom has no object URLs: stand-ins that stay (the download revokes its
    // URL on a timer that may fire after the test), spied on per test.
    URL.createObjectURL ??= () => "";
    URL.revokeObjectURL ??= () => {};
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
      urls.push("blob:x");
      return "blob:x";
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    rendered = await render(
      <CalculationHistoryDialog family="rectangles" transport={new AppTransport(bridge)} projectId="p" currentJob={snapshot("job-9", "running")} disabled={false} onOpen={() => {}} />,
    );
    await click(findButton("Calculation history"));
    await wait(10);
    expect(document.body.textContent).toContain("Page 1 of 3");
    expect(bridge.calls[0]?.args).toEqual({ family: "rectangles", query: { project_id: "p", offset: 0, limit: 25 } });
    const rows = Array.from(document.querySelectorAll("tbody tr"));
    // While job-9 runs in the workspace, other rows cannot be opened.
    expect((rows[1]!.querySelector("button") as HTMLButtonElement).disabled).toBe(true);
    expect(rows[0]!.textContent).toContain("No clock limit");
    expect(rows[1]!.textContent).toContain("Not recorded");
    expect(rows[1]!.textContent).toContain("Reason not recorded");
    expect(rows[0]!.textContent).toContain("In progress");
    expect(rows[2]!.textContent).toContain("Input snapshot unavailable");
    await click(Array.from(rows[0]!.querySelectorAll("button")).find((b) => b.textContent === "Export JSON"));
    await click(Array.from(rows[0]!.querySelectorAll("button")).find((b) => b.textContent === "Stop"));
    await wait(10);
    const commands = bridge.calls.map((call) => call.command);
    expect(commands).toContain("get_selected_result");
    expect(commands).toContain("cancel_selected_job");
    expect(urls).toHaveLength(1);
    await click(findButton("Next"));
    await click(findButton("Next"));
    await wait(10);
    expect(document.body.textContent).toContain("Page 3 of 3");
    expect(findButton("Next")?.disabled).toBe(true);
  });
});

describe("calculation history of runs that ended without a result", () => {
  it("offers neither Open result nor Export JSON for a failed run without a result, and both for a stopped run with one", async () => {
    const row = (id: string, status: JobSnapshot["status"], resultAvailable: boolean): RunHistoryItem => ({
      snapshot: { ...snapshot(id, status), result_available: resultAvailable, error: status === "failed" ? "Native solver failed: exit code 3" : null },
      algorithm: "packing_solver",
      time_limit_seconds: 0,
      input_available: true,
      stop_reason: status === "failed" ? "failed" : "user_stop",
    });
    const bridge = new FakeBridge({ run_history: () => ({ items: [row("selected-failed", "failed", false), row("selected-stopped", "cancelled", true)], total: 2 }) });
    rendered = await render(<CalculationHistoryDialog family="boxes" transport={new AppTransport(bridge)} projectId="p" currentJob={null} disabled={false} onOpen={() => {}} />);
    await click(findButton("Calculation history"));
    await until(() => document.querySelectorAll("tbody tr").length === 2);
    const buttons = (index: number) => Array.from(document.querySelectorAll("tbody tr")[index]!.querySelectorAll("button")).map((button) => button.textContent);
    expect(buttons(0)).toEqual([]);
    expect(buttons(1)).toEqual(["Open result", "Export JSON"]);
  });
});

describe("calculation history exports", () => {
  it("says inside the dialog where the export was saved, or that it failed, in the interface language", async () => {
    const item: RunHistoryItem = { snapshot: snapshot("job-1", "completed"), algorithm: "refined", time_limit_seconds: 0, input_available: true, stop_reason: "finished" };
    const bridge = new FakeBridge({ run_history: () => ({ items: [item], total: 1 }), get_result: () => ({ project_id: "p" }) });
    URL.createObjectURL ??= () => "";
    URL.revokeObjectURL ??= () => {};
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:x");
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    rendered = await render(<CalculationHistoryDialog family="rectangles" transport={new AppTransport(bridge)} projectId="p" currentJob={null} disabled={false} onOpen={() => {}} />);
    await click(findButton("Calculation history"));
    await until(() => findButton("Export JSON") !== undefined);
    const dialog = () => document.querySelector('[role="dialog"]')!;
    const status = dialog().querySelector('[role="status"]');
    expect(status?.textContent).toBe("");
    const report = (detail: unknown) => act(async () => void window.dispatchEvent(new CustomEvent("veltrix:download", { detail })));

    await click(findButton("Export JSON"));
    await report({ status: "saved", path: "/home/anna/Downloads/job-1.json" });
    expect(dialog().querySelector('[role="status"]')).toBe(status);
    expect(status?.textContent).toBe("Saved to /home/anna/Downloads/job-1.json");
    expect(dialog().querySelector('[role="alert"]')).toBeNull();
    try {
      await act(async () => setLanguage("sk"));
      expect(status?.textContent).toBe("Uložené do /home/anna/Downloads/job-1.json");
      await click(findButton("Exportovať JSON"));
      expect(status?.textContent).toBe("");
      await report({ status: "failed", name: "job-1.json", path: "/home/anna/Downloads/job-1.json" });
      expect(dialog().querySelector('[role="alert"]')?.textContent).toBe("Súbor /home/anna/Downloads/job-1.json sa nepodarilo uložiť");
    } finally {
      await act(async () => setLanguage("en"));
    }
  });
});
