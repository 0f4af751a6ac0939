// The views of the rectangle workspace's main area: the dataset overview of
// the order view, and in the results view the run summary with its metrics,
// the layout of a job result or of a single-algorithm run, or the empty
// result.
import type { AppTransport } from "../../transport/transport";
import type { JobSnapshot, NestingProjectWire, SelectedRun, SolveJobResult, SolveResultWire } from "../../transport/records";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import { ResultEmpty } from "../../shell/chrome";
import { LayoutCard, SelectedRunPanel, SolutionMetrics } from "../../components/results";
import { algorithmLabels, rectangleAlgorithmOptions } from "../../model/calculation";
import { downloadJson, downloadSelectedSvg } from "../../model/download";
import { formatCount } from "../../model/format";
import { unitLabel } from "../../model/projects";
import { errorText } from "../../platform/storage";

type RectangleRun = Extract<SelectedRun, { family: "rectangles" }>;

/** The solution the results view shows, with its label and tone. */
export interface ShownRectangleSolution {
  solution: SolveResultWire | null;
  /** The single-algorithm run it comes from, if any. */
  selected: RectangleRun | null;
  /** Drawn in the tone of the Refined result. */
  refined: boolean;
  label: string;
}

/**
 * A single-algorithm run of rectangles shows its own solution; a job result
 * shows the Refined layout, or the baseline of the chosen decoder when one
 * exists.
 */
export function shownRectangleSolution(result: SolveJobResult | null, selectedRun: SelectedRun | null, algorithm: string): ShownRectangleSolution {
  const selected = selectedRun?.family === "rectangles" ? selectedRun : null;
  if (selected) {
    return { solution: selected.solution, selected, refined: false, label: algorithmLabels[selected.algorithm] ?? selected.algorithm };
  }
  if (!result) return { solution: null, selected: null, refined: selectedRun === null, label: "" };
  const baseline = result.baselines.find((entry) => entry.decoder === algorithm) ?? null;
  const refined = selectedRun === null && (algorithm === "refined" || !baseline);
  const solution = algorithm === "refined" || !baseline ? result.refined : baseline;
  const label = refined ? "Veltrix Refined" : (rectangleAlgorithmOptions.find((option) => option.value === algorithm)?.label ?? solution.decoder ?? "Solution");
  return { solution, selected: null, refined, label };
}

export function DatasetOverview(props: { project: NestingProjectWire; problem: string | null; partInstances: number }) {
  const t = useT();
  const { project, problem } = props;
  const orders = new Set(project.parts.map((part) => part.order_id).filter((id) => id)).size;
  const materials = new Set([...project.stock.map((s) => s.material_id), ...project.parts.map((p) => p.material_id)].filter((id) => id)).size;
  return (
    <section className="card dataset-summary">
      <div className="section-heading">
        <div>
          <p className="eyebrow">{t("Dataset overview")}</p>
          <p className="muted">
            {t("Rectangular parts · Dimensions in")} {unitLabel(project.unit)}
          </p>
        </div>
        <span className={`pill ${problem ? "invalid" : "valid"}`}>{t(problem ? "Needs attention" : "Ready to nest")}</span>
      </div>
      <div className="metric-grid">
        <div className="metric">
          <span>{t("Stock types")}</span>
          <strong>{formatCount(project.stock.length)}</strong>
        </div>
        <div className="metric">
          <span>{t("Part instances")}</span>
          <strong>{formatCount(props.partInstances)}</strong>
        </div>
        <div className="metric">
          <span>{t("Materials")}</span>
          <strong>{formatCount(materials)}</strong>
        </div>
        <div className="metric">
          <span>{t("Orders")}</span>
          <strong>{formatCount(orders)}</strong>
        </div>
      </div>
      <p>{problem ? translateMessage(problem) : t("Dataset is valid and ready for optimization.")}</p>
    </section>
  );
}

export function RunSummaryCard(props: {
  result: SolveJobResult;
  solution: SolveResultWire;
  label: string;
  refined: boolean;
  unit: string;
  busy: boolean;
  /** Whether the shown run completed: only a completed run's remnants can be reserved or released. */
  completed: boolean;
  onToggleReservation: () => void;
}) {
  const t = useT();
  const { result } = props;
  const consumed = result.consumed_remnants ?? [];
  return (
    <section className="card run-summary">
      <div className="toolbar">
        <p className="eyebrow">{t("Current run result")}</p>
        {consumed.length > 0 && (
          <>
            <span>
              {t("Used")} {consumed.map((entry) => `${entry.remnant_id} ×${entry.quantity}`).join(", ")}
            </span>
            {/* A stopped run keeps its layout, but the service reserves remnants only for a completed one. */}
            {props.completed && (
              <button type="button" className={result.inventory_reserved ? "" : "primary"} disabled={props.busy} onClick={props.onToggleReservation}>
                {t(result.inventory_reserved ? "Release remnants" : "Reserve remnants")}
              </button>
            )}
          </>
        )}
        <button type="button" onClick={() => downloadJson(result)}>
          {t("Export JSON")}
        </button>
      </div>
      <SolutionMetrics run={result} solution={props.solution} algorithmLabel={props.label} refined={props.refined} unit={props.unit} />
    </section>
  );
}

export function RectangleResults(props: {
  transport: AppTransport;
  job: JobSnapshot | null;
  result: SolveJobResult | null;
  shown: ShownRectangleSolution;
  label: string;
  unit: string;
  /** A run is on its way or shown: the empty result stays hidden. */
  waiting: boolean;
  onError: (message: string) => void;
  onOrder: () => void;
}) {
  const t = useT();
  const { shown, job, result } = props;
  const selected = shown.selected;
  if (selected && shown.solution) {
    return (
      <SelectedRunPanel
        run={selected}
        onExportSvg={() => {
          if (!job) return;
          downloadSelectedSvg(props.transport, job.id, selected.project.id).catch((failure) => props.onError(errorText(failure)));
        }}
      >
        <LayoutCard
          title={t(algorithmLabels[selected.algorithm] ?? selected.algorithm)}
          result={shown.solution}
          tone="baseline"
          unit={unitLabel(selected.project.unit ?? "mm")}
          offcut={selected.analysis?.waste ?? null}
        />
      </SelectedRunPanel>
    );
  }
  if (result && shown.solution) {
    return (
      <LayoutCard
        title={t(props.label)}
        result={shown.solution}
        tone={shown.refined ? "refined" : "baseline"}
        unit={props.unit}
        offcut={shown.refined ? result.refined_reusable_waste : result.baseline_reusable_waste}
      />
    );
  }
  if (!shown.solution && !props.waiting) return <ResultEmpty onOrder={props.onOrder} />;
  return null;
}
