#!/usr/bin/env python3
"""The box packing workflow in the real program's window, driven as a user
drives it (clicks and typing through WebKitWebDriver under Xvfb).

On an empty data directory: the agreement is accepted and the Packing
workspace chosen; the sample box order is cut down and given a partial base
support rule in its Constraints card; a Refined calculation with a short time
limit packs it. The store holds the order as typed (entrance and support
included); the viewer draws the stored layout and, layer by layer, exactly
the boxes standing at or below each layer; a stacked box's inspection gives
its base support under the rule; the plan is exported as SVG and the result
as JSON through the page's buttons and read back. Then, in Slovak, no English
text of the translation table stays visible on the results and order views.
Then, in English again, a box heavier than its container carries, and one
taller than it, make the order need attention and keep it from starting.
Last, a PackingSolver run of 900 boxes in a 40-foot
container without a time limit is followed and stopped: its figures and its
elapsed time move while it runs, and once stopped it reads as stopped.
Pictures of the viewer and of the Slovak order view are kept for review.

Only the store is read through the bridge (to check what the page did).
Exit status 77 (skipped) only when WebKitWebDriver is not installed.
"""
import argparse
import base64
import json
import os
import re
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # importing the window tests leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import INVOKE, PRODUCT, TransientDriverError, check  # noqa: E402
from workflow_e2e import VISIBLE_TEXTS, XPATH_VALUE, EnglishTexts, User, english_table, parses_as_json, wait_for_download, xpath_text  # noqa: E402
from app_session import run_window_test  # noqa: E402

LAST_RUN_KEY = "veltrix.last-run.boxes"
PROJECT_ID = "packing-demo"
QUANTITIES = {1: "2", 2: "3", 3: "4"}
MINIMUM_SUPPORT = "60"
TIME_LIMIT_SECONDS = "3"
SVG_NS = "{http://www.w3.org/2000/svg}"
BOX = "//main[@id='box-workspace']"
SIDEBAR = "//main[@id='box-workspace']/preceding-sibling::aside"

SELECT_OPTIONS = """
const select = document.querySelector(arguments[0]);
return select ? [...select.options].map((o) => o.value) : null;
"""


def by_label(label, scope=BOX):
    return f"{scope}//*[@aria-label={xpath_text(label)}]"


def choose(u, select_xpath, value):
    """Chooses an option of a select as a user does: a click on the option."""
    u.click(f"{select_xpath}/option[@value={xpath_text(str(value))}]")
    deadline = time.time() + 10
    while u.d.run(XPATH_VALUE, select_xpath) != str(value) and time.time() < deadline:
        time.sleep(0.1)
    check(u.d.run(XPATH_VALUE, select_xpath) == str(value), f"chose {value!r} in {select_xpath}")


def scene_label(d):
    return d.run("return document.querySelector('#box-workspace svg.packing-scene')?.getAttribute('aria-label') ?? null;")


def placed_size(item, orientation):
    return [item["dimensions"][axis] for axis in orientation]


