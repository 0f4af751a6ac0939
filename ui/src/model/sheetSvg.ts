// Part colours and the SVG file of one rectangle sheet, written text by text
// so that the exported file is the same on every machine.
import type { SheetCutPlan, SheetLayout } from "../transport/records";

export const SCREEN_PALETTE = ["#39d7a5", "#f1a33c", "#5ca9ff", "#ee79ae", "#a98bf5", "#e4cb4d", "#45c8d1"] as const;
export const EXPORT_PALETTE = ["#32d5a4", "#f4a641", "#60a5fa", "#f472b6", "#a78bfa", "#facc15"] as const;

export function partHash(id: string): number {
  let hash = 0;
  for (let i = 0; i < id.length; i += 1) hash = (Math.imul(31, hash) + id.charCodeAt(i)) >>> 0;
  return hash;
}

export const partColor = (id: string) => SCREEN_PALETTE[partHash(id) % SCREEN_PALETTE.length]!;
export const exportPartColor = (id: string) => EXPORT_PALETTE[partHash(id) % EXPORT_PALETTE.length]!;

/**
 * Text for an SVG attribute or element: the five markup characters as
 * entities, and the characters that XML 1.0 allows nowhere (controls other
 * than tab, line feed and carriage return, unpaired surrogates, U+FFFE and
 * U+FFFF) left out, since a label may hold them and a file with them is no
 * longer XML that any program reads.
 */
export function escapeSvgText(text: string): string {
  return text.replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&apos;");
}

/** The end points of a cut line: x fixed for a vertical cut, y fixed otherwise. */
export function cutLine(cut: SheetCutPlan["cuts"][number]): { x1: number; y1: number; x2: number; y2: number } {
  return cut.axis === "vertical"
    ? { x1: cut.position, y1: cut.span_start, x2: cut.position, y2: cut.span_end }
    : { x1: cut.span_start, y1: cut.position, x2: cut.span_end, y2: cut.position };
}

export function renderSheetSvg(sheet: SheetLayout, title: string, plan: SheetCutPlan | null | undefined): string {
  const escapedTitle = escapeSvgText(title);
  let text = '<?xml version="1.0" encoding="UTF-8"?>\n';
  text += `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${sheet.width} ${sheet.height}" width="${sheet.width}" height="${sheet.height}" role="img" aria-label="${escapedTitle}">\n`;
  text += `  <title>${escapedTitle}</title>\n`;
  text += `  <rect width="${sheet.width}" height="${sheet.height}" fill="#121d1a" stroke="#70817b" stroke-width="2" />`;
  for (const placement of sheet.placements) {
    const label = escapeSvgText(placement.label === "" ? placement.part_type_id : placement.label);
    text += `\n  <g aria-label="${label}">`;
    text += `\n    <rect x="${placement.x}" y="${placement.y}" width="${placement.width}" height="${placement.height}" fill="${exportPartColor(placement.part_type_id)}" fill-opacity="0.78" stroke="#07100e" stroke-width="1" />`;
    text += "\n  </g>";
  }
  for (const cut of plan?.cuts ?? []) {
    const { x1, y1, x2, y2 } = cutLine(cut);
    text += `\n  <line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" stroke="#fff3c2" stroke-width="1.5" stroke-dasharray="7 5"/>`;
  }
  text += "\n</svg>";
  return text;
}
