// Locale-aware number, duration and area formatters shared by the result
// and progress views. The locale defaults to the interface locale.
import { currentLocale, translate } from "../i18n/i18n";

export function formatFixed(value: number, digits: number, locale: string = currentLocale()): string {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false }).format(value);
}

/**
 * A decimal number as a field shows it: the locale's decimal separator, at
 * most `digits` decimals (as many as the stored unit holds, so that what is
 * shown reads back to the same stored value) and no grouping; empty for a
 * value that is no number.
 */
export function formatDecimal(value: number, digits: number, locale: string = currentLocale()): string {
  if (!Number.isFinite(value)) return "";
  return new Intl.NumberFormat(locale, { maximumFractionDigits: digits, useGrouping: false }).format(value);
}

/**
 * The number a decimal field's text stands for, with "," or "." as the
 * decimal separator whatever the language ("7,5" and "7.5" are 7.5); NaN for
 * text that is not such a number (empty, "abc", "1,2.3", "1e3").
 */
export function readDecimal(text: string): number {
  const trimmed = text.trim();
  if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/.test(trimmed)) return Number.NaN;
  return Number(trimmed.replace(",", "."));
}

export function formatPercentPpm(ppm: number, locale: string = currentLocale()): string {
  return `${formatFixed(ppm / 10_000, 1, locale)}%`;
}

export function formatMoneyMicros(micros: number, locale: string = currentLocale()): string {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(micros / 1_000_000);
}

/** A count or length grouped in the interface language; "—" for an entry that is no number (a refused field). */
export function formatCount(value: number, locale: string = currentLocale()): string {
  if (Number.isNaN(value)) return "—";
  return new Intl.NumberFormat(locale).format(value);
}

/**
 * A duration in the interface language: "Not configured" for 0 or less; the
 * seconds with one decimal below a minute; else whole minutes and seconds
 * ("54m 17s", in Slovak "54 min 17 s").
 */
export function formatDurationMs(ms: number, locale: string = currentLocale()): string {
  if (!(ms > 0)) return translate("Not configured");
  if (ms < 60_000) return `${formatFixed(ms / 1000, 1, locale)} s`;
  const total = Math.round(ms / 1000);
  return translate("{0}m {1}s", [Math.floor(total / 60), total % 60]);
}

export function formatElapsed(start: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - start) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** Seconds with at most two fraction digits, as the history and run summary show elapsed time. */
export function formatSeconds(ms: number, locale: string = currentLocale()): string {
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(ms / 1000)} s`;
}

export function formatArea(width: number, height: number, unit: string, locale: string = currentLocale()): string {
  if (width < 0 || height < 0) return "—";
  return formatAreaValue(width * height, unit, locale);
}

/**
 * An area given in square project units, written as `formatArea` writes
 * width × height: "m²" for the metric units, else the unit followed by "²".
 */
export function formatAreaValue(area: number, unit: string, locale: string = currentLocale()): string {
  const product = area;
  if (!Number.isFinite(product) || product < 0) return "—";
  const divisors: Record<string, number> = { mm: 1_000_000, cm: 10_000, m: 1 };
  const key = unit.trim().toLowerCase();
  const divisor = divisors[key];
  const value = divisor ? product / divisor : product;
  const suffix = divisor ? "m²" : `${unit}²`;
  const format = new Intl.NumberFormat(locale, { maximumFractionDigits: 6 });
  if (value > 0 && value < 0.000001) return `<${format.format(0.000001)} ${suffix}`;
  return `${format.format(value)} ${suffix}`;
}

/** A length in project units followed by the unit. */
export function formatLength(value: number, unit: string, locale: string = currentLocale()): string {
  return `${formatCount(value, locale)} ${unit}`;
}

export function isNetworkError(message: string | null | undefined): boolean {
  if (!message) return false;
  const lower = message.toLowerCase();
  return ["failed to fetch", "networkerror", "progress stream disconnected", "load failed"].some((needle) => lower.includes(needle));
}
