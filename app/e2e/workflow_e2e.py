#!/usr/bin/env python3
"""The whole rectangle workflow in the real program's window, driven as a
user drives it (clicks and typing through WebKitWebDriver under Xvfb).

First start, on an empty data directory: the agreement is accepted, the
sample order is edited in the dataset editor and saved (the store holds the
edit), a Refined calculation with a short time limit is started and its
progress followed until the finished layout is shown, the layout is checked
(validation mark, every part placed once, inside its sheet, no overlaps) and
exported as SVG and JSON through the page's buttons; the downloaded files are
read back: the SVG draws the shown sheet, the JSON parses and holds the
stored result. The SVG exported a second time goes under the next free name
beside the first, which stays unchanged, and the page says where it went.
A picture of the finished layout is kept for review.

Second start, same data directory: the store and the run are still there
(the last run is shown again by itself), the calculation history exports
the run's result and opens the run again with the same layout, and with the
language switched to Slovak no English text of the translation table stays
visible on the screens visited (results, order, calculation history,
dataset editor); counted Slovak texts take the form of their count, figures
carry their unit, the unit dialog names units by their labels, and every
visible control keeps a text contrast of 4.5:1 in both themes.

Only the store is read through the bridge (to check what the page did).
Exit status 77 (skipped) only when WebKitWebDriver is not installed.
"""
import argparse
import base64
import glob
import json
import os
import re
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # importing the window test leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import INVOKE, PRODUCT, check, stored_project  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT_DIR = os.path.join(HERE, "..", "..", "ui", "src", "i18n")
SVG_NS = "{http://www.w3.org/2000/svg}"
LAST_RUN_KEY = "veltrix.last-run.rectangles"

# The edit made in the dataset editor: fewer shelves and braces, so the
# calculation stays small.
EDITED_QUANTITIES = {"side-panel": 4, "shelf": 2, "brace": 3}
TIME_LIMIT_SECONDS = "3"

# Every text of a visible node, the shown option of each visible select and
# the placeholder of each visible empty field.
VISIBLE_TEXTS = """
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.textContent.replace(/\\s+/g, " ").trim();
  const parent = node.parentElement;
  if (!text || !parent || parent.closest("script, style, title, option")) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  if (range.getClientRects().length === 0) continue;
  if (getComputedStyle(parent).visibility === "hidden") continue;
  out.push(text);
}
for (const select of document.querySelectorAll("select")) {
  if (select.getClientRects().length > 0 && select.selectedOptions[0]) out.push(select.selectedOptions[0].textContent.trim());
}
for (const field of document.querySelectorAll("input[placeholder], textarea[placeholder]")) {
  if (field.getClientRects().length > 0 && field.value === "") out.push(field.placeholder.trim());
}
return out;
"""

XPATH_VALUE = """
const node = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
return node ? node.value : null;
"""

# Records every text the progress panel shows, so that a short calculation
# cannot slip between two polls.
WATCH_PROGRESS = """
window.__e2eProgress = [];
const record = () => {
  const panel = document.querySelector(".progress-panel");
  const text = panel ? panel.textContent : null;
  const seen = window.__e2eProgress;
  if (seen.length === 0 || seen[seen.length - 1] !== text) seen.push(text);
};
new MutationObserver(record).observe(document.body, {subtree: true, childList: true, characterData: true});
record();
return null;
"""


def xpath_text(text):
    """An XPath string literal for `text` (which holds no double quote)."""
    return f'"{text}"'


class User:
    """What a user does: find by visible text or role, click, type."""

    def __init__(self, d):
        self.d = d

    def accept_agreement(self):
        """Accepts the first start's agreement and waits until the solver
        service reports itself online."""
        self.click("//*[contains(@class,'agreement-gate')]//input[@type='checkbox']")
        self.click("//*[contains(@class,'agreement-gate')]//button[contains(@class,'primary')]")
        self.d.wait_for("const e = document.querySelector('.service-status.online'); return e ? e.textContent : null;",
                        "the solver to be ready")

    def element(self, xpath, timeout=20):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                found = self.d.s("POST", "/element", {"using": "xpath", "value": xpath})
                element = next(iter(found.values()))
                if self.d.s("GET", f"/element/{element}/displayed"):
                    return element
            except RuntimeError as e:
                last = e
            time.sleep(0.1)
        raise AssertionError(f"no visible element {xpath}: {last}")

    def click(self, xpath):
        """Clicks the element once it is shown and enabled; an element the
        page redrew in between is looked up again."""
        deadline = time.time() + 20
        while True:
            try:
                element = self.element(xpath)
                if self.d.s("GET", f"/element/{element}/enabled"):
                    self.d.s("POST", f"/element/{element}/click", {})
                    return
                problem = "element stays disabled"
            except RuntimeError as e:
                if "stale element" not in str(e):
                    raise
                problem = str(e)
            if time.time() > deadline:
                raise AssertionError(f"{problem}: {xpath}")
            time.sleep(0.1)

    def button(self, text, within="//"):
        self.click(f"{within}button[normalize-space()={xpath_text(text)}]")

    def replace_text(self, xpath, text):
        """Selects the field's content and types over it, as a user does,
        once the field is enabled (the editor's fields are disabled while a
        save is still finishing)."""
        self.click(xpath)
        element = self.element(xpath)
        self.d.s("POST", f"/element/{element}/value", {"text": "\ue009a\ue000"})  # Ctrl+A
        self.d.type_text(element, text)
        deadline = time.time() + 10
        while (value := self.d.s("GET", f"/element/{element}/property/value")) != text and time.time() < deadline:
            time.sleep(0.1)
        check(value == text, f"typed {text!r} into {xpath} (field shows {value!r})")


