// File downloads through temporary object addresses: the run result as JSON,
// one sheet as SVG drawn here, and the native plan of a single-algorithm run;
// and their names, which keep what follows the id within the window's limit.
import type { SheetCutPlan, SheetLayout, SolveResultWire } from "../transport/records";
import type { AppTransport } from "../transport/transport";
import { renderSheetSvg } from "./sheetSvg";

/**
 * The name a download is offered under: an id may hold "/" or "\\" (an order
 * "A 12/2026"), which a saved file's name cannot, and the window keeps only
 * what follows the last of them; each becomes "_" here, so that the whole id
 * stays in the name and two ids that end alike do not share a file name.
 */
export function downloadName(name: string): string {
  return name.replace(/[/\\]/g, "_");
}

export function downloadText(name: string, text: string, type: string, attach = true): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = downloadName(name);
  link.hidden = true;
  if (attach) document.body.appendChild(link);
  link.click();
  if (attach) link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/** The longest file name, in bytes of UTF-8, that the desktop window saves a download under. */
export const MAX_FILE_NAME_BYTES = 120;

/**
 * A download name made of an id and the tail that follows it (for example
 * "-maxrects_bssf-sheet-2.svg"). When the whole would be longer than
 * MAX_FILE_NAME_BYTES, the id loses its end, between whole characters, so
 * that the tail, which tells the files of one id apart and carries their
 * type, is kept whole.
 */
export function idFileName(id: string, tail: string): string {
  const encoder = new TextEncoder();
  let room = MAX_FILE_NAME_BYTES - encoder.encode(tail).length;
  if (encoder.encode(id).length <= room) return id + tail;
  let kept = "";
  for (const character of id) {
    const bytes = encoder.encode(character).length;
    if (bytes > room) break;
    room -= bytes;
    kept += character;
  }
  return kept + tail;
}

export function defaultJsonName(value: unknown): string {
  const record = (value ?? {}) as Record<string, unknown>;
  return idFileName(String(record.project_id), `-${String(record.profile)}-${String(record.seed)}.json`);
}

export function downloadJson(value: unknown, name?: string): void {
  downloadText(name ?? defaultJsonName(value), JSON.stringify(value, null, 2), "application/json");
}

export function sheetSvgName(result: Pick<SolveResultWire, "project_id" | "decoder">, sheet: Pick<SheetLayout, "sheet_index">): string {
  return idFileName(result.project_id, `-${result.decoder}-sheet-${sheet.sheet_index + 1}.svg`);
}

export function downloadSheetSvg(result: SolveResultWire, sheet: SheetLayout): void {
  const plan: SheetCutPlan | undefined = (result.cut_plans ?? []).find((entry) => entry.sheet_index === sheet.sheet_index);
  const title = `${result.decoder}, sheet ${sheet.sheet_index + 1}`;
  downloadText(sheetSvgName(result, sheet), renderSheetSvg(sheet, title, plan), "image/svg+xml");
}

export async function downloadSelectedSvg(transport: Pick<AppTransport, "exportSelectedSvg">, jobId: string, projectId: string): Promise<void> {
  const text = await transport.exportSelectedSvg(jobId);
  downloadText(idFileName(projectId, "-plan.svg"), text, "image/svg+xml", false);
}

export function downloadSelectedRunJson(run: { project: { id: string }; algorithm: string }): void {
  downloadText(idFileName(run.project.id, `-${run.algorithm}.json`), JSON.stringify(run, null, 2), "application/json", false);
}

/**
 * The window event by which the desktop window tells where a download went:
 * `detail` is {status: "saved" | "failed", name, path}. Outside the desktop
 * window no such event arrives.
 */
export const DOWNLOAD_EVENT = "veltrix:download";

/** What became of one download: the full path of the saved file, or the file that could not be saved. */
export type DownloadOutcome = { saved: true; path: string } | { saved: false; file: string };

/** The outcome carried by a download event's detail, or null for anything else. */
export function readDownloadOutcome(detail: unknown): DownloadOutcome | null {
  if (typeof detail !== "object" || detail === null) return null;
  const record = detail as Record<string, unknown>;
  const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
  if (record.status === "saved") {
    const path = text(record.path);
    return path ? { saved: true, path } : null;
  }
  if (record.status === "failed") return { saved: false, file: text(record.path) ?? text(record.name) ?? "download" };
  return null;
}

/** The message of an outcome, an English text of the translation table with the path filled in. */
export function downloadOutcomeMessage(outcome: DownloadOutcome): string {
  return outcome.saved ? `Saved to ${outcome.path}` : `Could not save ${outcome.file}`;
}
