import { describe, expect, it, vi } from "vitest";
import { acceptSnapshot, applyJobEvent, followJob } from "./jobWatch";
import { AppTransport } from "../transport/transport";
import { FakeBridge, flush } from "../transport/fakeBridge";
import type { JobSnapshot } from "../transport/records";

const snapshot = (status: JobSnapshot["status"], evaluations = 0): JobSnapshot => ({
  id: "job-1",
  project_id: "p",
  status,
  profile: "quick",
  seed: 1,
  submitted_at_ms: 1,
  started_at_ms: null,
  finished_at_ms: status === "completed" ? 9 : null,
  decoder_evaluations: evaluations,
  feasible_evaluations: 0,
  result_available: status === "completed",
  error: null,
});

describe("merging snapshots and events", () => {
  it.each(["queued", "running", "cancel_requested"] as const)(
    "a late %s snapshot never replaces a terminal one",
    (late) => {
      const done = snapshot("completed", 50);
      expect(acceptSnapshot(done, snapshot(late))).toBe(done);
    },
  );

  it("a snapshot taken before the shown job started never replaces it", () => {
    const started = { ...snapshot("running", 12), started_at_ms: 1500 };
    expect(acceptSnapshot(started, snapshot("queued"))).toBe(started);
    const later = { ...snapshot("running", 30), started_at_ms: 1500 };
    expect(acceptSnapshot(started, later)).toBe(later);
  });

  it("a snapshot of another job or a newer status replaces the shown one", () => {
    const running = snapshot("running");
    expect(acceptSnapshot(running, snapshot("completed")).status).toBe("completed");
    const other = { ...snapshot("queued"), id: "job-2" };
    expect(acceptSnapshot(snapshot("completed"), other)).toBe(other);
  });

  it("events update a running job but not an ended one or another job", () => {
    const event = { job_id: "job-1", status: "running" as const, decoder_evaluations: 7, feasible_evaluations: 3, message: "" };
    expect(applyJobEvent(snapshot("queued"), event)).toMatchObject({ status: "running", decoder_evaluations: 7, feasible_evaluations: 3 });
    const done = snapshot("completed");
    expect(applyJobEvent(done, event)).toBe(done);
    expect(applyJobEvent(snapshot("queued"), { ...event, job_id: "job-2" })?.status).toBe("queued");
  });

  it("a job shown as queued takes its start time from the event that says it started", () => {
    const event = { job_id: "job-1", status: "running" as const, timestamp_ms: 1500, decoder_evaluations: 0, feasible_evaluations: 0, message: "" };
    expect(applyJobEvent(snapshot("queued"), { ...event, kind: "started" })?.started_at_ms).toBe(1500);
    // A progress event's time is not when the job started.
    expect(applyJobEvent(snapshot("queued"), { ...event, kind: "progress" })?.started_at_ms).toBeNull();
    // A known start stays.
    expect(applyJobEvent({ ...snapshot("running"), started_at_ms: 1200 }, { ...event, kind: "started" })?.started_at_ms).toBe(1200);
  });
});

