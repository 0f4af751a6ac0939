// The desktop transport: one method per native command. Each method sends the
// command name and its argument object through the bridge and returns the
// command's promise unchanged. Calculation ids that begin with "selected-"
// belong to the single-algorithm service, whatever the workspace.
import type { NativeBridge } from "./bridge";
import { findBridge } from "./bridge";
import { EventChannel } from "./channel";
import { isTerminalStatus } from "./records";
import { errorText } from "../platform/storage";
import type {
  GeometryImportReview,
  GeometryImportReviewRequest,
  HealthReport,
  IrregularNestingProject,
  IrregularSolveJobResult,
  JobEvent,
  JobSnapshot,
  NestingProjectWire,
  ProjectFamily,
  ProjectMetadataChange,
  ProjectPage,
  ProjectQuery,
  ProjectSummary,
  Remnant,
  RunContext,
  RunHistoryPage,
  RunQuery,
  SelectedRun,
  SelectedSolveRequest,
  SolveJobResult,
  SolveProfile,
  WasteOptimization,
} from "./records";
import type { BoxJobResult, BoxProjectDocument } from "./records";

export interface WatchHandlers {
  onSnapshot: (snapshot: JobSnapshot) => void;
  onEvent: (event: JobEvent) => void;
  /**
   * The progress channel is lost: the watch command failed (its promise
   * rejects too), or the native side closed the channel before the job
   * reached a terminal status. Not called after unsubscribing.
   */
  onError?: (message: string) => void;
}

/** The channel error of a watch whose channel closed while its job was still going. */
export const PROGRESS_CHANNEL_CLOSED = "Progress channel closed before the calculation finished";

export type Unsubscribe = () => void;

export const SELECTED_PREFIX = "selected-";

export function isSelectedJobId(id: string): boolean {
  return id.startsWith(SELECTED_PREFIX);
}

export class AppTransport {
  /** Shown as "Native" in the System card. */
  readonly kind = "native" as const;

  constructor(private readonly bridge: NativeBridge) {}

