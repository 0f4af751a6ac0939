import { describe, expect, it } from "vitest";
import { AppTransport, PROGRESS_CHANNEL_CLOSED, createDesktopTransport } from "./transport";
import { EventChannel } from "./channel";
import { FakeBridge, flush } from "./fakeBridge";
import type { JobEvent, JobSnapshot } from "./records";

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
  result_available: false,
  error: null,
});

describe("routing of calculation ids", () => {
  it.each([
    ["getJob", "get_selected_job", "get_job"],
    ["cancelJob", "cancel_selected_job", "cancel_job"],
    ["getIrregularJob", "get_selected_job", "get_irregular_job"],
    ["cancelIrregularJob", "cancel_selected_job", "cancel_irregular_job"],
    ["getBoxJob", "get_selected_job", "get_box_job"],
    ["cancelBoxJob", "cancel_selected_job", "cancel_box_job"],
  ] as const)("%s sends %s for a selected id and %s otherwise", async (method, selected, own) => {
    const bridge = new FakeBridge({ [selected]: () => ({}), [own]: () => ({}) });
    const transport = new AppTransport(bridge);
    await transport[method]("selected-1");
    await transport[method]("job-1");
    expect(bridge.calls.map((call) => call.command)).toEqual([selected, own]);
  });

  it("result commands never route", async () => {
    const bridge = new FakeBridge({ get_result: () => ({}) });
    await new AppTransport(bridge).getResult("selected-7");
    expect(bridge.calls).toEqual([{ command: "get_result", args: { id: "selected-7" } }]);
  });

  it("watch of a selected id uses watch_selected_job with a channel argument", async () => {
    const bridge = new FakeBridge({ watch_selected_job: () => snapshot("selected-1", "queued") });
    await new AppTransport(bridge).watchJob("selected-1", { onSnapshot: () => {}, onEvent: () => {} });
    expect(bridge.calls[0]?.command).toBe("watch_selected_job");
    expect(bridge.calls[0]?.args.onEvent).toMatch(/^__VELTRIX_CHANNEL__:\d+$/);
  });
});

describe("argument keys and defaults", () => {
  it("submitJob without a time limit sends 0", async () => {
    const bridge = new FakeBridge({ submit_job: () => ({}) });
    const waste = { objective: "minimum_material" as const, minimum_reusable_width: 0, minimum_reusable_height: 0 };
    await new AppTransport(bridge).submitJob("p", "quick", 2026, ["r1"], waste);
    expect(bridge.calls[0]?.args).toEqual({
      projectId: "p",
      profile: "quick",
      seed: 2026,
      remnantIds: ["r1"],
      wasteOptimization: waste,
      timeLimitSeconds: 0,
    });
  });

  it("submitBoxJob without its last two arguments sends false and 0", async () => {
    const bridge = new FakeBridge({ submit_box_job: () => ({}) });
    await new AppTransport(bridge).submitBoxJob("b", "strong", 3);
    expect(bridge.calls[0]?.args).toEqual({
      projectId: "b",
      profile: "strong",
      seed: 3,
      comparePackingSolver: false,
      timeLimitSeconds: 0,
    });
  });

  it("hands the bridge plain JSON values, the channel as marker text", async () => {
    let received: Record<string, unknown> = {};
    const bridge = new FakeBridge({ watch_box_job: (args) => ((received = args), snapshot("box-1", "queued")) });
    await new AppTransport(bridge).watchBoxJob("box-1", { onSnapshot: () => {}, onEvent: () => {} });
    expect(received).toEqual({ id: "box-1", onEvent: `__VELTRIX_CHANNEL__:${bridge.channelOf("watch_box_job")}` });
    expect(Object.getPrototypeOf(received)).toBe(Object.prototype);
  });

  it("passes a native failure through as its text", async () => {
    const bridge = new FakeBridge({ get_project: () => Promise.reject("project not found: x") });
    await expect(new AppTransport(bridge).getProject("x")).rejects.toBe("project not found: x");
  });

  it("cannot be made without the bridge", () => {
    expect(() => createDesktopTransport({})).toThrow();
  });
});

describe("event channel", () => {
  it("delivers in index order and closes only after every message before the close marker", () => {
    const bridge = new FakeBridge();
    const channel = new EventChannel<string>(bridge);
    const seen: string[] = [];
    channel.onmessage = (message) => seen.push(message);
    bridge.send(channel.id, { index: 1, message: "b" });
    bridge.send(channel.id, { index: 0, message: "a" });
    bridge.send(channel.id, { index: 3, end: true });
    expect(seen).toEqual(["a", "b"]);
    expect(bridge.unregistered).toEqual([]);
    bridge.send(channel.id, { index: 2, message: "c" });
    expect(seen).toEqual(["a", "b", "c"]);
    expect(bridge.unregistered).toEqual([channel.id]);
  });

  it("closes at once when the close marker comes in turn, and ignores repeats", () => {
    const bridge = new FakeBridge();
    const channel = new EventChannel<string>(bridge);
    const seen: string[] = [];
    channel.onmessage = (message) => seen.push(message);
    bridge.send(channel.id, { index: 0, message: "a" });
    bridge.send(channel.id, { index: 0, message: "a again" });
    bridge.send(channel.id, { index: 1, end: true });
    expect(seen).toEqual(["a"]);
    expect(channel.isClosed).toBe(true);
  });
});

