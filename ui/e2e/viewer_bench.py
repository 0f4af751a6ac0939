#!/usr/bin/env python3
"""Front-end benchmark of the box packing viewer's rotation with many boxes.

Loads the built front end in WebKitGTK (MiniBrowser driven by WebKitWebDriver
under Xvfb, the scripted bridge of the browser smoke test in place of the
desktop shell) in the box workspace, which reopens a stored box result of one
40-foot container with many boxes (15 box types, walls of columns of stacked
boxes). It then presses the right arrow key on the "Rotate 3D view" slider N
times; each press turns the 3D view by one degree (the default 60 steps from
the viewer's 35 degrees cross one quarter turn, where the faces seen change;
the slider stops at 359 degrees, so at most 324 steps).
Per press it measures in the page, from the key going down, until the scene
shows the new angle and the page is laid out, and until the next frame after
that has been drawn; and, as a third figure, until the end of the page's own
work on the key (the task that handles it: the render and the drawing), which
leaves out the driver's round trips that the first two include.
The median and worst times are printed next to the goal (<= 100 ms per step),
with the angle that each column's worst step turned to.
With --pixels it also reads the drawn faces back after every step and prints
a digest of the pixels per step and of them all, to compare the pictures of
two builds (the read-back slows the steps that follow it, so the times of
such a run are not figures).
It never fails on time: the exit status is 0 when the measurements ran, 1
when the page did not behave, and 77 when WebKitWebDriver, Xvfb or
MiniBrowser is missing.

Figures on the shared 8-core development machine (1,000 boxes, 2,343 drawn
faces, 60 steps, run with `taskset -c 0,1`, three runs of each build taken
in turn, the middle value of each column given; laid out / frame / page
work per step):
  drawn at the key, load average 5.3 to 7.0:
    median 41.0 / 56.0 / 24.0 ms, worst 65 / 85 / 42 ms
  next step drawn ahead while idle, load average 5.8 to 7.1:
    median 41.5 / 55.5 / 9.5 ms, worst 73 / 92 / 45 ms
  with a busy process on each of those two cores, two runs each (load 5.9
  to 7.3):
    drawn at the key: median 43.5-46.5 / 66.0-67.5 / 27.0 ms
    drawn ahead:      median 46.0 / 58.0-61.0 / 10.0-11.0 ms
A step now renders, places the corners and copies the picture drawn ahead;
the drawing itself (about 15 ms) runs after the step's frame, in slices that
fall within this benchmark's waits for the driver, so the first two columns
change little here. The pictures are the same: the digest of all steps with
--pixels is 38ff59a889a414e0 for 60 steps and 4e84c0d4b37aee84 for 150 steps
from 35 degrees, before and after.

Usage: viewer_bench.py <dist directory> [--boxes N] [--steps S] [--pixels]
(the dist directory is build/ui/dist after a build, or ui/dist after
`npm run build`)."""
import argparse, hashlib, os, statistics, sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_smoke import run_benchmark  # noqa: E402

JOB_ID = "box-bench-1"
GOAL_MS = 100

