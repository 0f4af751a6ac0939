// The order view of the box workspace: the dataset overview and the two
// editable tables, containers and boxes. Dimensions are whole millimetres,
// cost is edited in cost units and weights in kilograms (decimal fields that
// take "," or "." and are marked when their text is no number); each cell
// writes its field of a new project value.
import type { ReactNode } from "react";
import type { BoxItem, BoxOrientation, BoxProjectDocument, ContainerType, Dimensions } from "../../transport/records";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import { DecimalInput, NumberInput, typedNumber } from "../../components/NumberInput";
import { FieldCheck } from "../../components/fieldCheck";
import { indexProblems, type ProblemIndex, type ProjectProblem } from "../../model/projectCheck";
import {
  AXES,
  BOX_ORIENTATIONS,
  cellNumber,
  COST_UNIT_DIGITS,
  costUnitsFromMicros,
  ENTRANCE_LABELS,
  entranceOf,
  gramsFromKilograms,
  KILOGRAM_DIGITS,
  kilogramsFromGrams,
  MAX_BOX_TYPES,
  MAX_CONTAINER_TYPES,
  microsFromCostUnits,
  newBox,
  newContainer,
  toggleOrientation,
} from "../../model/boxes";
import { formatCount } from "../../model/format";

const AXIS_COLUMNS = ["Length X", "Width Y", "Height Z"] as const;

/** A whole-number cell, marked with the problems of its field. */
function Cell(props: { label: string; value: number; problems: readonly ProjectProblem[]; disabled: boolean; onChange: (value: number) => void }) {
  return (
    <FieldCheck problems={props.problems}>
      <NumberInput aria-label={props.label} min={0} step={1} value={props.value} disabled={props.disabled} commit={cellNumber} live={typedNumber} onChange={props.onChange} />
    </FieldCheck>
  );
}

/** A text cell (an id or a label), marked with the problems of its field. */
function TextCell(props: { label: string; value: string; problems: readonly ProjectProblem[]; disabled: boolean; onChange: (value: string) => void }) {
  return (
    <FieldCheck problems={props.problems}>
      <input aria-label={props.label} value={props.value} disabled={props.disabled} onChange={(event) => props.onChange(event.target.value)} />
    </FieldCheck>
  );
}

/** A decimal cell: the stored integer shown in the field's unit, marked with the problems of its field. */
function DecimalCell(props: { label: string; stored: number; shown: (stored: number) => number; digits: number; problems: readonly ProjectProblem[]; disabled: boolean; onChange: (shown: number) => void }) {
  // A stored value that is no number (a field left with text that is not one) shows as such, not as 0.
  const shown = typeof props.stored === "number" ? props.shown(props.stored) : Number.NaN;
  return (
    <FieldCheck problems={props.problems}>
      <DecimalInput aria-label={props.label} value={shown} digits={props.digits} disabled={props.disabled} onChange={props.onChange} />
    </FieldCheck>
  );
}

function DimensionCells(props: { prefix: "Container" | "Box"; row: number; path: string; problems: ProblemIndex; dimensions: Dimensions; disabled: boolean; onChange: (dimensions: Dimensions) => void }) {
  const t = useT();
  return (
    <>
      {AXES.map((axis) => (
        <td key={axis}>
          <Cell
            label={t(`${props.prefix} {0} {1}`, [props.row, axis.toUpperCase()])}
            value={props.dimensions[axis]}
            problems={props.problems.at(`${props.path}.dimensions.${axis}`)}
            disabled={props.disabled}
            onChange={(value) => props.onChange({ ...props.dimensions, [axis]: value })}
          />
        </td>
      ))}
    </>
  );
}

