// The canvas drawing of the viewer's faces: where a viewBox lands in a
// viewport, the band of a cut piece that its face's outline covers, the
// drawing operations per piece and the piece under a point.
import { describe, expect, it } from "vitest";
import type { Face } from "../../model/boxes";
import { drawPieces, faceAt, insideOutline, viewBoxFit, type FaceContext, type ScreenPiece } from "./sceneCanvas";

const flat = (...points: number[]) => Float64Array.from(points);
const square = flat(0, 0, 10, 0, 10, 10, 0, 10);

function face(key: string): Face {
  return { key, itemId: key.split(":")[0]!, vertices: [], outline: [], axis: "z", color: "#66b5a4", shade: 1 };
}

describe("scene canvas", () => {
  it.each([
    // A wide viewBox in a tall viewport is centred vertically, a tall one in a wide viewport horizontally.
    [{ x: -50, y: 10, width: 200, height: 100 }, 400, 400, { scale: 2, x0: 100, y0: 80 }],
    [{ x: 0, y: -100, width: 100, height: 200 }, 400, 400, { scale: 2, x0: 100, y0: 200 }],
    [{ x: 10, y: 20, width: 100, height: 50 }, 200, 100, { scale: 2, x0: -20, y0: -40 }],
  ])("fits the viewBox %j into %i × %i pixels as xMidYMid meet does", (box, width, height, fit) => {
    expect(viewBoxFit(box, width, height)).toEqual(fit);
  });

  it("keeps the part of a piece half a stroke inside every edge of its outline", () => {
    // The left half of the square: the cut edge at x = 5 stays, the outline's edges move in by 0.5.
    const inside = insideOutline(flat(0, 0, 5, 0, 5, 10, 0, 10), square, 0.5);
    const points = [...inside].map((value) => Math.round(value * 1000) / 1000);
    const corners = new Set<string>();
    for (let index = 0; index < points.length; index += 2) corners.add(`${points[index]},${points[index + 1]}`);
    expect(corners).toEqual(new Set(["0.5,0.5", "5,0.5", "5,9.5", "0.5,9.5"]));
    // The same inset in either winding of the outline.
    expect(insideOutline(square, flat(0, 10, 10, 10, 10, 0, 0, 0), 1).length).toBe(8);
  });

  it.each([
    ["an outline thinner than the stroke", flat(0, 0, 10, 0, 10, 0.8, 0, 0.8)],
    ["an outline without area", flat(0, 0, 10, 0, 10, 0, 0, 0)],
  ])("leaves nothing of a piece inside %s", (_name, outline) => {
    expect(insideOutline(outline, outline, 0.5)).toEqual(new Float64Array(0));
  });

  it("fills and strokes a whole face, and fills a cut piece and the band of its outline inside it", () => {
    const calls: string[] = [];
    const context = {
      fillStyle: "",
      strokeStyle: "",
      lineWidth: 0,
      lineJoin: "round",
      miterLimit: 10,
      beginPath: () => calls.push("begin"),
      moveTo: (x: number, y: number) => calls.push(`M${x},${y}`),
      lineTo: (x: number, y: number) => calls.push(`L${x},${y}`),
      closePath: () => calls.push("Z"),
      fill: (rule?: string) => calls.push(`fill ${context.fillStyle}${rule ? ` ${rule}` : ""}`),
      stroke: () => calls.push(`stroke ${context.strokeStyle} ${context.lineWidth}`),
    } as unknown as FaceContext & { fillStyle: string };
    const pieces: ScreenPiece[] = [
      { face: face("a:0"), fill: "rgb(1,2,3)", piece: square, outline: square, cut: false },
      { face: face("b:0"), fill: "rgb(4,5,6)", piece: flat(0, 0, 5, 0, 5, 10, 0, 10), outline: square, cut: true },
    ];
    drawPieces(context, pieces, "b:0", "#50a894");
    expect(context.lineJoin).toBe("miter");
    expect(context.miterLimit).toBe(4);
    expect(calls.join(" ")).toBe(
      [
        "begin M0,0 L10,0 L10,10 L0,10 Z fill rgb(1,2,3) stroke #07100e 1",
        // The selected piece's band is 1.5 wide (its stroke is 3).
        "begin M0,0 L5,0 L5,10 L0,10 Z fill rgb(4,5,6) M5,1.5 L5,8.5 L1.5,8.5 L1.5,1.5 Z fill #50a894 evenodd",
      ].join(" "),
    );
  });

  it("finds the topmost piece under a point and nothing outside every piece", () => {
    const pieces: ScreenPiece[] = [
      { face: face("low:0"), fill: "", piece: square, outline: square, cut: false },
      { face: face("high:0"), fill: "", piece: flat(5, 5, 15, 5, 15, 15, 5, 15), outline: square, cut: true },
    ];
    expect(faceAt(pieces, 7, 7)?.key).toBe("high:0");
    expect(faceAt(pieces, 2, 2)?.key).toBe("low:0");
    expect(faceAt(pieces, 12, 2)).toBeNull();
    expect(faceAt([{ ...pieces[0]!, piece: flat(0, 0, 10, 0, 10, 0, 0, 0) }], 5, 0)).toBeNull();
  });
});
