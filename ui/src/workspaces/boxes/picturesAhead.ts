// Pictures of the viewer's faces drawn ahead, while the page is idle, on
// canvases off the page: the views that the next rotation step may show (one
// degree either way). A step whose view was drawn ahead copies that picture
// onto the page's canvas instead of drawing thousands of pieces while the key
// waits; the copy has the very pixels of a drawing on the page's canvas,
// which would draw them with the same operations at the same size.
import { drawPiecesWork, type PieceSet } from "./sceneCanvas";

/** A view to draw ahead: its pieces and what places them, with the canvas's size, the selection and its colour. */
export interface AheadView {
  pieces: PieceSet;
  /** Everything else that the picture depends on (size, pixel ratio, camera, angle, frame, selection and its colour). */
  key: string;
  /** The pieces' corners on the canvas in CSS pixels, written into `into` where it has the right length. */
  place: (into?: Float64Array) => Float64Array;
  /** The canvas's size in CSS pixels and its pixels per CSS pixel. */
  width: number;
  height: number;
  ratio: number;
  selected: string;
  selectedStroke: string;
}

interface Picture {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
  pieces: PieceSet;
  key: string;
  screen: Float64Array;
  advance: (budget: number) => boolean;
  done: boolean;
}

/**
 * The pictures drawn ahead. `want` names the views to draw next, the likeliest
 * first; they are drawn after the next frame (the frame of the drawing that
 * asks for them) in slices of about `sliceMs` milliseconds, one task after
 * the other, each looking at the clock every `slicePieces` pieces, so that a
 * key press waits for one slice at most. `take` gives the canvas of a view's
 * picture, finishing it first when it was only begun. At most one canvas more
 * than the views wanted is kept: the picture taken last stays for a step back
 * until another view needs a canvas.
 */
export function picturesAhead(slicePieces: number, sliceMs: number) {
  let pictures: Picture[] = [];
  let wanted: AheadView[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;

  const find = (pieces: PieceSet, key: string) => pictures.find((picture) => picture.pieces === pieces && picture.key === key);

  /** A picture of the view begun on the canvas of the oldest picture of no wanted view, or on a new one. */
  const begin = (view: AheadView): Picture | undefined => {
    const spare = pictures.find((picture) => !wanted.some((other) => picture.pieces === other.pieces && picture.key === other.key));
    const reused = spare && pictures.length > wanted.length ? spare : undefined;
    let canvas: HTMLCanvasElement;
    let context: CanvasRenderingContext2D | null;
    if (reused) {
      pictures = pictures.filter((picture) => picture !== reused);
      ({ canvas, context } = reused);
    } else {
      canvas = document.createElement("canvas");
      // Drawn by the processor at once, as the page's canvas is.
      context = canvas.getContext("2d", { willReadFrequently: true });
      if (!context) return undefined;
    }
    const width = Math.round(view.width * view.ratio);
    const height = Math.round(view.height * view.ratio);
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    context.setTransform(view.ratio, 0, 0, view.ratio, 0, 0);
    context.clearRect(0, 0, view.width, view.height);
    const { faces, fills, cut, spans } = view.pieces;
    // Only a reused picture's corners are written over: a spare that stays may still be finished when taken.
    const screen = view.place(reused?.screen);
    const advance = drawPiecesWork(context, { faces, fills, cut, spans, screen }, view.selected, view.selectedStroke);
    const picture = { canvas, context, pieces: view.pieces, key: view.key, screen, advance, done: false };
    pictures.push(picture);
    return picture;
  };

  const slice = () => {
    timer = undefined;
    const end = performance.now() + sliceMs;
    for (const view of wanted) {
      const picture = find(view.pieces, view.key) ?? begin(view);
      while (picture && !picture.done) {
        picture.done = picture.advance(slicePieces);
        if (!picture.done && performance.now() >= end) {
          timer = setTimeout(slice, 0);
          return;
        }
      }
    }
  };

  const cancel = () => {
    clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    timer = undefined;
    frame = undefined;
  };

  return {
    /** The canvas holding the picture of a view (finished now if it was only begun), or null. */
    take(pieces: PieceSet, key: string): HTMLCanvasElement | null {
      const picture = find(pieces, key);
      if (!picture) return null;
      if (!picture.done) picture.done = picture.advance(Infinity);
      // The picture taken last is the last to give its canvas to another view.
      pictures = [...pictures.filter((other) => other !== picture), picture];
      return picture.canvas;
    },
    /** Draws these views ahead, the first first, instead of those wanted before. */
    want(views: AheadView[]) {
      cancel();
      wanted = views;
      if (views.length === 0) return;
      const next = () => {
        frame = undefined;
        timer = setTimeout(slice, 0);
      };
      if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(next);
      else next();
    },
    /** Stops drawing ahead and lets the pictures go. */
    stop() {
      cancel();
      pictures = [];
      wanted = [];
    },
  };
}
