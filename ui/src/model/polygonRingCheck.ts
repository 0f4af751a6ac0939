// Whether the native service's normalisation of a part's outer ring accepts
// it, and if not, the service's message. The service drops closing and
// repeated vertices, then vertices lying on the segment between their
// neighbours, and refuses what is left when it has fewer than three vertices,
// no area or crossing or touching edges, or when a coordinate lies beyond
// the safe limit (also once the ring is moved to the origin). The page
// repeats these steps in the service's order so that a ring the save refuses
// is never shown as ready. Coordinates are integers; every orientation test
// is exact (products that leave the safe integer range are formed in BigInt).
import type { Point } from "../transport/records";
import { isBlank } from "./projectCheck";

/** The largest absolute coordinate the polygon geometry accepts (inclusive). */
export const SAFE_COORDINATE_LIMIT = 1_000_000_000;

const TOO_FEW = "polygon must retain at least three vertices";
const outOfRange = (value: number) => `polygon coordinate ${value} exceeds the safe absolute limit ${SAFE_COORDINATE_LIMIT}`;

/** Sign of a * b - c * d, exact for safe integers. */
function productDifferenceSign(a: number, b: number, c: number, d: number): number {
  const left = a * b;
  const right = c * d;
  // Both products are exact below 2^53, and a rounded difference of two
  // exact doubles keeps the sign of the exact one.
  if (Math.abs(left) <= Number.MAX_SAFE_INTEGER && Math.abs(right) <= Number.MAX_SAFE_INTEGER) return Math.sign(left - right);
  const exact = BigInt(a) * BigInt(b) - BigInt(c) * BigInt(d);
  return exact > 0n ? 1 : exact < 0n ? -1 : 0;
}

/** Sign of the turn p -> q -> r (counter-clockwise positive). */
const orientSign = (p: Point, q: Point, r: Point) => productDifferenceSign(q.x - p.x, r.y - p.y, q.y - p.y, r.x - p.x);
const same = (a: Point, b: Point) => a.x === b.x && a.y === b.y;
const between = (a: number, b: number, v: number) => Math.min(a, b) <= v && v <= Math.max(a, b);
const inClosedBox = (a: Point, b: Point, p: Point) => between(a.x, b.x, p.x) && between(a.y, b.y, p.y);

/** The sign of twice the signed area (counter-clockwise positive). */
function areaSign(points: readonly Point[]): number {
  // Twice the area is the sum of the cross products of the vertices seen
  // from the first one. In doubles while every product and partial sum is
  // exact (below 2^52 and 2^53), otherwise in BigInt.
  const origin = points[0]!;
  let sum = 0;
  for (let i = 1; i + 1 < points.length; i += 1) {
    const a = points[i]!;
    const b = points[i + 1]!;
    const left = (a.x - origin.x) * (b.y - origin.y);
    const right = (a.y - origin.y) * (b.x - origin.x);
    sum += left - right;
    if (Math.abs(left) > 2 ** 52 || Math.abs(right) > 2 ** 52 || Math.abs(sum) > Number.MAX_SAFE_INTEGER) return exactAreaSign(points);
  }
  return Math.sign(sum);
}

function exactAreaSign(points: readonly Point[]): number {
  let sum = 0n;
  points.forEach((p, i) => {
    const q = points[(i + 1) % points.length]!;
    sum += BigInt(p.x) * BigInt(q.y) - BigInt(p.y) * BigInt(q.x);
  });
  return sum > 0n ? 1 : sum < 0n ? -1 : 0;
}

/** cur lies on the closed segment from prev to next. */
const onClosedSegment = (prev: Point, cur: Point, next: Point) =>
  orientSign(prev, cur, next) === 0 && between(prev.x, next.x, cur.x) && between(prev.y, next.y, cur.y);

/**
 * Drops, one at a time, the first vertex in ring order that lies on the
 * segment between its neighbours, until none does or two vertices remain.
 * After a removal only the two neighbours can change, so the scan resumes at
 * the earlier one (or, when the last vertex went, at the first and then the
 * new last one) instead of starting over; the outcome is that of a rescan.
 */
