// Workspace editing state shared by the three workspaces: project naming,
// edit history, unsaved-changes state and recovery drafts.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppTransport } from "../transport/transport";
import type { FamilyProject, ProjectFamily } from "../transport/records";
import { createHistory, jsonText, projectIsDirty, recordEdit, redoEdit, undoEdit, type EditHistory } from "../model/history";
import { readProjectDocument } from "../model/documents";
import { DRAFT_UNREADABLE, DRAFT_WRITE_FAILED, discardDraft, readDraft, syncDraft, type DraftRecord } from "../model/drafts";
import { errorText } from "../platform/storage";
import { translate } from "../i18n/i18n";
import { useT } from "../i18n/language";
import { currentLocale, translateMessage } from "../i18n/i18n";
import { obeysNameRule } from "../model/projectCheck";

type Project = { id: string };

/** True when the family stores a project with this id. */
export async function projectExists(transport: Pick<AppTransport, "projectMetadata">, family: ProjectFamily, id: string): Promise<boolean> {
  try {
    await transport.projectMetadata(family, id);
    return true;
  } catch (error) {
    if (errorText(error) === `project not found: ${id}`) return false;
    throw error;
  }
}

export interface ProjectNaming {
  name: string;
  dirty: boolean;
  /**
   * True when the store holds a project with the current id, as the read of
   * its name when it came in, or the last save of its name, showed.
   */
  stored: boolean;
  setName: (name: string) => void;
  restoreName: (id: string, name: string) => void;
  /** The message the store would refuse the name with when saved for this id, or null. */
  problem: (id: string) => string | null;
  save: (id: string) => Promise<void>;
}

export const PROJECT_NAME_RULE = "Project name must contain 1–120 printable characters";

// The name a save stores: the trimmed name, or the id when nothing is left.
const storedName = (name: string, id: string) => {
  const trimmed = name.trim();
  return trimmed === "" ? id : trimmed;
};

/**
 * The name of the edited project. `opened` counts the times another project
 * became the edited one (loaded, opened, saved, started as a draft); it
 * tells such a change of project from an edit of the current project's id.
 * When another project with another id comes in, the name starts afresh (a
 * pending restore, or empty) and the name stored for that id is read. An id
 * typed into the current project keeps the name the field shows, typed or
 * read, and reads nothing: the name belongs to the project being edited,
 * and a save stores it under the new id.
 */
export function useProjectNaming(
  transport: Pick<AppTransport, "projectMetadata" | "updateProjectMetadata">,
  family: ProjectFamily,
  projectId: string,
  opened: number,
): ProjectNaming {
  const [name, setNameState] = useState("");
  const [savedName, setSavedName] = useState("");
  const [storedId, setStoredId] = useState<string | null>(null);
  const edited = useRef(false);
  const pending = useRef<{ id: string; name: string } | null>(null);
  // The id and the project count the name was last settled for.
  const seen = useRef<{ id: string; opened: number } | null>(null);
  // Only the answer of the latest read may set the name.
  const reading = useRef(0);

  useEffect(() => {
    const before = seen.current;
    seen.current = { id: projectId, opened };
    if (before !== null && (before.id === projectId || before.opened === opened)) return;
    const restore = pending.current?.id === projectId ? pending.current : null;
    pending.current = null;
    setNameState(restore ? restore.name : "");
    setSavedName("");
    edited.current = restore !== null;
    const request = ++reading.current;
    transport.projectMetadata(family, projectId).then(
      (summary) => {
        if (reading.current !== request) return;
        setStoredId(projectId);
        if (edited.current) return;
        setNameState(summary.name);
        setSavedName(summary.name);
      },
      () => {},
    );
  }, [transport, family, projectId, opened]);

  useEffect(
    () => () => {
      // Gone: no answer may arrive for it any more.
      reading.current += 1;
    },
    [],
  );

  const setName = useCallback((next: string) => {
    edited.current = true;
    setNameState(next);
  }, []);
  const restoreName = useCallback((id: string, next: string) => {
    pending.current = { id, name: next };
    edited.current = true;
    setNameState(next);
  }, []);
  // The store checks the name only after the project itself is stored, so a
  // save checks it first: a name it would refuse (a tab pasted from a
  // spreadsheet, more than 120 characters) must not leave the project saved
  // behind a failed save.
  const problem = useCallback((id: string) => (obeysNameRule(storedName(name, id)) ? null : PROJECT_NAME_RULE), [name]);
  const save = useCallback(
    async (id: string) => {
      const summary = await transport.updateProjectMetadata(family, id, { name: storedName(name, id) });
      setNameState(summary.name);
      setSavedName(summary.name);
      setStoredId(id);
    },
    [transport, family, name],
  );
  return { name, dirty: name !== savedName, stored: storedId === projectId, setName, restoreName, problem, save };
}

