// Calculation history of a family and run resumption at start-up: both rest
// on the run contexts the native side keeps for each calculation.
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/language";
import { currentLocale, translateMessage } from "../i18n/i18n";
import type { AppTransport } from "../transport/transport";
import { isSelectedJobId } from "../transport/transport";
import type { FamilyProject, JobSnapshot, ProjectFamily, RunContext, RunHistoryPage } from "../transport/records";
import { isTerminalStatus } from "../transport/records";
import { readProjectDocument } from "../model/documents";
import { algorithmLabels, stopReasonLabel } from "../model/calculation";
import { downloadJson, downloadOutcomeMessage } from "../model/download";
import { useDownloadOutcomes } from "../shell/hooks";
import { readStored, writeStored, errorText } from "../platform/storage";
import { Modal } from "./Modal";
import { elapsedText, timeLimitText } from "./calculation";

export interface RestoredRun<F extends ProjectFamily = ProjectFamily> extends RunContext {
  project: FamilyProject[F];
}

export const lastRunKey = (family: ProjectFamily) => `veltrix.last-run.${family}`;

export function rememberLastRun(family: ProjectFamily, jobId: string): void {
  writeStored(lastRunKey(family), jobId);
}

export function fetchJobByFamily(transport: AppTransport, family: ProjectFamily, id: string): Promise<JobSnapshot> {
  if (family === "boxes") return transport.getBoxJob(id);
  if (family === "polygons") return transport.getIrregularJob(id);
  return transport.getJob(id);
}

export const NO_INPUT_SNAPSHOT = "This older run has no saved input snapshot. Its result can still be exported as JSON.";

export async function restoreRunContext<F extends ProjectFamily>(transport: Pick<AppTransport, "runContext">, family: F, id: string): Promise<RestoredRun<F>> {
  const context = await transport.runContext(family, id);
  if (!context) throw new Error(NO_INPUT_SNAPSHOT);
  return { ...context, project: readProjectDocument(family, context.project) };
}

function fetchResult(transport: AppTransport, family: ProjectFamily, id: string): Promise<unknown> {
  if (isSelectedJobId(id)) return transport.getSelectedResult(id);
  if (family === "boxes") return transport.getBoxResult(id);
  if (family === "polygons") return transport.getIrregularResult(id);
  return transport.getResult(id);
}

function cancelByFamily(transport: AppTransport, family: ProjectFamily, id: string): Promise<JobSnapshot> {
  if (isSelectedJobId(id)) return transport.cancelSelectedJob(id);
  if (family === "boxes") return transport.cancelBoxJob(id);
  if (family === "polygons") return transport.cancelIrregularJob(id);
  return transport.cancelJob(id);
}

/** Writes the last-run key whenever the workspace shows another job. */
export function useRememberLastRun(family: ProjectFamily, job: JobSnapshot | null): void {
  const id = job?.id;
  useEffect(() => {
    if (id) rememberLastRun(family, id);
  }, [family, id]);
}

/**
 * Brings the last calculation of the family back once, when online and not
 * blocked. `engaged` is true while the workspace shows a job or submits one:
 * a run the user started or opened takes the place of the resumption, so
 * once it is seen the resumption counts as done, and a lookup still on its
 * way when it appears opens nothing.
 */
export function useRunResumption<F extends ProjectFamily>(
  family: F,
  transport: AppTransport,
  connection: string,
  blocked: boolean,
  engaged: boolean,
  onOpen: (snapshot: JobSnapshot, run: RestoredRun<F>) => void,
): void {
  const attempted = useRef(false);
  const superseded = useRef(false);
  const openRef = useRef(onOpen);
  openRef.current = onOpen;
  // Never cleared: once the user has started or opened a run, resumption stays
  // done even after that run is gone again (a failed start, an edit).
  if (engaged) superseded.current = true;
  useEffect(() => {
    if (attempted.current || superseded.current || connection !== "online" || blocked) return;
    attempted.current = true;
    let live = true;
    void (async () => {
      try {
        let snapshot: JobSnapshot | null = null;
        const last = readStored(lastRunKey(family));
        if (last) snapshot = await fetchJobByFamily(transport, family, last).catch(() => null);
        if (!snapshot) {
          const page = await transport.runHistory(family, { active_only: true, limit: 1 });
          snapshot = page.items[0]?.snapshot ?? null;
        }
        if (!snapshot) return;
        const run = await restoreRunContext(transport, family, snapshot.id);
        if (live && !superseded.current) openRef.current(snapshot, run);
      } catch {
        // Resumption never shows an error.
      }
    })();
    return () => {
      live = false;
    };
  }, [family, transport, connection, blocked]);
}

