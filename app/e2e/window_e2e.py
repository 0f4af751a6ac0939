#!/usr/bin/env python3
"""Drives the real desktop window through WebKitWebDriver under Xvfb.

With the built front end embedded in the window: the agreement gate is
passed as a user does, the front end's health poll reaches the native side
through its transport (the top bar turns to "Solver ready"), the page's
"Save" button stores the sample order and the store holds it (read back
through a command and straight from the database file), a page command
reaches the store and comes back (save_project, get_project,
list_projects), a watch delivers its job's events through the bridge's
channel protocol in index order until the close marker, unknown commands
and bad arguments are refused, the page runs under its content-security
policy, navigation away from the application is refused, and after a
restart the front end resumes a calculation and follows its events through
its own watch to the terminal one. Exit status 77
(skipped) only when WebKitWebDriver is not installed; every other problem
fails.
"""
import argparse
import base64
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
PRODUCT = "Veltrix Nesting & Packing Desktop"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TransientDriverError(RuntimeError):
    """The driver's "unknown error" with no message: WebKitWebDriver answers
    so when a script could not run at that moment (the page's process busy or
    between loads); a poll just reads again."""


def transient_answer(code, text):
    """Whether an HTTP error answer is the driver's messageless unknown error."""
    try:
        value = json.loads(text).get("value", {})
    except (ValueError, AttributeError):
        return False
    return code == 500 and isinstance(value, dict) and value.get("error") == "unknown error" and not value.get("message")


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors='replace')
            error = TransientDriverError if transient_answer(e.code, text) else RuntimeError
            raise error(f"{method} {path}: HTTP {e.code}: {text}") from None

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)["value"]

    # Characters typed per request. The driver answers a typing request only
    # once the page has handled each key in turn (a render of the page per
    # key), so one request's time grows with the text's length and with the
    # machine's load: 300 characters in one request took 5 s on an idle
    # machine and ran past the 60 s request timeout, which is there to catch
    # a driver that stopped answering, on a loaded one.
    TYPED_PER_REQUEST = 20

    def type_text(self, element, text):
        """Types `text` into `element` as a user types it, key by key, in
        requests of at most TYPED_PER_REQUEST characters; the caret stays
        at the end of what was typed between them."""
        for start in range(0, len(text), self.TYPED_PER_REQUEST):
            self.s("POST", f"/element/{element}/value", {"text": text[start:start + self.TYPED_PER_REQUEST]})

    def run_async(self, script, *args, timeout=60):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def click(self, css):
        found = self.s("POST", "/element", {"using": "css selector", "value": css})
        self.s("POST", f"/element/{next(iter(found.values()))}/click", {})

    def wait_for(self, script, what, timeout=30):
        """Polls `script` until it returns a true value; returns that value."""
        deadline = time.time() + timeout
        value = None
        while time.time() < deadline:
            try:
                value = self.run(script)
            except TransientDriverError:
                value = None
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}: last {value!r}")


# Calls one command through the page's bridge; resolves with
# {"ok": true, "value": ...} or {"ok": false, "error": ...}.
INVOKE = """
const [cmd, args, done] = arguments;
window.__VELTRIX_IPC__.invoke(cmd, args).then(
  (value) => done({ok: true, value}),
  (error) => done({ok: false, error: String(error)}));
"""

# Watches a job through a channel made as the front end makes one: a
# callback registered with the bridge, passed as the bridge's channel marker
# followed by its id. Resolves with the snapshot and every raw arrival once
# the close marker has come.
WATCH = """
const [cmd, id, done] = arguments;
const ipc = window.__VELTRIX_IPC__;
const arrivals = [];
let snapshot = null;
let finished = false;
const finish = () => { if (!finished && snapshot && arrivals.some((a) => "end" in a)) {
  finished = true; ipc.unregisterCallback(callback);
  const first = arrivals.find((a) => "message" in a);
  done({ok: true, snapshot, arrivals, keys: first ? Object.keys(first.message) : []}); } };
const callback = ipc.registerCallback((arrival) => { arrivals.push(arrival); finish(); });
ipc.invoke(cmd, {id, onEvent: ipc.channelMarker + callback}).then(
  (s) => { snapshot = s; finish(); },
  (error) => done({ok: false, error: String(error)}));
setTimeout(() => { if (!finished) done({ok: false, error: "timed out", arrivals}); }, 20000);
"""


