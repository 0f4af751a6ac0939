#!/usr/bin/env python3
"""Front-end benchmark of the rectangle dataset editor with a large cut list.

Loads the built front end in WebKitGTK (MiniBrowser driven by WebKitWebDriver
under Xvfb, the scripted bridge of the browser smoke test in place of the
desktop shell) with a stored project of many part lines, then measures in the
page, each time up to the next drawn frame:
  - opening the parts editor from the order view ("Edit parts"),
  - jumping to the middle of the table (scrolling the dialog),
  - one keystroke in a quantity field of a row in the middle of the table,
    and committing it (leaving the field),
  - saving from the editor ("Save project" in the dialog) until the notice,
  - saving from the sidebar ("Save") for comparison.
The times are printed next to their goals. It never fails on time: the exit
status is 0 when the measurements ran, 1 when the page did not behave, and
77 when WebKitWebDriver, Xvfb or MiniBrowser is missing.

Usage: editor_bench.py <dist directory> [--parts N] [--repeat R]
(the dist directory is build/ui/dist after a build, or ui/dist after
`npm run build`)."""
import argparse, os, statistics, sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_smoke import run_benchmark  # noqa: E402

PROJECT_ID = "bench-order"

# Loaded after the scripted bridge: the store holds one project with many part
# lines, one the service accepts (the birch parts have a birch sheet), so that
# the page's project check lets it be saved.
BRIDGE = """
(function () {
  var count = %d, parts = [];
  for (var i = 1; i <= count; i++) {
    parts.push({ id: "part-" + i, material_id: i %% 7 === 0 ? "birch-18mm" : null, label: "Part " + i, width: 50 + (i * 37) %% 900,
      height: 40 + (i * 53) %% 600, quantity: 1 + i %% 5, rotation_allowed: i %% 3 !== 0, grain_direction: "none", order_id: i %% 11 === 0 ? "order-" + (i %% 4) : null });
  }
  var project = { id: "%s", unit: "mm", kerf: 3,
    machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
    stock: [{ id: "sheet-2800x2070", material_id: null, width: 2800, height: 2070, available_quantity: null, cost_micros: 0,
      margins: { left: 0, right: 0, top: 0, bottom: 0 }, grain_direction: "none", source_remnant_id: null },
      { id: "birch-2800x2070", material_id: "birch-18mm", width: 2800, height: 2070, available_quantity: null, cost_micros: 0,
      margins: { left: 0, right: 0, top: 0, bottom: 0 }, grain_direction: "none", source_remnant_id: null }],
    parts: parts };
  var h = window.__fakeBridgeHandlers;
  h.project_page = function () { return { items: [{ id: project.id, name: project.id, updated_at_ms: 1, part_count: count, type_count: count, archived: false }], total: 1 }; };
  h.get_project = function () { return JSON.parse(JSON.stringify(project)); };
  h.save_project = function (a) { return JSON.parse(JSON.stringify(a.project)); };
})();
"""

# Runs an action; answers the milliseconds until `condition` holds with the
# page laid out, and until the next frame after that has been drawn.
TIMED = """
const action = () => { ACTION };
const condition = () => { CONDITION };
const finish = arguments[arguments.length - 1];
const started = performance.now();
try { action(); } catch (e) { finish("error: " + e); return; }
// A task queued behind the ones the page has queued meanwhile (renders and effects).
const channel = new MessageChannel();
const settle = (then, rounds) => {
  if (rounds === 0) { then(); return; }
  channel.port1.onmessage = () => setTimeout(() => settle(then, rounds - 1), 0);
  channel.port2.postMessage(0);
};
const poll = () => {
  if (performance.now() - started > 240000) { finish("timeout"); return; }
  if (!condition()) { setTimeout(poll, 1); return; }
  settle(() => {
    document.documentElement.getBoundingClientRect();
    void document.body.offsetHeight;
    const ready = performance.now() - started;
    requestAnimationFrame(() => setTimeout(() => finish([ready, performance.now() - started]), 0));
  }, 3);
};
settle(poll, 1);
"""

