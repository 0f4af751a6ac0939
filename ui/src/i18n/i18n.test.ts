import { afterEach, describe, expect, it } from "vitest";
import { MESSAGE_PATTERNS, TEXT_TABLE, setLanguage, translate, translateMessage, currentLocale } from "./i18n";

afterEach(() => setLanguage("en"));

describe("text table", () => {
  it("holds 871 distinct keys, 28 of them the same in both languages, placeholders kept in order", () => {
    const keys = TEXT_TABLE.map(([key]) => key);
    expect(new Set(keys).size).toBe(871);
    expect(TEXT_TABLE.filter(([en, sk]) => en === sk)).toHaveLength(28);
    for (const [en, sk] of TEXT_TABLE) {
      expect(sk.match(/\{\d+\}/g) ?? [], en).toEqual(en.match(/\{\d+\}/g) ?? []);
      expect(sk.trim(), en).not.toBe("");
    }
    expect(MESSAGE_PATTERNS).toHaveLength(109);
  });
});

describe("translate", () => {
  it("fills placeholders and leaves ones without an argument", () => {
    expect(translate("Page {0} of {1}", [2])).toBe("Page 2 of {1}");
    setLanguage("sk");
    expect(translate("Service {0}", ["online"])).toBe("Služba online");
    expect(translate("Service {0}", [translate("online")])).toBe("Služba pripojené");
    expect(translate("a key nobody knows")).toBe("a key nobody knows");
    expect(currentLocale()).toBe("sk-SK");
  });
});

describe("translateMessage", () => {
  it("is the identity in English and for empty input", () => {
    expect(translateMessage("Project x has unfinished jobs. Wait for completion or stop them before deleting.")).toContain("Project x");
    expect(translateMessage("")).toBe("");
    expect(translateMessage(null)).toBe("");
  });

  it.each([
    [
      "Project ö-1 has unfinished jobs. Wait for completion or stop them before deleting.",
      "Projekt ö-1 má nedokončené výpočty. Pred zmazaním počkajte na dokončenie alebo ich zastavte.",
    ],
    ["Invalid project field stock[0].margins.left: expected a safe integer.", "Neplatné pole projektu stock[0].margins.left: očakáva sa bezpečné celé číslo."],
    ["invalid type: floating point `12.7`, expected u64", "Hodnota 12.7 nie je celé číslo (očakáva sa u64)"],
    ["part shelf-2 cannot fit any available stock sheet", "Diel shelf-2 sa nezmestí na žiadnu dostupnú skladovú tabuľu"],
    ["Project name must contain 1–120 printable characters", "Názov projektu musí obsahovať 1 až 120 zobraziteľných znakov"],
    ["quick optimization queued", "rýchla optimalizácia je zaradená do poradia"],
    ["Invalid project JSON: Unexpected token\nin line 2", "Neplatný JSON projektu: Unexpected token\nin line 2"],
    ["project not found: abc", "project not found: abc"],
  ])("in Slovak %j", (message, expected) => {
    setLanguage("sk");
    expect(translateMessage(message)).toBe(expected);
  });

  it("prefers the longest pattern", () => {
    setLanguage("sk");
    // Matches both "Part {0}" and "Part {0} needs at least one allowed orientation".
    expect(translateMessage("Part p1 needs at least one allowed orientation")).toBe("Diel p1 potrebuje aspoň jednu povolenú orientáciu");
  });
});