describe("following a job", () => {
  it("stays terminal when the watch reply arrives after the terminal event", async () => {
    let answerWatch: (value: JobSnapshot) => void = () => {};
    const bridge = new FakeBridge({
      watch_job: () => new Promise((resolve) => (answerWatch = resolve)),
      get_job: () => snapshot("completed", 40),
    });
    let shown: JobSnapshot | null = snapshot("queued");
    const terminals: JobSnapshot[] = [];
    followJob(new AppTransport(bridge), "job-1", {
      onJob: (update) => (shown = update(shown)),
      onTerminal: (s) => terminals.push(s),
      onError: (message) => {
        throw new Error(message);
      },
    });
    const channel = bridge.channelOf("watch_job");
    bridge.send(channel, { index: 0, message: { job_id: "job-1", status: "running", decoder_evaluations: 5, feasible_evaluations: 1, message: "" } });
    bridge.send(channel, { index: 1, message: { job_id: "job-1", status: "completed", decoder_evaluations: 40, feasible_evaluations: 9, message: "" } });
    await flush();
    expect(shown?.status).toBe("completed");
    // The watch command answers only now, with the state it saw when it started.
    answerWatch(snapshot("queued"));
    await flush();
    expect(shown?.status).toBe("completed");
    expect(terminals).toHaveLength(1);
  });

  it("stays terminal when the watch reply arrives between the terminal event and the job's final snapshot", async () => {
    let answerWatch: (value: JobSnapshot) => void = () => {};
    let answerJob: (value: JobSnapshot) => void = () => {};
    const bridge = new FakeBridge({
      watch_job: () => new Promise((resolve) => (answerWatch = resolve)),
      get_job: () => new Promise((resolve) => (answerJob = resolve)),
    });
    let shown: JobSnapshot | null = snapshot("queued");
    followJob(new AppTransport(bridge), "job-1", { onJob: (update) => (shown = update(shown)), onTerminal: () => {}, onError: () => {} });
    bridge.send(bridge.channelOf("watch_job"), { index: 0, message: { job_id: "job-1", status: "cancelled", decoder_evaluations: 3, feasible_evaluations: 0, message: "" } });
    await flush();
    answerWatch(snapshot("running"));
    await flush();
    expect(shown?.status).toBe("cancelled");
    answerJob({ ...snapshot("cancelled"), finished_at_ms: 5 });
    await flush();
    expect(shown).toMatchObject({ status: "cancelled", finished_at_ms: 5 });
  });

  it("finalises once when both the reply and an event are terminal", async () => {
    const bridge = new FakeBridge({ watch_job: () => snapshot("completed"), get_job: () => snapshot("completed") });
    let shown: JobSnapshot | null = null;
    const terminals: JobSnapshot[] = [];
    followJob(new AppTransport(bridge), "job-1", { onJob: (u) => (shown = u(shown)), onTerminal: (s) => terminals.push(s), onError: () => {} });
    const channel = bridge.channelOf("watch_job");
    bridge.send(channel, { index: 0, message: { job_id: "job-1", status: "completed", decoder_evaluations: 1, feasible_evaluations: 1, message: "" } });
    await flush();
    await flush();
    expect(terminals).toHaveLength(1);
    expect(shown).not.toBeNull();
  });

  it("reports a watch that cannot be opened", async () => {
    const bridge = new FakeBridge({ watch_job: () => Promise.reject("job not found: job-1") });
    const errors: string[] = [];
    followJob(new AppTransport(bridge), "job-1", { onJob: () => {}, onTerminal: () => {}, onError: (m) => errors.push(m) });
    await flush();
    expect(errors).toEqual(["job not found: job-1"]);
  });

  it("a stopped follower ignores everything that arrives later", async () => {
    const bridge = new FakeBridge({ watch_job: () => snapshot("running"), get_job: () => snapshot("completed") });
    let updates = 0;
    const follower = followJob(new AppTransport(bridge), "job-1", { onJob: () => updates++, onTerminal: () => updates++, onError: () => updates++ });
    follower.stop();
    await flush();
    bridge.send(bridge.channelOf("watch_job"), { index: 0, message: { job_id: "job-1", status: "completed", decoder_evaluations: 0, feasible_evaluations: 0, message: "" } });
    await flush();
    expect(updates).toBe(0);
  });

  it("polls beside the watch with one poll in flight and finalises from a poll", async () => {
    vi.useFakeTimers();
    try {
      const answers: Array<(value: JobSnapshot) => void> = [];
      const bridge = new FakeBridge({
        watch_job: () => Promise.reject("channel unavailable"),
        get_job: () => new Promise((resolve) => answers.push(resolve)),
      });
      const terminals: JobSnapshot[] = [];
      const errors: string[] = [];
      let shown: JobSnapshot | null = snapshot("queued");
      const follower = followJob(
        new AppTransport(bridge),
        "job-1",
        { onJob: (u) => (shown = u(shown)), onTerminal: (s) => terminals.push(s), onError: (m) => errors.push(m) },
        { pollMs: 400 },
      );
      await vi.advanceTimersByTimeAsync(1300);
      // The first poll has not answered: no second one was sent.
      expect(answers).toHaveLength(1);
      answers[0]!(snapshot("running", 3));
      await vi.advanceTimersByTimeAsync(400);
      expect(shown).toMatchObject({ status: "running", decoder_evaluations: 3 });
      expect(answers).toHaveLength(2);
      answers[1]!(snapshot("completed", 9));
      await vi.advanceTimersByTimeAsync(2000);
      expect(terminals).toHaveLength(1);
      expect(answers).toHaveLength(2);
      // A watch that could not be made is left to the polls.
      expect(errors).toEqual([]);
      follower.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  // The channel lost: closed while the job runs, or, with polls, a watch that cannot be made.
  it.each([
    ["a closed channel of a watched job", false, false, { lost: ["Progress channel closed before the calculation finished"], errors: [] }],
    ["a watch that cannot be made, without polls", true, false, { lost: [], errors: ["channel unavailable"] }],
    ["a watch that cannot be made, with polls", true, true, { lost: ["channel unavailable"], errors: [] }],
  ] as const)("tells of %s once", async (_name, refuse, polled, expected) => {
    vi.useFakeTimers();
    try {
      const bridge = new FakeBridge({
        watch_job: () => (refuse ? Promise.reject("channel unavailable") : snapshot("running")),
        get_job: () => snapshot("running"),
      });
      const lost: string[] = [];
      const errors: string[] = [];
      const follower = followJob(
        new AppTransport(bridge),
        "job-1",
        { onJob: () => {}, onTerminal: () => {}, onError: (m) => errors.push(m), onChannelLost: (m) => lost.push(m) },
        polled ? { pollMs: 400 } : {},
      );
      await vi.advanceTimersByTimeAsync(0);
      if (!refuse) bridge.send(bridge.channelOf("watch_job"), { index: 0, end: true });
      await vi.advanceTimersByTimeAsync(1000);
      expect({ lost, errors }).toEqual(expected);
      follower.stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
