// Calculation controls and their read-outs: algorithm select, time limit,
// progress panel, run-settings summary and the localised error view.
import { useEffect, useState } from "react";
import { useLanguage, useT } from "../i18n/language";
import { currentLanguage, translateMessage } from "../i18n/i18n";
import {
  algorithmLabels,
  offeredAlgorithms,
  readTimeLimit,
  stopReasonLabel,
  writeTimeLimit,
  MAX_TIME_LIMIT,
  clampTimeLimit,
} from "../model/calculation";
import { NumberInput, typedNumber } from "./NumberInput";
import { formatCount, formatElapsed, formatSeconds } from "../model/format";
import type { Connection } from "../model/health";
import type { JobActivity, JobSnapshot, ProjectFamily, RunHistoryItem } from "../transport/records";
import { isTerminalStatus } from "../transport/records";
import type { AppTransport } from "../transport/transport";

export function LocalizedErrorView({ message }: { message: string }) {
  const t = useT();
  useLanguage();
  const translated = translateMessage(message);
  if (currentLanguage() === "en" || translated !== message) return <span className="error-text">{translated}</span>;
  return (
    <span className="error-text">
      {t("The requested operation could not be completed.")}
      <details>
        <summary>{t("Technical details (original message)")}</summary>
        <span lang="en">{message}</span>
      </details>
    </span>
  );
}

export function AlgorithmSelect(props: {
  family: ProjectFamily;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
  packingSolverAvailable: boolean;
  refinedAvailable?: boolean;
  refinedUnavailableReason?: string;
  /** Values a family offers beyond Refined and PackingSolver. */
  extra?: readonly string[];
}) {
  const t = useT();
  const refinedAvailable = props.refinedAvailable ?? true;
  const unavailable = (value: string) => (value === "packing_solver" && !props.packingSolverAvailable) || (value === "refined" && !refinedAvailable);
  const help =
    props.value !== "packing_solver"
      ? null
      : props.family === "boxes"
        ? `${t("Native cost/count optimization.")} ${t("Entrance space is measured, not optimized by the native engine.")}`
        : props.family === "polygons"
          ? t("Native nesting optimizes sheet count and offcuts.")
          : t("Native search optimizes cost; single-stock jobs also optimize offcuts.");
  return (
    <label className="field">
      <span>{t("Algorithm")}</span>
      <select
        value={props.value}
        disabled={props.disabled}
        onChange={(event) => {
          if (!unavailable(event.target.value)) props.onChange(event.target.value);
        }}
      >
        {offeredAlgorithms(props.value, props.extra).map((value) => (
          <option key={value} value={value} disabled={unavailable(value)}>
            {t(algorithmLabels[value] ?? value)}
            {unavailable(value) ? t(" · unavailable") : ""}
          </option>
        ))}
      </select>
      {!refinedAvailable && props.refinedUnavailableReason && <small className="help">{t(props.refinedUnavailableReason)}</small>}
      {help && <small className="help">{help}</small>}
    </label>
  );
}

/** The stored time limit of (family, algorithm) with its setter. */
export function useStoredTimeLimit(family: ProjectFamily, algorithm: string): [number, (value: unknown) => number] {
  const key = `${family}:${algorithm}`;
  const [values, setValues] = useState<Record<string, number>>({});
  const value = values[key] ?? readTimeLimit(family, algorithm);
  const set = (next: unknown) => {
    const stored = writeTimeLimit(family, algorithm, next);
    setValues((current) => ({ ...current, [key]: stored }));
    return stored;
  };
  return [value, set];
}

/** While typing, a number is stored clamped; the field keeps the typed text until it is committed. */
const typedTimeLimit = (text: string) => {
  const number = typedNumber(text);
  return number === null ? null : clampTimeLimit(number);
};

export function TimeLimitField(props: { value: number; onChange: (value: unknown) => void; disabled: boolean }) {
  const t = useT();
  return (
    <label className="field">
      <span>{t("Time limit (seconds)")}</span>
      <NumberInput min={0} max={MAX_TIME_LIMIT} step={1} value={props.value} disabled={props.disabled} commit={clampTimeLimit} live={typedTimeLimit} unreadable="commit" onChange={props.onChange} />
      <small className="help">
        {t("0 = profile budget. A positive value limits the entire solve. Stop keeps the best valid result. A proven optimum may finish earlier.")}
      </small>
    </label>
  );
}

/** The lines that show a running calculation's work under way, as text keys with their arguments. */
export function activityLines(activity: JobActivity | undefined): { key: string; args: string[] }[] {
  if (!activity) return [];
  const lines: { key: string; args: string[] }[] = [];
  if (activity.native_searches_done + activity.native_searches_running > 0)
    lines.push({ key: "Native searches: {0} done, {1} under way", args: [formatCount(activity.native_searches_done), formatCount(activity.native_searches_running)] });
  if (activity.contact_decode === "running")
    lines.push({ key: "Contact decode: {0} of {1} parts placed", args: [formatCount(activity.contact_parts_placed), formatCount(activity.contact_parts)] });
  else if (activity.contact_decode === "finished") lines.push({ key: "Contact decode: finished", args: [] });
  else if (activity.contact_decode === "stopped") lines.push({ key: "Contact decode: stopped", args: [] });
  return lines;
}

