import { describe, expect, it } from "vitest";
import { MAX_GEOMETRY_BYTES, readGeometryFile } from "./ShapeImport";
import { TEXT_TABLE } from "../../i18n/i18n";
import { BINARY_DXF, DRAWING_REFUSALS, drawingFile } from "../../testing/drawingFiles";

const file = (name: string, size: number) => ({ ...drawingFile(name, "content"), size });

describe("readGeometryFile", () => {
  it.each([
    ["part.svg", MAX_GEOMETRY_BYTES, "svg_polygon"],
    ["PLATES.DXF", 10, "dxf_lw_polyline"],
    ["a.b.Svg", 10, "svg_polygon"],
  ])("%s of %i bytes loads as %s", async (name, size, format) => {
    await expect(readGeometryFile(file(name, size))).resolves.toEqual({ format, source: "content" });
  });

  it.each([
    ["part.svg", MAX_GEOMETRY_BYTES + 1, "Geometry documents are limited to 8 MB"],
    ["part.dwg", 10, "Choose an .svg or .dxf document"],
    ["svg", 10, "Choose an .svg or .dxf document"],
  ])("%s of %i bytes is refused", async (name, size, message) => {
    await expect(readGeometryFile(file(name, size))).rejects.toThrow(message);
  });

  it.each(DRAWING_REFUSALS)("refuses %s (%s)", async (_what, name, content, message) => {
    await expect(readGeometryFile(drawingFile(name, content))).rejects.toThrow(message);
    expect(new Map(TEXT_TABLE).get(message)).toMatch(/\S/);
  });

  it.each([
    // A byte-order mark is dropped as a browser's text reading drops it; other characters stay.
    ["bom.svg", new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("<svg/>")]), { format: "svg_polygon", source: "<svg/>" }],
    ["layers.dxf", "999\nÚhol 45°\n0\nEOF\n", { format: "dxf_lw_polyline", source: "999\nÚhol 45°\n0\nEOF\n" }],
    // A DXF of an older code page: a Latin-1 "Maße" in a comment is read with a replacement character, as before.
    ["latin1.dxf", new Uint8Array([...new TextEncoder().encode("999\nMa"), 0xdf, 0x65, 0x0a]), { format: "dxf_lw_polyline", source: "999\nMa\ufffde\n" }],
    // The signature is only the start of a binary drawing; a comment naming it is text.
    ["note.dxf", `999\n${BINARY_DXF}\n0\nEOF\n`, { format: "dxf_lw_polyline", source: `999\n${BINARY_DXF}\n0\nEOF\n` }],
  ])("reads %s as its text", async (name, content, read) => {
    await expect(readGeometryFile(drawingFile(name, content))).resolves.toEqual(read);
  });
});
