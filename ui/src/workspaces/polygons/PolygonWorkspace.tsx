// The polygon workspace: prepare an order of polygonal parts on rectangular
// sheets, import contours from SVG or DXF drawings, start a calculation with
// Refined, PackingSolver or the deterministic baseline, follow it and
// inspect and export the layout. It keeps the project record the controls
// edit and the project document shown in its editor side by side: every
// change of the project rewrites the document, and saving reads the
// document. The project and the calculation live in the shared workspace
// hooks.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { WorkspaceProps } from "../../shell/WorkspaceContainer";
import type { AppTransport } from "../../transport/transport";
import type { IrregularNestingProject, IrregularPartType, IrregularSolveJobResult, JobSnapshot, SelectedRun, SolveProfile, StockSheetType } from "../../transport/records";
import type { Connection } from "../../model/health";
import { useT } from "../../i18n/language";
import { useNarrowScreen, useServiceHealth } from "../../shell/hooks";
import { ResultEmpty, TopBar, WorkspaceHeading, WorkspaceNavigation } from "../../shell/chrome";
import { ProgressPanel, RunSettingsSummary, useStoredTimeLimit } from "../../components/calculation";
import { DraftRecoveryNotice, useDraftRecovery } from "../../components/editing";
import { useRunResumption, type RestoredRun } from "../../components/history";
import { SelectedRunPanel } from "../../components/results";
import { DEFAULT_SEED, polygonPackingSolverProblem } from "../../model/calculation";
import { checkPolygonProject, normalizePolygonProject, readPolygonDocument } from "../../model/documents";
import { copyProject, newProject } from "../../model/projects";
import { deepCopy, polygonSampleProject } from "../../model/samples";
import { downloadJson, downloadSelectedSvg } from "../../model/download";
import { formatCount, formatPercentPpm } from "../../model/format";
import { missingPolygonBaseline, partsFromContours, polygonAlgorithmLabel, shownPolygonLayout } from "../../model/polygons";
import { polygonQuantityProblems } from "../../model/polygonProjectCheck";
import { indexProblems, type ProblemIndex } from "../../model/projectCheck";
import type { FactoryOptions } from "../../model/randomFactory";
import { errorText } from "../../platform/storage";
import { jobCommands, useCalculation, type Calculation } from "../useCalculation";
import { useProject, type ProjectAccess, type WorkspaceProject } from "../useProject";
import { NoticeLine, useDownloadNotices, useNotices, useReconnectNotice, type Notices } from "../useNotices";
import { RunBarWithFactory, useFactoryDialog } from "../RunControls";
import type { SidebarProjectColumn } from "../SetupSidebar";
import { PolygonSidebar } from "./PolygonSidebar";
import { showWorkspaceArea } from "../../shell/focus";
import { PartsReview, PolygonReviewCard, ProjectDocumentCard, StockSettingsCard } from "./PolygonOrder";
import { ShapeImportCard, useShapeImport } from "./ShapeImport";
import { PolygonLayoutViewer, PolygonResultMetrics } from "./PolygonResultView";

const FAMILY = "polygons" as const;

/** The workspace's own limit on a project document file. */
export const MAX_PROJECT_DOCUMENT_BYTES = 2_000_000;

const TEXTS = {
  failed: "Optimization failed without a valid result.",
  completed: "Optimization complete. Your layout is ready.",
  cancelRequested: "Cancellation requested; the solver will stop at a safe checkpoint",
};

/**
 * The first problem of an order as the workspace shows it and refuses to
 * save it for: the part cards' quantity rule, then the project check.
 */
const orderProblem = (project: IrregularNestingProject) => polygonQuantityProblems(project)[0]?.message ?? checkPolygonProject(project);

/** Why the chosen algorithm cannot take an order the checks accept, or null: PackingSolver's subset. */
const algorithmProblem = (project: IrregularNestingProject, algorithm: string) => (algorithm === "packing_solver" ? polygonPackingSolverProblem(project) : null);

/** The document text of a project: its JSON indented by two spaces. */
const documentOf = (project: IrregularNestingProject) => JSON.stringify(project, null, 2);

