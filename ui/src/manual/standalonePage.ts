// The manual as a static page of its own, one per language, for reading in
// any browser without the application: the same intro, date and sections as
// the overlay, a contents list, language links, the stylesheet beside it and
// no script. The build writes these pages next to the front end.
import type { Language } from "../i18n/i18n";
import { MANUAL_CONTENT, FIGURE_HEIGHT, FIGURE_SIZES, FIGURE_WIDTH, figureFile, figureSourceSet, type ManualSection } from "./content";

const LABELS: Record<Language, { language: string; contents: string }> = {
  en: { language: "Language", contents: "Contents" },
  sk: { language: "Jazyk", contents: "Obsah" },
};

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

function list(tag: "ol" | "ul", items: readonly string[] | undefined): string {
  if (!items) return "";
  return `<${tag}>${items.map((item) => `<li>${escapeHtml(item)}</li>`).join("")}</${tag}>`;
}

function sectionHtml(section: ManualSection, language: Language): string {
  const parts = [`<h2>${escapeHtml(section.title)}</h2>`];
  for (const paragraph of section.paragraphs ?? []) parts.push(`<p>${escapeHtml(paragraph)}</p>`);
  parts.push(list("ol", section.steps), list("ul", section.bullets));
  if (section.warning) parts.push(`<p class="manual-warning">${escapeHtml(section.warning)}</p>`);
  if (section.figure) {
    const { topic, alt, caption } = section.figure;
    parts.push(
      `<figure class="manual-figure"><picture><source type="image/webp" srcset="${figureSourceSet("../assets/", language, topic)}"` +
        ` sizes="${FIGURE_SIZES}"><img src="../assets/${figureFile(language, topic)}" width="${FIGURE_WIDTH}" height="${FIGURE_HEIGHT}"` +
        ` alt="${escapeHtml(alt)}" loading="lazy" decoding="async"></picture><figcaption>${escapeHtml(caption)}</figcaption></figure>`,
    );
  }
  return `<section id="${escapeHtml(section.id)}" class="manual-section">${parts.join("")}</section>`;
}

/** The whole page of one language, as the file "/manual/{language}/index.html". */
export function standaloneManualPage(language: Language): string {
  const content = MANUAL_CONTENT[language];
  const labels = LABELS[language];
  const languageLink = (target: Language) =>
    `<a href="../${target}/index.html"${target === language ? ' aria-current="page"' : ""}>${target.toUpperCase()}</a>`;
  const contents = content.sections
    .map((section) => `<li><a href="#${escapeHtml(section.id)}">${escapeHtml(section.title)}</a></li>`)
    .join("");
  return [
    "<!doctype html>",
    `<html lang="${language}">`,
    "<head>",
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    '<meta name="color-scheme" content="light dark">',
    `<meta name="description" content="${escapeHtml(content.intro)}">`,
    `<title>${escapeHtml(content.title)} — ${escapeHtml(content.subtitle)}</title>`,
    '<link rel="stylesheet" href="../manual.css">',
    "</head>",
    '<body class="manual-reader manual-page">',
    '<header class="manual-header">',
    `<div><p class="manual-brand">${escapeHtml(content.subtitle)}</p><h1>${escapeHtml(content.title)}</h1></div>`,
    `<nav class="manual-actions manual-languages" aria-label="${labels.language}">${languageLink("en")} ${languageLink("sk")}</nav>`,
    "</header>",
    '<div class="manual-layout">',
    `<nav class="manual-contents" aria-label="${labels.contents}"><p class="manual-contents-label">${labels.contents}</p><ul>${contents}</ul></nav>`,
    '<main class="manual-content">',
    `<p class="manual-intro">${escapeHtml(content.intro)}</p>`,
    `<p class="manual-updated"><small>${escapeHtml(content.updated)}</small></p>`,
    ...content.sections.map((section) => sectionHtml(section, language)),
    "</main>",
    "</div>",
    "</body>",
    "</html>",
    "",
  ].join("\n");
}
