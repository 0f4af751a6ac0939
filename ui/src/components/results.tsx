// Result views shared by the workspaces: sheet or container navigation, the
// largest-offcut summary and caption, the single-algorithm result panel, and
// the rectangle layout card with its metrics.
import { useEffect, useState, type ReactNode } from "react";
import { useT } from "../i18n/language";
import { translateMessage } from "../i18n/i18n";
import type { ReusableWasteMetrics, SelectedRun, SolveJobResult, SolveResultWire } from "../transport/records";
import { algorithmLabels } from "../model/calculation";
import { formatArea, formatAreaValue, formatCount, formatDurationMs, formatFixed, formatLength, formatMoneyMicros, formatPercentPpm } from "../model/format";
import { unitLabel } from "../model/projects";
import { cutLine, partColor } from "../model/sheetSvg";
import { downloadSelectedRunJson, downloadSheetSvg } from "../model/download";

export function LayoutNavigation(props: { kind: string; options: ReadonlyArray<{ id: string; label: string }>; index: number; onChange: (index: number) => void }) {
  const t = useT();
  if (props.options.length === 0) return null;
  const sheet = props.kind === "sheet";
  const index = Math.min(Math.max(0, props.index), props.options.length - 1);
  return (
    <div className="layout-navigation">
      <label className="inline-field">
        {t(sheet ? "Sheet" : "Container")}
        <select aria-label={t(sheet ? "View sheet" : "View container")} value={index} onChange={(event) => props.onChange(Number(event.target.value))}>
          {props.options.map((option, position) => (
            <option key={option.id} value={position}>
              {option.label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" aria-label={t(sheet ? "Previous sheet" : "Previous container")} disabled={index === 0} onClick={() => props.onChange(index - 1)}>
        ‹
      </button>
      <span aria-live="polite">
        {index + 1} / {props.options.length}
      </span>
      <button type="button" aria-label={t(sheet ? "Next sheet" : "Next container")} disabled={index >= props.options.length - 1} onClick={() => props.onChange(index + 1)}>
        ›
      </button>
    </div>
  );
}

/**
 * The sheet navigation of a sheet layout view, shown only when there is more
 * than one sheet; `sheetNumber` says which number a sheet's label shows.
 */
export function SheetNavigation<S extends { stock_type_id: string; sheet_index: number; placements: ReadonlyArray<unknown> }>(props: {
  sheets: ReadonlyArray<S>;
  sheetNumber: (sheet: S, index: number) => number;
  index: number;
  onChange: (index: number) => void;
}) {
  const t = useT();
  if (props.sheets.length <= 1) return null;
  return (
    <LayoutNavigation
      kind="sheet"
      options={props.sheets.map((entry, index) => ({ id: `${entry.stock_type_id}-${entry.sheet_index}`, label: t("Sheet {0} · {1} parts", [props.sheetNumber(entry, index), entry.placements.length]) }))}
      index={props.index}
      onChange={props.onChange}
    />
  );
}

export function OffcutSummary({ waste, unit }: { waste: ReusableWasteMetrics | null | undefined; unit: string }) {
  const t = useT();
  const index = waste?.largest_reusable_rect_sheet_index;
  return (
    <section className="offcut-summary" aria-label={t("Largest offcut")}>
      <div>
        <span>{t("Largest continuous offcut")}</span>
        <strong>{waste ? formatArea(waste.largest_reusable_rect_width, waste.largest_reusable_rect_height, unit) : "—"}</strong>
      </div>
      <div>
        <span>{t("Dimensions")}</span>
        <strong>{waste ? `${formatCount(waste.largest_reusable_rect_width)} × ${formatCount(waste.largest_reusable_rect_height)} ${unit}` : "—"}</strong>
      </div>
      <div>
        <span>{t("Sheet")}</span>
        <strong>{index === null || index === undefined ? "—" : index + 1}</strong>
      </div>
      {!waste && <p className="help">{t("Offcut data is unavailable in this saved result. Run optimization again.")}</p>}
    </section>
  );
}

export function OffcutCaption({ waste, unit, sheetIndex }: { waste: ReusableWasteMetrics | null | undefined; unit: string; sheetIndex: number }) {
  const t = useT();
  if (!waste || waste.largest_reusable_rect_sheet_index === null || waste.largest_reusable_rect_sheet_index === undefined) return null;
  return (
    <p className="offcut-caption" aria-live="polite">
      {waste.largest_reusable_rect_sheet_index === sheetIndex ? (
        <>
          {t("Highlighted offcut")}: <strong>{formatArea(waste.largest_reusable_rect_width, waste.largest_reusable_rect_height, unit)}</strong> ·{" "}
          {formatCount(waste.largest_reusable_rect_width)} × {formatCount(waste.largest_reusable_rect_height)} {unit}
        </>
      ) : (
        t("The largest offcut is on sheet {0}.", [waste.largest_reusable_rect_sheet_index + 1])
      )}
    </p>
  );
}

export const ZOOM_MIN = 0.55;
export const ZOOM_MAX = 2.2;
export const zoomOut = (zoom: number) => Math.max(ZOOM_MIN, Math.round((zoom - 0.15) * 100) / 100);
export const zoomIn = (zoom: number) => Math.min(ZOOM_MAX, Math.round((zoom + 0.15) * 100) / 100);

export function LayoutCard(props: { title: string; result: SolveResultWire; tone: "refined" | "baseline"; unit: string; offcut?: ReusableWasteMetrics | null }) {
  const t = useT();
  const [position, setPosition] = useState(0);
  const [zoom, setZoom] = useState(1);
  const [selected, setSelected] = useState<string | null>(null);
  useEffect(() => {
    setPosition(0);
    setZoom(1);
    setSelected(null);
  }, [props.result]);
  const sheets = props.result.sheets;
  if (sheets.length === 0) {
    return (
      <section className={`layout-card ${props.tone}`}>
        <p>{t("No sheet layout is available.")}</p>
      </section>
    );
  }
  const shownPosition = position < sheets.length ? position : 0;
  const sheet = sheets[shownPosition]!;
  const plan = (props.result.cut_plans ?? []).find((entry) => entry.sheet_index === sheet.sheet_index);
  const offcut = props.offcut && props.offcut.largest_reusable_rect_sheet_index === sheet.sheet_index ? props.offcut : null;
  const chosen = sheet.placements.find((placement) => placement.part_instance_id === selected) ?? null;
  const cutState = !plan ? t("cut plan pending") : plan.guillotine_feasible ? t("{0} guillotine cuts", [formatCount(plan.cuts.length)]) : t("contour cutting");
  return (
    <section className={`layout-card ${props.tone}`}>
      <div className="layout-head">
        <div>
          <p className="eyebrow">{props.title}</p>
          <h3>
            {t("Sheet")} {shownPosition + 1} · {formatCount(sheet.width)} × {formatCount(sheet.height)} {props.unit}
          </h3>
        </div>
        <div className="layout-tools">
          <button type="button" aria-label={t("Zoom out")} onClick={() => setZoom(zoomOut)}>
            −
          </button>
          <button type="button" aria-label={t("Reset zoom")} onClick={() => setZoom(1)}>
            {Math.round(zoom * 100)}%
          </button>
          <button type="button" aria-label={t("Zoom in")} onClick={() => setZoom(zoomIn)}>
            +
          </button>
          {/* A sheet of a layout that failed validation is not handed out as a
              drawing for the workshop: the panel's "Export SVG" is held back the
              same way. */}
          <button
            type="button"
            disabled={!props.result.validation.valid}
            title={props.result.validation.valid ? undefined : t("Inspect the errors before using or exporting this layout.")}
            onClick={() => downloadSheetSvg(props.result, sheet)}
          >
            SVG
          </button>
        </div>
      </div>
      <SheetNavigation
        sheets={sheets}
        sheetNumber={(_, index) => index + 1}
        index={shownPosition}
        onChange={(index) => {
          setPosition(index);
          setSelected(null);
        }}
      />
      <div className="sheet-stage">
        <svg
          className="sheet-view"
          viewBox={`0 0 ${sheet.width} ${sheet.height}`}
          role="img"
          aria-label={t("{0}, sheet {1}", [props.title, shownPosition + 1])}
          style={{ transform: `scale(${zoom})` }}
        >
          <rect width={sheet.width} height={sheet.height} className="sheet-outline" />
          {offcut && (
            <rect
              x={offcut.largest_reusable_rect_x ?? 0}
              y={offcut.largest_reusable_rect_y ?? 0}
              width={offcut.largest_reusable_rect_width}
              height={offcut.largest_reusable_rect_height}
              className="offcut-highlight"
              strokeDasharray="8 6"
              fillOpacity={0.1}
              pointerEvents="none"
            />
          )}
          {sheet.placements.map((placement) => {
            const label = placement.label === "" ? placement.part_type_id : placement.label;
            const isSelected = placement.part_instance_id === selected;
            const choose = () => setSelected(placement.part_instance_id);
            return (
              <g
                key={placement.part_instance_id}
                role="button"
                tabIndex={0}
                aria-label={t("{0}, {1} by {2}", [label, placement.width, placement.height])}
                aria-pressed={isSelected}
                className={isSelected ? "placement selected" : "placement"}
                onClick={choose}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === " ") {
                    event.preventDefault();
                    choose();
                  }
                }}
              >
                <rect x={placement.x} y={placement.y} width={placement.width} height={placement.height} fill={partColor(placement.part_type_id)} fillOpacity={isSelected ? 1 : 0.78} />
              </g>
            );
          })}
          {(plan?.cuts ?? []).map((cut) => {
            const line = cutLine(cut);
            return <line key={cut.sequence} {...line} stroke="#fff3c2" strokeWidth={1.5} strokeDasharray="7 5" vectorEffect="non-scaling-stroke" />;
          })}
        </svg>
      </div>
      <div className="layout-foot">
        <span>
          {formatCount(sheet.width)} × {formatCount(sheet.height)}
        </span>
        <span>
          {formatCount(sheet.placements.length)} {t("parts", [sheet.placements.length])}
        </span>
        <span>{sheet.stock_type_id}</span>
        <span>{cutState}</span>
      </div>
      <OffcutCaption waste={props.offcut} unit={props.unit} sheetIndex={sheet.sheet_index} />
      {chosen && (
        <dl className="part-inspector">
          <dt>{chosen.label === "" ? chosen.part_type_id : chosen.label}</dt>
          <dd>{chosen.part_instance_id}</dd>
          <dt>{t("Position")}</dt>
          <dd>
            {chosen.x}, {chosen.y}
          </dd>
          <dt>{t("Size")}</dt>
          <dd>
            {chosen.width} × {chosen.height}
          </dd>
          <dt>{t("Rotation")}</dt>
          <dd>{chosen.rotated ? "90°" : "0°"}</dd>
        </dl>
      )}
    </section>
  );
}

function Cell({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="metric">
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

export function SolutionMetrics(props: { run: SolveJobResult; solution: SolveResultWire; algorithmLabel: string; refined: boolean; unit: string }) {
  const t = useT();
  const metrics = props.solution.metrics;
  const certified = props.refined && props.run.optimality?.primary_objective_certified === true;
  const firstEvaluation = props.run.optimality?.first_certified_adapter_evaluation;
  const waste = props.run.refined_reusable_waste;
  const valid = props.solution.validation.valid;
  return (
    <section className="solution-metrics">
      <div className="metrics-head">
        <span className={`mark ${props.refined ? "refined" : "baseline"}`}>{props.refined ? "R" : "D"}</span>
        <div>
          <p className="eyebrow">{t("Selected solution")}</p>
          <h3>{t(props.algorithmLabel)}</h3>
          <p className="muted">
            {t(`${props.run.profile} search ·`)} {formatCount(metrics.placed_part_count)} {t("parts placed", [metrics.placed_part_count])}
          </p>
        </div>
        <span
          className={`pill ${valid ? "valid" : "invalid"}`}
          title={certified ? t("Minimum material cost and sheet count are proven. Cutting and offcut tie-breakers may still have alternatives.") : undefined}
        >
          {certified ? t("Primary optimum") : valid ? t("Validated") : t("Invalid")}
        </span>
      </div>
      <details>
        <summary>{t("Solve details")}</summary>
        <p>
          {props.refined
            ? t("{0} decoder evaluations · {1} profile · seed {2}", [formatCount(props.run.decoder_evaluations), t(props.run.profile), props.run.seed])
            : t("Deterministic portfolio result · seed {0}", [props.run.seed])}
          {certified && firstEvaluation !== null && firstEvaluation !== undefined
            ? t(" · primary objective certified at adapter evaluation {0}", [formatCount(firstEvaluation)])
            : ""}
        </p>
      </details>
      <div className="metric-grid">
        <Cell label={t("Sheets")} value={formatCount(metrics.used_sheet_count)} />
        <Cell label={t("Cost units")} value={formatMoneyMicros(metrics.material_cost_micros)} />
        <Cell label={t("Utilization")} value={formatPercentPpm(metrics.utilization_ppm)} />
        <Cell label={t("Waste area")} value={formatAreaValue(metrics.waste_area, props.unit)} />
      </div>
      <details>
        <summary>{t("Cutting & offcut details")}</summary>
        <div className="metric-grid compact">
          <Cell label={t("Cut length")} value={formatLength(metrics.estimated_cut_length ?? metrics.estimated_part_perimeter ?? 0, props.unit)} />
          <Cell label={t("Pierces")} value={formatCount(metrics.pierce_count ?? metrics.placed_part_count)} />
          <Cell label={t("Common line")} value={formatLength(metrics.common_line_length ?? 0, props.unit)} />
          <Cell label={t("Remnants")} value={formatCount(metrics.used_remnant_count ?? 0)} />
          <Cell label={t("Cut time")} value={formatDurationMs(metrics.estimated_cut_time_ms ?? 0)} />
          {props.refined && waste && (
            <>
              <Cell label={t("Reusable area")} value={formatAreaValue(waste.reusable_area_score ?? 0, props.unit)} />
              <Cell label={t("Largest offcut")} value={`${formatCount(waste.largest_reusable_rect_width)} × ${formatCount(waste.largest_reusable_rect_height)} ${props.unit}`} />
            </>
          )}
        </div>
      </details>
      {props.refined && <OffcutSummary waste={waste} unit={props.unit} />}
    </section>
  );
}

export function SelectedRunPanel(props: { run: SelectedRun; onExportSvg: () => void; children?: ReactNode }) {
  const t = useT();
  const run = props.run;
  const solution = run.solution as Record<string, unknown>;
  const metrics = (solution.metrics ?? {}) as Record<string, number | null | undefined>;
  const boxes = run.family === "boxes";
  const placed = (boxes ? metrics.packed_items : metrics.placed_part_count) ?? 0;
  const requested = (boxes ? metrics.requested_items : metrics.requested_part_count) ?? 0;
  const validation = (solution.validation ?? { valid: false, errors: [] }) as { valid: boolean; errors: string[] };
  const label = algorithmLabels[run.algorithm] ?? run.algorithm;
  const pill = !validation.valid ? "Invalid layout" : placed >= requested ? "Validated layout" : "Validated partial layout";
  const cost = (boxes ? metrics.cost_micros : metrics.material_cost_micros) ?? 0;
  const entrance = metrics.entrance_free_volume;
  const external = run.external ? Object.fromEntries(Object.entries(run.external).filter(([key]) => key !== "result" && key !== "analysis")) : null;
  return (
    <section className="selected-run">
      <div className="toolbar">
        <strong>
          {t(label)} {t("result")}
        </strong>
        <span className={`pill ${validation.valid ? "valid" : "invalid"}`}>{t(pill)}</span>
        <button type="button" onClick={() => downloadSelectedRunJson(run)}>
          {t("Export JSON")}
        </button>
        <button type="button" disabled={!validation.valid} onClick={props.onExportSvg}>
          {t("Export SVG")}
        </button>
      </div>
      <div className="metric-grid">
        <Cell label={`${t(boxes ? "Boxes" : "Parts")} ${t("placed")}`} value={`${formatCount(placed)} / ${formatCount(requested)}`} />
        <Cell label={t(boxes ? "Containers" : "Sheets")} value={formatCount((boxes ? metrics.used_containers : metrics.used_sheet_count) ?? 0)} />
        <Cell label={t("Utilization")} value={`${formatFixed((metrics.utilization_ppm ?? 0) / 10_000, 1)}%`} />
        <Cell label={t("Cost units")} value={formatMoneyMicros(cost)} />
        {boxes && (
          <Cell
            label={t(entrance === null || entrance === undefined ? "Legacy boundary space" : "Free space at entrance")}
            value={`${formatFixed(((entrance ?? metrics.guaranteed_free_volume) ?? 0) / 1e9, 3)} m³`}
          />
        )}
        <Cell label={t("Runtime")} value={`${formatCount(run.runtime_ms)} ms`} />
      </div>
      {!validation.valid && (
        <div className="notice error" role="alert">
          <p>{t("The layout failed validation.")}</p>
          <ul>
            {validation.errors.map((message, index) => (
              <li key={index}>{translateMessage(message)}</li>
            ))}
          </ul>
          <p>{t("Inspect the errors before using or exporting this layout.")}</p>
        </div>
      )}
      {placed < requested && (
        <p className="notice">
          {t("The selected algorithm left")} {formatCount(requested - placed)} {t("items unplaced. This is not proof of infeasibility; try a longer profile or review the available stock.", [requested - placed])}
        </p>
      )}
      {!boxes && <OffcutSummary waste={run.analysis?.waste} unit={unitLabel(String(run.project.unit ?? "mm"))} />}
      {props.children}
      <details>
        <summary>{t("Run details")}</summary>
        <p>
          {t("Only")} {t(label)} {t("was requested.")} {formatCount(run.decoder_evaluations)} {t("internal decoder evaluations. No Refined result is substituted.", [run.decoder_evaluations])}
        </p>
        {external && <pre>{JSON.stringify(external, null, 2)}</pre>}
      </details>
    </section>
  );
}
