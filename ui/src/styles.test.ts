// Text on controls stays readable in both themes: every control surface --X
// of the stylesheet has its text colours --on-X (--on-X-muted, --on-X-link),
// each pair keeps a WCAG contrast of at least 4.5:1, and the control rules
// colour their text and fill only with such pairs.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("./styles.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no ${selector} block`);
  const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
  const properties = new Map<string, string>();
  for (const match of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) properties.set(match[1]!, match[2]!.trim());
  return properties;
}

const light = block(":root");
const dark = new Map([...light, ...block('html[data-theme="dark"]')]);
const themes = { light, dark };

function resolve(theme: Map<string, string>, name: string, seen: string[] = []): string {
  const value = theme.get(name);
  if (value === undefined) throw new Error(`${name} is not defined`);
  const reference = /^var\((--[\w-]+)\)$/.exec(value);
  if (!reference) return value;
  if (seen.includes(name)) throw new Error(`${name} refers to itself`);
  return resolve(theme, reference[1]!, [...seen, name]);
}

function luminance(colour: string): number {
  let hex = colour.replace("#", "");
  if (!/^([0-9a-f]{3}|[0-9a-f]{6})$/i.test(hex)) throw new Error(`not a solid colour: ${colour}`);
  if (hex.length === 3) hex = [...hex].map((digit) => digit + digit).join("");
  const channel = (offset: number) => {
    const value = parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

function contrast(a: string, b: string): number {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high! + 0.05) / (low! + 0.05);
}

/** The surface a text token is meant for: --on-X, --on-X-muted and --on-X-link all sit on --X. */
const surfaceOf = (name: string) => `--${name.replace(/^--on-/, "").replace(/-(muted|link)$/, "")}`;
const textTokens = [...light.keys()].filter((name) => name.startsWith("--on-"));

describe("control colours", () => {
  it("knows the control surfaces", () => {
    expect(textTokens).toEqual(expect.arrayContaining(["--on-button", "--on-button-primary", "--on-button-danger", "--on-button-pressed", "--on-button-disabled", "--on-field", "--on-pill-valid", "--on-pill-invalid", "--on-panel-link"]));
    expect(contrast("#000", "#fff")).toBeCloseTo(21);
  });

  it.each(Object.entries(themes).flatMap(([theme, values]) => textTokens.map((token) => [theme, token, values] as const)))(
    "%s: %s keeps 4.5:1 on its surface",
    (_theme, token, values) => {
      const text = resolve(values, token);
      const surface = resolve(values, surfaceOf(token));
      expect(contrast(text, surface), `${text} on ${surface}`).toBeGreaterThanOrEqual(4.5);
    },
  );

  it("colours the controls only with the pairs", () => {
    const control = /\b(button|input|select|textarea|option)\b|::placeholder|\.pill\b|(^|[\s>+~(,])a\b(?![\w-])/;
    let checked = 0;
    for (const match of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const selector = match[1]!.trim();
      if (selector.startsWith(":root") || selector.startsWith("html") || !control.test(selector)) continue;
      const declarations = new Map([...match[2]!.matchAll(/([\w-]+)\s*:\s*([^;]+)/g)].map((entry) => [entry[1]!, entry[2]!.trim()]));
      const colour = declarations.get("color");
      const fill = declarations.get("background") ?? declarations.get("background-color");
      if (colour !== undefined && colour !== "inherit") {
        expect(colour, selector).toMatch(/^var\(--on-[\w-]+\)$/);
        checked += 1;
      }
      if (fill !== undefined && fill !== "transparent" && fill !== "none") {
        const surface = /^var\((--[\w-]+)\)$/.exec(fill)?.[1];
        expect(surface && textTokens.some((token) => surfaceOf(token) === surface), `${selector}: ${fill}`).toBe(true);
        if (colour?.startsWith("var(--on-")) expect(surfaceOf(colour.slice(4, -1)), selector).toBe(surface);
        checked += 1;
      }
    }
    expect(checked).toBeGreaterThan(10);
  });

  it.each(Object.entries(themes))("%s: the focus outline keeps 3:1 against the surfaces it is drawn on", (_theme, values) => {
    expect(css).toMatch(/:focus-visible \{ outline: 2px solid var\(--focus-ring\)/);
    for (const surface of ["--bg", "--panel", "--surface-2", "--success-bg", "--field", "--button", "--canvas-bg"]) {
      const ring = resolve(values, "--focus-ring");
      expect(contrast(ring, resolve(values, surface)), `${ring} on ${surface}`).toBeGreaterThanOrEqual(3);
    }
  });

  it("gives a danger button its own fill also when it is a primary one (the Stop button)", () => {
    const primary = css.search(/^button\.primary \{/m);
    const danger = css.search(/^button\.danger \{/m);
    expect(primary).toBeGreaterThan(0);
    expect(danger).toBeGreaterThan(primary);
    for (const values of Object.values(themes)) {
      expect(contrast(resolve(values, "--on-button-danger"), resolve(values, "--button-danger"))).toBeGreaterThanOrEqual(4.5);
    }
  });
});
