#!/usr/bin/env python3
"""Drives the real desktop window through WebKitWebDriver under Xvfb.

Shows that the start page reaches the native side (health), that a page
command reaches the store and comes back (save_project, get_project,
list_projects), that a watch delivers its job's events in order through the
page's channel until the terminal event, that unknown commands and bad
arguments are refused, and that navigation away from the application is
refused. Exit status 77 (skipped) only when WebKitWebDriver is not
installed; every other problem fails.
"""
import argparse
import json
import os
import shutil
import socket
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
            raise RuntimeError(f"{method} {path}: HTTP {e.code}: {e.read().decode(errors='replace')}") from None

    def s(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)["value"]

    def run_async(self, script, *args, timeout=60):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})


# Calls one command through the page's bridge; resolves with
# {"ok": true, "value": ...} or {"ok": false, "error": ...}.
INVOKE = """
const [cmd, args, done] = arguments;
window.__VELTRIX_IPC__.invoke(cmd, args).then(
  (value) => done({ok: true, value}),
  (error) => done({ok: false, error: String(error)}));
"""

# Watches a job through a channel; resolves with the snapshot and the
# events once an event with a terminal status has arrived.
WATCH = """
const [cmd, id, done] = arguments;
const ipc = window.__VELTRIX_IPC__;
const events = [];
let snapshot = null;
let finished = false;
const finish = () => { if (!finished && snapshot && events.length &&
    ["completed", "cancelled", "failed"].includes(events[events.length - 1].status)) {
  finished = true; done({ok: true, snapshot, events, keys: Object.keys(events[0])}); } };
const channel = new ipc.Channel((event) => { events.push(event); finish(); });
ipc.invoke(cmd, {id, onEvent: channel}).then(
  (s) => { snapshot = s; finish(); },
  (error) => done({ok: false, error: String(error)}));
setTimeout(() => { if (!finished) done({ok: false, error: "timed out", events}); }, 20000);
"""


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


def rect_project(pid):
    return {"schema_version": 2, "problem_family": "sheet_2d", "geometry_mode": "rectangular", "id": pid,
            "unit": "mm", "kerf": 0,
            "stock": [{"id": "sheet", "material_id": "m", "width": 2000, "height": 1000}],
            "parts": [{"id": "part", "label": "Part", "width": 100, "height": 50, "quantity": 2}]}