describe("watching", () => {
  it("hands the reply to onSnapshot and events to onEvent until unsubscribed", async () => {
    const bridge = new FakeBridge({ watch_job: () => snapshot("job-1", "queued") });
    const transport = new AppTransport(bridge);
    const events: JobEvent[] = [];
    const snapshots: JobSnapshot[] = [];
    const unsubscribe = await transport.watchJob("job-1", { onSnapshot: (s) => snapshots.push(s), onEvent: (e) => events.push(e) });
    const id = bridge.channelOf("watch_job");
    const event = (index: number): JobEvent => ({
      job_id: "job-1",
      status: "running",
      decoder_evaluations: index,
      feasible_evaluations: 0,
      message: "",
    });
    bridge.send(id, { index: 0, message: event(0) });
    unsubscribe();
    bridge.send(id, { index: 1, message: event(1) });
    await flush();
    expect(snapshots.map((s) => s.status)).toEqual(["queued"]);
    expect(events.map((e) => e.decoder_evaluations)).toEqual([0]);
  });

  it("a failing watch rejects without calling onSnapshot", async () => {
    const bridge = new FakeBridge({ watch_job: () => Promise.reject("job not found: x") });
    let called = false;
    await expect(
      new AppTransport(bridge).watchJob("x", { onSnapshot: () => (called = true), onEvent: () => {} }),
    ).rejects.toBe("job not found: x");
    expect(called).toBe(false);
  });
});

describe("channel error", () => {
  const running = (index: number, status: JobEvent["status"] = "running") => ({
    index,
    message: { job_id: "job-1", status, decoder_evaluations: index, feasible_evaluations: 0, message: "" },
  });
  // Each case: the job's status in the reply, what the channel receives (a
  // close marker as { end }), whether it closes before the reply, and the
  // channel errors expected.
  it.each([
    ["closed while the job runs", "running", [running(0), { index: 1, end: true }], false, [PROGRESS_CHANNEL_CLOSED]],
    ["closed after the terminal event", "running", [running(0), running(1, "completed"), { index: 2, end: true }], false, []],
    ["closed before the reply of a running job", "queued", [{ index: 0, end: true }], true, [PROGRESS_CHANNEL_CLOSED]],
    ["closed before the reply of a job that had ended", "completed", [{ index: 0, end: true }], true, []],
    ["closed after the reply of a job that had ended", "cancelled", [{ index: 0, end: true }], false, []],
  ] as const)("%s", async (_name, status, arrivals, beforeReply, expected) => {
    const errors: string[] = [];
    const bridge: FakeBridge = new FakeBridge({
      watch_job: (args) => {
        const id = Number(String(args.onEvent).slice(bridge.channelMarker.length));
        if (beforeReply) for (const arrival of arrivals) bridge.send(id, arrival);
        return snapshot("job-1", status);
      },
    });
    await new AppTransport(bridge).watchJob("job-1", { onSnapshot: () => {}, onEvent: () => {}, onError: (message) => errors.push(message) });
    if (!beforeReply) for (const arrival of arrivals) bridge.send(bridge.channelOf("watch_job"), arrival);
    expect(errors).toEqual(expected);
  });

  it("is the failure of a watch that cannot be made, whose channel is dropped", async () => {
    const errors: string[] = [];
    const bridge = new FakeBridge({ watch_box_job: () => Promise.reject(new Error("job not found: b")) });
    await expect(new AppTransport(bridge).watchBoxJob("b", { onSnapshot: () => {}, onEvent: () => {}, onError: (message) => errors.push(message) })).rejects.toThrow(
      "job not found: b",
    );
    expect(errors).toEqual(["job not found: b"]);
    expect(bridge.unregistered).toEqual([bridge.channelOf("watch_box_job")]);
  });

  it("is not raised after unsubscribing", async () => {
    const errors: string[] = [];
    const bridge = new FakeBridge({ watch_job: () => snapshot("job-1", "running") });
    const unsubscribe = await new AppTransport(bridge).watchJob("job-1", { onSnapshot: () => {}, onEvent: () => {}, onError: (message) => errors.push(message) });
    unsubscribe();
    bridge.send(bridge.channelOf("watch_job"), { index: 0, end: true });
    expect(errors).toEqual([]);
  });
});
