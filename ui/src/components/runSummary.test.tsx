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

describe("run-settings summary", () => {
  it("ticks while the job runs and shows finished − started after its end", async () => {
    const started = Date.now() - 2_000;
    const job = (status: JobSnapshot["status"]): JobSnapshot => ({
      id: "job-1",
      project_id: "p",
      status,
      profile: "quick",
      seed: 1,
      submitted_at_ms: started,
      started_at_ms: started,
      finished_at_ms: status === "cancelled" ? started + 34_000 : null,
      decoder_evaluations: 3,
      feasible_evaluations: 1,
      result_available: status === "cancelled",
      error: null,
    });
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
});