def english_table():
    """The translation table from the front end's sources: English key -> Slovak."""
    literal = r'"(?:[^"\\]|\\.)*"'
    pair = re.compile(rf"\[\s*({literal})\s*,\s*({literal})\s*,?\s*\]")
    table = {}
    for path in sorted(glob.glob(os.path.join(TEXT_DIR, "texts*.ts"))):
        with open(path, encoding="utf-8") as f:
            for english, slovak in pair.findall(f.read()):
                table[json.loads(english)] = json.loads(slovak)
    if len(table) < 500:
        raise AssertionError(f"the translation table was not read: {len(table)} entries")
    return table


class EnglishTexts:
    """Recognises a shown text as an English text of the table that has a
    different Slovak text: an exact key, or a key with placeholders filled."""

    def __init__(self, table, allowed):
        self.allowed = set(allowed)
        words = re.compile(r"[A-Za-z]{3,}")
        self.exact = {k for k, v in table.items() if v != k and words.search(k)}
        self.patterns = []
        for key, slovak in table.items():
            if slovak == key or "{" not in key or not words.search(re.sub(r"\{\d+\}", "", key)):
                continue
            parts = re.split(r"\{\d+\}", key)
            self.patterns.append((key, re.compile("^" + "(.*?)".join(re.escape(p) for p in parts) + "$", re.S)))

    def english(self, text):
        if text in self.allowed:
            return None
        if text in self.exact:
            return text
        for key, pattern in self.patterns:
            if pattern.match(text):
                return key
        return None


def wait_for_download(folder, pattern, complete, timeout=30):
    """The one downloaded file matching `pattern` once `complete` holds for its text."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = glob.glob(os.path.join(folder, pattern))
        if len(found) == 1:
            try:
                with open(found[0], encoding="utf-8") as f:
                    text = f.read()
                if complete(text):
                    return found[0], text
            except (OSError, UnicodeDecodeError):
                pass
        time.sleep(0.1)
    listing = os.listdir(folder) if os.path.isdir(folder) else "no folder"
    raise AssertionError(f"no download {pattern} in {folder}: {listing}")


def parses_as_json(text):
    try:
        json.loads(text)
        return True
    except ValueError:
        return False


def check_layout(solution, project):
    """Every requested part placed once, inside its sheet's margins, no two overlapping."""
    placed = {}
    stock = {s["id"]: s for s in project["stock"]}
    for sheet in solution["sheets"]:
        margins = stock[sheet["stock_type_id"]].get("margins") or {}
        left, top = margins.get("left", 0), margins.get("top", 0)
        right, bottom = sheet["width"] - margins.get("right", 0), sheet["height"] - margins.get("bottom", 0)
        rects = []
        for p in sheet["placements"]:
            placed[p["part_type_id"]] = placed.get(p["part_type_id"], 0) + 1
            x0, y0, x1, y1 = p["x"], p["y"], p["x"] + p["width"], p["y"] + p["height"]
            if not (left <= x0 and top <= y0 and x1 <= right and y1 <= bottom):
                raise AssertionError(f"placement {p['part_instance_id']} leaves sheet {sheet['sheet_index']}")
            for q in rects:
                if x0 < q[2] and q[0] < x1 and y0 < q[3] and q[1] < y1:
                    raise AssertionError(f"placement {p['part_instance_id']} overlaps another")
            rects.append((x0, y0, x1, y1))
    requested = {p["id"]: p["quantity"] for p in project["parts"]}
    check(placed == requested, f"every part is placed once, inside its sheet, without overlap: {placed}")


def svg_rects(svg_text):
    root = ET.fromstring(svg_text)
    return root, [(int(r.get("x")), int(r.get("y")), int(r.get("width")), int(r.get("height")))
                  for g in root.findall(f"{SVG_NS}g") for r in g.findall(f"{SVG_NS}rect")]