export function PolygonWorkspace({ transport, onSwitch }: WorkspaceProps) {
  const t = useT();
  const health = useServiceHealth(transport);
  const narrow = useNarrowScreen();
  const notices = useNotices();
  const { setNotice, setError } = notices;

  const commands = useMemo(() => jobCommands(transport, FAMILY), [transport]);
  const calculation = useCalculation<IrregularNestingProject, IrregularSolveJobResult>({ family: FAMILY, commands, texts: TEXTS, notices });
  const { state: run, running } = calculation;
  const { job, result, selectedRun, runProject, view, submittingAt } = run;

  const [document, setDocument] = useState(() => documentOf(polygonSampleProject));
  const settings = usePolygonSettings();
  const { algorithm, setAlgorithm, profile, setProfile, seed, setSeed } = settings;
  const factory = useFactoryDialog("polygons");
  const mainRef = useRef<HTMLElement>(null);
  const shapes = useShapeImport();

  const projectOptions = { transport, connection: health.connection, notices, calculation, document, setDocument, setAlgorithm };
  const { workspace, applyProject, readDocument, save } = usePolygonProject(projectOptions);
  const { project, edit, naming, latest } = workspace;

  useDownloadNotices(mainRef, notices);
  useReconnectNotice(health.recoveryCount, notices);

  const restoreDraft = (restored: IrregularNestingProject, name: string, text: string | undefined) => {
    edit.startDraft();
    applyProject(restored);
    naming.restoreName(restored.id, name);
    if (text !== undefined) setDocument(text);
  };
  const draft = useDraftRecovery(FAMILY, project, edit.dirty, naming.name, restoreDraft, document);

  const [timeLimit, storeTimeLimit] = useStoredTimeLimit(FAMILY, algorithm);
  const quantityProblems = useMemo(() => indexProblems(polygonQuantityProblems(project)), [project]);
  // The readiness card and the run button speak of the start: an order the
  // chosen algorithm cannot take is not ready either.
  const problem = useMemo(() => orderProblem(project) ?? algorithmProblem(project, algorithm), [project, algorithm]);
  const shown = result ? shownPolygonLayout(result, algorithm) : null;
  const selectedPolygons = selectedRun?.family === "polygons" ? selectedRun : null;
  const drawnProject = runProject ?? project;
  const label = polygonAlgorithmLabel(algorithm);

  useEffect(() => {
    mainRef.current?.scrollTo?.({ top: 0 });
  }, [view, project.id]);

  const blocked = !workspace.loaded || draft.pending !== null || edit.dirty;
  const { start, openRun } = usePolygonRuns({ transport, calculation, save, latest, blocked, connection: health.connection, settings, timeLimit, label });

  const { editPart, editStock } = usePartAndStockEdits(latest, applyProject);

  const { applyDocument, loadDocument, review, addContours, generate, projectColumn } = polygonActions({
    transport,
    workspace,
    notices,
    shapes,
    factory,
    applyProject,
    readDocument,
    save,
    openRun,
    onDataset: () => {
      calculation.setView("order");
      showWorkspaceArea(mainRef.current);
    },
  });

  const locked = running || notices.busy;
  const canStart = !notices.busy && health.connection !== "offline" && !problem;
  const hasResult = result !== null || selectedRun !== null;
  const layout = shown?.layout ?? null;

  return (
    <div className={`app-shell${view === "results" ? " results-view" : ""}`}>
      <TopBar mode="irregular" connection={health.connection} readOnly={health.readOnly} onSwitch={() => onSwitch("rectangular")} onUsePacking={() => onSwitch("box")} disabled={locked} />
      <PolygonSidebar
        transport={transport}
        health={health}
        narrow={narrow}
        workspace={workspace}
        job={job}
        running={running}
        busy={notices.busy}
        runLabel={label}
        algorithm={algorithm}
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
        onTimeLimit={storeTimeLimit}
        packingSolverError={result?.packing_solver_error ?? null}
        startProblem={problem}
        canStart={canStart}
        onStart={() => void start()}
        onStop={() => void calculation.stop()}
        onEdit={applyProject}
        projectColumn={projectColumn}
      />
      <main id="irregular-workspace" className="workspace" tabIndex={-1} ref={mainRef}>
        <DraftRecoveryNotice draft={draft} disabled={locked} />
        {view === "order" ? (
          <WorkspaceHeading title="Every shape has its place." description="Bring your contours, set the spacing and make more of every sheet." projectId={project.id} family="Polygon nesting" />
        ) : (
          <WorkspaceHeading title="Your nesting results" description="Inspect the fit and keep the useful offcuts." projectId={job?.project_id ?? project.id} family="Polygon nesting" />
        )}
        <WorkspaceNavigation value={view} onChange={calculation.setView} hasResult={hasResult} running={running || submittingAt !== null} />
        {view === "results" && <RunSettingsSummary family={FAMILY} transport={transport} job={job} />}
        {view === "order" && <PolygonReviewCard project={project} problem={problem} />}
        <NoticeLine notices={notices} />
        <ProgressPanel job={job} submittingAt={submittingAt} algorithm={t(label)} connection={health.connection} />
        <PolygonOrderView
          hidden={view !== "order"}
          project={project}
          document={document}
          shapes={shapes}
          locked={locked}
          running={running}
          notices={notices}
          onDocument={setDocument}
          onLoadDocument={(file) => void loadDocument(file)}
          onApplyDocument={applyDocument}
          onReview={() => void review()}
          onAddContours={addContours}
          onStock={editStock}
          onPart={editPart}
          problems={quantityProblems}
        />
        {view === "results" && (
          <PolygonResults transport={transport} job={job} result={result} shown={shown} selected={selectedPolygons} algorithm={algorithm} label={label} drawnProject={drawnProject} onError={setError} />
        )}
        {view === "results" && !result && !selectedRun && !running && submittingAt === null && !notices.error && <ResultEmpty onOrder={() => calculation.setView("order")} />}
      </main>
      <RunBarWithFactory
        title={running ? t("Polygon optimization running") : t(label)}
        detail={layout ? t("{0} sheets · {1}", [formatCount(layout.metrics.used_sheet_count), formatPercentPpm(layout.metrics.utilization_ppm)]) : t("{0} profile", [t(profile)])}
        running={running}
        canStart={canStart}
        onStart={() => void start()}
        onStop={() => void calculation.stop()}
        factory={factory}
        factoryDisabled={locked}
        onGenerate={generate}
      />
    </div>
  );
}

