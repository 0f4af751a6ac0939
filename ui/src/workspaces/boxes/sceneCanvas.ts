// The faces of the packing viewer drawn on a 2D canvas: the pieces of the
// painter's order projected into the canvas's pixels, each filled and
// outlined as the scene's SVG polygons are (a cut piece is its face's
// rectangle clipped to the piece: the fill covers the piece and the outline
// shows only where it lies inside the piece), and the piece under a pointer
// for selection and tooltips. A canvas is redrawn by a rotation step without
// touching the page's elements, where thousands of SVG polygons would each be
// rewritten, restyled, laid out and painted again.
import { faceFill, projector, type Camera, type Face, type Vec3 } from "../../model/boxes";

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

/** One piece of the painter's order in CSS pixels: the filled piece and its face's outline as flat x, y lists. */
export interface ScreenPiece {
  face: Face;
  fill: string;
  piece: Float64Array;
  outline: Float64Array;
  /** Whether the piece is a part of its face (then its outline is drawn only inside the piece). */
  cut: boolean;
}

/** What a piece's drawing takes from its face alone, the same at every angle: the fill and whether the piece is cut. */
export interface PieceLook {
  face: Face;
  fill: string;
  cut: boolean;
}

/** The looks of the pieces in painter's order (worked out once per order, not per rotation step). */
export function pieceLooks(faces: readonly Face[]): PieceLook[] {
  return faces.map((face) => {
    const whole = face.vertices.length === face.outline.length && face.vertices.every((vertex, index) => {
      const corner = face.outline[index]!;
      return vertex.x === corner.x && vertex.y === corner.y && vertex.z === corner.z;
    });
    return { face, fill: faceFill(face.color, face.shade), cut: !whole };
  });
}

/** The pieces (in painter's order) projected for the camera and angle and placed by `fit`. */
export function screenPieces(looks: readonly PieceLook[], camera: Camera, angle: number, fit: SceneFit): ScreenPiece[] {
  const project = projector(camera, angle);
  const place = (points: readonly Vec3[]) => {
    const flat = new Float64Array(points.length * 2);
    for (let index = 0; index < points.length; index += 1) {
      const screen = project(points[index]!);
      flat[2 * index] = screen.x * fit.scale + fit.x0;
      flat[2 * index + 1] = screen.y * fit.scale + fit.y0;
    }
    return flat;
  };
  // The pieces of one cut face share its outline: it is placed once.
  const outlines = new Map<readonly Vec3[], Float64Array>();
  return looks.map(({ face, fill, cut }) => {
    let outline = outlines.get(face.outline);
    if (!outline) {
      outline = place(face.outline);
      outlines.set(face.outline, outline);
    }
    return { face, fill, piece: cut ? place(face.vertices) : outline, outline, cut };
  });
}

/** The subset of a 2D context the faces are drawn with. */
export type FaceContext = Pick<CanvasRenderingContext2D, "beginPath" | "moveTo" | "lineTo" | "closePath" | "fill" | "stroke" | "save" | "restore" | "clip"> & {
  fillStyle: CanvasRenderingContext2D["fillStyle"];
  strokeStyle: CanvasRenderingContext2D["strokeStyle"];
  lineWidth: number;
  lineJoin: CanvasLineJoin;
  miterLimit: number;
};

function trace(context: FaceContext, points: Float64Array) {
  context.moveTo(points[0]!, points[1]!);
  for (let index = 2; index < points.length; index += 2) context.lineTo(points[index]!, points[index + 1]!);
  context.closePath();
}

/**
 * Draws the pieces in order as the scene's SVG does: a whole face filled and
 * outlined; a cut piece filled, and its face's outline stroked clipped to the
 * piece (the outline shows only where it lies inside the piece). The selected
 * face is outlined wider in `selectedStroke`.
 */
export function drawPieces(context: FaceContext, pieces: readonly ScreenPiece[], selected: string, selectedStroke: string) {
  context.lineJoin = "miter";
  context.miterLimit = 4;
  // The stroke's colour and width are set when they change (a colour is parsed at each setting).
  let strokeStyle = "";
  let lineWidth = 0;
  for (const { face, fill, piece, outline, cut } of pieces) {
    const chosen = face.key === selected;
    const stroke = chosen ? selectedStroke : FACE_STROKE;
    const width = chosen ? SELECTED_STROKE_WIDTH : FACE_STROKE_WIDTH;
    context.beginPath();
    trace(context, piece);
    context.fillStyle = fill;
    context.fill();
    if (cut) {
      context.save();
      context.clip();
      context.beginPath();
      trace(context, outline);
    }
    if (strokeStyle !== stroke) context.strokeStyle = strokeStyle = stroke;
    if (lineWidth !== width) context.lineWidth = lineWidth = width;
    context.stroke();
    if (cut) {
      // Restoring also brings back the stroke's settings from before the clip.
      context.restore();
      strokeStyle = "";
      lineWidth = 0;
    }
  }
}

/** The face whose piece is drawn topmost at a point in CSS pixels, or null. */
export function faceAt(pieces: readonly ScreenPiece[], x: number, y: number): Face | null {
  for (let order = pieces.length - 1; order >= 0; order -= 1) {
    const { piece } = pieces[order]!;
    let positive = false;
    let negative = false;
    for (let index = 0; index < piece.length && !(positive && negative); index += 2) {
      const ax = piece[index]!;
      const ay = piece[index + 1]!;
      const bx = piece[(index + 2) % piece.length]!;
      const by = piece[(index + 3) % piece.length]!;
      const turn = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
      if (turn > 0) positive = true;
      else if (turn < 0) negative = true;
    }
    if (!(positive && negative) && (positive || negative)) return pieces[order]!.face;
  }
  return null;
}
