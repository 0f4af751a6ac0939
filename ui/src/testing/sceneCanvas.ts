// Fixtures of the box viewer's drawing tests: a 2D context that records every
// operation it is given, and a small scene whose faces are partly cut into
// pieces.
import type { SceneBox } from "../model/boxes";
import type { FaceContext } from "../workspaces/boxes/sceneCanvas";

/**
 * A 2D context that records each transform, clear and path operation, and each fill and stroke with the
 * colour, width and join in force, into `calls`.
 */
export function recordingContext(calls: string[] = []) {
  const context = {
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    lineJoin: "miter",
    miterLimit: 10,
    setTransform: (...values: number[]) => calls.push(`transform ${values.join(",")}`),
    clearRect: (...values: number[]) => calls.push(`clear ${values.join(",")}`),
    beginPath: () => calls.push("begin"),
    moveTo: (x: number, y: number) => calls.push(`M${x},${y}`),
    lineTo: (x: number, y: number) => calls.push(`L${x},${y}`),
    closePath: () => calls.push("Z"),
    fill: (rule?: string) => calls.push(`fill ${context.fillStyle}${rule ? ` ${rule}` : ""}`),
    stroke: () => calls.push(`stroke ${context.strokeStyle} ${context.lineWidth} ${context.lineJoin} ${context.miterLimit}`),
    save: () => calls.push("save"),
    clip: () => calls.push("clip"),
    restore: () => calls.push("restore"),
  };
  return { context: context as unknown as FaceContext & CanvasRenderingContext2D, calls };
}

/** A box of one copy at `origin` with the size `size`, placed as it stands. */
export function sceneBox(key: string, origin: [number, number, number], size: [number, number, number]): SceneBox {
  return {
    key: `${key}:0`,
    placement: { item: { item_id: key, copy_index: 0 }, orientation: "xyz", origin: { x: origin[0], y: origin[1], z: origin[2] } },
    item: { id: key, label: key, dimensions: { x: size[0], y: size[1], z: size[2] }, quantity: 1, weight_grams: 1, orientations: ["xyz"] },
    size: { x: size[0], y: size[1], z: size[2] },
  };
}

/** Two stacked boxes beside a taller one: seen from above at an angle, some faces are cut into pieces that share their outline. */
export const stackedBoxes: readonly SceneBox[] = [
  sceneBox("low", [0, 0, 0], [100, 100, 30]),
  sceneBox("mid", [0, 0, 30], [100, 100, 30]),
  sceneBox("tall", [100, 0, 0], [50, 100, 90]),
];
