// Light and dark theme: the start-up script sets data-theme before the bundle
// loads; the provider starts from it and writes every change back.
import { createContext, useCallback, useContext, useState, type ReactNode } from "react";
import { writeStored } from "../platform/storage";
import { useT } from "../i18n/language";

export type Theme = "light" | "dark";
export const THEME_KEY = "veltrix.theme";
export const THEME_COLORS: Record<Theme, string> = { light: "#f4f6f5", dark: "#111b20" };

interface ThemeState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeState | null>(null);

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", THEME_COLORS[theme]);
  writeStored(THEME_KEY, theme);
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setState] = useState<Theme>(() =>
    document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light",
  );
  const setTheme = useCallback((next: Theme) => {
    applyTheme(next);
    setState(next);
  }, []);
  return <ThemeContext.Provider value={{ theme, setTheme }}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error("ThemeSwitch requires ThemeProvider");
  return state;
}

export function ThemeSwitch() {
  const t = useT();
  const { theme, setTheme } = useTheme();
  return (
    <div className="segmented theme-switch" role="group" aria-label={t("Appearance")}>
      <button type="button" aria-pressed={theme === "light"} title={t("Use light appearance")} onClick={() => setTheme("light")}>
        <svg viewBox="0 0 16 16" aria-hidden="true" className="icon">
          <circle cx="8" cy="8" r="3" fill="currentColor" />
          <path d="M8 1v2M8 13v2M1 8h2M13 8h2M3 3l1.4 1.4M11.6 11.6 13 13M3 13l1.4-1.4M11.6 4.4 13 3" stroke="currentColor" strokeWidth="1.3" />
        </svg>
        {t("Light")}
      </button>
      <button type="button" aria-pressed={theme === "dark"} title={t("Use dark appearance")} onClick={() => setTheme("dark")}>
        <svg viewBox="0 0 16 16" aria-hidden="true" className="icon">
          <path d="M11.5 10.5A5 5 0 0 1 5.5 4.5 5 5 0 1 0 11.5 10.5z" fill="currentColor" />
        </svg>
        {t("Dark")}
      </button>
    </div>
  );
}
