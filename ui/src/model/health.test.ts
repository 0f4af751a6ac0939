import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { healthAfterReply, initialHealth, startHealthPoll, type ServiceHealth } from "./health";
import type { HealthReport } from "../transport/records";

const reply: HealthReport = { status: "ok", solver_workers: 3 };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("health poll", () => {
  it("two failures then a success give one recovery, 500 ms apart offline and 3000 ms online", async () => {
    const answers = [false, false, true, true];
    const times: number[] = [];
    const call = vi.fn(() => {
      times.push(Date.now());
      return answers.shift() ? Promise.resolve(reply) : Promise.reject(new Error("down"));
    });
    let state: ServiceHealth = initialHealth;
    const poll = startHealthPoll(call, (update) => (state = update(state)), null);
    await vi.advanceTimersByTimeAsync(500);
    await vi.advanceTimersByTimeAsync(500);
    expect(state.connection).toBe("online");
    expect(state.recoveryCount).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    poll.stop();
    expect(times.map((t) => t - times[0]!)).toEqual([0, 500, 1000, 4000]);
  });

  it("a store that can only read is read-only health; a reply without the flag is not", () => {
    const online = healthAfterReply(initialHealth, reply);
    expect(online.readOnly).toBe(false);
    const readOnly = healthAfterReply(online, { ...reply, read_only: true });
    expect(readOnly).not.toBe(online);
    expect(readOnly.readOnly).toBe(true);
    expect(healthAfterReply(readOnly, { ...reply, read_only: false }).readOnly).toBe(false);
  });

  it("a reply without polygon workers copies the rectangle count; an unchanged reply keeps the state", () => {
    const online = healthAfterReply(initialHealth, reply);
    expect(online.irregularWorkerCount).toBe(3);
    expect(healthAfterReply(online, reply)).toBe(online);
  });
});

describe("health poll lifecycle", () => {
  it("the online event calls at once, and a stopped poll ignores answers in flight", async () => {
    const target = new EventTarget();
    let answer: (reply: HealthReport) => void = () => {};
    const call = vi.fn(() => new Promise<HealthReport>((resolve) => (answer = resolve)));
    let changes = 0;
    const poll = startHealthPoll(call, () => changes++, target as unknown as Window);
    answer(reply);
    await vi.advanceTimersByTimeAsync(0);
    expect(changes).toBe(1);
    target.dispatchEvent(new Event("online"));
    expect(call).toHaveBeenCalledTimes(2);
    target.dispatchEvent(new Event("online"));
    expect(call).toHaveBeenCalledTimes(2);
    poll.stop();
    answer(reply);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(changes).toBe(1);
    expect(call).toHaveBeenCalledTimes(2);
  });
});
