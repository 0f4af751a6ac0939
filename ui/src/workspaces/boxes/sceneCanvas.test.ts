// The canvas drawing of the viewer's faces: where a viewBox lands in a
// viewport, the drawing operations per whole and per cut piece, and the piece
// under a point.
import { describe, expect, it } from "vitest";
import type { Face } from "../../model/boxes";
import { boxFaces, depthOrderFaces } from "../../model/boxes";
import { recordingContext, stackedBoxes } from "../../testing/sceneCanvas";
import { drawPieces, drawPiecesWork, faceAt, pieceSet, pieceSetWork, viewBoxFit, type PlacedPieces } from "./sceneCanvas";

const flat = (...points: number[]) => Float64Array.from(points);
const square = flat(0, 0, 10, 0, 10, 10, 0, 10);

/** One piece in screen points: its face, fill, own points and its face's outline. */
interface ScreenPiece {
  face: Face;
  fill: string;
  piece: Float64Array;
  outline: Float64Array;
  cut: boolean;
}

/** The pieces as the drawing takes them: one list of screen points and four numbers per piece saying where its corners and outline lie. */
function placed(pieces: readonly ScreenPiece[]): PlacedPieces {
  const screen: number[] = [];
  const spans: number[] = [];
  for (const { piece, outline } of pieces) {
    spans.push(screen.length / 2, piece.length / 2);
    screen.push(...piece);
    spans.push(screen.length / 2, outline.length / 2);
    screen.push(...outline);
  }
  return {
    faces: pieces.map((piece) => piece.face),
    fills: pieces.map((piece) => piece.fill),
    cut: Uint8Array.from(pieces, (piece) => (piece.cut ? 1 : 0)),
    spans: Uint32Array.from(spans),
    screen: Float64Array.from(screen),
  };
}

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

  it("fills and strokes a whole face, and fills a cut piece and strokes its face's outline clipped to it", () => {
    const { context, calls } = recordingContext();
    const pieces: ScreenPiece[] = [
      { face: face("a:0"), fill: "rgb(1,2,3)", piece: square, outline: square, cut: false },
      { face: face("b:0"), fill: "rgb(4,5,6)", piece: flat(0, 0, 5, 0, 5, 10, 0, 10), outline: square, cut: true },
    ];
    drawPieces(context, placed(pieces), "b:0", "#50a894");
    expect(context.lineJoin).toBe("miter");
    expect(context.miterLimit).toBe(4);
    expect(calls.join(" ")).toBe(
      [
        "begin M0,0 L10,0 L10,10 L0,10 Z fill rgb(1,2,3) stroke #07100e 1 miter 4",
        // The selected face's outline is 3 wide and in the selection's colour.
        "begin M0,0 L5,0 L5,10 L0,10 Z fill rgb(4,5,6) save clip begin M0,0 L10,0 L10,10 L0,10 Z stroke #50a894 3 miter 4 restore",
      ].join(" "),
    );
  });

  it("puts the same paint on the context however its drawing is sliced", () => {
    const half = flat(0, 0, 5, 0, 5, 10, 0, 10);
    const pieces = placed([
      { face: face("a:0"), fill: "rgb(1,2,3)", piece: square, outline: square, cut: false },
      { face: face("b:0"), fill: "rgb(4,5,6)", piece: half, outline: square, cut: true },
      { face: face("b:0"), fill: "rgb(4,5,6)", piece: flat(5, 0, 10, 0, 10, 10, 5, 10), outline: square, cut: true },
      { face: face("c:0"), fill: "rgb(1,2,3)", piece: half, outline: half, cut: false },
    ]);
    const whole = recordingContext();
    drawPieces(whole.context, pieces, "b:0", "#50a894");
    for (const budget of [1, 2, 3]) {
      const sliced = recordingContext();
      const work = drawPiecesWork(sliced.context, pieces, "b:0", "#50a894");
      let parts = 1;
      while (!work(budget)) parts += 1;
      expect(sliced.calls).toEqual(whole.calls);
      expect(parts).toBe(Math.ceil(4 / budget));
    }
  });

  it("lays out the same piece set however its work is sliced", () => {
    // Some faces are cut into pieces that share their outline.
    const faces = depthOrderFaces(stackedBoxes.flatMap((entry) => boxFaces(entry, "isometric", 35)), "isometric", 35);
    const whole = pieceSet(faces);
    expect(whole.cut.some((cut) => cut === 1)).toBe(true);
    for (const budget of [1, 3, faces.length]) {
      const work = pieceSetWork(faces);
      let parts = 1;
      while (!work.advance(budget)) parts += 1;
      expect(work.set).toEqual(whole);
      expect(parts).toBe(Math.ceil(faces.length / budget));
    }
  });

  it("finds the topmost piece under a point and nothing outside every piece", () => {
    const pieces: ScreenPiece[] = [
      { face: face("low:0"), fill: "", piece: square, outline: square, cut: false },
      { face: face("high:0"), fill: "", piece: flat(5, 5, 15, 5, 15, 15, 5, 15), outline: square, cut: true },
    ];
    expect(faceAt(placed(pieces), 7, 7)?.key).toBe("high:0");
    expect(faceAt(placed(pieces), 2, 2)?.key).toBe("low:0");
    expect(faceAt(placed(pieces), 12, 2)).toBeNull();
    expect(faceAt(placed([{ ...pieces[0]!, piece: flat(0, 0, 10, 0, 10, 0, 0, 0) }]), 5, 0)).toBeNull();
  });
});
