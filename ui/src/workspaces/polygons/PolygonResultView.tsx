// One polygon layout on screen: the metric tiles and solve details of a job
// result, the drawing of one sheet with zoom, sheet navigation and a part
// inspector, and the SVG file of the shown sheet. Placed parts are drawn
// from the placement records and the project's part geometry.
import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import type { IrregularNestingProject, IrregularPackingAnalysis, IrregularSheetLayout, IrregularSolveJobResult, IrregularSolveResult } from "../../transport/records";
import { OffcutCaption, OffcutSummary, SheetNavigation } from "../../components/results";
import { formatCount, formatFixed, formatMoneyMicros } from "../../model/format";
import { downloadText } from "../../model/download";
import { unitLabel } from "../../model/projects";
import { geometryMilliseconds, halveDecimalText, polygonFill, polygonPathData, polygonSheetSvgName, renderPolygonSheetSvg, searchSummary } from "../../model/polygons";

export const POLYGON_ZOOM_MIN = 0.5;
export const POLYGON_ZOOM_MAX = 3;
const ZOOM_STEP = 0.25;

/** Downloads the SVG file of one sheet of a polygon layout. */
export function exportPolygonSheetSvg(project: Pick<IrregularNestingProject, "parts">, layout: IrregularSolveResult, sheet: IrregularSheetLayout, analysis: IrregularPackingAnalysis | null): void {
  downloadText(polygonSheetSvgName(layout, sheet), renderPolygonSheetSvg(project, layout, sheet, analysis), "image/svg+xml");
}

function Tile(props: { label: string; value: string }) {
  return (
    <div className="metric">
      <span>{props.label}</span>
      <strong>{props.value}</strong>
    </div>
  );
}

export function PolygonResultMetrics(props: { result: IrregularSolveJobResult; layout: IrregularSolveResult; analysis: IrregularPackingAnalysis; algorithm: string; unit: string }) {
  const t = useT();
  const metrics = props.layout.metrics;
  const waste = props.analysis.waste;
  const summary = searchSummary(props.result, props.algorithm);
  const unit = unitLabel(props.unit);
  return (
    <section className="solution-metrics polygon-metrics">
      <div className="metric-grid">
        <Tile label={t("Parts placed")} value={`${formatCount(metrics.placed_part_count)} / ${formatCount(metrics.requested_part_count)}`} />
        <Tile label={t("Sheets used")} value={formatCount(metrics.used_sheet_count)} />
        <Tile label={t("Material utilization")} value={`${formatFixed(metrics.utilization_ppm / 10_000, 1)}%`} />
        <Tile label={t("Cost units")} value={formatMoneyMicros(metrics.material_cost_micros)} />
      </div>
      <OffcutSummary
        waste={{
          largest_reusable_rect_sheet_index: waste.largest_reusable_rect_sheet_index,
          largest_reusable_rect_width: waste.largest_reusable_rect_width,
          largest_reusable_rect_height: waste.largest_reusable_rect_height,
        }}
        unit={unit}
      />
      <details>
        <summary>{t("Waste breakdown & solve details")}</summary>
        <div className="metric-grid compact">
          <Tile label={t("Reusable area ({0}²)", [unit])} value={halveDecimalText(waste.reusable_area_score_twice)} />
          <Tile label={t("Fragmented waste ({0}²)", [unit])} value={halveDecimalText(waste.fragmented_waste_area_twice)} />
          <Tile label={t("Search status")} value={translateMessage(summary.status)} />
          {props.algorithm === "refined" && <Tile label={t("Geometry time")} value={`${formatCount(geometryMilliseconds(props.result))} ms`} />}
          <Tile label={t(summary.label)} value={translateMessage(summary.value)} />
        </div>
      </details>
    </section>
  );
}

export function PolygonLayoutViewer(props: { project: IrregularNestingProject; layout: IrregularSolveResult; analysis: IrregularPackingAnalysis | null }) {
  const t = useT();
  const [position, setPosition] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [zoom, setZoom] = useState(1);
  useEffect(() => {
    setPosition(0);
    setSelected(null);
    setZoom(1);
  }, [props.layout]);
  const { project, layout, analysis } = props;
  const unit = unitLabel(project.unit);
  const sheets = layout.sheets;
  if (sheets.length === 0) {
    return (
      <section className="layout-card polygon-layout">
        <p>{t("No sheet layout was produced.")}</p>
      </section>
    );
  }
  const sheet = sheets[position] ?? sheets[0]!;
  const stock = project.stock.find((entry) => entry.id === sheet.stock_type_id);
  const waste = analysis?.waste ?? null;
  const offcut = waste && waste.largest_reusable_rect_sheet_index === sheet.sheet_index ? waste : null;
  const chosen = sheet.placements.find((placement) => placement.part_instance_id === selected) ?? null;
  return (
    <section className="layout-card polygon-layout">
      <div className="layout-head">
        <div>
          <p className="eyebrow">{t("Sheet layout")}</p>
          <h3>
            {t("Sheet")} {sheet.sheet_index + 1} · {formatCount(sheet.width)} × {formatCount(sheet.height)} {unit}
          </h3>
        </div>
        <PolygonLayoutTools zoom={zoom} onZoom={setZoom} exportable={layout.validation.valid} onExport={() => exportPolygonSheetSvg(project, layout, sheet, analysis)} />
      </div>
      <SheetNavigation
        sheets={sheets}
        sheetNumber={(entry) => entry.sheet_index + 1}
        index={position}
        onChange={(index) => {
          setPosition(index);
          setSelected(null);
        }}
      />
      <div className="sheet-stage">
        <PolygonSheetDrawing project={project} sheet={sheet} stock={stock} offcut={offcut} zoom={zoom} selected={selected} onSelect={setSelected} />
      </div>
      <OffcutCaption
        waste={waste ? { largest_reusable_rect_sheet_index: waste.largest_reusable_rect_sheet_index, largest_reusable_rect_width: waste.largest_reusable_rect_width, largest_reusable_rect_height: waste.largest_reusable_rect_height } : null}
        unit={unit}
        sheetIndex={sheet.sheet_index}
      />
      <div className="layout-foot">
        <span>
          {formatCount(sheet.width)} × {formatCount(sheet.height)} {unit}
        </span>
        <span>
          {formatCount(sheet.placements.length)} {t("placements", [sheet.placements.length])}
        </span>
        <span>{sheet.stock_type_id}</span>
        <span>{sheet.source_remnant_id ?? t("Purchased stock")}</span>
      </div>
      {chosen && <PolygonPartInspector project={project} chosen={chosen} />}
    </section>
  );
}

