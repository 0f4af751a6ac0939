// The project of a workspace: the edited project and the saved ones, its
// name, unsaved-changes state and edit history, the first load from the
// store (retried while it fails), saving with the family's check and the
// overwrite confirmation, opening and deleting saved projects. A family
// supplies how its projects are fetched, stored, normalised and checked; the
// same hook serves the rectangle, polygon and box workspaces.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AppTransport } from "../transport/transport";
import type { FamilyProject, ProjectFamily } from "../transport/records";
import type { Connection } from "../model/health";
import { projectExists, useEditHistory, useEditState, useProjectNaming, type EditHistoryHandle, type EditState, type ProjectNaming } from "../components/editing";
import { commitNumberEntries } from "../components/NumberInput";
import { newProject } from "../model/projects";
import { isNetworkError } from "../model/format";
import { errorText } from "../platform/storage";
import type { Calculation } from "./useCalculation";
import type { Notices } from "./useNotices";

/** How a family's projects reach the store and what a project must pass before it is saved. */
export interface ProjectAccess<F extends ProjectFamily> {
  family: F;
  fetch: (id: string) => Promise<FamilyProject[F]>;
  store: (project: FamilyProject[F]) => Promise<FamilyProject[F]>;
  normalize: (project: FamilyProject[F]) => FamilyProject[F];
  /** The first problem that blocks saving, or null. */
  check: (project: FamilyProject[F]) => string | null;
  savedNotice: (id: string) => string;
  /** Combines the saved project with what the store gave back (for instance to keep unchanged rows as they were). */
  merge?: (saved: FamilyProject[F], stored: FamilyProject[F]) => FamilyProject[F];
}

export const SAVE_CANCELLED = "Save cancelled; the existing project was kept.";
export const RETRY_LOAD_MS = 750;

export interface WorkspaceProject<F extends ProjectFamily> {
  project: FamilyProject[F];
  /** The newest project, also before the render that shows it. */
  latest: () => FamilyProject[F];
  projects: readonly FamilyProject[F][];
  loaded: boolean;
  naming: ProjectNaming;
  edit: EditState<FamilyProject[F]>;
  history: EditHistoryHandle;
  /** Makes `next` the edited project and drops the shown run (the order view shows unless `keepView`). */
  apply: (next: FamilyProject[F], keepView?: boolean) => void;
  /** Applies `next` as a new draft (not yet saved). */
  startDraft: (next: FamilyProject[F]) => void;
  /** Checks and stores `source` (the edited project by default); the stored project becomes the edited one. */
  save: (source?: FamilyProject[F]) => Promise<FamilyProject[F]>;
  /** Opens a saved project after the discard confirmation; null when declined or failed (the failure is shown). */
  open: (id: string) => Promise<FamilyProject[F] | null>;
  remove: (id: string) => Promise<void>;
  /** Clears the workspace's notice and error (a project replaced by an import keeps no message of the one before). */
  clearNotices: () => void;
}

