// @vitest-environment jsdom
// The run-settings summary counts the elapsed time while its job runs and
// shows the job's own run time once it has ended.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { RunSettingsSummary } from "./calculation";
import { AppTransport } from "../transport/transport";
import { FakeBridge } from "../transport/fakeBridge";
import { render, until, type Rendered } from "../testing/render";
import type { JobSnapshot } from "../transport/records";

let rendered: Rendered | null = null;
// Only the clock and the interval are scripted; promises and React's own timers run as usual.
beforeEach(() => vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] }));
afterEach(() => {
  rendered?.unmount();
  rendered = null;
  vi.useRealTimers();
});

// A job started at `started` that, once cancelled, ran for `ran` milliseconds.
const snapshot = (status: JobSnapshot["status"], started: number, ran = 3_000): JobSnapshot => ({
  id: "job-1",
  project_id: "p",
  status,
  profile: "quick",
  seed: 1,
  submitted_at_ms: started,
  started_at_ms: started,
  finished_at_ms: status === "cancelled" ? started + ran : null,
  decoder_evaluations: 3,
  feasible_evaluations: 1,
  result_available: status === "cancelled",
  error: null,
});

describe("run-settings summary", () => {
  it("ticks while the job runs and shows finished − started after its end", async () => {
    const started = Date.now() - 2_000;
    const job = (status: JobSnapshot["status"]) => snapshot(status, started, 34_000);
    const bridge = new FakeBridge({
      run_history: () => ({ items: [{ snapshot: job("running"), algorithm: "refined", time_limit_seconds: 0, input_available: true, stop_reason: null }], total: 1 }),
    });
    const transport = new AppTransport(bridge);
    const elapsed = () => Array.from(rendered!.container.querySelectorAll("span")).find((span) => span.textContent?.startsWith("Elapsed"))?.textContent;
    rendered = await render(<RunSettingsSummary family="rectangles" transport={transport} job={job("running")} />);
    await until(() => elapsed() !== undefined);
    expect(elapsed()).toBe("Elapsed: 2 s");
    await act(async () => vi.advanceTimersByTime(5_000));
    expect(elapsed()).toBe("Elapsed: 7 s");
    await act(async () => rendered!.root.render(<RunSettingsSummary family="rectangles" transport={transport} job={job("cancelled")} />));
    await until(() => elapsed() === "Elapsed: 34 s");
    await act(async () => vi.advanceTimersByTime(5_000));
    expect(elapsed()).toBe("Elapsed: 34 s");
  });

  it("gives an ended job's reason only from the row read after its end, and never a negative time", async () => {
    // The job started a moment after the page last read its clock.
    const started = Date.now() + 30;
    let release: (() => void) | null = null;
    const bridge = new FakeBridge({
      run_history: () => {
        if (release === null) return { items: [{ snapshot: snapshot("running", started), algorithm: "refined", time_limit_seconds: 0, input_available: true, stop_reason: null }], total: 1 };
        const answer = { items: [{ snapshot: snapshot("cancelled", started), algorithm: "refined", time_limit_seconds: 0, input_available: true, stop_reason: "user_stop" }], total: 1 };
        return new Promise((resolve) => {
          release = () => resolve(answer);
        });
      },
    });
    const transport = new AppTransport(bridge);
    const spans = () => Array.from(rendered!.container.querySelectorAll("span")).map((span) => span.textContent ?? "");
    rendered = await render(<RunSettingsSummary family="rectangles" transport={transport} job={snapshot("running", started)} />);
    await until(() => spans().some((text) => text.startsWith("Elapsed")));
    expect(spans()).toContain("Elapsed: 0 s");
    expect(spans()).toContain("In progress");
    release = () => {};
    await act(async () => rendered!.root.render(<RunSettingsSummary family="rectangles" transport={transport} job={snapshot("cancelled", started)} />));
    // The ended job's own row is still on its way.
    expect(spans()).toContain("Elapsed: 3 s");
    expect(spans().some((text) => text === "Reason not recorded" || text === "In progress")).toBe(false);
    await act(async () => release!());
    await until(() => spans().includes("Stopped by user"));
  });
});