def number_fields(d, u, data_home):
    """Number fields in the open dataset editor, typed into as a user types:
    the field shows what is typed (a leading "-" or an emptied field is not
    replaced while typing), a save stores what the field shows, and a value
    the project refuses is not stored as something else. Leaves the order as
    it was stored before."""
    dialog = "//div[@role='dialog']"
    section = lambda name: u.click(f"//nav[contains(@class,'section-switcher')]//button[.//strong[normalize-space()={xpath_text(name)}]]")
    stock_width = f"{dialog}//label[span[normalize-space()='Width']]/input"
    first_qty = f"{dialog}//table[contains(@class,'parts-table')]/tbody/tr[1]//input[@aria-label='Qty']"
    before = stored_project(data_home, "sample-order")
    width = before["stock"][0]["width"]

    def field_value(xpath):
        return d.run(XPATH_VALUE, xpath)

    def clear_and_type(xpath, text):
        u.click(xpath)
        element = u.element(xpath)
        d.s("POST", f"/element/{element}/value", {"text": "\ue009a\ue000\ue003"})  # Ctrl+A, Backspace
        time.sleep(0.3)
        check(field_value(xpath) == "", f"an emptied field stays empty while edited (shows {field_value(xpath)!r})")
        d.type_text(element, text)
        time.sleep(0.3)
        check(field_value(xpath) == text, f"the field shows what was typed: {text!r} (shows {field_value(xpath)!r})")

    def save_refused(what):
        u.button("Save project", "//div[contains(@class,'modal-foot')]//")
        d.wait_for("return document.querySelector('.notice-line.error') !== null;", f"the save of {what} to be refused")
        check(stored_project(data_home, "sample-order") == before, f"the store keeps the order when {what} is refused")

    def save_stored(what, holds):
        u.button("Save project", "//div[contains(@class,'modal-foot')]//")
        d.wait_for("return document.querySelector('.notice-line.error') === null"
                   " && document.body.textContent.includes('Project sample-order saved');", f"the save of {what}")
        deadline = time.time() + 20
        while not holds(stored := stored_project(data_home, "sample-order")) and time.time() < deadline:
            time.sleep(0.2)
        check(holds(stored), f"the store holds {what}")
        return stored

    # A negative stock width is kept as typed ("-5", not "15") and not stored.
    section("Stock")
    u.replace_text(stock_width, "-5")
    save_refused("a negative width")
    check(field_value(stock_width) == "-5", f"the width field still shows -5 (shows {field_value(stock_width)!r})")
    # An emptied width retyped is the typed number, not a 1 in front of it.
    clear_and_type(stock_width, str(width))
    save_stored(f"the retyped width {width}", lambda p: p is not None and p["stock"][0]["width"] == width)
    check(field_value(stock_width) == str(width), "the width field shows the stored width")

    # A quantity "-3" is kept as typed and not stored; retyped, the quantity is stored as typed.
    section("Parts")
    quantity = before["parts"][0]["quantity"]
    u.replace_text(first_qty, "-3")
    save_refused("a negative quantity")
    check(field_value(first_qty) == "-3", f"the quantity field still shows -3 (shows {field_value(first_qty)!r})")
    clear_and_type(first_qty, str(quantity))
    after = save_stored(f"the retyped quantity {quantity}", lambda p: p is not None and p["parts"][0]["quantity"] == quantity)
    check(after == before, "the order is stored as it was before the number-field steps")
    check(field_value(first_qty) == str(quantity), "the quantity field shows the stored quantity")


