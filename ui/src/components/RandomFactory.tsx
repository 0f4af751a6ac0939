// The Random Factory dialogs: the rectangle and polygon option dialog, and
// the frame that the box workspace fills with its own fields.
import { useRef, useState, type ReactNode } from "react";
import { useT } from "../i18n/language";
import { translateMessage } from "../i18n/i18n";
import { Modal } from "./Modal";
import { commitNumberEntries, NumberInput, typedNumber } from "./NumberInput";
import { factoryOptionsForPreset, floorEntry, MAX_SEED, type FactoryGeometry, type FactoryOptions, type FactoryPreset } from "../model/randomFactory";
import { errorText } from "../platform/storage";

const PRESET_NAMES: Record<FactoryPreset, string> = { small: "small", medium: "medium", large: "large" };

/** While a field is typed in, a whole number is handed on as typed; the
 * field's floor applies when the entry is committed, so that a first digit
 * below the floor is not replaced by the floor under the user's typing. */
export function typedInteger(text: string): number | null {
  const number = typedNumber(text);
  return number !== null && Number.isSafeInteger(number) ? number : null;
}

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
  // The record as last handed on, so that an entry committed just before a
  // submission (Enter in a field, or "Generate order") is what is sent.
  const latest = useRef(props.options);
  latest.current = props.options;
  if (!props.open) return null;
  const options = props.options;
  const replace = (next: FactoryOptions) => {
    latest.current = next;
    props.onOptionsChange(next);
  };
  const set = (change: Partial<FactoryOptions>) => replace({ ...latest.current, ...change });
  const close = () => {
    setGenerating(false);
    setError(null);
    props.onClose();
  };
  const locked = generating || props.disabled;
  const quantityMax = Math.max(options.quantity_min, options.quantity_max);
  const submit = async () => {
    commitNumberEntries();
    setGenerating(true);
    setError(null);
    try {
      await props.onGenerate(submittedOptions(latest.current, geometry));
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setGenerating(false);
    }
  };
  const field = (label: string, value: number, commit: (entry: string) => number, onChange: (value: number) => void, min: number, max?: number) => (
    <label className="field">
      <span>{t(label)}</span>
      <NumberInput min={min} max={max} value={value} disabled={locked} commit={commit} live={typedInteger} unreadable="commit" onChange={onChange} />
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
              <button key={preset} type="button" className={options.preset === preset ? "active" : ""} aria-pressed={options.preset === preset} disabled={locked} onClick={() => replace(values)}>
                <strong>{capitalised(t(PRESET_NAMES[preset]))}</strong>
                <small>
                  {values.part_type_count} {t("types ·", [values.part_type_count])} {values.quantity_min}–{values.quantity_max} {t("each")}
                </small>
              </button>
            );
          })}
        </div>
        <div className="grid three">
          {field("Seed", options.seed, (entry) => floorEntry(entry, 1), (seed) => set({ seed }), 1, MAX_SEED)}
          {field("Part types", options.part_type_count, (entry) => floorEntry(entry, 1), (part_type_count) => set({ part_type_count }), 1, geometry === "rectangles" ? 128 : 32)}
          {field("Stock width", options.stock_width, (entry) => floorEntry(entry, 200), (stock_width) => set({ stock_width }), 200)}
          {field("Stock height", options.stock_height, (entry) => floorEntry(entry, 200), (stock_height) => set({ stock_height }), 200)}
          {field("Quantity min", options.quantity_min, (entry) => floorEntry(entry, 1), (quantity_min) => set({ quantity_min }), 1, 20)}
          {field("Quantity max", quantityMax, (entry) => floorEntry(entry, options.quantity_min), (quantity_max) => set({ quantity_max }), options.quantity_min, 20)}
          {field("Part size min", options.minimum_part_size, (entry) => floorEntry(entry, 10), (minimum_part_size) => set({ minimum_part_size }), 10)}
          {field("Part size max", options.maximum_part_size, (entry) => floorEntry(entry, options.minimum_part_size || 10), (maximum_part_size) => set({ maximum_part_size }), options.minimum_part_size)}
          {geometry === "polygons" && field("Concave share (%)", options.concave_percent, (entry) => floorEntry(entry, 0, 100), (concave_percent) => set({ concave_percent }), 0, 100)}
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

/** The box workspace's dialog around its own fields; `problem` is why it cannot generate, shown beside the disabled button. */
export function BoxRandomFactoryModal(props: { open: boolean; busy: boolean; problem: string | null; onClose: () => void; onGenerate: () => void; children?: ReactNode }) {
  const t = useT();
  if (!props.open) return null;
  const valid = props.problem === null;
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
      {props.problem && <p className="help warning">{translateMessage(props.problem)}</p>}
      <div className="modal-foot">
        <p className="help">{t("No saved project is changed by generation.")}</p>
        <button type="button" disabled={props.busy} onClick={props.onClose}>
          {t("Cancel")}
        </button>
        <button type="button" className="primary" disabled={props.busy || !valid} onClick={() => valid && !props.busy && props.onGenerate()}>
          {props.busy ? t("Generating…") : t("Generate new order")}
        </button>
      </div>
    </Modal>
  );
}
