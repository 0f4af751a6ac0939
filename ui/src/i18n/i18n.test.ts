import { afterEach, describe, expect, it } from "vitest";
import { MESSAGE_PATTERNS, TEXT_TABLE, setLanguage, translate, translateMessage, currentLocale } from "./i18n";

afterEach(() => setLanguage("en"));

describe("text table", () => {
  it("holds distinct keys, 28 of them the same in both languages, placeholders kept in order", () => {
    const keys = TEXT_TABLE.map(([key]) => key);
    expect(new Set(keys).size).toBe(keys.length);
    expect(TEXT_TABLE.filter(([en, sk]) => en === sk)).toHaveLength(28);
    for (const [en, sk] of TEXT_TABLE) {
      expect(sk.match(/\{\d+\}/g) ?? [], en).toEqual(en.match(/\{\d+\}/g) ?? []);
      expect(sk.trim(), en).not.toBe("");
    }
    expect(MESSAGE_PATTERNS).toHaveLength(170);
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
    ["Margins of stock s-1 must be whole numbers from 0 to 9007199254740991", "Okraje tabule s-1 musia byť celé čísla od 0 do 9007199254740991"],
    ["Quantity of part Part 2 must be a whole number from 1 to 4294967295", "Množstvo dielu Part 2 musí byť celé číslo od 1 do 4294967295"],
    ["part shelf-2 cannot fit any available stock sheet", "Diel shelf-2 sa nezmestí na žiadnu dostupnú skladovú tabuľu"],
    ["part l-2 cannot fit any compatible stock sheet in an allowed orientation", "Diel l-2 sa v žiadnej povolenej orientácii nezmestí na žiadnu vhodnú skladovú tabuľu"],
    ["part l-profile: invalid polygon: polygon edges self-intersect", "Diel l-profile: neplatný polygón: hrany polygónu sa pretínajú"],
    [
      "part bow: invalid polygon: polygon area must be non-zero; polygon edges self-intersect",
      "Diel bow: neplatný polygón: plocha polygónu musí byť nenulová; hrany polygónu sa pretínajú",
    ],
    ["part flat: invalid polygon: polygon area must be non-zero", "Diel flat: neplatný polygón: plocha polygónu musí byť nenulová"],
    ["part dot: polygon must retain at least three vertices", "Diel dot: polygón musí mať aspoň tri vrcholy"],
    ["part far: polygon coordinate 1000000001 exceeds the safe absolute limit 1000000000", "Diel far: súradnica polygónu 1000000001 presahuje bezpečný absolútny limit 1000000000"],
    [
      "irregular search found no validated layout: the available sheets ran out before all parts were placed (polygon-sheet: 4)",
      "Hľadanie nenašlo overené rozloženie: dostupné tabule sa minuli skôr, ako sa umiestnili všetky diely (polygon-sheet: 4)",
    ],
    ["the available sheets ran out before all parts were placed (a: 2, b: 1)", "Dostupné tabule sa minuli skôr, ako sa umiestnili všetky diely (a: 2, b: 1)"],
    ["Box crate weighs more than any container type that holds it can carry.", "Krabica crate je ťažšia, než unesie ktorýkoľvek typ kontajnera, do ktorého sa zmestí."],
    ["Project name must contain 1–120 printable characters", "Názov projektu musí obsahovať 1 až 120 zobraziteľných znakov"],
    ["quick optimization queued", "rýchla optimalizácia je zaradená do poradia"],
    ["Invalid project JSON: Unexpected token\nin line 2", "Neplatný JSON projektu: Unexpected token\nin line 2"],
    ["project not found: abc", "project not found: abc"],
  ])("in Slovak %j", (message, expected) => {
    setLanguage("sk");
    expect(translateMessage(message)).toBe(expected);
  });

  // Each of these once fell to a shorter pattern ("Container {0} {1}", "Box {0} {1}") and came out half translated.
  it.each([
    [
      "Container container copy 1, box at (5190,0,1555): support 67.3% (minimum 70%), center inside support polygon: true",
      "Kontajner container, kópia 1, krabica na pozícii (5190,0,1555): podopretie 67.3 % (minimum 70 %), ťažisko vnútri polygónu podopretia: áno",
    ],
    [
      "Container c 2 copy 12, box at (0,10,300): support 100.0% (minimum 50%), center inside support polygon: false",
      "Kontajner c 2, kópia 12, krabica na pozícii (0,10,300): podopretie 100.0 % (minimum 50 %), ťažisko vnútri polygónu podopretia: nie",
    ],
    ["Container c-1 has invalid dimensions, quantity, cost or weight capacity", "Kontajner c-1 má neplatné rozmery, množstvo, cenu alebo nosnosť"],
    ["Box labels must contain printable XML-safe characters", "Popisy krabíc musia obsahovať zobraziteľné znaky bezpečné pre XML"],
  ])("gives the box check's message %j wholly in Slovak", (message, expected) => {
    setLanguage("sk");
    expect(translateMessage(message)).toBe(expected);
    setLanguage("en");
    expect(translateMessage(message)).toBe(message);
  });

  it("prefers the longest pattern", () => {
    setLanguage("sk");
    // Matches both "Part {0}" and "Part {0} needs at least one allowed orientation".
    expect(translateMessage("Part p1 needs at least one allowed orientation")).toBe("Diel p1 potrebuje aspoň jednu povolenú orientáciu");
  });
});

