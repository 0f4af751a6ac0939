// @vitest-environment jsdom
// Pictures drawn ahead in slices: one taken before its slices are done is
// finished then, with the operations of one drawing.
import { afterEach, expect, it, vi } from "vitest";
import { boxFaces, depthOrderFaces } from "../../model/boxes";
import { recordingContext, stackedBoxes } from "../../testing/sceneCanvas";
import { drawPieces, pieceSet, placeCorners, viewBoxFit } from "./sceneCanvas";
import { picturesAhead, type AheadView } from "./picturesAhead";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Fake timers, and the recorded operations of every canvas the pictures draw on. */
function recordedCanvases() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  const drawn = new Map<HTMLCanvasElement, string[]>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const calls: string[] = [];
    drawn.set(this, calls);
    return recordingContext(calls).context;
  });
  return drawn;
}

/** The view of the stacked boxes at an angle (the pieces of the angle's quarter turn), with the box "mid" selected. */
function viewAt(angle: number, pieces = pieceSet(depthOrderFaces(stackedBoxes.flatMap((entry) => boxFaces(entry, "isometric", angle)), "isometric", angle))): AheadView {
  const fit = viewBoxFit({ x: -200, y: -150, width: 400, height: 200 }, 300, 150);
  return { pieces, key: String(angle), place: (into?: Float64Array) => placeCorners(pieces, "isometric", angle, fit, into), width: 300, height: 150, ratio: 2, selected: "mid:0", selectedStroke: "#50a894" };
}

/** The operations of the view's plain drawing at once, on a canvas of the same size. */
function plainDrawing(view: AheadView) {
  const plain: string[] = [];
  const { context } = recordingContext(plain);
  context.setTransform(2, 0, 0, 2, 0, 0);
  context.clearRect(0, 0, 300, 150);
  const { faces, fills, cut, spans } = view.pieces;
  drawPieces(context, { faces, fills, cut, spans, screen: view.place() }, view.selected, view.selectedStroke);
  return plain;
}

it("finishes a picture taken while it is only partly drawn ahead, with the operations of one drawing", () => {
  const drawn = recordedCanvases();
  const view = viewAt(40);
  const pieces = view.pieces;
  const plain = plainDrawing(view);

  // One piece per slice (the clock stands still): after the frame and two slices the picture is begun, not done.
  const ahead = picturesAhead(1, 0);
  ahead.want([view]);
  expect(drawn.size).toBe(0);
  vi.advanceTimersToNextFrame();
  vi.advanceTimersToNextTimer();
  vi.advanceTimersToNextTimer();
  const [canvas, calls] = [...drawn.entries()][0]!;
  const filled = () => calls.filter((call) => call.startsWith("fill")).length;
  expect(filled()).toBe(2);
  expect(pieces.faces.length).toBeGreaterThan(2);
  expect([canvas.width, canvas.height]).toEqual([600, 300]);
  expect(ahead.take(pieces, "40")).toBe(canvas);
  expect(calls).toEqual(plain);
  // No slice is left to draw, and another view has no picture.
  vi.runAllTimers();
  expect(calls).toEqual(plain);
  expect(ahead.take(pieces, "41")).toBeNull();
  ahead.stop();
});

it("keeps the corners of a picture left half drawn while other views are drawn on new canvases", () => {
  const drawn = recordedCanvases();
  const first = viewAt(40);
  // The next views share the first one's quarter turn and so its pieces: their corners have the same length.
  const [second, third] = [viewAt(41, first.pieces), viewAt(42, first.pieces)];
  const ahead = picturesAhead(1, 0);
  ahead.want([first]);
  vi.advanceTimersToNextFrame();
  vi.advanceTimersToNextTimer();
  // Two other views are wanted before the first is done; it is no longer wanted but stays for a step to it.
  ahead.want([second, third]);
  vi.advanceTimersToNextFrame();
  vi.advanceTimersToNextTimer();
  vi.advanceTimersToNextTimer();
  expect(drawn.size).toBe(2);
  const canvas = ahead.take(first.pieces, "40");
  expect(canvas).not.toBeNull();
  expect(drawn.get(canvas!)).toEqual(plainDrawing(first));
  ahead.stop();
});
