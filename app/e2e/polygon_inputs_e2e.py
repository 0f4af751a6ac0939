#!/usr/bin/env python3
"""Input the polygon workspace refuses where it is typed, in the real
program's window, driven as a user drives it (WebKitWebDriver under Xvfb).

On an empty data directory, in the polygon workspace with its sample order:
a drawing too large to import, chosen after one that loaded, leaves no
source text and Review off; a part quantity of 0 or an emptied quantity
field is marked (aria-invalid, with the reason under the field), the order
needs attention and is neither started nor saved, and the mended quantity
makes it ready again; Enter pressed twice on "Start optimization" starts
the run and does not stop it: the focus leaves the button as it turns into
Stop, and the run ends by itself, completed.

Every wait is on a condition of the page, never on a time. Only the store
is read through the bridge (to check what the page did). Exit status 77
(skipped) only when WebKitWebDriver is not installed.
"""
import argparse
import json
import os
import sys

sys.dont_write_bytecode = True  # importing the window tests leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import INVOKE, PRODUCT, check  # noqa: E402
from app_session import run_window_test  # noqa: E402
from workflow_e2e import XPATH_VALUE, User  # noqa: E402
from polygon_workflow_e2e import LAST_RUN_KEY, SVG_DRAWING, W, choose_file, notice_is  # noqa: E402

ENTER, TAB, BACKSPACE = "\ue007", "\ue004", "\ue003"
SAMPLE_ID = "sample-irregular-order"
SOURCE = f"{W}//textarea[@aria-label='SVG or DXF source content']"
QUANTITY = f"{W}//article[contains(@class,'part-card')]//label[span[normalize-space()='Quantity']]/input"
RUN_BUTTON = "document.querySelector('#irregular-workspace').closest('.app-shell').querySelector('.run-actions button')"


def press(d, key):
    """A key pressed and released where the focus is, as a user presses it."""
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard",
                                          "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
    d.s("DELETE", "/actions")


def open_polygons(d, u):
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    u.accept_agreement()
    u.click("//div[@role='group'][button[normalize-space()='Rectangles']]/button[normalize-space()='Polygons']")
    d.wait_for("const m = document.querySelector('#irregular-workspace');"
               f" return m && m.getClientRects().length > 0 && m.querySelector('.project-ref')?.textContent === '{SAMPLE_ID}';",
               "the polygon workspace with its sample order")


def review_enabled(d):
    return d.run(f"return !document.evaluate(\"{W}//button[normalize-space()='Review geometry']\", document, null, 9, null)"
                 ".singleNodeValue.disabled;")


def refused_drawing_clears_the_source(d, u):
    folder = os.path.join(d.home, "drawings")
    os.makedirs(folder, exist_ok=True)
    small, huge = os.path.join(folder, "brackets.svg"), os.path.join(folder, "huge.svg")
    with open(small, "w", encoding="utf-8") as f:
        f.write(SVG_DRAWING)
    with open(huge, "w", encoding="utf-8") as f:
        f.write(SVG_DRAWING.ljust(10 * 1024 * 1024, " "))
    choose_file(d, u, small, "brackets.svg")
    check(d.run(XPATH_VALUE, SOURCE) == SVG_DRAWING and review_enabled(d), "the drawing loaded is ready for review")
    chooser = u.element(f"{W}//input[@type='file' and contains(@accept,'.dxf')]")
    d.s("POST", f"/element/{chooser}/value", {"text": huge})
    notice_is(d, "Geometry documents are limited to 8 MB", "the refusal of the 10 MB drawing")
    check(d.run(XPATH_VALUE, SOURCE) == "", "the refused drawing leaves no source text, not the earlier drawing's")
    check(not review_enabled(d), "Review is off after the refused drawing")


def retype(d, u, xpath, keys):
    """Deletes the number field's text with Backspace, types `keys` and
    leaves the field with Tab. (Select-all does not select the text of a
    number field through the driver.)"""
    u.click(xpath)
    field = u.element(xpath)
    length = len(d.s("GET", f"/element/{field}/property/value"))
    d.s("POST", f"/element/{field}/value", {"text": "\ue010" + BACKSPACE * length + keys})  # End, then the keys
    press(d, TAB)


