#!/usr/bin/env python3
"""Damaged project rows in the real program's window, driven as a user
drives it (clicks through WebKitWebDriver under Xvfb).

First start, on an empty data directory: the agreement is accepted and four
rectangle projects are saved through the bridge. Between the starts the
database file is changed as a hand edit would change it: one project's
document is cut short, and a row "rp-copy" is added that holds the document
of another project.

Second start: fetching "rp-copy" is refused with its reason instead of
answering the other project's document. The project manager lists the three
readable projects, and names each damaged row by its id with its reason and
without its content; opening one is refused with that reason, deleting it
removes its row, and a readable project opens as always. A picture of the
manager with the damaged rows is kept for review.

Exit status 77 (skipped) only when WebKitWebDriver is not installed.
"""
import argparse
import base64
import os
import sqlite3
import sys
import time

sys.dont_write_bytecode = True  # importing the window tests leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import INVOKE, check, find_database, rect_project  # noqa: E402
from app_session import run_window_test  # noqa: E402
from workflow_e2e import User  # noqa: E402

DIALOG = "//div[@role='dialog']"
PROJECTS = ["rp1", "rp2", "rp3", "rp4"]
CUT = "serialization error: EOF while parsing a string at line 1 column 128"
COPY = "invalid stored data: stored project rp-copy holds the document of project rp1"


def text_of(d, script):
    return d.run(f"const e = {script}; return e ? e.textContent : null;")


def entry_of(d, pid):
    """The text of the manager's entry whose Delete button names `pid`."""
    return text_of(d, f"document.querySelector('button[aria-label=\"Delete project {pid}\"]')?.closest('li')")


def damage(home):
    path = find_database(os.path.join(home, "data"))
    check(path is not None, "the store's database file exists")
    with sqlite3.connect(path, timeout=10) as db:
        db.execute("UPDATE projects SET project_json = substr(project_json, 1, 128) WHERE id = 'rp2'")
        db.execute("INSERT INTO projects SELECT 'rp-copy', project_json, updated_at_ms FROM projects WHERE id = 'rp1'")
    return path


def stored_ids(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10) as db:
        return [row[0] for row in db.execute("SELECT id FROM projects ORDER BY id")]


def open_manager(d, u):
    u.button("Manage projects")
    d.wait_for("return document.querySelector('button[aria-label=\"Delete project rp-copy\"]') !== null"
               " && !document.body.textContent.includes('Loading…');", "the manager's list")


def scenario(d, artifacts):
    d.open_session()
    u = User(d)
    u.accept_agreement()
    for pid in PROJECTS:
        saved = d.run_async(INVOKE, "save_project", {"project": rect_project(pid)})
        check(saved["ok"], f"project {pid} saved")
        time.sleep(0.01)  # each its own save time
    d.close_session()
    path = damage(d.home)

    d.open_session()
    u = User(d)
    fetched = d.run_async(INVOKE, "get_project", {"id": "rp-copy"})
    check(fetched == {"ok": False, "error": COPY}, f"fetching the copied row is refused: {fetched}")

    open_manager(d, u)
    check(text_of(d, f"document.evaluate(\"{DIALOG}//p[contains(@class,'muted')]\", document, null, 9, null)"
                     ".singleNodeValue") == "Projects: 5", "every row counts")
    check(d.run("return document.querySelector('[role=dialog] [role=alert]') === null;"), "the page itself did not fail")
    check("No saved projects yet." not in text_of(d, "document.querySelector('[role=dialog]')"), "the list is not empty")
    for pid in ["rp1", "rp3", "rp4"]:
        check(d.run(f"return document.querySelector('button[aria-label=\"Open project {pid}\"]') !== null;"),
              f"{pid} is listed")
    check(entry_of(d, "rp2") == f"rp2Cannot be read: {CUT}OpenDelete", f"rp2 is named with its reason: {entry_of(d, 'rp2')}")
    check(entry_of(d, "rp-copy") == f"rp-copyCannot be read: {COPY}OpenDelete", "rp-copy is named with its reason")
    if artifacts:
        os.makedirs(artifacts, exist_ok=True)
        with open(os.path.join(artifacts, "damaged-rows.png"), "wb") as f:
            f.write(base64.b64decode(d.s("GET", "/screenshot")))

    u.click("//button[@aria-label='Open project rp2']")
    refusal = d.wait_for("return document.querySelector('[role=dialog] [role=alert]')?.textContent;", "the refusal")
    check(refusal == f"Project rp2 cannot be opened: {CUT}", f"opening rp2 is refused: {refusal}")

    u.click("//button[@aria-label='Delete project rp2']")
    u.button("Delete permanently")
    d.wait_for("return document.querySelector('button[aria-label=\"Delete project rp2\"]') === null"
               " && document.querySelector('button[aria-label=\"Open project rp3\"]') !== null;", "rp2 to go")
    check(stored_ids(path) == ["rp-copy", "rp1", "rp3", "rp4"], "the damaged row is deleted, the others stay")

    u.click("//button[@aria-label='Open project rp3']")
    d.wait_for("return document.querySelector('[role=dialog]') === null;", "the manager to close")
    name = d.wait_for("const e = document.querySelector('.project-panel input[type=text]');"
                      " return e && e.placeholder === 'rp3' ? e.placeholder : null;", "rp3 to be the project")
    check(name == "rp3", "a readable project opens")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", help="folder for the picture of the manager")
    args = ap.parse_args()
    return run_window_test(args.app, "damaged project rows in the window", lambda d: scenario(d, args.artifacts))


if __name__ == "__main__":
    sys.exit(main())