describe("counted texts", () => {
  // English: one / other. Slovak: one (1), few (2–4), other (0, 5 and more); fractions take the other form.
  it.each([
    ["en", 0, "types", "0 decoder evaluations · quick profile · seed 7"],
    ["en", 1, "type", "1 decoder evaluation · quick profile · seed 7"],
    ["en", 2, "types", "2 decoder evaluations · quick profile · seed 7"],
    ["en", 4, "types", "4 decoder evaluations · quick profile · seed 7"],
    ["en", 5, "types", "5 decoder evaluations · quick profile · seed 7"],
    ["en", 21, "types", "21 decoder evaluations · quick profile · seed 7"],
    ["sk", 0, "typov", "0 vyhodnotení dekodéra · profil quick · seed 7"],
    ["sk", 1, "typ", "1 vyhodnotenie dekodéra · profil quick · seed 7"],
    ["sk", 2, "typy", "2 vyhodnotenia dekodéra · profil quick · seed 7"],
    ["sk", 4, "typy", "4 vyhodnotenia dekodéra · profil quick · seed 7"],
    ["sk", 5, "typov", "5 vyhodnotení dekodéra · profil quick · seed 7"],
    ["sk", 21, "typov", "21 vyhodnotení dekodéra · profil quick · seed 7"],
  ])("%s %d", (language, count, form, evaluations) => {
    setLanguage(language);
    expect(translate("types", [count])).toBe(form);
    expect(translate("{0} decoder evaluations · {1} profile · seed {2}", [String(count), "quick", 7])).toBe(evaluations);
  });

  it("reads counts written in the locale and falls back to the other form without one", () => {
    setLanguage("sk");
    expect(translate("{0} sheets available", ["1\u00a0234"])).toBe("1\u00a0234 tabúľ k dispozícii");
    expect(translate("{0} sheets available", ["3"])).toBe("3 tabule k dispozícii");
    expect(translate("parts", [1.5])).toBe("dielov");
    expect(translate("parts")).toBe("dielov");
    expect(translateMessage("types")).toBe("typov");
    setLanguage("en");
    expect(translate("{0} sheets available", ["1,001"])).toBe("1,001 sheets available");
    expect(translate("parts")).toBe("parts");
  });

  it("gives composed counted messages their forms in both languages", () => {
    const notice = "Random Factory created 1 types and 22 parts. Review and save the draft when ready.";
    expect(translateMessage(notice)).toBe("Random Factory created 1 type and 22 parts. Review and save the draft when ready.");
    expect(translateMessage("Random Factory created 3 types and 1 parts. Review and save the draft when ready.")).toBe(
      "Random Factory created 3 types and 1 part. Review and save the draft when ready.",
    );
    // An English message that no counted key matches stays as it is.
    expect(translateMessage("project not found: 1")).toBe("project not found: 1");
    setLanguage("sk");
    expect(translateMessage(notice)).toBe("Random Factory vytvorila 1 typ a 22 dielov. Keď budete pripravení, skontrolujte a uložte koncept.");
    expect(translateMessage("Random Factory created 3 types and 2 parts. Review and save the draft when ready.")).toBe(
      "Random Factory vytvorila 3 typy a 2 diely. Keď budete pripravení, skontrolujte a uložte koncept.",
    );
  });

  it("lets the profile agree with the noun it qualifies in Slovak", () => {
    setLanguage("sk");
    expect(translate("quick search ·")).toBe("rýchle hľadanie ·");
    expect(translate("strong search ·")).toBe("dôkladné hľadanie ·");
  });
});

describe("the sheets Refined removes", () => {
  // The count chooses the noun's form in each language; no English suffix reaches Slovak.
  it.each([
    ["en", 1, "Refined removes 1 stock sheet"],
    ["en", 2, "Refined removes 2 stock sheets"],
    ["sk", 1, "Refined ušetrí 1 skladovú tabuľu"],
    ["sk", 3, "Refined ušetrí 3 skladové tabule"],
    ["sk", 5, "Refined ušetrí 5 skladových tabúľ"],
  ])("%s %d", (language, count, expected) => {
    setLanguage(language);
    expect(translate("Refined removes {0} stock sheets", [count])).toBe(expected);
    expect(translateMessage(`Refined removes ${count} stock sheets`)).toBe(expected);
  });
});

describe("the packing viewer's label", () => {
  // The box count chooses the noun's form in each language.
  it.each([
    ["en", 1, "Container 2, 1 box, 3D view"],
    ["en", 3, "Container 2, 3 boxes, 3D view"],
    ["sk", 1, "Kontajner 2, 1 krabica, pohľad 3D"],
    ["sk", 3, "Kontajner 2, 3 krabice, pohľad 3D"],
    ["sk", 5, "Kontajner 2, 5 krabíc, pohľad 3D"],
  ])("%s %d", (language, count, expected) => {
    setLanguage(language);
    expect(translate("Container {0}, {1} boxes, {2} view", [2, count, "3D"])).toBe(expected);
  });
});

describe("counted import notices", () => {
  it("speak of one contour in the singular", () => {
    expect(translateMessage("1 reviewed contours added to the project")).toBe("1 reviewed contour added to the project");
    expect(translateMessage("1 contours normalized by geometry service")).toBe("1 contour normalized by geometry service");
    expect(translateMessage("2 reviewed contours added to the project")).toBe("2 reviewed contours added to the project");
  });
});