def first_start(d, data_home, artifacts):
    u = User(d)
    downloads = os.path.join(data_home, "Downloads")
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    u.accept_agreement()
    listed = d.run_async(INVOKE, "list_projects", {})
    check(listed["ok"] and listed["value"] == [], "the application starts on an empty store")
    d.wait_for("return document.querySelector('.project-ref')?.textContent === 'sample-order';", "the sample order")

    # Edit the sample order in the dataset editor: fewer shelves and braces.
    u.button("Edit dataset")
    u.element("//div[@role='dialog']//h2[normalize-space()='Dataset Editor']")
    u.click("//nav[contains(@class,'section-switcher')]//button[.//strong[normalize-space()='Parts']]")
    for row, part_id in enumerate(EDITED_QUANTITIES, start=1):
        qty = f"//div[@role='dialog']//table[contains(@class,'parts-table')]/tbody/tr[{row}]//input[@aria-label='Qty']"
        u.replace_text(qty, str(EDITED_QUANTITIES[part_id]))
    d.wait_for("return document.querySelector('.save-state:not(.saved)') !== null;", "the edit to mark the project unsaved")
    u.button("Save project", "//div[contains(@class,'modal-foot')]//")
    d.wait_for("return document.body.textContent.includes('Project sample-order saved');", "the save notice")
    saved = stored_project(data_home, "sample-order")
    check(saved is not None and {p["id"]: p["quantity"] for p in saved["parts"]} == EDITED_QUANTITIES,
          "the store holds the edited order")
    number_fields(d, u, data_home)
    u.button("Close", "//div[contains(@class,'modal-foot')]//")
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the editor to close")

    # A Refined calculation with a short time limit.
    check(d.run(XPATH_VALUE, "//label[span[normalize-space()='Algorithm']]/select") == "refined",
          "Refined is the chosen algorithm")
    u.replace_text("//label[span[normalize-space()='Time limit (seconds)']]/input", TIME_LIMIT_SECONDS)
    d.run(WATCH_PROGRESS)
    started = time.time()
    u.button("Start optimization")
    d.wait_for("return document.querySelector('.layout-card svg.sheet-view .placement') !== null;",
               "the finished layout", timeout=120)
    elapsed = time.time() - started
    d.wait_for("return document.body.textContent.includes('Optimization complete. Your layout is ready to review.');",
               "the completion notice")
    progress = d.run("return window.__e2eProgress;")
    shown = [t for t in progress if t]
    check(any("Preparing optimization" in t or "Optimization in progress" in t or "Waiting for an available solver" in t
              for t in shown), f"the progress panel followed the calculation: {shown[:3]}")
    check(progress[-1] is None, "the progress panel ends with the calculation")
    job_id = d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});")
    job = d.run_async(INVOKE, "get_job", {"id": job_id})
    check(job["ok"] and job["value"]["status"] == "completed" and job["value"]["result_available"],
          f"the store holds the job as completed: {job.get('value', job).get('status') if job['ok'] else job}")
    stored = d.run_async(INVOKE, "get_result", {"id": job_id})
    check(stored["ok"], "the result is stored")
    result = stored["value"]
    print(f"calculation shown after {elapsed:.1f} s")

    # The layout is validated and complete.
    pill = d.run("return document.querySelector('.solution-metrics .pill').textContent;")
    check(pill in ("Validated", "Primary optimum") and result["refined"]["validation"]["valid"],
          f"the layout carries its validation mark: {pill!r}")
    check_layout(result["refined"], saved)
    first = result["refined"]["sheets"][0]
    on_screen = d.run("return [...document.querySelectorAll('.layout-card svg.sheet-view .placement rect')]"
                      ".map((r) => ['x','y','width','height'].map((a) => Number(r.getAttribute(a))));")
    check(sorted(map(tuple, on_screen)) == sorted((p["x"], p["y"], p["width"], p["height"]) for p in first["placements"]),
          "the page draws the stored layout's first sheet")
    d.run("document.querySelector('.layout-card').scrollIntoView(); return null;")
    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, "rectangle-layout.png"), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))

    # Export SVG and JSON through the page's buttons; read the files back.
    u.button("SVG", "//div[contains(@class,'layout-tools')]//")
    svg_path, svg_text = wait_for_download(downloads, "*.svg", lambda text: text.rstrip().endswith("</svg>"))
    check(os.path.basename(svg_path) == f"sample-order-{result['refined']['decoder']}-sheet-1.svg",
          f"the SVG is named after the run's sheet: {os.path.basename(svg_path)}")
    root, rects = svg_rects(svg_text)
    check(root.get("viewBox") == f"0 0 {first['width']} {first['height']}", "the SVG has the sheet's size")
    check(sorted(rects) == sorted(map(tuple, on_screen)), "the SVG draws the layout shown on screen")
    check(root.find(f"{SVG_NS}title").text.startswith(result["refined"]["decoder"]), "the SVG names its run")

    u.button("Export JSON", "//section[contains(@class,'run-summary')]//")
    json_path, json_text = wait_for_download(downloads, "*.json", parses_as_json)
    check(os.path.basename(json_path) == f"sample-order-{result['profile']}-{result['seed']}.json",
          f"the JSON is named after the run: {os.path.basename(json_path)}")
    exported = json.loads(json_text)
    check(exported == result, "the exported JSON is the stored result")
    check_layout(exported["refined"], saved)
    export_twice_keeps_both(d, downloads, svg_path)
    return {"job_id": job_id, "result": result, "project": saved, "on_screen": on_screen}


