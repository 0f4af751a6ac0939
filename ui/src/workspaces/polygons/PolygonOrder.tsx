// The order view of the polygon workspace: the project review card, and in
// two columns the import, project-document and stock cards beside the parts
// review (stock previews, one card per part with its contour and quarter
// turns, and the import provenance).
import { memo, useCallback, useMemo, useRef, type ReactNode } from "react";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import type { IrregularNestingProject, IrregularPartType, NestingProjectWire, StockSheetType } from "../../transport/records";
import { NumberInput } from "../../components/NumberInput";
import { FieldCheck, ProblemList } from "../../components/fieldCheck";
import type { ProblemIndex, ProjectProblem } from "../../model/projectCheck";
import { DatasetEditorSection } from "../rectangles/dataset";
import { formatCount } from "../../model/format";
import { unitLabel } from "../../model/projects";
import { boundingBox, importWarningCount, outerRing, polygonQuantityEntry, QUARTER_TURNS, quarterTurnOrientations } from "../../model/polygons";
import { ContourThumbnail, ImportProvenance } from "./ShapeImport";

export function PolygonReviewCard(props: { project: IrregularNestingProject; problem: string | null }) {
  const t = useT();
  const { project, problem } = props;
  const total = project.parts.reduce((sum, part) => sum + part.quantity, 0);
  return (
    <section className="card dataset-summary polygon-review">
      <div className="section-heading">
        <div>
          <h2>{t("Polygon project review")}</h2>
          <p className="muted">{t("Review your parts and stock before starting")}</p>
        </div>
        <span className={`pill ${problem ? "invalid" : "valid"}`}>{t(problem ? "Needs attention" : "Ready to nest")}</span>
      </div>
      <div className="metric-grid">
        <div className="metric">
          <span>{t("Part types")}</span>
          <strong>{formatCount(project.parts.length)}</strong>
        </div>
        <div className="metric">
          <span>{t("Total parts")}</span>
          <strong>{formatCount(total)}</strong>
        </div>
        <div className="metric">
          <span>{t("Stock types")}</span>
          <strong>{formatCount(project.stock.length)}</strong>
        </div>
        <div className="metric">
          <span>{t("Units")}</span>
          <strong>{unitLabel(project.unit)}</strong>
        </div>
        <div className="metric">
          <span>{t("Import warnings")}</span>
          <strong>{formatCount(importWarningCount(project))}</strong>
        </div>
      </div>
      <p>{problem ? translateMessage(problem) : t("Ready for optimization. Each layout will be checked for fit and clearance.")}</p>
    </section>
  );
}

export function ProjectDocumentCard(props: { document: string; disabled: boolean; onDocument: (text: string) => void; onLoad: (file: File) => void; onApply: () => void }) {
  const t = useT();
  const picker = useRef<HTMLInputElement>(null);
  return (
    <details className="card document-card">
      <summary>
        {t("Project JSON")} <span className="muted">{t("Import or edit the complete project")}</span>
      </summary>
      <h3>{t("Project document")}</h3>
      <button type="button" disabled={props.disabled} onClick={() => picker.current?.click()}>
        {t("Load JSON")}
      </button>
      <input
        ref={picker}
        type="file"
        accept="application/json,.json"
        hidden
        onChange={(event) => {
          const file = event.target.files?.[0];
          if (picker.current) picker.current.value = "";
          if (file) props.onLoad(file);
        }}
      />
      <textarea
        className="document-editor"
        aria-label={t("Irregular project JSON")}
        spellCheck={false}
        rows={16}
        value={props.document}
        disabled={props.disabled}
        onChange={(event) => props.onDocument(event.target.value)}
      />
      <p className="help">{t("Apply your changes to update the order preview.")}</p>
      <button type="button" disabled={props.disabled} onClick={props.onApply}>
        {t("Apply JSON")}
      </button>
    </details>
  );
}

/** The stock section of the rectangle dataset editor over the polygon project's stock. */
export function StockSettingsCard(props: { project: IrregularNestingProject; disabled: boolean; onStock: (stock: StockSheetType[]) => void }) {
  const t = useT();
  const { project, onStock } = props;
  const sheetProject = useMemo<NestingProjectWire>(
    () => ({ id: project.id, unit: project.unit, kerf: project.kerf, machine: project.machine, stock: project.stock, parts: [] }),
    [project.id, project.unit, project.kerf, project.machine, project.stock],
  );
  const change = useCallback((next: NestingProjectWire) => onStock(next.stock), [onStock]);
  return (
    <details className="card stock-card">
      <summary>
        {t("Stock settings")} <span className="muted">{t("Sheet sizes, quantities and margins")}</span>
      </summary>
      <DatasetEditorSection section="stock" project={sheetProject} disabled={props.disabled} onChange={change} />
    </details>
  );
}

