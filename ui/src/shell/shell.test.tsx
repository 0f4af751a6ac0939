// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import themeInitScript from "../../public/theme-init.js?raw";
import { ThemeProvider, ThemeSwitch } from "./theme";
import { render, findButton, click, type Rendered } from "../testing/render";
import { AgreementGate } from "./AgreementGate";

let rendered: Rendered | null = null;
afterEach(() => {
  rendered?.unmount();
  rendered = null;
  document.head.innerHTML = "";
  document.documentElement.removeAttribute("data-theme");
  window.localStorage.clear();
});

function runThemeInit(prefersDark: boolean) {
  const meta = document.createElement("meta");
  meta.name = "theme-color";
  document.head.appendChild(meta);
  window.matchMedia = ((query: string) => ({ matches: prefersDark && query.includes("dark") })) as unknown as typeof window.matchMedia;
  (0, eval)(themeInitScript);
  return meta;
}

describe("theme", () => {
  it("the start-up script falls back to the system preference for an unknown stored value", () => {
    window.localStorage.setItem("veltrix.theme", "blue");
    const meta = runThemeInit(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(meta.getAttribute("content")).toBe("#111b20");
  });

  it("keeps a stored theme and the switch writes every change back", async () => {
    window.localStorage.setItem("veltrix.theme", "light");
    const meta = runThemeInit(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    rendered = await render(
      <ThemeProvider>
        <ThemeSwitch />
      </ThemeProvider>,
    );
    await click(findButton("Dark"));
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(meta.getAttribute("content")).toBe("#111b20");
    expect(window.localStorage.getItem("veltrix.theme")).toBe("dark");
    expect(findButton("Dark")?.getAttribute("aria-pressed")).toBe("true");
  });

  it("the switch outside a provider fails with its message", async () => {
    const errors = console.error;
    console.error = () => {};
    try {
      await expect(render(<ThemeSwitch />)).rejects.toThrow("ThemeSwitch requires ThemeProvider");
    } finally {
      console.error = errors;
    }
  });
});

describe("agreement gate", () => {
  it("keeps the focus on the card when Decline and Review agreement replace the pressed button", async () => {
    rendered = await render(
      <AgreementGate>
        <p>Workspace</p>
      </AgreementGate>,
    );
    findButton("Decline")!.focus();
    await click(findButton("Decline"));
    expect(document.activeElement).toBe(findButton("Review agreement"));
    await click(findButton("Review agreement"));
    expect(document.activeElement).toBe(document.querySelector(".agreement-text"));
  });
});