def pack_order(d, u, home, artifacts):
    downloads = os.path.join(home, "Downloads")
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    u.accept_agreement()
    u.click("//header//button[normalize-space()='Packing']")
    d.wait_for(f"return document.querySelector('#box-workspace .project-ref')?.textContent === {json.dumps(PROJECT_ID)};",
               "the box sample order")

    # A smaller order with a partial base-support rule.
    for row, quantity in QUANTITIES.items():
        u.replace_text(by_label(f"Box {row} quantity"), quantity)
    choose(u, by_label("Packing base support", SIDEBAR), "partial_base")
    u.replace_text(by_label("Minimum supported base area", SIDEBAR), MINIMUM_SUPPORT)
    u.replace_text(f"{SIDEBAR}//label[span[normalize-space()='Time limit (seconds)']]/input", TIME_LIMIT_SECONDS)
    check(d.run(XPATH_VALUE, f"{SIDEBAR}//label[span[normalize-space()='Algorithm']]/select") == "refined",
          "Refined is the chosen algorithm")

    u.click(f"{SIDEBAR}//button[normalize-space()='Start optimization']")
    d.wait_for("return document.querySelector('#box-workspace .box-result svg.packing-scene') !== null;",
               "the packed layout", timeout=120)
    notice = d.wait_for("const n = document.querySelector('#box-workspace .notice-line'); return n ? n.textContent : null;",
                        "the result notice")
    check("All boxes packed" in notice or "Some boxes remain unplaced" in notice, f"the result notice: {notice!r}")

    stored = d.run_async(INVOKE, "get_box_project", {"id": PROJECT_ID})
    check(stored["ok"], f"the order is stored: {stored}")
    project = stored["value"]
    check({row: str(project["items"][row - 1]["quantity"]) for row in QUANTITIES} == QUANTITIES, "the store holds the typed quantities")
    check(project.get("support") == {"mode": "partial_base", "minimum_area_percent": int(MINIMUM_SUPPORT)},
          f"the store holds the support rule: {project.get('support')}")
    check(project.get("entrance") == "x_max", "the store holds the entrance")
    job_id = d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});")
    fetched = d.run_async(INVOKE, "get_box_result", {"id": job_id})
    check(fetched["ok"], "the result is stored")
    result = fetched["value"]
    layout = result["output"]["refined"]
    check(layout["validation"]["valid"], f"the layout is valid: {layout['validation']}")
    packed = layout["containers"][0]
    placements = packed["placements"]
    check(len(placements) > 0, "the first container holds boxes")
    check(scene_label(d) == f"Container 1, {len(placements)} boxes, 3D view", f"the viewer draws the first container: {scene_label(d)}")

    # Layer by layer: exactly the boxes at or below each layer are drawn.
    layers_select = by_label("Packing layers")
    values = d.run(SELECT_OPTIONS, "#box-workspace select[aria-label='Packing layers']")
    heights = sorted({p["origin"]["z"] for p in placements})
    check(values == ["all"] + [str(z) for z in heights], f"one layer per distinct box height: {values}")
    check(len(heights) >= 2, f"the packing is stacked: {heights}")
    for z in heights:
        choose(u, layers_select, z)
        expected = sum(1 for p in placements if p["origin"]["z"] <= z)
        check(scene_label(d) == f"Container 1, {expected} boxes, 3D view", f"layer z = {z} shows {expected} boxes: {scene_label(d)}")
    choose(u, layers_select, heights[0])

    # A stacked box inspected: its base support under the partial rule.
    stacked = next(p for p in placements if p["origin"]["z"] > 0)
    key = f"{stacked['item']['item_id']}:{stacked['item']['copy_index']}"
    choose(u, by_label("Inspect packed box"), key)
    text = d.wait_for("return document.querySelector('#box-workspace .box-inspection')?.textContent ?? null;", "the box inspection")
    text = re.sub(r"\s+", " ", text)
    origin = stacked["origin"]
    check(f"{stacked['item']['item_id']} · origin X {origin['x']:,}, Y {origin['y']:,}, Z {origin['z']:,} mm · orientation {stacked['orientation'].upper()}" in text,
          f"the inspection names the box and its place: {text!r}")
    match = re.search(r"base supported ([\d.]+)% · (center inside support polygon|center outside/on support boundary) · (passes|fails) selected support rule", text)
    check(match is not None, f"the inspection gives the base support: {text!r}")
    check(float(match.group(1)) >= int(MINIMUM_SUPPORT) and match.group(2) == "center inside support polygon" and match.group(3) == "passes",
          f"a box of a valid layout passes the partial rule: {text!r}")
    choose(u, layers_select, "all")
    check(d.run("return document.querySelector('#box-workspace .box-inspection') !== null;"), "the inspection stays when the layer changes")
    d.run("document.querySelector('#box-workspace .packing-viewer').scrollIntoView({block: 'start'}); return null;")
    keep_picture(d, artifacts, "box-packing.png")

    # The plan and the result exported through the page's buttons.
    u.click(f"{BOX}//button[normalize-space()='Export plan SVG']")
    svg_path, svg_text = wait_for_download(downloads, f"{PROJECT_ID}-plan.svg", lambda t: t.rstrip().endswith("</svg>"))
    root = ET.fromstring(svg_text)
    check(root.tag == f"{SVG_NS}svg", "the plan is an SVG drawing")
    u.click(f"{BOX}//button[normalize-space()='Export result']")
    json_path, json_text = wait_for_download(downloads, f"{PROJECT_ID}-packing.json", parses_as_json)
    check(json.loads(json_text) == result, "the exported JSON is the stored result")
    print(f"plan {os.path.basename(svg_path)} and result {os.path.basename(json_path)} exported")
    return project