# Loaded after the scripted bridge: the box workspace is the one shown, its
# last run is a finished job, and the store answers that job's input and its
# result, a container packed with the asked number of boxes.
BRIDGE = """
(function () {
  var count = %d, jobId = "%s";
  localStorage.setItem("veltrix.workspace-mode", "box");
  localStorage.setItem("veltrix.last-run.boxes", jobId);
  var container = { x: 12032, y: 2352, z: 2698 }, items = [];
  for (var t = 0; t < 15; t++) {
    items.push({ id: "box-" + (t + 1), label: "Carton " + (t + 1), dimensions: { x: 300 + (t * 67) %% 300, y: 200 + (t * 89) %% 250, z: 150 + (t * 53) %% 250 },
      quantity: 0, weight_grams: 1000, orientations: ["xyz"] });
  }
  // Walls across the container, each a row of columns of one box type stacked to the roof.
  var placements = [], copies = {}, x = 0, wall = 0;
  while (placements.length < count) {
    var depth = 0, y = 0, column = 0;
    for (;;) {
      var item = items[(wall * 4 + column * 7) %% 15];
      if (y + item.dimensions.y > container.y) break;
      for (var z = 0; z + item.dimensions.z <= container.z && placements.length < count; z += item.dimensions.z) {
        var copy = copies[item.id] || 0;
        copies[item.id] = copy + 1;
        placements.push({ item: { item_id: item.id, copy_index: copy }, orientation: "xyz", origin: { x: x, y: y, z: z } });
      }
      depth = Math.max(depth, item.dimensions.x);
      y += item.dimensions.y;
      column++;
    }
    if (x + depth > container.x) throw new Error("the container holds fewer boxes than asked");
    x += depth;
    wall++;
  }
  items.forEach(function (item) { item.quantity = copies[item.id] || 1; });
  var project = { schema_version: 1, problem_family: "box_3d", unit: "mm", id: "bench-boxes", entrance: "x_max", items: items,
    containers: [{ id: "forty-foot", dimensions: container, quantity: 1, cost_micros: 1000000, max_weight_grams: 26700000 }] };
  var layout = { schema_version: 1, problem_family: "box_3d", project_id: project.id, algorithm: "refined", complete: true,
    containers: [{ container_id: "forty-foot", copy_index: 0, placements: placements }], unplaced: [],
    metrics: { packed_items: count, requested_items: count, used_containers: 1, cost_micros: 1000000, packed_volume: 0, container_volume: 0,
      unused_volume: 0, guaranteed_free_volume: 0, entrance_free_volume: 0, utilization_ppm: 0 },
    validation: { valid: true, errors: [] } };
  var snapshot = { id: jobId, project_id: project.id, status: "completed", profile: "quick", seed: 2026, submitted_at_ms: 1, started_at_ms: 2,
    finished_at_ms: 3, decoder_evaluations: 10, feasible_evaluations: 10, result_available: true, error: null };
  var h = window.__fakeBridgeHandlers;
  h.health = function () { return { status: "ok", solver_workers: 7, box_solver_workers: 1, packing_solver_rectangle_available: false }; };
  h.get_box_job = function () { return JSON.parse(JSON.stringify(snapshot)); };
  h.run_context = function () { return { family: "boxes", project: JSON.parse(JSON.stringify(project)), algorithm: "refined", time_limit_seconds: null }; };
  h.get_box_result = function () {
    return { output: { project: JSON.parse(JSON.stringify(project)), baseline: layout, refined: layout, profile: "quick", seed: 2026,
      progress: { decoder_evaluations: 10, feasible_evaluations: 10, cache_hits: 0 }, runtime_ms: 1000, cancelled: false, primary_objective_certified: false },
      packing_solver: null };
  };
  h.watch_box_job = function () { return JSON.parse(JSON.stringify(snapshot)); };
  h.run_history = function () { return { items: [], total: 0 }; };
  h.get_box_project = function () { return JSON.parse(JSON.stringify(project)); };
})();
"""

SLIDER = "document.querySelector('#box-workspace input[aria-label=\"Rotate 3D view\"]')"
SCENE = "document.querySelector('#box-workspace svg.packing-scene')"
# The faces: a canvas beside the scene's SVG, or SVG groups inside it where the page has no 2D canvas.
FACES_DRAWN = "(SCENE.parentElement.querySelector('canvas.packing-faces') !== null || SCENE.querySelector('.packing-face') !== null)".replace("SCENE", SCENE)
PIECES = "Number(SCENE.parentElement.querySelector('canvas.packing-faces')?.dataset.pieces ?? SCENE.querySelectorAll('.packing-face').length)".replace("SCENE", SCENE)

# Notes the time of every key going down, before the page's own handlers run,
# and of the first task after the one that handles it.
LISTEN = ("window.__keyDownAt = null; window.__workedAt = null;"
          " window.addEventListener('keydown', () => { window.__keyDownAt = performance.now(); const channel = new MessageChannel();"
          " channel.port1.onmessage = () => { window.__workedAt = performance.now(); }; channel.port2.postMessage(0); }, true);")

# Answers the milliseconds from the last key press until the slider shows
# `angle` and the faces are drawn with the page laid out, and until the next
# frame after that has been drawn.
TIMED = """
const angle = arguments[0];
const finish = arguments[arguments.length - 1];
const slider = SLIDER;
const begun = performance.now();
const done = () => window.__keyDownAt !== null && slider.value === String(angle) && FACES_DRAWN;
const channel = new MessageChannel();
const settle = (then, rounds) => {
  if (rounds === 0) { then(); return; }
  channel.port1.onmessage = () => setTimeout(() => settle(then, rounds - 1), 0);
  channel.port2.postMessage(0);
};
const poll = () => {
  if (performance.now() - begun > 240000) { finish("timeout at " + slider.value); return; }
  if (!done()) { setTimeout(poll, 1); return; }
  settle(() => {
    document.documentElement.getBoundingClientRect();
    void document.body.offsetHeight;
    const ready = performance.now() - window.__keyDownAt;
    requestAnimationFrame(() => setTimeout(() => finish([ready, performance.now() - window.__keyDownAt, window.__workedAt - window.__keyDownAt]), 0));
  }, 3);
};
poll();
""".replace("FACES_DRAWN", FACES_DRAWN).replace("SLIDER", SLIDER).replace("SCENE", SCENE)


