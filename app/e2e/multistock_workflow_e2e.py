#!/usr/bin/env python3
"""A rectangle order with two board sizes solved in the real program's
window, driven as a user drives it (clicks and typing through
WebKitWebDriver under Xvfb), with the real services and the PackingSolver
executables built beside the program.

On an empty data directory: the agreement is accepted; in the dataset
editor the sample order's large board is limited to one sheet, a second
board size is added and filled in (the order overview then says that the
order needs attention: with two boards and grain no algorithm can start
it), and the parts' grain is released (the external solver takes no grain;
the overview then calls the order ready); the order is saved. The run label then
names PackingSolver (an order with several stock types goes there), the
calculation is started with a short time limit, the figures it counts
followed in the progress panel while it runs, and its layout shown. The
layout is checked: validation mark and valid report, every part placed
once inside its sheet without overlap, sheets of both board sizes; the plan
is exported as SVG and the run as JSON through the page's buttons, and the
files read back.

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
from window_e2e import INVOKE, PRODUCT, TransientDriverError, check, stored_project  # noqa: E402
from app_session import run_window_test  # noqa: E402
from workflow_e2e import User, check_layout, parses_as_json, wait_for_download, xpath_text  # noqa: E402

LAST_RUN_KEY = "veltrix.last-run.rectangles"
DIALOG = "//div[@role='dialog']"
# The second board: smaller than the first, of the parts' material, four in
# store. With the first board limited to one sheet, the sample's parts need
# both sizes: one large board holds too little of their area, and four small
# boards would have to be filled to 98%.
SECOND_BOARD = {"material": "birch-18mm", "width": "1220", "height": "800", "quantity": "4"}
TIME_LIMIT_SECONDS = "3"
GRAIN_BLOCK = "PackingSolver does not support grain constraints. This order cannot be started with PackingSolver."


def section(u, name):
    u.click(f"//nav[contains(@class,'section-switcher')]//button[.//strong[normalize-space()={xpath_text(name)}]]")


def stock_field(card, label):
    return f"({DIALOG}//div[contains(concat(' ',@class,' '),' stock-card ')])[{card}]//label[span[normalize-space()={xpath_text(label)}]]/input"


def choose(u, select, value):
    u.click(select)
    u.click(f"{select}/option[@value={xpath_text(value)}]")


def readiness(d, pill, line):
    """Waits until the order overview shows this pill and line."""
    d.wait_for("const card = document.querySelector('#rectangular-workspace .dataset-summary');"
               f" return card && card.querySelector('.pill')?.textContent === {json.dumps(pill)}"
               f" && card.textContent.includes({json.dumps(line)});", f"the overview: {pill}")


def make_order(d, u, data_home):
    """Edits the sample order into a two-board order in the dataset editor and saves it."""
    u.button("Edit dataset")
    u.element(f"{DIALOG}//h2[normalize-space()='Dataset Editor']")
    section(u, "Stock")
    u.replace_text(stock_field(1, "Quantity (0 = unlimited)"), "1")
    u.button("+ Add stock type", f"{DIALOG}//")
    u.element(f"({DIALOG}//div[contains(concat(' ',@class,' '),' stock-card ')])[2]")
    u.replace_text(stock_field(2, "Material ID"), SECOND_BOARD["material"])
    u.replace_text(stock_field(2, "Width"), SECOND_BOARD["width"])
    u.replace_text(stock_field(2, "Height"), SECOND_BOARD["height"])
    u.replace_text(stock_field(2, "Quantity (0 = unlimited)"), SECOND_BOARD["quantity"])

    # With two boards and the sample's grain no algorithm can start the order
    # (Refined serves one sheet type, PackingSolver refuses grain), and the
    # order overview behind the editor says so.
    readiness(d, "Needs attention", GRAIN_BLOCK)

    section(u, "Parts")
    rows = d.run("return document.querySelectorAll('[role=dialog] .parts-table tbody tr select').length;")
    for row in range(1, rows + 1):
        choose(u, f"({DIALOG}//table[contains(@class,'parts-table')]/tbody/tr//select)[{row}]", "none")
    readiness(d, "Ready to nest", "Dataset is valid and ready for optimization.")

    u.button("Save project", "//div[contains(@class,'modal-foot')]//")
    d.wait_for("return document.querySelector('.notice-line.error') === null"
               " && document.body.textContent.includes('Project sample-order saved');", "the save notice")
    deadline = time.time() + 20
    while (len((saved := stored_project(data_home, "sample-order") or {"stock": []})["stock"]) != 2
           and time.time() < deadline):
        time.sleep(0.2)
    stock = saved["stock"]
    check(len(stock) == 2 and stock[0]["available_quantity"] == 1
          and (stock[1]["width"], stock[1]["height"]) == (int(SECOND_BOARD["width"]), int(SECOND_BOARD["height"]))
          and stock[1]["material_id"] == SECOND_BOARD["material"]
          and stock[1]["available_quantity"] == int(SECOND_BOARD["quantity"]),
          f"the store holds the two boards as typed: {stock}")
    check(all(p["grain_direction"] == "none" for p in saved["parts"]), "the store holds the parts without grain")
    u.button("Close", "//div[contains(@class,'modal-foot')]//")
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the editor to close")
    return saved


def solve_and_check(d, data_home, artifacts):
    u = User(d)
    downloads = os.path.join(data_home, "Downloads")
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    u.accept_agreement()
    d.wait_for("return document.querySelector('.project-ref')?.textContent === 'sample-order';", "the sample order")
    project = make_order(d, u, data_home)

    # The order goes to PackingSolver, and the setup says so before the start.
    label = d.wait_for("const s = document.querySelector('details.setup > summary .muted');"
                       " return s && s.textContent.startsWith('PackingSolver') ? s.textContent : null;",
                       "the run label to name PackingSolver")
    print(f"run label before the start: {label!r}")
    u.replace_text("//label[span[normalize-space()='Time limit (seconds)']]/input", TIME_LIMIT_SECONDS)
    u.button("Start optimization")
    # Whenever the panel shows the run going on, it shows the figures the run
    # counts (the solutions the executable reports), never going back, or
    # "running" before the first one; never a panel without either.
    seen = []
    deadline = time.time() + 120
    finished = False
    while not finished and time.time() < deadline:
        try:
            panel, finished = d.run("const p = document.querySelector('.progress-panel');"
                                    " return [p ? p.textContent : null,"
                                    " document.querySelector('.selected-run svg.sheet-view .placement') !== null];")
        except TransientDriverError:
            continue
        if panel:
            seen.append(panel)
        time.sleep(0.05)
    check(finished, "the finished layout")
    running = [t for t in seen if "Optimization in progress" in t]
    check(all("Evaluations: " in t for t in running),
          f"the progress panel of the running calculation shows its figures: {[t for t in running if 'Evaluations: ' not in t][:1]}")
    counts = [int(m.replace(",", "")) for t in running for m in re.findall(r"Evaluations: ([0-9,]+)", t)]
    check(counts == sorted(counts), f"the figures never go back: {counts}")
    print(f"progress seen while running: {sorted(set(counts))}, 'running' {sum('Evaluations: running' in t for t in running)} times")
    title = d.run("return document.querySelector('.selected-run .toolbar strong').textContent;")
    check(title.strip() == "PackingSolver result", f"the layout is named as a PackingSolver run: {title!r}")
    pill = d.run("return document.querySelector('.selected-run .pill').textContent;")
    check(pill == "Validated layout", f"the layout carries its validation mark: {pill!r}")

    job_id = d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});")
    job = d.run_async(INVOKE, "get_selected_job", {"id": job_id})
    check(job["ok"] and job["value"]["status"] == "completed", f"the store holds the run as completed: {job}")
    fetched = d.run_async(INVOKE, "get_selected_result", {"id": job_id})
    check(fetched["ok"], f"the run's result is stored: {fetched}")
    run = fetched["value"]
    check(run["algorithm"] == "packing_solver", f"the run went to PackingSolver: {run['algorithm']}")
    solution = run["solution"]
    check(solution["validation"]["valid"] and not solution["validation"].get("errors"),
          f"the validation report is valid: {solution['validation']}")
    check_layout(solution, project)
    used = {sheet["stock_type_id"] for sheet in solution["sheets"]}
    check(used == {s["id"] for s in project["stock"]}, f"the layout uses both board sizes: {used}")
    for stock in project["stock"]:
        count = sum(sheet["stock_type_id"] == stock["id"] for sheet in solution["sheets"])
        check(count <= stock["available_quantity"], f"{stock['id']} is used {count} times, within its quantity")

    first = solution["sheets"][0]
    on_screen = d.run("return [...document.querySelectorAll('.selected-run svg.sheet-view .placement rect')]"
                      ".map((r) => ['x','y','width','height'].map((a) => Number(r.getAttribute(a))));")
    check(sorted(map(tuple, on_screen)) == sorted((p["x"], p["y"], p["width"], p["height"]) for p in first["placements"]),
          "the page draws the stored layout's first sheet")
    d.run("document.querySelector('.selected-run').scrollIntoView(); return null;")
    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, "multistock-layout.png"), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))

    # The plan as SVG and the run as JSON, through the page's buttons.
    u.button("Export SVG", "//section[contains(@class,'selected-run')]/div[contains(@class,'toolbar')]//")
    _, svg_text = wait_for_download(downloads, "sample-order-plan.svg", lambda text: text.rstrip().endswith("</svg>"))
    ET.fromstring(svg_text.split("\n", 1)[1] if svg_text.startswith("<?xml") else svg_text)
    missing = [p["part_instance_id"] for sheet in solution["sheets"] for p in sheet["placements"]
               if p["part_instance_id"] not in svg_text]
    check(not missing, f"the SVG draws every placed part of every sheet (missing: {missing})")
    u.button("Export JSON", "//section[contains(@class,'selected-run')]/div[contains(@class,'toolbar')]//")
    _, json_text = wait_for_download(downloads, "sample-order-packing_solver.json", parses_as_json)
    check(json.loads(json_text) == run, "the exported JSON is the stored run")
    print(f"layout: {len(solution['sheets'])} sheets of {sorted(used)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", required=True, help="folder for the picture of the layout")
    args = ap.parse_args()

    def body(d):
        d.open_session()
        solve_and_check(d, d.home, args.artifacts)
    return run_window_test(args.app, "two-board rectangle order through PackingSolver in the window", body,
                           args.artifacts, "multistock-failure.png")


if __name__ == "__main__":
    sys.exit(main())
