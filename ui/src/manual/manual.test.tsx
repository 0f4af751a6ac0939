// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/language";
import { setLanguage, type Language } from "../i18n/i18n";
import { OPEN_MANUAL_EVENT } from "../shell/chrome";
import { render, findButton, click, type Rendered } from "../testing/render";
import { MANUAL_CONTENT, figureFile, type ManualSection } from "./content";
import { matchingSections } from "./search";
import { standaloneManualPage } from "./standalonePage";
import { ManualOverlay } from "./ManualOverlay";

const LANGUAGES: readonly Language[] = ["en", "sk"];
const ids = (sections: readonly ManualSection[]) => sections.map((section) => section.id);

describe("manual search", () => {
  const sections: ManualSection[] = [
    { id: "a", title: "1. Sheets", paragraphs: ["Kerf is the gap of the saw."], warning: "Secret warning text" },
    { id: "b", title: "2. Boxes", steps: ["Add a container."], figure: { topic: "packing", alt: "hidden alt", caption: "hidden caption" } },
    { id: "c", title: "3. Šablóny", bullets: ["Stlačte ŠTART."] },
  ];

  it.each([
    ["", ["a", "b", "c"]],
    ["   ", ["a", "b", "c"]],
    ["sheets", ["a"]],
    ["  KERF  ", ["a"]],
    ["container", ["b"]],
    ["štart", ["c"]],
    ["šablóny", ["c"]],
    // A phrase across the title and the body does not straddle them unnoticed: they are joined by a blank.
    ["sheets kerf", ["a"]],
    ["secret warning", []],
    ["hidden", []],
  ])("%j shows %j", (query, expected) => {
    expect(ids(matchingSections(sections, query, "sk"))).toEqual(expected);
  });
});

describe("manual content", () => {
  const TITLES: Record<string, [string, string]> = {
    start: ["1. Choose a workspace", "1. Výber pracovného režimu"],
    "first-order": ["2. Your first calculation", "2. Prvý výpočet"],
    projects: ["3. Manage saved projects", "3. Správa uložených projektov"],
    editing: ["4. Edit orders, change units and recover drafts", "4. Úpravy, jednotky a obnova konceptu"],
    rectangles: ["5. Rectangular nesting", "5. Rozloženie obdĺžnikových dielcov"],
    polygons: ["6. Polygon nesting and shape import", "6. Polygóny a import tvarov"],
    packing: ["7. Prepare boxes and containers", "7. Príprava krabíc a kontajnerov"],
    support: ["8. Support rules and their limits", "8. Pravidlá podopretia a ich obmedzenia"],
    algorithms: ["9. Algorithms, profiles and time limits", "9. Algoritmy, profily a časové limity"],
    factory: ["10. Generate samples with Random Factory", "10. Generovanie ukážok pomocou Random Factory"],
    results: ["11. Evaluate and inspect results", "11. Vyhodnotenie a prehliadanie výsledkov"],
    history: ["12. Calculation history and progress", "12. História výsledkov a sledovanie výpočtov"],
    files: ["13. Save, import and export", "13. Ukladanie, import a export"],
    troubleshooting: ["14. Troubleshooting and limitations", "14. Riešenie problémov a obmedzenia"],
    keyboard: ["15. Keyboard controls and the offline manual", "15. Ovládanie klávesnicou a príručka offline"],
  };

  it("holds the fifteen sections in order with their titles in both languages", () => {
    expect(MANUAL_CONTENT.en.sections.map((s) => [s.id, s.title])).toEqual(Object.entries(TITLES).map(([id, [en]]) => [id, en]));
    expect(MANUAL_CONTENT.sk.sections.map((s) => [s.id, s.title])).toEqual(Object.entries(TITLES).map(([id, [, sk]]) => [id, sk]));
  });

  it("gives each section the same parts in both languages", () => {
    const shape = (section: ManualSection) => ({
      id: section.id,
      paragraphs: section.paragraphs?.length ?? 0,
      steps: section.steps?.length ?? 0,
      bullets: section.bullets?.length ?? 0,
      warning: section.warning !== undefined,
      figure: section.figure?.topic ?? null,
    });
    expect(MANUAL_CONTENT.sk.sections.map(shape)).toEqual(MANUAL_CONTENT.en.sections.map(shape));
    for (const language of LANGUAGES) {
      for (const section of MANUAL_CONTENT[language].sections) {
        const body = [...(section.paragraphs ?? []), ...(section.steps ?? []), ...(section.bullets ?? [])];
        expect(body.length, `${language} ${section.id}`).toBeGreaterThan(0);
        expect(body.every((text) => text.trim().length > 20), `${language} ${section.id}`).toBe(true);
      }
    }
  });
});

