// The box workspace: prepare a box packing order (containers, boxes, the
// entrance face and the base-support rule), start a calculation with the
// Refined box solver or a single algorithm, follow it (watched and polled)
// and inspect the packing layer by layer. The project and the calculation
// live in the shared workspace hooks; this file adds the box rules and lays
// out the views.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { WorkspaceProps } from "../../shell/WorkspaceContainer";
import type { BoxJobResult, BoxProjectDocument, JobSnapshot, SelectedRun, SolveProfile, SolverAlgorithm } from "../../transport/records";
import { useT } from "../../i18n/language";
import { useNarrowScreen, useServiceHealth } from "../../shell/hooks";
import { TopBar, WorkspaceHeading, WorkspaceNavigation } from "../../shell/chrome";
import { LocalizedErrorView, ProgressPanel, RunSettingsSummary } from "../../components/calculation";
import { DraftRecoveryNotice, useDraftRecovery } from "../../components/editing";
import { useRunResumption, type RestoredRun } from "../../components/history";
import { BoxRandomFactoryModal } from "../../components/RandomFactory";
import { SelectedRunPanel } from "../../components/results";
import { commitNumberEntries } from "../../components/NumberInput";
import { algorithmLabels } from "../../model/calculation";
import { checkBoxProject } from "../../model/documents";
import { copyProject, newProject } from "../../model/projects";
import { deepCopy, boxSampleProject } from "../../model/samples";
import { downloadSelectedSvg } from "../../model/download";
import { formatCount } from "../../model/format";
import {
  BOX_COUNT_PRESETS,
  boxFactoryValid,
  boxLayoutFor,
  boxRandomRequest,
  boxResultNotice,
  boxStartProblem,
  initialBoxFactoryOptions,
  isSeed,
  MAX_BOX_SEED,
  utilisationText,
  withEntrance,
  withPreset,
  type BoxFactoryOptions,
  type BoxScenario,
} from "../../model/boxes";
import { errorText } from "../../platform/storage";
import { useCalculation, type CalculationCommands } from "../useCalculation";
import { useProject, type ProjectAccess } from "../useProject";
import { NoticeLine, useDownloadNotices, useNotices, useReconnectNotice } from "../useNotices";
import { RunBar, useRunNumbers } from "../RunControls";
import { BoxSidebar } from "./BoxSidebar";
import { BoxDatasetOverview, BoxOrderTables } from "./BoxOrder";
import { BoxResultPanel, PackingViewer } from "./PackingViewer";

const FAMILY = "boxes" as const;
export const BOX_POLL_MS = 400;

const TEXTS = {
  failed: "Calculation failed",
  completed: "Selected algorithm finished.",
  cancelRequested: "Cancellation requested; the solver will stop at the next safe checkpoint",
  finished: (outcome: { result: unknown } | { run: SelectedRun }) => ("run" in outcome ? "Selected algorithm finished." : boxResultNotice(outcome.result as BoxJobResult)),
  stoppedWithResult: "Stopped. The best available packing is shown.",
};

const SCENARIOS: ReadonlyArray<{ value: BoxScenario; label: string }> = [
  { value: "mixed", label: "Mixed cartons · large / flat / tall" },
  { value: "repeated", label: "Repeated SKUs · stackable sizes" },
  { value: "small_parcels", label: "Small parcels · dense containers" },
];

