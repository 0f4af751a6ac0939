"""One running program under WebKitWebDriver, for scripts that drive the
window: a display (Xvfb when there is none), an empty data directory, the
driver process, and WebDriver sessions whose window is the program's; and the
main() every window test shares (skip, rerun under Xvfb, failure picture,
PASSED/FAILED line)."""
import base64
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from window_e2e import SKIP, Driver, free_port, shut_down


UNDER_XVFB = "VELTRIX_E2E_UNDER_XVFB"


def rerun_under_xvfb(screen="1600x1100"):
    """Without a display, runs this script again under xvfb-run and returns
    its exit status; with one, returns None. The rerun carries UNDER_XVFB in
    its environment, so steps meant to run once without a display can tell.
    The display server runs with -noreset: by default it resets when its last
    client leaves, and a program started again at that moment (a script's
    second start) is refused the display, exits, and leaves the driver
    waiting for a browser that never comes."""
    if os.environ.get("DISPLAY"):
        return None
    xvfb = shutil.which("xvfb-run")
    if not xvfb:
        raise RuntimeError("no display and xvfb-run is not installed (Debian package xvfb)")
    env = dict(os.environ, **{UNDER_XVFB: "1"})
    return subprocess.call([xvfb, "-a", "-s", f"-screen 0 {screen}x24 -noreset", sys.executable, *sys.argv], env=env)


@contextlib.contextmanager
def app_driver(app):
    """Yields a Driver for `app`, started on a fresh data directory (the home
    folder, whose Downloads folder receives exports, is the driver's `home`),
    with no session open yet: `open_session` starts the program, and
    `close_session` ends it, so a script can start the program more than once
    on the same data. On failure the driver's log is printed; the session and
    the driver end in every case."""
    driver_bin = shutil.which("WebKitWebDriver")
    if not driver_bin:
        raise RuntimeError("WebKitWebDriver is not installed (Debian package webkit2gtk-driver; run scripts/setup.sh)")
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   HOME=home, LANG="C.UTF-8")
        log_path = os.path.join(home, "driver.log")
        with open(log_path, "w") as log:
            port = free_port()
            proc = subprocess.Popen([driver_bin, f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT)
            d = Driver(port)
            d.home = home  # the program's HOME: its downloads go to Downloads/ there
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": os.path.abspath(app), "args": ["--automation"]}}}}

            def open_session():
                d.session = d.request("POST", "/session", caps, timeout=60)["value"]["sessionId"]

            def close_session():
                d.request("DELETE", f"/session/{d.session}", timeout=20)
                d.session = None

            d.open_session = open_session
            d.close_session = close_session
            try:
                for _ in range(100):
                    try:
                        d.request("GET", "/status", timeout=2)
                        break
                    except Exception:
                        time.sleep(0.1)
                yield d
            except Exception:
                log.flush()
                with open(log_path) as f:
                    sys.stdout.write(f.read()[-4000:])
                raise
            finally:
                shut_down(d, proc)


@contextlib.contextmanager
def app_session(app):
    """app_driver with the program started once."""
    with app_driver(app) as d:
        d.open_session()
        yield d


def run_window_test(app, what, body, artifacts=None, failure_picture=None, screen="1600x1100"):
    """The main() of a window test: skips without WebKitWebDriver, runs again
    under Xvfb without a display, calls body(d) with an app_driver on `app`
    (no session open), keeps a picture of the window in `artifacts` when the
    body fails with a session open, and prints PASSED, FAILED or SKIPPED for
    CTest. Returns the exit status."""
    if not shutil.which("WebKitWebDriver"):
        print("SKIPPED: WebKitWebDriver is not installed (Debian package webkit2gtk-driver; run scripts/setup.sh)")
        return SKIP
    failure = os.path.join(artifacts, failure_picture) if artifacts and failure_picture else None
    if failure and os.path.exists(failure):
        os.remove(failure)
    try:
        rerun = rerun_under_xvfb(screen)
        if rerun is not None:
            return rerun
        began = time.time()
        with app_driver(app) as d:
            try:
                body(d)
            except Exception:
                if failure and d.session:
                    with contextlib.suppress(Exception):
                        picture = base64.b64decode(d.s("GET", "/screenshot"))
                        os.makedirs(artifacts, exist_ok=True)
                        with open(failure, "wb") as f:
                            f.write(picture)
                raise
        print(f"PASSED: {what} ({time.time() - began:.1f} s)")
        return 0
    except Exception as e:  # noqa: BLE001
        print(f"FAILED: {e}")
        return 1
