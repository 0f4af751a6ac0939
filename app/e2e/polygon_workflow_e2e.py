#!/usr/bin/env python3
"""The polygon workflow in the real program's window, driven as a user
drives it (clicks, typing and file choosing through WebKitWebDriver under
Xvfb), with the real geometry service and job services.

On an empty data directory: the agreement is accepted and the polygon
workspace chosen in the top bar; an SVG drawing and a DXF drawing are
loaded through the import card, reviewed by the geometry service and their
contours added to the order (one DXF contour left unticked stays out); the
order is nested with the deterministic baseline (the single-algorithm
service); the layout is checked (validation mark, every part placed once,
on its sheet) and the shown sheet exported as SVG and the run as JSON
through the page's buttons, and the files read back; the results view
shows the result without the order content. Then, in Slovak, no English
text of the translation table stays visible on the order view, an import
review and the results view. Last, a part larger than every sheet makes
the order need attention, and it cannot be started.

Only the store is read through the bridge (to check what the page did).
Exit status 77 (skipped) only when WebKitWebDriver is not installed.
"""
import argparse
import base64
import json
import os
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # importing the window tests leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import INVOKE, PRODUCT, check  # noqa: E402
from app_session import run_window_test  # noqa: E402
from workflow_e2e import (  # noqa: E402
    SVG_NS, VISIBLE_TEXTS, XPATH_VALUE, EnglishTexts, User, english_table, parses_as_json, wait_for_download,
    xpath_text)

LAST_RUN_KEY = "veltrix.last-run.polygons"
# Everything of the polygon workspace lies inside its shell; the hidden
# rectangle workspace holds controls of the same names.
W = "//div[contains(@class,'app-shell')][main[@id='irregular-workspace']]"

SVG_DRAWING = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 300" width="400mm" height="300mm">
  <polygon id="bracket" points="0,0 120,0 120,40 40,40 40,90 0,90"/>
  <polygon id="gusset" points="200,0 290,0 200,70"/>
</svg>
"""


def dxf_drawing():
    """Two closed LWPOLYLINEs (handles 2A and 2B) in millimetres."""
    def polyline(handle, points):
        text = f"0\nLWPOLYLINE\n5\n{handle}\n8\nCUT\n90\n{len(points)}\n70\n1\n"
        return text + "".join(f"10\n{x}\n20\n{y}\n" for x, y in points)
    return ("0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
            + polyline("2A", [(0, 0), (100, 0), (100, 60), (0, 60)])
            + polyline("2B", [(0, 0), (70, 0), (70, 20), (50, 20), (50, 70), (0, 70)])
            + "0\nENDSEC\n0\nEOF\n")


def write_drawings(home, svg, dxf_name):
    """Writes the SVG drawing as brackets.svg and the DXF drawing under
    `dxf_name` into the folder "drawings" of `home`; returns their paths."""
    folder = os.path.join(home, "drawings")
    os.makedirs(folder, exist_ok=True)
    svg_path, dxf_path = os.path.join(folder, "brackets.svg"), os.path.join(folder, dxf_name)
    with open(svg_path, "w", encoding="utf-8") as f:
        f.write(svg)
    with open(dxf_path, "w", encoding="utf-8") as f:
        f.write(dxf_drawing())
    return svg_path, dxf_path


def notice_is(d, text, what):
    d.wait_for(f"const shell = document.querySelector('#irregular-workspace').closest('.app-shell');"
               f" const line = shell.querySelector('.notice-line');"
               f" return line && line.textContent.includes({json.dumps(text)}) ? true : null;", what)


def choose_file(d, u, path, name):
    """Chooses a drawing in the import card's file chooser, as a user picks it."""
    chooser = u.element(f"{W}//input[@type='file' and contains(@accept,'.dxf')]")
    d.s("POST", f"/element/{chooser}/value", {"text": path})
    notice_is(d, f"{name} loaded; confirm the exact coordinate scale, then review", f"{name} loaded")


def review_and_add(d, u, count, leave_out=()):
    u.button("Review geometry", f"{W}//")
    notice_is(d, f"{count} {'contour' if count == 1 else 'contours'} normalized by geometry service", "the review")
    rows = d.run(f"return document.evaluate(\"count({W}//ul[contains(@class,'contour-list')]/li)\", document, null,"
                 " XPathResult.NUMBER_TYPE, null).numberValue;")
    check(rows == count, f"the review lists {count} contours ({rows})")
    for position in leave_out:
        u.click(f"({W}//ul[contains(@class,'contour-list')]/li)[{position}]//input[@type='checkbox']")
    added = count - len(leave_out)
    u.button(f"Add {added} accepted", f"{W}//")
    noun = "contour" if added == 1 else "contours"
    notice_is(d, f"{added} reviewed {noun} added to the project", "the contours added")