export interface EditHistoryHandle {
  canUndo: boolean;
  canRedo: boolean;
  undo: () => void;
  redo: () => void;
}

/** The workspace's side of the history, which also restarts it. */
export interface EditHistoryControl<T extends Project> extends EditHistoryHandle {
  /** Starts the history afresh at `project`: nothing to undo or redo. */
  restart: (project: T) => void;
}

/** Records every project change; undo and redo hand the state to show to `replace`. */
export function useEditHistory<T extends Project>(project: T, replace: (project: T) => void): EditHistoryControl<T> {
  const history = useRef<EditHistory<T> | null>(null);
  if (history.current === null) history.current = createHistory(project);
  const [, setVersion] = useState(0);
  useEffect(() => {
    if (recordEdit(history.current!, project)) setVersion((v) => v + 1);
  }, [project]);
  return {
    canUndo: history.current.past.length > 0,
    canRedo: history.current.future.length > 0,
    undo: () => {
      const state = undoEdit(history.current!);
      if (state) {
        setVersion((v) => v + 1);
        replace(state);
      }
    },
    redo: () => {
      const state = redoEdit(history.current!);
      if (state) {
        setVersion((v) => v + 1);
        replace(state);
      }
    },
    restart: (start) => {
      history.current = createHistory(start);
      setVersion((v) => v + 1);
    },
  };
}

/**
 * While `active`, closing or reloading the window asks first: the page's
 * "beforeunload" event is cancelled (its default prevented and its return
 * value set to empty text), and the window shows its leave confirmation.
 */