/** A panel of editable rows: heading, add button, the column heads and the rows. */
function RowsTable(props: { eyebrow: string; title: string; addLabel: string; addDisabled: boolean; onAdd: () => void; columns: readonly string[]; footer?: string; children: ReactNode }) {
  const t = useT();
  return (
    <section className="card">
      <div className="toolbar">
        <div>
          <p className="eyebrow">{t(props.eyebrow)}</p>
          <h2>{t(props.title)}</h2>
        </div>
        <button type="button" disabled={props.addDisabled} onClick={props.onAdd}>
          {t(props.addLabel)}
        </button>
      </div>
      <div className="table-scroll">
        <table className="parts-table">
          <thead>
            <tr>
              {props.columns.map((column) => (
                <th key={column}>{t(column)}</th>
              ))}
              <th />
            </tr>
          </thead>
          <tbody>{props.children}</tbody>
        </table>
      </div>
      {props.footer && <p className="help">{props.footer}</p>}
    </section>
  );
}

export function BoxDatasetOverview(props: { project: BoxProjectDocument; problem: string | null }) {
  const t = useT();
  const { project, problem } = props;
  const instances = project.items.reduce((sum, item) => sum + (Number.isFinite(item.quantity) ? item.quantity : 0), 0);
  return (
    <>
      <section className="card dataset-overview">
        <div className="toolbar">
          <div>
            <h2>{t("Dataset overview")}</h2>
            <p className="muted">{t("Orthogonal boxes · Dimensions in mm")}</p>
          </div>
          <span className={`pill ${problem ? "invalid" : "valid"}`}>{t(problem ? "Needs attention" : "Ready to pack")}</span>
        </div>
        <div className="metric-grid">
          <div className="metric">
            <span>{t("Box types")}</span>
            <strong>{formatCount(project.items.length)}</strong>
          </div>
          <div className="metric">
            <span>{t("Box instances")}</span>
            <strong>{formatCount(instances)}</strong>
          </div>
          <div className="metric">
            <span>{t("Container types")}</span>
            <strong>{formatCount(project.containers.length)}</strong>
          </div>
          <div className="metric">
            <span>{t("Entrance")}</span>
            <strong>{ENTRANCE_LABELS[entranceOf(project)]}</strong>
          </div>
        </div>
        <p className="help">{problem ? translateMessage(problem) : t("Dataset is valid and ready for optimization.")}</p>
      </section>
      {problem && (
        <p className="notice error" role="alert">
          {translateMessage(problem)}
        </p>
      )}
    </>
  );
}

