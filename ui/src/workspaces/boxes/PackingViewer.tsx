// The packing viewer: one packed container of a box layout drawn as a flat
// picture of its 3D scene (floor, edges, the boxes' shaded faces in painter's
// order, the free corridor at the entrance), with the container, camera,
// rotation and layer controls, and the inspection of one chosen box with
// its base support under the project's support rule. The floor, corridor,
// edges and entrance are SVG; the faces, thousands in a full container, are
// drawn on a canvas between them (as SVG polygons where the page has no 2D
// canvas). Also the result panel of a Refined box job, which frames the
// viewer with its metrics and exports.
import { memo, useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from "react";
import type { AppTransport } from "../../transport/transport";
import type { BoxJobResult, BoxProjectDocument, BoxResult, PackedContainer } from "../../transport/records";
import { useLanguage, useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import { LayoutNavigation } from "../../components/results";
import {
  BOX_EDGES,
  boxCorners,
  boxFaces,
  coveredSides,
  depthOrderFaces,
  depthOrdering,
  depthOrderKey,
  ENTRANCE_LABELS,
  entranceCorridor,
  faceFill,
  facePolygons,
  layerValues,
  projector,
  sceneBoxes,
  screenPoints,
  supportAtPlacement,
  supportRuleLabel,
  type Camera,
  type EntranceCorridor,
  type Face,
  type SceneBox,
  type ScreenPoint,
  type Vec3,
} from "../../model/boxes";
import { formatCount, formatFixed, formatMoneyMicros } from "../../model/format";
import { drawPieces, faceAt, pieceSet, pieceSetWork, placeCorners, viewBoxFit, type PieceSet, type PlacedPieces } from "./sceneCanvas";
import { picturesAhead, type AheadView } from "./picturesAhead";
import { downloadJson, downloadText, idFileName } from "../../model/download";
import { errorText } from "../../platform/storage";

const CAMERAS: ReadonlyArray<{ value: Camera; label: string; name: string }> = [
  { value: "isometric", label: "3D", name: "3D" },
  { value: "top", label: "Top", name: "top" },
  { value: "front", label: "Front", name: "front" },
  { value: "side", label: "Side", name: "side" },
];

/** The largest angle of the 3D view's rotation (the slider stops there, it does not wrap around). */
const LAST_ANGLE = 359;

const NO_BOXES = "No boxes could be placed. Review dimensions, capacity and available containers.";
const NO_PACKING_SOLVER_BOXES = "PackingSolver returned no placed boxes in this run. Try a longer search profile; this is not proof that the order is impossible.";

const cubicMetres = (volume: number) => formatFixed(volume / 1e9, 3);

/**
 * The pause before the orders of the other quarter turns are worked out (after the viewer opens and after
 * each rotation step), the time a slice of that work (and of the pictures drawn ahead) may
 * take, and how much a part of it handles before it looks at the clock: the boxes whose faces it lists, the
 * faces an order's splitting handles, the pieces it lays out for the canvas, the pieces a picture drawn
 * ahead gets (each part takes well under a millisecond, so a key press waits for little more than one slice).
 */
const IDLE_DELAY_MS = 60;
const IDLE_SLICE_MS = 4;
const FACES_SLICE_BOXES = 64;
const ORDER_SLICE_FACES = 256;
const PIECES_SLICE = 256;
const PICTURE_SLICE_PIECES = 64;

/** The piece set of no faces. */
const NO_PIECES = pieceSet([]);

/** Whether the page can draw the faces on a 2D canvas (a document without one gets them as SVG polygons). */
const hasCanvas = () => typeof CanvasRenderingContext2D === "function";

/**
 * The faces of the scene in painter's order, each a group with its tooltip and
 * its outline, clipped to its piece when it was cut (`clipped` holds "1" for
 * those). Only their structure is rendered here, again when the pieces, the
 * cut ones, the selection or the texts change: the points of the polygons are
 * written by the viewer after each render (`writeFacePoints`), so a rotation
 * step changes those attributes and renders nothing.
 */
const SceneFaces = memo(function SceneFaces(props: {
  faces: readonly Face[];
  clipped: string;
  selected: string;
  sceneId: string;
  title: (face: Face) => string;
  onSelect: (key: string) => void;
}) {
  const { faces, clipped, selected, sceneId, title, onSelect } = props;
  return faces.map((face, order) => {
    const clip = clipped[order] === "1" ? `${sceneId}-clip-${order}` : undefined;
    return (
      <g key={order} className={`packing-face${face.key === selected ? " selected" : ""}`} onClick={() => onSelect(face.key)}>
        <title>{title(face)}</title>
        {clip && (
          <clipPath id={clip}>
            <polygon />
          </clipPath>
        )}
        <polygon fill={faceFill(face.color, face.shade)} clipPath={clip ? `url(#${clip})` : undefined} />
      </g>
    );
  });
});

/** Writes the projected points of the faces' polygons (a cut face's piece first) into the scene's face groups. */
function writeFacePoints(scene: SVGSVGElement, polygons: ReadonlyArray<{ piece: string; outline: string }>) {
  const groups = scene.querySelectorAll(":scope > .packing-face");
  for (let order = 0; order < groups.length; order += 1) {
    const { piece, outline } = polygons[order]!;
    const shapes = groups[order]!.getElementsByTagName("polygon");
    if (shapes.length === 2) shapes[0]!.setAttribute("points", piece);
    shapes[shapes.length - 1]!.setAttribute("points", outline);
  }
}

/** The part of the scene plane that the view shows: the container's projection and a margin of 7% of its larger side. */
function sceneFrame(container: Vec3, camera: Camera, angle: number) {
  const toScreen = projector(camera, angle);
  const projected = boxCorners({ x: 0, y: 0, z: 0 }, container).map((corner) => toScreen(corner));
  const xs = projected.map((point) => point.x);
  const ys = projected.map((point) => point.y);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const width = Math.max(...xs) - minX;
  const height = Math.max(...ys) - minY;
  const margin = 0.07 * Math.max(width, height);
  return { x: minX - margin, y: minY - margin, width: width + 2 * margin, height: height + 2 * margin };
}

type SceneFrame = ReturnType<typeof sceneFrame>;
type Translate = ReturnType<typeof useT>;

/** The layers the viewer can show: all of them, or those whose boxes start at or below a height. */
type Layer = "all" | number;

/**
 * The viewer's choices: the container, camera, angle, layer and chosen box,
 * whether the faces are SVG polygons (where the page has no 2D canvas, or the
 * canvas gave no context) and the id that the scene's clip paths build on. A
 * new layout starts at its first container with every layer and no
 * selection; camera and angle stay.
 */
function useViewerState(layout: BoxResult) {
  const [position, setPosition] = useState(0);
  const [camera, setCamera] = useState<Camera>("isometric");
  const [angle, setAngle] = useState(35);
  const [layer, setLayer] = useState<Layer>("all");
  const [selected, setSelected] = useState("");
  const [svgFaces, setSvgFaces] = useState(() => !hasCanvas());
  const sceneId = useId().replace(/[^A-Za-z0-9_-]/g, "");

  // Another layout resets the choices while the viewer renders, before anything is shown of it. An effect
  // would show the old choices with the new layout first, and its settings of unchanged values at the start
  // leave React an extra render after the first rotation step.
  const [chosenFor, setChosenFor] = useState(layout);
  if (chosenFor !== layout) {
    setChosenFor(layout);
    setPosition(0);
    setLayer("all");
    setSelected("");
  }

  return { position, setPosition, camera, setCamera, angle, setAngle, layer, setLayer, selected, setSelected, svgFaces, setSvgFaces, sceneId };
}

/** The faces of the shown boxes in painter's order for a quarter turn, and their piece set once the canvas asked for it. */
interface SceneOrder {
  faces: Face[];
  pieces?: PieceSet;
}

/**
 * The seen faces of the shown boxes at a camera and angle, less those the boxes cover, in the boxes' order:
 * of all of them, or added to `into` for the boxes from `first` up to `end` (for work done in parts).
 */
function seenFaces(shown: readonly SceneBox[], covered: Uint8Array, camera: Camera, angle: number, into: Face[] = [], first = 0, end = shown.length) {
  for (let at = first; at < end; at += 1) for (const face of boxFaces(shown[at]!, camera, angle, covered[at])) into.push(face);
  return into;
}

/** The order of an angle's quarter turn, worked out and kept in `orders` when it is not there yet. */
function sceneOrder(orders: Map<string, SceneOrder>, shown: readonly SceneBox[], covered: Uint8Array, camera: Camera, angle: number): SceneOrder {
  const key = depthOrderKey(camera, angle);
  let order = orders.get(key);
  if (!order) {
    order = { faces: depthOrderFaces(seenFaces(shown, covered, camera, angle), camera, angle) };
    orders.set(key, order);
  }
  return order;
}

/**
 * Works out the orders of the other quarter turns of the 3D view (and their
 * piece sets for the canvas) while the page is idle, in slices of a few
 * milliseconds, one per frame (a key press waits for one slice at most, and
 * the steps of a rotation hold the work off until they pause), so that a rotation
 * step into another quarter turn only projects and draws instead of ordering
 * thousands of faces first. Stops when the boxes, the camera or the way of
 * drawing change.
 */
function useOtherOrders(orders: Map<string, SceneOrder>, shown: readonly SceneBox[], covered: Uint8Array, camera: Camera, angle: number, svgFaces: boolean) {
  // The angle when the work starts decides what is worked out first; a rotation step does not start it again,
  // but holds it off for a pause (`turnedAt`: when the angle last changed).
  const angleNow = useRef(angle);
  const turnedAt = useRef(-Infinity);
  if (angleNow.current !== angle) turnedAt.current = performance.now();
  angleNow.current = angle;
  useEffect(() => {
    if (camera !== "isometric" || shown.length === 0) return;
    // One angle per order key of a whole turn, the nearest to the current angle in slider steps first (the
    // slider does not wrap around), so that the next quarter turn either way is ready soonest.
    const from = angleNow.current;
    const nearest = new Map<string, number>();
    for (let angle = 0; angle < 360; angle += 1) {
      const key = depthOrderKey(camera, angle);
      const known = nearest.get(key);
      if (known === undefined || Math.abs(angle - from) < Math.abs(known - from)) nearest.set(key, angle);
    }
    const pending = [...nearest.values()].sort((a, b) => Math.abs(a - from) - Math.abs(b - from));
    // The work on one angle's order as a series of small parts: the faces, the order, the piece set.
    const work = function* (angle: number) {
      const key = depthOrderKey(camera, angle);
      if (!orders.has(key)) {
        const faces: Face[] = [];
        for (let first = 0; first < shown.length; first += FACES_SLICE_BOXES) {
          seenFaces(shown, covered, camera, angle, faces, first, Math.min(shown.length, first + FACES_SLICE_BOXES));
          yield;
        }
        const ordering = depthOrdering(faces, camera, angle);
        while (!ordering.advance(ORDER_SLICE_FACES)) yield;
        // The page may have needed this order meanwhile and worked it out itself.
        if (!orders.has(key)) orders.set(key, { faces: ordering.ordered });
        yield;
      }
      const order = orders.get(key)!;
      if (svgFaces || order.pieces) return;
      const pieces = pieceSetWork(order.faces);
      while (!pieces.advance(PIECES_SLICE)) yield;
      order.pieces ??= pieces.set;
    };
    let current: Generator | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame: number | undefined;
    // The next slice after the next frame: slices one after the other would hold off the page's frames
    // (WebKit runs due timers before it draws), and with them the picture of a rotation step.
    const afterFrame = () => {
      if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => (timer = setTimeout(slice, 0)));
      else timer = setTimeout(slice, 0);
    };
    const slice = () => {
      // The view was turned a moment ago: the next step may follow, and the work waits for a pause (then
      // for a frame, which may still be due for the last step).
      const pause = turnedAt.current + IDLE_DELAY_MS - performance.now();
      if (pause > 0) {
        timer = setTimeout(afterFrame, pause);
        return;
      }
      const end = performance.now() + IDLE_SLICE_MS;
      while (performance.now() < end) {
        if (!current) {
          const angle = pending.shift();
          if (angle === undefined) return;
          current = work(angle);
        }
        if (current.next().done) current = null;
      }
      afterFrame();
    };
    timer = setTimeout(slice, IDLE_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [orders, shown, covered, camera, svgFaces]);
}

/**
 * The boxes of a packed container, those of the chosen layers, and their
 * faces in painter's order, with what each way of drawing takes from them:
 * the projected polygons and the cut ones for SVG faces, the piece set for
 * the canvas.
 */
function useSceneFaces(project: BoxProjectDocument, packed: PackedContainer | undefined, layer: Layer, camera: Camera, angle: number, svgFaces: boolean) {
  const boxes = useMemo(() => (packed ? sceneBoxes(project, packed) : []), [project, packed]);
  const shown = useMemo(() => (layer === "all" ? boxes : boxes.filter((box) => box.placement.origin.z <= layer)), [boxes, layer]);
  // The faces that the shown boxes cover among themselves are seen from no camera: they are left out.
  const covered = useMemo(() => coveredSides(shown), [shown]);
  // The faces and their order depend on the angle only through its quarter turn (the order key): a
  // rotation projects the same pieces again without ordering them again, and each quarter turn's
  // order (with its piece set for the canvas) is kept for the shown boxes and the camera.
  const orders = useMemo(() => new Map<string, SceneOrder>(), [shown, camera]);
  const order = sceneOrder(orders, shown, covered, camera, angle);
  const faces = order.faces;
  useOtherOrders(orders, shown, covered, camera, angle, svgFaces);
  const polygons = useMemo(() => (svgFaces ? facePolygons(faces, camera, angle) : []), [svgFaces, faces, camera, angle]);
  const pieces = svgFaces ? NO_PIECES : (order.pieces ??= pieceSet(faces));
  // A face cut by a splitting plane is its whole rectangle clipped to the piece.
  const clipped = useMemo(() => polygons.map(({ piece, outline }) => (piece === outline ? "0" : "1")).join(""), [polygons]);
  // The piece set of another angle where its order and piece set are known already (for pictures drawn ahead).
  const piecesAt = (other: number) => (svgFaces ? undefined : orders.get(depthOrderKey(camera, other))?.pieces);
  return { boxes, shown, faces, polygons, pieces, clipped, piecesAt };
}

/** The tooltip of a face (its box's label and copy number) and the language that its texts follow. */
function useFaceTitle(items: BoxProjectDocument["items"], t: Translate) {
  const itemLabel = useMemo(() => new Map(items.map((item) => [item.id, item.label])), [items]);
  const language = useLanguage();
  const title = useCallback(
    (face: Face) => `${itemLabel.get(face.itemId) ?? face.itemId} ${t("· copy")} ${Number(face.key.slice(face.key.lastIndexOf(":") + 1)) + 1}`,
    // The texts follow the language.
    [itemLabel, t, language],
  );
  return { title, language };
}

/** The scene element, into whose face groups the points go once per change of the polygons, or of the scene element. */
function useSvgFacePoints(svgFaces: boolean, polygons: ReadonlyArray<{ piece: string; outline: string }>) {
  const sceneRef = useRef<SVGSVGElement>(null);
  const written = useRef<{ scene: SVGSVGElement | null; polygons: unknown }>({ scene: null, polygons: null });
  useLayoutEffect(() => {
    const scene = sceneRef.current;
    if (!svgFaces || !scene || (written.current.scene === scene && written.current.polygons === polygons)) return;
    writeFacePoints(scene, polygons);
    written.current = { scene, polygons };
  });
  return sceneRef;
}

/**
 * The canvas of the faces and its pointer handlers. The canvas is drawn after
 * a render that changed its pieces, view, selection or size (a rotation step
 * draws it again and changes no element of the page), when the viewport's
 * size or the screen's pixel ratio changes and when the theme changes the
 * selection's colour; a canvas that gives no context turns the faces into
 * SVG polygons. After each drawing the views of the next rotation step either
 * way (the way of the last step first) are drawn ahead while the page is
 * idle, where their quarter turn's pieces are known: a step to one of them
 * copies its picture. The face under the pointer gives its tooltip and the
 * pointer's shape while hovering, and the selection on a click.
 */
function useCanvasFaces(options: {
  svgFaces: boolean;
  onSvgFaces: (svgFaces: boolean) => void;
  pieces: PieceSet;
  camera: Camera;
  angle: number;
  frame: SceneFrame;
  selected: string;
  packed: unknown;
  title: (face: Face) => string;
  onSelect: (key: string) => void;
  /** The piece set and the frame of another angle, for the views drawn ahead (no pieces: not drawn ahead). */
  piecesAt: (angle: number) => PieceSet | undefined;
  frameAt: (angle: number) => SceneFrame;
}) {
  const { svgFaces, camera, angle, frame, selected, packed, title } = options;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [ahead] = useState(() => picturesAhead(PICTURE_SLICE_PIECES, IDLE_SLICE_MS));
  useEffect(() => () => ahead.stop(), [ahead]);
  // The way of the last rotation step: the next step is drawn ahead that way first.
  const heading = useRef({ angle, way: 1 });
  if (heading.current.angle !== angle) heading.current = { angle, way: angle > heading.current.angle ? 1 : -1 };
  // The pieces as last drawn; their screen points are written into the same list at each step.
  const placed = useRef<PlacedPieces>({ ...NO_PIECES, screen: new Float64Array(0) });
  // What the canvas shows: another render with the same pieces, view, selection and size leaves it as it is
  // (the page above the viewer renders again for reasons of its own, and a drawing costs tens of milliseconds).
  const shown = useRef<{ canvas: HTMLCanvasElement | null; pieces: PieceSet | null; view: string }>({ canvas: null, pieces: null, view: "" });
  const drawFaces = useRef<(again: boolean) => void>(() => {});
  drawFaces.current = (again) => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    // A canvas kept in memory and drawn by the processor at once: for thousands of small polygons that is
    // far quicker than an accelerated canvas, which replays them at the next frame.
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) {
      options.onSvgFaces(true);
      return;
    }
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    const viewAt = (at: number, atFrame: SceneFrame) => [width, height, ratio, camera, at, atFrame.x, atFrame.y, atFrame.width, atFrame.height, selected].join(" ");
    const view = viewAt(angle, frame);
    if (!again && shown.current.canvas === canvas && shown.current.pieces === options.pieces && shown.current.view === view) return;
    shown.current = { canvas, pieces: options.pieces, view };
    if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
    if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
    if (width === 0 || height === 0) {
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, width, height);
      placed.current = { ...NO_PIECES, screen: placed.current.screen };
      return;
    }
    const focus = getComputedStyle(canvas).getPropertyValue("--focus").trim();
    const { faces, fills, cut, spans } = options.pieces;
    const screen = placeCorners(options.pieces, camera, angle, viewBoxFit(frame, width, height), placed.current.screen);
    placed.current = { faces, fills, cut, spans, screen };
    const picture = again ? null : ahead.take(options.pieces, `${view} ${focus}`);
    if (picture) {
      // Drawn ahead with the same operations at the same size: its pixels are those of the drawing.
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.drawImage(picture, 0, 0);
    } else {
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, width, height);
      drawPieces(context, placed.current, selected, focus);
    }
    const views: AheadView[] = [];
    for (const step of camera === "isometric" ? [heading.current.way, -heading.current.way] : []) {
      const next = angle + step;
      const pieces = next >= 0 && next <= LAST_ANGLE ? options.piecesAt(next) : undefined;
      if (!pieces) continue;
      const nextFrame = options.frameAt(next);
      const fit = viewBoxFit(nextFrame, width, height);
      const place = (into?: Float64Array) => placeCorners(pieces, camera, next, fit, into);
      views.push({ pieces, key: `${viewAt(next, nextFrame)} ${focus}`, place, width, height, ratio, selected, selectedStroke: focus });
    }
    ahead.want(views);
  };
  useLayoutEffect(() => {
    if (!svgFaces) drawFaces.current(false);
  });
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    // A size that the canvas does not show yet draws it again (an observer also reports the size it starts
    // with); another theme draws it again in the selection's colour.
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(() => drawFaces.current(false)) : null;
    resized?.observe(canvas);
    const themed = new MutationObserver(() => drawFaces.current(true));
    themed.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    // Another pixel ratio (the window moved to a screen of another scale) draws it again at that ratio: the
    // canvas keeps its size on the page, so no size change reports it. A query matches one ratio, so a new
    // one is watched after each change.
    let resolution: MediaQueryList | null = null;
    const ratioChanged = () => {
      drawFaces.current(false);
      watchRatio();
    };
    const watchRatio = () => {
      resolution?.removeEventListener("change", ratioChanged);
      resolution = typeof window.matchMedia === "function" ? window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`) : null;
      resolution?.addEventListener("change", ratioChanged);
    };
    watchRatio();
    return () => {
      resized?.disconnect();
      themed.disconnect();
      resolution?.removeEventListener("change", ratioChanged);
    };
  }, [svgFaces, packed]);
  const pointedFace = (event: { clientX: number; clientY: number; currentTarget: HTMLCanvasElement }) => {
    const bounds = event.currentTarget.getBoundingClientRect();
    return faceAt(placed.current, event.clientX - bounds.left, event.clientY - bounds.top);
  };
  const onMouseMove = (event: MouseEvent<HTMLCanvasElement>) => {
    const face = pointedFace(event);
    const canvas = event.currentTarget;
    const text = face ? title(face) : "";
    if (canvas.title !== text) canvas.title = text;
    canvas.style.cursor = face ? "pointer" : "";
  };
  const onClick = (event: MouseEvent<HTMLCanvasElement>) => {
    const face = pointedFace(event);
    if (face) options.onSelect(face.key);
  };
  return { canvasRef, onClick, onMouseMove };
}

/**
 * The entries of the layer and box lists, made again only for another
 * container or language (not at every rotation step: a container holds up to
 * thousands of boxes).
 */
function useViewerOptions(packed: PackedContainer | undefined, t: Translate, language: string) {
  const layers = useMemo(() => (packed ? layerValues(packed) : []), [packed]);
  const layerOptions = useMemo(
    () =>
      layers.map((value) => (
        <option key={value} value={value}>
          {t("Through z =")} {formatCount(value)} {t("mm")}
        </option>
      )),
    // The texts follow the language.
    [layers, t, language],
  );
  const boxOptions = useMemo(
    () =>
      packed?.placements.map((placement) => {
        const key = `${placement.item.item_id}:${placement.item.copy_index}`;
        return (
          <option key={key} value={key}>
            {placement.item.item_id} · {placement.item.copy_index + 1} · z {formatCount(placement.origin.z)} {t("mm")}
          </option>
        );
      }),
    // The texts follow the language.
    [packed, t, language],
  );
  return { layerOptions, boxOptions };
}

/** The viewer of a layout; the page around it renders again for reasons of its own, which leave the viewer as it is. */
export const PackingViewer = memo(function PackingViewer(props: { project: BoxProjectDocument; layout: BoxResult }) {
  const t = useT();
  const { project, layout } = props;
  const view = useViewerState(layout);
  const { camera, angle, selected, svgFaces } = view;

  const index = Math.min(view.position, Math.max(0, layout.containers.length - 1));
  const packed = layout.containers[index];
  const type = packed ? project.containers.find((entry) => entry.id === packed.container_id) : undefined;
  const scene = useSceneFaces(project, packed, view.layer, camera, angle, svgFaces);
  const { title, language } = useFaceTitle(project.items, t);
  const sceneRef = useSvgFacePoints(svgFaces, scene.polygons);
  // The scene's viewBox at an angle (at the view's own for the scene): the projected container with a margin.
  const frameAt = (other: number) => sceneFrame(type?.dimensions ?? { x: 0, y: 0, z: 0 }, camera, other);
  const frame = frameAt(angle);
  const canvas = useCanvasFaces({
    svgFaces,
    onSvgFaces: view.setSvgFaces,
    pieces: scene.pieces,
    camera,
    angle,
    frame,
    selected,
    packed,
    title,
    onSelect: view.setSelected,
    piecesAt: scene.piecesAt,
    frameAt,
  });
  const { layerOptions, boxOptions } = useViewerOptions(packed, t, language);
  const corridor = useMemo(() => (type ? entranceCorridor(type.dimensions, project.entrance, scene.boxes) : null), [type, project.entrance, scene.boxes]);

  if (!packed || !type) {
    return (
      <section className="packing-viewer">
        <p className="notice">{t(layout.algorithm === "packingsolver_box" ? NO_PACKING_SOLVER_BOXES : NO_BOXES)}</p>
      </section>
    );
  }

  const cameraName = CAMERAS.find((entry) => entry.value === camera)!.name;
  const choose = (next: number) => {
    view.setPosition(next);
    view.setLayer("all");
    view.setSelected("");
  };

  return (
    <section className="packing-viewer">
      <ViewerControls t={t} layout={layout} index={index} onChoose={choose} view={view} layerOptions={layerOptions} />
      <PackingStage
        label={t("Container {0}, {1} boxes, {2} view", [index + 1, scene.shown.length, t(cameraName)])}
        container={type.dimensions}
        camera={camera}
        angle={angle}
        frame={frame}
        corridor={corridor}
        svgFaces={svgFaces}
        faces={scene.faces}
        clipped={scene.clipped}
        selected={selected}
        sceneId={view.sceneId}
        title={title}
        onSelect={view.setSelected}
        sceneRef={sceneRef}
        canvas={canvas}
      />
      <ViewerNotes project={project} corridor={corridor} boxes={scene.boxes} selected={selected} />
      <ViewerLegend container={type.dimensions} selected={selected} onSelect={view.setSelected} boxOptions={boxOptions} />
    </section>
  );
});

/** The viewer's toolbar: the container, the camera, the layers and, for the 3D camera, the rotation. */
function ViewerControls(props: {
  t: Translate;
  layout: BoxResult;
  index: number;
  onChoose: (index: number) => void;
  view: { camera: Camera; setCamera: (camera: Camera) => void; layer: Layer; setLayer: (layer: Layer) => void; angle: number; setAngle: (angle: number) => void };
  layerOptions: ReactNode;
}) {
  const { t, layout, view } = props;
  const { camera, layer, angle } = view;
  return (
    <div className="toolbar viewer-controls">
      <LayoutNavigation
        kind="container"
        options={layout.containers.map((entry, number) => ({ id: `${number}`, label: `${number + 1} · ${entry.container_id}` }))}
        index={props.index}
        onChange={props.onChoose}
      />
      <label className="inline-field">
        {t("View")}
        <select aria-label={t("Packing camera")} value={camera} onChange={(event) => view.setCamera(event.target.value as Camera)}>
          {CAMERAS.map((entry) => (
            <option key={entry.value} value={entry.value}>
              {t(entry.label)}
            </option>
          ))}
        </select>
      </label>
      <label className="inline-field">
        {t("Layers")}
        <select aria-label={t("Packing layers")} value={String(layer)} onChange={(event) => view.setLayer(event.target.value === "all" ? "all" : Number(event.target.value))}>
          <option value="all">{t("All layers")}</option>
          {props.layerOptions}
        </select>
      </label>
      {camera === "isometric" && (
        <label className="inline-field">
          {t("Rotate")}
          <input type="range" aria-label={t("Rotate 3D view")} min={0} max={LAST_ANGLE} step={1} value={angle} onChange={(event) => view.setAngle(Math.round(Number(event.target.value)))} />
        </label>
      )}
    </div>
  );
}

/**
 * The picture: the scene's SVG with the floor and the corridor, then the
 * faces either as SVG polygons in the scene (with the container's edges and
 * the entrance over them) or on the canvas under an SVG of the edges and the
 * entrance.
 */
function PackingStage(props: {
  label: string;
  container: Vec3;
  camera: Camera;
  angle: number;
  frame: SceneFrame;
  corridor: EntranceCorridor | null;
  svgFaces: boolean;
  faces: readonly Face[];
  clipped: string;
  selected: string;
  sceneId: string;
  title: (face: Face) => string;
  onSelect: (key: string) => void;
  sceneRef: RefObject<SVGSVGElement | null>;
  canvas: { canvasRef: RefObject<HTMLCanvasElement | null>; onClick: (event: MouseEvent<HTMLCanvasElement>) => void; onMouseMove: (event: MouseEvent<HTMLCanvasElement>) => void };
}) {
  const { corridor, svgFaces, frame, canvas } = props;
  const toScreen = projector(props.camera, props.angle);
  const polygon = (points: readonly Vec3[]) => screenPoints(points, toScreen);
  const containerCorners = boxCorners({ x: 0, y: 0, z: 0 }, props.container);
  const projected = containerCorners.map((corner) => toScreen(corner));
  const viewBox = `${frame.x} ${frame.y} ${frame.width} ${frame.height}`;
  const entrance = corridor ? polygon(corridor.faceCorners.map((corner) => containerCorners[corner]!)) : null;
  const corridorCorners = corridor ? boxCorners(corridor.origin, corridor.size) : [];
  return (
    <div className="packing-stage">
      <svg ref={props.sceneRef} className="packing-scene" viewBox={viewBox} preserveAspectRatio="xMidYMid meet" role="img" aria-label={props.label}>
        <polygon className="packing-floor" points={polygon(containerCorners.slice(0, 4))} />
        {corridor && <polygon className="packing-corridor" points={polygon(corridorCorners.slice(0, 4))} />}
        {svgFaces && <SceneFaces faces={props.faces} clipped={props.clipped} selected={props.selected} sceneId={props.sceneId} title={props.title} onSelect={props.onSelect} />}
        {svgFaces && <SceneOutlines projected={projected} entrance={entrance} />}
      </svg>
      {!svgFaces && (
        <>
          <canvas ref={canvas.canvasRef} className="packing-faces" data-pieces={props.faces.length} onClick={canvas.onClick} onMouseMove={canvas.onMouseMove} />
          <svg className="packing-outlines" viewBox={viewBox} preserveAspectRatio="xMidYMid meet" aria-hidden="true">
            <SceneOutlines projected={projected} entrance={entrance} />
          </svg>
        </>
      )}
    </div>
  );
}

/** The container's edges and the entrance (`entrance` holds its face's points), drawn over the faces. */
function SceneOutlines(props: { projected: readonly ScreenPoint[]; entrance: string | null }) {
  const { projected, entrance } = props;
  return (
    <>
      {BOX_EDGES.map(([from, to]) => (
        <line key={`${from}-${to}`} className="packing-edge" x1={projected[from]!.x} y1={projected[from]!.y} x2={projected[to]!.x} y2={projected[to]!.y} />
      ))}
      {entrance !== null && <polygon className="packing-entrance" points={entrance} />}
    </>
  );
}

/** The notes under the picture: the entrance's free corridor, the support rule and the inspection of the chosen box (not drawn again by a rotation step). */
const ViewerNotes = memo(function ViewerNotes(props: { project: BoxProjectDocument; corridor: EntranceCorridor | null; boxes: readonly SceneBox[]; selected: string }) {
  const t = useT();
  const { project, corridor } = props;
  const selectedBox = props.boxes.find((box) => box.key === props.selected) ?? null;
  const support = selectedBox ? supportAtPlacement(selectedBox, props.boxes, project.support) : null;
  const rule = supportRuleLabel(project.support);
  return (
    <div className="viewer-notes">
      {corridor && project.entrance && (
        <p>
          {t("Entrance")} {ENTRANCE_LABELS[project.entrance]} {t("· clear depth")} {formatCount(corridor.clearDepth)} {t("mm")} · {cubicMetres(corridor.volume)}{" "}
          {t("m³ across the full entrance face. Highlighted floor = guaranteed free corridor.")}
        </p>
      )}
      <p>
        {t(rule.key, rule.values)}
        {t(". Geometric check only: package strength and transport safety are not certified.")}
      </p>
      {selectedBox && support && (
        <p className="box-inspection" role="status">
          {selectedBox.placement.item.item_id} {t("· origin X")} {formatCount(selectedBox.placement.origin.x)}
          {", Y "}
          {formatCount(selectedBox.placement.origin.y)}
          {", Z "}
          {formatCount(selectedBox.placement.origin.z)} {t("mm · orientation")} {selectedBox.placement.orientation.toUpperCase()}
          {project.support?.mode !== "none" && (
            <>
              {" "}
              {t("· base supported")} {formatFixed(support.percent, 1)}
              {"% · "}
              {t(support.onFloor ? "on floor" : support.centerInside ? "center inside support polygon" : "center outside/on support boundary")}
              {" · "}
              {t(support.passes ? "passes selected support rule" : "fails selected support rule")}
            </>
          )}
        </p>
      )}
    </div>
  );
});

/** The container's size and the list that chooses a box to inspect (not drawn again by a rotation step: the list holds a line per box). */
const ViewerLegend = memo(function ViewerLegend(props: { container: Vec3; selected: string; onSelect: (key: string) => void; boxOptions: ReactNode }) {
  const t = useT();
  const { container } = props;
  return (
    <div className="viewer-legend">
      <span>
        {formatCount(container.x)} × {formatCount(container.y)} × {formatCount(container.z)} {t("mm")}
      </span>
      <label className="inline-field">
        {t("Inspect box")}
        <select aria-label={t("Inspect packed box")} value={props.selected} onChange={(event) => props.onSelect(event.target.value)}>
          <option value="">{t("Choose a box")}</option>
          {props.boxOptions}
        </select>
      </label>
    </div>
  );
});

/** The validity line of a box layout. */
export function boxValidity(layout: BoxResult): { text: string; warning: boolean } {
  if (!layout.validation.valid) return { text: "Native inspection · validation failed", warning: true };
  return layout.complete ? { text: "Validated · all boxes packed", warning: false } : { text: "Validated partial layout", warning: true };
}

export function BoxResultPanel(props: {
  transport: Pick<AppTransport, "exportBoxSvg">;
  result: BoxJobResult;
  layout: BoxResult;
  algorithm: string;
  label: string;
  jobId: string | null;
  projectId: string;
  onError: (message: string) => void;
}) {
  const t = useT();
  const { result, layout } = props;
  const output = result.output;
  const metrics = layout.metrics;
  const validity = boxValidity(layout);
  const errors = [...new Set(layout.validation.errors)];
  const legacy = metrics.entrance_free_volume === null || metrics.entrance_free_volume === undefined;
  const exportSvg = async () => {
    if (!props.jobId) return;
    try {
      const svg = await props.transport.exportBoxSvg(props.jobId, props.algorithm);
      downloadText(idFileName(props.projectId, "-plan.svg"), svg, "image/svg+xml");
    } catch (failure) {
      props.onError(errorText(failure));
    }
  };
  return (
    <section className="card box-result">
      <div className="toolbar">
        <strong>{t(props.label)}</strong>
        <span className={validity.warning ? "warning-text" : "valid-text"}>{t(validity.text)}</span>
        <button type="button" onClick={() => downloadJson(result, idFileName(props.projectId, "-packing.json"))}>
          {t("Export result")}
        </button>
        <button
          type="button"
          disabled={!layout.validation.valid}
          title={layout.validation.valid ? undefined : t("Unsupported native geometry can be exported as JSON, not as a validated packing plan.")}
          onClick={() => void exportSvg()}
        >
          {t("Export plan SVG")}
        </button>
      </div>
      {!layout.validation.valid && (
        <div className="notice error" role="alert">
          <p>{t("Native layout failed validation.")}</p>
          <p>{t("This is an inspection of PackingSolver's output, not an accepted packing plan.")}</p>
          <p>
            {formatCount(errors.length)} {t("validation checks failed.", [errors.length])}
          </p>
          <details>
            <summary>{t("Validation details")}</summary>
            <ul>
              {errors.map((message) => (
                <li key={message}>{translateMessage(message)}</li>
              ))}
            </ul>
          </details>
        </div>
      )}
      <div className="metric-grid">
        <div className="metric">
          <span>{t("Containers")}</span>
          <strong>{formatCount(metrics.used_containers)}</strong>
        </div>
        <div className="metric">
          <span>{t("Cost units")}</span>
          <strong>{formatMoneyMicros(metrics.cost_micros)}</strong>
        </div>
        <div className="metric">
          <span>{t("Volume used")}</span>
          <strong>{formatFixed(metrics.utilization_ppm / 10_000, 1)}%</strong>
        </div>
        <div className="metric">
          <span>{t(legacy ? "Legacy boundary space*" : "Free space at entrance*")}</span>
          <strong>{cubicMetres((legacy ? metrics.guaranteed_free_volume : metrics.entrance_free_volume) ?? 0)} m³</strong>
        </div>
        <div className="metric">
          <span>{t("Boxes placed")}</span>
          <strong>
            {formatCount(metrics.packed_items)} / {formatCount(metrics.requested_items)}
          </strong>
        </div>
      </div>
      <PackingViewer key={`${props.jobId ?? ""}:${props.algorithm}`} project={output.project} layout={layout} />
      {layout.unplaced.length > 0 && (
        <p className="notice">
          {t("Unplaced boxes:")} {layout.unplaced.map((entry) => `${entry.item_id} #${entry.copy_index + 1}`).join(", ")}
          {t(". This is not proof that the order is impossible.")}
        </p>
      )}
      <div className="notes-panel">
        <h3>{t(layout.validation.valid ? "Best known arrangement" : "Native geometry inspection")}</h3>
        <p>
          {t("Refined search:")} {formatCount(output.progress.decoder_evaluations)} {t("decodes ·", [output.progress.decoder_evaluations])} {formatCount(output.runtime_ms)}
          {" ms · "}
          {t(output.primary_objective_certified ? "Minimum cost and count certified for this order; free-space optimality is not certified." : "No global optimality claim.")}
        </p>
        <p>
          {t(legacy ? "*Legacy objective: largest outer boundary slab, not necessarily at the entrance." : "*Guaranteed empty slab across the selected entrance. Cost and container count remain higher-priority objectives.")}{" "}
          {t("Total unused volume:")} {cubicMetres(metrics.unused_volume)} m³.
        </p>
        <p className="help">{t("Results are shown against their saved input snapshot, including when the current project has since changed.")}</p>
      </div>
    </section>
  );
}
