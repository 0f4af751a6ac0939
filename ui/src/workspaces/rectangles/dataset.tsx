// The rectangle order editor: the sidebar's Dataset card, the dataset dialog
// with its four sections and the inventory mode, and the order preview.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import { formatCount } from "../../model/format";
import { unitLabel } from "../../model/projects";
import { partColor } from "../../model/sheetSvg";
import { COST_UNIT_DIGITS } from "../../model/boxes";
import {
  costMicros,
  costUnits,
  newPartType,
  newStockType,
  numberEntry,
  optionalText,
  partIdFromLabel,
  remnantNumberProblems,
} from "../../model/dataset";
import type { GrainDirection, MachineConfig, NestingProjectWire, PartType, Remnant, StockSheetType } from "../../transport/records";
import { Modal } from "../../components/Modal";
import { commitNumberEntries, DecimalInput, NumberInput } from "../../components/NumberInput";
import { FieldCheck, ProblemList } from "../../components/fieldCheck";
import { LocalizedErrorView } from "../../components/calculation";
import { indexProblems, type ProblemIndex, type ProjectProblem } from "../../model/projectCheck";
import { errorText } from "../../platform/storage";
import { takeDroppedFocus } from "../../shell/focus";

export type DatasetSection = "general" | "stock" | "parts" | "machine" | "remnants";

const DEFAULT_MACHINE: MachineConfig = { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 };

export function machineOf(project: NestingProjectWire): MachineConfig {
  return project.machine ?? DEFAULT_MACHINE;
}

export function DatasetCard(props: { count: number; noun: string; disabled: boolean; onEdit: () => void; onRandomFactory: () => void; children?: ReactNode }) {
  const t = useT();
  return (
    <details className="settings-card" open data-sidebar-section="dataset">
      <summary>
        {t("Dataset")} <span className="muted">{formatCount(props.count)} {t(props.noun, [props.count])}</span>
      </summary>
      <div className="button-row">
        <button type="button" disabled={props.disabled} onClick={props.onEdit}>
          {t("Edit dataset")}
        </button>
        <button type="button" disabled={props.disabled} onClick={props.onRandomFactory}>
          {t("Random Factory")}
        </button>
      </div>
      <p className="help">{t("Edit your order or generate an editable sample. Generation does not save or start a solver.")}</p>
      {props.children}
    </details>
  );
}

/** A labelled number input. An emptied field becomes `fallback`, by default
 * its minimum; the inventory form passes NaN, so that an empty entry stays
 * empty and is refused by its rule. Text the browser cannot read as a number
 * ("530,5") is handed on as NaN, stays shown as typed and is refused by the
 * field's whole-number rule, like "720.5". */
export function NumberField(props: { label: string; value: number; min: number; fallback?: number; step?: number; disabled?: boolean; onChange: (value: number) => void }) {
  const { min, onChange } = props;
  const fallback = props.fallback ?? min;
  const commit = useCallback((text: string) => numberEntry(text, fallback), [fallback]);
  return (
    <label className="field">
      <span>{props.label}</span>
      <NumberInput min={min} step={props.step ?? 1} value={props.value} disabled={props.disabled} commit={commit} onChange={onChange} />
    </label>
  );
}

// A field of decimal money units: "," or "." as the separator, shown in the
// interface language; text that is no number is handed on as NaN, which the
// field's check names, instead of becoming 0.
function CostField(props: { label: string; value: number; onChange: (value: number) => void }) {
  return (
    <label className="field">
      <span>{props.label}</span>
      <DecimalInput digits={COST_UNIT_DIGITS} value={props.value} onChange={props.onChange} />
    </label>
  );
}

const compactEntry = (text: string) => numberEntry(text, 1);

function CompactNumberInput(props: { value: number; label: string; onChange: (value: number) => void }) {
  return <NumberInput min={1} aria-label={props.label} value={props.value} commit={compactEntry} onChange={props.onChange} />;
}

function GrainSelect(props: { value: GrainDirection | null; labels: [string, string, string]; label: string; disabled?: boolean; onChange: (value: GrainDirection) => void }) {
  const t = useT();
  return (
    <select aria-label={props.label} value={props.value ?? "none"} disabled={props.disabled} onChange={(event) => props.onChange(event.target.value as GrainDirection)}>
      <option value="none">{t(props.labels[0])}</option>
      <option value="along_width">{t(props.labels[1])}</option>
      <option value="along_height">{t(props.labels[2])}</option>
    </select>
  );
}

function SectionHeading(props: { eyebrow: string; title: string; description: string; action?: ReactNode }) {
  const t = useT();
  return (
    <div className="section-heading">
      <div>
        <p className="eyebrow">{t(props.eyebrow)}</p>
        <h3>{t(props.title)}</h3>
        <p className="muted">{t(props.description)}</p>
      </div>
      {props.action}
    </div>
  );
}