def export_twice_keeps_both(d, downloads, svg_path):
    """The sheet exported again: the earlier file stays as it was, the new
    one goes under the next free name, and the page says where it went."""
    u = User(d)
    with open(svg_path, "rb") as f:
        earlier = f.read()
    stem, ext = os.path.splitext(os.path.basename(svg_path))
    second_name = f"{stem} (1){ext}"
    u.button("SVG", "//div[contains(@class,'layout-tools')]//")
    second_path, second_text = wait_for_download(downloads, glob.escape(second_name),
                                                  lambda text: text.rstrip().endswith("</svg>"))
    with open(svg_path, "rb") as f:
        check(f.read() == earlier, "the earlier export is unchanged")
    check(second_text.encode("utf-8") == earlier, "the second export draws the same sheet")
    svgs = sorted(os.path.basename(p) for p in glob.glob(os.path.join(downloads, "*.svg")))
    check(svgs == sorted([os.path.basename(svg_path), second_name]), f"both exports are kept: {svgs}")
    notice = f"Saved to {second_path}"
    d.wait_for(f"return document.querySelector('.notice-line')?.textContent.includes({json.dumps(notice)});",
               f"the notice {notice!r}")


def second_start(d, data_home, first):
    u = User(d)
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    d.wait_for("return document.querySelector('.service-status.online') !== null;", "the solver to be ready")
    check(d.run("return document.querySelector('.agreement-gate') === null;"), "the agreement is not asked again")
    check(stored_project(data_home, "sample-order") == first["project"], "the edited order survives the restart")

    # The last run comes back by itself; the history opens it again on demand.
    d.wait_for("return document.querySelector('.layout-card svg.sheet-view .placement') !== null;",
               "the last run shown again after the start")
    u.click("//nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),'Order')]")
    d.wait_for("return document.querySelector('.layout-card') === null;", "the order view")
    u.button("Calculation history")
    row = f"//table[contains(@class,'history-table')]//tr[td[contains(normalize-space(),'sample-order')]]"
    u.element(row)
    rows = d.run("return document.querySelectorAll('.history-table tbody tr').length;")
    check(rows == 1, f"the history lists the one calculation: {rows}")
    check("completed" in d.run("return document.querySelector('.history-table tbody tr').textContent;"),
          "the history shows it completed")
    u.button("Export JSON", row + "//")
    downloads = os.path.join(data_home, "Downloads")
    path, text = wait_for_download(downloads, f"{first['job_id']}.json", parses_as_json)
    check(json.loads(text) == first["result"], "the history exports the run's result as JSON")
    u.button("Open result", row + "//")
    d.wait_for("return document.querySelector('[role=dialog]') === null"
               " && document.querySelector('.layout-card svg.sheet-view .placement') !== null;",
               "the run reopened from the history")
    on_screen = d.run("return [...document.querySelectorAll('.layout-card svg.sheet-view .placement rect')]"
                      ".map((r) => ['x','y','width','height'].map((a) => Number(r.getAttribute(a))));")
    check(sorted(map(tuple, on_screen)) == sorted(map(tuple, first["on_screen"])), "the reopened run shows the same layout")
    check(d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});") == first["job_id"],
          "the reopened run is the last one")
    page = d.run_async(INVOKE, "run_history", {"family": "rectangles", "query": {"job_id": first["job_id"], "limit": 1}})
    item = page["value"]["items"][0] if page["ok"] and page["value"]["items"] else {}
    check(item.get("algorithm") == "refined" and item.get("time_limit_seconds") == int(TIME_LIMIT_SECONDS),
          f"the run was a Refined calculation with the typed time limit: {item.get('algorithm')}, {item.get('time_limit_seconds')}")

    # Slovak: no English text of the table stays visible on the screens visited.
    table = english_table()
    data_texts = {first["project"]["id"], "Veltrix"}
    for part in first["project"]["parts"]:
        data_texts |= {part["id"], part["label"], part.get("material_id") or ""}
    for stock in first["project"]["stock"]:
        data_texts |= {stock["id"], stock.get("material_id") or ""}
    english = EnglishTexts(table, data_texts)
    shown = {k for k in (english.english(t) for t in d.run(VISIBLE_TEXTS)) if k}
    check(len(shown) >= 30, f"the check recognises the English screen ({len(shown)} English texts)")
    u.click("//div[contains(@class,'language-switch')]/button[@aria-label='Slovenčina']")
    d.wait_for("return document.documentElement.lang === 'sk';", "the Slovak interface")

    def visit(screen):
        texts = d.run(VISIBLE_TEXTS)
        left = sorted({k for k in (english.english(t) for t in texts) if k})
        check(not left, f"{screen}: every visible text is Slovak ({len(texts)} texts; English left: {left})")

    d.wait_for(f"return document.body.textContent.includes({json.dumps(table['Selected solution'])});",
               "the results in Slovak")
    visit("results")
    u.click(f"//nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),{xpath_text(table['Order'])})]")
    d.wait_for("return document.querySelector('.dataset-summary') !== null;", "the order view")
    visit("order")
    u.button(table["Calculation history"])
    u.element("//table[contains(@class,'history-table')]//tbody/tr")
    visit("calculation history")
    u.click(f"//div[contains(@class,'modal-head')]/button[@aria-label={xpath_text(table['Close history'])}]")
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the history to close")
    u.button(table["Edit dataset"])
    u.click(f"//nav[contains(@class,'section-switcher')]//button[.//strong[normalize-space()={xpath_text(table['Parts'])}]]")
    u.element("//div[@role='dialog']//table[contains(@class,'parts-table')]")
    visit("dataset editor, parts")
    u.click(f"//nav[contains(@class,'section-switcher')]//button[.//strong[normalize-space()={xpath_text(table['General'])}]]")
    d.wait_for("return document.querySelector('[role=dialog] .parts-table') === null;", "the general section")
    visit("dataset editor, general")
    slovak_texts_and_contrast(d, table, first["result"])


