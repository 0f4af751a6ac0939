// The project side of a workspace: the project panel, the project manager
// dialog over the saved projects of a family (those the store cannot read
// named apart, to be deleted), and the unit selector.
import { useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { useT } from "../i18n/language";
import { currentLocale, translateMessage } from "../i18n/i18n";
import type { AppTransport } from "../transport/transport";
import type { FamilyProject, ProjectFamily, ProjectPage, ProjectSummary, UnreadableProject } from "../transport/records";
import { Modal } from "./Modal";
import type { EditHistoryHandle, ProjectNaming } from "./editing";
import { convertProjectUnit, unitLabel, UNITS } from "../model/projects";
import { readProjectDocument, writeProjectDocument } from "../model/documents";
import { downloadText } from "../model/download";
import { errorText } from "../platform/storage";
import { formatCount } from "../model/format";
import { takeDroppedFocus } from "../shell/focus";

export const MAX_PROJECT_FILE_BYTES = 2_097_152;
const PAGE_SIZE = 25;

type Project = { id: string; unit?: unknown };

/**
 * The text of an exported project file: indented by two spaces, unless that
 * would make the file larger than an import reads (a large order's
 * indentation alone can more than double it), in which case without
 * indentation, so that every export can be imported again.
 */
export function projectFileText(document: unknown): string {
  const indented = JSON.stringify(document, null, 2);
  if (new TextEncoder().encode(indented).length <= MAX_PROJECT_FILE_BYTES) return indented;
  return JSON.stringify(document);
}

/** Reads an imported project file of the family; throws one message on failure. */
export async function readProjectFile<F extends ProjectFamily>(family: F, file: Pick<File, "size" | "text">): Promise<FamilyProject[F]> {
  if (file.size > MAX_PROJECT_FILE_BYTES) throw new Error("Project JSON exceeds 2 MiB.");
  return readProjectDocument(family, await file.text());
}

export function UnitSelector<T extends Project>(props: { project: T; onChange: (project: T) => void; disabled: boolean }) {
  const t = useT();
  const [target, setTarget] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const current = String(props.project.unit);
  const apply = (exact: boolean) => {
    if (target === null) return;
    if (!exact && !window.confirm(t("Keep the numbers and change their physical meaning?"))) return;
    try {
      props.onChange(convertProjectUnit(props.project as unknown as Record<string, unknown>, target, exact) as unknown as T);
      setTarget(null);
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const close = () => {
    setTarget(null);
    setError(null);
  };
  return (
    <>
      <label className="field">
        <span>{t("Unit")}</span>
        <select value={current} disabled={props.disabled} onChange={(event) => event.target.value !== current && setTarget(event.target.value)}>
          {UNITS.map((unit) => (
            <option key={unit.value} value={unit.value}>
              {t(unit.label)}
            </option>
          ))}
        </select>
      </label>
      {target !== null && (
        <Modal labelledBy="unit-dialog-title" onClose={close} closeLabel={t("Cancel")}>
          <h2 id="unit-dialog-title">{t("Change measurement unit")}</h2>
          <p>{t("Convert from {0} to {1}. Exact conversion preserves physical dimensions; reinterpretation changes their physical size.", [t(unitLabel(current)), t(unitLabel(target))])}</p>
          {error && (
            <p role="alert" className="error-text">
              {translateMessage(error)}
            </p>
          )}
          <div className="actions">
            <button type="button" onClick={close}>
              {t("Cancel")}
            </button>
            <button type="button" className="primary" onClick={() => apply(true)}>
              {t("Convert dimensions exactly")}
            </button>
            <button type="button" onClick={() => apply(false)}>
              {t("Keep numbers, reinterpret unit")}
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}

export interface ProjectPanelProps<F extends ProjectFamily, T extends Project = FamilyProject[F]> {
  family: F;
  transport: AppTransport;
  project: T;
  projects: readonly T[];
  disabled: boolean;
  dirty: boolean;
  naming: ProjectNaming;
  history: EditHistoryHandle;
  onSave: () => Promise<void>;
  onNew: (example: boolean) => void;
  onCopy: () => void;
  onImport: (project: FamilyProject[F]) => void;
  onEdit: (project: T) => void;
  onOpen: (id: string) => Promise<boolean>;
  onDelete: (id: string) => Promise<void>;
  onError: (message: string) => void;
  confirmDiscard: () => boolean;
}

export function ProjectPanel<F extends ProjectFamily, T extends Project = FamilyProject[F]>(props: ProjectPanelProps<F, T>) {
  const t = useT();
  const picker = useRef<HTMLInputElement>(null);
  const [managerOpen, setManagerOpen] = useState(false);
  const managerView = useState<ManagerView>({ archived: false, sort: "updated" });
  // The workspace holds only the projects it loaded or saved; a draft restored
  // or a file imported under a stored id is a stored project too.
  const saved = props.naming.stored || props.projects.some((entry) => entry.id === props.project.id);
  const state = !saved ? "Unsaved draft" : props.dirty ? "Unsaved changes" : "Saved";

  const onFile = async (files: FileList | null) => {
    const file = files?.[0];
    if (picker.current) picker.current.value = "";
    if (!file) return;
    if (!props.confirmDiscard()) return;
    try {
      props.onImport(await readProjectFile(props.family, file));
    } catch (error) {
      props.onError(errorText(error));
    }
  };

  return (
    <details className="settings-card project-panel" open>
      <summary>{t("Project")}</summary>
      <label className="field">
        <span>{t("Project name")}</span>
        <input type="text" maxLength={120} value={props.naming.name} placeholder={props.project.id} disabled={props.disabled} onChange={(event) => props.naming.setName(event.target.value)} />
      </label>
      {props.family !== "boxes" && <UnitSelector project={props.project} onChange={props.onEdit} disabled={props.disabled} />}
      <div className="button-row">
        <button type="button" className="primary" disabled={props.disabled} onClick={() => props.onSave().catch((error) => props.onError(errorText(error)))}>
          {t("Save")}
        </button>
        <button type="button" disabled={props.disabled} onClick={() => props.onNew(false)}>
          {t("New empty project")}
        </button>
      </div>
      <details className="more-actions">
        <summary>{t("More project actions")}</summary>
        <div className="button-row">
          <button type="button" disabled={props.disabled} onClick={() => props.onNew(true)}>
            {t("Use example")}
          </button>
          <button type="button" disabled={props.disabled} onClick={props.onCopy}>
            {t("Create copy")}
          </button>
          <button type="button" disabled={props.disabled} onClick={() => picker.current?.click()}>
            {t("Import project")}
          </button>
          <button type="button" disabled={props.disabled} onClick={() => downloadText(`${props.project.id}.json`, projectFileText(writeProjectDocument(props.family, props.project)), "application/json")}>
            {t("Export project")}
          </button>
        </div>
        <input ref={picker} type="file" accept="application/json,.json" hidden onChange={(event) => void onFile(event.target.files)} />
      </details>
      <div className="button-row">
        <button type="button" disabled={props.disabled || !props.history.canUndo} onClick={props.history.undo}>
          {t("Undo edit")}
        </button>
        <button type="button" disabled={props.disabled || !props.history.canRedo} onClick={props.history.redo}>
          {t("Redo edit")}
        </button>
      </div>
      <p className={`save-state ${saved && !props.dirty ? "saved" : ""}`}>{t(state)}</p>
      <button type="button" disabled={props.disabled} onClick={() => setManagerOpen(true)}>
        {t("Manage projects")}
      </button>
      <p className="help">{t("Starting optimization saves the current project. Generated orders stay as drafts until saved or run.")}</p>
      {managerOpen && (
        <ProjectManagerDialog
          family={props.family}
          transport={props.transport}
          currentId={props.project.id}
          dirty={props.dirty}
          disabled={props.disabled}
          onOpen={props.onOpen}
          onDelete={props.onDelete}
          onClose={() => setManagerOpen(false)}
          view={managerView}
        />
      )}
    </details>
  );
}

/** A project a bulk action or the delete confirmation names: a listed one, or one the store cannot read (named by its id). */
type ListedProject = Pick<ProjectSummary, "id" | "name">;

/** The archive view and sort of the manager; they outlive closing the dialog. */
export interface ManagerView {
  archived: boolean;
  sort: string;
}

export interface ProjectManagerProps {
  family: ProjectFamily;
  transport: Pick<AppTransport, "projectPage" | "updateProjectMetadata">;
  currentId: string;
  dirty: boolean;
  disabled: boolean;
  onOpen: (id: string) => Promise<boolean>;
  onDelete: (id: string) => Promise<void>;
  onClose: () => void;
  view?: [ManagerView, (view: ManagerView) => void];
}

export function ProjectManagerDialog(props: ProjectManagerProps) {
  const t = useT();
  const query = useManagerQuery(props.view);
  const { archived } = query;
  const [page, setPage] = useState<ProjectPage>({ items: [], total: 0 });
  const [loading, setLoading] = useState(true);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The entries ticked, on any page: a bulk action acts on all of them.
  const [selected, setSelected] = useState<ListedProject[]>([]);
  const deletion = useDeleteConfirmation();
  const { deleting } = deletion;
  const busy = loading || working;
  const archiving = useArchiveFocus(page, busy);

  const { search, sort, offset, reload, setOffset } = query;
  useProjectPage({ transport: props.transport, family: props.family, search, archived, sort, offset, reload }, { setPage, setLoading, setOffset, setError });

  const close = () => {
    setSelected([]);
    deletion.setDeleting(null);
    setError(null);
    props.onClose();
  };

  const bulk = async (entries: ListedProject[], action: "delete" | "archive") => {
    setWorking(true);
    setError(null);
    const { failed, lines } = await applyToEach(entries, async (entry) => {
      if (action === "delete") await props.onDelete(entry.id);
      else await props.transport.updateProjectMetadata(props.family, entry.id, { archived: !archived });
    });
    setSelected(failed);
    if (action === "delete" && failed.length === 0) deletion.focusDialogNext();
    deletion.setDeleting(action === "delete" && failed.length > 0 ? failed : null);
    setError(lines.length > 0 ? lines.join("\n") : null);
    setWorking(false);
    query.reloadPage();
  };

  const archiveFrom = (entries: ListedProject[], index: number) => (event: { currentTarget: Element }) => {
    archiving.remember(event, index);
    void bulk(entries, "archive");
  };

  const open = async (id: string) => {
    setWorking(true);
    try {
      if (await props.onOpen(id)) close();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setWorking(false);
    }
  };

  return (
    <Modal labelledBy="project-manager-title" onClose={close} canClose={!working} closeLabel={t("Close project manager")} className="wide">
      <ManagerHead headRef={archiving.head} total={page.total} working={working} onClose={close} />
      {error && (
        <p role="alert" className="error-text pre-line">
          {translateMessage(error)}
        </p>
      )}
      {deleting ? (
        <ConfirmDelete
          entries={deleting}
          discardsUnsaved={props.dirty && deleting.some((entry) => entry.id === props.currentId)}
          working={working}
          onCancel={deletion.cancel}
          onDelete={() => void bulk(deleting, "delete")}
        />
      ) : (
        <ProjectBrowser
          query={query}
          page={page}
          loading={loading}
          busy={busy}
          currentId={props.currentId}
          selected={selected}
          setSelected={setSelected}
          listRef={archiving.list}
          onOpen={(id) => void open(id)}
          onRefuse={setError}
          archiveFrom={archiveFrom}
          askDelete={deletion.askDelete}
        />
      )}
    </Modal>
  );
}

// The dialog's title with the count of projects, and its close button.
function ManagerHead(props: { headRef: RefObject<HTMLDivElement | null>; total: number; working: boolean; onClose: () => void }) {
  const t = useT();
  return (
    <div className="modal-head" ref={props.headRef}>
      <div>
        <h2 id="project-manager-title">{t("Saved projects")}</h2>
        <p className="muted">{t("Projects: {0}", [formatCount(props.total)])}</p>
      </div>
      <button type="button" className="icon-button" aria-label={t("Close project manager")} disabled={props.working} onClick={props.onClose}>
        ×
      </button>
    </div>
  );
}

// The manager's query: the search, the archive view and sort (kept in
// `shared` when given, so that they outlive the dialog), the offset of the
// page shown, and a count that reloads the page when it changes. A changed
// search, view or sort goes back to the first page.
function useManagerQuery(shared: [ManagerView, (view: ManagerView) => void] | undefined) {
  const [search, setSearch] = useState("");
  const ownView = useState<ManagerView>({ archived: false, sort: "updated" });
  const [view, setView] = shared ?? ownView;
  const [offset, setOffset] = useState(0);
  const [reload, setReload] = useState(0);
  return {
    search,
    archived: view.archived,
    sort: view.sort,
    offset,
    reload,
    setOffset,
    changeSearch: (value: string) => {
      setSearch(value);
      setOffset(0);
    },
    changeArchived: (value: boolean) => {
      setView({ ...view, archived: value });
      setOffset(0);
    },
    changeSort: (value: string) => {
      setView({ ...view, sort: value });
      setOffset(0);
    },
    reloadPage: () => setReload((value) => value + 1),
  };
}

type ManagerQuery = ReturnType<typeof useManagerQuery>;

// The confirmation of a deletion, and where the focus goes after it. The
// confirmation replaces the list, and with it the Delete button that asked
// for it. When the list comes back, the focus goes to that button again
// after Cancel, and to the dialog itself after a deletion (the button went
// with its project), never to the page behind the dialog.
function useDeleteConfirmation() {
  const [deleting, setDeleting] = useState<ListedProject[] | null>(null);
  const confirmOpener = useRef<{ dialog: HTMLElement | null; key: string } | null>(null);
  const refocus = useRef<string | null>(null);
  const askDelete = (entries: ListedProject[], key: string) => (event: { currentTarget: HTMLElement }) => {
    confirmOpener.current = { dialog: event.currentTarget.closest<HTMLElement>("[role=dialog]"), key };
    setDeleting(entries);
  };
  useEffect(() => {
    const target = refocus.current;
    const opener = confirmOpener.current;
    if (deleting !== null || target === null) return;
    refocus.current = null;
    const buttons = Array.from(opener?.dialog?.querySelectorAll<HTMLElement>("[data-delete-opener]") ?? []);
    const button = buttons.find((element) => element.dataset.deleteOpener === target && !element.matches(":disabled"));
    (button ?? opener?.dialog)?.focus({ preventScroll: true });
  });
  return {
    deleting,
    setDeleting,
    askDelete,
    cancel: () => {
      refocus.current = confirmOpener.current?.key ?? "";
      setDeleting(null);
    },
    // After a deletion that left nothing to confirm again.
    focusDialogNext: () => {
      refocus.current = "";
    },
  };
}

// Where the focus goes after archiving or restoring. That disables every
// button while it works and takes the entry out of the list when the page
// reloads. Once the new page is shown, the focus goes to the same button of
// the entry now at that place (the next one), or to the dialog when the
// list has become empty. `remember` is called by the button that starts it.
function useArchiveFocus(page: ProjectPage, busy: boolean) {
  const head = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const afterArchive = useRef<{ page: ProjectPage; index: number } | null>(null);
  const remember = (event: { currentTarget: Element }, index: number) => {
    afterArchive.current = document.activeElement === event.currentTarget ? { page, index } : null;
  };
  useEffect(() => {
    const pending = afterArchive.current;
    if (pending === null || pending.page === page || busy) return;
    afterArchive.current = null;
    const entries = Array.from(list.current?.children ?? []);
    const entry = entries[Math.min(pending.index, entries.length - 1)];
    takeDroppedFocus(entry?.querySelector<HTMLElement>("[data-archive-action]"), head.current?.closest<HTMLElement>("[role=dialog]"));
  });
  return { head, list, remember };
}

// Runs the action on each entry in turn; gives the entries it failed on
// and one line per failure.
async function applyToEach(entries: ListedProject[], action: (entry: ListedProject) => Promise<void>): Promise<{ failed: ListedProject[]; lines: string[] }> {
  const failed: ListedProject[] = [];
  const lines: string[] = [];
  for (const entry of entries) {
    try {
      await action(entry);
    } catch (failure) {
      failed.push(entry);
      lines.push(`${entry.name}: ${translateMessage(errorText(failure))}`);
    }
  }
  return { failed, lines };
}

// The list side of the manager: the filters, the actions on the ticked
// entries, the page of entries and the pager.
function ProjectBrowser(props: {
  query: ManagerQuery;
  page: ProjectPage;
  loading: boolean;
  busy: boolean;
  currentId: string;
  selected: ListedProject[];
  setSelected: Dispatch<SetStateAction<ListedProject[]>>;
  listRef: RefObject<HTMLUListElement | null>;
  onOpen: (id: string) => void;
  // Says why a project the store cannot read is not opened.
  onRefuse: (message: string) => void;
  archiveFrom: (entries: ListedProject[], index: number) => (event: { currentTarget: Element }) => void;
  askDelete: (entries: ListedProject[], key: string) => (event: { currentTarget: HTMLElement }) => void;
}) {
  const t = useT();
  const { query, page, busy, selected, setSelected } = props;
  const { archived } = query;
  const unreadable = page.unreadable ?? [];
  return (
    <>
      <ProjectFilters
        search={query.search}
        archived={archived}
        sort={query.sort}
        onSearch={query.changeSearch}
        onArchived={(value) => {
          query.changeArchived(value);
          setSelected([]);
        }}
        onSort={query.changeSort}
      />
      {selected.length > 0 && (
        <div className="toolbar">
          <span>{t("Selected: {0}", [selected.length])}</span>
          <button type="button" disabled={busy} onClick={props.archiveFrom(selected, 0)}>
            {archived ? t("Restore from archive") : t("Archive selected")}
          </button>
          <button type="button" className="danger" data-delete-opener="selection" disabled={busy} onClick={props.askDelete(selected, "selection")}>
            {t("Delete selected")}
          </button>
        </div>
      )}
      {props.loading && <p aria-live="polite">{t("Loading…")}</p>}
      {!props.loading && page.items.length === 0 && unreadable.length === 0 && <p>{query.search ? t("No matching projects.") : t("No saved projects yet.")}</p>}
      <ul className="project-list" ref={props.listRef}>
        {page.items.map((entry, index) => (
          <ProjectEntry
            key={entry.id}
            entry={entry}
            current={entry.id === props.currentId}
            archived={archived}
            busy={busy}
            checked={selected.some((ticked) => ticked.id === entry.id)}
            onCheck={(checked) => setSelected((list) => (checked ? [...list, entry] : list.filter((ticked) => ticked.id !== entry.id)))}
            onOpen={() => props.onOpen(entry.id)}
            onArchive={props.archiveFrom([entry], index)}
            onDelete={props.askDelete([entry], `project:${entry.id}`)}
          />
        ))}
      </ul>
      {unreadable.length > 0 && (
        <ul className="project-list" aria-label={t("Unreadable projects")}>
          {unreadable.map((entry) => (
            <UnreadableEntry
              key={entry.id}
              entry={entry}
              busy={busy}
              onOpen={() => props.onRefuse(`Project ${entry.id} cannot be opened: ${entry.reason}`)}
              onDelete={props.askDelete([{ id: entry.id, name: entry.id }], `project:${entry.id}`)}
            />
          ))}
        </ul>
      )}
      <ProjectPager offset={query.offset} total={page.total} busy={busy} onOffset={query.setOffset} />
    </>
  );
}

// The previous and next page buttons around the page's number.
function ProjectPager(props: { offset: number; total: number; busy: boolean; onOffset: (offset: number) => void }) {
  const t = useT();
  const { offset, total, busy } = props;
  const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
  return (
    <div className="pager">
      <button type="button" disabled={offset === 0 || busy} onClick={() => props.onOffset(Math.max(0, offset - PAGE_SIZE))}>
        {t("Previous")}
      </button>
      <span>{t("Page {0} of {1}", [Math.floor(offset / PAGE_SIZE) + 1, pages])}</span>
      <button type="button" disabled={offset + PAGE_SIZE >= total || busy} onClick={() => props.onOffset(offset + PAGE_SIZE)}>
        {t("Next")}
      </button>
    </div>
  );
}

// The shown page of saved projects, loaded 150 ms after the query last
// changed; a page past the end (after deletions) steps back one page.
function useProjectPage(
  query: { transport: Pick<AppTransport, "projectPage">; family: ProjectFamily; search: string; archived: boolean; sort: string; offset: number; reload: number },
  set: {
    setPage: (page: ProjectPage) => void;
    setLoading: (loading: boolean) => void;
    setOffset: (offset: number) => void;
    setError: (error: string | null) => void;
  },
): void {
  const { transport, family, search, archived, sort, offset, reload } = query;
  const { setPage, setLoading, setOffset, setError } = set;
  useEffect(() => {
    let live = true;
    setLoading(true);
    const timer = setTimeout(() => {
      transport.projectPage(family, { search, archived, sort, offset, limit: PAGE_SIZE }).then(
        (reply) => {
          if (!live) return;
          if (offset > 0 && offset >= reply.total) {
            setOffset(Math.max(0, offset - PAGE_SIZE));
            return;
          }
          setPage(reply);
          setLoading(false);
        },
        (failure) => {
          if (!live) return;
          setError(errorText(failure));
          setLoading(false);
        },
      );
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [transport, family, search, archived, sort, offset, reload, setPage, setLoading, setOffset, setError]);
}

// The confirmation of a permanent deletion, listing the projects it deletes.
function ConfirmDelete(props: { entries: ListedProject[]; discardsUnsaved: boolean; working: boolean; onCancel: () => void; onDelete: () => void }) {
  const t = useT();
  return (
    <section className="confirm-delete">
      <h3>{t("Delete selected projects permanently?")}</h3>
      <ul>
        {props.entries.map((entry) => (
          <li key={entry.id}>
            {entry.name} ({entry.id})
          </li>
        ))}
      </ul>
      <p>{t("This permanently deletes the saved project and all its calculation results, including other algorithms. Inventory remnants are kept. This cannot be undone.")}</p>
      {props.discardsUnsaved && <p>{t("Unsaved changes in this project will also be discarded.")}</p>}
      <div className="actions">
        <button type="button" autoFocus disabled={props.working} onClick={props.onCancel}>
          {t("Cancel")}
        </button>
        <button type="button" className="danger" disabled={props.working} onClick={props.onDelete}>
          {props.working ? t("Working…") : t("Delete permanently")}
        </button>
      </div>
    </section>
  );
}

// One saved project of the list: its selection box, name, id, date and size,
// and its actions.
function ProjectEntry(props: {
  entry: ProjectSummary;
  current: boolean;
  archived: boolean;
  busy: boolean;
  checked: boolean;
  onCheck: (checked: boolean) => void;
  onOpen: () => void;
  onArchive: (event: { currentTarget: Element }) => void;
  onDelete: (event: { currentTarget: HTMLElement }) => void;
}) {
  const t = useT();
  const { entry, archived, busy } = props;
  return (
    <li>
      <input
        type="checkbox"
        aria-label={t("Select project {0}", [entry.id])}
        checked={props.checked}
        onChange={(event) => props.onCheck(event.target.checked)}
      />
      <div className="project-entry">
        <strong>{entry.name}</strong>
        <span className="muted">{entry.id}</span>
        <span className="muted">
          {new Date(entry.updated_at_ms).toLocaleString(currentLocale())} · {t("{0} pieces", [formatCount(entry.part_count)])}
        </span>
        {props.current && <span className="pill">{t("Current project")}</span>}
      </div>
      <div className="button-row">
        <button type="button" aria-label={t("Open project {0}", [entry.id])} disabled={busy} onClick={props.onOpen}>
          {t("Open")}
        </button>
        <button
          type="button"
          aria-label={t(archived ? "Restore project {0}" : "Archive project {0}", [entry.id])}
          data-archive-action
          disabled={busy}
          onClick={props.onArchive}
        >
          {archived ? t("Restore") : t("Archive")}
        </button>
        <button type="button" className="danger" aria-label={t("Delete project {0}", [entry.id])} data-delete-opener={`project:${entry.id}`} disabled={busy} onClick={props.onDelete}>
          {t("Delete")}
        </button>
      </div>
    </li>
  );
}

// A stored project that cannot be read: its id and why, and its actions.
// It is not opened (there is nothing sound to show); it can be deleted, or
// replaced by saving a project under its id.
function UnreadableEntry(props: { entry: UnreadableProject; busy: boolean; onOpen: () => void; onDelete: (event: { currentTarget: HTMLElement }) => void }) {
  const t = useT();
  const { entry, busy } = props;
  return (
    <li>
      <input type="checkbox" className="entry-check-space" aria-hidden="true" tabIndex={-1} disabled />
      <div className="project-entry">
        <strong>{entry.id}</strong>
        <span className="error-text">{t("Cannot be read: {0}", [translateMessage(entry.reason)])}</span>
      </div>
      <div className="button-row">
        <button type="button" aria-label={t("Open project {0}", [entry.id])} disabled={busy} onClick={props.onOpen}>
          {t("Open")}
        </button>
        <button type="button" className="danger" aria-label={t("Delete project {0}", [entry.id])} data-delete-opener={`project:${entry.id}`} disabled={busy} onClick={props.onDelete}>
          {t("Delete")}
        </button>
      </div>
    </li>
  );
}

// The search, the active/archive choice and the order of the project list.
function ProjectFilters(props: {
  search: string;
  archived: boolean;
  sort: string;
  onSearch: (search: string) => void;
  onArchived: (archived: boolean) => void;
  onSort: (sort: string) => void;
}) {
  const t = useT();
  return (
    <div className="toolbar">
      <input
        type="search"
        aria-label={t("Search projects")}
        placeholder={t("Search projects")}
        value={props.search}
        onChange={(event) => props.onSearch(event.target.value)}
      />
      <label className="inline-field">
        {t("Show")}
        <select
          value={props.archived ? "archive" : "active"}
          onChange={(event) => props.onArchived(event.target.value === "archive")}
        >
          <option value="active">{t("Active projects")}</option>
          <option value="archive">{t("Archive")}</option>
        </select>
      </label>
      <label className="inline-field">
        {t("Sort by")}
        <select
          value={props.sort}
          onChange={(event) => props.onSort(event.target.value)}
        >
          <option value="updated">{t("Last modified")}</option>
          <option value="name">{t("Project name")}</option>
        </select>
      </label>
    </div>
  );
}