def shut_down(d, proc):
    """Ends the WebDriver session if one is open and stops the driver process."""
    if d.session:
        try:
            d.request("DELETE", f"/session/{d.session}", timeout=20)
        except Exception:
            pass
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


def rect_project(pid):
    return {"schema_version": 2, "problem_family": "sheet_2d", "geometry_mode": "rectangular", "id": pid,
            "unit": "mm", "kerf": 0,
            "stock": [{"id": "sheet", "material_id": "m", "width": 2000, "height": 1000}],
            "parts": [{"id": "part", "label": "Part", "width": 100, "height": 50, "quantity": 2}]}


def find_database(data_home):
    for root, _, files in os.walk(data_home):
        if "nesting.db" in files:
            return os.path.join(root, "nesting.db")
    return None


def stored_project(data_home, pid):
    path = find_database(data_home)
    if not path:
        return None
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10) as db:
        row = db.execute("SELECT project_json FROM projects WHERE id = ?", (pid,)).fetchone()
    return json.loads(row[0]) if row else None


def scenario(d, data_home, screenshot):
    # The window opens the embedded front end, which starts behind the
    # agreement gate on a new machine.
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    check(d.s("GET", "/url").startswith("veltrix://app/"), "the page lives on the application's origin")
    check(d.run("return [...document.scripts].every((s) => s.src !== '' && s.textContent.trim() === '');"),
          "the page carries no inline script")
    d.wait_for("return document.querySelector('.agreement-gate input[type=checkbox]') !== null;", "the agreement gate")
    check(d.run("return document.querySelector('.agreement-gate button.primary').disabled;"),
          "the gate opens nothing before the agreement is accepted")
    d.click(".agreement-gate input[type=checkbox]")
    d.click(".agreement-gate button.primary")
    d.wait_for("return document.querySelector('.topbar') !== null;", "the workspace behind the gate")
    check(d.run("return localStorage.getItem('veltrix.nesting.desktop.eula');") == "accepted",
          "the accepted agreement is kept")

    # The front end's health poll goes through its transport and the bridge.
    status = d.wait_for("const e = document.querySelector('.service-status.online');"
                        " return e ? e.textContent : null;", "the health poll's answer")
    check("Solver ready" in status, f"the front end's health call is answered: {status!r}")

    # The page's own Save button stores the sample order.
    d.wait_for("return document.querySelector('.project-panel') !== null;", "the project panel")
    d.click(".project-panel .button-row button.primary")
    d.wait_for("return document.body.textContent.includes('Project sample-order saved');", "the save notice")
    got = d.run_async(INVOKE, "get_project", {"id": "sample-order"})
    check(got["ok"] and got["value"]["id"] == "sample-order" and len(got["value"]["parts"]) > 0,
          "the order saved through the page reads back through the store's command")
    check(stored_project(data_home, "sample-order") == got["value"],
          "the database file holds the same document")
    if screenshot:  # the window as the user sees it, kept for review
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(d.s("GET", "/screenshot")))

    saved = d.run_async(INVOKE, "save_project", {"project": rect_project("e2e-p1")})
    check(saved["ok"] and saved["value"]["id"] == "e2e-p1", "save_project answers the saved document")
    got = d.run_async(INVOKE, "get_project", {"id": "e2e-p1"})
    check(got["ok"] and got["value"] == saved["value"], "get_project reads it back from the store")
    listed = d.run_async(INVOKE, "list_projects", {})
    check(listed["ok"] and sorted(p["id"] for p in listed["value"]) == ["e2e-p1", "sample-order"],
          "list_projects lists it")
    missing = d.run_async(INVOKE, "get_project", {"id": "nope"})
    check(not missing["ok"] and missing["error"] == "project not found: nope", "a store refusal arrives as its text")
    bad = d.run_async(INVOKE, "get_project", {"id": 5})
    check(not bad["ok"] and "invalid args `id` for command `get_project`" in bad["error"], "a bad argument is refused")
    unknown = d.run_async(INVOKE, "Health", {})
    check(not unknown["ok"] and unknown["error"] == "command Health not found", "an unknown command is refused")
    nested = d.run_async("""
const done = arguments[arguments.length - 1];
let args = [];
for (let i = 1; i < 1000; ++i) args = [args];
window.__VELTRIX_IPC__.invoke("health", args).then(
  (value) => done({ok: true, value}), (error) => done({ok: false, error: String(error)}));
""")
    check(nested == {"ok": False, "error": "recursion limit exceeded at line 1 column 128"},
          f"arguments nested deeper than the JSON reader allows are refused with its message: {nested}")
    # A million levels, posted as text to the handler as the bridge posts its
    # messages (the page's own stringify would stop first).
    deep = d.run_async("""
const done = arguments[arguments.length - 1];
const depth = 1000000;
const text = '{"cmd":"health","args":' + '['.repeat(depth) + ']'.repeat(depth) + '}';
window.webkit.messageHandlers.veltrix.postMessage(text).then(
  (answer) => done(JSON.parse(answer)), (error) => done({transport: String(error)}));
""", timeout=120)
    check(deep == {"ok": False, "error": "recursion limit exceeded at line 1 column 128"},
          f"a message nested a million levels deep is refused, not followed: {deep}")
    check(d.run_async(INVOKE, "health", {})["ok"], "the program still answers the next command")

    for attempt in range(2):  # two watches in a row each get their own ordered stream
        watched = d.run_async(WATCH, "watch_job", f"e2e-job-{attempt}", timeout=40)
        check(watched["ok"], f"watch {attempt} answers: {watched.get('error')}")
        check(watched["snapshot"]["status"] == "running", "the watch answers the job's snapshot")
        arrivals = watched["arrivals"]
        messages = [a for a in arrivals if "message" in a]
        check([a["index"] for a in messages] == list(range(len(messages))) and len(messages) == 41,
              "channel messages carry running indexes from 0, in order, each once")
        check(arrivals[-1] == {"index": len(messages), "end": True} and len(arrivals) == len(messages) + 1,
              "the close marker comes last, with the next index")
        events = [m["message"] for m in messages]
        seqs = [e["sequence"] for e in events]
        check(seqs == list(range(1, 42)), f"events arrive in order, each once: {seqs}")
        check(events[-1]["status"] == "completed", "the last event is the terminal one")
        check(watched["keys"] == ["job_id", "sequence", "kind", "status", "timestamp_ms",
                                         "decoder_evaluations", "feasible_evaluations", "message"],
              "event members come in the fixed order")

    # The content-security policy of the page: an inline script does not run.
    d.run("const s = document.createElement('script'); s.textContent = 'window.__inline_ran = true;';"
          "document.body.appendChild(s); return null;")
    time.sleep(0.2)
    check(d.run("return window.__inline_ran === true;") is False, "an inline script is blocked by the page's policy")
    evaluated = d.run("try { return 'ran: ' + eval('1 + 1'); } catch (e) { return e.name; }")
    check(evaluated == "EvalError", f"evaluated code is refused by the page's policy: {evaluated}")

    headers = d.run_async("const done = arguments[0]; fetch('/index.html').then("
                          "(r) => done([r.headers.get('content-security-policy'), r.headers.get('content-type')]),"
                          "(e) => done(['failed: ' + e, null]));")
    check(headers[0] and headers[0].startswith("default-src 'self';") and "script-src 'self'" in headers[0]
          and headers[1].startswith("text/html"), f"the page is served with its policy header: {headers}")
    style = d.run_async("const done = arguments[0]; fetch('/theme-init.css').then("
                        "(r) => done([r.headers.get('content-security-policy'), r.headers.get('content-type')]));")
    check(style[0] is None and style[1].startswith("text/css"), f"other files carry their type and no policy: {style}")

    # Local storage is kept for the next start (checked by the second session).
    d.run("localStorage.setItem('veltrix.e2e', 'kept'); return null;")

    # Navigation away from the application is refused; the page stays.
    d.run("window.location.href = 'https://example.invalid/'; return null;")
    time.sleep(1.0)
    check(d.s("GET", "/url").startswith("veltrix://app/"), "navigation to another origin is refused")
    d.run("window.open('https://example.invalid/'); return null;")
    time.sleep(0.5)
    check(len(d.s("GET", "/window/handles")) == 1, "no new window is opened")
    again = d.run_async(INVOKE, "health", {})
    check(again["ok"], "the page still reaches the native side")

    # A page outside the application cannot call commands.
    d.run("window.location.href = 'about:blank'; return null;")
    # The navigation completes in its own time (later on a loaded machine).
    deadline = time.time() + 30
    while (url := d.s("GET", "/url")) != "about:blank" and time.time() < deadline:
        time.sleep(0.1)
    check(url == "about:blank", f"the test page left the application: {url}")
    foreign = d.run_async("""
const done = arguments[arguments.length - 1];
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veltrix;
if (!h) { done({bridge: typeof window.__VELTRIX_IPC__, handler: false}); return; }
h.postMessage(JSON.stringify({cmd: "health", args: {}})).then(
  (v) => done({bridge: typeof window.__VELTRIX_IPC__, handler: true, answered: v}),
  (e) => done({bridge: typeof window.__VELTRIX_IPC__, handler: true, error: String(e)}));
""")
    check(foreign["bridge"] == "undefined", "no bridge global outside the application's pages")
    check(not foreign["handler"] or "only accepted from the application's own pages" in foreign.get("error", ""),
          f"a message from another origin is answered with an error: {foreign}")
    d.s("POST", "/url", {"url": "veltrix://app/index.html"})
    check(d.run_async(INVOKE, "health", {})["ok"], "back on the application's page, commands work again")

    # The next start resumes this calculation (the host stores it with its
    # run context once "e2e-p1" exists).
    d.run("localStorage.setItem('veltrix.last-run.rectangles', 'e2e-job-ui'); return null;")


