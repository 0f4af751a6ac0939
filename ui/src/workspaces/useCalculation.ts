// The calculation of a workspace: the run-state reducer with the commands
// that move it. A family supplies its job commands (its own service, or the
// single-algorithm service for "selected-" ids) and its texts; the hook
// starts, follows, stops and reopens calculations and fetches their results.
// The same hook serves the rectangle, polygon and box workspaces.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import type { AppTransport, Unsubscribe, WatchHandlers } from "../transport/transport";
import { isSelectedJobId } from "../transport/transport";
import type { IrregularSolveJobResult, JobSnapshot, ProjectFamily, SelectedRun, SolveJobResult } from "../transport/records";
import { isTerminalStatus } from "../transport/records";
import { acceptSnapshot, followJob, type JobFollower } from "../model/jobWatch";
import { useRememberLastRun } from "../components/history";
import { useLeaveConfirmation } from "../components/editing";
import { errorText } from "../platform/storage";
import { initialRunState, isRunning, runPhase, runReducer, type RunAction, type RunPhase, type RunState, type WorkspaceView } from "./runState";
import type { Notices } from "./useNotices";

/** The job commands of a family; ids beginning with "selected-" go to the single-algorithm service. */
export interface CalculationCommands<R> {
  watchJob: (id: string, handlers: WatchHandlers) => Promise<Unsubscribe>;
  getJob: (id: string) => Promise<JobSnapshot>;
  cancelJob: (id: string) => Promise<JobSnapshot>;
  getResult: (id: string) => Promise<R>;
  getSelectedResult: (id: string) => Promise<SelectedRun>;
}

/** The job result of each family's own service. */
export interface FamilyResult {
  rectangles: SolveJobResult;
  polygons: IrregularSolveJobResult;
  boxes: unknown;
}

/** The job commands of a family's service. */
export function jobCommands<F extends ProjectFamily>(transport: AppTransport, family: F): CalculationCommands<FamilyResult[F]> {
  const table: { [K in ProjectFamily]: CalculationCommands<FamilyResult[K]> } = {
    rectangles: { watchJob: transport.watchJob, getJob: transport.getJob, cancelJob: transport.cancelJob, getResult: transport.getResult, getSelectedResult: transport.getSelectedResult },
    polygons: {
      watchJob: transport.watchIrregularJob,
      getJob: transport.getIrregularJob,
      cancelJob: transport.cancelIrregularJob,
      getResult: transport.getIrregularResult,
      getSelectedResult: transport.getSelectedResult,
    },
    boxes: { watchJob: transport.watchBoxJob, getJob: transport.getBoxJob, cancelJob: transport.cancelBoxJob, getResult: transport.getBoxResult, getSelectedResult: transport.getSelectedResult },
  };
  return table[family];
}

/** The texts in which a family reports the end of a calculation. */
export interface CalculationTexts {
  /** Shown for a failed job whose snapshot carries no error. */
  failed: string;
  completed: string;
  cancelRequested: string;
  /** The status once a result is loaded, where a family words it by the result. */
  finished?: (outcome: { result: unknown } | { run: SelectedRun }) => string;
  /** The status of a stopped job whose result is shown, where a family words it its own way. */
  stoppedWithResult?: string;
}

export const STOPPED_WITH_RESULT = "Optimization stopped. The best available layout is shown.";
export const STOPPED_WITHOUT_RESULT = "Stopped before a valid result was found.";
export const PROGRESS_RECONNECTING = "Progress reconnecting; job status is checked automatically.";

/** What a submission hands back: the queued job and the status to show. */
export interface Submission {
  job: JobSnapshot;
  notice: string;
}

export interface Calculation<P, R> {
  state: RunState<P, R>;
  phase: RunPhase;
  running: boolean;
  dispatch: (action: RunAction<P, R>) => void;
  /** The project changed: the shown run and its messages go. */
  reset: (keepView?: boolean) => void;
  setView: (view: WorkspaceView) => void;
  /** Any change of the edited project drops a shown single-algorithm run. */
  projectChanged: () => void;
  /**
   * Saves and submits through `submit`, which keeps the saved project as the
   * run project with `keep`; shows the results view while it runs, then
   * watches the queued job. A failure is shown as the error.
   */
  start: (submit: (keep: (project: P) => void) => Promise<Submission>) => Promise<void>;
  stop: () => Promise<void>;
  /** Shows a calculation from the history or the resume: a terminal one with its result, a running one followed. */
  reopen: (snapshot: JobSnapshot, project: P) => void;
}

