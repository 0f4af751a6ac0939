// The rectangle workspace: prepare a rectangular nesting order, start a
// calculation, follow it and inspect its result. The project and the
// calculation live in the shared workspace hooks; this file adds what only
// rectangles have (inventory remnants, the dataset editor, the rectangle
// start rules) and lays out the views.
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { AppTransport } from "../../transport/transport";
import type { JobSnapshot, NestingProjectWire, Remnant, SolveJobResult, SolveProfile, SolverAlgorithm } from "../../transport/records";
import { useT } from "../../i18n/language";
import type { Connection, ServiceHealth } from "../../model/health";
import { useNarrowScreen, useServiceHealth } from "../../shell/hooks";
import { TopBar, WorkspaceHeading, WorkspaceNavigation } from "../../shell/chrome";
import { ProgressPanel, RunSettingsSummary } from "../../components/calculation";
import { DraftRecoveryNotice, useDraftRecovery, type DraftRecovery } from "../../components/editing";
import { useRunResumption, type RestoredRun } from "../../components/history";
import { DatasetModal, OrderPreview, type DatasetSection } from "./dataset";
import { algorithmLabels, effectiveAlgorithm, rectangleDatasetProblem, startBlockReason, submitRectangleCalculation } from "../../model/calculation";
import { normalizeRectangleProject } from "../../model/documents";
import { indexProblems, rectangleEditorProblems } from "../../model/projectCheck";
import { keepUnchangedEntries, mergeRemnant, normalizeRemnant } from "../../model/dataset";
import { commitNumberEntries } from "../../components/NumberInput";
import { copyProject, newProject, unitLabel } from "../../model/projects";
import { deepCopy, rectangleSampleProject } from "../../model/samples";
import { generateRectangleOrder } from "../../model/randomFactory";
import { formatCount, formatPercentPpm } from "../../model/format";
import { errorText } from "../../platform/storage";
import { jobCommands, useCalculation, type Calculation } from "../useCalculation";
import { useProject, type ProjectAccess, type WorkspaceProject } from "../useProject";
import { NoticeLine, useDownloadNotices, useNotices, useReconnectNotice, type Notices } from "../useNotices";
import { RunBarWithFactory, useFactoryDialog, useRunNumbers } from "../RunControls";
import type { SidebarProjectColumn } from "../SetupSidebar";
import { RectangleSidebar } from "./RectangleSidebar";
import { DatasetOverview, RectangleResults, RunSummaryCard, shownRectangleSolution, type ShownRectangleSolution } from "./RectangleResults";

const FAMILY = "rectangles" as const;

const TEXTS = {
  failed: "Calculation failed",
  completed: "Optimization complete. Your layout is ready to review.",
  cancelRequested: "Cancellation requested; the solver will stop at the next safe checkpoint",
};

export interface RectangleWorkspaceProps {
  transport: AppTransport;
  onUsePolygons: () => void;
  onUsePacking: () => void;
}

