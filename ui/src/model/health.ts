// The health state each workspace polls: connection, worker counts,
// PackingSolver availability and whether the store can only read, changed
// only when an answer changes something.
import type { HealthReport } from "../transport/records";

export type Connection = "connecting" | "online" | "offline";

export interface ServiceHealth {
  connection: Connection;
  workerCount: number;
  irregularWorkerCount: number;
  packingSolverAvailable: boolean;
  rectanglePackingSolverAvailable: boolean;
  boxPackingSolverAvailable: boolean;
  /** The native side's store can only read: nothing can be saved. */
  readOnly: boolean;
  recoveryCount: number;
}

export const initialHealth: ServiceHealth = {
  connection: "connecting",
  workerCount: 0,
  irregularWorkerCount: 0,
  packingSolverAvailable: false,
  rectanglePackingSolverAvailable: false,
  boxPackingSolverAvailable: false,
  readOnly: false,
  recoveryCount: 0,
};

export const HEALTH_INTERVAL_ONLINE_MS = 3000;
export const HEALTH_INTERVAL_OFFLINE_MS = 500;

export function healthAfterReply(state: ServiceHealth, reply: HealthReport): ServiceHealth {
  const next: ServiceHealth = {
    connection: "online",
    workerCount: reply.solver_workers ?? 0,
    irregularWorkerCount: reply.irregular_solver_workers ?? reply.solver_workers ?? 0,
    packingSolverAvailable: reply.packing_solver_irregular_available === true,
    rectanglePackingSolverAvailable: reply.packing_solver_rectangle_available === true,
    boxPackingSolverAvailable: reply.packing_solver_box_available === true,
    readOnly: reply.read_only === true,
    recoveryCount: state.recoveryCount + (state.connection === "offline" ? 1 : 0),
  };
  return sameHealth(state, next) ? state : next;
}

export function healthAfterFailure(state: ServiceHealth): ServiceHealth {
  return state.connection === "offline" ? state : { ...state, connection: "offline" };
}

function sameHealth(a: ServiceHealth, b: ServiceHealth): boolean {
  return (Object.keys(a) as (keyof ServiceHealth)[]).every((key) => a[key] === b[key]);
}

export interface HealthPoll {
  stop: () => void;
}

/**
 * Polls health: one call at once, never two at a time, the next 3000 ms after
 * a success and 500 ms after a failure; the window's "online" event calls at
 * once. Stopping drops the timer, the listener and answers still in flight.
 */
export function startHealthPoll(
  call: () => Promise<HealthReport>,
  onChange: (update: (state: ServiceHealth) => ServiceHealth) => void,
  events: Pick<Window, "addEventListener" | "removeEventListener"> | null = typeof window !== "undefined" ? window : null,
): HealthPoll {
  let stopped = false;
  let inFlight = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const schedule = (delay: number) => {
    if (stopped) return;
    timer = setTimeout(run, delay);
  };
  const run = () => {
    timer = null;
    if (stopped || inFlight) return;
    inFlight = true;
    call().then(
      (reply) => {
        inFlight = false;
        if (stopped) return;
        onChange((state) => healthAfterReply(state, reply));
        schedule(HEALTH_INTERVAL_ONLINE_MS);
      },
      () => {
        inFlight = false;
        if (stopped) return;
        onChange(healthAfterFailure);
        schedule(HEALTH_INTERVAL_OFFLINE_MS);
      },
    );
  };
  const onOnline = () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    run();
  };
  events?.addEventListener("online", onOnline);
  run();
  return {
    stop: () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      events?.removeEventListener("online", onOnline);
    },
  };
}
