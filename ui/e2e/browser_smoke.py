#!/usr/bin/env python3
"""Loads the built front end in WebKitGTK under the window's content-security
policy, with a scripted bridge in place of the desktop shell, and walks one
rectangle workflow: the page starts, inline script stays blocked, a
calculation is started and followed to its layout, and the language switches
to Slovak; in between, a polygon calculation is finished and its results
view is checked to show the result without the order content. Exits 77
(skipped) when WebKitWebDriver, Xvfb or MiniBrowser is missing.
Usage: browser_smoke.py <dist directory> <screenshot path>"""
import base64, contextlib, functools, http.server, json, os, shutil, socket, subprocess, sys, tempfile, threading, time, urllib.request

CSP = "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prepare_site(dist, site):
    shutil.copytree(dist, site, dirs_exist_ok=True)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake-bridge.js"), site)
    index = os.path.join(site, "index.html")
    with open(index, encoding="utf-8") as f:
        page = f.read()
    page = page.replace('<script src="/theme-init.js"></script>', '<script src="/theme-init.js"></script>\n    <script src="/fake-bridge.js"></script>')
    with open(index, "w", encoding="utf-8") as f:
        f.write(page)


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        if self.path.endswith(".html") or self.path == "/":
            self.send_header("Content-Security-Policy", CSP)
        super().end_headers()

    def log_message(self, *args):
        pass


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=120) as response:
            return json.loads(response.read() or b"{}")

    def start(self):
        options = {"binary": MINIBROWSER, "args": ["--automation"]}
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        self.session = self.request("POST", "/session", caps)["value"]["sessionId"]

    def run(self, script, args=()):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})["value"]

    def until(self, script, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if self.run(script):
                return True
            time.sleep(0.25)
        raise AssertionError(f"not reached: {script}")

    def click(self, text):
        found = self.run("const b=[...document.querySelectorAll('button')].find(b=>b.textContent.trim()===arguments[0]); if(!b) return false; b.click(); return true;", [text])
        if not found:
            raise AssertionError(f"no button {text!r}")

    def screenshot(self, path):
        data = self.request("GET", f"/session/{self.session}/screenshot")["value"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            except Exception:
                pass


def wait_for_port(port, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.2)
    raise RuntimeError(f"port {port} did not open")


def missing_tools():
    """What the harness needs and this machine lacks (an empty list when it can run)."""
    missing = [name for name in ("WebKitWebDriver", "xvfb-run") if shutil.which(name) is None]
    if not os.path.exists(MINIBROWSER):
        missing.append(MINIBROWSER)
    return missing


@contextlib.contextmanager
def served_page(site, screen=None):
    """Serves the prepared site on a free local port and starts WebKitWebDriver
    under Xvfb with a session; yields the driver and the site's port, and
    stops all three afterwards."""
    web_port = free_port()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", web_port), functools.partial(Handler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    driver_port = free_port()
    xvfb = ["xvfb-run", "-a"] + (["-s", f"-screen 0 {screen}"] if screen else [])
    driver_process = subprocess.Popen(xvfb + ["WebKitWebDriver", f"--port={driver_port}"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    driver = Driver(driver_port)
    try:
        wait_for_port(driver_port)
        driver.start()
        yield driver, web_port
    finally:
        driver.stop()
        server.shutdown()
        try:
            os.killpg(driver_process.pid, 15)
        except ProcessLookupError:
            pass
        driver_process.wait(timeout=30)


def run_benchmark(name, dist, bridge_script, bench):
    """Runs a front-end benchmark: the built front end served with the scripted
    bridge and `bridge_script` loaded after it, then bench(driver, web_port) in
    WebKit under Xvfb. Returns the process status: 77 when a tool is missing,
    1 when the page misbehaved (said as a failure, not a timing verdict)."""
    missing = missing_tools()
    if missing:
        print(f"{name} benchmark skipped: missing " + ", ".join(missing))
        return 77
    with tempfile.TemporaryDirectory() as site:
        prepare_site(dist, site)
        with open(os.path.join(site, "bench-bridge.js"), "w", encoding="utf-8") as f:
            f.write(bridge_script)
        index = os.path.join(site, "index.html")
        with open(index, encoding="utf-8") as f:
            page = f.read()
        with open(index, "w", encoding="utf-8") as f:
            f.write(page.replace('<script src="/fake-bridge.js"></script>',
                                 '<script src="/fake-bridge.js"></script>\n    <script src="/bench-bridge.js"></script>'))
        try:
            with served_page(site, screen="1600x1000x24") as (driver, web_port):
                bench(driver, web_port)
            return 0
        except Exception as e:
            print(f"{name} benchmark failed: {e}")
            return 1

def click_in_workspace(driver, workspace, text):
    """Clicks the shown button with this text in the workspace's shell (the hidden workspaces have the same buttons)."""
    found = driver.run("const shell=document.querySelector(arguments[0]).closest('.app-shell');"
                       " const b=[...shell.querySelectorAll('button')].find(b=>b.textContent.trim()===arguments[1] && b.offsetParent!==null);"
                       " if(!b) return false; b.click(); return true;", [workspace, text])
    if not found:
        raise AssertionError(f"no shown button {text!r} in {workspace}")


def check_polygon_results_alone(driver):
    """In the polygon workspace's results view only the result is shown: the
    order content stays mounted but is not displayed, so the result card
    follows the heading instead of the whole order editor."""
    click_in_workspace(driver, "#rectangular-workspace", "Polygons")
    driver.until("return document.querySelector('#irregular-workspace')?.offsetParent !== null")
    order = "document.querySelector('#irregular-workspace .polygon-order')"
    # The order content mounts once the workspace has loaded its project.
    driver.until(f"return {order} !== null")
    assert driver.run(f"return getComputedStyle({order}).display") == "grid", "the order view shows the order content"
    click_in_workspace(driver, "#irregular-workspace", "Start optimization")
    driver.until("return document.querySelector('#irregular-workspace .run-summary svg') !== null")
    shown = driver.run(f"const e={order}; return [e.hidden, getComputedStyle(e).display, e.getBoundingClientRect().height];")
    assert shown == [True, "none", 0], f"the order content is displayed in the results view: {shown}"
    top = driver.run("const m=document.querySelector('#irregular-workspace'); const c=m.querySelector('.run-summary');"
                     " return c.getBoundingClientRect().top - m.getBoundingClientRect().top + m.scrollTop;")
    assert top < 1000, f"the result card begins {top} px down the results view"
    click_in_workspace(driver, "#irregular-workspace", "Rectangles")
    driver.until("return document.querySelector('#rectangular-workspace')?.offsetParent !== null")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    dist, screenshot = sys.argv[1], sys.argv[2]
    missing = missing_tools()
    if missing:
        print("browser smoke test skipped: missing " + ", ".join(missing))
        return 77

    with tempfile.TemporaryDirectory() as site:
        prepare_site(dist, site)
        with served_page(site) as (driver, web_port):
            driver.request("POST", f"/session/{driver.session}/window/rect", {"width": 1500, "height": 940})
            driver.request("POST", f"/session/{driver.session}/url", {"url": f"http://127.0.0.1:{web_port}/index.html"})
            driver.until("return document.body.innerText.includes('Solver ready')")
            assert driver.run("return document.title") == "Veltrix Nesting & Packing Desktop"
            assert driver.run("return document.documentElement.dataset.theme") in ("light", "dark")
            assert driver.run("return document.documentElement.dataset.delivery") == "desktop"
            blocked = driver.run(
                "const s=document.createElement('script'); s.textContent='window.__inlineRan=true'; document.head.appendChild(s); return window.__inlineRan !== true;"
            )
            assert blocked, "an inline script ran despite the content-security policy"

            driver.click("Start optimization")
            driver.until("return document.body.innerText.includes('Optimization complete. Your layout is ready to review.')")
            assert "81.2%" in driver.run("return document.body.innerText")
            assert driver.run("return document.querySelectorAll('b').length") == 0, "a part label was rendered as markup"
            driver.run("document.querySelector('.layout-card')?.scrollIntoView()")
            time.sleep(0.5)
            driver.screenshot(screenshot)

            check_polygon_results_alone(driver)

            driver.click("SK")
            driver.until("return document.documentElement.lang === 'sk'")
            assert driver.run("return document.querySelector('h1').innerText") == "Vaše výsledky rozloženia"
            print("browser smoke test passed; screenshot in " + screenshot)
            return 0


if __name__ == "__main__":
    sys.exit(main())
