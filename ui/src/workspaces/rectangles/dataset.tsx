// The rectangle order editor: the sidebar's Dataset card, the dataset dialog
// with its four sections and the inventory mode, and the order preview.
import { memo, useCallback, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useT } from "../../i18n/language";
import { formatCount } from "../../model/format";
import { unitLabel } from "../../model/projects";
import { partColor } from "../../model/sheetSvg";
import {
  costMicros,
  costUnits,
  newPartType,
  newStockType,
  numberEntry,
  optionalText,
  partIdFromLabel,
} from "../../model/dataset";
import type { GrainDirection, MachineConfig, NestingProjectWire, PartType, Remnant, StockSheetType } from "../../transport/records";
import { Modal } from "../../components/Modal";
import { commitNumberEntries, NumberInput, typedNumber } from "../../components/NumberInput";
import { errorText } from "../../platform/storage";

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

export function NumberField(props: { label: string; value: number; min: number; step?: number; disabled?: boolean; onChange: (value: number) => void }) {
  const { min, onChange } = props;
  const commit = useCallback((text: string) => numberEntry(text, min), [min]);
  return (
    <label className="field">
      <span>{props.label}</span>
      <NumberInput min={min} step={props.step ?? 1} value={props.value} disabled={props.disabled} commit={commit} onChange={onChange} />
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
      const lines = tbody.querySelectorAll("tr:not(.line-spacer)");
      if (lines.length > 1) {
        const height = (lines[lines.length - 1]!.getBoundingClientRect().bottom - lines[0]!.getBoundingClientRect().top) / lines.length;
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

/** One line of the parts table. Lines are memoised: an edit redraws only its own line. */
const PartRow = memo(function PartRow(props: { part: PartType; index: number; canRemove: boolean; onPart: PartChange; onRemove: (index: number) => void }) {
  const t = useT();
  const { part, index, onPart } = props;
  const setWidth = useCallback((width: number) => onPart(index, { width }), [onPart, index]);
  const setHeight = useCallback((height: number) => onPart(index, { height }), [onPart, index]);
  const setQuantity = useCallback((quantity: number) => onPart(index, { quantity }), [onPart, index]);
  return (
    <tr>
      <td>
        <input
          type="text"
          aria-label={t("Part {0} label", [index + 1])}
          value={part.label}
          onChange={(event) => onPart(index, { label: event.target.value, id: partIdFromLabel(event.target.value, part.id) })}
        />
        <small className="muted">{part.id}</small>
      </td>
      <td>
        <input type="text" placeholder="any" aria-label={t("Material")} value={part.material_id ?? ""} onChange={(event) => onPart(index, { material_id: optionalText(event.target.value) })} />
      </td>
      <td>
        <CompactNumberInput label={t("Width")} value={part.width} onChange={setWidth} />
      </td>
      <td>
        <CompactNumberInput label={t("Height")} value={part.height} onChange={setHeight} />
      </td>
      <td>
        <CompactNumberInput label={t("Qty")} value={part.quantity} onChange={setQuantity} />
      </td>
      <td>
        <GrainSelect label={t("{0} grain direction", [part.label])} value={part.grain_direction} labels={["Any", "Width", "Height"]} onChange={(grain_direction) => onPart(index, { grain_direction })} />
      </td>
      <td>
        <input type="text" placeholder="order" aria-label={t("Order")} value={part.order_id ?? ""} onChange={(event) => onPart(index, { order_id: optionalText(event.target.value) })} />
      </td>
      <td>
        <input type="checkbox" role="switch" aria-label={t("Allow rotation for {0}", [part.label])} checked={part.rotation_allowed} onChange={(event) => onPart(index, { rotation_allowed: event.target.checked })} />
      </td>
      <td>
        <button type="button" className="icon-button" aria-label={t("Remove {0}", [part.label])} disabled={!props.canRemove} onClick={() => props.onRemove(index)}>
          ×
        </button>
      </td>
    </tr>
  );
});

/** One stock type's card, memoised like the part lines. */
const StockCard = memo(function StockCard(props: { stock: StockSheetType; index: number; canRemove: boolean; onStock: StockChange; onRemove: (index: number) => void }) {
  const t = useT();
  const { stock, index, onStock } = props;
  return (
    <div className="stock-card">
      <div className="stock-card-head">
        <span>
          {t("Stock")} {index + 1}
        </span>
        <input type="text" aria-label={t("Stock {0} identifier", [index + 1])} value={stock.id} onChange={(event) => onStock(index, { id: event.target.value })} />
        <button type="button" className="icon-button" aria-label={t("Remove stock {0}", [stock.id])} disabled={!props.canRemove} onClick={() => props.onRemove(index)}>
          ×
        </button>
      </div>
      <div className="grid three">
        <label className="field">
          <span>{t("Material ID")}</span>
          <input type="text" placeholder="birch-18mm" value={stock.material_id ?? ""} onChange={(event) => onStock(index, { material_id: optionalText(event.target.value) })} />
        </label>
        <label className="field">
          <span>{t("Grain")}</span>
          <GrainSelect label={t("Grain")} value={stock.grain_direction} labels={["No restriction", "Along width", "Along height"]} onChange={(grain_direction) => onStock(index, { grain_direction })} />
        </label>
        <NumberField label={t("Quantity (0 = unlimited)")} value={stock.available_quantity ?? 0} min={0} onChange={(value) => onStock(index, { available_quantity: value === 0 ? null : value })} />
        <NumberField label={t("Width")} value={stock.width} min={1} onChange={(width) => onStock(index, { width })} />
        <NumberField label={t("Height")} value={stock.height} min={1} onChange={(height) => onStock(index, { height })} />
        <NumberField label={t("Cost units")} value={costUnits(stock.cost_micros)} min={0} step={0.01} onChange={(value) => onStock(index, { cost_micros: costMicros(value) })} />
        <NumberField label={t("Horizontal margin")} value={stock.margins.left} min={0} onChange={(value) => onStock(index, { margins: { ...stock.margins, left: value, right: value } })} />
        <NumberField label={t("Vertical margin")} value={stock.margins.top} min={0} onChange={(value) => onStock(index, { margins: { ...stock.margins, top: value, bottom: value } })} />
      </div>
    </div>
  );
});

/** The editor of one section. Its inputs sit in one fieldset, so that
 * disabling the editor (while the project is saved) is one attribute, not a
 * redraw of every line. */
export const DatasetEditorSection = memo(function DatasetEditorSection(props: {
  section: Exclude<DatasetSection, "remnants">;
  project: NestingProjectWire;
  disabled: boolean;
  onChange: (project: NestingProjectWire) => void;
}) {
  const t = useT();
  const { project, disabled } = props;
  // Edits build on the newest project, also when two arrive before the next render.
  const latest = useRef({ project, onChange: props.onChange });
  latest.current = { project, onChange: props.onChange };
  const update = useCallback((change: ProjectUpdate) => {
    const next = change(latest.current.project);
    latest.current.project = next;
    latest.current.onChange(next);
  }, []);
  const setStock = useCallback<StockChange>((index, change) => update((p) => ({ ...p, stock: replaceAt(p.stock, index, change) })), [update]);
  const removeStock = useCallback((index: number) => update((p) => ({ ...p, stock: p.stock.filter((_, i) => i !== index) })), [update]);
  const setPart = useCallback<PartChange>((index, change) => update((p) => ({ ...p, parts: replaceAt(p.parts, index, change) })), [update]);
  const removePart = useCallback((index: number) => update((p) => ({ ...p, parts: p.parts.filter((_, i) => i !== index) })), [update]);
  const partsBody = useRef<HTMLTableSectionElement>(null);
  const lines = useLineWindow(props.section === "parts" ? project.parts.length : 0, partsBody);
  const unit = unitLabel(project.unit);
  const machine = machineOf(project);
  const setMachine = (change: Partial<MachineConfig>) => update((p) => ({ ...p, machine: { ...machineOf(p), ...change } }));

  if (props.section === "general") {
    return (
      <section>
        <SectionHeading eyebrow="Project" title="General order settings" description="Identity, measurement unit, and global spacing used by every decoder." />
        <fieldset className="editor-fields" disabled={disabled}>
          <div className="grid three">
            <label className="field">
              <span>{t("Project ID")}</span>
              <input type="text" value={project.id} onChange={(event) => update((p) => ({ ...p, id: event.target.value }))} />
            </label>
            <div className="field">
              <span>{t("Unit")}</span>
              <output>{unit}</output>
              <small className="help">{t("Change units in the Project panel.")}</small>
            </div>
            <NumberField label={t("Kerf / spacing")} value={project.kerf} min={0} onChange={(kerf) => update((p) => ({ ...p, kerf }))} />
          </div>
        </fieldset>
      </section>
    );
  }

  if (props.section === "stock") {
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
        <fieldset className="editor-fields" disabled={disabled}>
          {project.stock.map((stock, index) => (
            <StockCard key={index} stock={stock} index={index} canRemove={canRemove} onStock={setStock} onRemove={removeStock} />
          ))}
        </fieldset>
      </section>
    );
  }

  if (props.section === "parts") {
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
            <tbody ref={partsBody}>
              <LineSpacer height={lines.before} columns={9} />
              {project.parts.slice(lines.start, lines.end).map((part, offset) => {
                const index = lines.start + offset;
                return <PartRow key={index} part={part} index={index} canRemove={canRemove} onPart={setPart} onRemove={removePart} />;
              })}
              <LineSpacer height={lines.after} columns={9} />
            </tbody>
          </table>
          </fieldset>
        </div>
      </section>
    );
  }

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
          <NumberField
            label={t("Cut speed ({0}/min)", [unit])}
            value={machine.cut_speed_units_per_minute ?? 0}
            min={0}
            onChange={(value) => setMachine({ cut_speed_units_per_minute: value === 0 ? null : value })}
          />
          <NumberField label={t("Pierce time (ms)")} value={machine.pierce_time_ms} min={0} onChange={(pierce_time_ms) => setMachine({ pierce_time_ms })} />
        </div>
      </fieldset>
    </section>
  );
});