function withoutCollinearVertices(points: readonly Point[]): Point[] {
  let m = points.length;
  if (m < 3) return [...points];
  const prev = points.map((_, i) => (i + m - 1) % m);
  const next = points.map((_, i) => (i + 1) % m);
  const marked = (i: number) => onClosedSegment(points[prev[i]!]!, points[i]!, points[next[i]!]!);
  let head = 0;
  let cursor = 0;
  while (m > 2) {
    let node = cursor;
    while (!marked(node) && next[node] !== head) node = next[node]!;
    if (!marked(node)) break;
    const wasHead = node === head;
    const wasTail = next[node] === head;
    const before = prev[node]!;
    const after = next[node]!;
    next[before] = after;
    prev[after] = before;
    m -= 1;
    if (wasHead) head = after;
    if (m <= 2) break;
    cursor = wasHead ? head : wasTail ? (marked(head) ? head : before) : before;
  }
  const kept: Point[] = [];
  for (let k = 0, node = head; k < m; k += 1, node = next[node]!) kept.push(points[node]!);
  return kept;
}

/** The closed segments p1-p2 and p3-p4 share a point (crossing, touching or overlapping). */
function segmentsIntersect(p1: Point, p2: Point, p3: Point, p4: Point): boolean {
  const o1 = orientSign(p1, p2, p3);
  const o2 = orientSign(p1, p2, p4);
  const o3 = orientSign(p3, p4, p1);
  const o4 = orientSign(p3, p4, p2);
  if (o1 !== 0 && o2 !== 0 && o1 !== o2 && o3 !== 0 && o4 !== 0 && o3 !== o4) return true;
  return (o1 === 0 && inClosedBox(p1, p2, p3)) || (o2 === 0 && inClosedBox(p1, p2, p4)) ||
    (o3 === 0 && inClosedBox(p3, p4, p1)) || (o4 === 0 && inClosedBox(p3, p4, p2));
}

/** Pair by pair: every two edges that do not follow each other (the reference, and the way for short rings). */
export function edgesSelfIntersectByPairs(points: readonly Point[]): boolean {
  const n = points.length;
  for (let i = 0; i < n; i += 1) {
    for (let j = i + 2; j < n; j += 1) {
      if (i === 0 && j === n - 1) continue;
      if (segmentsIntersect(points[i]!, points[(i + 1) % n]!, points[j]!, points[(j + 1) % n]!)) return true;
    }
  }
  return false;
}

const lexLess = (a: Point, b: Point) => (a.x !== b.x ? a.x < b.x : a.y < b.y);
/** Sign of (a - o) . (b - o). */
const dotSign = (o: Point, a: Point, b: Point) => productDifferenceSign(a.x - o.x, b.x - o.x, o.y - a.y, b.y - o.y);

/**
 * The same answer as the pairs in O(n log n) comparisons: a sweep over the
 * edges' end points in (x, y) order keeps the edges the sweep line crosses
 * ordered from below to above and tests each pair that becomes neighbouring.
 * Before any pair crosses the order is well defined, and the leftmost
 * intersecting pair is neighbouring just before its intersection point.
 * The sweep needs edges that follow each other to meet only at their shared
 * vertex; a zero-length edge and a spike (the ring turning straight back
 * along itself) break that, and with four or more edges both mean that two
 * other edges meet, so they are answered first.
 */