CLICK = "const b=[...document.querySelectorAll(%s)].find(b=>b.textContent.trim()===%r); if(!b) throw new Error('no button %s'); b.click();"
QTY = "document.querySelector('[role=dialog] input[aria-label=\"Part %d label\"]').closest('tr').querySelector('input[aria-label=Qty]')"
# Scrolls the dialog to the middle of the table; done once the line of the middle part is drawn.
SCROLL = "const m=document.querySelector('[role=dialog]'); m.scrollTop=(m.scrollHeight-m.clientHeight)/2;"
DRAWN = "return document.querySelector('[role=dialog] input[aria-label=\"Part %d label\"]') !== null;"
TYPE = ("const input=" + QTY + "; input.focus(); const set=Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,'value').set;"
        " set.call(input, %r); input.dispatchEvent(new Event('input', {bubbles:true}));")
SHOWN = "return (" + QTY + ").value === %r;"
SAVED = "return document.body.textContent.includes('Project %s saved') && !document.querySelector(%r).disabled;"


def timed(driver, action, condition):
    script = TIMED.replace("ACTION", action).replace("CONDITION", condition)
    value = driver.request("POST", f"/session/{driver.session}/execute/async", {"script": script, "args": []})["value"]
    if not isinstance(value, list):
        raise AssertionError(f"measurement failed: {value}")
    return value


def report(name, samples, goal=None):
    ready = statistics.median(s[0] for s in samples)
    frame = statistics.median(s[1] for s in samples)
    worst = max(s[0] for s in samples)
    if goal is None:
        print(f"{name:<34} {ready:9.1f} ms (worst {worst:9.1f})  {frame:9.1f} ms   (no goal)")
        return
    verdict = "within goal" if ready <= goal else "ABOVE GOAL"
    print(f"{name:<34} {ready:9.1f} ms (worst {worst:9.1f})  {frame:9.1f} ms   <= {goal:5.0f} ms  {verdict}")


def bench(driver, web_port, parts, repeat):
    driver.request("POST", f"/session/{driver.session}/timeouts", {"script": 300000})
    driver.request("POST", f"/session/{driver.session}/window/rect", {"width": 1500, "height": 940})
    driver.request("POST", f"/session/{driver.session}/url", {"url": f"http://127.0.0.1:{web_port}/index.html"})
    driver.until(f"return document.querySelector('.project-ref')?.textContent === '{PROJECT_ID}' && document.querySelector('.order-preview tbody td') !== null;", timeout=300)
    dialog_rows = "return document.querySelector('[role=dialog] .parts-table tbody input') !== null;"
    closed = "return document.querySelector('[role=dialog]') === null;"

    opening, scrolling, keystroke, commit, editor_save, sidebar_save = [], [], [], [], [], []
    for round_ in range(repeat):
        opening.append(timed(driver, CLICK % ("'.order-preview button'", "Edit parts", "Edit parts"), dialog_rows))
        middle = parts // 2
        scrolling.append(timed(driver, SCROLL, DRAWN % middle))
        for edit in range(3):
            row = middle + edit
            value = str(2 + (round_ + edit) % 7)
            keystroke.append(timed(driver, TYPE % (row, value), SHOWN % (row, value)))
            commit.append(timed(driver, f"({QTY % row}).blur();", "return true;"))
        editor_save.append(timed(driver, CLICK % ("'[role=dialog] .modal-foot button'", "Save project", "Save project"),
                                 SAVED % (PROJECT_ID, "[role=dialog] .modal-foot button.primary")))
        driver.run("document.querySelector('.notice-line button')?.click();")
        timed(driver, CLICK % ("'[role=dialog] .modal-foot button'", "Close", "Close"), closed)
        sidebar_save.append(timed(driver, CLICK % ("'.project-panel button'", "Save", "Save"), SAVED % (PROJECT_ID, ".project-panel button.primary")))
        driver.run("document.querySelector('.notice-line button')?.click();")

    print(f"rectangle dataset editor with {parts} part lines, {repeat} rounds; medians of: done and laid out / next frame drawn")
    print(f"{'':<34} {'laid out':>12} {'':>16}  {'frame':>9}      goal")
    report("open the parts editor", opening, 1000)
    report("jump to the middle of the list", scrolling)
    report("one keystroke in a quantity", keystroke, 100)
    report("commit the quantity (leave field)", commit, 100)
    report("save from the editor", editor_save, 2000)
    report("save from the sidebar", sidebar_save)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dist")
    ap.add_argument("--parts", type=int, default=5000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    return run_benchmark("editor", args.dist, BRIDGE % (args.parts, PROJECT_ID),
                         lambda driver, web_port: bench(driver, web_port, args.parts, args.repeat))


if __name__ == "__main__":
    sys.exit(main())
