// Counted texts. A text may hold plural selectors of the form
//   {0, plural, one {type} few {types} other {types}}
// which stand for the form that the number in argument 0 takes in the
// language of the locale (Intl.PluralRules: English one/other; Slovak one for
// 1, few for 2–4, many for fractions, other for 0 and 5 and more). A missing
// form falls back to "other", so a Slovak text that lists one, few and other
// uses the "other" form (genitive plural) for fractions too. A selector whose
// argument is missing or not a number also takes "other".

const SELECTOR = /\{(\d+), plural,((?:\s*(?:zero|one|two|few|many|other)\s*\{[^{}]*\})+)\s*\}/g;
const FORM = /(zero|one|two|few|many|other)\s*\{([^{}]*)\}/g;

const rulesByLocale = new Map<string, Intl.PluralRules>();
const separatorsByLocale = new Map<string, { group: string; decimal: string }>();

function rules(locale: string): Intl.PluralRules {
  let found = rulesByLocale.get(locale);
  if (!found) {
    found = new Intl.PluralRules(locale);
    rulesByLocale.set(locale, found);
  }
  return found;
}

function separators(locale: string): { group: string; decimal: string } {
  let found = separatorsByLocale.get(locale);
  if (!found) {
    const parts = new Intl.NumberFormat(locale).formatToParts(12345.5);
    found = {
      group: parts.find((part) => part.type === "group")?.value ?? ",",
      decimal: parts.find((part) => part.type === "decimal")?.value ?? ".",
    };
    separatorsByLocale.set(locale, found);
  }
  return found;
}

/** The number an argument stands for: a number itself, or a number written in the locale (grouping allowed). */
export function countOf(argument: unknown, locale: string): number | undefined {
  if (typeof argument === "number") return Number.isFinite(argument) ? argument : undefined;
  if (typeof argument !== "string") return undefined;
  const { group, decimal } = separators(locale);
  let text = argument.trim().split(group).join("").replace(/[\s\u00a0\u202f]/g, "");
  if (decimal !== ".") text = text.split(decimal).join(".");
  if (!/^-?\d+(\.\d+)?$/.test(text)) return undefined;
  return Number(text);
}

/** The plural category of `count` in the locale; "other" when there is no count. */
export function pluralCategory(count: number | undefined, locale: string): Intl.LDMLPluralRule {
  return count === undefined ? "other" : rules(locale).select(count);
}

/** Replaces every plural selector of `text` by the form its argument asks for. */
export function resolvePlurals(text: string, args: readonly unknown[], locale: string): string {
  if (!text.includes(", plural,")) return text;
  return text.replace(SELECTOR, (_whole, slot: string, body: string) => {
    const forms = new Map<string, string>();
    for (const match of body.matchAll(FORM)) forms.set(match[1]!, match[2]!);
    const index = Number(slot);
    const category = pluralCategory(index < args.length ? countOf(args[index], locale) : undefined, locale);
    return forms.get(category) ?? forms.get("other") ?? "";
  });
}
