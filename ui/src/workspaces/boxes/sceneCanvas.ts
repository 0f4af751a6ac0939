// The faces of the packing viewer drawn on a 2D canvas: the pieces of the
// painter's order projected into the canvas's pixels, each filled and
// outlined as the scene's SVG polygons are (a cut piece is its face's
// rectangle clipped to the piece: the fill covers the piece and the outline
// shows only where it lies inside the piece), and the piece under a pointer
// for selection and tooltips. A canvas is redrawn by a rotation step without
// touching the page's elements, where thousands of SVG polygons would each be
// rewritten, restyled, laid out and painted again.
import { faceFill, projectScreen, type Camera, type Face, type Vec3 } from "../../model/boxes";

/** The outline of a face as the stylesheet draws it (`.packing-face polygon`), and of the selected face. */
export const FACE_STROKE = "#07100e";
export const FACE_STROKE_WIDTH = 1;
export const SELECTED_STROKE_WIDTH = 3;

/** The map from scene units to CSS pixels of a viewport: x·scale + x0, y·scale + y0. */
export interface SceneFit {
  scale: number;
  x0: number;
  y0: number;
}

/** Where a viewBox lands in a viewport of `width` × `height` CSS pixels under "xMidYMid meet". */
export function viewBoxFit(viewBox: { x: number; y: number; width: number; height: number }, width: number, height: number): SceneFit {
  const scale = Math.min(width / viewBox.width, height / viewBox.height);
  return { scale, x0: (width - viewBox.width * scale) / 2 - viewBox.x * scale, y0: (height - viewBox.height * scale) / 2 - viewBox.y * scale };
}

/**
 * The pieces of a painter's order laid out once for drawing at any angle:
 * per piece its face, fill and whether it is cut, and where its corners and
 * its face's outline lie in one list of corners (a whole piece's outline is
 * the piece; the pieces of one cut face share one outline). A rotation step
 * only projects the corners again, into one flat list of screen points.
 */
export interface PieceSet {
  faces: readonly Face[];
  fills: readonly string[];
  /** 1 where the piece is a part of its face (then its outline is drawn only inside the piece). */
  cut: Uint8Array;
  /** The corners of the pieces and of the cut pieces' outlines, in the order of `spans`. */
  corners: readonly Vec3[];
  /** Per piece four numbers: the first corner and the number of corners of the piece, then of its outline. */
  spans: Uint32Array;
}

/** The pieces of a set placed on the screen: `screen` holds x, y in CSS pixels per corner of the set. */
export interface PlacedPieces extends Omit<PieceSet, "corners"> {
  screen: Float64Array;
}

/** Whether a face is its whole outline (not a piece cut from it). */
function isWhole(face: Face): boolean {
  return face.vertices.length === face.outline.length && face.vertices.every((vertex, index) => {
    const corner = face.outline[index]!;
    return vertex.x === corner.x && vertex.y === corner.y && vertex.z === corner.z;
  });
}

/**
 * The piece set of faces in painter's order worked out in parts, for a page
 * that prepares it while idle: each `advance(budget)` lays out about `budget`
 * more pieces and says whether the set is complete (then `set` holds it).
 */
export function pieceSetWork(faces: readonly Face[]): { set: PieceSet; advance: (budget: number) => boolean } {
  const fills: string[] = [];
  const cut = new Uint8Array(faces.length);
  const corners: Vec3[] = [];
  const spans = new Uint32Array(4 * faces.length);
  // Where each cut face's outline was listed, for its other pieces.
  const outlines = new Map<readonly Vec3[], number>();
  const list = (points: readonly Vec3[]) => {
    const first = corners.length;
    for (const point of points) corners.push(point);
    return first;
  };
  let order = 0;
  const advance = (budget: number) => {
    const end = Math.min(faces.length, order + budget);
    for (; order < end; order += 1) {
      const face = faces[order]!;
      fills.push(faceFill(face.color, face.shade));
      const whole = isWhole(face);
      cut[order] = whole ? 0 : 1;
      const piece = list(whole ? face.outline : face.vertices);
      let outline = piece;
      if (!whole) {
        outline = outlines.get(face.outline) ?? list(face.outline);
        outlines.set(face.outline, outline);
      }
      spans[4 * order] = piece;
      spans[4 * order + 1] = whole ? face.outline.length : face.vertices.length;
      spans[4 * order + 2] = outline;
      spans[4 * order + 3] = face.outline.length;
    }
    return order === faces.length;
  };
  return { set: { faces, fills, cut, corners, spans }, advance };
}

/** The piece set of faces in painter's order (worked out once per order, not per rotation step). */
export function pieceSet(faces: readonly Face[]): PieceSet {
  const work = pieceSetWork(faces);
  work.advance(Infinity);
  return work.set;
}