# The text and background colour of every visible control, with the
# contrast between them (WCAG relative luminance); the background is the first
# ancestor's that is not transparent, translucent layers blended over it, and
# the opacity of the control and its ancestors fades the text into it.
CONTROL_CONTRASTS = """
const rgba = (text) => (text.match(/[\\d.]+/g) || []).map(Number).concat([1]).slice(0, 4);
const blend = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat([1]);
const channel = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
const luminance = (c) => 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
const background = (element) => {
  const layers = [];
  for (let node = element; node; node = node.parentElement) {
    const colour = rgba(getComputedStyle(node).backgroundColor);
    if (colour[3] > 0) layers.push(colour);
    if (colour[3] >= 1) break;
  }
  let result = [255, 255, 255, 1];
  for (const layer of layers.reverse()) result = blend(layer, result);
  return result;
};
const out = [];
for (const element of document.querySelectorAll("button, input, select, textarea, a, .pill")) {
  if (element.getClientRects().length === 0 || getComputedStyle(element).visibility === "hidden") continue;
  const text = element.matches("input, select, textarea") ? (element.value || element.placeholder || "") : element.textContent.trim();
  if (!text || element.matches("input[type=checkbox], input[type=radio]")) continue;
  const style = getComputedStyle(element);
  const bg = background(element);
  // A faded control (opacity) shows its text blended into what lies beneath.
  let opacity = 1;
  for (let node = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
  const colour = rgba(style.color);
  const fg = blend([colour[0], colour[1], colour[2], colour[3] * opacity], bg);
  const [high, low] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
  out.push([text.slice(0, 40), style.color, style.backgroundColor, (high + 0.05) / (low + 0.05)]);
}
return out;
"""


def slovak_form(text, count):
    """The Slovak text with each plural selector replaced by the form `count` takes
    (one for 1, few for 2 to 4, other for the rest) and "{0}" by the count."""
    category = "one" if count == 1 else "few" if 2 <= count <= 4 else "other"

    def choose(match):
        forms = dict(re.findall(r"(one|few|many|other)\s*\{([^{}]*)\}", match.group(2)))
        return forms.get(category, forms["other"])
    return re.sub(r"\{(\d+), plural,((?:\s*\w+\s*\{[^{}]*\})+)\s*\}", choose, text).replace("{0}", str(count))


def shown_count(text):
    """The number at the start of a shown text, digit grouping removed."""
    digits = re.match(r"^[\d\s\u00a0\u202f]+", text)
    return int(re.sub(r"\D", "", digits.group(0))) if digits else None


