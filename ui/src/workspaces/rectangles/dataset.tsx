// The rectangle order editor: the sidebar's Dataset card, the dataset dialog
// with its four sections and the inventory mode, and the order preview.
import { Fragment, useEffect, useState, type ReactNode } from "react";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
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
import { FieldCheck, ProblemList } from "../../components/fieldCheck";
import { LocalizedErrorView } from "../../components/calculation";
import { indexProblems, type ProblemIndex } from "../../model/projectCheck";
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
        {t("Dataset")} <span className="muted">{formatCount(props.count)} {t(props.noun)}</span>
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

export function NumberField(props: { label: string; value: number; min: number; step?: number; disabled: boolean; onChange: (value: number) => void }) {
  return (
    <label className="field">
      <span>{props.label}</span>
      <input type="number" min={props.min} step={props.step ?? 1} value={props.value} disabled={props.disabled} onChange={(event) => props.onChange(numberEntry(event.target.value, props.min))} />
    </label>
  );
}

function CompactNumberInput(props: { value: number; label: string; disabled: boolean; onChange: (value: number) => void }) {
  return <input type="number" min={1} aria-label={props.label} value={props.value} disabled={props.disabled} onChange={(event) => props.onChange(numberEntry(event.target.value, 1))} />;
}

function GrainSelect(props: { value: GrainDirection | null; labels: [string, string, string]; label: string; disabled: boolean; onChange: (value: GrainDirection) => void }) {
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

const NO_PROBLEMS = indexProblems([]);

export function DatasetEditorSection(props: {
  section: Exclude<DatasetSection, "remnants">;
  project: NestingProjectWire;
  disabled: boolean;
  onChange: (project: NestingProjectWire) => void;
  /** The project check's problems; the fields they concern are marked. */
  problems?: ProblemIndex;
}) {
  const t = useT();
  const { project, disabled, onChange } = props;
  const problems = props.problems ?? NO_PROBLEMS;
  const unit = unitLabel(project.unit);
  const setStock = (index: number, change: Partial<StockSheetType>) =>
    onChange({ ...project, stock: project.stock.map((entry, i) => (i === index ? { ...entry, ...change } : entry)) });
  const setPart = (index: number, change: Partial<PartType>) =>
    onChange({ ...project, parts: project.parts.map((entry, i) => (i === index ? { ...entry, ...change } : entry)) });
  const machine = machineOf(project);
  const setMachine = (change: Partial<MachineConfig>) => onChange({ ...project, machine: { ...machine, ...change } });

  if (props.section === "general") {
    return (
      <section>
        <SectionHeading eyebrow="Project" title="General order settings" description="Identity, measurement unit, and global spacing used by every decoder." />
        <div className="grid three">
          <FieldCheck problems={problems.at("id")}>
            <label className="field">
              <span>{t("Project ID")}</span>
              <input type="text" value={project.id} disabled={disabled} onChange={(event) => onChange({ ...project, id: event.target.value })} />
            </label>
          </FieldCheck>
          <div className="field">
            <span>{t("Unit")}</span>
            <output>{unit}</output>
            <small className="help">{t("Change units in the Project panel.")}</small>
          </div>
          <FieldCheck problems={problems.at("kerf")}>
            <NumberField label={t("Kerf / spacing")} value={project.kerf} min={0} disabled={disabled} onChange={(kerf) => onChange({ ...project, kerf })} />
          </FieldCheck>
        </div>
      </section>
    );
  }

  if (props.section === "stock") {
    return (
      <section>
        <SectionHeading
          eyebrow="Material"
          title="Stock sheets"
          description="Available sizes, price, margins, material identity, and stock grain."
          action={
            <button type="button" disabled={disabled} onClick={() => onChange({ ...project, stock: [...project.stock, newStockType(project.stock.length)] })}>
              {t("+ Add stock type")}
            </button>
          }
        />
        <ProblemList problems={problems.at("stock")} />
        {project.stock.map((stock, index) => (
          <div className="stock-card" key={index}>
            <div className="stock-card-head">
              <span>
                {t("Stock")} {index + 1}
              </span>
              <FieldCheck problems={problems.at(`stock[${index}].id`)}>
                <input type="text" aria-label={t("Stock {0} identifier", [index + 1])} value={stock.id} disabled={disabled} onChange={(event) => setStock(index, { id: event.target.value })} />
              </FieldCheck>
              <button
                type="button"
                className="icon-button"
                aria-label={t("Remove stock {0}", [stock.id])}
                disabled={disabled || project.stock.length <= 1}
                onClick={() => onChange({ ...project, stock: project.stock.filter((_, i) => i !== index) })}
              >
                ×
              </button>
            </div>
            <div className="grid three">
              <FieldCheck problems={problems.at(`stock[${index}].material_id`)}>
                <label className="field">
                  <span>{t("Material ID")}</span>
                  <input type="text" placeholder="birch-18mm" value={stock.material_id ?? ""} disabled={disabled} onChange={(event) => setStock(index, { material_id: optionalText(event.target.value) })} />
                </label>
              </FieldCheck>
              <label className="field">
                <span>{t("Grain")}</span>
                <GrainSelect label={t("Grain")} value={stock.grain_direction} labels={["No restriction", "Along width", "Along height"]} disabled={disabled} onChange={(grain_direction) => setStock(index, { grain_direction })} />
              </label>
              <FieldCheck problems={problems.at(`stock[${index}].available_quantity`)}>
                <NumberField label={t("Quantity (0 = unlimited)")} value={stock.available_quantity ?? 0} min={0} disabled={disabled} onChange={(value) => setStock(index, { available_quantity: value === 0 ? null : value })} />
              </FieldCheck>
              <FieldCheck problems={problems.at(`stock[${index}].width`)}>
                <NumberField label={t("Width")} value={stock.width} min={1} disabled={disabled} onChange={(width) => setStock(index, { width })} />
              </FieldCheck>
              <FieldCheck problems={problems.at(`stock[${index}].height`)}>
                <NumberField label={t("Height")} value={stock.height} min={1} disabled={disabled} onChange={(height) => setStock(index, { height })} />
              </FieldCheck>
              <FieldCheck problems={problems.at(`stock[${index}].cost_micros`)}>
                <NumberField label={t("Cost units")} value={costUnits(stock.cost_micros)} min={0} step={0.01} disabled={disabled} onChange={(value) => setStock(index, { cost_micros: costMicros(value) })} />
              </FieldCheck>
              <FieldCheck problems={[...problems.at(`stock[${index}].margins.left`), ...problems.at(`stock[${index}].margins.right`)]}>
                <NumberField label={t("Horizontal margin")} value={stock.margins.left} min={0} disabled={disabled} onChange={(value) => setStock(index, { margins: { ...stock.margins, left: value, right: value } })} />
              </FieldCheck>
              <FieldCheck problems={[...problems.at(`stock[${index}].margins.top`), ...problems.at(`stock[${index}].margins.bottom`)]}>
                <NumberField label={t("Vertical margin")} value={stock.margins.top} min={0} disabled={disabled} onChange={(value) => setStock(index, { margins: { ...stock.margins, top: value, bottom: value } })} />
              </FieldCheck>
            </div>
            <ProblemList problems={problems.at(`stock[${index}].source_remnant_id`)} />
          </div>
        ))}
      </section>
    );
  }

  if (props.section === "parts") {
    return (
      <section>
        <SectionHeading
          eyebrow="Cut list"
          title="Required parts"
          description="Every quantity expands into stable part instances before optimization."
          action={
            <button type="button" disabled={disabled} onClick={() => onChange({ ...project, parts: [...project.parts, newPartType(project.parts.length)] })}>
              {t("+ Add part type")}
            </button>
          }
        />
        <ProblemList problems={problems.at("parts")} />
        <div className="table-scroll">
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
            <tbody>
              {project.parts.map((part, index) => {
                // The row's messages are listed under it; its concerned fields point there.
                const base = `parts[${index}]`;
                const rowProblems = problems.within(base);
                const listId = rowProblems.length > 0 ? `part-problems-${index}` : undefined;
                return (
                  <Fragment key={index}>
                    <tr className={rowProblems.length > 0 ? "invalid" : undefined}>
                      <td>
                        <FieldCheck problems={problems.at(`${base}.id`)} describedBy={listId}>
                          <input
                            type="text"
                            aria-label={t("Part {0} label", [index + 1])}
                            value={part.label}
                            disabled={disabled}
                            onChange={(event) => setPart(index, { label: event.target.value, id: partIdFromLabel(event.target.value, part.id) })}
                          />
                        </FieldCheck>
                        <small className="muted">{part.id}</small>
                      </td>
                      <td>
                        <FieldCheck problems={problems.at(`${base}.material_id`)} describedBy={listId}>
                          <input type="text" placeholder="any" aria-label={t("Material")} value={part.material_id ?? ""} disabled={disabled} onChange={(event) => setPart(index, { material_id: optionalText(event.target.value) })} />
                        </FieldCheck>
                      </td>
                      <td>
                        <FieldCheck problems={problems.at(`${base}.width`)} describedBy={listId}>
                          <CompactNumberInput label={t("Width")} value={part.width} disabled={disabled} onChange={(width) => setPart(index, { width })} />
                        </FieldCheck>
                      </td>
                      <td>
                        <FieldCheck problems={problems.at(`${base}.height`)} describedBy={listId}>
                          <CompactNumberInput label={t("Height")} value={part.height} disabled={disabled} onChange={(height) => setPart(index, { height })} />
                        </FieldCheck>
                      </td>
                      <td>
                        <FieldCheck problems={problems.at(`${base}.quantity`)} describedBy={listId}>
                          <CompactNumberInput label={t("Qty")} value={part.quantity} disabled={disabled} onChange={(quantity) => setPart(index, { quantity })} />
                        </FieldCheck>
                      </td>
                      <td>
                        <FieldCheck problems={problems.at(`${base}.grain_direction`)} describedBy={listId}>
                          <GrainSelect label={t("{0} grain direction", [part.label])} value={part.grain_direction} labels={["Any", "Width", "Height"]} disabled={disabled} onChange={(grain_direction) => setPart(index, { grain_direction })} />
                        </FieldCheck>
                      </td>
                      <td>
                        <input type="text" placeholder="order" aria-label={t("Order")} value={part.order_id ?? ""} disabled={disabled} onChange={(event) => setPart(index, { order_id: optionalText(event.target.value) })} />
                      </td>
                      <td>
                        <FieldCheck problems={problems.at(`${base}.rotation_allowed`)} describedBy={listId}>
                          <input type="checkbox" role="switch" aria-label={t("Allow rotation for {0}", [part.label])} checked={part.rotation_allowed} disabled={disabled} onChange={(event) => setPart(index, { rotation_allowed: event.target.checked })} />
                        </FieldCheck>
                      </td>
                      <td>
                        <button
                          type="button"
                          className="icon-button"
                          aria-label={t("Remove {0}", [part.label])}
                          disabled={disabled || project.parts.length <= 1}
                          onClick={() => onChange({ ...project, parts: project.parts.filter((_, i) => i !== index) })}
                        >
                          ×
                        </button>
                      </td>
                    </tr>
                    {listId && (
                      <tr className="row-problems">
                        <td colSpan={9}>
                          <ProblemList id={listId} problems={rowProblems} />
                        </td>
                      </tr>
                    )}
                  </Fragment>
                );
              })}
            </tbody>
          </table>
        </div>
      </section>
    );
  }

  return (
    <section>
      <SectionHeading eyebrow="Machine" title="Cutting policy" description="Manufacturing rules and timing assumptions used in result scoring." />
      <div className="grid two">
        <label className="option-card">
          <input type="checkbox" checked={machine.require_guillotine} disabled={disabled} onChange={(event) => setMachine({ require_guillotine: event.target.checked })} />
          <span>
            <strong>{t("Guillotine only")}</strong>
            <small>{t("Reject layouts without a complete recursive cut sequence.")}</small>
          </span>
        </label>
        <label className="option-card">
          <input type="checkbox" checked={machine.allow_common_line} disabled={disabled} onChange={(event) => setMachine({ allow_common_line: event.target.checked })} />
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
            disabled={disabled}
            onChange={(value) => setMachine({ cut_speed_units_per_minute: value === 0 ? null : value })}
          />
        </FieldCheck>
        <FieldCheck problems={problems.at("machine.pierce_time_ms")}>
          <NumberField label={t("Pierce time (ms)")} value={machine.pierce_time_ms} min={0} disabled={disabled} onChange={(pierce_time_ms) => setMachine({ pierce_time_ms })} />
        </FieldCheck>
      </div>
    </section>
  );
}

export function InventoryPanel(props: { remnants: readonly Remnant[]; selectedIds: readonly string[]; onSelectionChange: (ids: string[]) => void; onSave: (remnant: Remnant) => Promise<void> }) {
  const t = useT();
  const [form, setForm] = useState<Remnant>({ id: "", material_id: "", width: 1000, height: 500, quantity: 1, grain_direction: "none", metadata: {} });
  const [saving, setSaving] = useState(false);
  const atLeastOne = (value: string) => {
    const number = Number(value);
    return value.trim() !== "" && Number.isFinite(number) ? Math.max(1, number) : 1;
  };
  const add = async () => {
    if (form.id.trim() === "" || form.material_id.trim() === "") return;
    setSaving(true);
    try {
      await props.onSave({ ...form, metadata: {} });
      setForm((current) => ({ ...current, id: "", quantity: 1 }));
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
          <input type="text" placeholder="R-2026-001" value={form.id} onChange={(event) => setForm({ ...form, id: event.target.value })} />
        </label>
        <label className="field">
          <span>{t("Material")}</span>
          <input type="text" placeholder="birch-18mm" value={form.material_id} onChange={(event) => setForm({ ...form, material_id: event.target.value })} />
        </label>
        <label className="field">
          <span>{t("Width")}</span>
          <input type="number" min={1} value={form.width} onChange={(event) => setForm({ ...form, width: atLeastOne(event.target.value) })} />
        </label>
        <label className="field">
          <span>{t("Height")}</span>
          <input type="number" min={1} value={form.height} onChange={(event) => setForm({ ...form, height: atLeastOne(event.target.value) })} />
        </label>
        <label className="field">
          <span>{t("Quantity")}</span>
          <input type="number" min={1} value={form.quantity} onChange={(event) => setForm({ ...form, quantity: atLeastOne(event.target.value) })} />
        </label>
        <label className="field">
          <span>{t("Grain")}</span>
          <GrainSelect label={t("Grain")} value={form.grain_direction} labels={["No restriction", "Along width", "Along height"]} disabled={false} onChange={(grain_direction) => setForm({ ...form, grain_direction })} />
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

export function OrderPreview(props: { project: NestingProjectWire; onEdit: () => void; disabled: boolean }) {
  const t = useT();
  const unit = unitLabel(props.project.unit);
  return (
    <div className="order-preview">
      <section className="card">
        <p className="eyebrow">{t("Material inventory")}</p>
        <h2>
          {t("Available stock")} <span className="badge">{formatCount(props.project.stock.length)} {t("types")}</span>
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
          <tbody>
            {props.project.parts.map((part, index) => (
              <tr key={`${part.id}-${index}`}>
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
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}