// The zoom buttons and the SVG export of the sheet shown.
// A sheet of a layout that failed validation is not exported as a drawing.
function PolygonLayoutTools(props: { zoom: number; onZoom: Dispatch<SetStateAction<number>>; exportable: boolean; onExport: () => void }) {
  const t = useT();
  const { zoom, onZoom: setZoom } = props;
  return (
    <div className="layout-tools">
      <button type="button" aria-label={t("Zoom out")} disabled={zoom <= POLYGON_ZOOM_MIN} onClick={() => setZoom((value) => Math.max(POLYGON_ZOOM_MIN, value - ZOOM_STEP))}>
        −
      </button>
      <button type="button" aria-label={t("Reset zoom")} onClick={() => setZoom(1)}>
        {Math.round(zoom * 100)}%
      </button>
      <button type="button" aria-label={t("Zoom in")} disabled={zoom >= POLYGON_ZOOM_MAX} onClick={() => setZoom((value) => Math.min(POLYGON_ZOOM_MAX, value + ZOOM_STEP))}>
        +
      </button>
      <button
        type="button"
        disabled={!props.exportable}
        title={props.exportable ? undefined : t("Inspect the errors before using or exporting this layout.")}
        onClick={props.onExport}
      >
        {t("Export SVG")}
      </button>
    </div>
  );
}

// One sheet drawn: its outline, the usable area inside the stock's margins,
// the largest reusable offcut when it lies on this sheet, and each placed
// part as a selectable shape.
function PolygonSheetDrawing(props: {
  project: IrregularNestingProject;
  sheet: IrregularSheetLayout;
  stock: IrregularNestingProject["stock"][number] | undefined;
  offcut: IrregularPackingAnalysis["waste"] | null;
  zoom: number;
  selected: string | null;
  onSelect: (id: string) => void;
}) {
  const t = useT();
  const { project, sheet, stock, offcut, zoom, selected } = props;
  return (
    <svg
      className="sheet-view polygon-sheet"
      viewBox={`0 0 ${sheet.width} ${sheet.height}`}
      role="img"
      aria-label={t("Polygon sheet {0}", [sheet.sheet_index + 1])}
      style={{ width: `${zoom * 100}%`, height: `${zoom * 100}%` }}
    >
      <rect width={sheet.width} height={sheet.height} className="sheet-outline" />
      {stock && (
        <rect
          x={stock.margins.left}
          y={stock.margins.top}
          width={Math.max(0, sheet.width - stock.margins.left - stock.margins.right)}
          height={Math.max(0, sheet.height - stock.margins.top - stock.margins.bottom)}
          className="usable-area"
          fill="none"
          strokeDasharray="6 4"
        />
      )}
      {offcut && (
        <rect
          x={offcut.largest_reusable_rect_x}
          y={offcut.largest_reusable_rect_y}
          width={offcut.largest_reusable_rect_width}
          height={offcut.largest_reusable_rect_height}
          className="offcut-highlight"
          strokeDasharray="8 6"
          fillOpacity={0.1}
          pointerEvents="none"
        />
      )}
      {sheet.placements.map((placement, index) => {
        const part = project.parts.find((entry) => entry.id === placement.part_type_id);
        if (!part) return null;
        const isSelected = placement.part_instance_id === selected;
        const choose = () => props.onSelect(placement.part_instance_id);
        return (
          <path
            key={placement.part_instance_id}
            d={polygonPathData(part, placement)}
            fill={polygonFill(index)}
            fillRule="evenodd"
            fillOpacity={0.8}
            role="button"
            tabIndex={0}
            aria-label={placement.part_instance_id}
            aria-pressed={isSelected}
            className={isSelected ? "placement selected" : "placement"}
            onClick={choose}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                choose();
              }
            }}
          />
        );
      })}
    </svg>
  );
}

// What the selected part is and where it lies.
function PolygonPartInspector(props: { project: IrregularNestingProject; chosen: IrregularSheetLayout["placements"][number] }) {
  const t = useT();
  const { project, chosen } = props;
  const chosenPart = project.parts.find((part) => part.id === chosen.part_type_id);
  const chosenAngle = chosenPart?.allowed_orientations.find((orientation) => orientation.id === chosen.orientation_id)?.angle_mdeg ?? 0;
  return (
    <dl className="part-inspector">
      <dt>{t("Selected part")}</dt>
      <dd>{chosen.part_instance_id}</dd>
      <dt>{t("Type")}</dt>
      <dd>{chosen.part_type_id}</dd>
      <dt>{t("Orientation")}</dt>
      <dd>{chosenAngle / 1000}°</dd>
      <dt>{t("Translation")}</dt>
      <dd>
        {chosen.translation.x}, {chosen.translation.y}
      </dd>
      <dt>{t("Order")}</dt>
      <dd>{chosen.order_id ?? "—"}</dd>
    </dl>
  );
}
