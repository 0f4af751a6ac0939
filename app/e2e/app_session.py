"""One running program under WebKitWebDriver, for scripts that drive the
window: a display (Xvfb when there is none), an empty data directory, the
driver process, and a WebDriver session whose window is the program's."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from window_e2e import Driver, free_port, shut_down


def rerun_under_xvfb():
    """Without a display, runs this script again under xvfb-run and returns
    its exit status; with one, returns None."""
    if os.environ.get("DISPLAY"):
        return None
    xvfb = shutil.which("xvfb-run")
    if not xvfb:
        raise RuntimeError("no display and xvfb-run is not installed (Debian package xvfb)")
    return subprocess.call([xvfb, "-a", "-s", "-screen 0 1600x1100x24", sys.executable, *sys.argv])


@contextlib.contextmanager
def app_session(app):
    """Yields a Driver with an open session on `app`, started on a fresh data
    directory (the home folder, whose Downloads folder receives exports, is
    the driver's `home`). On failure the driver's log is printed; the session
    and the driver end in every case."""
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
            try:
                for _ in range(100):
                    try:
                        d.request("GET", "/status", timeout=2)
                        break
                    except Exception:
                        time.sleep(0.1)
                caps = {"capabilities": {"alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": os.path.abspath(app), "args": ["--automation"]}}}}
                d.session = d.request("POST", "/session", caps, timeout=60)["value"]["sessionId"]
                yield d
            except Exception:
                log.flush()
                with open(log_path) as f:
                    sys.stdout.write(f.read()[-4000:])
                raise
            finally:
                shut_down(d, proc)