export function useProject<F extends ProjectFamily>(options: {
  access: ProjectAccess<F>;
  transport: AppTransport;
  connection: Connection;
  notices: Notices;
  run: Pick<Calculation<unknown, unknown>, "reset" | "projectChanged">;
  initial: () => FamilyProject[F];
  /** Loaded with the first project; its answer is applied when the project's is. */
  alsoLoad?: () => Promise<() => void>;
  /** Called with every project that becomes the edited one through `apply`. */
  onApply?: (project: FamilyProject[F]) => void;
  /** Unsaved changes the project record does not show (such as an edited document text). */
  extraDirty?: boolean;
}): WorkspaceProject<F> {
  const { access, transport, notices, run } = options;
  const family = access.family;
  const [project, setProject] = useState<FamilyProject[F]>(options.initial);
  const ref = useRef(project);
  ref.current = project;
  const [projects, setProjects] = useState<FamilyProject[F][]>([]);
  const [loaded, setLoaded] = useState(false);

  // Counts the times another project becomes the edited one: every such
  // change passes through the edit state's markLoaded, startDraft or
  // markPristine. An id change without it is an edit of the project's id,
  // which keeps the project's name.
  const [opened, setOpened] = useState(0);
  const naming = useProjectNaming(transport, family, project.id, opened);
  const exists = useCallback((id: string) => projectExists(transport, family, id), [transport, family]);
  const tracked = useEditState(project, projects, naming.dirty || options.extraDirty === true, exists);
  const countOpened = () => setOpened((count) => count + 1);
  const edit: EditState<FamilyProject[F]> = {
    ...tracked,
    markLoaded: (loaded) => {
      countOpened();
      tracked.markLoaded(loaded);
    },
    startDraft: () => {
      countOpened();
      tracked.startDraft();
    },
    markPristine: (pristine) => {
      countOpened();
      tracked.markPristine(pristine);
    },
  };

  const { reset, projectChanged } = run;
  const onApply = useRef(options.onApply);
  onApply.current = options.onApply;
  const apply = useCallback(
    (next: FamilyProject[F], keepView = false) => {
      ref.current = next;
      reset(keepView);
      setProject(next);
      onApply.current?.(next);
    },
    [reset],
  );
  const history = useEditHistory(project, apply);

  // Loading a stored project is not an edit: the edit history starts afresh
  // at it, so undo cannot bring back what was shown before, even when that had
  // the same id (a saved example keeps the id of the example shown at start).
  const load = (stored: FamilyProject[F]) => {
    edit.markLoaded(stored);
    history.restart(stored);
    apply(stored);
  };

  useProjectChangeNotice(project, projectChanged);
  useFirstLoad({
    access,
    transport,
    connection: options.connection,
    loaded,
    setLoaded,
    setProjects,
    load,
    edit,
    setError: notices.setError,
    alsoLoad: options.alsoLoad,
  });

  const startDraft = useCallback(
    (next: FamilyProject[F]) => {
      edit.startDraft();
      apply(next);
    },
    [edit, apply],
  );

  const save = useCallback(
    async (source?: FamilyProject[F]): Promise<FamilyProject[F]> => {
      // What is saved is what the fields show, also for an entry not yet committed.
      commitNumberEntries();
      const candidate = source ?? ref.current;
      const problem = access.check(candidate) ?? naming.problem(candidate.id);
      if (problem) throw new Error(problem);
      if (!(await edit.confirmOverwrite(candidate.id))) throw new Error(SAVE_CANCELLED);
      const answer = access.normalize(await access.store(candidate));
      const stored = access.merge ? access.merge(candidate, answer) : answer;
      await naming.save(stored.id);
      edit.markLoaded(stored);
      setProjects((list) => [stored, ...list.filter((entry) => entry.id !== stored.id)]);
      ref.current = stored;
      setProject(stored);
      notices.setNotice(access.savedNotice(stored.id));
      return stored;
    },
    [access, edit, naming, notices],
  );

  const open = useCallback(
    async (id: string): Promise<FamilyProject[F] | null> => {
      if (!edit.confirmDiscard()) return null;
      notices.setBusy(true);
      notices.setError(null);
      try {
        const stored = access.normalize(await access.fetch(id));
        setProjects([stored]);
        load(stored);
        return stored;
      } catch (failure) {
        notices.setError(errorText(failure));
        return null;
      } finally {
        notices.setBusy(false);
      }
    },
    [access, edit, load, notices],
  );

  const remove = useCallback(
    async (id: string) => {
      await transport.deleteSavedProject(family, id);
      setProjects((list) => list.filter((entry) => entry.id !== id));
      if (id === ref.current.id) {
        const fresh = newProject(family, false);
        edit.markPristine(fresh);
        notices.setError(null);
        apply(fresh);
      }
      notices.setNotice(`Project ${id} deleted`);
    },
    [transport, family, edit, apply, notices],
  );

  const latest = useCallback(() => ref.current, []);

  return { project, latest, projects, loaded, naming, edit, history, apply, startDraft, save, open, remove, clearNotices: notices.clear };
}

// Any change of the project after the first drops a single-algorithm result
// shown for an older one.
function useProjectChangeNotice<P>(project: P, projectChanged: () => void): void {
  const firstProject = useRef(true);
  useEffect(() => {
    if (firstProject.current) {
      firstProject.current = false;
      return;
    }
    projectChanged();
  }, [project, projectChanged]);
}

// The first load from the store, retried while it fails: the newest saved
// project (applied unless the edits are unsaved) and what the family loads
// with it.
function useFirstLoad<F extends ProjectFamily>(options: {
  access: ProjectAccess<F>;
  transport: AppTransport;
  connection: Connection;
  loaded: boolean;
  setLoaded: (loaded: boolean) => void;
  setProjects: (projects: FamilyProject[F][]) => void;
  /** Makes a stored project the edited one. */
  load: (stored: FamilyProject[F]) => void;
  edit: EditState<FamilyProject[F]>;
  setError: Notices["setError"];
  alsoLoad?: () => Promise<() => void>;
}): void {
  const { access, transport, connection, loaded, setLoaded, setProjects, setError } = options;
  const family = access.family;
  const alsoLoad = useRef(options.alsoLoad);
  alsoLoad.current = options.alsoLoad;
  const editRef = useRef(options.edit);
  editRef.current = options.edit;
  const loadStored = useRef(options.load);
  loadStored.current = options.load;
  useEffect(() => {
    if (connection !== "online" || loaded) return;
    let live = true;
    let retry: ReturnType<typeof setTimeout> | null = null;
    const load = async () => {
      try {
        const [stored, applyExtra] = await Promise.all([
          transport.projectPage(family, { limit: 1 }).then((page) => (page.items[0] ? access.fetch(page.items[0].id) : null)),
          alsoLoad.current ? alsoLoad.current() : Promise.resolve(() => {}),
        ]);
        if (!live) return;
        const normalized = stored ? access.normalize(stored) : null;
        setProjects(normalized ? [normalized] : []);
        applyExtra();
        // The edit state is read when the answer arrives, not when the load starts.
        if (normalized && !editRef.current.hasUnsavedChanges()) loadStored.current(normalized);
        setLoaded(true);
        setError((current) => (isNetworkError(current) ? null : current));
      } catch (failure) {
        if (!live) return;
        const message = errorText(failure);
        if (!isNetworkError(message)) setError(message);
        retry = setTimeout(() => void load(), RETRY_LOAD_MS);
      }
    };
    void load();
    return () => {
      live = false;
      if (retry) clearTimeout(retry);
    };
  }, [connection, loaded, transport, family, access, setError, setLoaded, setProjects]);
}