export function RectangleWorkspace({ transport, onUsePolygons, onUsePacking }: RectangleWorkspaceProps) {
  const t = useT();
  const health = useServiceHealth(transport);
  const narrow = useNarrowScreen();
  const notices = useNotices();
  const { setNotice } = notices;

  const commands = useMemo(() => jobCommands(transport, FAMILY), [transport]);
  const calculation = useCalculation<NestingProjectWire, SolveJobResult>({ family: FAMILY, commands, texts: TEXTS, notices });
  const { state: run, running } = calculation;
  const { job, result, selectedRun, view } = run;

  const [remnants, setRemnants] = useState<Remnant[]>([]);
  const [selectedRemnantIds, setSelectedRemnantIds] = useState<string[]>([]);
  const workspace = useRectangleProject(transport, health.connection, notices, calculation, setRemnants);
  const { project, edit, naming } = workspace;

  const settings = useRectangleSettings(project, selectedRemnantIds);
  const { profile, setProfile, algorithm, setAlgorithm, effective, seed, setSeed, timeLimit, setTimeLimit } = settings;
  const dataset = useDatasetDialog();
  const factory = useFactoryDialog("rectangles");
  const mainRef = useRef<HTMLElement>(null);

  // Where an export went, or that it failed, as the desktop window reports it.
  useDownloadNotices(mainRef, notices);
  useReconnectNotice(health.recoveryCount, notices);

  const draft = useDraftRecovery(FAMILY, project, edit.dirty, naming.name, (restored, name) => {
    workspace.startDraft(normalizeRectangleProject(restored));
    naming.restoreName(restored.id, name);
  });

  const { problemIndex, partInstances, startProblem } = useRectangleChecks(project, algorithm, health.rectanglePackingSolverAvailable, selectedRemnantIds);

  const shown = shownRectangleSolution(result, selectedRun, algorithm);
  // A running job keeps the algorithm it was started with; before that (also
  // while a start is being submitted) the order's effective one is what runs.
  const runAlgorithm = running ? algorithm : effective;
  const runLabel = shown.solution ? shown.label : (algorithmLabels[runAlgorithm] ?? runAlgorithm);

  useEffect(() => {
    mainRef.current?.scrollTo?.({ top: 0 });
  }, [view, project.id]);

  const blocked = !workspace.loaded || draft.pending !== null || edit.dirty;
  const { start, openRun } = useRectangleRuns({ transport, calculation, workspace, blocked, health, selectedRemnantIds, settings });

  // An edit made in the dataset editor: the shown run goes, the view stays.
  const changeProject = useCallback((next: NestingProjectWire) => workspace.apply(next, true), [workspace]);

  const { saveFromEditor, saveRemnant, toggleReservation, generate, projectColumn } = rectangleActions({
    transport,
    workspace,
    notices,
    calculation,
    factory,
    setRemnants,
    setSelectedRemnantIds,
    openDataset: dataset.show,
    openRun,
    partInstances,
  });

  const locked = running || notices.busy;
  const canStart = !notices.busy && health.connection !== "offline" && !startProblem;
  const sheets = shown.solution ? shown.solution.metrics.used_sheet_count : null;
  const utilisation = shown.solution ? formatPercentPpm(shown.solution.metrics.utilization_ppm) : null;

  return (
    <div className={`app-shell${view === "results" ? " results-view" : ""}`}>
      <TopBar mode="rectangular" connection={health.connection} readOnly={health.readOnly} onSwitch={onUsePolygons} onUsePacking={onUsePacking} disabled={locked} />
      <RectangleSidebar
        transport={transport}
        health={health}
        narrow={narrow}
        project={project}
        job={job}
        running={running}
        busy={notices.busy}
        runLabel={runLabel}
        algorithm={running ? algorithm : effective}
        onAlgorithm={(value) => {
          // The status of the run shown so far does not speak for another algorithm.
          setNotice(null);
          setAlgorithm(value);
        }}
        profile={profile}
        onProfile={setProfile}
        seed={seed}
        onSeed={setSeed}
        timeLimit={timeLimit}
        onTimeLimit={setTimeLimit}
        refinedAvailable={project.stock.length + selectedRemnantIds.length <= 1}
        startProblem={startProblem}
        canStart={canStart}
        sheets={sheets}
        utilisation={utilisation}
        onStart={() => void start()}
        onStop={() => void calculation.stop()}
        onDataset={dataset.show}
        projectColumn={projectColumn}
      />
      <RectangleMain
        transport={transport}
        mainRef={mainRef}
        draft={draft}
        locked={locked}
        project={project}
        calculation={calculation}
        shown={shown}
        runLabel={runLabel}
        runAlgorithm={runAlgorithm}
        startProblem={startProblem}
        partInstances={partInstances}
        notices={notices}
        connection={health.connection}
        onToggleReservation={() => void toggleReservation()}
        onEditParts={dataset.showParts}
      />
      <RunBarWithFactory
        title={running ? t("Optimization running") : t(runLabel)}
        detail={shown.solution && sheets !== null ? `${t("{0} sheets", [formatCount(sheets)])} · ${utilisation}` : t("{0} profile", [t(profile)])}
        running={running}
        canStart={canStart}
        onStart={() => void start()}
        onStop={() => void calculation.stop()}
        factory={factory}
        factoryDisabled={locked}
        onGenerate={generate}
      />
      <DatasetModal
        open={dataset.open}
        section={dataset.section}
        project={project}
        remnants={remnants}
        selectedRemnantIds={selectedRemnantIds}
        disabled={locked}
        onSectionChange={dataset.setSection}
        onProjectChange={changeProject}
        onRemnantSelectionChange={setSelectedRemnantIds}
        onSaveRemnant={saveRemnant}
        onSave={saveFromEditor}
        onClose={dataset.close}
        problems={problemIndex}
      />
    </div>
  );
}

