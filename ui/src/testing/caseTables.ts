// The projects of the case tables shared with the native side's tests: a
// table holds a base project and, per case, the fields it changes.
import { deepCopy } from "../model/samples";

/** A copy of `base` with the changes set, by paths such as "parts[0].material_id" (or a whole entry, "stock[1]"). */
export function withChanges<T>(base: unknown, changes: Record<string, unknown>): T {
  const project = deepCopy(base) as Record<string, unknown>;
  for (const [path, value] of Object.entries(changes)) {
    const keys = path.split(/[.[\]]+/).filter((key) => key !== "");
    let target = project;
    for (const key of keys.slice(0, -1)) target = target[key] as Record<string, unknown>;
    target[keys[keys.length - 1]!] = deepCopy(value);
  }
  return project as T;
}