/**
 * The set's corners projected for the camera and angle and placed by `fit`,
 * as x, y per corner; written into `into` when it has the right length (a
 * rotation step then allocates no list).
 */
export function placeCorners(set: PieceSet, camera: Camera, angle: number, fit: SceneFit, into?: Float64Array): Float64Array {
  const screen = into && into.length === 2 * set.corners.length ? into : new Float64Array(2 * set.corners.length);
  projectScreen(set.corners, camera, angle, fit, screen);
  return screen;
}

/** The subset of a 2D context the faces are drawn with. */
export type FaceContext = Pick<CanvasRenderingContext2D, "beginPath" | "moveTo" | "lineTo" | "closePath" | "fill" | "stroke" | "save" | "restore" | "clip"> & {
  fillStyle: CanvasRenderingContext2D["fillStyle"];
  strokeStyle: CanvasRenderingContext2D["strokeStyle"];
  lineWidth: number;
  lineJoin: CanvasLineJoin;
  miterLimit: number;
};

function trace(context: FaceContext, screen: Float64Array, first: number, count: number) {
  context.moveTo(screen[2 * first]!, screen[2 * first + 1]!);
  for (let index = first + 1; index < first + count; index += 1) context.lineTo(screen[2 * index]!, screen[2 * index + 1]!);
  context.closePath();
}

/**
 * Draws the pieces in order as the scene's SVG does: a whole face filled and
 * outlined; a cut piece filled, and its face's outline stroked clipped to the
 * piece (the outline shows only where it lies inside the piece). The selected
 * face is outlined wider in `selectedStroke`.
 */
export function drawPieces(context: FaceContext, pieces: PlacedPieces, selected: string, selectedStroke: string) {
  drawPiecesWork(context, pieces, selected, selectedStroke)(Infinity);
}

/**
 * The drawing of `drawPieces` done in parts, for a picture drawn ahead while
 * the page is idle: each call draws about `budget` more pieces and says
 * whether the drawing is complete. The parts put the same paint on the
 * context as one drawing: a part only sets the colours and width again
 * before its first piece.
 */
export function drawPiecesWork(context: FaceContext, pieces: PlacedPieces, selected: string, selectedStroke: string): (budget: number) => boolean {
  const { faces, fills, cut, spans, screen } = pieces;
  let next = 0;
  return (budget) => {
    const end = Math.min(faces.length, next + budget);
    context.lineJoin = "miter";
    context.miterLimit = 4;
    // Colours and widths are set only when they change (a colour is parsed at each setting), and the stroke's
    // before a cut piece's clip, so that the restore after it keeps them.
    let fillStyle = "";
    let strokeStyle = "";
    let lineWidth = 0;
    for (let order = next; order < end; order += 1) {
      const chosen = faces[order]!.key === selected;
      const stroke = chosen ? selectedStroke : FACE_STROKE;
      const width = chosen ? SELECTED_STROKE_WIDTH : FACE_STROKE_WIDTH;
      const fill = fills[order]!;
      if (strokeStyle !== stroke) context.strokeStyle = strokeStyle = stroke;
      if (lineWidth !== width) context.lineWidth = lineWidth = width;
      context.beginPath();
      trace(context, screen, spans[4 * order]!, spans[4 * order + 1]!);
      if (fillStyle !== fill) context.fillStyle = fillStyle = fill;
      context.fill();
      if (cut[order] === 1) {
        context.save();
        context.clip();
        context.beginPath();
        trace(context, screen, spans[4 * order + 2]!, spans[4 * order + 3]!);
        context.stroke();
        context.restore();
      } else {
        context.stroke();
      }
    }
    next = end;
    return next === faces.length;
  };
}

/** The face whose piece is drawn topmost at a point in CSS pixels, or null. */
export function faceAt(pieces: PlacedPieces, x: number, y: number): Face | null {
  const { faces, spans, screen } = pieces;
  for (let order = faces.length - 1; order >= 0; order -= 1) {
    const first = spans[4 * order]!;
    const count = spans[4 * order + 1]!;
    let positive = false;
    let negative = false;
    for (let corner = 0; corner < count && !(positive && negative); corner += 1) {
      const a = 2 * (first + corner);
      const b = 2 * (first + ((corner + 1) % count));
      const ax = screen[a]!;
      const ay = screen[a + 1]!;
      const turn = (screen[b]! - ax) * (y - ay) - (screen[b + 1]! - ay) * (x - ax);
      if (turn > 0) positive = true;
      else if (turn < 0) negative = true;
    }
    if (!(positive && negative) && (positive || negative)) return faces[order]!;
  }
  return null;
}
