import { describe, expect, it } from "vitest";
import { createHistory, projectIsDirty, recordEdit, redoEdit, undoEdit } from "./history";

const project = (id: string, label: string) => ({ id, label });

describe("edit history", () => {
  it("a burst of edits under 400 ms apart is one undo step", () => {
    const history = createHistory(project("p", ""));
    let now = 1000;
    for (const label of ["S", "Si", "Sid", "Side"]) {
      recordEdit(history, project("p", label), now);
      now += 300;
    }
    expect(undoEdit(history)).toEqual(project("p", ""));
    expect(undoEdit(history)).toBeNull();
    expect(redoEdit(history)).toEqual(project("p", "Side"));
  });

  it("keeps 20 steps of 25 separate edits", () => {
    const history = createHistory(project("p", "0"));
    for (let i = 1; i <= 25; i += 1) recordEdit(history, project("p", String(i)), i * 1000);
    let steps = 0;
    while (undoEdit(history)) steps += 1;
    expect(steps).toBe(20);
    expect(history.current).toEqual(project("p", "5"));
  });

  it("another project clears undo and redo; an unchanged state records nothing", () => {
    const history = createHistory(project("p", "a"));
    recordEdit(history, project("p", "b"), 1000);
    undoEdit(history);
    expect(recordEdit(history, project("p", "a"), 3000)).toBe(false);
    recordEdit(history, project("q", "x"), 5000);
    expect(history.past).toEqual([]);
    expect(history.future).toEqual([]);
  });

  it("an edit after an undo starts a new step even within 400 ms", () => {
    const history = createHistory(project("p", "a"));
    recordEdit(history, project("p", "b"), 1000);
    recordEdit(history, project("p", "c"), 5000);
    undoEdit(history);
    recordEdit(history, project("p", "d"), 5100);
    expect(undoEdit(history)).toEqual(project("p", "b"));
  });
});

describe("dirty state", () => {
  it("compares with the stored copy of the same id, else with the baseline", () => {
    const stored = project("p", "a");
    expect(projectIsDirty(project("p", "a"), [stored], "", false)).toBe(false);
    expect(projectIsDirty(project("p", "b"), [stored], "", false)).toBe(true);
    expect(projectIsDirty(project("q", "a"), [stored], JSON.stringify(project("q", "a")), false)).toBe(false);
    expect(projectIsDirty(project("p", "a"), [stored], "", true)).toBe(true);
  });
});