type ProjectUpdate = (project: NestingProjectWire) => NestingProjectWire;
type PartChange = (index: number, change: Partial<PartType>) => void;
type StockChange = (index: number, change: Partial<StockSheetType>) => void;

const replaceAt = <T,>(list: readonly T[], index: number, change: Partial<T>): T[] => list.map((entry, i) => (i === index ? { ...entry, ...change } : entry));

// A long cut list (in the editor and in the order preview) draws only the
// lines near the visible part of its scrolled area, with spacers of the
// height of the others, so that opening, scrolling and editing cost the same
// for 50 or 5,000 lines. Shorter lists are drawn whole.
const WINDOW_FROM = 150;
const OVERSCAN = 40;
const FIRST_LINES = 80;

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** The lines to draw, with the heights of the spacers before and after them. */
function useLineWindow(count: number, body: RefObject<HTMLTableSectionElement | null>) {
  const windowed = count > WINDOW_FROM;
  const [range, setRange] = useState({ start: 0, end: FIRST_LINES });
  const lineHeight = useRef(44);
  useLayoutEffect(() => {
    const tbody = body.current;
    if (!windowed || !tbody) return;
    const scroller = scrollParent(tbody);
    const update = () => {
      // A line's height includes the row of its problems under it, if it has one.
      const drawn = tbody.querySelectorAll("tr:not(.line-spacer)");
      const lines = tbody.querySelectorAll("tr:not(.line-spacer):not(.row-problems)").length;
      if (lines > 1) {
        const height = (drawn[drawn.length - 1]!.getBoundingClientRect().bottom - drawn[0]!.getBoundingClientRect().top) / lines;
        if (height > 0) lineHeight.current = height;
      }
      const box = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      const view = { top: Math.max(box.top, 0), bottom: Math.min(box.bottom, window.innerHeight) };
      const top = tbody.getBoundingClientRect().top;
      const start = Math.max(0, Math.min(count, Math.floor((view.top - top) / lineHeight.current) - OVERSCAN));
      const end = Math.max(start, Math.min(count, Math.ceil((view.bottom - top) / lineHeight.current) + OVERSCAN));
      setRange((current) => (current.start === start && current.end === end ? current : { start, end }));
    };
    update();
    // Scrolling of the area or of anything around it (scroll events reach the document when captured).
    document.addEventListener("scroll", update, { passive: true, capture: true });
    window.addEventListener("resize", update);
    return () => {
      document.removeEventListener("scroll", update, { capture: true });
      window.removeEventListener("resize", update);
    };
  }, [windowed, count, body]);
  if (!windowed) return { start: 0, end: count, before: 0, after: 0 };
  const start = Math.min(range.start, count);
  const end = Math.max(start, Math.min(range.end, count));
  return { start, end, before: start * lineHeight.current, after: (count - end) * lineHeight.current };
}

function LineSpacer({ height, columns }: { height: number; columns: number }) {
  if (height <= 0) return null;
  return (
    <tr className="line-spacer" aria-hidden="true" style={{ height }}>
      <td colSpan={columns} />
    </tr>
  );
}

const NO_PROBLEMS = indexProblems([]);
const NO_FIELD_PROBLEMS: readonly ProjectProblem[] = [];

/** The problems of a line that name exactly `field`. */
function fieldProblems(problems: readonly ProjectProblem[], field: string): readonly ProjectProblem[] {
  if (problems.length === 0) return NO_FIELD_PROBLEMS;
  const found = problems.filter((problem) => problem.fields.includes(field));
  return found.length === 0 ? NO_FIELD_PROBLEMS : found;
}

