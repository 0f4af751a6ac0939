// The box workspace: prepare a box packing order (containers, boxes, the
// entrance face and the base-support rule), start a calculation with the
// Refined box solver or a single algorithm, follow it (watched and polled)
// and inspect the packing layer by layer. The project and the calculation
// live in the shared workspace hooks; this file adds the box rules and lays
// out the views.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { WorkspaceProps } from "../../shell/WorkspaceContainer";
import type { AppTransport } from "../../transport/transport";
import type { Connection } from "../../model/health";
import type { BoxJobResult, BoxProjectDocument, JobSnapshot, SelectedRun, SolveProfile, SolverAlgorithm } from "../../transport/records";
import { useT } from "../../i18n/language";
import { useNarrowScreen, useServiceHealth } from "../../shell/hooks";
import { TopBar, WorkspaceHeading, WorkspaceNavigation } from "../../shell/chrome";
import { LocalizedErrorView, ProgressPanel, RunSettingsSummary } from "../../components/calculation";
import { DraftRecoveryNotice, useDraftRecovery } from "../../components/editing";
import { useRunResumption, type RestoredRun } from "../../components/history";
import { BoxRandomFactoryModal, typedInteger } from "../../components/RandomFactory";
import { SelectedRunPanel } from "../../components/results";
import { commitNumberEntries, NumberInput } from "../../components/NumberInput";
import { algorithmLabels, seedProblem } from "../../model/calculation";
import { floorEntry } from "../../model/randomFactory";
import { checkBoxProject } from "../../model/documents";
import { copyProject, newProject } from "../../model/projects";
import { deepCopy, boxSampleProject } from "../../model/samples";
import { downloadSelectedSvg } from "../../model/download";
import { formatCount } from "../../model/format";
import {
  BOX_COUNT_PRESETS,
  boxFactoryProblem,
  boxLayoutFor,
  boxFieldProblems,
  boxNumberProblems,
  boxRandomRequest,
  boxResultNotice,
  boxStartProblem,
  initialBoxFactoryOptions,
  MAX_BOX_SEED,
  utilisationText,
  withEntrance,
  withPreset,
  type BoxFactoryOptions,
  type BoxScenario,
} from "../../model/boxes";
import { errorText } from "../../platform/storage";
import { useCalculation, type Calculation, type CalculationCommands } from "../useCalculation";
import { useProject, type ProjectAccess, type WorkspaceProject } from "../useProject";
import { NoticeLine, useDownloadNotices, useNotices, useReconnectNotice, type Notices } from "../useNotices";
import { RunBar, useRunNumbers } from "../RunControls";
import { BoxSidebar } from "./BoxSidebar";
import { BoxDatasetOverview, BoxOrderTables } from "./BoxOrder";
import { BoxResultPanel, PackingViewer } from "./PackingViewer";
import { showWorkspaceArea } from "../../shell/focus";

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

  const commands = useBoxCommands(transport);
  const calculation = useCalculation<BoxProjectDocument, BoxJobResult>({ family: FAMILY, commands, texts: TEXTS, notices, pollMs: BOX_POLL_MS });
  const { state: run, running } = calculation;
  const { job, result, selectedRun, view, submittingAt } = run;

  const workspace = useBoxProject(transport, health.connection, notices, calculation);
  const { project, edit, naming } = workspace;

  const [profile, setProfile] = useState<SolveProfile>("quick");
  const [algorithm, setAlgorithm] = useState<SolverAlgorithm>("refined");
  const { seed, seedRef, setSeed, timeLimit, timeLimitRef, setTimeLimit } = useRunNumbers(FAMILY, algorithm);

  const factory = useBoxFactory(transport, workspace, seedRef, setNotice);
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

  // The readiness shown and the start (from the sidebar or the narrow-screen
  // run bar) all take the box check, the boxes no container can take and the
  // seed's range, so that a disabled start always shows its reason.
  const problem = useMemo(() => boxStartProblem(project) ?? seedProblem(seed, MAX_BOX_SEED), [project, seed]);
  const numberProblems = useMemo(() => boxNumberProblems(project), [project]);
  const fieldProblems = useMemo(() => [...numberProblems, ...boxFieldProblems(project)], [numberProblems, project]);
  const locked = running || notices.busy;
  const canStart = !locked && problem === null && health.connection === "online";

  const selectedBoxes = selectedRun?.family === "boxes" ? selectedRun : null;
  const layout = selectedBoxes ? selectedBoxes.solution : boxLayoutFor(result, algorithm);
  const label = algorithmLabels[algorithm] ?? algorithm;

  const blocked = !workspace.loaded || draft.pending !== null || edit.dirty;
  const { start, openRun } = useBoxRuns({ transport, calculation, workspace, blocked, connection: health.connection, settings: { algorithm, setAlgorithm, profile, setProfile, seedRef, setSeed, timeLimitRef } });

  const projectActions = useBoxProjectActions(workspace, notices, calculation, factory, openRun, () => showWorkspaceArea(mainRef.current));

  const factoryProblem = boxFactoryProblem(factory.options, seed);
  const hasResult = result !== null || selectedRun !== null;
  const containers = layout ? layout.metrics.used_containers : null;
  const utilisation = layout ? utilisationText(layout.metrics.utilization_ppm) : null;

  return (
    <div className={`app-shell${view === "results" ? " results-view" : ""}`}>
      <TopBar mode="box" connection={health.connection} readOnly={health.readOnly} onSwitch={() => onSwitch("rectangular")} onUsePacking={() => {}} disabled={notices.busy} />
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
        {...projectActions}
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
            <BoxOrderTables project={project} problems={fieldProblems} disabled={locked} onChange={projectActions.onChange} />
          </>
        )}
        {view === "results" && (
          <BoxResultsView
            transport={transport}
            job={job}
            result={result}
            layout={layout}
            selected={selectedBoxes}
            algorithm={algorithm}
            label={label}
            projectId={project.id}
            waiting={running || submittingAt !== null}
            onError={setError}
            onOrder={() => calculation.setView("order")}
          />
        )}
      </main>
      <RunBar
        title={running ? t("Optimization running") : t(label)}
        detail={t("{0} profile", [t(profile)])}
        running={running}
        stopText="Cancel"
        canStart={canStart}
        onStart={() => void start()}
        onStop={() => void calculation.stop()}
      />
      <BoxRandomFactoryModal open={factory.open} busy={factory.generating} problem={factoryProblem} onClose={() => factory.setOpen(false)} onGenerate={() => void factory.generate()}>
        <BoxFactoryFields factory={factory} seed={seed} onSeed={setSeed} />
      </BoxRandomFactoryModal>
    </div>
  );
}