export function BoxWorkspace({ transport, onSwitch }: WorkspaceProps) {
  const t = useT();
  const health = useServiceHealth(transport);
  const narrow = useNarrowScreen();
  const notices = useNotices();
  const { setNotice, setError } = notices;

  const commands = useMemo<CalculationCommands<BoxJobResult>>(
    () => ({
      watchJob: transport.watchBoxJob,
      getJob: transport.getBoxJob,
      cancelJob: transport.cancelBoxJob,
      getResult: transport.getBoxResult,
      getSelectedResult: transport.getSelectedResult,
    }),
    [transport],
  );
  const calculation = useCalculation<BoxProjectDocument, BoxJobResult>({ family: FAMILY, commands, texts: TEXTS, notices, pollMs: BOX_POLL_MS });
  const { state: run, running } = calculation;
  const { job, result, selectedRun, view, submittingAt } = run;

  const access = useMemo<ProjectAccess<typeof FAMILY>>(
    () => ({
      family: FAMILY,
      fetch: transport.getBoxProject,
      store: transport.saveBoxProject,
      normalize: (project) => project,
      check: checkBoxProject,
      savedNotice: () => "Project saved.",
    }),
    [transport],
  );
  const workspace = useProject({ access, transport, connection: health.connection, notices, run: calculation, initial: () => deepCopy(boxSampleProject) });
  const { project, edit, naming } = workspace;

  const [profile, setProfile] = useState<SolveProfile>("quick");
  const [algorithm, setAlgorithm] = useState<SolverAlgorithm>("refined");
  const { seed, seedRef, setSeed, timeLimit, timeLimitRef, setTimeLimit } = useRunNumbers(FAMILY, algorithm);

  const [factoryOpen, setFactoryOpen] = useState(false);
  const [factoryOptions, setFactoryOptions] = useState<BoxFactoryOptions>(initialBoxFactoryOptions);
  const [generating, setGenerating] = useState(false);
  const [factoryError, setFactoryError] = useState<string | null>(null);
  const mainRef = useRef<HTMLElement>(null);

  useDownloadNotices(mainRef, notices);
  useReconnectNotice(health.recoveryCount, notices);

  const draft = useDraftRecovery(FAMILY, project, edit.dirty, naming.name, (restored, name) => {
    workspace.startDraft(restored);
    naming.restoreName(restored.id, name);
  });

  // A Refined result shows under the Refined algorithm.
  useEffect(() => {
    if (result) setAlgorithm("refined");
  }, [result]);

  useEffect(() => {
    mainRef.current?.scrollTo?.({ top: 0 });
  }, [view, project.id]);

  // The readiness shown and the start both take the box check and the boxes no container can take.
  const problem = useMemo(() => boxStartProblem(project), [project]);
  const canStart = !notices.busy && problem === null && health.connection === "online" && isSeed(seed);
  const locked = running || notices.busy;

  const selectedBoxes = selectedRun?.family === "boxes" ? selectedRun : null;
  const layout = selectedBoxes ? selectedBoxes.solution : boxLayoutFor(result, algorithm);
  const label = algorithmLabels[algorithm] ?? algorithm;

  const start = () =>
    calculation.start(async (keep) => {
      commitNumberEntries();
      const block = boxStartProblem(workspace.latest());
      if (block) throw new Error(block);
      const stored = await workspace.save(withEntrance(workspace.latest()));
      keep(deepCopy(stored));
      const snapshot =
        algorithm === "refined"
          ? await transport.submitBoxJob(stored.id, profile, seedRef.current, false, timeLimitRef.current)
          : await transport.submitSelectedJob({ family: FAMILY, algorithm, project_id: stored.id, profile, seed: seedRef.current, time_limit_seconds: timeLimitRef.current });
      return { job: snapshot, notice: "" };
    });

  const openRun = useCallback(
    (snapshot: JobSnapshot, restored: RestoredRun<typeof FAMILY>) => {
      setAlgorithm(restored.algorithm as SolverAlgorithm);
      setProfile(snapshot.profile);
      setSeed(snapshot.seed);
      calculation.reopen(snapshot, restored.project);
    },
    [calculation, setSeed],
  );
  useRunResumption(FAMILY, transport, health.connection, !workspace.loaded || draft.pending !== null || edit.dirty, openRun);

  // An edit of a row or a constraint: the shown run and the error go, the view stays.
  const changeProject = useCallback(
    (next: BoxProjectDocument) => {
      setError(null);
      workspace.apply(next, true);
    },
    [workspace, setError],
  );

  const newOrExample = (example: boolean) => {
    if (!edit.confirmDiscard()) return;
    workspace.startDraft(newProject(FAMILY, example));
  };

  const openProject = async (id: string): Promise<boolean> => {
    const stored = await workspace.open(id);
    if (!stored) return false;
    setNotice("Project loaded.");
    return true;
  };

  const generate = async () => {
    setGenerating(true);
    setFactoryError(null);
    try {
      const generated = await transport.generateBoxRandomProject(boxRandomRequest(factoryOptions, seedRef.current, project));
      const { support: _ignored, ...rest } = generated;
      workspace.startDraft(project.support ? { ...rest, support: project.support } : rest);
      setFactoryOpen(false);
      setNotice("Random order generated as an unsaved draft.");
    } catch (failure) {
      setFactoryError(errorText(failure));
    } finally {
      setGenerating(false);
    }
  };

  const factoryValid = boxFactoryValid(factoryOptions, seed);
  const hasResult = result !== null || selectedRun !== null;
  const containers = layout ? layout.metrics.used_containers : null;
  const utilisation = layout ? utilisationText(layout.metrics.utilization_ppm) : null;

  return (
    <div className={`app-shell${view === "results" ? " results-view" : ""}`}>
      <TopBar mode="box" connection={health.connection} onSwitch={() => onSwitch("rectangular")} onUsePacking={() => {}} disabled={notices.busy} />
      <BoxSidebar
        transport={transport}
        health={health}
        narrow={narrow}
        workspace={workspace}
        job={job}
        running={running}
        busy={notices.busy}
        locked={locked}
        runLabel={label}
        algorithm={algorithm}
        onAlgorithm={(value) => {
          // The status of the run shown so far does not speak for another algorithm.
          setNotice(null);
          setAlgorithm(value as SolverAlgorithm);
        }}
        profile={profile}
        onProfile={setProfile}
        seed={seed}
        onSeed={setSeed}
        timeLimit={timeLimit}
        onTimeLimit={setTimeLimit}
        problem={problem}
        canStart={canStart}
        containers={containers}
        utilisation={utilisation}
        onStart={() => void start()}
        onStop={() => void calculation.stop()}
        onSave={() => notices.runBusy(async () => void (await workspace.save(withEntrance(workspace.latest()))))}
        onNew={newOrExample}
        onCopy={() => workspace.startDraft(copyProject(project))}
        onImport={(imported) => workspace.startDraft(imported)}
        onOpen={openProject}
        onDelete={(id) => workspace.remove(id)}
        onError={setError}
        onRunOpen={openRun}
        onOrder={() => calculation.setView("order")}
        onChange={changeProject}
        onRandomFactory={() => {
          if (!edit.confirmDiscard()) return;
          setError(null);
          setFactoryError(null);
          setFactoryOpen(true);
        }}
      />
      <main id="box-workspace" className="workspace" tabIndex={-1} ref={mainRef}>
        <DraftRecoveryNotice draft={draft} disabled={locked} />
        {view === "order" ? (
          <WorkspaceHeading family="3D packing" title="Make room for every box." description="Plan supported arrangements and keep useful space at the entrance." projectId={project.id} />
        ) : (
          <WorkspaceHeading family="3D packing" title="Your packing, in perspective." description="Inspect containers, rotate the view and reveal individual layers." projectId={job?.project_id ?? project.id} />
        )}
        <WorkspaceNavigation value={view} onChange={calculation.setView} hasResult={hasResult} running={running || submittingAt !== null} />
        {view === "results" && <RunSettingsSummary family={FAMILY} transport={transport} job={job} />}
        <ProgressPanel job={job} submittingAt={submittingAt} algorithm={t(label)} connection={health.connection} />
        <NoticeLine notices={notices} />
        {view === "order" && (
          <>
            <BoxDatasetOverview project={project} problem={problem} />
            <BoxOrderTables project={project} disabled={locked} onChange={changeProject} />
          </>
        )}
        {view === "results" &&
          (selectedBoxes ? (
            <SelectedRunPanel
              run={selectedBoxes}
              onExportSvg={() => {
                if (job) downloadSelectedSvg(transport, job.id, selectedBoxes.project.id).catch((failure: unknown) => setError(errorText(failure)));
              }}
            >
              <PackingViewer project={selectedBoxes.project} layout={selectedBoxes.solution} />
            </SelectedRunPanel>
          ) : result && layout ? (
            <BoxResultPanel transport={transport} result={result} layout={layout} algorithm={algorithm} label={label} jobId={job?.id ?? null} projectId={project.id} onError={setError} />
          ) : !running && submittingAt === null ? (
            <section className="result-empty">
              <p className="eyebrow">{t("Ready when you are")}</p>
              <h2>{t("See your order in three dimensions.")}</h2>
              <p>{t("Prepare boxes and containers, then optimize to inspect layers and review the result.")}</p>
              <button type="button" className="primary" onClick={() => calculation.setView("order")}>
                {t("Review order")} <span aria-hidden="true">→</span>
              </button>
            </section>
          ) : null)}
      </main>
      <RunBar
        title={running ? t("Optimization running") : t(label)}
        detail={t("{0} profile", [t(profile)])}
        running={running}
        stopText="Cancel"
        canStart={!locked && problem === null && health.connection === "online"}
        onStart={() => void start()}
        onStop={() => void calculation.stop()}
      />
      <BoxRandomFactoryModal open={factoryOpen} busy={generating} valid={factoryValid} onClose={() => setFactoryOpen(false)} onGenerate={() => void generate()}>
        {factoryError && (
          <p role="alert" className="notice error">
            <LocalizedErrorView message={factoryError} />
          </p>
        )}
        <div className="grid three">
          <label className="field">
            <span>{t("Seed")}</span>
            <input aria-label={t("Random packing seed")} type="number" min={0} max={MAX_BOX_SEED} step={1} value={seed} disabled={generating} onChange={(event) => setSeed(Number(event.target.value))} />
          </label>
          <label className="field">
            <span>{t("Scenario")}</span>
            <select aria-label={t("Random packing scenario")} value={factoryOptions.scenario} disabled={generating} onChange={(event) => setFactoryOptions({ ...factoryOptions, scenario: event.target.value as BoxScenario })}>
              {SCENARIOS.map((option) => (
                <option key={option.value} value={option.value}>
                  {t(option.label)}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>{t("Order preset")}</span>
            <select
              aria-label={t("Random packing size")}
              value={(BOX_COUNT_PRESETS as readonly number[]).includes(factoryOptions.itemCount) ? String(factoryOptions.itemCount) : "custom"}
              disabled={generating}
              onChange={(event) => {
                if (event.target.value !== "custom") setFactoryOptions(withPreset(factoryOptions, Number(event.target.value)));
              }}
            >
              {BOX_COUNT_PRESETS.map((count) => (
                <option key={count} value={count}>
                  {formatCount(count)} {t("boxes", [count])}
                </option>
              ))}
              {!(BOX_COUNT_PRESETS as readonly number[]).includes(factoryOptions.itemCount) && <option value="custom">{t("Custom count below")}</option>}
            </select>
          </label>
          <label className="field">
            <span>{t("Box count")}</span>
            <input aria-label={t("Random packing box count")} type="number" min={1} step={1} value={factoryOptions.itemCount} disabled={generating} onChange={(event) => setFactoryOptions({ ...factoryOptions, itemCount: Number(event.target.value) })} />
          </label>
          <label className="field">
            <span>{t("Distinct SKUs")}</span>
            <input
              aria-label={t("Random packing SKU count")}
              type="number"
              min={1}
              max={Math.min(128, factoryOptions.itemCount)}
              step={1}
              value={factoryOptions.typeCount}
              disabled={generating}
              onChange={(event) => setFactoryOptions({ ...factoryOptions, typeCount: Number(event.target.value) })}
            />
          </label>
        </div>
        <p className="help">{t("Uses the first container's dimensions. SKUs are distinct box types; quantities add up to the exact order size.")}</p>
      </BoxRandomFactoryModal>
    </div>
  );
}
