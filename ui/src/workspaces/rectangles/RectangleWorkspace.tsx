// The rectangle workspace: prepare a rectangular nesting order, start a
// calculation, follow it and inspect its result. It owns the workspace state
// and wires the shared pieces together; the native side is reached only
// through the transport.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppTransport } from "../../transport/transport";
import { isSelectedJobId } from "../../transport/transport";
import type { JobSnapshot, NestingProjectWire, Remnant, SelectedRun, SolveJobResult, SolveProfile, SolverAlgorithm } from "../../transport/records";
import { isTerminalStatus } from "../../transport/records";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import { useDownloadOutcomes, useNarrowScreen, useServiceHealth } from "../../shell/hooks";
import { ResultEmpty, SystemCard, TopBar, WorkspaceHeading, WorkspaceNavigation } from "../../shell/chrome";
import { AlgorithmSelect, LocalizedErrorView, ProgressPanel, RunSettingsSummary, TimeLimitField, useStoredTimeLimit } from "../../components/calculation";
import { DraftRecoveryNotice, projectExists, useDraftRecovery, useEditHistory, useEditState, useProjectNaming } from "../../components/editing";
import { ProjectPanel } from "../../components/projects";
import { CalculationHistoryDialog, useRememberLastRun, useRunResumption, type RestoredRun } from "../../components/history";
import { RandomFactoryModal, useFactoryOptions } from "../../components/RandomFactory";
import { LayoutCard, SelectedRunPanel, SolutionMetrics } from "../../components/results";
import { DatasetCard, DatasetModal, OrderPreview, machineOf, type DatasetSection } from "./dataset";
import {
  algorithmLabels,
  DEFAULT_SEED,
  effectiveAlgorithm,
  PROFILES,
  REFINED_ONE_SHEET_TYPE,
  rectangleAlgorithmOptions,
  rectangleDatasetProblem,
  startBlockReason,
  submitRectangleCalculation,
} from "../../model/calculation";
import { followJob, type JobFollower } from "../../model/jobWatch";
import { normalizeRectangleProject } from "../../model/documents";
import { indexProblems, rectangleProjectProblems } from "../../model/projectCheck";
import { keepUnchangedEntries, mergeRemnant, normalizeRemnant } from "../../model/dataset";
import { commitNumberEntries, NumberInput, typedNumber } from "../../components/NumberInput";
import { copyProject, newProject, unitLabel } from "../../model/projects";
import { deepCopy, rectangleSampleProject } from "../../model/samples";
import { generateRectangleOrder } from "../../model/randomFactory";
import { downloadJson, downloadOutcomeMessage, downloadSelectedSvg } from "../../model/download";
import { formatCount, formatPercentPpm, isNetworkError } from "../../model/format";
import { errorText } from "../../platform/storage";

const FAMILY = "rectangles" as const;

/** The seed field's rule: a non-numeric entry counts as 0. */
const seedEntry = (text: string) => typedNumber(text) ?? 0;

export interface RectangleWorkspaceProps {
  transport: AppTransport;
  onUsePolygons: () => void;
  onUsePacking: () => void;
}

type View = "order" | "results";