// The polygon project: read and stored through the polygon commands. Every
// project that becomes the edited one rewrites the document and sets the
// algorithm back to Refined; a document that differs from the project's
// counts as an unsaved change. A project applied is a normalised deep copy;
// a save stores the document.
function usePolygonProject(options: {
  transport: AppTransport;
  connection: Connection;
  notices: Notices;
  calculation: Calculation<IrregularNestingProject, IrregularSolveJobResult>;
  document: string;
  setDocument: (document: string) => void;
  setAlgorithm: (algorithm: string) => void;
}) {
  const { transport, connection, notices, calculation, document, setDocument, setAlgorithm } = options;
  const access = useMemo<ProjectAccess<typeof FAMILY>>(
    () => ({
      family: FAMILY,
      fetch: transport.getIrregularProject,
      store: transport.saveIrregularProject,
      normalize: (project) => normalizePolygonProject(project),
      check: orderProblem,
      savedNotice: (id) => `Polygon project ${id} saved`,
    }),
    [transport],
  );
  // Every project that becomes the edited one rewrites the document and sets the algorithm back to Refined.
  const onApply = useCallback((project: IrregularNestingProject) => {
    setDocument(documentOf(project));
    setAlgorithm("refined");
  }, [setDocument, setAlgorithm]);
  const [documentEdited, setDocumentEdited] = useState(false);
  const workspace = useProject({
    access,
    transport,
    connection,
    notices,
    run: calculation,
    initial: () => deepCopy(polygonSampleProject),
    onApply,
    extraDirty: documentEdited,
  });
  const { project } = workspace;
  useEffect(() => {
    setDocumentEdited(document !== documentOf(project));
  }, [document, project]);

  /** The apply step: a normalised deep copy becomes the edited project. */
  const { apply, latest } = workspace;
  const applyProject = useCallback((next: IrregularNestingProject) => apply(normalizePolygonProject(deepCopy(next), latest())), [apply, latest]);

  /** The document read and normalised; the minimums it lacks stay the edited project's. */
  const readDocument = () => readPolygonDocument(document, workspace.latest());

  const save = async (): Promise<IrregularNestingProject> => {
    // While the document is the edited project's own, a field the cards mark
    // is refused with the field's message rather than the reader's.
    const edited = workspace.latest();
    const problem = document === documentOf(edited) ? orderProblem(edited) : null;
    if (problem) throw new Error(problem);
    const stored = await workspace.save(readDocument());
    setDocument(documentOf(stored));
    return stored;
  };
  return { workspace, applyProject, readDocument, save };
}