def slovak_texts_and_contrast(d, table, result):
    """In Slovak: counted texts take the form of their count, figures carry their
    unit, the unit dialog names units by their labels, and every visible control
    keeps a text contrast of 4.5:1 in both themes."""
    u = User(d)
    if d.run("return document.querySelector('[role=dialog]') !== null;"):
        u.click(f"//div[@role='dialog']//button[@aria-label={xpath_text(table['Close dataset editor'])}]")
        d.wait_for("return document.querySelector('[role=dialog]') === null;", "the dataset editor to close")

    def check_contrast(screen):
        for theme in ("Use dark appearance", "Use light appearance"):
            u.click(f"//button[@title={xpath_text(table[theme])}]")
            want = "dark" if "dark" in theme else "light"
            d.wait_for(f"return document.documentElement.dataset.theme === '{want}';", f"the {want} theme")
            shown = d.run(CONTROL_CONTRASTS)
            poor = [entry for entry in shown if entry[3] < 4.5]
            check(shown and not poor, f"{screen}, {want} theme: {len(shown)} controls keep 4.5:1 (below: {poor})")

    # The order view: the "types" badge of the stock and the part count of the dataset card.
    badge = d.run("return document.querySelector('.order-preview .badge')?.textContent.trim() ?? null;")
    count = shown_count(badge or "")
    check(count is not None and badge == f"{count} {slovak_form(table['types'], count)}",
          f"the stock badge reads in its Slovak form: {badge!r}")
    summary = d.run("return document.querySelector('[data-sidebar-section=dataset] summary .muted')?.textContent.trim() ?? null;")
    count = shown_count(summary or "")
    check(count is not None and summary.endswith(" " + slovak_form(table["parts"], count)),
          f"the dataset card's part count reads in its Slovak form: {summary!r}")
    check_contrast("order view")

    # The unit dialog names the units by their labels.
    unit_select = f"//label[span[normalize-space()={xpath_text(table['Unit'])}]]/select"
    u.click(unit_select)
    u.click(unit_select + "/option[@value='um']")
    dialog = u.element(f"//div[@role='dialog'][.//h2[normalize-space()={xpath_text(table['Change measurement unit'])}]]")
    text = d.s("GET", f"/element/{dialog}/text")
    check("µm" in text and not re.search(r"\bum\b", text), f"the unit dialog shows unit labels, never a raw unit value: {text!r}")
    u.button(table["Cancel"], "//div[@role='dialog']//")
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the unit dialog to close")

    # The results view: decoder evaluations, the profile's search line, units of the figures.
    u.click(f"//nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),{xpath_text(table['Results'])})]")
    d.wait_for("return document.querySelector('.solution-metrics') !== null;", "the results view")
    details = d.run("return document.querySelector('.solution-metrics details p').textContent.trim();")
    count = shown_count(details)
    check(count == result["decoder_evaluations"], f"the solve details show the run's evaluations: {details!r}")
    expected = slovak_form(table["{0} decoder evaluations · {1} profile · seed {2}"], count).split(" · ")[0]
    check(re.sub(r"^[\d\s\u00a0\u202f]+", "", details).startswith(re.sub(r"^\d+ ", "", expected)),
          f"the decoder evaluations read in the form of their count: {details!r} ({expected!r})")
    line = d.run("return document.querySelector('.solution-metrics .metrics-head p.muted').textContent.trim();")
    check(line.startswith(table[f"{result['profile']} search ·"]), f"the profile agrees with the search: {line!r}")

    def cell(label):
        return d.run("return [...document.querySelectorAll('.solution-metrics .metric')]"
                     ".find((m) => m.querySelector('span').textContent === arguments[0])?.querySelector('strong').textContent ?? null;",
                     table[label])
    check(cell("Waste area").endswith(" m²"), f"the waste area carries its unit: {cell('Waste area')!r}")
    check(cell("Cut length").endswith(" mm"), f"the cut length carries its unit: {cell('Cut length')!r}")
    check(cell("Common line").endswith(" mm"), f"the common line carries its unit: {cell('Common line')!r}")
    cut_time = cell("Cut time")
    check(not re.fullmatch(r"\d+m \d+s", cut_time), f"the cut time is written in Slovak: {cut_time!r}")
    check_contrast("results view")


ID_RULE = "Project ID must contain 1\u2013120 printable characters"

# The fields a control is described by, and whether it is marked invalid.
FIELD_MARK = """
const control = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!control) return null;
const id = control.getAttribute("aria-describedby");
return {invalid: control.getAttribute("aria-invalid"), text: id ? (document.getElementById(id)?.textContent ?? "") : ""};
"""

# Whether every button of every listed project lies inside the open dialog.
BUTTONS_INSIDE_DIALOG = """
const dialog = document.querySelector("[role=dialog] .modal") ?? document.querySelector("[role=dialog]");
const box = dialog.getBoundingClientRect();
const buttons = [...dialog.querySelectorAll(".project-list button")];
return buttons.length > 0 && buttons.every((b) => {
  const r = b.getBoundingClientRect();
  return r.width > 0 && r.left >= box.left - 1 && r.right <= box.right + 1;
});
"""