describe("standalone manual pages", () => {
  it.each(LANGUAGES)("the %s page carries the manual's content, no script, and links to both languages", (language) => {
    const content = MANUAL_CONTENT[language];
    const html = standaloneManualPage(language);
    const page = new DOMParser().parseFromString(html, "text/html");
    expect(page.documentElement.lang).toBe(language);
    expect(page.querySelectorAll("script")).toHaveLength(0);
    expect(/\son[a-z]+\s*=/i.test(html)).toBe(false);
    expect(page.title).toBe(`${content.title} — Veltrix Nesting & Packing Desktop`);
    expect(page.querySelector("meta[name=description]")?.getAttribute("content")).toBe(content.intro);
    expect(page.querySelector("link[rel=stylesheet]")?.getAttribute("href")).toBe("../manual.css");
    expect(page.body.className).toBe("manual-reader manual-page");

    const languages = page.querySelector("nav.manual-languages")!;
    expect(languages.getAttribute("aria-label")).toBe(language === "en" ? "Language" : "Jazyk");
    expect([...languages.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("aria-current")])).toEqual([
      ["EN", "../en/index.html", language === "en" ? "page" : null],
      ["SK", "../sk/index.html", language === "sk" ? "page" : null],
    ]);
    const contents = page.querySelector("nav.manual-contents")!;
    expect(contents.getAttribute("aria-label")).toBe(language === "en" ? "Contents" : "Obsah");
    expect([...contents.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(content.sections.map((s) => `#${s.id}`));

    const sections = [...page.querySelectorAll("section")];
    expect(sections.map((s) => s.id)).toEqual(ids(content.sections));
    sections.forEach((element, index) => {
      const section = content.sections[index]!;
      expect(element.querySelector("h2")?.textContent).toBe(section.title);
      expect([...element.querySelectorAll(":scope > p:not(.manual-warning)")].map((p) => p.textContent)).toEqual(section.paragraphs ?? []);
      expect([...element.querySelectorAll("ol > li")].map((li) => li.textContent)).toEqual(section.steps ?? []);
      expect([...element.querySelectorAll("ul > li")].map((li) => li.textContent)).toEqual(section.bullets ?? []);
      expect(element.querySelector(".manual-warning")?.textContent ?? undefined).toBe(section.warning);
      const image = element.querySelector("img");
      expect(image?.getAttribute("src") ?? null).toBe(section.figure ? `../assets/${figureFile(language, section.figure.topic)}` : null);
      expect(image?.getAttribute("alt") ?? null).toBe(section.figure?.alt ?? null);
      expect(element.querySelector("picture > source")?.getAttribute("srcset") ?? null).toBe(
        section.figure ? `../assets/${language}-${section.figure.topic}-768.webp 768w, ../assets/${language}-${section.figure.topic}-1280.webp 1280w` : null,
      );
    });
  });
});

describe("manual overlay", () => {
  let rendered: Rendered | null = null;
  afterEach(() => {
    rendered?.unmount();
    rendered = null;
    setLanguage("en");
  });

  async function mount() {
    Element.prototype.scrollIntoView = vi.fn();
    rendered = await render(
      <LanguageProvider>
        <div className="app-shell" aria-hidden="false">
          <button type="button">Workspace control</button>
        </div>
        <div className="app-shell">
          <button type="button">Hidden workspace control</button>
        </div>
        <ManualOverlay />
      </LanguageProvider>,
    );
  }

  const open = () => act(async () => void window.dispatchEvent(new CustomEvent(OPEN_MANUAL_EVENT)));
  const dialog = () => document.querySelector<HTMLElement>("[role=dialog]");
  const search = () => document.querySelector<HTMLInputElement>("input[type=search]")!;
  const shownIds = () => [...document.querySelectorAll(".manual-content section")].map((s) => s.id);
  const shells = () => [...document.querySelectorAll<HTMLElement>(".app-shell")];

  async function type(text: string) {
    const input = search();
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }

  it("opens on the window event, hides the application and gives it back on close", async () => {
    await mount();
    expect(dialog()).toBeNull();
    await open();
    expect(dialog()?.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog()!.getAttribute("aria-labelledby")!)?.textContent).toBe("User manual");
    expect(document.body.getAttribute("data-manual-open")).toBe("true");
    expect(shells().map((shell) => [shell.inert, shell.getAttribute("aria-hidden")])).toEqual([
      [true, "true"],
      [true, "true"],
    ]);
    expect(shownIds()).toEqual(MANUAL_CONTENT.en.sections.map((s) => `manual-${s.id}`));
    const figure = document.querySelector<HTMLImageElement>("#manual-start img")!;
    expect([figure.getAttribute("src"), figure.getAttribute("loading"), figure.getAttribute("decoding")]).toEqual([
      "/manual/assets/en-workspace.jpg",
      "lazy",
      "async",
    ]);
    const source = document.querySelector("#manual-start picture > source")!;
    expect([source.getAttribute("type"), source.getAttribute("srcset"), source.getAttribute("sizes")]).toEqual([
      "image/webp",
      "/manual/assets/en-workspace-768.webp 768w, /manual/assets/en-workspace-1280.webp 1280w",
      "(max-width: 720px) 92vw, (max-width: 1100px) 70vw, 960px",
    ]);

    await click(findButton("Close manual"));
    expect(dialog()).toBeNull();
    expect(document.body.hasAttribute("data-manual-open")).toBe(false);
    expect(shells().map((shell) => [shell.inert, shell.getAttribute("aria-hidden")])).toEqual([
      [false, "false"],
      [false, null],
    ]);
  });

  it("searches the sections, reports no match for text only in captions and warnings, and starts afresh after Escape", async () => {
    await mount();
    await open();
    await type("  RANDOM seed ");
    expect(shownIds()).toEqual(["manual-algorithms"]);
    expect([...document.querySelectorAll(".manual-contents a")].map((a) => a.textContent)).toEqual(["9. Algorithms, profiles and time limits"]);

    // Words of a caption and of the support warning only.
    for (const text of ["repeatable sample order as an unsaved draft", "qualified assessment of load securing"]) {
      await type(text);
      expect(shownIds()).toEqual([]);
      expect(document.querySelector(".manual-content [role=status]")?.textContent).toBe("No matching sections");
    }

    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(dialog()).toBeNull();
    await open();
    expect(search().value).toBe("");
    expect(shownIds()).toHaveLength(15);
  });

  it("switches to Slovak at once, keeping the search text and searching the Slovak sections", async () => {
    await mount();
    await open();
    await type("seed");
    expect(shownIds()).toEqual(expect.arrayContaining(["manual-algorithms", "manual-factory"]));
    await type("podopretia");
    expect(shownIds()).toEqual([]);
    await type("seed");
    await click(dialog()!.querySelector<HTMLButtonElement>("button[aria-label='Slovenčina']")!);
    expect(document.getElementById(dialog()!.getAttribute("aria-labelledby")!)?.textContent).toBe("Používateľská príručka");
    expect(search().value).toBe("seed");
    expect(search().getAttribute("aria-label")).toBe("Hľadať v príručke");
    expect(shownIds()).toEqual(expect.arrayContaining(["manual-algorithms", "manual-factory"]));
    expect(document.querySelector("#manual-algorithms h2")?.textContent).toBe("9. Algoritmy, profily a časové limity");
    await type("podopretia");
    expect(shownIds()).toContain("manual-support");
    expect(document.querySelector(".manual-frame")?.getAttribute("lang")).toBe("sk");
    await type("");
    expect(document.querySelector<HTMLImageElement>("#manual-start img")?.getAttribute("src")).toBe("/manual/assets/sk-workspace.jpg");
  });

  it("scrolls a section into view from the contents without changing the address", async () => {
    await mount();
    await open();
    const before = window.location.href;
    const link = [...document.querySelectorAll<HTMLAnchorElement>(".manual-contents a")].find((a) => a.getAttribute("href") === "#manual-history")!;
    await click(link);
    expect(window.location.href).toBe(before);
    const scroll = Element.prototype.scrollIntoView as ReturnType<typeof vi.fn>;
    expect(scroll).toHaveBeenCalledTimes(1);
    expect(scroll.mock.contexts[0]).toBe(document.getElementById("manual-history"));
    expect(scroll.mock.calls[0]).toEqual([{ block: "start", behavior: "instant" }]);
  });

  it("prints the page from its print button", async () => {
    await mount();
    await open();
    const print = vi.fn();
    window.print = print;
    await click(findButton("Print manual"));
    expect(print).toHaveBeenCalledTimes(1);
  });
});