// Starting a run (refused when the chosen algorithm cannot take the order,
// else the document saved first) and reopening one with its settings; a run
// is resumed at start-up unless `blocked`.
function usePolygonRuns(options: {
  transport: AppTransport;
  calculation: Calculation<IrregularNestingProject, IrregularSolveJobResult>;
  save: () => Promise<IrregularNestingProject>;
  latest: () => IrregularNestingProject;
  blocked: boolean;
  connection: Connection;
  settings: PolygonSettings;
  timeLimit: number;
  label: string;
}) {
  const { transport, calculation, save, blocked, connection, timeLimit, label } = options;
  const { algorithm, setAlgorithm, profile, setProfile, seed, setSeed } = options.settings;
  const start = () =>
    calculation.start(async (keep) => {
      const block = algorithmProblem(options.latest(), algorithm);
      if (block) throw new Error(block);
      const stored = await save();
      keep(deepCopy(stored));
      const snapshot =
        algorithm === "refined"
          ? await transport.submitIrregularJob(stored.id, profile, seed, timeLimit)
          : await transport.submitSelectedJob({ family: FAMILY, algorithm: algorithm === "packing_solver" ? "packing_solver" : "baseline", project_id: stored.id, profile, seed, time_limit_seconds: timeLimit });
      return { job: snapshot, notice: `${label} queued` };
    });

  const openRun = useCallback(
    (snapshot: JobSnapshot, restored: RestoredRun<typeof FAMILY>) => {
      setAlgorithm(restored.algorithm);
      setProfile(snapshot.profile);
      setSeed(snapshot.seed);
      calculation.reopen(snapshot, normalizePolygonProject(restored.project));
    },
    [calculation, setAlgorithm, setProfile, setSeed],
  );
  useRunResumption(FAMILY, transport, connection, blocked, calculation.phase !== "idle", openRun);
  return { start, openRun };
}

