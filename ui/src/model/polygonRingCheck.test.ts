import { describe, expect, it } from "vitest";
import { edgesSelfIntersectByPairs, edgesSelfIntersectBySweep, ringProblem, SAFE_COORDINATE_LIMIT } from "./polygonRingCheck";
import type { Point } from "../transport/records";

// A small deterministic generator, so that a failing ring can be found again.
function generator(seed: number) {
  let state = seed >>> 0;
  return (below: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % below;
  };
}

// A comb: a spine on the left and `teeth` long teeth to the right, all of
// which the sweep line crosses at once.
function comb(teeth: number): Point[] {
  const points: Point[] = [{ x: 0, y: 0 }];
  for (let k = 0; k < teeth; k += 1) {
    const y = k * 10;
    points.push({ x: 100_000, y }, { x: 100_000, y: y + 5 }, { x: 10, y: y + 5 }, { x: 10, y: y + 10 });
  }
  points.push({ x: 0, y: teeth * 10 });
  return points;
}

describe("the crossing test of a ring's edges", () => {
  it("gives the pairs' answer on small rings full of touching, collinear and repeated points", () => {
    const next = generator(46);
    const answers = [0, 0];
    for (let round = 0; round < 4000; round += 1) {
      // Star-shaped rings on a coarse grid: rounding makes points repeat,
      // fall on a line with their neighbours and touch other edges.
      const size = 9 + next(8);
      const angles = Array.from({ length: size }, () => next(3600)).sort((a, b) => a - b);
      // The same shapes at the coordinate limit, where the products leave the safe integer range.
      const scale = round % 2 === 0 ? 1 : Math.floor(SAFE_COORDINATE_LIMIT / 6);
      const ring = angles.map((a) => {
        const radius = 3 + next(3);
        return { x: Math.round(radius * Math.cos(a / 573)) * scale, y: Math.round(radius * Math.sin(a / 573)) * scale };
      });
      const expected = edgesSelfIntersectByPairs(ring);
      answers[expected ? 1 : 0]! += 1;
      expect(edgesSelfIntersectBySweep(ring), JSON.stringify(ring)).toBe(expected);
    }
    // Both answers occur often enough for the comparison to mean something.
    expect(Math.min(...answers)).toBeGreaterThan(200);
  });

  it("gives the pairs' answer on random star-shaped rings, simple ones included", () => {
    const next = generator(7);
    let simple = 0;
    for (let round = 0; round < 300; round += 1) {
      const size = 9 + next(40);
      const angles = Array.from({ length: size }, () => next(3600)).sort((a, b) => a - b);
      // Swapping two vertices now and then makes the ring cross itself.
      if (round % 3 === 0) angles.push(angles.splice(next(size), 1)[0]!);
      const ring = angles.map((a) => {
        const radius = 200 + next(800);
        return { x: Math.round(radius * Math.cos(a / 573)), y: Math.round(radius * Math.sin(a / 573)) };
      });
      const expected = edgesSelfIntersectByPairs(ring);
      if (!expected) simple += 1;
      expect(edgesSelfIntersectBySweep(ring), JSON.stringify(ring)).toBe(expected);
    }
    expect(simple).toBeGreaterThan(30);
  });

  it("accepts a long comb and finds the one tooth that touches its neighbour", () => {
    const teeth = comb(5_000);
    expect(ringProblem("comb", teeth)).toBeNull();
    // The far upper corner of tooth 2000 rises onto the far lower corner of tooth 2001.
    const touching = teeth.map((p) => ({ ...p }));
    touching[2 + 4 * 2000]!.y += 5;
    expect(ringProblem("comb", touching)).toBe("invalid polygon: polygon edges self-intersect");
  });
});