// The random factory's dialog: its options, whether it is open or
// generating, its error, and the generation of a random order as an unsaved
// draft (keeping the order's support rule). Generation first commits the
// number entries still being typed and sends what they then hold, if the
// options and the seed are still valid.
function useBoxFactory(
  transport: AppTransport,
  workspace: WorkspaceProject<typeof FAMILY>,
  seedRef: { readonly current: number },
  setNotice: (notice: string | null) => void,
) {
  const [open, setOpen] = useState(false);
  const [options, setOptionsState] = useState<BoxFactoryOptions>(initialBoxFactoryOptions);
  const optionsRef = useRef(options);
  const setOptions = useCallback((next: BoxFactoryOptions) => {
    optionsRef.current = next;
    setOptionsState(next);
  }, []);
  // A change of some options, on top of the latest record (two entries may be committed in one turn).
  const change = useCallback((part: Partial<BoxFactoryOptions>) => setOptions({ ...optionsRef.current, ...part }), [setOptions]);
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { project } = workspace;
  const generate = async () => {
    commitNumberEntries();
    const committed = optionsRef.current;
    if (boxFactoryProblem(committed, seedRef.current) !== null) return;
    setGenerating(true);
    setError(null);
    try {
      const generated = await transport.generateBoxRandomProject(boxRandomRequest(committed, seedRef.current, project));
      const { support: _ignored, ...rest } = generated;
      workspace.startDraft(project.support ? { ...rest, support: project.support } : rest);
      setOpen(false);
      setNotice("Random order generated as an unsaved draft.");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setGenerating(false);
    }
  };
  return { open, setOpen, options, setOptions, change, generating, error, setError, generate };
}
type BoxFactory = ReturnType<typeof useBoxFactory>;

