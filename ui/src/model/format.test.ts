import { describe, expect, it } from "vitest";
import { formatArea, formatDurationMs, formatElapsed, formatMoneyMicros, formatPercentPpm, isNetworkError } from "./format";

describe("formatters", () => {
  it.each([
    [0, "Not configured"],
    [59_940, "59.9 s"],
    [61_000, "1m 1s"],
    [119_600, "2m 0s"],
    [125_000, "2m 5s"],
  ])("duration of %d ms is %s", (ms, text) => {
    expect(formatDurationMs(ms, "en-US")).toBe(text);
  });

  it("formats percentages, money and elapsed time per locale", () => {
    expect(formatPercentPpm(873_456, "en-US")).toBe("87.3%");
    expect(formatPercentPpm(873_456, "sk-SK")).toBe("87,3%");
    expect(formatMoneyMicros(4_800_000, "en-US")).toBe("4.80");
    expect(formatElapsed(0, 61_500)).toBe("1:01");
    expect(formatElapsed(5000, 0)).toBe("0:00");
  });

  it.each([
    [1000, 500, "mm", "0.5 m²"],
    [1000, 500, "in-1000", "500,000 in-1000²"],
    [0, 500, "mm", "0 m²"],
    [1, 0.5, "mm", "<0.000001 m²"],
    [-1, 5, "mm", "—"],
  ])("area %d × %d %s", (w, h, unit, text) => {
    expect(formatArea(w, h, unit, "en-US")).toBe(text);
  });

  it("recognises network errors in any case", () => {
    expect(isNetworkError("TypeError: Failed To Fetch")).toBe(true);
    expect(isNetworkError("NETWORKERROR when attempting")).toBe(true);
    expect(isNetworkError("project not found: x")).toBe(false);
    expect(isNetworkError("")).toBe(false);
  });
});