const PAGE_SIZE = 25;

export function CalculationHistoryDialog<F extends ProjectFamily>(props: {
  family: F;
  transport: AppTransport;
  projectId: string;
  currentJob: JobSnapshot | null;
  disabled: boolean;
  onOpen: (snapshot: JobSnapshot, run: RestoredRun<F>) => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [reload, setReload] = useState(0);
  return (
    <>
      <button type="button" disabled={props.disabled} onClick={() => {
        setReload((value) => value + 1);
        setOpen(true);
      }}>
        {t("Calculation history")}
      </button>
      {open && <HistoryDialogBody {...props} reload={reload} onClose={() => setOpen(false)} />}
    </>
  );
}

function HistoryDialogBody<F extends ProjectFamily>(props: {
  family: F;
  transport: AppTransport;
  projectId: string;
  currentJob: JobSnapshot | null;
  onOpen: (snapshot: JobSnapshot, run: RestoredRun<F>) => void;
  reload: number;
  onClose: () => void;
}) {
  const t = useT();
  const [showAll, setShowAll] = useState(false);
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState<RunHistoryPage>({ items: [], total: 0 });
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(props.reload);
  const { transport, family, projectId } = props;

  useHistoryPage({ transport, family, projectId, showAll, offset, reload }, setPage, setError);

  // Where an export went, as the desktop window reports it. The workspace's
  // notice lies behind the dialog (inert while it is open), so the dialog
  // says it itself: a saved file in its status region, a failure as its error.
  const outcomeRegion = useRef<HTMLParagraphElement>(null);
  const [saved, setSaved] = useState<string | null>(null);
  useDownloadOutcomes(outcomeRegion, (outcome) => {
    setSaved(outcome.saved ? downloadOutcomeMessage(outcome) : null);
    setError(outcome.saved ? null : downloadOutcomeMessage(outcome));
  });

  const act = async (action: () => Promise<void>) => {
    setWorking(true);
    setError(null);
    setSaved(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setWorking(false);
    }
  };

  const followingOther = (id: string) => props.currentJob !== null && !isTerminalStatus(props.currentJob.status) && props.currentJob.id !== id;
  const pages = Math.max(1, Math.ceil(page.total / PAGE_SIZE));
  const now = Date.now();

  return (
    <Modal labelledBy="history-title" onClose={props.onClose} canClose={!working} closeLabel={t("Close history")} className="wide">
      <div className="modal-head">
        <h2 id="history-title">{t("Calculation history")}</h2>
        <button type="button" className="icon-button" aria-label={t("Close history")} disabled={working} onClick={props.onClose}>
          ×
        </button>
      </div>
      <label className="inline-field">
        {t("Show")}
        <select
          value={showAll ? "all" : "project"}
          onChange={(event) => {
            setShowAll(event.target.value === "all");
            setOffset(0);
          }}
        >
          <option value="project">{t("This project")}</option>
          <option value="all">{t("All projects")}</option>
        </select>
      </label>
      {error && (
        <p role="alert" className="error-text">
          {translateMessage(error)}
        </p>
      )}
      <p ref={outcomeRegion} className="modal-notice" role="status">
        {saved && translateMessage(saved)}
      </p>
      {page.items.length === 0 ? (
        <p>{t("No calculations found.")}</p>
      ) : (
        <table className="history-table">
          <thead>
            <tr>
              <th>{t("Project / date")}</th>
              <th>{t("Algorithm / profile")}</th>
              <th>{t("Time limit / elapsed")}</th>
              <th>{t("Status / reason")}</th>
              <th>{t("Actions")}</th>
            </tr>
          </thead>
          <tbody>
            {page.items.map((item) => {
              const job = item.snapshot;
              return (
                <HistoryRow
                  key={job.id}
                  item={item}
                  now={now}
                  working={working}
                  followingOther={followingOther(job.id)}
                  onOpen={() =>
                    void act(async () => {
                      const run = await restoreRunContext(transport, family, job.id);
                      const snapshot = await fetchJobByFamily(transport, family, job.id);
                      props.onOpen(snapshot, run);
                      rememberLastRun(family, job.id);
                      props.onClose();
                    })
                  }
                  onExport={() => void act(async () => downloadJson(await fetchResult(transport, family, job.id), `${job.id}.json`))}
                  onStop={() =>
                    void act(async () => {
                      await cancelByFamily(transport, family, job.id);
                      setReload((value) => value + 1);
                    })
                  }
                />
              );
            })}
          </tbody>
        </table>
      )}
      <div className="pager">
        <button type="button" disabled={offset === 0 || working} onClick={() => setOffset(Math.max(0, offset - PAGE_SIZE))}>
          {t("Previous")}
        </button>
        <span>{t("Page {0} of {1}", [Math.floor(offset / PAGE_SIZE) + 1, pages])}</span>
        <button type="button" disabled={offset + PAGE_SIZE >= page.total || working} onClick={() => setOffset(offset + PAGE_SIZE)}>
          {t("Next")}
        </button>
      </div>
    </Modal>
  );
}

// The shown page of the run history, loaded again every 2 seconds while the
// dialog is open and whenever the query or `reload` changes.
function useHistoryPage<F extends ProjectFamily>(
  request: { transport: AppTransport; family: F; projectId: string; showAll: boolean; offset: number; reload: number },
  setPage: (page: RunHistoryPage) => void,
  setError: (error: string | null) => void,
): void {
  const { transport, family, projectId, showAll, offset, reload } = request;
  useEffect(() => {
    let live = true;
    let inFlight = false;
    const load = () => {
      if (inFlight) return;
      inFlight = true;
      const query = showAll ? { offset, limit: PAGE_SIZE } : { project_id: projectId, offset, limit: PAGE_SIZE };
      transport.runHistory(family, query).then(
        (reply) => {
          inFlight = false;
          if (live) setPage(reply);
        },
        (failure) => {
          inFlight = false;
          if (live) setError(errorText(failure));
        },
      );
    };
    load();
    const timer = setInterval(load, 2000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [transport, family, projectId, showAll, offset, reload, setPage, setError]);
}

// One run of the history: project and date, algorithm and profile, time
// limit and elapsed time, status and reason, and what can be done with it.
function HistoryRow(props: {
  item: RunHistoryPage["items"][number];
  now: number;
  working: boolean;
  followingOther: boolean;
  onOpen: () => void;
  onExport: () => void;
  onStop: () => void;
}) {
  const t = useT();
  const { item, now, working } = props;
  const job = item.snapshot;
  const terminal = isTerminalStatus(job.status);
  return (
    <tr>
      <td>
        {job.project_id}
        <br />
        <small>{new Date(job.submitted_at_ms).toLocaleString(currentLocale())}</small>
      </td>
      <td>
        {t(algorithmLabels[item.algorithm] ?? item.algorithm)}
        <br />
        <small>{t(job.profile)}</small>
      </td>
      <td>
        {timeLimitText(t, item.time_limit_seconds)}
        <br />
        <small>{elapsedText(job, now)}</small>
      </td>
      <td>
        {t(job.status)}
        <br />
        <small>{t(stopReasonLabel(item.stop_reason, job.status, item.algorithm))}</small>
        {job.error && (
          <details>
            <summary>{t("Details")}</summary>
            {translateMessage(job.error)}
          </details>
        )}
      </td>
      <td>
        <div className="button-row">
          {(!terminal || job.result_available) && (
            <button
              type="button"
              disabled={working || !item.input_available || props.followingOther}
              title={item.input_available ? undefined : t(NO_INPUT_SNAPSHOT)}
              onClick={props.onOpen}
            >
              {terminal ? t("Open result") : t("Follow calculation")}
            </button>
          )}
          {job.result_available && (
            <button
              type="button"
              disabled={working}
              onClick={props.onExport}
            >
              {t("Export JSON")}
            </button>
          )}
          {!terminal && (
            <button
              type="button"
              disabled={working}
              onClick={props.onStop}
            >
              {t("Stop")}
            </button>
          )}
        </div>
        {!item.input_available && <small>{t("Input snapshot unavailable")}</small>}
      </td>
    </tr>
  );
}
