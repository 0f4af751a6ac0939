import { describe, expect, it } from "vitest";
import { downloadOutcomeMessage, readDownloadOutcome } from "./download";

describe("download reports of the desktop window", () => {
  it("reads a saved path or the file that failed, and nothing else", () => {
    const path = "/home/anna/Stiahnuté/zákazka (1).svg";
    expect(readDownloadOutcome({ status: "saved", name: "zákazka.svg", path })).toEqual({ saved: true, path });
    expect(readDownloadOutcome({ status: "failed", name: "a.svg", path: "/d/a (1).svg" })).toEqual({ saved: false, file: "/d/a (1).svg" });
    expect(readDownloadOutcome({ status: "failed", name: "a.svg" })).toEqual({ saved: false, file: "a.svg" });
    expect(readDownloadOutcome({ status: "failed" })).toEqual({ saved: false, file: "download" });
    for (const detail of [null, undefined, "saved", 7, {}, { status: "saved" }, { status: "saved", path: "" }, { status: "saved", path: 3 }, { status: "started", path: "/x" }]) {
      expect(readDownloadOutcome(detail), JSON.stringify(detail)).toBeNull();
    }
  });

  it("words the outcome with the path untouched", () => {
    expect(downloadOutcomeMessage({ saved: true, path: "/d/a (2).svg" })).toBe("Saved to /d/a (2).svg");
    expect(downloadOutcomeMessage({ saved: false, file: "/d/a.svg" })).toBe("Could not save /d/a.svg");
  });
});
