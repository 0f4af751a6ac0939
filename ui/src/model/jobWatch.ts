// Following one calculation: the watch reply (a snapshot), the channel's
// events and the final get_job reply travel separately and may arrive in any
// order. These rules merge them so that the shown job never moves back: a
// late "queued" or "running" snapshot of a job that has already ended is
// ignored, and so is a snapshot taken before a job shown as started had
// started (the watch's reply can arrive after the job's first events).
import type { AppTransport, Unsubscribe } from "../transport/transport";
import type { JobEvent, JobSnapshot } from "../transport/records";
import { isTerminalStatus } from "../transport/records";
import { errorText } from "../platform/storage";

/** The snapshot to show after `incoming` arrives while `current` is shown. */
export function acceptSnapshot(current: JobSnapshot | null, incoming: JobSnapshot): JobSnapshot {
  if (current && current.id === incoming.id) {
    if (isTerminalStatus(current.status) && !isTerminalStatus(incoming.status)) return current;
    if (current.started_at_ms != null && incoming.started_at_ms == null) return current;
  }
  return incoming;
}

/**
 * Merges a progress event into the shown job (status and counters). A job
 * shown from a snapshot taken while it was queued learns its start time from
 * the event that says it started (published as it starts), so its elapsed
 * time counts from then instead of staying unknown until the next snapshot.
 */
export function applyJobEvent(current: JobSnapshot | null, event: JobEvent): JobSnapshot | null {
  if (!current || current.id !== event.job_id) return current;
  if (isTerminalStatus(current.status)) return current;
  const started = current.started_at_ms ?? (event.kind === "started" && event.timestamp_ms !== undefined ? event.timestamp_ms : null);
  return {
    ...current,
    status: event.status,
    started_at_ms: started,
    decoder_evaluations: event.decoder_evaluations,
    feasible_evaluations: event.feasible_evaluations,
    activity: event.activity ?? current.activity,
  };
}

export interface JobFollowerCallbacks {
  /** Every snapshot or merged event, already passed through the rules above. */
  onJob: (update: (current: JobSnapshot | null) => JobSnapshot | null) => void;
  /** Called once per job with its terminal snapshot. */
  onTerminal: (snapshot: JobSnapshot) => void;
  onError: (message: string) => void;
  /**
   * The progress channel was lost while the job was followed: it closed
   * before the job ended, or, with polling, the watch could not be made. The
   * polls (when there are any) carry on.
   */
  onChannelLost?: (message: string) => void;
}

export interface FollowOptions {
  /** Also polls the job at this interval (milliseconds). */
  pollMs?: number;
}

export interface JobFollower {
  readonly jobId: string;
  stop: () => void;
}

/**
 * Watches a job: the reply and every event update the shown job; a terminal
 * event fetches the job once more and hands the terminal snapshot on, once.
 */
export function followJob(
  transport: Pick<AppTransport, "watchJob" | "getJob">,
  jobId: string,
  callbacks: JobFollowerCallbacks,
  options: FollowOptions = {},
): JobFollower {
  let stopped = false;
  let finalised = false;
  let unsubscribe: Unsubscribe | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let polling = false;
  const pollMs = options.pollMs;

  const finalise = (snapshot: JobSnapshot) => {
    if (stopped || finalised || snapshot.id !== jobId || !isTerminalStatus(snapshot.status)) return;
    finalised = true;
    callbacks.onJob((current) => acceptSnapshot(current, snapshot));
    callbacks.onTerminal(snapshot);
    stop();
  };

  const stop = () => {
    stopped = true;
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
    if (unsubscribe) {
      unsubscribe();
      unsubscribe = null;
    }
  };

  // Set once the watch is made; before that a failure is the rejection's.
  let subscribed = false;
  transport
    .watchJob(jobId, {
      onSnapshot: (snapshot) => {
        subscribed = true;
        if (stopped) return;
        callbacks.onJob((current) => acceptSnapshot(current, snapshot));
        if (isTerminalStatus(snapshot.status)) finalise(snapshot);
      },
      onEvent: (event) => {
        if (stopped || event.job_id !== jobId) return;
        callbacks.onJob((current) => applyJobEvent(current, event));
        if (isTerminalStatus(event.status)) {
          transport.getJob(event.job_id).then(
            (snapshot) => finalise(snapshot),
            (error) => {
              if (!stopped) callbacks.onError(errorText(error));
            },
          );
        }
      },
      onError: (message) => {
        if (!stopped && (subscribed || pollMs !== undefined)) callbacks.onChannelLost?.(message);
      },
    })
    .then(
      (handle) => {
        if (stopped) handle();
        else unsubscribe = handle;
      },
      (error) => {
        // With polling, a subscription that cannot be made is left to the polls.
        if (!stopped && pollMs === undefined) callbacks.onError(errorText(error));
      },
    );

  // Polling beside the watch: at once, then every `pollMs`, with at most one
  // poll in flight; a failed poll is left to the next tick.
  const poll = () => {
    if (stopped || polling) return;
    polling = true;
    transport.getJob(jobId).then(
      (snapshot) => {
        polling = false;
        if (stopped) return;
        callbacks.onJob((current) => acceptSnapshot(current, snapshot));
        finalise(snapshot);
      },
      () => {
        polling = false;
      },
    );
  };
  if (pollMs !== undefined) {
    poll();
    if (!stopped) timer = setInterval(poll, pollMs);
  }

  return {
    jobId,
    stop,
  };
}
