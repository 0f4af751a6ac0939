// Edit history behind "Undo edit" and "Redo edit": a burst of edits less
// than 400 ms apart is one undo step; at most 20 steps are kept; opening
// another project (another id) starts afresh.
import { deepCopy } from "./samples";

export const HISTORY_LIMIT = 20;
export const BURST_MS = 400;

export interface EditHistory<T extends { id: string }> {
  past: T[];
  future: T[];
  current: T;
  lastEdit: number;
}

// The JSON text of a project state, written once per object: the workspace
// treats project states as values (every edit makes a new object), and the
// same text serves the history and the unsaved-changes check of a change.
const texts = new WeakMap<object, string>();

export function jsonText(value: object): string {
  let text = texts.get(value);
  if (text === undefined) {
    text = JSON.stringify(value);
    texts.set(value, text);
  }
  return text;
}

/** A deep copy made from the text, which then stays known for the copy. */
function copyOf<T extends object>(text: string): T {
  const copy = JSON.parse(text) as T;
  texts.set(copy, text);
  return copy;
}

export function createHistory<T extends { id: string }>(project: T): EditHistory<T> {
  return { past: [], future: [], current: deepCopy(project), lastEdit: 0 };
}

/** Records a project state; answers whether anything changed. */
export function recordEdit<T extends { id: string }>(history: EditHistory<T>, project: T, now: number = Date.now()): boolean {
  const text = jsonText(project);
  if (text === jsonText(history.current)) return false;
  if (project.id === history.current.id) {
    if (history.past.length === 0 || now - history.lastEdit > BURST_MS) {
      history.past.push(history.current);
      if (history.past.length > HISTORY_LIMIT) history.past.splice(0, history.past.length - HISTORY_LIMIT);
    }
    history.future = [];
  } else {
    history.past = [];
    history.future = [];
  }
  history.current = copyOf<T>(text);
  history.lastEdit = now;
  return true;
}

/** Steps back; returns a copy of the state to show, or null when there is none. */
export function undoEdit<T extends { id: string }>(history: EditHistory<T>): T | null {
  const previous = history.past.pop();
  if (previous === undefined) return null;
  history.future.push(history.current);
  history.current = previous;
  history.lastEdit = 0;
  return deepCopy(previous);
}

export function redoEdit<T extends { id: string }>(history: EditHistory<T>): T | null {
  const next = history.future.pop();
  if (next === undefined) return null;
  history.past.push(history.current);
  history.current = next;
  history.lastEdit = 0;
  return deepCopy(next);
}

/** Whether the project differs from its stored copy (by id) or, without one, from the baseline. */
export function projectIsDirty(
  project: { id: string },
  savedProjects: ReadonlyArray<{ id: string }>,
  baseline: string,
  extraDirty: boolean,
): boolean {
  if (extraDirty) return true;
  const text = jsonText(project);
  const stored = savedProjects.find((entry) => entry.id === project.id);
  return stored ? jsonText(stored) !== text : baseline !== text;
}