// The workspace's actions on the document, the shape import, new and saved
// projects and the random factory, and the sidebar's project column.
function polygonActions(context: {
  transport: AppTransport;
  workspace: WorkspaceProject<typeof FAMILY>;
  notices: Notices;
  shapes: ReturnType<typeof useShapeImport>;
  factory: ReturnType<typeof useFactoryDialog>;
  applyProject: (project: IrregularNestingProject) => void;
  readDocument: () => IrregularNestingProject;
  save: () => Promise<IrregularNestingProject>;
  openRun: (snapshot: JobSnapshot, restored: RestoredRun<typeof FAMILY>) => void;
  onDataset: () => void;
}) {
  const { transport, workspace, notices, shapes, factory, applyProject, readDocument, save, openRun, onDataset } = context;
  const { edit } = workspace;

  const applyDocument = () => {
    try {
      applyProject(readDocument());
      notices.setNotice("Canonical project JSON applied for review");
      notices.setError(null);
    } catch (failure) {
      notices.setError(errorText(failure));
    }
  };

  const loadDocument = async (file: File) => {
    if (!edit.confirmDiscard()) return;
    try {
      if (file.size > MAX_PROJECT_DOCUMENT_BYTES) throw new Error("Project JSON is limited to 2 MB");
      const read = readPolygonDocument(await file.text(), workspace.latest());
      edit.startDraft();
      applyProject(read);
      notices.setNotice(`${file.name} loaded for review`);
      notices.setError(null);
    } catch (failure) {
      notices.setError(errorText(failure));
    }
  };

  const review = () =>
    notices.runBusy(async () => {
      const answer = await transport.reviewIrregularImport(shapes.request());
      shapes.reviewed(answer);
      notices.setNotice(`${answer.contours.length} contours normalized by geometry service`);
    });

  const addContours = () => {
    const accepted = shapes.acceptedContours();
    if (!accepted) return;
    const current = workspace.latest();
    const parts = partsFromContours(accepted.contours, current.parts);
    applyProject({ ...current, parts: [...current.parts, ...parts], imports: [...current.imports, accepted.record] });
    shapes.added();
    notices.setNotice(`${parts.length} reviewed contours added to the project`);
  };

  const newOrExample = (example: boolean) => {
    if (!edit.confirmDiscard()) return;
    edit.startDraft();
    applyProject(newProject(FAMILY, example));
    notices.setNotice("New polygon project draft created");
  };

  const openProject = async (id: string): Promise<boolean> => {
    const stored = await workspace.open(id);
    if (!stored) return false;
    notices.setNotice(`Polygon project ${stored.id} reopened from storage`);
    return true;
  };

  const generate = async (options: FactoryOptions) => {
    let generated: IrregularNestingProject;
    try {
      generated = await transport.generateIrregularRandomProject(options);
    } catch (failure) {
      // Shown in the workspace and handed back to the dialog, which shows it too.
      notices.setError(errorText(failure));
      throw failure;
    }
    edit.startDraft();
    applyProject(generated);
    factory.setOpen(false);
    const types = generated.parts.length;
    const instances = generated.parts.reduce((sum, part) => sum + part.quantity, 0);
    notices.setNotice(`Random Factory created ${types} part types and ${instances} instances from seed ${generated.random_factory?.seed ?? options.seed}`);
  };

  const projectColumn: SidebarProjectColumn<typeof FAMILY> = {
    family: FAMILY,
    workspace,
    count: workspace.project.parts.reduce((sum, part) => sum + part.quantity, 0),
    noun: "parts",
    onSave: () => notices.runBusy(async () => void (await save())),
    onNew: newOrExample,
    onCopy: () => {
      try {
        const copy = copyProject(readDocument(), FAMILY);
        edit.startDraft();
        applyProject(copy);
      } catch (failure) {
        notices.setError(errorText(failure));
      }
    },
    onImport: (imported) => {
      edit.startDraft();
      applyProject(imported);
    },
    onEdit: applyProject,
    onOpen: openProject,
    onDelete: workspace.remove,
    onError: notices.setError,
    onRunOpen: openRun,
    onDataset,
    onRandomFactory: () => {
      if (edit.confirmDiscard()) factory.setOpen(true);
    },
  };

  return { applyDocument, loadDocument, review, addContours, generate, projectColumn };
}

