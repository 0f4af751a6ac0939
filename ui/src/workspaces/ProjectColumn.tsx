// The first sidebar column of every workspace: the project panel, the
// calculation history and the dataset card, wired to the workspace's
// project hook.
import type { AppTransport } from "../transport/transport";
import type { FamilyProject, JobSnapshot, ProjectFamily } from "../transport/records";
import { ProjectPanel } from "../components/projects";
import { CalculationHistoryDialog, type RestoredRun } from "../components/history";
import { DatasetCard } from "./rectangles/dataset";
import type { WorkspaceProject } from "./useProject";

export interface ProjectColumnProps<F extends ProjectFamily> {
  family: F;
  transport: AppTransport;
  workspace: WorkspaceProject<F>;
  job: JobSnapshot | null;
  /** A job runs or a command is in flight: the panel and the dataset card are disabled. */
  locked: boolean;
  /** A command is in flight: the history is disabled. */
  busy: boolean;
  /** The figure and noun of the dataset card ("parts", "boxes"). */
  count: number;
  noun: string;
  onSave: () => Promise<void>;
  onNew: (example: boolean) => void;
  onCopy: () => void;
  onImport: (project: FamilyProject[F]) => void;
  onEdit: (project: FamilyProject[F]) => void;
  onOpen: (id: string) => Promise<boolean>;
  onDelete: (id: string) => Promise<void>;
  onError: (message: string) => void;
  onRunOpen: (snapshot: JobSnapshot, run: RestoredRun<F>) => void;
  onDataset: () => void;
  onRandomFactory: () => void;
}

export function ProjectColumn<F extends ProjectFamily>(props: ProjectColumnProps<F>) {
  const { workspace } = props;
  return (
    <div className="column">
      <ProjectPanel
        family={props.family}
        transport={props.transport}
        project={workspace.project}
        projects={workspace.projects}
        disabled={props.locked}
        dirty={workspace.edit.dirty}
        naming={workspace.naming}
        history={workspace.history}
        onSave={props.onSave}
        onNew={props.onNew}
        onCopy={props.onCopy}
        onImport={(project) => {
          // The imported project replaces the one the shown messages were
          // about, and any failed import before it: both go.
          workspace.clearNotices();
          props.onImport(project);
        }}
        onEdit={props.onEdit}
        onOpen={props.onOpen}
        onDelete={props.onDelete}
        onError={props.onError}
        confirmDiscard={workspace.edit.confirmDiscard}
      />
      <CalculationHistoryDialog family={props.family} transport={props.transport} projectId={workspace.project.id} currentJob={props.job} disabled={props.busy} onOpen={props.onRunOpen} />
      <DatasetCard count={props.count} noun={props.noun} disabled={props.locked} onEdit={props.onDataset} onRandomFactory={props.onRandomFactory} />
    </div>
  );
}
