// Search over the manual's sections: a section matches when its title and
// body text (paragraphs, steps and bullets) contain the search text. Both
// sides are lower-cased in the interface language, so Slovak letters with
// diacritics match as the reader types them. Warnings, captions and
// alternative texts are not searched.
import type { Language } from "../i18n/i18n";
import type { ManualSection } from "./content";

const LOCALE: Record<Language, string> = { en: "en-US", sk: "sk-SK" };

function searchableText(section: ManualSection, language: Language): string {
  return [section.title, ...(section.paragraphs ?? []), ...(section.steps ?? []), ...(section.bullets ?? [])]
    .join(" ")
    .toLocaleLowerCase(LOCALE[language]);
}

/** The sections to show for the search text, in their order; all of them for an empty text. */
export function matchingSections(sections: readonly ManualSection[], query: string, language: Language): readonly ManualSection[] {
  const needle = query.trim().toLocaleLowerCase(LOCALE[language]);
  if (needle === "") return sections;
  return sections.filter((section) => searchableText(section, language).includes(needle));
}