def refused_save_and_readiness(d, data_home):
    """A refused save leaves nothing stored and is shown inside the dataset
    editor; the projects dialog copes with a project an older version stored
    under a too-long id; an order the solver would refuse is not called ready."""
    import sqlite3
    from window_e2e import find_database  # noqa: E402

    u = User(d)
    if d.run("return document.querySelector('[role=dialog]') !== null;"):
        d.run("document.querySelector('[role=dialog] .modal-head button').click(); return null;")
        d.wait_for("return document.querySelector('[role=dialog]') === null;", "the open dialog to close")
    u.click("//div[contains(@class,'language-switch')]/button[@aria-label='English']")
    d.wait_for("return document.documentElement.lang === 'en';", "the English interface")
    if not d.run("return document.querySelector('.dataset-summary') !== null;"):
        u.click("//nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),'Order')]")
    d.wait_for("return document.querySelector('.dataset-summary') !== null;", "the order view")

    # A project an older version stored under a 300-character id, with no name.
    old_id = "old-" + "o" * 296
    old = dict(stored_project(data_home, "sample-order"), id=old_id)
    with sqlite3.connect(find_database(data_home), timeout=10) as db:
        db.execute("INSERT INTO projects(id, project_json, updated_at_ms) VALUES(?, ?, 1)", (old_id, json.dumps(old)))

    # The too-long id as the user typed it in the dataset editor.
    typed_id = "t" * 300
    u.button("Edit dataset")
    id_field = "//div[@role='dialog']//label[span[normalize-space()='Project ID']]/input"
    u.replace_text(id_field, typed_id)
    mark = d.run(FIELD_MARK, id_field)
    check(mark == {"invalid": "true", "text": ID_RULE}, f"the Project ID field is marked with the id rule: {mark}")
    u.button("Save project", "//div[contains(@class,'modal-foot')]//")
    shown = d.wait_for("return document.querySelector('[role=dialog] .modal-foot [role=alert]')?.textContent;",
                       "the refusal inside the dialog")
    check(shown == ID_RULE, f"the refusal is shown inside the dialog: {shown!r}")
    check(stored_project(data_home, typed_id) is None, "the refused project is not stored")
    # The service refuses it too, whoever sends it, and stores nothing.
    sent = d.run_async(INVOKE, "save_project", {"project": dict(old, id=typed_id)})
    check(not sent["ok"] and sent["error"] == f"invalid project: {ID_RULE}", f"the service refuses the id: {sent}")
    check(stored_project(data_home, typed_id) is None, "the service stored nothing")
    u.replace_text(id_field, "sample-order")
    u.button("Close", "//div[contains(@class,'modal-foot')]//")
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the editor to close")

    # The projects dialog opens, lists the projects and keeps the old one's buttons in reach.
    u.button("Manage projects")
    d.wait_for("return document.querySelectorAll('[role=dialog] .project-list li').length === 2;", "the two stored projects")
    listed = d.run("return [...document.querySelectorAll('[role=dialog] .project-list li .project-entry .muted:first-of-type')]"
                   ".map((e) => e.textContent);")
    check(sorted(listed) == sorted([old_id, "sample-order"]), f"the dialog lists the stored projects: {[x[:20] for x in listed]}")
    check(d.run(BUTTONS_INSIDE_DIALOG), "every project's buttons lie inside the dialog")
    u.click(f"//button[@aria-label={xpath_text('Archive project ' + old_id)}]")
    d.wait_for("return document.querySelectorAll('[role=dialog] .project-list li').length === 1;", "the old project archived")
    meta = d.run_async(INVOKE, "project_metadata", {"family": "rectangles", "id": old_id})
    check(meta["ok"] and meta["value"]["archived"], f"the old project is archived: {meta}")
    check(not d.run("return document.querySelector('[role=dialog] [role=alert]') !== null;"), "archiving showed no error")
    u.click("//div[@role='dialog']//div[contains(@class,'modal-head')]/button[@aria-label='Close project manager']")
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the projects dialog to close")

    # A part larger than every sheet: not ready, with the service's message.
    u.button("Edit parts")
    width = "//div[@role='dialog']//table[contains(@class,'parts-table')]/tbody/tr[td][2]//input[@aria-label='Width']"
    u.replace_text(width, "5000")
    u.button("Close", "//div[contains(@class,'modal-foot')]//")  # leaving the field commits it
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the editor to close")
    message = "part shelf cannot fit any available stock sheet"
    summary = d.wait_for("const c = document.querySelector('.dataset-summary');"
                         f" return c && c.textContent.includes({json.dumps(message)}) ? c.textContent : null;",
                         "the readiness card to name the part")
    check(d.run("return document.querySelector('.dataset-summary .pill').textContent;") == "Needs attention",
          "the order needs attention")
    check("Dataset is valid and ready for optimization." not in summary, "the order is not called ready")
    check(d.run("return document.querySelector('.run-actions button').disabled;"), "Start optimization is disabled")
    u.button("Edit parts")
    mark = d.run(FIELD_MARK, width)
    check(mark == {"invalid": "true", "text": message}, f"the editor marks the part's width: {mark}")


def main():
    from app_session import run_window_test  # imports this module: not at its top

    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", required=True, help="folder for the picture of the finished layout")
    args = ap.parse_args()

    def body(d):
        d.open_session()
        first = first_start(d, d.home, args.artifacts)
        d.close_session()
        d.open_session()
        second_start(d, d.home, first)
        refused_save_and_readiness(d, d.home)
    return run_window_test(args.app, "rectangle workflow in the window", body, args.artifacts, "workflow-failure.png",
                           screen="1600x1000")


if __name__ == "__main__":
    sys.exit(main())
