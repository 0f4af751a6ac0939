// Interface language and translation. English is the source language: every
// visible text is an English key, and the table turns it into Slovak. Native
// messages are translated by exact key or by message patterns built from the
// keys with placeholders.
import { readStored, writeStored } from "../platform/storage";
import { SHELL_TEXTS, MANUAL_TEXTS, PROJECT_TEXTS, CALCULATION_TEXTS } from "./textsShellProjects";
import { RECTANGLE_TEXTS } from "./textsRectangles";
import { POLYGON_TEXTS, BOX_TEXTS } from "./textsPolygonsBoxes";
import { SHARED_TEXTS, MESSAGE_TEXTS } from "./textsSharedMessages";
import { VALIDATION_TEXTS } from "./textsValidation";
import { COMPOSED_TEXTS } from "./textsComposed";
import { ENGLISH_FORMS } from "./englishForms";
import { resolvePlurals } from "./plural";

export type Language = "en" | "sk";
export const LANGUAGE_KEY = "veltrix.language";

/** The table in its fixed order: the order decides between patterns of equal length. */
export const TEXT_TABLE: ReadonlyArray<readonly [string, string]> = [
  ...SHELL_TEXTS,
  ...MANUAL_TEXTS,
  ...PROJECT_TEXTS,
  ...CALCULATION_TEXTS,
  ...RECTANGLE_TEXTS,
  ...POLYGON_TEXTS,
  ...BOX_TEXTS,
  ...SHARED_TEXTS,
  ...MESSAGE_TEXTS,
  ...VALIDATION_TEXTS,
];

const SLOVAK = new Map<string, string>([...TEXT_TABLE, ...COMPOSED_TEXTS]);
const ENGLISH = new Map<string, string>(Object.entries(ENGLISH_FORMS));

interface MessagePattern {
  key: string;
  expression: RegExp;
  /** The placeholder number of each capture, in capture order. */
  slots: number[];
}

const PLACEHOLDER = /\{(\d+)\}/g;

function escapePattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
}

function buildPattern(key: string): MessagePattern {
  const slots: number[] = [];
  let source = "";
  let last = 0;
  for (const match of key.matchAll(PLACEHOLDER)) {
    source += escapePattern(key.slice(last, match.index));
    source += "([\\s\\S]*?)";
    slots.push(Number(match[1]));
    last = (match.index ?? 0) + match[0].length;
  }
  source += escapePattern(key.slice(last));
  return { key, expression: new RegExp(`^${source}$`), slots };
}

/** Patterns of every key with a placeholder, longest literal text first (stable). */
export const MESSAGE_PATTERNS: readonly MessagePattern[] = TEXT_TABLE.map(([key]) => key)
  .filter((key) => /\{\d+\}/.test(key))
  .map((key, order) => ({ pattern: buildPattern(key), length: key.replace(PLACEHOLDER, "").length, order }))
  .sort((a, b) => b.length - a.length || a.order - b.order)
  .map((entry) => entry.pattern);

/** The patterns of counted keys, which also apply to English messages (their singular forms). */
const COUNTED_PATTERNS: readonly MessagePattern[] = MESSAGE_PATTERNS.filter((pattern) => ENGLISH.has(pattern.key));

function initialLanguage(): Language {
  const stored = readStored(LANGUAGE_KEY);
  return stored === "en" || stored === "sk" ? stored : "en";
}

let language: Language = initialLanguage();
const listeners = new Set<() => void>();

export function currentLanguage(): Language {
  return language;
}

export function currentLocale(): "en-US" | "sk-SK" {
  return language === "sk" ? "sk-SK" : "en-US";
}

export function setLanguage(next: string): void {
  if (next !== "en" && next !== "sk") return;
  language = next;
  if (typeof document !== "undefined") document.documentElement.lang = next;
  writeStored(LANGUAGE_KEY, next);
  for (const listener of [...listeners]) listener();
}

export function subscribeLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function fill(text: string, args: readonly unknown[]): string {
  return text.replace(PLACEHOLDER, (whole, number: string) => {
    const index = Number(number);
    return index < args.length ? String(args[index]) : whole;
  });
}

/**
 * The text of `key` in the current language with "{n}" replaced by the n-th
 * argument. A counted text takes the plural form its count argument asks for;
 * for a key without a placeholder the count is passed as argument 0.
 */
export function translate(key: string, args: readonly unknown[] = []): string {
  const text = language === "sk" ? (SLOVAK.get(key) ?? key) : (ENGLISH.get(key) ?? key);
  return fill(resolvePlurals(text, args, currentLocale()), args);
}

function byPatterns(message: string, patterns: readonly MessagePattern[]): string | null {
  for (const pattern of patterns) {
    const match = pattern.expression.exec(message);
    if (!match) continue;
    const args: string[] = [];
    pattern.slots.forEach((slot, capture) => {
      args[slot] = match[capture + 1] ?? "";
    });
    return translate(pattern.key, args);
  }
  return null;
}

/**
 * A native or composed message in the current language; unknown messages stay
 * English. In English a message is returned unchanged, except that a counted
 * message takes its singular where the count asks for it.
 */
export function translateMessage(message: string | null | undefined): string {
  if (!message) return "";
  if (language === "en") return byPatterns(message, COUNTED_PATTERNS) ?? message;
  if (SLOVAK.has(message)) return translate(message);
  return byPatterns(message, MESSAGE_PATTERNS) ?? message;
}
