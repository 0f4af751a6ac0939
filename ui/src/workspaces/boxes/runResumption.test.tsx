// @vitest-environment jsdom
// The box workspace started again with a recovery draft and a last run: the
// run the user starts after restoring the draft is the one followed, and the
// deferred resumption of the last run does not take its place.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import type { Root } from "react-dom/client";
import { App } from "../../App";
import { FakeBridge } from "../../transport/fakeBridge";
import { until } from "../../testing/render";
import { jobSnapshot, mountApp, settle, startingAnswers, unmountApp } from "../../testing/app";
import { WORKSPACE_KEY } from "../../shell/WorkspaceContainer";
import { boxSampleProject, deepCopy } from "../../model/samples";
import { draftKey, draftText } from "../../model/drafts";
import type { JobSnapshot } from "../../transport/records";

const snapshot = (id: string, status: JobSnapshot["status"], profile: JobSnapshot["profile"]): JobSnapshot =>
  jobSnapshot({ id, project_id: "packing-demo", status, profile, finished_at_ms: status === "completed" ? 1_700_000_000_140 : null });

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;
let releaseSubmit: () => void;
let releaseContext: () => void;

beforeEach(() => {
  const submitGate = new Promise<void>((resolve) => (releaseSubmit = resolve));
  const contextGate = new Promise<void>((resolve) => (releaseContext = resolve));
  bridge = new FakeBridge({
    ...startingAnswers(),
    project_page: (args) => (args.family === "boxes" ? { items: [{ id: "packing-demo" }], total: 1 } : { items: [], total: 0 }),
    get_box_project: () => deepCopy(boxSampleProject),
    project_metadata: (args) => ({ id: args.id, name: String(args.id), updated_at_ms: 1, part_count: 1, type_count: 1, archived: false }),
    save_box_project: (args) => args.project,
    // The answers come in the order the window saw: the save, then the workspace
    // settles while the submission is on its way, then run B is queued, and the
    // run context of run A arrives last.
    submit_box_job: async () => {
      await submitGate;
      return snapshot("job-b", "queued", "strong");
    },
    watch_box_job: () => snapshot("job-b", "running", "strong"),
    // Run A of the previous session finished; run B goes on running.
    get_box_job: (args) => (args.id === "job-a" ? snapshot("job-a", "completed", "quick") : snapshot("job-b", "running", "strong")),
    get_box_result: () => Promise.reject("no result in this test"),
    run_context: async () => {
      await contextGate;
      return { family: "boxes", project: deepCopy(boxSampleProject), algorithm: "refined", time_limit_seconds: 30 };
    },
    run_history: () => ({ items: [], total: 0 }),
  });
  ({ container, root } = mountApp(bridge));
  window.localStorage.setItem(WORKSPACE_KEY, "box");
  window.localStorage.setItem("veltrix.last-run.boxes", "job-a");
  const edited = deepCopy(boxSampleProject);
  edited.items[0]!.quantity += 1;
  window.localStorage.setItem(draftKey("boxes"), draftText("boxes", edited, "packing-demo", undefined, 1_700_000_000_000));
  vi.spyOn(window, "confirm").mockReturnValue(true);
});

afterEach(() => {
  unmountApp({ container, root });
  vi.restoreAllMocks();
});

const shell = () => container.querySelector("#box-workspace")!.closest(".app-shell")!;
const button = (text: string) => Array.from(shell().querySelectorAll("button")).find((element) => element.textContent?.trim() === text) as HTMLButtonElement | undefined;
const called = (command: string, id: string) => bridge.calls.some((call) => call.command === command && call.args.id === id);

describe("box workspace started with a recovery draft", () => {
  it("follows the run started after restoring the draft, not the last run of the previous session", async () => {
    await act(async () => root.render(<App />));
    await until(() => button("Restore draft") !== undefined && button("Start optimization")?.disabled === false);
    await settle();
    // The offered draft holds the resumption back.
    expect(called("get_box_job", "job-a")).toBe(false);

    await act(async () => button("Restore draft")!.click());
    await settle();
    await act(async () => button("Start optimization")!.click());
    await until(() => bridge.calls.some((call) => call.command === "submit_box_job"));
    expect(window.confirm).toHaveBeenCalledWith("Project packing-demo already exists. Replace its saved data?");
    await settle();
    await act(async () => releaseSubmit());
    await until(() => bridge.calls.some((call) => call.command === "watch_box_job"));
    await act(async () => releaseContext());
    await settle();

    expect(window.localStorage.getItem("veltrix.last-run.boxes")).toBe("job-b");
    expect(called("get_box_result", "job-a")).toBe(false);
    expect(button("Cancel safely")).toBeDefined();
  });
});