def import_and_nest(d, data_home, artifacts):
    u = User(d)
    downloads = os.path.join(data_home, "Downloads")
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    u.accept_agreement()
    u.click("//div[@role='group'][button[normalize-space()='Rectangles']]/button[normalize-space()='Polygons']")
    d.wait_for("const m = document.querySelector('#irregular-workspace');"
               " return m && m.getClientRects().length > 0 && m.querySelector('.project-ref')?.textContent === 'sample-irregular-order';",
               "the polygon workspace with its sample order")

    # The two drawings, chosen as files and reviewed by the geometry service.
    svg_path, dxf_path = write_drawings(data_home, SVG_DRAWING, "plates.DXF")
    choose_file(d, u, svg_path, "brackets.svg")
    check(d.run(XPATH_VALUE, f"{W}//label[span[normalize-space()='Format']]/select") == "svg_polygon", "an .svg file selects SVG")
    review_and_add(d, u, 2)
    choose_file(d, u, dxf_path, "plates.DXF")
    check(d.run(XPATH_VALUE, f"{W}//label[span[normalize-space()='Format']]/select") == "dxf_lw_polyline",
          "a .DXF file selects DXF")
    review_and_add(d, u, 2, leave_out=(2,))

    cards = d.run("return [...document.querySelectorAll('#irregular-workspace .part-card .muted')].map((e) => e.textContent);")
    check(len(cards) == 4 and cards[1].startswith("bracket") and cards[2].startswith("gusset") and cards[3].startswith("dxf-CUT-2A"),
          f"the order holds the sample part and the three added contours: {cards}")
    provenance = d.run("return document.querySelector('#irregular-workspace .import-provenance')?.textContent ?? '';")
    check(provenance.count("scale 1/1") == 2, f"both imports are kept with their scale: {provenance!r}")
    os.makedirs(artifacts, exist_ok=True)
    d.run("document.querySelector('#irregular-workspace .parts-review').scrollIntoView(); return null;")
    with open(os.path.join(artifacts, "polygon-order.png"), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))

    # The deterministic baseline nests the order.
    u.click(f"{W}//label[span[normalize-space()='Algorithm']]/select")
    u.click(f"{W}//label[span[normalize-space()='Algorithm']]/select/option[@value='baseline']")
    check(d.run(XPATH_VALUE, f"{W}//label[span[normalize-space()='Algorithm']]/select") == "baseline",
          "the deterministic baseline is chosen")
    u.button("Start optimization", f"{W}//")
    d.wait_for("return document.querySelector('#irregular-workspace svg.polygon-sheet path.placement') !== null;",
               "the finished layout", timeout=120)
    notice_is(d, "Optimization complete. Your layout is ready.", "the completion notice")
    check(d.run("return document.querySelector('#irregular-workspace .polygon-order').getClientRects().length === 0;"),
          "the results view shows the result without the order content")

    job_id = d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});")
    job = d.run_async(INVOKE, "get_selected_job", {"id": job_id})
    check(job["ok"] and job["value"]["status"] == "completed", f"the store holds the run as completed: {job}")
    fetched = d.run_async(INVOKE, "get_selected_result", {"id": job_id})
    check(fetched["ok"], "the run's result is stored")
    run = fetched["value"]
    saved = d.run_async(INVOKE, "get_irregular_project", {"id": "sample-irregular-order"})
    check(saved["ok"] and [p["id"] for p in saved["value"]["parts"]] == ["l-profile", "bracket", "gusset", "dxf-CUT-2A"],
          "the store holds the order with the imported parts")
    project = saved["value"]
    check(len(project["imports"]) == 2 and project["imports"][1]["source_identifiers"] == ["dxf:CUT:2A", "dxf:CUT:2B"],
          "the DXF import record lists both contours, also the one left out")

    # The layout is validated and complete, and the page draws its first sheet.
    solution = run["solution"]
    check(solution["validation"]["valid"], "the layout passed the independent validator")
    placed = {}
    for sheet in solution["sheets"]:
        for p in sheet["placements"]:
            placed[p["part_type_id"]] = placed.get(p["part_type_id"], 0) + 1
    check(placed == {p["id"]: p["quantity"] for p in project["parts"]}, f"every part is placed once: {placed}")
    pill = d.run("return document.querySelector('#irregular-workspace .selected-run .pill').textContent;")
    check(pill == "Validated layout", f"the layout carries its validation mark: {pill!r}")
    first = solution["sheets"][0]
    on_screen = d.run("return [...document.querySelectorAll('#irregular-workspace svg.polygon-sheet path.placement')]"
                      ".map((p) => [p.getAttribute('aria-label'), p.getAttribute('d')]);")
    check(sorted(a for a, _ in on_screen) == sorted(p["part_instance_id"] for p in first["placements"]),
          "the page draws every placement of the first sheet")
    for _, path in on_screen:
        xs = [float(v) for i, v in enumerate(path.replace("M", "").replace("L", "").replace("Z", "").split()) if i % 2 == 0]
        ys = [float(v) for i, v in enumerate(path.replace("M", "").replace("L", "").replace("Z", "").split()) if i % 2 == 1]
        check(0 <= min(xs) and max(xs) <= first["width"] and 0 <= min(ys) and max(ys) <= first["height"],
              f"a drawn part lies on its sheet: {path[:40]}")
    d.run("document.querySelector('#irregular-workspace .polygon-layout').scrollIntoView(); return null;")
    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, "polygon-layout.png"), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))

    # The shown sheet as SVG, and the run as JSON, through the page's buttons.
    u.button("Export SVG", f"{W}//div[contains(@class,'layout-tools')]//")
    svg_file, svg_text = wait_for_download(downloads, "*-sheet-1.svg", lambda text: text.rstrip().endswith("</svg>"))
    check(os.path.basename(svg_file) == f"sample-irregular-order-{solution['decoder']}-sheet-1.svg",
          f"the SVG is named after the layout's sheet: {os.path.basename(svg_file)}")
    root = ET.fromstring(svg_text.split("\n", 1)[1])
    check(root.get("viewBox") == f"0 0 {first['width']} {first['height']}", "the SVG has the sheet's size")
    paths = [(p.get("data-part-instance"), p.get("d")) for p in root.findall(f"{SVG_NS}path")]
    check(sorted(paths) == sorted(map(tuple, on_screen)), "the SVG draws the parts shown on screen")
    u.button("Export JSON", f"{W}//section[contains(@class,'selected-run')]/div[contains(@class,'toolbar')]//")
    _, json_text = wait_for_download(downloads, "*.json", parses_as_json)
    check(json.loads(json_text) == run, "the exported JSON is the stored run")
    return {"project": project, "source_ids": ["bracket", "gusset", "dxf:CUT:2A", "dxf:CUT:2B"]}


