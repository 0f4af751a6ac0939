#!/usr/bin/env python3
"""The baseline of a Refined polygon calculation in the real program's
window, driven as a user drives it through WebKitWebDriver under Xvfb.

On an empty data directory the sample polygon order is nested by Veltrix
Refined without a time limit, so the contact decoder beside the search
certainly finishes: the stored result holds its layout as the baseline, and
the "Deterministic baseline" view draws it. Then the stored result is turned
into that of a calculation whose contact decode did not finish (its baseline
null, as the job service stores it then), and after a restart the resumed
run's baseline view says that the baseline is missing, in English and in
Slovak, and draws no layout, while the Refined view still draws its own.
Leaves a picture of the missing baseline's view in the artifacts folder.

The stored result is edited instead of running against a short limit, so the
test does not depend on how fast the machine decodes.
Exit status 77 (skipped) only when WebKitWebDriver is not installed.
"""
import argparse
import base64
import json
import os
import sqlite3
import sys

sys.dont_write_bytecode = True  # importing the window tests leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import INVOKE, PRODUCT, check, find_database  # noqa: E402
from app_session import run_window_test  # noqa: E402
from workflow_e2e import XPATH_VALUE, User, english_table  # noqa: E402

LAST_RUN_KEY = "veltrix.last-run.polygons"
W = "//div[contains(@class,'app-shell')][main[@id='irregular-workspace']]"
ALGORITHM = f"{W}//label[span[normalize-space()='Algorithm']]/select"
MISSING = "No baseline layout: the contact decoder did not finish within the time limit."
PLACEMENTS = "return document.querySelectorAll('#irregular-workspace svg.polygon-sheet path.placement').length;"
NOTICE = "return document.querySelector('#irregular-workspace .baseline-missing')?.textContent ?? null;"


def choose_algorithm(d, u, value):
    u.click(ALGORITHM)
    u.click(f"{ALGORITHM}/option[@value='{value}']")
    check(d.run(XPATH_VALUE, ALGORITHM) == value, f"the algorithm {value} is chosen")


def refined_run_with_its_baseline(d):
    """Nests the sample order with Veltrix Refined; returns the job id."""
    u = User(d)
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    u.accept_agreement()
    u.click("//div[@role='group'][button[normalize-space()='Rectangles']]/button[normalize-space()='Polygons']")
    d.wait_for("const m = document.querySelector('#irregular-workspace');"
               " return m && m.getClientRects().length > 0 && m.querySelector('.project-ref')?.textContent === 'sample-irregular-order';",
               "the polygon workspace with its sample order")
    check(d.run(XPATH_VALUE, ALGORITHM) == "refined", "Veltrix Refined is the chosen algorithm")
    u.button("Start optimization", f"{W}//")
    d.wait_for("return document.querySelector('#irregular-workspace .run-summary svg.polygon-sheet path.placement') !== null;",
               "the finished Refined layout", timeout=180)
    job_id = d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});")
    fetched = d.run_async(INVOKE, "get_irregular_result", {"id": job_id})
    check(fetched["ok"], f"the run's result is stored: {fetched.get('error')}")
    baseline = fetched["value"]["baseline"]
    check(baseline is not None and baseline["sheets"], "without a time limit the result holds the decoder's baseline")

    choose_algorithm(d, u, "baseline")
    drawn = d.wait_for(f"const n = (() => {{ {PLACEMENTS} }})(); return n > 0 ? n : null;", "the baseline drawn")
    check(drawn == len(baseline["sheets"][0]["placements"]), f"the baseline's first sheet is drawn ({drawn} parts)")
    check(d.run(NOTICE) is None, "a stored baseline is not called missing")
    return job_id


def without_baseline(data_home, job_id):
    """Stores the run's result as that of a contact decode that did not finish."""
    with sqlite3.connect(find_database(data_home), timeout=10) as db:
        (text,) = db.execute("SELECT result_json FROM irregular_jobs WHERE id = ?", (job_id,)).fetchone()
        result = json.loads(text)
        result["baseline"] = None
        db.execute("UPDATE irregular_jobs SET result_json = ? WHERE id = ?",
                   (json.dumps(result, separators=(",", ":")), job_id))


def missing_baseline_said(d, job_id, artifacts):
    u = User(d)
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    d.wait_for("return document.querySelector('.service-status.online') !== null;", "the solver to be ready")
    d.wait_for("return document.querySelector('#irregular-workspace .run-summary svg.polygon-sheet path.placement') !== null;",
               "the last run shown again after the start", timeout=60)
    check(d.run(f"return localStorage.getItem({json.dumps(LAST_RUN_KEY)});") == job_id, "the resumed run is the edited one")
    fetched = d.run_async(INVOKE, "get_irregular_result", {"id": job_id})
    check(fetched["ok"] and fetched["value"]["baseline"] is None, "the stored result reads with a missing baseline")

    choose_algorithm(d, u, "baseline")
    shown = d.wait_for(NOTICE, "the missing baseline said")
    check(MISSING in shown, f"the baseline view says why there is none: {shown!r}")
    check(d.run(PLACEMENTS) == 0, "no layout is drawn for the missing baseline")
    check(d.run("return document.querySelector('#irregular-workspace .run-summary') === null;"),
          "no figures are shown for the missing baseline")
    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, "polygon-baseline-missing.png"), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))

    table = english_table()
    u.click(f"{W}//div[contains(@class,'language-switch')]/button[@aria-label='Slovenčina']")
    d.wait_for("return document.documentElement.lang === 'sk';", "the Slovak interface")
    slovak = d.wait_for(f"const t = (() => {{ {NOTICE} }})(); return t && t.includes({json.dumps(table[MISSING])}) ? t : null;",
                        "the missing baseline said in Slovak")
    check(MISSING not in slovak, f"no English is left in the notice: {slovak!r}")

    u.click(f"{W}//div[contains(@class,'language-switch')]/button[@aria-label='English']")
    d.wait_for("return document.documentElement.lang === 'en';", "the English interface")
    choose_algorithm(d, u, "refined")
    d.wait_for(f"return (() => {{ {PLACEMENTS} }})() > 0 ? true : null;", "the Refined layout drawn again")
    check(d.run(NOTICE) is None, "the Refined view says nothing about the baseline")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", required=True, help="folder for the pictures of the missing baseline and of a failure")
    args = ap.parse_args()

    def body(d):
        d.open_session()
        job_id = refined_run_with_its_baseline(d)
        d.close_session()
        without_baseline(d.home, job_id)
        d.open_session()
        missing_baseline_said(d, job_id, args.artifacts)
    return run_window_test(args.app, "polygon baseline in the window", body, args.artifacts, "polygon-baseline-failure.png")


if __name__ == "__main__":
    sys.exit(main())