# A digest (32-bit FNV-1a over the RGBA words) of the pixels of the faces' canvas.
PIXELS = """
const canvas = SCENE.parentElement.querySelector('canvas.packing-faces');
const words = new Uint32Array(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.buffer);
let hash = 2166136261;
for (let index = 0; index < words.length; index += 1) hash = Math.imul(hash ^ words[index], 16777619) >>> 0;
return hash.toString(16).padStart(8, '0');
""".replace("SCENE", SCENE)


def press_right(driver):
    driver.request("POST", f"/session/{driver.session}/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": "\ue014"}, {"type": "keyUp", "value": "\ue014"}]}]})


def bench(driver, web_port, boxes, steps, pixels):
    driver.request("POST", f"/session/{driver.session}/timeouts", {"script": 300000})
    driver.request("POST", f"/session/{driver.session}/window/rect", {"width": 1500, "height": 940})
    driver.request("POST", f"/session/{driver.session}/url", {"url": f"http://127.0.0.1:{web_port}/index.html"})
    driver.until(f"return {SCENE}?.getAttribute('aria-label') === 'Container 1, {boxes} boxes, 3D view' && {SLIDER} !== null;", timeout=300)
    driver.run(f"{SLIDER}.scrollIntoView({{block: 'center'}}); {SLIDER}.focus();")
    driver.run(LISTEN)
    faces = driver.run(f"return {PIECES};")
    start = int(driver.run(f"return {SLIDER}.value;"))
    if start + steps > 359:
        raise AssertionError(f"the slider stops at 359 degrees: at most {359 - start} steps from {start}")
    samples = []
    digests = [driver.run(PIXELS)] if pixels else []
    for step in range(1, steps + 1):
        driver.run("window.__keyDownAt = null; window.__workedAt = null;")
        press_right(driver)
        value = driver.request("POST", f"/session/{driver.session}/execute/async", {"script": TIMED, "args": [start + step]})["value"]
        if not isinstance(value, list):
            raise AssertionError(f"step {step}: {value}")
        samples.append(value)
        if pixels:
            digests.append(driver.run(PIXELS))

    ready = statistics.median(s[0] for s in samples)
    frame = statistics.median(s[1] for s in samples)
    verdict = "within goal" if frame <= GOAL_MS else "ABOVE GOAL"
    print(f"box viewer with {boxes} boxes ({faces} drawn faces), {steps} one-degree steps from {start} degrees by the right arrow key")
    worked = statistics.median(s[2] for s in samples)
    print(f"{'':<22} {'laid out':>10}  {'frame':>10}  {'page work':>10}   goal")
    print(f"{'one step (median)':<22} {ready:7.1f} ms  {frame:7.1f} ms  {worked:7.1f} ms   <= {GOAL_MS} ms per step  {verdict}")
    print(f"{'one step (worst)':<22} {max(s[0] for s in samples):7.1f} ms  {max(s[1] for s in samples):7.1f} ms  {max(s[2] for s in samples):7.1f} ms")
    # The angle each column's worst step turned to, to tell a quarter turn's crossing or the first steps from the rest.
    worst_at = [start + 1 + max(range(steps), key=lambda step: samples[step][column]) for column in range(3)]
    print(f"{'  at degrees':<22} {worst_at[0]:7d}     {worst_at[1]:7d}     {worst_at[2]:7d}")
    if pixels:
        print(f"pixels of the faces from {start} degrees on (times above are slowed by the read-back):")
        print(" ".join(digests))
        print("all steps:", hashlib.sha256(" ".join(digests).encode()).hexdigest()[:16])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dist")
    ap.add_argument("--boxes", type=int, default=1000)
    ap.add_argument("--steps", type=int, default=60)
    ap.add_argument("--pixels", action="store_true", help="print a digest of the drawn faces' pixels after every step")
    args = ap.parse_args()
    return run_benchmark("viewer", args.dist, BRIDGE % (args.boxes, JOB_ID),
                         lambda driver, web_port: bench(driver, web_port, args.boxes, args.steps, args.pixels))


if __name__ == "__main__":
    sys.exit(main())