def scenario(d):
    # The window opens on the embedded start page, whose script asks for health.
    deadline = time.time() + 30
    state = None
    while time.time() < deadline:
        state = d.run("const e = document.getElementById('health'); return e ? [e.dataset.state, e.textContent] : null;")
        if state and state[0] != "connecting":
            break
        time.sleep(0.2)
    check(d.s("GET", "/title") == PRODUCT, "the window shows the embedded page")
    check(state and state[0] == "online" and '"status":"ok"' in state[1], f"the page's health call is answered: {state}")
    check(d.s("GET", "/url").startswith("veltrix://app/"), "the page lives on the application's origin")

    saved = d.run_async(INVOKE, "save_project", {"project": rect_project("e2e-p1")})
    check(saved["ok"] and saved["value"]["id"] == "e2e-p1", "save_project answers the saved document")
    got = d.run_async(INVOKE, "get_project", {"id": "e2e-p1"})
    check(got["ok"] and got["value"] == saved["value"], "get_project reads it back from the store")
    listed = d.run_async(INVOKE, "list_projects", {})
    check(listed["ok"] and [p["id"] for p in listed["value"]] == ["e2e-p1"], "list_projects lists it")
    missing = d.run_async(INVOKE, "get_project", {"id": "nope"})
    check(not missing["ok"] and missing["error"] == "project not found: nope", "a store refusal arrives as its text")
    bad = d.run_async(INVOKE, "get_project", {"id": 5})
    check(not bad["ok"] and "invalid args `id` for command `get_project`" in bad["error"], "a bad argument is refused")
    unknown = d.run_async(INVOKE, "Health", {})
    check(not unknown["ok"] and unknown["error"] == "command Health not found", "an unknown command is refused")

    for attempt in range(2):  # two watches in a row each get their own ordered stream
        watched = d.run_async(WATCH, "watch_job", f"e2e-job-{attempt}", timeout=40)
        check(watched["ok"], f"watch {attempt} answers: {watched.get('error')}")
        check(watched["snapshot"]["status"] == "running", "the watch answers the job's snapshot")
        seqs = [e["sequence"] for e in watched["events"]]
        check(seqs == list(range(1, len(seqs) + 1)) and len(seqs) == 41, f"events arrive in order, each once: {seqs}")
        check(watched["events"][-1]["status"] == "completed", "the last event is the terminal one")
        check(watched["keys"] == ["job_id", "sequence", "kind", "status", "timestamp_ms",
                                                     "decoder_evaluations", "feasible_evaluations", "message"],
              "event members come in the fixed order")

    # The content-security policy of the page: an inline script does not run.
    d.run("const s = document.createElement('script'); s.textContent = 'window.__inline_ran = true;';"
          "document.body.appendChild(s); return null;")
    time.sleep(0.2)
    check(d.run("return window.__inline_ran === true;") is False, "an inline script is blocked by the page's policy")

    headers = d.run_async("const done = arguments[0]; fetch('/index.html').then("
                          "(r) => done([r.headers.get('content-security-policy'), r.headers.get('content-type')]),"
                          "(e) => done(['failed: ' + e, null]));")
    check(headers[0] and headers[0].startswith("default-src 'self';") and "script-src 'self'" in headers[0]
          and headers[1].startswith("text/html"), f"the page is served with its policy header: {headers}")
    style = d.run_async("const done = arguments[0]; fetch('/start.css').then("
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
    time.sleep(1.0)
    check(d.s("GET", "/url") == "about:blank", "the test page left the application")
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


def second_start(d):
    deadline = time.time() + 30
    while time.time() < deadline and d.s("GET", "/title") != PRODUCT:
        time.sleep(0.2)
    check(d.run("return localStorage.getItem('veltrix.e2e');") == "kept", "local storage survives a restart")
    listed = d.run_async(INVOKE, "list_projects", {})
    check(listed["ok"] and [p["id"] for p in listed["value"]] == ["e2e-p1"], "the store survives a restart")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--veltrix", help="the real program, checked for --self-check and the no-display message")
    args = ap.parse_args()

    driver_bin = shutil.which("WebKitWebDriver")
    if not driver_bin:
        print("SKIPPED: WebKitWebDriver is not installed (Debian package webkit2gtk-driver; run scripts/setup.sh)")
        return SKIP

    if args.veltrix and not os.environ.get("VELTRIX_E2E_UNDER_XVFB"):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        out = subprocess.run([args.veltrix, "--self-check"], env=env, capture_output=True, text=True, timeout=30)
        check(out.returncode == 0 and out.stdout.startswith('{"delivery_variant":"desktop"'), "--self-check works")
        with tempfile.TemporaryDirectory() as home:
            env["HOME"] = home
            out = subprocess.run([args.veltrix], env=env, capture_output=True, text=True, timeout=30)
            check(out.returncode != 0 and len(out.stderr.strip().splitlines()) == 1 and "display" in out.stderr,
                  f"without a display the program says so in one line: {out.stderr.strip()!r}")

    if not os.environ.get("DISPLAY"):
        xvfb = shutil.which("xvfb-run")
        if not xvfb:
            print("FAILED: no display and xvfb-run is not installed (Debian package xvfb)")
            return 1
        env = dict(os.environ, VELTRIX_E2E_UNDER_XVFB="1")
        return subprocess.call([xvfb, "-a", "-s", "-screen 0 1600x1000x24", sys.executable, *sys.argv], env=env)

    with tempfile.TemporaryDirectory() as data_home:
        env = dict(os.environ, XDG_DATA_HOME=data_home, HOME=data_home)
        port = free_port()
        log = open(os.path.join(data_home, "driver.log"), "w")
        proc = subprocess.Popen([driver_bin, f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT)
        d = Driver(port)
        try:
            for _ in range(100):
                try:
                    d.request("GET", "/status", timeout=2)
                    break
                except Exception:
                    time.sleep(0.1)
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": args.app, "args": ["--automation"]}}}}
            for step in (scenario, second_start):
                d.session = d.request("POST", "/session", caps, timeout=60)["value"]["sessionId"]
                step(d)
                d.request("DELETE", f"/session/{d.session}", timeout=20)
                d.session = None
            print("PASSED: window end-to-end")
            return 0
        except Exception as e:
            print(f"FAILED: {e}")
            log.flush()
            with open(os.path.join(data_home, "driver.log")) as f:
                sys.stdout.write(f.read()[-4000:])
            return 1
        finally:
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


if __name__ == "__main__":
    sys.exit(main())
