// English texts of counted keys: the key is the text the screens use; the
// value adds the singular form through a plural selector (see plural.ts).
// Keys not listed here are shown in English exactly as written.

const one = (singular: string, plural: string, slot = 0) => `{${slot}, plural, one {${singular}} other {${plural}}}`;

export const ENGLISH_FORMS: Readonly<Record<string, string>> = {
  types: one("type", "types"),
  "types ·": one("type ·", "types ·"),
  "part types": one("part type", "part types"),
  parts: one("part", "parts"),
  "parts placed": one("part placed", "parts placed"),
  instances: one("instance", "instances"),
  boxes: one("box", "boxes"),
  placements: one("placement", "placements"),
  warnings: one("warning", "warnings"),
  "vertices ·": one("vertex ·", "vertices ·"),
  "decodes ·": one("decode ·", "decodes ·"),
  "candidate states ·": one("candidate state ·", "candidate states ·"),
  "support checks failed.": one("support check failed.", "support checks failed."),
  "validation checks failed.": one("validation check failed.", "validation checks failed."),
  "validated candidates": one("validated candidate", "validated candidates"),
  "unique decoder evaluations ·": one("unique decoder evaluation ·", "unique decoder evaluations ·"),
  "internal decoder evaluations. No Refined result is substituted.": `${one("internal decoder evaluation", "internal decoder evaluations")}. No Refined result is substituted.`,
  "items unplaced. This is not proof of infeasibility; try a longer profile or review the available stock.": `${one("item", "items")} unplaced. This is not proof of infeasibility; try a longer profile or review the available stock.`,
  "{0} decoder evaluations · {1} profile · seed {2}": `{0} ${one("decoder evaluation", "decoder evaluations")} · {1} profile · seed {2}`,
  "{0} guillotine cuts": `{0} ${one("guillotine cut", "guillotine cuts")}`,
  "{0} sheets available": `{0} ${one("sheet", "sheets")} available`,
  "{0} sheets": `{0} ${one("sheet", "sheets")}`,
  "{0} sheets · {1}": `{0} ${one("sheet", "sheets")} · {1}`,
  "{0} pieces": `{0} ${one("piece", "pieces")}`,
  "{0} boxes": `{0} ${one("box", "boxes")}`,
  "{0} projects": `{0} ${one("project", "projects")}`,
  "Refined removes {0} stock sheets": `Refined removes {0} ${one("stock sheet", "stock sheets")}`,
  "{0} contours normalized by geometry service": `{0} ${one("contour", "contours")} normalized by geometry service`,
  "{0} reviewed contours added to the project": `{0} reviewed ${one("contour", "contours")} added to the project`,
  "Sheet {0} · {1} parts": `Sheet {0} · {1} ${one("part", "parts", 1)}`,
  "Container {0}, {1} boxes, {2} view": `Container {0}, {1} ${one("box", "boxes", 1)}, {2} view`,
  "Random Factory created {0} types and {1} parts. Review and save the draft when ready.": `Random Factory created {0} ${one("type", "types")} and {1} ${one("part", "parts", 1)}. Review and save the draft when ready.`,
  "Random Factory created {0} part types and {1} instances from seed {2}": `Random Factory created {0} ${one("part type", "part types")} and {1} ${one("instance", "instances", 1)} from seed {2}`,
};