export function useCalculation<P, R>(options: {
  family: ProjectFamily;
  commands: CalculationCommands<R>;
  texts: CalculationTexts;
  notices: Notices;
  /** Also polls a followed job at this interval (milliseconds). */
  pollMs?: number;
}): Calculation<P, R> {
  const { family, commands, texts, notices, pollMs } = options;
  const [state, dispatch] = useReducer(runReducer<P, R>, undefined, initialRunState<P, R>);
  const latest = useRef(state);
  latest.current = state;
  const follower = useRef<JobFollower | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      follower.current?.stop();
      follower.current = null;
    };
  }, []);

  useRememberLastRun(family, state.job);
  // The program ends with its window, and a calculation still running then
  // ends without a result (the service marks it interrupted at the next
  // start), so closing the window while one runs asks first, as it does
  // with unsaved edits.
  const phase = runPhase(state);
  useLeaveConfirmation(phase === "starting" || isRunning(phase));

  const { setNotice, setError, clear, setBusy } = notices;

  const finalise = useCallback(
    async (snapshot: JobSnapshot) => {
      if (snapshot.status === "failed") {
        setError(snapshot.error ?? texts.failed);
        setNotice(null);
      }
      if (snapshot.result_available) {
        try {
          let outcome: { result: R } | { run: SelectedRun };
          if (isSelectedJobId(snapshot.id)) {
            const run = await commands.getSelectedResult(snapshot.id);
            if (!mounted.current) return;
            dispatch({ type: "selected-run", run });
            outcome = { run };
          } else {
            const result = await commands.getResult(snapshot.id);
            if (!mounted.current) return;
            dispatch({ type: "result", result });
            outcome = { result };
          }
          // The notice follows how the job ended: a stopped job never reads as finished.
          if (snapshot.status === "cancelled") setNotice(texts.stoppedWithResult ?? STOPPED_WITH_RESULT);
          else if (snapshot.status === "completed") setNotice(texts.finished ? texts.finished(outcome) : texts.completed);
        } catch (failure) {
          if (mounted.current) setError(errorText(failure));
        }
      } else if (snapshot.status === "cancelled") {
        setNotice(STOPPED_WITHOUT_RESULT);
      }
    },
    [commands, texts, setError, setNotice],
  );

  const watch = useCallback(
    (jobId: string) => {
      follower.current?.stop();
      follower.current = followJob(commands, jobId, {
        onJob: (update) => dispatch({ type: "job", update }),
        onTerminal: (snapshot) => {
          if (follower.current?.jobId === jobId) follower.current = null;
          void finalise(snapshot);
        },
        onError: (message) => setError(message),
        // Polled jobs go on being checked; a job followed by its watch alone says what was lost.
        onChannelLost: (message) => setNotice(pollMs === undefined ? message : PROGRESS_RECONNECTING),
      }, pollMs === undefined ? {} : { pollMs });
    },
    [commands, finalise, setError, setNotice, pollMs],
  );

  const reset = useCallback(
    (keepView = false) => {
      const shown = latest.current;
      if (shown.job !== null || shown.result !== null || shown.selectedRun !== null) clear();
      dispatch({ type: "reset", keepView });
    },
    [clear],
  );

  const setView = useCallback((view: WorkspaceView) => dispatch({ type: "view", view }), []);
  const projectChanged = useCallback(() => dispatch({ type: "project-changed" }), []);

  const start = useCallback(
    async (submit: (keep: (project: P) => void) => Promise<Submission>) => {
      dispatch({ type: "starting", at: Date.now() });
      clear();
      setBusy(true);
      try {
        const submission = await submit((project) => dispatch({ type: "run-project", project }));
        dispatch({ type: "submitted", job: submission.job });
        setNotice(submission.notice);
        watch(submission.job.id);
      } catch (failure) {
        setError(errorText(failure));
      } finally {
        setBusy(false);
        dispatch({ type: "settled" });
      }
    },
    [clear, setBusy, setNotice, setError, watch],
  );

  // The id of the job whose cancel request is on its way. A second press of
  // Stop (a double click, or Space pressed twice) asks nothing more: the
  // service would refuse a job that has ended meanwhile, and that refusal
  // would stand in place of the stop's own notice.
  const cancelling = useRef<string | null>(null);
  const stop = useCallback(async () => {
    const job = latest.current.job;
    if (!job || job.status === "cancel_requested" || isTerminalStatus(job.status) || cancelling.current === job.id) return;
    cancelling.current = job.id;
    setError(null);
    try {
      const snapshot = await commands.cancelJob(job.id);
      dispatch({ type: "job", update: (current) => acceptSnapshot(current, snapshot) });
      setNotice(texts.cancelRequested);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      if (cancelling.current === job.id) cancelling.current = null;
    }
  }, [commands, texts, setError, setNotice]);

  const reopen = useCallback(
    (snapshot: JobSnapshot, project: P) => {
      // The messages of the run shown before do not belong to this one.
      clear();
      dispatch({ type: "reopen", job: snapshot, project });
      if (isTerminalStatus(snapshot.status)) {
        follower.current?.stop();
        follower.current = null;
        void finalise(snapshot);
      } else {
        watch(snapshot.id);
      }
    },
    [clear, finalise, watch],
  );

  return useMemo(
    () => ({ state, phase, running: isRunning(phase), dispatch, reset, setView, projectChanged, start, stop, reopen }),
    [state, phase, reset, setView, projectChanged, start, stop, reopen],
  );
}