// The workspace's project actions beyond the project hook: new drafts,
// opening and deleting saved projects, saving from the dataset editor, the
// remnants and their reservation, and the random factory.
function rectangleActions(context: {
  transport: AppTransport;
  workspace: WorkspaceProject<typeof FAMILY>;
  notices: Notices;
  calculation: Calculation<NestingProjectWire, SolveJobResult>;
  factory: ReturnType<typeof useFactoryDialog>;
  setRemnants: Dispatch<SetStateAction<Remnant[]>>;
  setSelectedRemnantIds: Dispatch<SetStateAction<string[]>>;
  openDataset: (section: DatasetSection) => void;
  openRun: (snapshot: JobSnapshot, restored: RestoredRun<typeof FAMILY>) => void;
  partInstances: number;
}) {
  const { transport, workspace, notices, calculation, factory, setRemnants, setSelectedRemnantIds, openDataset, openRun } = context;
  const { project, edit } = workspace;
  const { job, result } = calculation.state;

  const newOrExample = (example: boolean) => {
    if (!edit.confirmDiscard()) return;
    setSelectedRemnantIds([]);
    workspace.startDraft(newProject(FAMILY, example));
    notices.clear();
    openDataset("general");
  };

  const openProject = async (id: string): Promise<boolean> => {
    const stored = await workspace.open(id);
    if (!stored) return false;
    setSelectedRemnantIds([]);
    notices.setNotice(null);
    return true;
  };

  const deleteProject = async (id: string) => {
    const current = id === project.id;
    await workspace.remove(id);
    if (current) setSelectedRemnantIds([]);
  };

  // A save started in the dataset editor: the editor shows its outcome; the
  // workspace keeps it too for when the editor is closed.
  const saveFromEditor = async (): Promise<string> => {
    notices.setBusy(true);
    notices.setError(null);
    try {
      const stored = await workspace.save();
      return `Project ${stored.id} saved`;
    } catch (failure) {
      notices.setError(errorText(failure));
      throw failure;
    } finally {
      notices.setBusy(false);
    }
  };

  const saveRemnant = async (remnant: Remnant) => {
    notices.setError(null);
    try {
      const stored = await transport.saveRemnant(remnant);
      setRemnants((list) => mergeRemnant(list, stored));
      notices.setNotice(`Remnant ${stored.id} saved`);
    } catch (failure) {
      notices.setError(errorText(failure));
      throw failure;
    }
  };

  const toggleReservation = () =>
    notices.runBusy(async () => {
      if (!job || !result) return;
      const reserved = result.inventory_reserved === true;
      const updated = reserved ? await transport.releaseInventory(job.id) : await transport.reserveInventory(job.id);
      calculation.dispatch({ type: "result", result: updated });
      const listed = (await transport.listRemnants()).map(normalizeRemnant);
      setRemnants(listed);
      setSelectedRemnantIds((ids) => ids.filter((id) => listed.some((entry) => entry.id === id)));
      notices.setNotice(reserved ? "Remnant reservation released" : "Used remnants reserved for this layout");
    });

  const generate = async (options: Parameters<typeof generateRectangleOrder>[0]) => {
    const generated = generateRectangleOrder(options);
    setSelectedRemnantIds([]);
    workspace.startDraft(generated);
    notices.setError(null);
    factory.setOpen(false);
    notices.setNotice(
      `Random Factory created ${generated.parts.length} types and ${generated.parts.reduce((sum, part) => sum + part.quantity, 0)} parts. Review and save the draft when ready.`,
    );
  };

  // The project column of the sidebar: saved projects, drafts and runs.
  const projectColumn: SidebarProjectColumn<typeof FAMILY> = {
    family: FAMILY,
    workspace,
    count: context.partInstances,
    noun: "parts",
    onSave: () => notices.runBusy(async () => void (await workspace.save())),
    onNew: newOrExample,
    onCopy: () => workspace.startDraft(copyProject(project, FAMILY)),
    onImport: (imported) => workspace.startDraft(imported),
    onEdit: workspace.apply,
    onOpen: openProject,
    onDelete: deleteProject,
    onError: notices.setError,
    onRunOpen: openRun,
    onDataset: () => openDataset("general"),
    onRandomFactory: () => {
      if (edit.confirmDiscard()) factory.setOpen(true);
    },
  };

  return { saveFromEditor, saveRemnant, toggleReservation, generate, projectColumn };
}