/** The inventory form's number rule: at least 1, and 1 for an empty or non-numeric entry. */
const atLeastOne = (text: string) => Math.max(1, typedNumber(text) ?? 1);
const typedAtLeastOne = (text: string) => {
  const number = typedNumber(text);
  return number === null ? null : Math.max(1, number);
};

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
  const add = async () => {
    commitNumberEntries();
    const entry = latest.current;
    if (entry.id.trim() === "" || entry.material_id.trim() === "") return;
    setSaving(true);
    try {
      await props.onSave({ ...entry, metadata: {} });
      change({ id: "", quantity: 1 });
    } catch {
      // The workspace shows the failure; the form keeps what was entered.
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
          <input type="text" placeholder="R-2026-001" value={form.id} onChange={(event) => change({ id: event.target.value })} />
        </label>
        <label className="field">
          <span>{t("Material")}</span>
          <input type="text" placeholder="birch-18mm" value={form.material_id} onChange={(event) => change({ material_id: event.target.value })} />
        </label>
        <label className="field">
          <span>{t("Width")}</span>
          <NumberInput min={1} value={form.width} commit={atLeastOne} live={typedAtLeastOne} onChange={(width) => change({ width })} />
        </label>
        <label className="field">
          <span>{t("Height")}</span>
          <NumberInput min={1} value={form.height} commit={atLeastOne} live={typedAtLeastOne} onChange={(height) => change({ height })} />
        </label>
        <label className="field">
          <span>{t("Quantity")}</span>
          <NumberInput min={1} value={form.quantity} commit={atLeastOne} live={typedAtLeastOne} onChange={(quantity) => change({ quantity })} />
        </label>
        <label className="field">
          <span>{t("Grain")}</span>
          <GrainSelect label={t("Grain")} value={form.grain_direction} labels={["No restriction", "Along width", "Along height"]} onChange={(grain_direction) => change({ grain_direction })} />
        </label>
      </div>
      <button type="button" className="primary" disabled={saving || form.id === "" || form.material_id === ""} onClick={() => void add()}>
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
  onSave: () => Promise<void>;
  onError: (message: string) => void;
  onClose: () => void;
}) {
  const t = useT();
  if (!props.open) return null;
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
          <DatasetEditorSection section={props.section as Exclude<DatasetSection, "remnants">} project={props.project} disabled={props.disabled} onChange={props.onProjectChange} />
        )}
      </div>
      <div className="modal-foot">
        <p className="help">{t("Changes stay in the draft until the project is saved or optimization starts.")}</p>
        <button type="button" onClick={props.onClose}>
          {t("Close")}
        </button>
        <button type="button" className="primary" disabled={props.disabled} onClick={() => props.onSave().catch((error) => props.onError(errorText(error)))}>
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
