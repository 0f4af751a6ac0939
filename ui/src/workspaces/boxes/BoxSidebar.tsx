// The sidebar of the box workspace: project panel, calculation history,
// dataset card, the constraints (entrance face, base support), the solve
// settings, the system card, the run button and the figures of the shown
// layout.
import type { BoxProjectDocument, EntranceFace, JobSnapshot, SupportPolicy } from "../../transport/records";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import { SystemCard } from "../../shell/chrome";
import { AlgorithmSelect, TimeLimitField } from "../../components/calculation";
import { NumberInput, typedNumber } from "../../components/NumberInput";
import type { RestoredRun } from "../../components/history";
import { cellNumber, ENTRANCE_FACES, ENTRANCE_LABELS, entranceOf, MAX_BOX_SEED } from "../../model/boxes";
import { formatCount } from "../../model/format";
import type { WorkspaceProject } from "../useProject";
import { ProjectColumn } from "../ProjectColumn";
import { ProfileField, RUN_AREA, SeedField, SidebarMetrics, repeatedClick, useRunButtonFocus, type SidebarRunProps } from "../RunControls";

const FAMILY = "boxes" as const;

const SUPPORT_OPTIONS: ReadonlyArray<{ mode: SupportPolicy["mode"]; label: string }> = [
  { mode: "full_base", label: "Full base · 100%" },
  { mode: "partial_base", label: "Partial base · controlled overhang" },
  { mode: "none", label: "No base-support rule · geometric only" },
];

function supportFor(mode: string): SupportPolicy {
  if (mode === "partial_base") return { mode: "partial_base", minimum_area_percent: 80 };
  return mode === "none" ? { mode: "none" } : { mode: "full_base" };
}

function ConstraintsCard(props: { project: BoxProjectDocument; disabled: boolean; onChange: (project: BoxProjectDocument) => void }) {
  const t = useT();
  const { project, onChange } = props;
  const mode = project.support?.mode ?? "full_base";
  return (
    <details className="settings-card" open>
      <summary>{t("Constraints")}</summary>
      <label className="field">
        <span>{t("Entrance face")}</span>
        <select aria-label={t("Packing entrance")} value={entranceOf(project)} disabled={props.disabled} onChange={(event) => onChange({ ...project, entrance: event.target.value as EntranceFace })}>
          {ENTRANCE_FACES.map((face) => (
            <option key={face} value={face}>
              {ENTRANCE_LABELS[face]} {t("· pack toward opposite wall")}
            </option>
          ))}
        </select>
      </label>
      {!project.entrance && <p className="help">{t("Legacy project: the next save/run uses the entrance selected above. Stored results retain their original objective.")}</p>}
      <label className="field">
        <span>{t("Base support")}</span>
        <select aria-label={t("Packing base support")} value={mode} disabled={props.disabled} onChange={(event) => onChange({ ...project, support: supportFor(event.target.value) })}>
          {SUPPORT_OPTIONS.map((option) => (
            <option key={option.mode} value={option.mode}>
              {t(option.label)}
            </option>
          ))}
        </select>
      </label>
      {project.support?.mode === "none" && <p className="help">{t("Boxes may remain above the floor without contact. Select this only when your process does not require base support.")}</p>}
      {project.support?.mode === "partial_base" && (
        <>
          <label className="field">
            <span>{t("Minimum supported area (%)")}</span>
            <NumberInput
              aria-label={t("Minimum supported base area")}
              min={50}
              max={100}
              step={1}
              value={project.support.minimum_area_percent}
              disabled={props.disabled}
              commit={cellNumber}
              live={typedNumber}
              onChange={(value) => onChange({ ...project, support: { mode: "partial_base", minimum_area_percent: value } })}
            />
          </label>
          <p className="help">{t("The box's geometric center must also be strictly inside the support polygon. Assumes uniform box weight; does not check loads transferred from boxes above.")}</p>
        </>
      )}
      <p className="help">
        {t(
          mode === "none"
            ? "Both algorithms use geometric containment, identity and collision checks without a base-support requirement."
            : "Both algorithms use this validation rule. PackingSolver does not enforce support during search; failing native layouts remain inspection-only. No additional supports are generated.",
        )}
      </p>
    </details>
  );
}