// The random factory's fields: seed, scenario, order size and SKU count. The
// number fields keep what is typed and hand on whole numbers as typed; the
// field's floor (a seed from 0, counts from 1) applies when the entry is
// committed, text the browser cannot read as a number is handed on as NaN,
// and what still keeps the order from being generated is said beside the
// disabled button.
function BoxFactoryFields(props: { factory: BoxFactory; seed: number; onSeed: (seed: number) => void }) {
  const t = useT();
  const { factory } = props;
  return (
    <>
      {factory.error && (
        <p role="alert" className="notice error">
          <LocalizedErrorView message={factory.error} />
        </p>
      )}
      <div className="grid three">
        <label className="field">
          <span>{t("Seed")}</span>
          <NumberInput aria-label={t("Random packing seed")} min={0} max={MAX_BOX_SEED} step={1} value={props.seed} disabled={factory.generating} commit={(entry) => floorEntry(entry, 0)} live={typedInteger} onChange={props.onSeed} />
        </label>
        <label className="field">
          <span>{t("Scenario")}</span>
          <select aria-label={t("Random packing scenario")} value={factory.options.scenario} disabled={factory.generating} onChange={(event) => factory.change({ scenario: event.target.value as BoxScenario })}>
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
            value={(BOX_COUNT_PRESETS as readonly number[]).includes(factory.options.itemCount) ? String(factory.options.itemCount) : "custom"}
            disabled={factory.generating}
            onChange={(event) => {
              if (event.target.value !== "custom") factory.setOptions(withPreset(factory.options, Number(event.target.value)));
            }}
          >
            {BOX_COUNT_PRESETS.map((count) => (
              <option key={count} value={count}>
                {formatCount(count)} {t("boxes", [count])}
              </option>
            ))}
            {!(BOX_COUNT_PRESETS as readonly number[]).includes(factory.options.itemCount) && <option value="custom">{t("Custom count below")}</option>}
          </select>
        </label>
        <label className="field">
          <span>{t("Box count")}</span>
          <NumberInput
            aria-label={t("Random packing box count")}
            min={1}
            step={1}
            value={factory.options.itemCount}
            disabled={factory.generating}
            commit={(entry) => floorEntry(entry, 1)}
            live={typedInteger}
            onChange={(itemCount) => factory.change({ itemCount })}
          />
        </label>
        <label className="field">
          <span>{t("Distinct SKUs")}</span>
          <NumberInput
            aria-label={t("Random packing SKU count")}
            min={1}
            max={Math.min(128, factory.options.itemCount)}
            step={1}
            value={factory.options.typeCount}
            disabled={factory.generating}
            commit={(entry) => floorEntry(entry, 1)}
            live={typedInteger}
            onChange={(typeCount) => factory.change({ typeCount })}
          />
        </label>
      </div>
      <p className="help">{t("Uses the first container's dimensions. SKUs are distinct box types; quantities add up to the exact order size.")}</p>
    </>
  );
}

