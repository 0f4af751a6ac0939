// The whole interface against a scripted native side, for the app-level
// tests: a clean local storage with the agreement accepted, the fake bridge
// installed as the desktop bridge, and a root element to render into.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { AGREEMENT_KEY } from "../shell/AgreementGate";
import { setLanguage } from "../i18n/i18n";
import type { FakeBridge, FakeHandler } from "../transport/fakeBridge";
import type { JobSnapshot } from "../transport/records";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface MountedApp {
  container: HTMLDivElement;
  root: Root;
}

export function mountApp(bridge: FakeBridge): MountedApp {
  window.localStorage.clear();
  window.localStorage.setItem(AGREEMENT_KEY, "accepted");
  (window as unknown as Record<string, unknown>).__VELTRIX_IPC__ = bridge;
  const container = document.createElement("div");
  container.id = "root";
  document.body.appendChild(container);
  return { container, root: createRoot(container) };
}

export function unmountApp(app: MountedApp): void {
  act(() => app.root.unmount());
  app.container.remove();
  setLanguage("en");
}

/** Lets pending promises and effects run for a few turns of the event loop. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

/**
 * The bridge answers every app-level test starts from: a healthy service, no
 * stored projects or remnants, no project metadata yet, and renames that
 * answer what was asked. A test spreads them and adds or replaces its own.
 */
export function startingAnswers(): Record<string, FakeHandler> {
  return {
    health: () => ({ status: "ok", solver_workers: 2, box_solver_workers: 1 }),
    project_page: () => ({ items: [], total: 0 }),
    list_remnants: () => [],
    project_metadata: (args) => Promise.reject(`project not found: ${String(args.id)}`),
    update_project_metadata: (args) => ({ id: args.id, name: (args.change as { name: string }).name, updated_at_ms: 1, part_count: 1, type_count: 1, archived: false }),
  };
}

/** A job snapshot of a run submitted and started at one instant, finished when completed; `fields` replace the rest. */
export function jobSnapshot(fields: Pick<JobSnapshot, "id" | "project_id" | "status"> & Partial<JobSnapshot>): JobSnapshot {
  return {
    profile: "quick",
    seed: 2026,
    submitted_at_ms: 1_700_000_000_000,
    started_at_ms: 1_700_000_000_000,
    finished_at_ms: fields.status === "completed" ? 1_700_000_001_000 : null,
    decoder_evaluations: 77,
    feasible_evaluations: 5,
    result_available: fields.status === "completed",
    error: null,
    ...fields,
  };
}
