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

/** The figure's file, relative to the folder of the screenshots. */
export function figureFile(language: Language, topic: FigureTopic): string {
  return `${language}-${topic}.png`;
}

/** Screenshots are taken at this size. */
export const FIGURE_WIDTH = 1280;
export const FIGURE_HEIGHT = 960;