def slovak_screens(d, data_home, first):
    u = User(d)
    table = english_table()
    data_texts = {first["project"]["id"], "Veltrix", "sample-irregular-order", "polygon-sheet", "brackets.svg"}
    for part in first["project"]["parts"]:
        data_texts |= {part["id"], part["label"]}
    data_texts |= set(first["source_ids"])
    english = EnglishTexts(table, data_texts)
    u.click(f"{W}//div[contains(@class,'language-switch')]/button[@aria-label='Slovenčina']")
    d.wait_for("return document.documentElement.lang === 'sk';", "the Slovak interface")

    def visit(screen):
        texts = d.run(VISIBLE_TEXTS)
        left = sorted({k for k in (english.english(t) for t in texts) if k})
        check(not left, f"{screen}: every visible text is Slovak ({len(texts)} texts; English left: {left})")

    d.wait_for(f"return document.body.textContent.includes({json.dumps(table['Sheet layout'])});", "the results in Slovak")
    visit("results")
    u.click(f"{W}//nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),{xpath_text(table['Order'])})]")
    d.wait_for("return document.querySelector('#irregular-workspace .polygon-review') !== null;", "the order view")
    visit("order")
    choose = u.element(f"{W}//input[@type='file' and contains(@accept,'.dxf')]")
    d.s("POST", f"/element/{choose}/value", {"text": os.path.join(data_home, "drawings", "brackets.svg")})
    u.button(table["Review geometry"], f"{W}//")
    d.wait_for("return document.querySelector('#irregular-workspace .geometry-review') !== null;", "the review in Slovak")
    visit("import review")


def oversize_part(d, data_home):
    """A part larger than every sheet: the save would refuse the order, so the
    review card says that it needs attention, in the service's words, and
    the order cannot be started."""
    u = User(d)
    u.click(f"{W}//div[contains(@class,'language-switch')]/button[@aria-label='English']")
    d.wait_for("return document.documentElement.lang === 'en';", "the English interface")
    path = os.path.join(data_home, "drawings", "slab.svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3000 3000" width="3000mm" height="3000mm">'
                '<polygon id="slab" points="0,0 2000,0 2000,1000 0,1000"/></svg>')
    choose_file(d, u, path, "slab.svg")
    review_and_add(d, u, 1)
    message = "part slab cannot fit any compatible stock sheet in an allowed orientation"
    d.wait_for("const card = document.querySelector('#irregular-workspace .polygon-review');"
               f" return card && card.textContent.includes({json.dumps(message)}) ? true : null;", "the review card's message")
    pill = d.run("return document.querySelector('#irregular-workspace .polygon-review .pill').textContent;")
    check(pill == "Needs attention", f"an order with a part larger than every sheet needs attention: {pill!r}")
    check(d.run("const b = [...document.querySelector('#irregular-workspace').closest('.app-shell').querySelectorAll('button')]"
                ".find((e) => e.textContent.trim() === 'Start optimization'); return b.disabled;"),
          "an order with a part larger than every sheet cannot be started")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", required=True, help="folder for the pictures of the order and the layout")
    args = ap.parse_args()

    def body(d):
        d.open_session()
        first = import_and_nest(d, d.home, args.artifacts)
        slovak_screens(d, d.home, first)
        oversize_part(d, d.home)
    return run_window_test(args.app, "polygon workflow in the window", body, args.artifacts, "polygon-failure.png")


if __name__ == "__main__":
    sys.exit(main())
