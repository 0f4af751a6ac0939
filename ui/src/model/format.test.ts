import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n/i18n";
import { formatArea, formatAreaValue, formatCount, formatDecimal, formatDurationMs, formatLength, formatElapsed, formatMoneyMicros, formatPercentPpm, isNetworkError, readDecimal } from "./format";

afterEach(() => setLanguage("en"));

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

  it("writes a count grouped, and a refused entry that is no number as a dash", () => {
    expect(formatCount(1234, "en-US")).toBe("1,234");
    // A size field refused for text that is no number holds NaN until it is mended: the cut list shows "720 × —".
    expect(formatCount(Number.NaN, "en-US")).toBe("—");
  });

  it("writes durations in the interface language", () => {
    expect(formatDurationMs(3_257_000, "en-US")).toBe("54m 17s");
    setLanguage("sk");
    expect(formatDurationMs(3_257_000, "sk-SK")).toBe("54 min 17 s");
    expect(formatDurationMs(59_940, "sk-SK")).toBe("59,9 s");
    expect(formatDurationMs(0, "sk-SK")).toBe("Nenastavené");
  });

  it("writes lengths with their unit and areas in square units", () => {
    expect(formatLength(12_345, "mm", "en-US")).toBe("12,345 mm");
    expect(formatAreaValue(2_500_000, "mm", "en-US")).toBe("2.5 m²");
    expect(formatAreaValue(500_000, "mil", "en-US")).toBe("500,000 mil²");
    expect(formatAreaValue(-1, "mm", "en-US")).toBe("—");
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

  it.each([
    ["7,5", 7.5],
    [" 7.5 ", 7.5],
    ["-0,25", -0.25],
    [",5", 0.5],
    ["12.", 12],
    ["", Number.NaN],
    ["abc", Number.NaN],
    ["7,5 kg", Number.NaN],
    ["1,234.5", Number.NaN],
    ["1e3", Number.NaN],
  ])("reads the decimal text %j as %d", (text, value) => {
    expect(readDecimal(text)).toBe(value);
  });

  it("writes a decimal with the locale's separator and every decimal of the stored unit, without grouping", () => {
    expect(formatDecimal(12_345.678, 3, "sk-SK")).toBe("12345,678");
    expect(formatDecimal(25.123456, 6, "en-US")).toBe("25.123456");
    expect(formatDecimal(8, 3, "sk-SK")).toBe("8");
    expect(formatDecimal(Number.NaN, 3, "en-US")).toBe("");
  });

  it("recognises network errors in any case", () => {
    expect(isNetworkError("TypeError: Failed To Fetch")).toBe(true);
    expect(isNetworkError("NETWORKERROR when attempting")).toBe(true);
    expect(isNetworkError("project not found: x")).toBe(false);
    expect(isNetworkError("")).toBe(false);
  });
});