def review_state(d):
    return d.run("const card = document.querySelector('#irregular-workspace .polygon-review');"
                 " return [card.querySelector('.pill').textContent, card.querySelector(':scope > p').textContent];")


def quantity_is_marked(d, u):
    message = "Quantity of part l-profile must be a whole number from 1 to 4294967295"
    for keys, shown in (("0", "0"), ("", "")):
        retype(d, u, QUANTITY, keys)
        state = d.wait_for(f"const q = document.evaluate({json.dumps(QUANTITY)}, document, null, 9, null).singleNodeValue;"
                           " if (q.getAttribute('aria-invalid') !== 'true') return null;"
                           " return [q.value, document.getElementById(q.getAttribute('aria-describedby'))?.textContent];",
                           f"the quantity {shown!r} marked")
        check(state == [shown, message], f"a quantity of {shown!r} stays as typed and is marked with its reason: {state}")
        check(review_state(d) == ["Needs attention", message], f"the order with a quantity of {shown!r} needs attention")
        check(d.run(f"return {RUN_BUTTON}.disabled;"), f"an order with a quantity of {shown!r} cannot be started")
        u.button("Save", f"{W}//")
        notice_is(d, message, "the refused save")
        saved = d.run_async(INVOKE, "get_irregular_project", {"id": SAMPLE_ID})
        check(not saved["ok"], f"nothing is saved: {saved}")
    # Enough parts that the search below does not prove its layout at once.
    retype(d, u, QUANTITY, "40")
    d.wait_for(f"return !document.evaluate({json.dumps(QUANTITY)}, document, null, 9, null).singleNodeValue"
               ".hasAttribute('aria-invalid');", "the mended quantity unmarked")
    check(review_state(d)[0] == "Ready to nest", "the mended order is ready")


def enter_twice_keeps_the_run(d, u):
    # A run that takes a while (the strong profile, limited to a few
    # seconds), so that the button stands as Stop between the two presses.
    u.click(f"{W}//label[span[normalize-space()='Search profile']]/select")
    u.click(f"{W}//label[span[normalize-space()='Search profile']]/select/option[@value='strong']")
    limit = f"{W}//label[span[normalize-space()='Time limit (seconds)']]/input"
    retype(d, u, limit, "3")
    check(d.run(XPATH_VALUE, limit) == "3", "the run is limited to 3 seconds")
    start = u.element(f"{W}//div[contains(@class,'run-actions')]/button[normalize-space()='Start optimization']")
    d.s("POST", f"/element/{start}/value", {"text": ENTER})
    # Until the submission is over and the focus has settled (the button as
    # Stop, the focus off the page body), or the run has ended already.
    shown = d.wait_for(f"const b = {RUN_BUTTON}; const done = document.querySelector('#irregular-workspace')"
                       ".closest('.app-shell').querySelector('.notice-line')?.textContent.includes('Optimization complete');"
                       " if (done) return 'finished';"
                       " if (b.disabled || b.textContent.trim() !== 'Stop' || document.activeElement === document.body) return null;"
                       " return document.activeElement.matches('.run-actions') ? 'area' : document.activeElement.textContent.trim();",
                       "the run started", timeout=60)
    check(shown in ("area", "finished"), f"the focus leaves the button as it turns into Stop: {shown!r}")
    press(d, ENTER)
    d.wait_for("return document.querySelector('#irregular-workspace').closest('.app-shell').querySelector('.notice-line')"
               "?.textContent.includes('Optimization complete. Your layout is ready.') ? true : null;", "the run's end", timeout=120)
    job_id = d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});")
    job = d.run_async(INVOKE, "get_irregular_job", {"id": job_id})
    check(job["ok"] and job["value"]["status"] == "completed", f"the second Enter did not stop the run: {job}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", required=True, help="folder for the picture of a failure")
    args = ap.parse_args()

    def body(d):
        d.open_session()
        u = User(d)
        open_polygons(d, u)
        refused_drawing_clears_the_source(d, u)
        quantity_is_marked(d, u)
        enter_twice_keeps_the_run(d, u)
    return run_window_test(args.app, "polygon input refused where it is typed", body, args.artifacts, "polygon-inputs-failure.png")


if __name__ == "__main__":
    sys.exit(main())