export function edgesSelfIntersectBySweep(points: readonly Point[]): boolean {
  const n = points.length;
  for (let i = 0; i < n; i += 1) {
    const prev = points[(i + n - 1) % n]!;
    const cur = points[i]!;
    const next = points[(i + 1) % n]!;
    if (same(cur, next)) return true;
    if (orientSign(prev, cur, next) === 0 && dotSign(cur, prev, next) > 0) return true;
  }
  const edges = points.map((a, i) => {
    const b = points[(i + 1) % n]!;
    return lexLess(a, b) ? { left: a, right: b } : { left: b, right: a };
  });
  const adjacent = (a: number, b: number) => (a + 1) % n === b || (b + 1) % n === a;
  const crossing = (a: number, b: number) =>
    !adjacent(a, b) && segmentsIntersect(edges[a]!.left, edges[a]!.right, edges[b]!.left, edges[b]!.right);
  // x below y on the sweep line: the edge that starts later is placed against
  // the other's line by its left end, or by its right end when the left one
  // lies on that line; collinear edges that meet here overlap and are caught
  // as neighbours, the index keeping the order strict meanwhile.
  const below = (x: number, y: number): boolean => {
    if (x === y) return false;
    const ex = edges[x]!;
    const ey = edges[y]!;
    const xLater = lexLess(ey.left, ex.left) || (same(ex.left, ey.left) && x > y);
    if (xLater) {
      let o = orientSign(ey.left, ey.right, ex.left);
      if (o === 0) o = orientSign(ey.left, ey.right, ex.right);
      return o !== 0 ? o < 0 : x < y;
    }
    let o = orientSign(ex.left, ex.right, ey.left);
    if (o === 0) o = orientSign(ex.left, ex.right, ey.right);
    return o !== 0 ? o > 0 : x < y;
  };
  // An edge enters at its left end and leaves at its right end; at one point
  // every entry comes before every exit, so edges that only touch there are
  // neighbours for a moment.
  const events = edges.flatMap((edge, i) => [{ at: edge.left, exit: false, edge: i }, { at: edge.right, exit: true, edge: i }]);
  events.sort((a, b) => {
    if (!same(a.at, b.at)) return lexLess(a.at, b.at) ? -1 : 1;
    if (a.exit !== b.exit) return a.exit ? 1 : -1;
    return a.edge - b.edge;
  });
  const status: number[] = [];
  for (const event of events) {
    if (!event.exit) {
      let low = 0;
      let high = status.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (below(status[middle]!, event.edge)) low = middle + 1;
        else high = middle;
      }
      status.splice(low, 0, event.edge);
      if (low > 0 && crossing(status[low - 1]!, event.edge)) return true;
      if (low + 1 < status.length && crossing(event.edge, status[low + 1]!)) return true;
    } else {
      const at = status.indexOf(event.edge);
      if (at > 0 && at + 1 < status.length && crossing(status[at - 1]!, status[at + 1]!)) return true;
      status.splice(at, 1);
    }
  }
  return false;
}

/** Rings this short are cheaper pair by pair than sorted. */
const PAIRWISE_EDGE_LIMIT = 8;

const edgesSelfIntersect = (points: readonly Point[]) =>
  points.length <= PAIRWISE_EDGE_LIMIT ? edgesSelfIntersectByPairs(points) : edgesSelfIntersectBySweep(points);

/** The first coordinate (x before y, in vertex order) beyond the limit. */
function firstOutOfRange(points: readonly Point[], dx = 0, dy = 0): number | null {
  for (const p of points) {
    if (Math.abs(p.x + dx) > SAFE_COORDINATE_LIMIT) return p.x + dx;
    if (Math.abs(p.y + dy) > SAFE_COORDINATE_LIMIT) return p.y + dy;
  }
  return null;
}

/** The service's message refusing the outer ring of part `id`, or null when it accepts the ring. */
export function ringProblem(id: string, outer: readonly Point[]): string | null {
  if (outer.length === 0) return TOO_FEW;
  const far = firstOutOfRange(outer);
  if (far !== null) return outOfRange(far);
  if (outer.length === 1) return TOO_FEW;

  // Closing vertices, then runs of equal neighbours (around the ring too).
  let points = [...outer];
  while (points.length > 1 && same(points[points.length - 1]!, points[0]!)) points.pop();
  points = points.filter((p, i) => i === 0 || !same(p, points[i - 1]!));
  while (points.length > 1 && same(points[points.length - 1]!, points[0]!)) points.pop();
  if (points.length < 3) return TOO_FEW;
  points = withoutCollinearVertices(points);
  if (points.length < 3) return TOO_FEW;

  // The ring has no equal neighbours left, so of the service's validation
  // messages only these can apply.
  const messages: string[] = [];
  const winding = areaSign(points);
  if (isBlank(id)) messages.push("polygon id must not be empty");
  if (winding === 0) messages.push("polygon area must be non-zero");
  if (edgesSelfIntersect(points)) messages.push("polygon edges self-intersect");
  if (messages.length > 0) return `invalid polygon: ${messages.join("; ")}`;

  // Counter-clockwise, then moved so that its bounding box starts at the origin.
  if (winding < 0) points.reverse();
  const minX = points.reduce((low, p) => Math.min(low, p.x), Infinity);
  const minY = points.reduce((low, p) => Math.min(low, p.y), Infinity);
  const moved = firstOutOfRange(points, -minX, -minY);
  return moved === null ? null : outOfRange(moved);
}