function StockPreview(props: { stock: StockSheetType; unit: string }) {
  const t = useT();
  const { stock, unit } = props;
  const m = stock.margins;
  return (
    <div className="stock-preview">
      <svg viewBox={`0 0 ${stock.width} ${stock.height}`} role="img" aria-label={t("Stock preview {0}", [stock.id])}>
        <rect width={stock.width} height={stock.height} className="sheet-outline" />
        <rect x={m.left} y={m.top} width={Math.max(0, stock.width - m.left - m.right)} height={Math.max(0, stock.height - m.top - m.bottom)} className="usable-area" fill="none" strokeDasharray="6 4" />
      </svg>
      <p className="eyebrow">{t("Available stock")}</p>
      <strong>{stock.id}</strong>
      <p>
        {formatCount(stock.width)} × {formatCount(stock.height)} {unit} ·{" "}
        {stock.available_quantity === null ? t("Unlimited stock") : t("{0} sheets", [formatCount(stock.available_quantity)])}
      </p>
      <p className="muted">
        {t("Margins")} {m.left}/{m.top}/{m.right}/{m.bottom} {unit}
      </p>
    </div>
  );
}

const PartCard = memo(function PartCard(props: {
  part: IrregularPartType;
  index: number;
  unit: string;
  disabled: boolean;
  /** The problems of the quantity field. */
  quantityProblems: readonly ProjectProblem[];
  onPart: (index: number, change: Partial<IrregularPartType>) => void;
}) {
  const t = useT();
  const { part, index, unit, onPart } = props;
  const outer = outerRing(part);
  const box = part.geometry.kind === "polygon" ? boundingBox(outer) : boundingBox([]);
  const ticked = new Set(part.allowed_orientations.map((orientation) => orientation.angle_mdeg));
  const name = part.label || part.id;
  return (
    <article className="part-card">
      <ContourThumbnail points={outer} pad={8} label={t("{0} contour", [name])} />
      <fieldset className="editor-fields" disabled={props.disabled}>
        <label className="field">
          <span>{t("Label")}</span>
          <input type="text" value={part.label} onChange={(event) => onPart(index, { label: event.target.value })} />
        </label>
        <FieldCheck problems={props.quantityProblems}>
          <label className="field">
            <span>{t("Quantity")}</span>
            <NumberInput min={1} step={1} value={part.quantity} commit={polygonQuantityEntry} onChange={(quantity) => onPart(index, { quantity })} />
          </label>
        </FieldCheck>
        <p className="muted">
          {part.id} · {outer.length} {t("vertices ·", [outer.length])} {formatCount(box.width)} × {formatCount(box.height)} {unit}
        </p>
        <fieldset className="orientations">
          <legend>{t("Allowed orientations")}</legend>
          {QUARTER_TURNS.map((angle) => (
            <label key={angle} className="check">
              <input
                type="checkbox"
                checked={ticked.has(angle)}
                onChange={(event) => {
                  const next = new Set(ticked);
                  if (event.target.checked) next.add(angle);
                  else next.delete(angle);
                  onPart(index, { allowed_orientations: quarterTurnOrientations(next) });
                }}
              />
              {angle / 1000}°
            </label>
          ))}
        </fieldset>
      </fieldset>
    </article>
  );
});

export function PartsReview(props: {
  project: IrregularNestingProject;
  disabled: boolean;
  /** The part cards' problems (polygonQuantityProblems) by field. */
  problems: ProblemIndex;
  onPart: (index: number, change: Partial<IrregularPartType>) => void;
  children?: ReactNode;
}) {
  const t = useT();
  const { project, problems } = props;
  const unit = unitLabel(project.unit);
  return (
    <section className="card parts-review">
      <div className="section-heading">
        <div>
          <p className="eyebrow">{t("Parts")}</p>
          <h3>{t("Contours and orientations")}</h3>
        </div>
        <span className="pill">{t("Quarter turns")}</span>
      </div>
      <div className="stock-previews">
        {project.stock.map((stock, index) => (
          <StockPreview key={index} stock={stock} unit={unit} />
        ))}
      </div>
      <ProblemList problems={problems.at("parts")} />
      <div className="part-cards">
        {project.parts.map((part, index) => (
          <PartCard key={index} part={part} index={index} unit={unit} disabled={props.disabled} quantityProblems={problems.at(`parts[${index}].quantity`)} onPart={props.onPart} />
        ))}
      </div>
      <ImportProvenance imports={project.imports} />
    </section>
  );
}