// The workspace's main column: the order (overview and preview) or the
// results (run settings, summary and layouts), with the notices and the
// progress of a run.
function RectangleMain(props: {
  transport: AppTransport;
  mainRef: RefObject<HTMLElement | null>;
  draft: DraftRecovery;
  locked: boolean;
  project: NestingProjectWire;
  calculation: Calculation<NestingProjectWire, SolveJobResult>;
  shown: ShownRectangleSolution;
  runLabel: string;
  runAlgorithm: string;
  startProblem: string | null;
  partInstances: number;
  notices: Notices;
  connection: Connection;
  onToggleReservation: () => void;
  onEditParts: () => void;
}) {
  const t = useT();
  const { transport, mainRef, draft, locked, project, calculation, shown, runLabel, runAlgorithm, partInstances, notices } = props;
  const { state: run, running } = calculation;
  const { job, result, selectedRun, runProject, view, submittingAt } = run;
  const unit = unitLabel((runProject ?? project).unit);
  const hasResult = result !== null || selectedRun !== null;
  return (
    <main id="rectangular-workspace" className="workspace" tabIndex={-1} ref={mainRef}>
      <DraftRecoveryNotice draft={draft} disabled={locked} />
      {view === "order" ? (
        <WorkspaceHeading title="Make room for a better fit." description="Review your material and cut list. We’ll find where every part belongs." projectId={project.id} />
      ) : (
        <WorkspaceHeading title="Your nesting results" description="Inspect the selected layout and make the most of your material." projectId={job?.project_id ?? project.id} />
      )}
      <WorkspaceNavigation value={view} onChange={calculation.setView} hasResult={hasResult} running={running || submittingAt !== null} />
      {view === "results" && <RunSettingsSummary family={FAMILY} transport={transport} job={job} />}
      {view === "order" && <DatasetOverview project={project} problem={props.startProblem} partInstances={partInstances} />}
      {view === "results" && result && shown.solution && shown.selected === null && (
        <RunSummaryCard result={result} solution={shown.solution} label={runLabel} refined={shown.refined} unit={unit} busy={notices.busy} completed={job?.status === "completed"} onToggleReservation={props.onToggleReservation} />
      )}
      <NoticeLine notices={notices} />
      <ProgressPanel job={job} submittingAt={submittingAt} algorithm={t(algorithmLabels[runAlgorithm] ?? runAlgorithm)} connection={props.connection} />
      {view === "order" && <OrderPreview project={project} disabled={locked} onEdit={props.onEditParts} />}
      {view === "results" && (
        <RectangleResults
          transport={transport}
          job={job}
          result={result}
          shown={shown}
          label={runLabel}
          unit={unit}
          waiting={running || submittingAt !== null || selectedRun !== null}
          onError={notices.setError}
          onOrder={() => calculation.setView("order")}
        />
      )}
    </main>
  );
}

// The rectangle project: read and stored through the rectangle commands,
// checked by the dataset rules first, loaded with the inventory remnants.
function useRectangleProject(
  transport: AppTransport,
  connection: Connection,
  notices: Notices,
  calculation: Calculation<NestingProjectWire, SolveJobResult>,
  setRemnants: Dispatch<SetStateAction<Remnant[]>>,
): WorkspaceProject<typeof FAMILY> {
  const access = useMemo<ProjectAccess<typeof FAMILY>>(
    () => ({
      family: FAMILY,
      fetch: transport.getProject,
      store: transport.saveProject,
      normalize: normalizeRectangleProject,
      check: (project) => rectangleDatasetProblem(project) ?? rectangleEditorProblems(project)[0]?.message ?? null,
      savedNotice: (id) => `Project ${id} saved`,
      // Entries the store gave back unchanged stay the same objects, so that
      // the editor and the preview redraw only the lines that changed.
      merge: keepUnchangedEntries,
    }),
    [transport],
  );
  const loadRemnants = useCallback(async () => {
    const listed = await transport.listRemnants();
    return () => setRemnants(listed.map(normalizeRemnant));
  }, [transport]);
  return useProject({
    access,
    transport,
    connection,
    notices,
    run: calculation,
    initial: () => deepCopy(rectangleSampleProject),
    alsoLoad: loadRemnants,
  });
}