def second_start(d, data_home, _screenshot):
    d.wait_for(f"return document.title === {json.dumps(PRODUCT)};", "the window's page")
    check(d.run("return localStorage.getItem('veltrix.e2e');") == "kept", "local storage survives a restart")
    d.wait_for("return document.querySelector('.topbar') !== null;", "the workspace")
    check(d.run("return document.querySelector('.agreement-gate') === null;"), "the accepted agreement is not asked again")
    listed = d.run_async(INVOKE, "list_projects", {})
    check(listed["ok"] and sorted(p["id"] for p in listed["value"]) == ["e2e-p1", "sample-order"],
          "the store survives a restart")

    # The front end resumes the last calculation and follows it through its
    # own transport: the watch's channel feeds the progress panel in order,
    # and the terminal event (which only the channel carries; the job's
    # snapshot stays "running") ends the progress display.
    seen = []
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            text = d.run("const p = document.querySelector('.progress-panel'); return p ? p.textContent : null;")
        except TransientDriverError:
            time.sleep(0.05)
            continue
        seen.append(text)
        if text is None and any(seen):
            break
        time.sleep(0.05)
    counts = [int(m.replace(",", "")) for t in seen if t
              for m in re.findall(r"Evaluations: ([0-9,]+)", t)]
    check(any(seen), f"the resumed calculation shows its progress: {[t for t in seen if t][:1]}")
    check(len(set(counts)) >= 2 and counts == sorted(counts),
          f"the progress panel follows the events in order: {sorted(set(counts))}")
    check(seen[-1] is None, "the terminal event from the channel ends the progress display")


def main():
    from app_session import UNDER_XVFB, run_window_test  # imports this module: not at its top

    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--veltrix", help="the real program, checked for --self-check and the no-display message")
    ap.add_argument("--screenshot", help="where to write a picture of the window after the save")
    args = ap.parse_args()

    if args.veltrix and shutil.which("WebKitWebDriver") and not os.environ.get(UNDER_XVFB):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        out = subprocess.run([args.veltrix, "--self-check"], env=env, capture_output=True, text=True, timeout=30)
        check(out.returncode == 0 and out.stdout.startswith('{"delivery_variant":"desktop"'), "--self-check works")
        with tempfile.TemporaryDirectory() as home:
            env["HOME"] = home
            out = subprocess.run([args.veltrix], env=env, capture_output=True, text=True, timeout=30)
            check(out.returncode != 0 and len(out.stderr.strip().splitlines()) == 1 and "display" in out.stderr,
                  f"without a display the program says so in one line: {out.stderr.strip()!r}")

    def body(d):
        for step in (scenario, second_start):
            d.open_session()
            step(d, d.home, args.screenshot)
            d.close_session()
    return run_window_test(args.app, "window end-to-end", body, screen="1600x1000")


if __name__ == "__main__":
    sys.exit(main())
