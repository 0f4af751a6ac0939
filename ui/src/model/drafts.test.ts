import { describe, expect, it } from "vitest";
import { classifyDraft, draftText } from "./drafts";

describe("recovery drafts", () => {
  it("writes the record keys in order, with the document only when given", () => {
    const text = draftText("rectangles", { id: "p" }, "Name", undefined, 42);
    expect(text).toBe('{"version":1,"family":"rectangles","project":{"id":"p"},"name":"Name","saved_at":42}');
    expect(draftText("polygons", { id: "p" }, "", "{}", 1)).toContain('"document":"{}","saved_at":1');
    expect(classifyDraft("rectangles", text)).toEqual({ kind: "readable", record: JSON.parse(text) });
  });

  it.each([
    ["another family", '{"version":1,"family":"boxes","project":{"id":"p"},"name":"","saved_at":1}'],
    ["version 2", '{"version":2,"family":"rectangles","project":{"id":"p"},"name":"","saved_at":1}'],
    ["no JSON", "{"],
    ["a numeric id", '{"version":1,"family":"rectangles","project":{"id":1},"name":"","saved_at":1}'],
    ["a document that is not text", '{"version":1,"family":"rectangles","project":{"id":"p"},"name":"","document":3,"saved_at":1}'],
  ])("treats %s as unreadable", (_name, text) => {
    expect(classifyDraft("rectangles", text)).toEqual({ kind: "unreadable" });
  });

  it("nothing stored is no draft", () => {
    expect(classifyDraft("rectangles", null)).toEqual({ kind: "none" });
  });
});