export function RectangleWorkspace({ transport, onUsePolygons, onUsePacking }: RectangleWorkspaceProps) {
  const t = useT();
  const health = useServiceHealth(transport);
  const narrow = useNarrowScreen();

  const [project, setProject] = useState<NestingProjectWire>(() => deepCopy(rectangleSampleProject));
  // The newest project, seed and time limit, read by a save or a start right
  // after the number entries still being edited were committed.
  const projectRef = useRef(project);
  projectRef.current = project;
  const [projects, setProjects] = useState<NestingProjectWire[]>([]);
  const [remnants, setRemnants] = useState<Remnant[]>([]);
  const [selectedRemnantIds, setSelectedRemnantIds] = useState<string[]>([]);
  const [profile, setProfile] = useState<SolveProfile>("quick");
  const [algorithm, setAlgorithm] = useState<SolverAlgorithm>("refined");
  const [seed, setSeedState] = useState(DEFAULT_SEED);
  const seedRef = useRef(seed);
  seedRef.current = seed;
  const setSeed = useCallback((value: number) => {
    seedRef.current = value;
    setSeedState(value);
  }, []);
  const [job, setJob] = useState<JobSnapshot | null>(null);
  const [runProject, setRunProject] = useState<NestingProjectWire | null>(null);
  const [result, setResult] = useState<SolveJobResult | null>(null);
  const [selectedRun, setSelectedRun] = useState<SelectedRun | null>(null);
  const [view, setView] = useState<View>("order");
  const [submittingAt, setSubmittingAt] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [datasetOpen, setDatasetOpen] = useState(false);
  const [datasetSection, setDatasetSection] = useState<DatasetSection>("general");
  const [factoryOpen, setFactoryOpen] = useState(false);
  const [factoryOptions, setFactoryOptions] = useFactoryOptions("rectangles");
  const [loaded, setLoaded] = useState(false);
  const follower = useRef<JobFollower | null>(null);
  const mounted = useRef(true);
  const mainRef = useRef<HTMLElement>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      follower.current?.stop();
      follower.current = null;
    };
  }, []);

  // Any change of the project drops a single-algorithm result shown for an older one.
  const firstProject = useRef(true);
  useEffect(() => {
    if (firstProject.current) {
      firstProject.current = false;
      return;
    }
    setSelectedRun(null);
  }, [project]);

  // Where an export went, or that it failed, as the desktop window reports it.
  useDownloadOutcomes(mainRef, (outcome) => {
    if (outcome.saved) {
      setError(null);
      setNotice(downloadOutcomeMessage(outcome));
    } else {
      setError(downloadOutcomeMessage(outcome));
    }
  });

  const naming = useProjectNaming(transport, FAMILY, project.id);
  const exists = useCallback((id: string) => projectExists(transport, FAMILY, id), [transport]);
  const edit = useEditState(project, projects, naming.dirty, exists);

  // Whether a calculation or its result is shown: the notice and the error
  // then speak of it, and go with it when a project change drops it.
  const runShown = useRef(false);
  runShown.current = job !== null || result !== null || selectedRun !== null;
  const dropRunMessages = useCallback(() => {
    if (!runShown.current) return;
    setNotice(null);
    setError(null);
  }, []);

  const replaceProject = useCallback((next: NestingProjectWire) => {
    dropRunMessages();
    setProject(next);
    setResult(null);
    setJob(null);
    setSelectedRun(null);
    setView("order");
  }, [dropRunMessages]);
  const history = useEditHistory(project, replaceProject);

  const draft = useDraftRecovery(FAMILY, project, edit.dirty, naming.name, (restored, name) => {
    edit.startDraft();
    replaceProject(normalizeRectangleProject(restored as unknown as NestingProjectWire));
    naming.restoreName(String(restored.id), name);
  });

  const effective = effectiveAlgorithm(project, algorithm, selectedRemnantIds);
  const running = job !== null && !isTerminalStatus(job.status);
  const [timeLimit, storeTimeLimit] = useStoredTimeLimit(FAMILY, effective);
  const timeLimitRef = useRef(timeLimit);
  timeLimitRef.current = timeLimit;
  const setTimeLimit = (value: unknown) => {
    timeLimitRef.current = storeTimeLimit(value);
  };
  // The service's own check, run here so that the page never calls an order
  // ready that the service refuses; the dataset rules keep their place first.
  const problems = useMemo(() => rectangleProjectProblems(project), [project]);
  const problemIndex = useMemo(() => indexProblems(problems), [problems]);
  // Figures of the project, computed once per change of the project (not per render).
  const { datasetProblem, partInstances, orders, materials } = useMemo(
    () => ({
      datasetProblem: rectangleDatasetProblem(project) ?? problems[0]?.message ?? null,
      partInstances: project.parts.reduce((sum, part) => sum + part.quantity, 0),
      orders: new Set(project.parts.map((part) => part.order_id).filter((id) => id)).size,
      materials: new Set([...project.stock.map((s) => s.material_id), ...project.parts.map((p) => p.material_id)].filter((id) => id)).size,
    }),
    [project, problems],
  );
  const startProblem = datasetProblem ?? startBlockReason(project, algorithm, health.rectanglePackingSolverAvailable, selectedRemnantIds);
  const displayUnit = unitLabel((runProject ?? project).unit);

  // The shown solution, its tone and label.
  const baseline = result?.baselines.find((entry) => entry.decoder === algorithm) ?? null;
  const selectedRectangles = selectedRun && selectedRun.family === "rectangles" ? selectedRun : null;
  const shownSolution = selectedRectangles
    ? (selectedRectangles.solution as unknown as SolveJobResult["refined"])
    : result
      ? algorithm === "refined" || !baseline
        ? result.refined
        : baseline
      : null;
  const refinedTone = selectedRun === null && (algorithm === "refined" || !baseline);
  const runLabel = shownSolution
    ? selectedRectangles
      ? (algorithmLabels[selectedRectangles.algorithm] ?? selectedRectangles.algorithm)
      : refinedTone
        ? "Veltrix Refined"
        : (rectangleAlgorithmOptions.find((option) => option.value === algorithm)?.label ?? shownSolution.decoder ?? "Solution")
    : (algorithmLabels[running ? algorithm : effective] ?? effective);

  useRememberLastRun(FAMILY, job);

  useEffect(() => {
    mainRef.current?.scrollTo?.({ top: 0 });
  }, [view, project.id]);

  // First load from the store, retried while it fails.
  useEffect(() => {
    if (health.connection !== "online" || loaded) return;
    let live = true;
    let retry: ReturnType<typeof setTimeout> | null = null;
    const load = async () => {
      try {
        const [stored, listed] = await Promise.all([
          transport.projectPage(FAMILY, { limit: 1 }).then((page) => (page.items[0] ? transport.getProject(page.items[0].id) : null)),
          transport.listRemnants(),
        ]);
        if (!live) return;
        const normalized = stored ? normalizeRectangleProject(stored) : null;
        setProjects(normalized ? [normalized] : []);
        setRemnants(listed.map(normalizeRemnant));
        if (normalized && !edit.hasUnsavedChanges()) {
          edit.markLoaded(normalized);
          setProject(normalized);
        }
        setLoaded(true);
        setError((current) => (isNetworkError(current) ? null : current));
      } catch (failure) {
        if (!live) return;
        const message = errorText(failure);
        if (!isNetworkError(message)) setError(message);
        retry = setTimeout(() => void load(), 750);
      }
    };
    void load();
    return () => {
      live = false;
      if (retry) clearTimeout(retry);
    };
    // The edit state is read when the answer arrives, not when the load starts.
  }, [health.connection, loaded, transport]);

  useEffect(() => {
    if (health.recoveryCount === 0) return;
    setError((current) => (isNetworkError(current) ? null : current));
    setNotice("Service reconnected automatically");
  }, [health.recoveryCount]);

  const finalise = useCallback(
    async (snapshot: JobSnapshot) => {
      if (snapshot.status === "failed") {
        setError(snapshot.error ?? "Calculation failed");
        setNotice(null);
      }
      if (snapshot.result_available) {
        try {
          if (isSelectedJobId(snapshot.id)) {
            const run = await transport.getSelectedResult(snapshot.id);
            if (!mounted.current) return;
            setSelectedRun(run);
            setResult(null);
          } else {
            const fetched = await transport.getResult(snapshot.id);
            if (!mounted.current) return;
            setSelectedRun(null);
            setResult(fetched);
          }
          setView("results");
          if (snapshot.status !== "failed") {
            setNotice(snapshot.status === "cancelled" ? "Optimization stopped. The best available layout is shown." : "Optimization complete. Your layout is ready to review.");
          }
        } catch (failure) {
          if (mounted.current) setError(errorText(failure));
        }
      } else if (snapshot.status === "cancelled") {
        setNotice("Stopped before a valid result was found.");
      }
    },
    [transport],
  );

  const watch = useCallback(
    (jobId: string) => {
      follower.current?.stop();
      follower.current = followJob(transport, jobId, {
        onJob: (update) => setJob((current) => update(current)),
        onTerminal: (snapshot) => {
          if (follower.current?.jobId === jobId) follower.current = null;
          void finalise(snapshot);
        },
        onError: (message) => setError(message),
      });
    },
    [transport, finalise],
  );

  const save = useCallback(async (): Promise<NestingProjectWire> => {
    // What is saved is what the fields show, also for an entry not yet committed.
    commitNumberEntries();
    const project = projectRef.current;
    const problem = rectangleDatasetProblem(project) ?? rectangleProjectProblems(project)[0]?.message;
    if (problem) throw new Error(problem);
    if (!(await edit.confirmOverwrite(project.id))) throw new Error("Save cancelled; the existing project was kept.");
    // Entries the store gave back unchanged stay the same objects, so that
    // the editor and the preview redraw only the lines that changed.
    const stored = keepUnchangedEntries(project, normalizeRectangleProject(await transport.saveProject(project)));
    await naming.save(stored.id);
    edit.markLoaded(stored);
    setProjects((list) => [stored, ...list.filter((entry) => entry.id !== stored.id)]);
    projectRef.current = stored;
    setProject(stored);
    setNotice(`Project ${stored.id} saved`);
    return stored;
  }, [edit, transport, naming]);

  // A save started in the dataset editor: the editor shows its outcome; the
  // workspace keeps it too for when the editor is closed.
  const saveFromEditor = async (): Promise<string> => {
    setBusy(true);
    setError(null);
    try {
      const stored = await save();
      return `Project ${stored.id} saved`;
    } catch (failure) {
      setError(errorText(failure));
      throw failure;
    } finally {
      setBusy(false);
    }
  };

  const runBusy = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const start = async () => {
    commitNumberEntries();
    const project = projectRef.current;
    const seed = seedRef.current;
    const timeLimit = timeLimitRef.current;
    setSubmittingAt(Date.now());
    setJob(null);
    setSelectedRun(null);
    setResult(null);
    setNotice(null);
    setError(null);
    setView("results");
    setBusy(true);
    try {
      const block = startBlockReason(project, algorithm, health.rectanglePackingSolverAvailable, selectedRemnantIds);
      if (block) throw new Error(block);
      const stored = await save();
      setRunProject(deepCopy(stored));
      const chosen = effectiveAlgorithm(stored, algorithm, selectedRemnantIds);
      const snapshot = await submitRectangleCalculation(transport, stored, algorithm, profile, seed, selectedRemnantIds, timeLimit, health.rectanglePackingSolverAvailable);
      setAlgorithm(chosen);
      setJob(snapshot);
      setSubmittingAt(null);
      setView("results");
      setNotice(`${profile} optimization queued`);
      watch(snapshot.id);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
      setSubmittingAt(null);
    }
  };

  const stop = async () => {
    if (!job) return;
    setError(null);
    try {
      const snapshot = await transport.cancelJob(job.id);
      setJob((current) => (current && current.id === snapshot.id && isTerminalStatus(current.status) ? current : snapshot));
      setNotice("Cancellation requested; the solver will stop at the next safe checkpoint");
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const openRun = useCallback(
    (snapshot: JobSnapshot, run: RestoredRun) => {
      // The messages of the run shown before do not belong to this one.
      setNotice(null);
      setError(null);
      setResult(null);
      setSelectedRun(null);
      setRunProject(normalizeRectangleProject(run.project as unknown as NestingProjectWire));
      setAlgorithm(run.algorithm as SolverAlgorithm);
      setProfile(snapshot.profile);
      setSeed(snapshot.seed);
      setJob(snapshot);
      setView("results");
      if (isTerminalStatus(snapshot.status)) {
        follower.current?.stop();
        follower.current = null;
        void finalise(snapshot);
      } else {
        watch(snapshot.id);
      }
    },
    [finalise, watch],
  );

  useRunResumption(FAMILY, transport, health.connection, !loaded || draft.pending !== null || edit.dirty, openRun);

  const changeProject = useCallback((next: NestingProjectWire) => {
    projectRef.current = next;
    dropRunMessages();
    setProject(next);
    setResult(null);
    setJob(null);
    setSelectedRun(null);
  }, [dropRunMessages]);
  const openPartsEditor = useCallback(() => {
    setDatasetSection("parts");
    setDatasetOpen(true);
  }, []);

  const newOrExample = (example: boolean) => {
    if (!edit.confirmDiscard()) return;
    edit.startDraft();
    setSelectedRemnantIds([]);
    setSelectedRun(null);
    setResult(null);
    setJob(null);
    setNotice(null);
    setError(null);
    setView("order");
    setProject(newProject(FAMILY, example) as unknown as NestingProjectWire);
    setDatasetSection("general");
    setDatasetOpen(true);
  };

  const openProject = async (id: string): Promise<boolean> => {
    if (!edit.confirmDiscard()) return false;
    setBusy(true);
    setError(null);
    try {
      const stored = normalizeRectangleProject(await transport.getProject(id));
      edit.markLoaded(stored);
      setProject(stored);
      setProjects([stored]);
      setView("order");
      setResult(null);
      setJob(null);
      setSelectedRun(null);
      setSelectedRemnantIds([]);
      setNotice(null);
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const deleteProject = async (id: string) => {
    await transport.deleteSavedProject(FAMILY, id);
    setProjects((list) => list.filter((entry) => entry.id !== id));
    if (id === project.id) {
      const fresh = newProject(FAMILY, false) as unknown as NestingProjectWire;
      edit.markPristine(fresh);
      setError(null);
      setProject(fresh);
      setResult(null);
      setJob(null);
      setSelectedRun(null);
      setSelectedRemnantIds([]);
      setView("order");
    }
    setNotice(`Project ${id} deleted`);
  };

  const saveRemnant = async (remnant: Remnant) => {
    setError(null);
    try {
      const stored = await transport.saveRemnant(remnant);
      setRemnants((list) => mergeRemnant(list, stored));
      setNotice(`Remnant ${stored.id} saved`);
    } catch (failure) {
      setError(errorText(failure));
      throw failure;
    }
  };

  const toggleReservation = () =>
    runBusy(async () => {
      if (!job || !result) return;
      const reserved = result.inventory_reserved === true;
      const updated = reserved ? await transport.releaseInventory(job.id) : await transport.reserveInventory(job.id);
      setResult(updated);
      const listed = (await transport.listRemnants()).map(normalizeRemnant);
      setRemnants(listed);
      setSelectedRemnantIds((ids) => ids.filter((id) => listed.some((entry) => entry.id === id)));
      setNotice(reserved ? "Remnant reservation released" : "Used remnants reserved for this layout");
    });

  const generate = async (options: Parameters<typeof generateRectangleOrder>[0]) => {
    const generated = generateRectangleOrder(options);
    edit.startDraft();
    setProject(generated);
    setResult(null);
    setJob(null);
    setSelectedRun(null);
    setSelectedRemnantIds([]);
    setError(null);
    setView("order");
    setFactoryOpen(false);
    setNotice(
      `Random Factory created ${generated.parts.length} types and ${generated.parts.reduce((sum, part) => sum + part.quantity, 0)} parts. Review and save the draft when ready.`,
    );
  };

  const locked = running || busy;
  const canStart = !busy && health.connection !== "offline" && !startProblem;
  const machine = machineOf(project);
  const sheets = shownSolution ? shownSolution.metrics.used_sheet_count : null;
  const utilisation = shownSolution ? formatPercentPpm(shownSolution.metrics.utilization_ppm) : null;
  const hasResult = result !== null || selectedRun !== null;

  const runButton = (className = "primary wide") =>
    running ? (
      <button type="button" className={`danger ${className}`} onClick={() => void stop()}>
        {t("Stop")}
      </button>
    ) : (
      <button type="button" className={className} disabled={!canStart} onClick={() => void start()}>
        {t("Start optimization")}
      </button>
    );

  return (
    <div className={`app-shell${view === "results" ? " results-view" : ""}`}>
      <TopBar mode="rectangular" connection={health.connection} onSwitch={onUsePolygons} onUsePacking={onUsePacking} disabled={locked} />
      <aside className="sidebar">
        <details className="setup" open={!narrow}>
          <summary>
            {t("Optimization setup")} <span className="muted">{t(runLabel)} · {t(profile)}</span>
          </summary>
          <p className="eyebrow">{t("Configure your run")}</p>
          <h2>{t("Optimization setup")}</h2>
          <div className="sidebar-columns">
            <div className="column">
              <ProjectPanel
                family={FAMILY}
                transport={transport}
                project={project}
                projects={projects}
                disabled={locked}
                dirty={edit.dirty}
                naming={naming}
                history={history}
                onSave={() => runBusy(async () => void (await save()))}
                onNew={newOrExample}
                onCopy={() => {
                  edit.startDraft();
                  replaceProject(copyProject(project));
                }}
                onImport={(imported) => {
                  edit.startDraft();
                  replaceProject(imported as unknown as NestingProjectWire);
                }}
                onEdit={replaceProject}
                onOpen={openProject}
                onDelete={deleteProject}
                onError={setError}
                confirmDiscard={edit.confirmDiscard}
              />
              <CalculationHistoryDialog family={FAMILY} transport={transport} projectId={project.id} currentJob={job} disabled={busy} onOpen={openRun} />
              <DatasetCard
                count={partInstances}
                noun="parts"
                disabled={locked}
                onEdit={() => {
                  setDatasetSection("general");
                  setDatasetOpen(true);
                }}
                onRandomFactory={() => {
                  if (edit.confirmDiscard()) setFactoryOpen(true);
                }}
              />
            </div>
            <div className="column">
              <details className="settings-card" open>
                <summary>{t("Solve")}</summary>
                <AlgorithmSelect
                  family={FAMILY}
                  value={running ? algorithm : effective}
                  onChange={(value) => setAlgorithm(value as SolverAlgorithm)}
                  disabled={locked}
                  packingSolverAvailable={health.rectanglePackingSolverAvailable}
                  refinedAvailable={project.stock.length + selectedRemnantIds.length <= 1}
                  refinedUnavailableReason={REFINED_ONE_SHEET_TYPE}
                />
                <label className="field">
                  <span>{t("Search profile")}</span>
                  <select value={profile} disabled={running} onChange={(event) => setProfile(event.target.value as SolveProfile)}>
                    {PROFILES.map((option) => (
                      <option key={option.value} value={option.value}>
                        {t(option.label)}
                      </option>
                    ))}
                  </select>
                  <small className="help">{t("Profiles set search effort, not a hidden time limit.")}</small>
                </label>
                <TimeLimitField value={timeLimit} onChange={setTimeLimit} disabled={running} />
                <details>
                  <summary>{t("Advanced settings")}</summary>
                  <label className="field">
                    <span>{t("Random seed")}</span>
                    <NumberInput min={0} max={Number.MAX_SAFE_INTEGER} value={seed} disabled={running} commit={seedEntry} onChange={setSeed} />
                  </label>
                </details>
              </details>
            </div>
            <div className="column">
              <details className="settings-card">
                <summary>{t("Machine")}</summary>
                <p>{t(machine.require_guillotine ? "Guillotine required" : "Free placement")}</p>
                <p>{t(machine.allow_common_line ? "Common-line enabled" : "Separate contours")}</p>
                <p>
                  {machine.cut_speed_units_per_minute
                    ? `${formatCount(machine.cut_speed_units_per_minute)} ${unitLabel(project.unit)}/min`
                    : t("Cut speed not set")}
                </p>
                <button
                  type="button"
                  disabled={running}
                  onClick={() => {
                    setDatasetSection("machine");
                    setDatasetOpen(true);
                  }}
                >
                  {t("Machine settings")}
                </button>
              </details>
              <details className="settings-card">
                <summary>{t("Material inventory")}</summary>
                <p className="help">{t("Existing material available for this order. Offcut optimization is automatic.")}</p>
                <button
                  type="button"
                  disabled={locked}
                  onClick={() => {
                    setDatasetSection("remnants");
                    setDatasetOpen(true);
                  }}
                >
                  {t("Manage material stock")}
                </button>
              </details>
              <SystemCard transport={transport.kind} connection={health.connection} workers={health.workerCount} />
            </div>
          </div>
          <div className="run-actions">
            {runButton()}
            {!running && startProblem && <p className="help warning">{translateMessage(startProblem)}</p>}
          </div>
          <div className="metric-grid sidebar-metrics">
            <div className="metric">
              <span>{t("Sheets")}</span>
              <strong>{sheets === null ? "—" : formatCount(sheets)}</strong>
            </div>
            <div className="metric">
              <span>{t("Utilization")}</span>
              <strong>{utilisation ?? "—"}</strong>
            </div>
            <div className="metric">
              <span>{t("Evaluations")}</span>
              <strong>{job ? formatCount(job.decoder_evaluations) : "—"}</strong>
            </div>
          </div>
        </details>
      </aside>
      <main id="rectangular-workspace" className="workspace" tabIndex={-1} ref={mainRef}>
        <DraftRecoveryNotice draft={draft} disabled={locked} />
        {view === "order" ? (
          <WorkspaceHeading title="Make room for a better fit." description="Review your material and cut list. We’ll find where every part belongs." projectId={project.id} />
        ) : (
          <WorkspaceHeading title="Your nesting results" description="Inspect the selected layout and make the most of your material." projectId={job?.project_id ?? project.id} />
        )}
        <WorkspaceNavigation value={view} onChange={setView} hasResult={hasResult} running={running || submittingAt !== null} />
        {view === "results" && <RunSettingsSummary family={FAMILY} transport={transport} job={job} />}
        {view === "order" && (
          <section className="card dataset-summary">
            <div className="section-heading">
              <div>
                <p className="eyebrow">{t("Dataset overview")}</p>
                <p className="muted">
                  {t("Rectangular parts · Dimensions in")} {unitLabel(project.unit)}
                </p>
              </div>
              <span className={`pill ${datasetProblem ? "invalid" : "valid"}`}>{t(datasetProblem ? "Needs attention" : "Ready to nest")}</span>
            </div>
            <div className="metric-grid">
              <div className="metric">
                <span>{t("Stock types")}</span>
                <strong>{formatCount(project.stock.length)}</strong>
              </div>
              <div className="metric">
                <span>{t("Part instances")}</span>
                <strong>{formatCount(partInstances)}</strong>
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
            <p>{datasetProblem ? translateMessage(datasetProblem) : t("Dataset is valid and ready for optimization.")}</p>
          </section>
        )}
        {view === "results" && result && shownSolution && !selectedRectangles && (
          <section className="card run-summary">
            <div className="toolbar">
              <p className="eyebrow">{t("Current run result")}</p>
              {(result.consumed_remnants ?? []).length > 0 && (
                <>
                  <span>
                    {t("Used")} {(result.consumed_remnants ?? []).map((entry) => `${entry.remnant_id} ×${entry.quantity}`).join(", ")}
                  </span>
                  <button type="button" className={result.inventory_reserved ? "" : "primary"} disabled={busy} onClick={() => void toggleReservation()}>
                    {t(result.inventory_reserved ? "Release remnants" : "Reserve remnants")}
                  </button>
                </>
              )}
              <button type="button" onClick={() => downloadJson(result)}>
                {t("Export JSON")}
              </button>
            </div>
            <SolutionMetrics run={result} solution={shownSolution} algorithmLabel={runLabel} refined={refinedTone} unit={displayUnit} />
          </section>
        )}
        {(notice || error) && (
          <div className={`notice-line${error ? " error" : ""}`} role={error ? "alert" : "status"}>
            {error ? <LocalizedErrorView message={error} /> : <span>{translateMessage(notice)}</span>}
            <button
              type="button"
              className="icon-button"
              aria-label={t("Dismiss notification")}
              onClick={() => {
                setNotice(null);
                setError(null);
              }}
            >
              ×
            </button>
          </div>
        )}
        <ProgressPanel job={job} submittingAt={submittingAt} algorithm={t(algorithmLabels[algorithm] ?? algorithm)} connection={health.connection} />
        {view === "order" && (
          <OrderPreview project={project} disabled={locked} onEdit={openPartsEditor} />
        )}
        {view === "results" && selectedRectangles && shownSolution && (
          <SelectedRunPanel
            run={selectedRectangles}
            onExportSvg={() => {
              if (!job) return;
              downloadSelectedSvg(transport, job.id, selectedRectangles.project.id).catch((failure) => setError(errorText(failure)));
            }}
          >
            <LayoutCard
              title={t(algorithmLabels[selectedRectangles.algorithm] ?? selectedRectangles.algorithm)}
              result={shownSolution}
              tone="baseline"
              unit={unitLabel(String(selectedRectangles.project.unit ?? "mm"))}
              offcut={selectedRectangles.analysis?.waste ?? null}
            />
          </SelectedRunPanel>
        )}
        {view === "results" && result && shownSolution && !selectedRectangles && (
          <LayoutCard
            title={t(runLabel)}
            result={shownSolution}
            tone={refinedTone ? "refined" : "baseline"}
            unit={displayUnit}
            offcut={refinedTone ? result.refined_reusable_waste : result.baseline_reusable_waste}
          />
        )}
        {view === "results" && !shownSolution && !running && submittingAt === null && selectedRun === null && <ResultEmpty onOrder={() => setView("order")} />}
      </main>
      <div className="run-bar">
        <span>
          {running ? t("Optimization running") : t(runLabel)}
          {" · "}
          {shownSolution && sheets !== null ? `${t("{0} sheets", [formatCount(sheets)])} · ${utilisation}` : t("{0} profile", [t(profile)])}
        </span>
        {running ? (
          <button type="button" className="danger" onClick={() => void stop()}>
            {t("Stop")}
          </button>
        ) : (
          <button type="button" className="primary" disabled={!canStart} onClick={() => void start()}>
            {t("Optimize")}
          </button>
        )}
      </div>
      <RandomFactoryModal
        open={factoryOpen}
        geometry="rectangles"
        disabled={locked}
        options={factoryOptions}
        onOptionsChange={setFactoryOptions}
        onGenerate={generate}
        onClose={() => setFactoryOpen(false)}
      />
      <DatasetModal
        open={datasetOpen}
        section={datasetSection}
        project={project}
        remnants={remnants}
        selectedRemnantIds={selectedRemnantIds}
        disabled={locked}
        onSectionChange={setDatasetSection}
        onProjectChange={changeProject}
        onRemnantSelectionChange={setSelectedRemnantIds}
        onSaveRemnant={saveRemnant}
        onSave={saveFromEditor}
        onClose={() => setDatasetOpen(false)}
        problems={problemIndex}
      />
    </div>
  );
}