export function BoxOrderTables(props: { project: BoxProjectDocument; problems: readonly ProjectProblem[]; disabled: boolean; onChange: (project: BoxProjectDocument) => void }) {
  const t = useT();
  const { project, disabled, onChange } = props;
  const problems = indexProblems(props.problems);
  const setContainer = (index: number, change: Partial<ContainerType>) =>
    onChange({ ...project, containers: project.containers.map((row, position) => (position === index ? { ...row, ...change } : row)) });
  const setItem = (index: number, change: Partial<BoxItem>) =>
    onChange({ ...project, items: project.items.map((row, position) => (position === index ? { ...row, ...change } : row)) });

  return (
    <>
      <RowsTable
        eyebrow="01 / Available space"
        title="Containers"
        addLabel="Add container"
        addDisabled={disabled || project.containers.length >= MAX_CONTAINER_TYPES}
        onAdd={() => onChange({ ...project, containers: [...project.containers, newContainer(project.containers)] })}
        columns={["ID", ...AXIS_COLUMNS, "Available", "Cost units", "Capacity kg"]}
      >
        {project.containers.map((row, index) => {
          const n = index + 1;
          return (
            <tr key={index}>
              <td>
                <TextCell label={t("Container {0} ID", [n])} value={row.id} problems={problems.at(`containers[${index}].id`)} disabled={disabled} onChange={(id) => setContainer(index, { id })} />
              </td>
              <DimensionCells
                prefix="Container"
                row={n}
                path={`containers[${index}]`}
                problems={problems}
                dimensions={row.dimensions}
                disabled={disabled}
                onChange={(dimensions) => setContainer(index, { dimensions })}
              />
              <td>
                <Cell
                  label={t("Container {0} quantity", [n])}
                  value={row.quantity}
                  problems={problems.at(`containers[${index}].quantity`)}
                  disabled={disabled}
                  onChange={(quantity) => setContainer(index, { quantity })}
                />
              </td>
              <td>
                <DecimalCell
                  label={t("Container {0} cost", [n])}
                  stored={row.cost_micros}
                  shown={costUnitsFromMicros}
                  digits={COST_UNIT_DIGITS}
                  problems={problems.at(`containers[${index}].cost_micros`)}
                  disabled={disabled}
                  onChange={(units) => setContainer(index, { cost_micros: microsFromCostUnits(units) })}
                />
              </td>
              <td>
                <DecimalCell
                  label={t("Container {0} capacity kg", [n])}
                  stored={row.max_weight_grams}
                  shown={kilogramsFromGrams}
                  digits={KILOGRAM_DIGITS}
                  problems={problems.at(`containers[${index}].max_weight_grams`)}
                  disabled={disabled}
                  onChange={(kilograms) => setContainer(index, { max_weight_grams: gramsFromKilograms(kilograms) })}
                />
              </td>
              <td>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={t("Remove container {0}", [n])}
                  disabled={disabled || project.containers.length <= 1}
                  onClick={() => onChange({ ...project, containers: project.containers.filter((_, position) => position !== index) })}
                >
                  ×
                </button>
              </td>
            </tr>
          );
        })}
      </RowsTable>
      <RowsTable
        eyebrow="02 / Items to arrange"
        title="Boxes"
        addLabel="Add box"
        addDisabled={disabled || project.items.length >= MAX_BOX_TYPES}
        onAdd={() => onChange({ ...project, items: [...project.items, newBox(project.items)] })}
        columns={["ID / label", ...AXIS_COLUMNS, "Quantity", "Weight kg", "Orientations"]}
        footer={t("Orientation letters describe which original dimension becomes placed X, Y and Z. Keep only XYZ/YXZ to keep a box upright.")}
      >
        {project.items.map((row, index) => {
          const n = index + 1;
          return (
            <tr key={index}>
              <td className="stacked-cell">
                <TextCell label={t("Box {0} ID", [n])} value={row.id} problems={problems.at(`items[${index}].id`)} disabled={disabled} onChange={(id) => setItem(index, { id })} />
                <TextCell label={t("Box {0} label", [n])} value={row.label} problems={problems.at(`items[${index}].label`)} disabled={disabled} onChange={(label) => setItem(index, { label })} />
              </td>
              <DimensionCells prefix="Box" row={n} path={`items[${index}]`} problems={problems} dimensions={row.dimensions} disabled={disabled} onChange={(dimensions) => setItem(index, { dimensions })} />
              <td>
                <Cell label={t("Box {0} quantity", [n])} value={row.quantity} problems={problems.at(`items[${index}].quantity`)} disabled={disabled} onChange={(quantity) => setItem(index, { quantity })} />
              </td>
              <td>
                <DecimalCell
                  label={t("Box {0} weight kg", [n])}
                  stored={row.weight_grams}
                  shown={kilogramsFromGrams}
                  digits={KILOGRAM_DIGITS}
                  problems={problems.at(`items[${index}].weight_grams`)}
                  disabled={disabled}
                  onChange={(kilograms) => setItem(index, { weight_grams: gramsFromKilograms(kilograms) })}
                />
              </td>
              <td>
                <details className="orientation-picker">
                  <summary>{t("{0} allowed", [row.orientations.length])}</summary>
                  {BOX_ORIENTATIONS.map((name: BoxOrientation) => (
                    <label key={name} className="check">
                      <input
                        type="checkbox"
                        aria-label={t("Box {0} orientation {1}", [n, name.toUpperCase()])}
                        checked={row.orientations.includes(name)}
                        disabled={disabled}
                        onChange={(event) => setItem(index, { orientations: toggleOrientation(row.orientations, name, event.target.checked) })}
                      />
                      {name.toUpperCase()}
                    </label>
                  ))}
                </details>
              </td>
              <td>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={t("Remove box {0}", [n])}
                  disabled={disabled || project.items.length <= 1}
                  onClick={() => onChange({ ...project, items: project.items.filter((_, position) => position !== index) })}
                >
                  ×
                </button>
              </td>
            </tr>
          );
        })}
      </RowsTable>
    </>
  );
}
