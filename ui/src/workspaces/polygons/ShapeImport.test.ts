import { describe, expect, it } from "vitest";
import { MAX_GEOMETRY_BYTES, readGeometryFile } from "./ShapeImport";

const file = (name: string, size: number) => ({ name, size, text: async () => "content" });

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
});
