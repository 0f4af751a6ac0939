// Recovery drafts: unsaved work of a workspace copied into local storage
// under "veltrix.draft.v1.{family}", offered again at the next start.
import type { ProjectFamily } from "../transport/records";
import { readStored, removeStored, writeStored } from "../platform/storage";

export interface DraftRecord {
  version: 1;
  family: ProjectFamily;
  project: Record<string, unknown> & { id: string };
  name: string;
  document?: string;
  saved_at: number;
}

export const DRAFT_UNREADABLE = "The saved recovery data could not be read. Discard it to enable new draft recovery.";
export const DRAFT_WRITE_FAILED = "Draft recovery could not be saved on this device. Export the project to keep a copy.";

export const draftKey = (family: ProjectFamily) => `veltrix.draft.v1.${family}`;

export type StoredDraft = { kind: "none" } | { kind: "readable"; record: DraftRecord } | { kind: "unreadable" };

/** Classifies what is stored for a family. */
export function classifyDraft(family: ProjectFamily, text: string | null): StoredDraft {
  if (text === null) return { kind: "none" };
  try {
    const value = JSON.parse(text) as Partial<DraftRecord> | null;
    if (
      value &&
      typeof value === "object" &&
      value.version === 1 &&
      value.family === family &&
      value.project !== null &&
      typeof value.project === "object" &&
      typeof value.project.id === "string" &&
      typeof value.name === "string" &&
      typeof value.saved_at === "number" &&
      Number.isFinite(value.saved_at) &&
      (value.document === undefined || typeof value.document === "string")
    ) {
      return { kind: "readable", record: value as DraftRecord };
    }
  } catch {
    // Not JSON: unreadable like any other malformed record.
  }
  return { kind: "unreadable" };
}

export function readDraft(family: ProjectFamily): StoredDraft {
  return classifyDraft(family, readStored(draftKey(family)));
}

/** The record text with its keys in the fixed order. */
export function draftText(family: ProjectFamily, project: { id: string }, name: string, document: string | undefined, savedAt: number): string {
  const record: Record<string, unknown> = { version: 1, family, project, name };
  if (document !== undefined) record.document = document;
  record.saved_at = savedAt;
  return JSON.stringify(record);
}

/** Mirrors the workspace: writes the draft while dirty, removes it otherwise. Answers success. */
export function syncDraft(family: ProjectFamily, dirty: boolean, project: { id: string }, name: string, document?: string, now = Date.now()): boolean {
  if (!dirty) {
    removeStored(draftKey(family));
    return true;
  }
  return writeStored(draftKey(family), draftText(family, project, name, document, now));
}

export function discardDraft(family: ProjectFamily): void {
  removeStored(draftKey(family));
}
