// The user manual as data: one record per interface language, fifteen
// sections in a fixed order with the same ids in both languages. The overlay
// and the standalone pages are both drawn from these records, so the two
// always say the same thing.
import type { Language } from "../i18n/i18n";
import { MANUAL_EN } from "./contentEn";
import { MANUAL_SK } from "./contentSk";

/** Screenshot topics; each names the figure files of both languages. */
export type FigureTopic = "workspace" | "projects" | "history" | "polygons" | "packing" | "support" | "factory";

export interface ManualFigure {
  topic: FigureTopic;
  alt: string;
  caption: string;
}

export interface ManualSection {
  id: string;
  title: string;
  paragraphs?: readonly string[];
  steps?: readonly string[];
  bullets?: readonly string[];
  warning?: string;
  figure?: ManualFigure;
}

export interface ManualContent {
  title: string;
  subtitle: string;
  updated: string;
  intro: string;
  sections: readonly ManualSection[];
}

export const MANUAL_CONTENT: Readonly<Record<Language, ManualContent>> = { en: MANUAL_EN, sk: MANUAL_SK };

/** The figure's fallback picture (a JPEG at the full size), relative to the folder of the screenshots. */
export function figureFile(language: Language, topic: FigureTopic): string {
  return `${language}-${topic}.jpg`;
}

/** The widths of the figure's WebP sources. */
export const FIGURE_SOURCE_WIDTHS = [768, 1280] as const;

/** The WebP sources of a figure, each relative to the folder of the screenshots, with its width. */
export function figureSources(language: Language, topic: FigureTopic): { file: string; width: number }[] {
  return FIGURE_SOURCE_WIDTHS.map((width) => ({ file: `${language}-${topic}-${width}.webp`, width }));
}

/** Every file of a figure: the fallback and its sources. */
export function figureFiles(language: Language, topic: FigureTopic): string[] {
  return [figureFile(language, topic), ...figureSources(language, topic).map((source) => source.file)];
}

/** The `srcset` of a figure's WebP sources under `folder`. */
export function figureSourceSet(folder: string, language: Language, topic: FigureTopic): string {
  return figureSources(language, topic)
    .map((source) => `${folder}${source.file} ${source.width}w`)
    .join(", ");
}

/** How wide a figure is shown, for the browser's choice between the sources. */
export const FIGURE_SIZES = "(max-width: 720px) 92vw, (max-width: 1100px) 70vw, 960px";

/** Screenshots are taken at this size. */
export const FIGURE_WIDTH = 1280;
export const FIGURE_HEIGHT = 960;
