// @vitest-environment jsdom
// Pictures drawn ahead in slices: one taken before its slices are done is
// finished then, with the operations of one drawing.
import { afterEach, expect, it, vi } from "vitest";
import { boxFaces, depthOrderFaces } from "../../model/boxes";
import { recordingContext, stackedBoxes } from "../../testing/sceneCanvas";
import { drawPieces, pieceSet, placeCorners, viewBoxFit } from "./sceneCanvas";
import { picturesAhead } from "./picturesAhead";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("finishes a picture taken while it is only partly drawn ahead, with the operations of one drawing", () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  const drawn = new Map<HTMLCanvasElement, string[]>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const calls: string[] = [];
    drawn.set(this, calls);
    return recordingContext(calls).context;
  });
  const pieces = pieceSet(depthOrderFaces(stackedBoxes.flatMap((entry) => boxFaces(entry, "isometric", 40)), "isometric", 40));
  const fit = viewBoxFit({ x: -200, y: -150, width: 400, height: 200 }, 300, 150);
  const view = { pieces, key: "40", place: (into?: Float64Array) => placeCorners(pieces, "isometric", 40, fit, into), width: 300, height: 150, ratio: 2, selected: "mid:0", selectedStroke: "#50a894" };

  // The plain drawing at once, on a canvas of the same size.
  const plain: string[] = [];
  const { context } = recordingContext(plain);
  context.setTransform(2, 0, 0, 2, 0, 0);
  context.clearRect(0, 0, 300, 150);
  const { faces, fills, cut, spans } = pieces;
  drawPieces(context, { faces, fills, cut, spans, screen: view.place() }, "mid:0", "#50a894");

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