export function BoxSidebar(props: SidebarRunProps & {
  workspace: WorkspaceProject<typeof FAMILY>;
  locked: boolean;
  problem: string | null;
  containers: number | null;
  utilisation: string | null;
  onSave: () => Promise<void>;
  onNew: (example: boolean) => void;
  onCopy: () => void;
  onImport: (project: BoxProjectDocument) => void;
  onOpen: (id: string) => Promise<boolean>;
  onDelete: (id: string) => Promise<void>;
  onError: (message: string) => void;
  onRunOpen: (snapshot: JobSnapshot, run: RestoredRun<typeof FAMILY>) => void;
  onOrder: () => void;
  onChange: (project: BoxProjectDocument) => void;
  onRandomFactory: () => void;
}) {
  const t = useT();
  const { workspace, health, running, locked } = props;
  const project = workspace.project;
  const instances = project.items.reduce((sum, item) => sum + (Number.isFinite(item.quantity) ? item.quantity : 0), 0);
  const stopping = props.job?.status === "cancel_requested";
  const runFocus = useRunButtonFocus(running, props.canStart);
  return (
    <aside className="sidebar">
      <details className="setup" open={!props.narrow}>
        <summary>
          <span aria-hidden="true">☷</span> {t("Optimization setup")}{" "}
          <span className="muted">
            {t(props.runLabel)} · {t(props.profile)}
          </span>
        </summary>
        <p className="eyebrow">{t("3D packing")}</p>
        <h2>{t("Optimization setup")}</h2>
        <fieldset className="sidebar-columns plain" disabled={locked}>
          <ProjectColumn
            family={FAMILY}
            transport={props.transport}
            workspace={workspace}
            job={props.job}
            locked={locked}
            busy={props.busy}
            count={instances}
            noun="boxes"
            onSave={props.onSave}
            onNew={props.onNew}
            onCopy={props.onCopy}
            onImport={props.onImport}
            onEdit={workspace.apply}
            onOpen={props.onOpen}
            onDelete={props.onDelete}
            onError={props.onError}
            onRunOpen={props.onRunOpen}
            onDataset={props.onOrder}
            onRandomFactory={props.onRandomFactory}
          />
          <div className="column">
            <ConstraintsCard project={project} disabled={locked} onChange={props.onChange} />
            <details className="settings-card" open>
              <summary>{t("Solve")}</summary>
              <AlgorithmSelect family={FAMILY} value={props.algorithm} onChange={props.onAlgorithm} disabled={locked} packingSolverAvailable={health.boxPackingSolverAvailable} />
              <ProfileField value={props.profile} disabled={locked} onChange={props.onProfile} />
              <TimeLimitField value={props.timeLimit} onChange={props.onTimeLimit} disabled={locked} />
              <SeedField value={props.seed} max={MAX_BOX_SEED} disabled={locked} onChange={props.onSeed} />
              <p className="help">{t(props.algorithm === "packing_solver" ? "Run the native PackingSolver engine only." : "Choose the algorithm, then start optimization.")}</p>
            </details>
          </div>
          <div className="column">
            <SystemCard transport={props.transport.kind} connection={health.connection}>
              <p className="help">{t("Strength, axle loads and unloading are not modelled. Geometry validation is not a transport-safety certificate.")}</p>
            </SystemCard>
          </div>
        </fieldset>
        <div className="run-actions" {...RUN_AREA}>
          {running ? (
            <button
              ref={runFocus.ref}
              type="button"
              className="danger wide"
              disabled={stopping}
              onClick={(event) => {
                if (!repeatedClick(event)) props.onStop();
              }}
            >
              {t(stopping ? "Stopping…" : "Cancel safely")}
            </button>
          ) : (
            <button
              ref={runFocus.ref}
              type="button"
              className="primary wide"
              disabled={!props.canStart}
              onClick={(event) => {
                if (repeatedClick(event)) return;
                runFocus.started();
                props.onStart();
              }}
            >
              {t(props.busy ? "Working…" : "Start optimization")}
            </button>
          )}
          {props.problem && <p className="help warning">{translateMessage(props.problem)}</p>}
        </div>
        <SidebarMetrics
          metrics={[
            { label: "Containers", value: props.containers === null ? "—" : formatCount(props.containers) },
            { label: "Utilization", value: props.utilisation ?? "—" },
            { label: "Evaluations", value: props.job ? formatCount(props.job.decoder_evaluations) : "—" },
          ]}
        />
      </details>
    </aside>
  );
}