  /**
   * Sends the arguments as plain JSON values: a channel becomes the shell's
   * marker text, whatever way the bridge serialises what it is given.
   */
  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.bridge.invoke(command, JSON.parse(JSON.stringify(args)) as Record<string, unknown>) as Promise<T>;
  }

  private async watch(command: string, id: string, handlers: WatchHandlers): Promise<Unsubscribe> {
    let active = true;
    // The native side closes the channel after the job's terminal event, or
    // at once for a job that had ended before the watch: any other close
    // loses the progress. The answer may come after the close marker.
    let ended = false;
    let closedBeforeAnswer = false;
    const lost = (message: string) => {
      if (active) handlers.onError?.(message);
    };
    const channel = new EventChannel<JobEvent>(this.bridge);
    channel.onmessage = (event) => {
      if (isTerminalStatus(event?.status)) ended = true;
      if (active) handlers.onEvent(event);
    };
    let answered = false;
    channel.onclose = () => {
      if (ended) return;
      if (!answered) closedBeforeAnswer = true;
      else lost(PROGRESS_CHANNEL_CLOSED);
    };
    let snapshot: JobSnapshot;
    try {
      snapshot = await this.call<JobSnapshot>(command, { id, onEvent: channel });
    } catch (failure) {
      channel.dispose();
      lost(errorText(failure));
      throw failure;
    }
    answered = true;
    if (isTerminalStatus(snapshot.status)) ended = true;
    handlers.onSnapshot(snapshot);
    if (closedBeforeAnswer && !ended) lost(PROGRESS_CHANNEL_CLOSED);
    return () => {
      active = false;
    };
  }

  health = () => this.call<HealthReport>("health");
  projectPage = (family: ProjectFamily, query: ProjectQuery) => this.call<ProjectPage>("project_page", { family, query });
  projectMetadata = (family: ProjectFamily, id: string) => this.call<ProjectSummary>("project_metadata", { family, id });
  updateProjectMetadata = (family: ProjectFamily, id: string, change: ProjectMetadataChange) =>
    this.call<ProjectSummary>("update_project_metadata", { family, id, change });
  runHistory = (family: ProjectFamily, query: RunQuery) => this.call<RunHistoryPage>("run_history", { family, query });
  runContext = (family: ProjectFamily, id: string) => this.call<RunContext | null>("run_context", { family, id });
  deleteSavedProject = (family: ProjectFamily, id: string) => this.call<void>("delete_saved_project", { family, id });

  listProjects = () => this.call<NestingProjectWire[]>("list_projects");
  getProject = (id: string) => this.call<NestingProjectWire>("get_project", { id });
  saveProject = (project: NestingProjectWire) => this.call<NestingProjectWire>("save_project", { project });
  listRemnants = () => this.call<Remnant[]>("list_remnants");
  saveRemnant = (remnant: Remnant) => this.call<Remnant>("save_remnant", { remnant });
  submitJob = (
    projectId: string,
    profile: SolveProfile,
    seed: number,
    remnantIds: string[],
    wasteOptimization: WasteOptimization,
    timeLimitSeconds = 0,
  ) => this.call<JobSnapshot>("submit_job", { projectId, profile, seed, remnantIds, wasteOptimization, timeLimitSeconds });
  getJob = (id: string) => (isSelectedJobId(id) ? this.getSelectedJob(id) : this.call<JobSnapshot>("get_job", { id }));
  getResult = (id: string) => this.call<SolveJobResult>("get_result", { id });
  cancelJob = (id: string) => (isSelectedJobId(id) ? this.cancelSelectedJob(id) : this.call<JobSnapshot>("cancel_job", { id }));
  watchJob = (id: string, handlers: WatchHandlers) =>
    isSelectedJobId(id) ? this.watchSelectedJob(id, handlers) : this.watch("watch_job", id, handlers);
  reserveInventory = (id: string) => this.call<SolveJobResult>("reserve_inventory", { id });
  releaseInventory = (id: string) => this.call<SolveJobResult>("release_inventory", { id });

  listIrregularProjects = () => this.call<unknown[]>("list_irregular_projects");
  getIrregularProject = (id: string) => this.call<IrregularNestingProject>("get_irregular_project", { id });
  saveIrregularProject = (project: IrregularNestingProject) => this.call<IrregularNestingProject>("save_irregular_project", { project });
  reviewIrregularImport = (request: GeometryImportReviewRequest) => this.call<GeometryImportReview>("review_irregular_import", { request });
  generateIrregularRandomProject = (options: unknown) => this.call<IrregularNestingProject>("generate_irregular_random_project", { options });
  submitIrregularJob = (projectId: string, profile: SolveProfile, seed: number, timeLimitSeconds = 0) =>
    this.call<JobSnapshot>("submit_irregular_job", { projectId, profile, seed, timeLimitSeconds });
  getIrregularJob = (id: string) =>
    isSelectedJobId(id) ? this.getSelectedJob(id) : this.call<JobSnapshot>("get_irregular_job", { id });
  getIrregularResult = (id: string) => this.call<IrregularSolveJobResult>("get_irregular_result", { id });
  cancelIrregularJob = (id: string) =>
    isSelectedJobId(id) ? this.cancelSelectedJob(id) : this.call<JobSnapshot>("cancel_irregular_job", { id });
  watchIrregularJob = (id: string, handlers: WatchHandlers) =>
    isSelectedJobId(id) ? this.watchSelectedJob(id, handlers) : this.watch("watch_irregular_job", id, handlers);

  listBoxProjects = () => this.call<unknown[]>("list_box_projects");
  getBoxProject = (id: string) => this.call<BoxProjectDocument>("get_box_project", { id });
  saveBoxProject = (project: BoxProjectDocument) => this.call<BoxProjectDocument>("save_box_project", { project });
  listBoxJobs = (projectId: string) => this.call<JobSnapshot[]>("list_box_jobs", { projectId });
  generateBoxRandomProject = (options: unknown) => this.call<BoxProjectDocument>("generate_box_random_project", { options });
  submitBoxJob = (projectId: string, profile: SolveProfile, seed: number, comparePackingSolver = false, timeLimitSeconds = 0) =>
    this.call<JobSnapshot>("submit_box_job", { projectId, profile, seed, comparePackingSolver, timeLimitSeconds });
  getBoxJob = (id: string) => (isSelectedJobId(id) ? this.getSelectedJob(id) : this.call<JobSnapshot>("get_box_job", { id }));
  getBoxResult = (id: string) => this.call<BoxJobResult>("get_box_result", { id });
  cancelBoxJob = (id: string) =>
    isSelectedJobId(id) ? this.cancelSelectedJob(id) : this.call<JobSnapshot>("cancel_box_job", { id });
  watchBoxJob = (id: string, handlers: WatchHandlers) =>
    isSelectedJobId(id) ? this.watchSelectedJob(id, handlers) : this.watch("watch_box_job", id, handlers);
  exportBoxSvg = (id: string, algorithm: string) => this.call<string>("export_box_svg", { id, algorithm });

  submitSelectedJob = (request: SelectedSolveRequest) => this.call<JobSnapshot>("submit_selected_job", { request });
  getSelectedJob = (id: string) => this.call<JobSnapshot>("get_selected_job", { id });
  getSelectedResult = (id: string) => this.call<SelectedRun>("get_selected_result", { id });
  listSelectedJobs = (family: ProjectFamily, projectId: string) =>
    this.call<JobSnapshot[]>("list_selected_jobs", { family, projectId });
  cancelSelectedJob = (id: string) => this.call<JobSnapshot>("cancel_selected_job", { id });
  watchSelectedJob = (id: string, handlers: WatchHandlers) => this.watch("watch_selected_job", id, handlers);
  exportSelectedSvg = (id: string) => this.call<string>("export_selected_svg", { id });
}

/** Makes the transport over the shell's bridge; fails outside the desktop shell. */
export function createDesktopTransport(scope: unknown = globalThis): AppTransport {
  const bridge = findBridge(scope);
  if (!bridge) throw new Error("The desktop bridge is not available");
  return new AppTransport(bridge);
}