// The results view: a selected run's layout, or the validated result of the
// chosen algorithm with its metrics and layout.
function PolygonResults(props: {
  transport: AppTransport;
  job: JobSnapshot | null;
  result: IrregularSolveJobResult | null;
  shown: ReturnType<typeof shownPolygonLayout> | null;
  selected: (SelectedRun & { family: "polygons" }) | null;
  algorithm: string;
  label: string;
  drawnProject: IrregularNestingProject;
  onError: (error: string) => void;
}) {
  const t = useT();
  const { transport, job, result, shown, selected: selectedPolygons, algorithm, label, drawnProject } = props;
  const missing = result ? missingPolygonBaseline(result, algorithm) : null;
  return (
    <>
    {selectedPolygons && (
      <SelectedRunPanel
        run={selectedPolygons}
        onExportSvg={() => {
          if (!job) return;
          downloadSelectedSvg(transport, job.id, selectedPolygons.project.id).catch((failure) => props.onError(errorText(failure)));
        }}
      >
        <PolygonLayoutViewer project={normalizePolygonProject(selectedPolygons.project)} layout={selectedPolygons.solution} analysis={selectedPolygons.analysis ?? null} />
      </SelectedRunPanel>
    )}
    {result && shown && (
      <section className="card run-summary">
        <div className="toolbar">
          <p className="eyebrow">
            {t("Validated")} {t(label)} {t("result")}
          </p>
          <span className={`pill ${shown.layout.validation.valid ? "valid" : "invalid"}`}>{t(shown.layout.validation.valid ? "Independent validator passed" : "Invalid result")}</span>
          <button type="button" onClick={() => downloadJson(result)}>
            {t("Export JSON")}
          </button>
        </div>
        <PolygonResultMetrics result={result} layout={shown.layout} analysis={shown.analysis} algorithm={algorithm} unit={drawnProject.unit} />
        <PolygonLayoutViewer project={drawnProject} layout={shown.layout} analysis={shown.analysis} />
      </section>
    )}
    {result && !shown && missing && (
      <section className="card baseline-missing" role="status">
        <p className="eyebrow">{t(label)}</p>
        <p>{t(missing)}</p>
      </section>
    )}
    </>
  );
}

// The run settings chosen in the sidebar.
function usePolygonSettings() {
  const [algorithm, setAlgorithm] = useState<string>("refined");
  const [profile, setProfile] = useState<SolveProfile>("quick");
  const [seed, setSeed] = useState(DEFAULT_SEED);
  return { algorithm, setAlgorithm, profile, setProfile, seed, setSeed };
}
type PolygonSettings = ReturnType<typeof usePolygonSettings>;

// Edits build on the newest project; the callbacks stay the same so that
// unchanged part cards are not drawn again.
function usePartAndStockEdits(latest: () => IrregularNestingProject, applyProject: (project: IrregularNestingProject) => void) {
  const editPart = useCallback(
    (index: number, change: Partial<IrregularPartType>) => {
      const current = latest();
      applyProject({ ...current, parts: current.parts.map((part, i) => (i === index ? { ...part, ...change } : part)) });
    },
    [latest, applyProject],
  );
  const editStock = useCallback((stock: StockSheetType[]) => applyProject({ ...latest(), stock }), [latest, applyProject]);
  return { editPart, editStock };
}

// The order view: the shape import, the project document and the stock
// settings beside the review of the parts.
function PolygonOrderView(props: {
  hidden: boolean;
  project: IrregularNestingProject;
  document: string;
  shapes: ReturnType<typeof useShapeImport>;
  locked: boolean;
  running: boolean;
  notices: Notices;
  onDocument: (document: string) => void;
  onLoadDocument: (file: File) => void;
  onApplyDocument: () => void;
  onReview: () => void;
  onAddContours: () => void;
  onStock: (stock: StockSheetType[]) => void;
  onPart: (index: number, change: Partial<IrregularPartType>) => void;
  problems: ProblemIndex;
}) {
  const { project, document, shapes, locked, running, notices } = props;
  return (
    <div className="polygon-order" hidden={props.hidden}>
      <div className="column">
        <ShapeImportCard
          shapes={shapes}
          locked={locked}
          busy={notices.busy}
          running={running}
          onFileError={(message) => {
            // The status of the drawing loaded before does not speak for a refused one.
            notices.setNotice(null);
            notices.setError(message);
          }}
          onLoaded={(name) => {
            // The error of the drawing loaded before does not belong to this one.
            notices.setError(null);
            notices.setNotice(`${name} loaded; confirm the exact coordinate scale, then review`);
          }}
          onReview={props.onReview}
          onAdd={props.onAddContours}
        />
        <ProjectDocumentCard document={document} disabled={running} onDocument={props.onDocument} onLoad={props.onLoadDocument} onApply={props.onApplyDocument} />
        <StockSettingsCard project={project} disabled={locked} onStock={props.onStock} />
      </div>
      <PartsReview project={project} disabled={running} problems={props.problems} onPart={props.onPart} />
    </div>
  );
}