def slovak_screens(d, u, project):
    table = english_table()
    data = {project["id"], "Veltrix"}
    for item in project["items"]:
        data |= {item["id"], item["label"]}
    for container in project["containers"]:
        data.add(container["id"])
    english = EnglishTexts(table, data)
    shown = {k for k in (english.english(t) for t in d.run(VISIBLE_TEXTS)) if k}
    check(len(shown) >= 20, f"the check recognises the English screen ({len(shown)} English texts)")
    u.click(f"{BOX}/parent::*//div[contains(@class,'language-switch')]/button[@aria-label='Slovenčina']")
    d.wait_for("return document.documentElement.lang === 'sk';", "the Slovak interface")

    def visit(screen):
        texts = d.run(VISIBLE_TEXTS)
        left = sorted({k for k in (english.english(t) for t in texts) if k})
        check(not left, f"{screen}: every visible text is Slovak ({len(texts)} texts; English left: {left})")

    d.wait_for(f"return document.body.textContent.includes({json.dumps(table['Your packing, in perspective.'])});", "the results in Slovak")
    visit("box results")
    u.click(f"{BOX}/nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),{xpath_text(table['Order'])})]")
    d.wait_for("return document.querySelector('#box-workspace .dataset-overview') !== null;", "the order view")
    visit("box order")


def unpackable_boxes(d, u):
    """A box that no container can carry or hold: the order needs attention,
    names the box, and cannot be started; mended, it is ready again."""
    u.click(f"{BOX}/parent::*//div[contains(@class,'language-switch')]/button[@aria-label='English']")
    d.wait_for("return document.documentElement.lang === 'en';", "the English interface")

    def overview(pill, line):
        d.wait_for("const card = document.querySelector('#box-workspace .dataset-overview');"
                   f" return card && card.querySelector('.pill').textContent === {json.dumps(pill)}"
                   f" && card.textContent.includes({json.dumps(line)});", f"the overview: {pill}, {line}")
        start = d.run("const b = [...document.querySelectorAll('aside button')].find((e) => e.textContent.trim() === 'Start optimization'"
                      " && e.closest('.app-shell').contains(document.querySelector('#box-workspace'))); return b ? b.disabled : null;")
        check(start is (pill != "Ready to pack"), f"Start optimization is {'disabled' if start else 'enabled'} with {line!r}")

    # A 32 t crate in a container that carries 26.7 t.
    u.replace_text(by_label("Container 1 capacity kg"), "26700")
    u.replace_text(by_label("Box 1 weight kg"), "32000")
    overview("Needs attention", "Box large weighs more than any container type that holds it can carry.")
    u.replace_text(by_label("Box 1 weight kg"), "8")
    overview("Ready to pack", "Dataset is valid and ready for optimization.")
    # Upright only, and taller than the container.
    u.replace_text(by_label("Box 1 Z"), "1500")
    overview("Needs attention", "Box large fits no container type in its allowed orientations.")
    u.replace_text(by_label("Box 1 Z"), "400")
    overview("Ready to pack", "Dataset is valid and ready for optimization.")


ELAPSED = """
const span = [...document.querySelectorAll('#box-workspace .run-settings span')].find((s) => s.textContent.startsWith('Elapsed'));
return span ? span.textContent : null;
"""


def elapsed_seconds(d):
    """The running summary's elapsed time in seconds, or None while it is not shown or not started."""
    match = re.search(r"Elapsed:\s*([\d,]+(?:\.\d+)?)\s*s", d.run(ELAPSED) or "")
    return float(match.group(1).replace(",", "")) if match else None


def elapsed_reaching(d, at_least, timeout=30):
    """Polls the running summary's elapsed time until it reads at least
    `at_least` seconds; returns the last reading (None while it is not shown).
    The summary reads the page's clock again on a one-second timer, so what
    it shows trails the true time by up to a second, and by more when the
    machine is loaded and the timer fires late: after a fixed pause the
    reading may have moved on by a tick less than the pause."""
    deadline = time.time() + timeout
    while True:
        try:
            value = elapsed_seconds(d)
        except TransientDriverError:
            value = None
        if (value is not None and value >= at_least) or time.time() > deadline:
            return value
        time.sleep(0.1)


EVALUATIONS = """
const line = [...document.querySelectorAll('#box-workspace .progress-panel p')]
  .find((p) => p.textContent.startsWith('Evaluations:'));
return line ? line.textContent : null;
"""


def evaluations(d):
    """The progress panel's evaluation figure, or None while it shows none
    (no panel, or "Evaluations: running")."""
    try:
        match = re.match(r"Evaluations: ([\d,]+)", d.run(EVALUATIONS) or "")
    except TransientDriverError:
        return None
    return int(match.group(1).replace(",", "")) if match else None


def evaluations_above(d, figure, timeout=120):
    """Polls the progress panel until its evaluation figure is above
    `figure`; returns the last figure read (None while none is shown)."""
    deadline = time.time() + timeout
    while True:
        value = evaluations(d)
        if (value is not None and value > figure) or time.time() > deadline:
            return value
        time.sleep(0.1)