/** Whether two lists of problems say the same: every check gives new objects, also for a line whose problems stayed. */
function sameProblems(a: readonly ProjectProblem[], b: readonly ProjectProblem[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((problem, i) => {
    const other = b[i]!;
    return problem.message === other.message && problem.fields.length === other.fields.length && problem.fields.every((field, k) => field === other.fields[k]);
  });
}

/** The memo rule of the lines and cards: the same props, with problems compared by what they say. */
function sameLine<P extends { problems: readonly ProjectProblem[] }>(before: P, after: P): boolean {
  for (const key of Object.keys(after) as Array<keyof P>) {
    if (key !== "problems" && !Object.is(before[key], after[key])) return false;
  }
  return sameProblems(before.problems, after.problems);
}

/** One line of the parts table, with the list of its problems under it. Lines
 * are memoised: an edit redraws only its own line, and a new check only the
 * lines whose problems changed. */
const PartRow = memo(function PartRow(props: {
  part: PartType;
  index: number;
  canRemove: boolean;
  onPart: PartChange;
  onRemove: (index: number) => void;
  /** The problems within this part ("parts[3]" and its fields). */
  problems: readonly ProjectProblem[];
}) {
  const t = useT();
  const { part, index, onPart, problems } = props;
  const setWidth = useCallback((width: number) => onPart(index, { width }), [onPart, index]);
  const setHeight = useCallback((height: number) => onPart(index, { height }), [onPart, index]);
  const setQuantity = useCallback((quantity: number) => onPart(index, { quantity }), [onPart, index]);
  // The line's messages are listed under it; its concerned fields point there.
  const base = `parts[${index}]`;
  const listId = problems.length > 0 ? `part-problems-${index}` : undefined;
  const at = (field: string) => fieldProblems(problems, `${base}.${field}`);
  return (
    <>
      <tr className={listId ? "invalid" : undefined}>
        <td>
          <FieldCheck problems={at("id")} describedBy={listId}>
            <input
              type="text"
              aria-label={t("Part {0} label", [index + 1])}
              value={part.label}
              onChange={(event) => onPart(index, { label: event.target.value, id: partIdFromLabel(event.target.value, part.id) })}
            />
          </FieldCheck>
          <small className="muted">{part.id}</small>
        </td>
        <td>
          <FieldCheck problems={at("material_id")} describedBy={listId}>
            <input type="text" placeholder={t("any")} aria-label={t("Material")} value={part.material_id ?? ""} onChange={(event) => onPart(index, { material_id: optionalText(event.target.value) })} />
          </FieldCheck>
        </td>
        <td>
          <FieldCheck problems={at("width")} describedBy={listId}>
            <CompactNumberInput label={t("Width")} value={part.width} onChange={setWidth} />
          </FieldCheck>
        </td>
        <td>
          <FieldCheck problems={at("height")} describedBy={listId}>
            <CompactNumberInput label={t("Height")} value={part.height} onChange={setHeight} />
          </FieldCheck>
        </td>
        <td>
          <FieldCheck problems={at("quantity")} describedBy={listId}>
            <CompactNumberInput label={t("Qty")} value={part.quantity} onChange={setQuantity} />
          </FieldCheck>
        </td>
        <td>
          <FieldCheck problems={at("grain_direction")} describedBy={listId}>
            <GrainSelect label={t("{0} grain direction", [part.label])} value={part.grain_direction} labels={["Any", "Width", "Height"]} onChange={(grain_direction) => onPart(index, { grain_direction })} />
          </FieldCheck>
        </td>
        <td>
          <input type="text" placeholder={t("order")} aria-label={t("Order")} value={part.order_id ?? ""} onChange={(event) => onPart(index, { order_id: optionalText(event.target.value) })} />
        </td>
        <td>
          <FieldCheck problems={at("rotation_allowed")} describedBy={listId}>
            <input type="checkbox" role="switch" aria-label={t("Allow rotation for {0}", [part.label])} checked={part.rotation_allowed} onChange={(event) => onPart(index, { rotation_allowed: event.target.checked })} />
          </FieldCheck>
        </td>
        <td>
          <button type="button" className="icon-button" aria-label={t("Remove {0}", [part.label])} disabled={!props.canRemove} onClick={() => props.onRemove(index)}>
            ×
          </button>
        </td>
      </tr>
      {listId && (
        <tr className="row-problems">
          <td colSpan={9}>
            <ProblemList id={listId} problems={problems} />
          </td>
        </tr>
      )}
    </>
  );
}, sameLine);

/** One stock type's card, memoised like the part lines. */
const StockCard = memo(function StockCard(props: {
  stock: StockSheetType;
  index: number;
  canRemove: boolean;
  onStock: StockChange;
  onRemove: (index: number) => void;
  /** The problems within this stock type ("stock[1]" and its fields). */
  problems: readonly ProjectProblem[];
}) {
  const t = useT();
  const { stock, index, onStock, problems } = props;
  const base = `stock[${index}]`;
  const at = (field: string) => fieldProblems(problems, `${base}.${field}`);
  const both = (first: string, second: string) => {
    const found = [...at(first), ...at(second)];
    return found.length === 0 ? NO_FIELD_PROBLEMS : found;
  };
  return (
    <div className="stock-card">
      <div className="stock-card-head">
        <span>
          {t("Stock")} {index + 1}
        </span>
        <FieldCheck problems={at("id")}>
          <input type="text" aria-label={t("Stock {0} identifier", [index + 1])} value={stock.id} onChange={(event) => onStock(index, { id: event.target.value })} />
        </FieldCheck>
        <button type="button" className="icon-button" aria-label={t("Remove stock {0}", [stock.id])} disabled={!props.canRemove} onClick={() => props.onRemove(index)}>
          ×
        </button>
      </div>
      <div className="grid three">
        <FieldCheck problems={at("material_id")}>
          <label className="field">
            <span>{t("Material ID")}</span>
            <input type="text" placeholder="birch-18mm" value={stock.material_id ?? ""} onChange={(event) => onStock(index, { material_id: optionalText(event.target.value) })} />
          </label>
        </FieldCheck>
        <label className="field">
          <span>{t("Grain")}</span>
          <GrainSelect label={t("Grain")} value={stock.grain_direction} labels={["No restriction", "Along width", "Along height"]} onChange={(grain_direction) => onStock(index, { grain_direction })} />
        </label>
        <FieldCheck problems={at("available_quantity")}>
          <NumberField label={t("Quantity (0 = unlimited)")} value={stock.available_quantity ?? 0} min={0} onChange={(value) => onStock(index, { available_quantity: value === 0 ? null : value })} />
        </FieldCheck>
        <FieldCheck problems={at("width")}>
          <NumberField label={t("Width")} value={stock.width} min={1} onChange={(width) => onStock(index, { width })} />
        </FieldCheck>
        <FieldCheck problems={at("height")}>
          <NumberField label={t("Height")} value={stock.height} min={1} onChange={(height) => onStock(index, { height })} />
        </FieldCheck>
        <FieldCheck problems={at("cost_micros")}>
          <CostField label={t("Cost units")} value={costUnits(stock.cost_micros)} onChange={(value) => onStock(index, { cost_micros: costMicros(value) })} />
        </FieldCheck>
        <FieldCheck problems={both("margins.left", "margins.right")}>
          <NumberField label={t("Horizontal margin")} value={stock.margins.left} min={0} onChange={(value) => onStock(index, { margins: { ...stock.margins, left: value, right: value } })} />
        </FieldCheck>
        <FieldCheck problems={both("margins.top", "margins.bottom")}>
          <NumberField label={t("Vertical margin")} value={stock.margins.top} min={0} onChange={(value) => onStock(index, { margins: { ...stock.margins, top: value, bottom: value } })} />
        </FieldCheck>
      </div>
      <ProblemList problems={at("source_remnant_id")} />
    </div>
  );
}, sameLine);

type Translate = ReturnType<typeof useT>;
type LineWindow = ReturnType<typeof useLineWindow>;

/** The editor's edits of its project: each builds on the newest project, also
 * when two arrive before the next render. The callbacks stay the same for the
 * editor's life, so the memoised lines and cards keep them. */
function useProjectEdits(project: NestingProjectWire, onChange: (project: NestingProjectWire) => void) {
  const latest = useRef({ project, onChange });
  latest.current = { project, onChange };
  const update = useCallback((change: ProjectUpdate) => {
    const next = change(latest.current.project);
    latest.current.project = next;
    latest.current.onChange(next);
  }, []);
  const setStock = useCallback<StockChange>((index, change) => update((p) => ({ ...p, stock: replaceAt(p.stock, index, change) })), [update]);
  const removeStock = useCallback((index: number) => update((p) => ({ ...p, stock: p.stock.filter((_, i) => i !== index) })), [update]);
  const setPart = useCallback<PartChange>((index, change) => update((p) => ({ ...p, parts: replaceAt(p.parts, index, change) })), [update]);
  const removePart = useCallback((index: number) => update((p) => ({ ...p, parts: p.parts.filter((_, i) => i !== index) })), [update]);
  return { update, setStock, removeStock, setPart, removePart };
}

/** The parts table's body and the lines of it to draw; no lines are windowed
 * while another section is shown. */
function usePartLines(section: Exclude<DatasetSection, "remnants">, count: number) {
  const partsBody = useRef<HTMLTableSectionElement>(null);
  const lines = useLineWindow(section === "parts" ? count : 0, partsBody);
  return { partsBody, lines };
}

/** The editor of one section. Its inputs sit in one fieldset, so that
 * disabling the editor (while the project is saved) is one attribute, not a
 * redraw of every line. */
export const DatasetEditorSection = memo(function DatasetEditorSection(props: {
  section: Exclude<DatasetSection, "remnants">;
  project: NestingProjectWire;
  disabled: boolean;
  onChange: (project: NestingProjectWire) => void;
  /** The project check's problems; the fields they concern are marked. */
  problems?: ProblemIndex;
}) {
  const t = useT();
  const { project, disabled } = props;
  const problems = props.problems ?? NO_PROBLEMS;
  const edits = useProjectEdits(project, props.onChange);
  const { partsBody, lines } = usePartLines(props.section, project.parts.length);
  const shared = { t, project, disabled, problems, update: edits.update };

  if (props.section === "general") return <GeneralSection {...shared} />;
  if (props.section === "stock") return <StockSection {...shared} onStock={edits.setStock} onRemove={edits.removeStock} />;
  if (props.section === "parts") return <PartsSection {...shared} onPart={edits.setPart} onRemove={edits.removePart} partsBody={partsBody} lines={lines} />;
  return <MachineSection {...shared} />;
});

/** What every section's editor is given: the project, whether it is disabled, its problems and the edit of it. */
interface SectionProps {
  t: Translate;
  project: NestingProjectWire;
  disabled: boolean;
  problems: ProblemIndex;
  update: (change: ProjectUpdate) => void;
}

/** The project's identity, its unit (changed in the Project panel) and its kerf. */
function GeneralSection({ t, project, disabled, problems, update }: SectionProps) {
  return (
    <section>
      <SectionHeading eyebrow="Project" title="General order settings" description="Identity, measurement unit, and global spacing used by every decoder." />
      <fieldset className="editor-fields" disabled={disabled}>
        <div className="grid three">
          <FieldCheck problems={problems.at("id")}>
            <label className="field">
              <span>{t("Project ID")}</span>
              <input type="text" value={project.id} onChange={(event) => update((p) => ({ ...p, id: event.target.value }))} />
            </label>
          </FieldCheck>
          <div className="field">
            <span>{t("Unit")}</span>
            <output>{unitLabel(project.unit)}</output>
            <small className="help">{t("Change units in the Project panel.")}</small>
          </div>
          <FieldCheck problems={problems.at("kerf")}>
            <NumberField label={t("Kerf / spacing")} value={project.kerf} min={0} onChange={(kerf) => update((p) => ({ ...p, kerf }))} />
          </FieldCheck>
        </div>
      </fieldset>
    </section>
  );
}

/** The stock sheets as cards; the last one cannot be removed. */
function StockSection(props: SectionProps & { onStock: StockChange; onRemove: (index: number) => void }) {
  const { t, project, disabled, problems, update } = props;
  const canRemove = project.stock.length > 1;
  return (
    <section>
      <SectionHeading
        eyebrow="Material"
        title="Stock sheets"
        description="Available sizes, price, margins, material identity, and stock grain."
        action={
          <button type="button" disabled={disabled} onClick={() => update((p) => ({ ...p, stock: [...p.stock, newStockType(p.stock.length)] }))}>
            {t("+ Add stock type")}
          </button>
        }
      />
      <ProblemList problems={problems.at("stock")} />
      <fieldset className="editor-fields" disabled={disabled}>
        {project.stock.map((stock, index) => (
          <StockCard key={index} stock={stock} index={index} canRemove={canRemove} onStock={props.onStock} onRemove={props.onRemove} problems={problems.within(`stock[${index}]`)} />
        ))}
      </fieldset>
    </section>
  );
}

/** The cut list as a table that draws only the lines of `lines`, with spacers for the others; the last part cannot be removed. */
function PartsSection(props: SectionProps & { onPart: PartChange; onRemove: (index: number) => void; partsBody: RefObject<HTMLTableSectionElement | null>; lines: LineWindow }) {
  const { t, project, disabled, problems, update, lines } = props;
  const canRemove = project.parts.length > 1;
  return (
    <section>
      <SectionHeading
        eyebrow="Cut list"
        title="Required parts"
        description="Every quantity expands into stable part instances before optimization."
        action={
          <button type="button" disabled={disabled} onClick={() => update((p) => ({ ...p, parts: [...p.parts, newPartType(p.parts.length)] }))}>
            {t("+ Add part type")}
          </button>
        }
      />
      <ProblemList problems={problems.at("parts")} />
      <div className="table-scroll">
        <fieldset className="editor-fields" disabled={disabled}>
          <table className="parts-table">
            <thead>
              <tr>
                <th>{t("Part")}</th>
                <th>{t("Material")}</th>
                <th>{t("Width")}</th>
                <th>{t("Height")}</th>
                <th>{t("Qty")}</th>
                <th>{t("Grain")}</th>
                <th>{t("Order")}</th>
                <th>{t("Rotate")}</th>
                <th aria-label={t("Actions")} />
              </tr>
            </thead>
            <tbody ref={props.partsBody}>
              <LineSpacer height={lines.before} columns={9} />
              {project.parts.slice(lines.start, lines.end).map((part, offset) => {
                const index = lines.start + offset;
                return (
                  <PartRow key={index} part={part} index={index} canRemove={canRemove} onPart={props.onPart} onRemove={props.onRemove} problems={problems.within(`parts[${index}]`)} />
                );
              })}
              <LineSpacer height={lines.after} columns={9} />
            </tbody>
          </table>
        </fieldset>
      </div>
    </section>
  );
}

/** The machine's cutting rules and timings. */
function MachineSection({ t, project, disabled, problems, update }: SectionProps) {
  const unit = unitLabel(project.unit);
  const machine = machineOf(project);
  const setMachine = (change: Partial<MachineConfig>) => update((p) => ({ ...p, machine: { ...machineOf(p), ...change } }));
  return (
    <section>
      <SectionHeading eyebrow="Machine" title="Cutting policy" description="Manufacturing rules and timing assumptions used in result scoring." />
      <fieldset className="editor-fields" disabled={disabled}>
        <div className="grid two">
          <label className="option-card">
            <input type="checkbox" checked={machine.require_guillotine} onChange={(event) => setMachine({ require_guillotine: event.target.checked })} />
            <span>
              <strong>{t("Guillotine only")}</strong>
              <small>{t("Reject layouts without a complete recursive cut sequence.")}</small>
            </span>
          </label>
          <label className="option-card">
            <input type="checkbox" checked={machine.allow_common_line} onChange={(event) => setMachine({ allow_common_line: event.target.checked })} />
            <span>
              <strong>{t("Common-line cutting")}</strong>
              <small>{t("Credit exactly shared rectangular edges in cut metrics.")}</small>
            </span>
          </label>
          <FieldCheck problems={problems.at("machine.cut_speed_units_per_minute")}>
            <NumberField
              label={t("Cut speed ({0}/min)", [unit])}
              value={machine.cut_speed_units_per_minute ?? 0}
              min={0}
              onChange={(value) => setMachine({ cut_speed_units_per_minute: value === 0 ? null : value })}
            />
          </FieldCheck>
          <FieldCheck problems={problems.at("machine.pierce_time_ms")}>
            <NumberField label={t("Pierce time (ms)")} value={machine.pierce_time_ms} min={0} onChange={(pierce_time_ms) => setMachine({ pierce_time_ms })} />
          </FieldCheck>
        </div>
      </fieldset>
    </section>
  );
}

export function InventoryPanel(props: { remnants: readonly Remnant[]; selectedIds: readonly string[]; onSelectionChange: (ids: string[]) => void; onSave: (remnant: Remnant) => Promise<void> }) {
  const t = useT();
  const [form, setFormState] = useState<Remnant>({ id: "", material_id: "", width: 1000, height: 500, quantity: 1, grain_direction: "none", metadata: {} });
  // The newest form, also right after a number entry was committed for a save.
  const latest = useRef(form);
  latest.current = form;
  const change = (fields: Partial<Remnant>) => {
    latest.current = { ...latest.current, ...fields };
    setFormState(latest.current);
  };
  const [saving, setSaving] = useState(false);
  // Numbers that are not whole or out of range are refused here, the field
  // keeping what was typed, rather than replaced by a number nobody typed.
  const numberProblems = useMemo(() => remnantNumberProblems(form), [form]);
  const problems = useMemo(() => indexProblems(numberProblems), [numberProblems]);
  // The button is disabled while it saves, which drops its focus, and stays
  // so after a save that emptied the ID: the focus goes to the ID field for
  // the next remnant, or back to the button when the save failed.
  const idField = useRef<HTMLInputElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef<HTMLElement[] | null>(null);
  useEffect(() => {
    if (saving || refocus.current === null) return;
    takeDroppedFocus(...refocus.current);
    refocus.current = null;
  }, [saving]);
  const add = async () => {
    commitNumberEntries();
    const entry = latest.current;
    if (entry.id.trim() === "" || entry.material_id.trim() === "" || remnantNumberProblems(entry).length > 0) return;
    const pressed = document.activeElement === addButton.current;
    const targets = (first: HTMLElement | null) => (pressed ? [first, idField.current].filter((element): element is HTMLElement => element !== null) : null);
    setSaving(true);
    try {
      await props.onSave({ ...entry, metadata: {} });
      change({ id: "", quantity: 1 });
      refocus.current = targets(idField.current);
    } catch {
      // The workspace shows the failure; the form keeps what was entered.
      refocus.current = targets(addButton.current);
    } finally {
      setSaving(false);
    }
  };
  return (
    <section>
      <SectionHeading eyebrow="Inventory" title="Reusable remnants" description="Existing material available for this order. Offcut optimization is automatic." />
      <div className="grid three">
        <label className="field">
          <span>ID</span>
          <input ref={idField} type="text" placeholder="R-2026-001" value={form.id} onChange={(event) => change({ id: event.target.value })} />
        </label>
        <label className="field">
          <span>{t("Material")}</span>
          <input type="text" placeholder="birch-18mm" value={form.material_id} onChange={(event) => change({ material_id: event.target.value })} />
        </label>
        <FieldCheck problems={problems.at("width")}>
          <NumberField label={t("Width")} value={form.width} min={1} fallback={Number.NaN} onChange={(width) => change({ width })} />
        </FieldCheck>
        <FieldCheck problems={problems.at("height")}>
          <NumberField label={t("Height")} value={form.height} min={1} fallback={Number.NaN} onChange={(height) => change({ height })} />
        </FieldCheck>
        <FieldCheck problems={problems.at("quantity")}>
          <NumberField label={t("Quantity")} value={form.quantity} min={1} fallback={Number.NaN} onChange={(quantity) => change({ quantity })} />
        </FieldCheck>
        <label className="field">
          <span>{t("Grain")}</span>
          <GrainSelect label={t("Grain")} value={form.grain_direction} labels={["No restriction", "Along width", "Along height"]} onChange={(grain_direction) => change({ grain_direction })} />
        </label>
      </div>
      <button ref={addButton} type="button" className="primary" disabled={saving || form.id === "" || form.material_id === "" || numberProblems.length > 0} onClick={() => void add()}>
        {saving ? t("Saving…") : t("Add remnant")}
      </button>
      {props.remnants.length === 0 ? (
        <p className="muted">{t("No reusable remnants have been stored yet.")}</p>
      ) : (
        <ul className="remnant-list">
          {props.remnants.map((remnant) => (
            <li key={remnant.id}>
              <label className="check">
                <input
                  type="checkbox"
                  checked={props.selectedIds.includes(remnant.id)}
                  onChange={(event) =>
                    props.onSelectionChange(event.target.checked ? [...props.selectedIds, remnant.id] : props.selectedIds.filter((id) => id !== remnant.id))
                  }
                />
                <strong>{remnant.id}</strong>
                <span className="muted">{[remnant.material_id, remnant.grain_direction.replace(/_/g, " ")].join(" · ")}</span>
                <span>
                  {formatCount(remnant.width)} × {formatCount(remnant.height)}
                </span>
                <span>
                  {t("qty")} {formatCount(remnant.quantity)}
                </span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

const SECTIONS: ReadonlyArray<{ id: Exclude<DatasetSection, "remnants">; label: string; description: string }> = [
  { id: "general", label: "General", description: "Project and units" },
  { id: "stock", label: "Stock", description: "Material sheets" },
  { id: "parts", label: "Parts", description: "Cut list" },
  { id: "machine", label: "Machine", description: "Cutting policy" },
];

export function DatasetModal(props: {
  open: boolean;
  section: DatasetSection;
  project: NestingProjectWire;
  remnants: readonly Remnant[];
  selectedRemnantIds: readonly string[];
  disabled: boolean;
  onSectionChange: (section: DatasetSection) => void;
  onProjectChange: (project: NestingProjectWire) => void;
  onRemnantSelectionChange: (ids: string[]) => void;
  onSaveRemnant: (remnant: Remnant) => Promise<void>;
  /** Saves the project; resolves with the success notice, or fails with the message to show. */
  onSave: () => Promise<string>;
  onClose: () => void;
  /** The project check's problems, marked in the section editors. */
  problems?: ProblemIndex;
}) {
  const t = useT();
  // The outcome of a save started here is shown here, not behind the dialog.
  const [outcome, setOutcome] = useState<{ error: boolean; text: string } | null>(null);
  useEffect(() => {
    if (!props.open) setOutcome(null);
  }, [props.open]);
  if (!props.open) return null;
  const save = async () => {
    setOutcome(null);
    try {
      setOutcome({ error: false, text: await props.onSave() });
    } catch (failure) {
      setOutcome({ error: true, text: errorText(failure) });
    }
  };
  const inventory = props.section === "remnants";
  const counts: Record<string, string> = {
    general: unitLabel(props.project.unit),
    stock: formatCount(props.project.stock.length),
    parts: formatCount(props.project.parts.reduce((sum, part) => sum + part.quantity, 0)),
    machine: machineOf(props.project).require_guillotine ? "G" : t("Free"),
  };
  return (
    <Modal labelledBy="dataset-editor-title" onClose={props.onClose} closeLabel={t("Close dataset editor")} className="wide dataset-modal">
      <div className="modal-head">
        <div>
          <p className="eyebrow">{t("Project data")}</p>
          <h2 id="dataset-editor-title">{inventory ? t("Material inventory") : t("Dataset Editor")}</h2>
          <p className="muted">{props.project.id}</p>
        </div>
        <button type="button" className="icon-button" aria-label={t("Close dataset editor")} onClick={props.onClose}>
          ×
        </button>
      </div>
      {!inventory && (
        <nav className="section-switcher" aria-label={t("Dataset editor sections")}>
          {SECTIONS.map((section) => (
            <button key={section.id} type="button" className={props.section === section.id ? "active" : ""} aria-current={props.section === section.id} onClick={() => props.onSectionChange(section.id)}>
              <strong>{t(section.label)}</strong>
              <span>{counts[section.id]}</span>
              <small>{t(section.description)}</small>
            </button>
          ))}
        </nav>
      )}
      <div className="modal-body">
        {inventory ? (
          <InventoryPanel remnants={props.remnants} selectedIds={props.selectedRemnantIds} onSelectionChange={props.onRemnantSelectionChange} onSave={props.onSaveRemnant} />
        ) : (
          <DatasetEditorSection
            section={props.section as Exclude<DatasetSection, "remnants">}
            project={props.project}
            disabled={props.disabled}
            onChange={props.onProjectChange}
            problems={props.problems}
          />
        )}
      </div>
      <div className="modal-foot">
        <p className="help">{t("Changes stay in the draft until the project is saved or optimization starts.")}</p>
        <div className="modal-notice" role="status" aria-live="polite">
          {outcome && !outcome.error && translateMessage(outcome.text)}
        </div>
        {outcome?.error && (
          <div className="modal-notice error" role="alert">
            <LocalizedErrorView message={outcome.text} />
          </div>
        )}
        <button type="button" onClick={props.onClose}>
          {t("Close")}
        </button>
        <button type="button" className="primary" disabled={props.disabled} onClick={() => void save()}>
          {t("Save project")}
        </button>
      </div>
    </Modal>
  );
}

/** One line of the order preview's cut list; memoised like the editor's lines. */
const PreviewPartRow = memo(function PreviewPartRow({ part }: { part: PartType }) {
  const t = useT();
  return (
    <tr>
      <td>
        <span className="swatch" style={{ background: partColor(part.id) }} aria-hidden="true" />
        {part.label === "" ? part.id : part.label}
      </td>
      <td>
        {formatCount(part.width)} × {formatCount(part.height)}
      </td>
      <td>{formatCount(part.quantity)}</td>
      <td>{part.rotation_allowed ? t("Allowed") : t("Fixed")}</td>
    </tr>
  );
});

export const OrderPreview = memo(function OrderPreview(props: { project: NestingProjectWire; onEdit: () => void; disabled: boolean }) {
  const t = useT();
  const unit = unitLabel(props.project.unit);
  const body = useRef<HTMLTableSectionElement>(null);
  const lines = useLineWindow(props.project.parts.length, body);
  return (
    <div className="order-preview">
      <section className="card">
        <p className="eyebrow">{t("Material inventory")}</p>
        <h2>
          {t("Available stock")} <span className="badge">{formatCount(props.project.stock.length)} {t("types", [props.project.stock.length])}</span>
        </h2>
        <ul className="stock-list">
          {props.project.stock.map((stock, index) => (
            <li key={`${stock.id}-${index}`}>
              <svg viewBox={`0 0 ${Math.max(1, stock.width)} ${Math.max(1, stock.height)}`} role="img" aria-label={t("Stock sheet {0}", [stock.id])} className="stock-thumb">
                <rect width={Math.max(1, stock.width)} height={Math.max(1, stock.height)} className="thumb-sheet" />
                <line x1={0} y1={0} x2={stock.width} y2={stock.height} className="thumb-diagonal" />
                <line x1={stock.width} y1={0} x2={0} y2={stock.height} className="thumb-diagonal" />
              </svg>
              <div>
                <strong>
                  {formatCount(stock.width)} × {formatCount(stock.height)} {unit}
                </strong>
                <span className="muted">{stock.id}</span>
                <span className="muted">
                  {stock.available_quantity === null ? t("Unlimited stock") : t("{0} sheets available", [formatCount(stock.available_quantity)])}
                  {stock.material_id ? ` · ${stock.material_id}` : ""}
                </span>
              </div>
            </li>
          ))}
        </ul>
      </section>
      <section className="card">
        <div className="section-heading">
          <div>
            <p className="eyebrow">{t("Cut list")}</p>
            <h2>{t("Parts to nest")}</h2>
          </div>
          <button type="button" disabled={props.disabled} onClick={props.onEdit}>
            {t("Edit parts")}
          </button>
        </div>
        <table className="parts-table">
          <thead>
            <tr>
              <th>{t("Part")}</th>
              <th>
                {t("Dimensions (")}
                {unit})
              </th>
              <th>{t("Quantity")}</th>
              <th>{t("Rotation")}</th>
            </tr>
          </thead>
          <tbody ref={body}>
            <LineSpacer height={lines.before} columns={4} />
            {props.project.parts.slice(lines.start, lines.end).map((part, offset) => (
              <PreviewPartRow key={lines.start + offset} part={part} />
            ))}
            <LineSpacer height={lines.after} columns={4} />
          </tbody>
        </table>
      </section>
    </div>
  );
});