export function ProgressPanel(props: { job: JobSnapshot | null; submittingAt: number | null; algorithm: string; connection: Connection }) {
  const t = useT();
  const shown = props.submittingAt !== null || (props.job !== null && !isTerminalStatus(props.job.status));
  const now = useClock(shown, `${props.job?.id ?? ""}|${props.submittingAt ?? ""}`);
  // The title is announced through a status region that stays mounted while
  // no calculation runs, so that its first words are not lost in a region
  // that appears together with them.
  const announcer = (text: string) => (
    <div className="visually-hidden" role="status">
      {text}
    </div>
  );
  if (!shown) return <>{announcer("")}</>;
  const described = props.submittingAt === null ? props.job : null;
  const status = described?.status;
  const title = !described ? "Preparing optimization…" : status === "queued" ? "Waiting for an available solver…" : status === "cancel_requested" ? "Stopping safely…" : "Optimization in progress";
  const line =
    props.connection !== "online"
      ? "Connection interrupted. Waiting for confirmed solver status; elapsed time is not a progress estimate."
      : !described
        ? "Saving the order and submitting the calculation."
        : status === "queued"
          ? "The calculation will start automatically when a worker is free."
          : status === "cancel_requested"
            ? "Waiting for the solver to confirm cancellation."
            : "The solver is searching. The result will appear automatically.";
  const start = props.submittingAt ?? props.job?.submitted_at_ms ?? now;
  const countLine = described ? countsText(described) : null;
  return (
    <>
      {announcer(t(title))}
      <section className="progress-panel" aria-label={t("Calculation progress")}>
        <p className="eyebrow">{props.algorithm}</p>
        <h2>{t(title)}</h2>
        <p>{t(line)}</p>
        {described && countLine && <p>{t(countLine, counts(described))}</p>}
        {described &&
          !isTerminalStatus(described.status) &&
          activityLines(described.activity).map((line) => (
            <p key={line.key} className="activity">
              {t(line.key, line.args)}
            </p>
          ))}
        <p className="elapsed">
          {t("Elapsed since submission")} <strong>{formatElapsed(start, now)}</strong>
        </p>
        <div className="progress-bar" aria-hidden="true">
          <span />
        </div>
      </section>
    </>
  );
}

/**
 * The progress counts of a job as a text key, or null when none is shown. A
 * running job that has counted nothing yet says "running" instead of a count:
 * a PackingSolver run counts only the solutions its executable reports, and
 * until the first one (as for any solver before its first report) there is no
 * figure to show. The count itself carries this, in the snapshot and in every
 * event alike, so the polls and the watch never disagree about it.
 */
function countsText(job: Pick<JobSnapshot, "status" | "decoder_evaluations">): string | null {
  if (job.decoder_evaluations > 0) return "Evaluations: {0} · Feasible: {1}";
  return job.status === "running" ? "Evaluations: running" : null;
}

function counts(job: JobSnapshot): string[] {
  return [formatCount(job.decoder_evaluations), formatCount(job.feasible_evaluations)];
}

export function timeLimitText(t: (key: string) => string, limit: number | null): string {
  if (limit === null || limit === undefined) return t("Not recorded");
  if (limit === 0) return t("No clock limit");
  return `${limit} s`;
}

export function elapsedText(job: JobSnapshot, now: number): string {
  if (job.started_at_ms === null || job.started_at_ms === undefined) return "—";
  // The page's clock is read again only after the render that first shows a
  // job, so that render can see a time from before the job started.
  return formatSeconds(Math.max(0, (job.finished_at_ms ?? now) - job.started_at_ms));
}

/** The current time, read again every second while `ticking`, and at once whenever `key` changes. */
export function useClock(ticking: boolean, key: string): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!ticking) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking, key]);
  return now;
}

export function RunSettingsSummary(props: { family: ProjectFamily; transport: Pick<AppTransport, "runHistory">; job: JobSnapshot | null }) {
  const t = useT();
  // The history row with the job state it was read for: the row of a job
  // that has just ended is read again, and until it comes the row read
  // while the job ran (which has no stop reason yet) must not give the
  // reason of the ended job.
  const [fetched, setFetched] = useState<{ key: string; jobId: string; item: RunHistoryItem | null }>({ key: "", jobId: "", item: null });
  const { job, family, transport } = props;
  const key = job ? `${job.id}|${job.status}|${job.finished_at_ms}` : "";
  useEffect(() => {
    if (!job) return;
    let current = true;
    transport.runHistory(family, { job_id: job.id, limit: 1 }).then(
      (page) => {
        if (current) setFetched({ key, jobId: job.id, item: page.items[0] ?? null });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [key, family, transport]);
  // While the job runs its elapsed time keeps counting; once it has ended
  // the time is the job's own (finished − started).
  const now = useClock(job !== null && !isTerminalStatus(job.status), key);
  const item = job && fetched.jobId === job.id ? fetched.item : null;
  if (!job || !item) return null;
  const reasonKnown = fetched.key === key || !isTerminalStatus(job.status);
  return (
    <section className="run-settings" aria-label={t("Calculation settings")}>
      <span>
        {t(algorithmLabels[item.algorithm] ?? item.algorithm)} · {t(job.profile)}
      </span>
      <span>
        {t("Time limit")}: {timeLimitText(t, item.time_limit_seconds)}
      </span>
      <span>
        {t("Elapsed")}: {elapsedText(job, now)}
      </span>
      {reasonKnown && <span>{t(stopReasonLabel(item.stop_reason, job.status, item.algorithm))}</span>}
    </section>
  );
}