def stopped_packing_solver_run(d, u):
    """A box PackingSolver run of 900 boxes in one 40-foot container, on the
    strong profile without a time limit, stopped by the user: while it runs the
    progress panel shows figures that rise and the summary's elapsed time counts; once
    stopped the notice and the stop reason both say so (never "finished"), the
    elapsed time is the run's own, and the history offers the kept result."""
    u.click(f"{BOX}/parent::*//div[contains(@class,'language-switch')]/button[@aria-label='English']")
    d.wait_for("return document.documentElement.lang === 'en';", "the English interface")
    for axis, size in {"X": "12032", "Y": "2352", "Z": "2698"}.items():
        u.replace_text(by_label(f"Container 1 {axis}"), size)
    u.replace_text(by_label("Container 1 quantity"), "1")
    u.replace_text(by_label("Container 1 capacity kg"), "26700")
    for row in QUANTITIES:
        u.replace_text(by_label(f"Box {row} quantity"), "300")
    choose(u, f"{SIDEBAR}//label[span[normalize-space()='Algorithm']]/select", "packing_solver")
    # The strong profile's budget lasts long enough to be watched and stopped.
    choose(u, f"{SIDEBAR}//label[span[normalize-space()='Search profile']]/select", "strong")
    time_limit = d.run(XPATH_VALUE, f"{SIDEBAR}//label[span[normalize-space()='Time limit (seconds)']]/input")
    check(time_limit == "0", f"PackingSolver runs without a time limit: {time_limit!r}")
    u.click(f"{SIDEBAR}//button[normalize-space()='Start optimization']")

    # The figures are the solutions the executable reports: they show and
    # rise while it searches.
    counted = evaluations_above(d, 0)
    check(counted is not None, f"progress figures while the run goes on: {d.run(EVALUATIONS)!r}")
    later = evaluations_above(d, counted)
    check(later is not None and later > counted,
          f"the evaluations rise while the run goes on: {counted}, then {later} ({d.run(EVALUATIONS)!r})")
    d.wait_for("return document.querySelector('#box-workspace .run-settings') !== null;", "the running summary")
    first = elapsed_seconds(d)
    check(first is not None, f"the running summary shows an elapsed time: {d.run(ELAPSED)!r}")
    second = elapsed_reaching(d, first + 1.5)
    check(d.run("return document.querySelector('#box-workspace .progress-panel') !== null;"), "the run still goes on")
    check(second is not None and second >= first + 1.5,
          f"the summary's elapsed time counts while the run goes on: {first} s, then {second} s")

    u.click(f"{SIDEBAR}//button[normalize-space()='Cancel safely']")
    d.wait_for("return document.querySelector('#box-workspace .progress-panel') === null;", "the run to stop", timeout=60)
    notice = d.wait_for("const n = document.querySelector('#box-workspace .notice-line');"
                        " return n && n.textContent.includes('Stopped') ? n.textContent : null;", "the stop notice")
    check("Stopped. The best available packing is shown." in notice and "finished" not in notice,
          f"the notice says the run was stopped, not that it finished: {notice!r}")
    d.wait_for("return document.querySelector('#box-workspace .run-settings')?.textContent.includes('Stopped by user') ?? false;",
               "the stop reason")
    stopped = elapsed_seconds(d)
    check(stopped is not None and stopped >= second, f"the elapsed time after the stop is the run's own: {stopped} s")
    time.sleep(1.5)
    check(elapsed_seconds(d) == stopped, "the elapsed time stands still once the run has ended")

    u.button("Calculation history", SIDEBAR + "//")
    row = "//table[contains(@class,'history-table')]//tbody/tr[1]"
    u.element(row)
    buttons = d.run("return [...document.querySelectorAll('.history-table tbody tr:first-child button')].map((b) => b.textContent);")
    check(buttons == ["Open result", "Export JSON"], f"the stopped run with its result offers it: {buttons}")
    u.click("//*[@role='dialog']//button[@aria-label='Close history']")


def keep_picture(d, artifacts, name):
    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, name), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", required=True, help="folder for the picture of the packing")
    args = ap.parse_args()

    def body(d):
        d.open_session()
        u = User(d)
        project = pack_order(d, u, d.home, args.artifacts)
        slovak_screens(d, u, project)
        keep_picture(d, args.artifacts, "box-order-sk.png")
        unpackable_boxes(d, u)
        stopped_packing_solver_run(d, u)
    return run_window_test(args.app, "box workflow in the window", body)


if __name__ == "__main__":
    sys.exit(main())