// Starting a run (the project saved with its entrance first) and reopening
// one with its settings; a run is resumed at start-up unless `blocked`.
function useBoxRuns(options: {
  transport: AppTransport;
  calculation: Calculation<BoxProjectDocument, BoxJobResult>;
  workspace: WorkspaceProject<typeof FAMILY>;
  blocked: boolean;
  connection: Connection;
  settings: {
    algorithm: SolverAlgorithm;
    setAlgorithm: (algorithm: SolverAlgorithm) => void;
    profile: SolveProfile;
    setProfile: (profile: SolveProfile) => void;
    seedRef: { readonly current: number };
    setSeed: (seed: number) => void;
    timeLimitRef: { readonly current: number };
  };
}) {
  const { transport, calculation, workspace, blocked, connection } = options;
  const { algorithm, setAlgorithm, profile, setProfile, seedRef, setSeed, timeLimitRef } = options.settings;
  const start = () =>
    calculation.start(async (keep) => {
      commitNumberEntries();
      const block = boxStartProblem(workspace.latest()) ?? seedProblem(seedRef.current, MAX_BOX_SEED);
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
    [calculation, setSeed, setAlgorithm, setProfile],
  );
  useRunResumption(FAMILY, transport, connection, blocked, calculation.phase !== "idle", openRun);
  return { start, openRun };
}

// The results view: a selected run's packing, the result of the chosen
// algorithm, or the invitation to review the order when neither is there and
// none is on its way.
function BoxResultsView(props: {
  transport: AppTransport;
  job: JobSnapshot | null;
  result: BoxJobResult | null;
  layout: ReturnType<typeof boxLayoutFor>;
  selected: (SelectedRun & { family: "boxes" }) | null;
  algorithm: SolverAlgorithm;
  label: string;
  projectId: string;
  waiting: boolean;
  onError: (error: string) => void;
  onOrder: () => void;
}) {
  const t = useT();
  const { transport, job, result, layout, selected: selectedBoxes, algorithm, label } = props;
  return selectedBoxes ? (
    <SelectedRunPanel
      run={selectedBoxes}
      onExportSvg={() => {
        if (job) downloadSelectedSvg(transport, job.id, selectedBoxes.project.id).catch((failure: unknown) => props.onError(errorText(failure)));
      }}
    >
      <PackingViewer project={selectedBoxes.project} layout={selectedBoxes.solution} />
    </SelectedRunPanel>
  ) : result && layout ? (
    <BoxResultPanel transport={transport} result={result} layout={layout} algorithm={algorithm} label={label} jobId={job?.id ?? null} projectId={props.projectId} onError={props.onError} />
  ) : !props.waiting ? (
    <section className="result-empty">
      <p className="eyebrow">{t("Ready when you are")}</p>
      <h2>{t("See your order in three dimensions.")}</h2>
      <p>{t("Prepare boxes and containers, then optimize to inspect layers and review the result.")}</p>
      <button type="button" className="primary" onClick={props.onOrder}>
        {t("Review order")} <span aria-hidden="true">→</span>
      </button>
    </section>
  ) : null;
}

// The box job commands of the calculation.
function useBoxCommands(transport: AppTransport) {
  return useMemo<CalculationCommands<BoxJobResult>>(
    () => ({
      watchJob: transport.watchBoxJob,
      getJob: transport.getBoxJob,
      cancelJob: transport.cancelBoxJob,
      getResult: transport.getBoxResult,
      getSelectedResult: transport.getSelectedResult,
    }),
    [transport],
  );
}

// The box project: read and stored through the box commands, checked by the
// box check.
function useBoxProject(
  transport: AppTransport,
  connection: Connection,
  notices: Notices,
  calculation: Calculation<BoxProjectDocument, BoxJobResult>,
): WorkspaceProject<typeof FAMILY> {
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
  return useProject({ access, transport, connection, notices, run: calculation, initial: () => deepCopy(boxSampleProject) });
}

// The project's actions offered in the sidebar and the order tables: an
// edit of a row or a constraint, saving (with the entrance), new drafts and
// copies, opening and deleting saved projects, reopening runs and the
// random factory.
function useBoxProjectActions(
  workspace: WorkspaceProject<typeof FAMILY>,
  notices: Notices,
  calculation: Calculation<BoxProjectDocument, BoxJobResult>,
  factory: BoxFactory,
  openRun: (snapshot: JobSnapshot, run: RestoredRun<typeof FAMILY>) => void,
  showArea: () => void,
) {
  const { setNotice, setError } = notices;
  const { project, edit } = workspace;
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

  return {
    onSave: () => notices.runBusy(async () => void (await workspace.save(withEntrance(workspace.latest())))),
    onNew: newOrExample,
    onCopy: () => workspace.startDraft(copyProject(project, FAMILY)),
    onImport: (imported: BoxProjectDocument) => workspace.startDraft(imported),
    onOpen: openProject,
    onDelete: (id: string) => workspace.remove(id),
    onError: setError,
    onRunOpen: openRun,
    onOrder: () => {
      calculation.setView("order");
      showArea();
    },
    onChange: changeProject,
    onRandomFactory: () => {
      if (!edit.confirmDiscard()) return;
      setError(null);
      factory.setError(null);
      factory.setOpen(true);
    },
  };
}