export function useLeaveConfirmation(active: boolean) {
  useEffect(() => {
    if (!active) return;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, [active]);
}

export interface EditState<T extends Project> {
  dirty: boolean;
  hasUnsavedChanges: () => boolean;
  confirmDiscard: () => boolean;
  confirmOverwrite: (id?: string) => Promise<boolean>;
  markLoaded: (project: T) => void;
  startDraft: () => void;
  markPristine: (project: T) => void;
  loadedId: string | null;
}

export function useEditState<T extends Project>(
  project: T,
  savedProjects: readonly T[],
  extraDirty: boolean,
  exists?: (id: string) => Promise<boolean>,
): EditState<T> {
  const [baseline, setBaseline] = useState(() => JSON.stringify(project));
  const [loadedId, setLoadedId] = useState<string | null>(null);
  // Once per change of its inputs, not on every render of the workspace.
  const dirty = useMemo(() => projectIsDirty(project, savedProjects, baseline, extraDirty), [project, savedProjects, baseline, extraDirty]);
  const latest = useRef(dirty);
  latest.current = dirty;

  useLeaveConfirmation(dirty);

  return {
    dirty,
    loadedId,
    hasUnsavedChanges: () => latest.current,
    confirmDiscard: () => !latest.current || window.confirm(translate("Discard unsaved changes and replace this project?")),
    confirmOverwrite: async (id = project.id) => {
      if (id === loadedId) return true;
      const stored = exists ? await exists(id) : savedProjects.some((entry) => entry.id === id);
      return !stored || window.confirm(translate("Project {0} already exists. Replace its saved data?", [id]));
    },
    markLoaded: (loaded) => {
      setLoadedId(loaded.id);
      setBaseline(jsonText(loaded));
    },
    startDraft: () => setLoadedId(null),
    markPristine: (pristine) => {
      setLoadedId(null);
      setBaseline(jsonText(pristine));
    },
  };
}

export interface DraftRecovery {
  pending: DraftRecord | null;
  unreadable: boolean;
  error: string | null;
  restore: () => void;
  discard: () => void;
}

export function useDraftRecovery<F extends ProjectFamily>(
  family: F,
  project: Project,
  dirty: boolean,
  name: string,
  onRestore: (project: FamilyProject[F], name: string, document: string | undefined) => void,
  document?: string,
): DraftRecovery {
  const [initial] = useState(() => readDraft(family));
  const [pending, setPending] = useState<DraftRecord | null>(initial.kind === "readable" ? initial.record : null);
  const [unreadable, setUnreadable] = useState(initial.kind === "unreadable");
  const [error, setError] = useState<string | null>(initial.kind === "unreadable" ? DRAFT_UNREADABLE : null);
  const paused = pending !== null || unreadable;
  const latest = useRef({ dirty, project, name, document });
  latest.current = { dirty, project, name, document };

  const write = useCallback(() => {
    const { dirty: d, project: p, name: n, document: doc } = latest.current;
    if (syncDraft(family, d, p, n, doc)) setError(null);
    else setError(DRAFT_WRITE_FAILED);
  }, [family]);

  useEffect(() => {
    if (paused) return;
    const timer = setTimeout(write, 250);
    return () => clearTimeout(timer);
  }, [paused, write, project, dirty, name, document]);

  useEffect(() => {
    if (paused) return;
    window.addEventListener("pagehide", write);
    return () => window.removeEventListener("pagehide", write);
  }, [paused, write]);

  return {
    pending,
    unreadable,
    error,
    restore: () => {
      if (!pending) return;
      if (latest.current.dirty && !window.confirm(translate("Discard unsaved changes and replace this project?"))) return;
      try {
        const read = readProjectDocument(family, pending.project);
        onRestore(read, pending.name, pending.document);
        setPending(null);
        setError(null);
      } catch (failure) {
        setError(errorText(failure));
      }
    },
    discard: () => {
      discardDraft(family);
      setPending(null);
      setUnreadable(false);
      setError(null);
    },
  };
}

export function DraftRecoveryNotice({ draft, disabled }: { draft: DraftRecovery; disabled: boolean }) {
  const t = useT();
  const notice = useRef<HTMLElement>(null);
  // The workspace area that takes the focus when a decision removes the
  // focused button with the notice, so that a keyboard user carries on from
  // where the notice stood and not from the top of the page.
  const focusAfter = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const area = focusAfter.current;
    if (!area) return;
    if (notice.current?.contains(document.activeElement)) return;
    focusAfter.current = null;
    if (document.activeElement === null || document.activeElement === document.body) area.focus({ preventScroll: true });
  });
  const decide = (action: () => void) => (event: { currentTarget: HTMLElement }) => {
    focusAfter.current = event.currentTarget.closest<HTMLElement>("main");
    action();
  };
  if (draft.pending) {
    const when = new Date(draft.pending.saved_at).toLocaleString(currentLocale());
    return (
      <section className="notice draft-notice" role="status" ref={notice}>
        <strong>{t("Recover an unsaved project?")}</strong>
        <span>
          {draft.pending.name || draft.pending.project.id} · {when}
        </span>
        <button type="button" className="primary" disabled={disabled} onClick={decide(draft.restore)}>
          {t("Restore draft")}
        </button>
        <button type="button" disabled={disabled} onClick={decide(draft.discard)}>
          {t("Discard recovery")}
        </button>
        {draft.error && <span className="error-text">{translateMessage(draft.error)}</span>}
      </section>
    );
  }
  if (draft.error) {
    return (
      <section className="notice error" role="alert" ref={notice}>
        <span>{translateMessage(draft.error)}</span>
        {draft.unreadable && (
          <button type="button" disabled={disabled} onClick={decide(draft.discard)}>
            {t("Discard recovery")}
          </button>
        )}
      </section>
    );
  }
  return null;
}