// The service's own check of the order, and what blocks a start.
function useRectangleChecks(project: NestingProjectWire, algorithm: SolverAlgorithm, packingSolverAvailable: boolean, selectedRemnantIds: string[]) {
  // The service's own check, run here so that the page never calls an order
  // ready that the service refuses; the dataset rules keep their place first,
  // and a number that is not whole or out of its field's range is named with
  // the page's own message rather than the service's parser text.
  // The readiness card shows the start problem: an order that no offered
  // algorithm may start (two boards with grain) is not ready either.
  const problems = useMemo(() => rectangleEditorProblems(project), [project]);
  const problemIndex = useMemo(() => indexProblems(problems), [problems]);
  const datasetProblem = useMemo(() => rectangleDatasetProblem(project) ?? problems[0]?.message ?? null, [project, problems]);
  const partInstances = useMemo(() => project.parts.reduce((sum, part) => sum + part.quantity, 0), [project]);
  const startProblem = datasetProblem ?? startBlockReason(project, algorithm, packingSolverAvailable, selectedRemnantIds);
  return { problemIndex, partInstances, startProblem };
}

// Starting a run and reopening one: a start commits the number entries,
// checks the start rule on the newest project, saves it and submits it with
// the seed and time limit the refs then hold; a reopened run brings back its
// settings. A run is resumed at start-up unless `blocked`.
function useRectangleRuns(options: {
  transport: AppTransport;
  calculation: Calculation<NestingProjectWire, SolveJobResult>;
  workspace: WorkspaceProject<typeof FAMILY>;
  blocked: boolean;
  health: ServiceHealth;
  selectedRemnantIds: string[];
  settings: RectangleSettings;
}) {
  const { transport, calculation, workspace, blocked, selectedRemnantIds } = options;
  const { connection, rectanglePackingSolverAvailable: packingSolverAvailable } = options.health;
  const { algorithm, setAlgorithm, profile, setProfile, seedRef, setSeed, timeLimitRef } = options.settings;
  const start = () =>
    calculation.start(async (keep) => {
      commitNumberEntries();
      const current = workspace.latest();
      const block = startBlockReason(current, algorithm, packingSolverAvailable, selectedRemnantIds);
      if (block) throw new Error(block);
      const stored = await workspace.save();
      keep(deepCopy(stored));
      const chosen = effectiveAlgorithm(stored, algorithm, selectedRemnantIds);
      const snapshot = await submitRectangleCalculation(
        transport,
        stored,
        algorithm,
        profile,
        seedRef.current,
        selectedRemnantIds,
        timeLimitRef.current,
        packingSolverAvailable,
      );
      setAlgorithm(chosen);
      return { job: snapshot, notice: `${profile} optimization queued` };
    });

  const openRun = useCallback(
    (snapshot: JobSnapshot, restored: RestoredRun<typeof FAMILY>) => {
      setAlgorithm(restored.algorithm as SolverAlgorithm);
      setProfile(snapshot.profile);
      setSeed(snapshot.seed);
      calculation.reopen(snapshot, normalizeRectangleProject(restored.project));
    },
    [calculation, setSeed, setAlgorithm, setProfile],
  );

  useRunResumption(FAMILY, transport, connection, blocked, calculation.phase !== "idle", openRun);
  return { start, openRun };
}

// The run settings of the workspace: profile and algorithm as chosen, the
// algorithm the order's stock lets run, and the seed and time limit.
function useRectangleSettings(project: NestingProjectWire, selectedRemnantIds: string[]) {
  const [profile, setProfile] = useState<SolveProfile>("quick");
  const [algorithm, setAlgorithm] = useState<SolverAlgorithm>("refined");
  const effective = effectiveAlgorithm(project, algorithm, selectedRemnantIds);
  return { profile, setProfile, algorithm, setAlgorithm, effective, ...useRunNumbers(FAMILY, effective) };
}
type RectangleSettings = ReturnType<typeof useRectangleSettings>;

// The dataset editor's dialog: whether it is open and at which section.
function useDatasetDialog() {
  const [open, setOpen] = useState(false);
  const [section, setSection] = useState<DatasetSection>("general");
  const show = (at: DatasetSection) => {
    setSection(at);
    setOpen(true);
  };
  // The same callback every time, so the order preview is not drawn again.
  const showParts = useCallback(() => {
    setSection("parts");
    setOpen(true);
  }, []);
  return { open, section, setSection, show, showParts, close: () => setOpen(false) };
}
