// The Random Factory dialogs: the rectangle and polygon option dialog, and
// the frame that the box workspace fills with its own fields.
import { useState, type ReactNode } from "react";
import { useT } from "../i18n/language";
import { translateMessage } from "../i18n/i18n";
import { Modal } from "./Modal";
import { factoryOptionsForPreset, floorEntry, MAX_SEED, type FactoryGeometry, type FactoryOptions, type FactoryPreset } from "../model/randomFactory";
import { errorText } from "../platform/storage";

const PRESET_NAMES: Record<FactoryPreset, string> = { small: "small", medium: "medium", large: "large" };

function capitalised(text: string): string {
  return text.charAt(0).toLocaleUpperCase() + text.slice(1);
}

/** The option record of a workspace's dialog; it outlives closing the dialog. */
export function useFactoryOptions(geometry: FactoryGeometry) {
  return useState<FactoryOptions>(() => factoryOptionsForPreset(geometry, "small"));
}

export function submittedOptions(options: FactoryOptions, geometry: FactoryGeometry): FactoryOptions {
  return {
    ...options,
    quantity_max: Math.max(options.quantity_min, options.quantity_max),
    concave_percent: geometry === "rectangles" ? 0 : options.concave_percent,
  };
}

export function RandomFactoryModal(props: {
  open: boolean;
  geometry?: FactoryGeometry;
  disabled: boolean;
  options: FactoryOptions;
  onOptionsChange: (options: FactoryOptions) => void;
  onGenerate: (options: FactoryOptions) => Promise<void>;
  onClose: () => void;
}) {
  const t = useT();
  const geometry = props.geometry ?? "polygons";
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!props.open) return null;
  const options = props.options;
  const set = (change: Partial<FactoryOptions>) => props.onOptionsChange({ ...options, ...change });
  const close = () => {
    setGenerating(false);
    setError(null);
    props.onClose();
  };
  const locked = generating || props.disabled;
  const quantityMax = Math.max(options.quantity_min, options.quantity_max);
  const submit = async () => {
    setGenerating(true);
    setError(null);
    try {
      await props.onGenerate(submittedOptions(options, geometry));
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setGenerating(false);
    }
  };
  const field = (label: string, value: number, onChange: (entry: string) => void, min: number, max?: number) => (
    <label className="field">
      <span>{t(label)}</span>
      <input type="number" min={min} max={max} value={value} disabled={locked} onChange={(event) => onChange(event.target.value)} />
    </label>
  );
  return (
    <Modal labelledBy="random-factory-title" onClose={close} canClose={!generating} closeLabel={t("Close Random Factory")}>
      <form
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="modal-head">
          <div>
            <p className="eyebrow">{t("Explore a new order")}</p>
            <h2 id="random-factory-title">{t("Random Factory")}</h2>
            <p className="muted">{geometry === "rectangles" ? t("Generate rectangular parts and sheet stock.") : t("Generate polygon parts and sheet stock.")}</p>
          </div>
          <button type="button" className="icon-button" aria-label={t("Close Random Factory")} disabled={generating} onClick={close}>
            ×
          </button>
        </div>
        {error && (
          <p role="alert" className="notice error">
            {translateMessage(error)}
          </p>
        )}
        <div className="segmented presets" role="group" aria-label={t("Factory size preset")}>
          {(["small", "medium", "large"] as const).map((preset) => {
            const values = factoryOptionsForPreset(geometry, preset, options.seed);
            return (
              <button key={preset} type="button" className={options.preset === preset ? "active" : ""} aria-pressed={options.preset === preset} disabled={locked} onClick={() => props.onOptionsChange(values)}>
                <strong>{capitalised(t(PRESET_NAMES[preset]))}</strong>
                <small>
                  {values.part_type_count} {t("types ·", [values.part_type_count])} {values.quantity_min}–{values.quantity_max} {t("each")}
                </small>
              </button>
            );
          })}
        </div>
        <div className="grid three">
          {field("Seed", options.seed, (entry) => set({ seed: floorEntry(entry, 1) }), 1, MAX_SEED)}
          {field("Part types", options.part_type_count, (entry) => set({ part_type_count: floorEntry(entry, 1) }), 1, geometry === "rectangles" ? 128 : 32)}
          {field("Stock width", options.stock_width, (entry) => set({ stock_width: floorEntry(entry, 200) }), 200)}
          {field("Stock height", options.stock_height, (entry) => set({ stock_height: floorEntry(entry, 200) }), 200)}
          {field("Quantity min", options.quantity_min, (entry) => set({ quantity_min: floorEntry(entry, 1) }), 1, 20)}
          {field("Quantity max", quantityMax, (entry) => set({ quantity_max: floorEntry(entry, options.quantity_min) }), options.quantity_min, 20)}
          {field("Part size min", options.minimum_part_size, (entry) => set({ minimum_part_size: floorEntry(entry, 10) }), 10)}
          {field("Part size max", options.maximum_part_size, (entry) => set({ maximum_part_size: floorEntry(entry, options.minimum_part_size || 10) }), options.minimum_part_size)}
          {geometry === "polygons" && field("Concave share (%)", options.concave_percent, (entry) => set({ concave_percent: floorEntry(entry, 0, 100) }), 0, 100)}
        </div>
        <div className="factory-preview" role="status">
          <div>
            <strong>{options.part_type_count}</strong> {t("part types", [options.part_type_count])}
          </div>
          <div>
            <strong>
              {options.part_type_count * options.quantity_min}–{options.part_type_count * quantityMax}
            </strong>{" "}
            {t("instances", [options.part_type_count * quantityMax])}
          </div>
          <div>
            {geometry === "rectangles" ? (
              <>
                <strong>90°</strong> {t("rotation allowed")}
              </>
            ) : (
              <>
                <strong>{options.concave_percent}%</strong> {t("concave target")}
              </>
            )}
          </div>
          <div>
            <strong>{options.seed}</strong> {t("deterministic seed")}
          </div>
        </div>
        <p className="help">
          {geometry === "rectangles" ? t("Create repeatable rectangular orders with varied sizes and quantities.") : t("Create a mix of rectangles, chamfered parts, L shapes and U shapes.")}{" "}
          {t("Use the same seed to reproduce an order. You can edit every generated part before solving.")}
        </p>
        <div className="modal-foot">
          <p className="help">{t("The generated project becomes a normal editable unsaved draft.")}</p>
          <button type="button" disabled={generating} onClick={close}>
            {t("Cancel")}
          </button>
          <button type="submit" className="primary" disabled={locked}>
            {generating ? t("Generating…") : t("Generate order")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function BoxRandomFactoryModal(props: { open: boolean; busy: boolean; valid: boolean; onClose: () => void; onGenerate: () => void; children?: ReactNode }) {
  const t = useT();
  if (!props.open) return null;
  return (
    <Modal labelledBy="box-random-factory-title" onClose={props.onClose} canClose={!props.busy} closeLabel={t("Close Random Factory")}>
      <div className="modal-head">
        <div>
          <p className="eyebrow">{t("3D packing · sample order")}</p>
          <h2 id="box-random-factory-title">{t("Random Factory")}</h2>
          <p className="muted">{t("Generate boxes, review the draft, then choose when to optimize.")}</p>
        </div>
        <button type="button" className="icon-button" aria-label={t("Close Random Factory")} disabled={props.busy} onClick={props.onClose}>
          ×
        </button>
      </div>
      {props.children}
      <div className="modal-foot">
        <p className="help">{t("No saved project is changed by generation.")}</p>
        <button type="button" disabled={props.busy} onClick={props.onClose}>
          {t("Cancel")}
        </button>
        <button type="button" className="primary" disabled={props.busy || !props.valid} onClick={() => props.valid && !props.busy && props.onGenerate()}>
          {props.busy ? t("Generating…") : t("Generate new order")}
        </button>
      </div>
    </Modal>
  );
}
