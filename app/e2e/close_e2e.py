#!/usr/bin/env python3
"""Close requests to the program's window, as the window manager sends them
when the title bar's close button is pressed: the WM_DELETE_WINDOW message
of WM_PROTOCOLS, sent to the window over the X protocol (under Xvfb).

With the project saved, a close request ends the program at once. With
unsaved changes the page's before-unload confirmation comes up over the
page and the program keeps running; dismissed (Escape, "Stay on Page"), the
program goes on with the edits; accepted (Return, "Leave Page"), the
program ends. A picture of the confirmation is kept for review.

Under a WebDriver session WebKit never runs the before-unload confirmation,
so this test starts the end-to-end host by itself, reads the page through
the host's --probe (page scripts over its standard input and output), and
acts as a user through the X test extension: a real click and real key
presses, which WebKit requires before a page may ask to stay. libX11 and
libXtst are reached through ctypes (Debian packages libx11-6, which GTK
needs anyway, and libxtst6).
"""
import argparse
import contextlib
import ctypes
import ctypes.util
import json
import os
import select
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True  # importing the window tests leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import PRODUCT, check  # noqa: E402
from app_session import rerun_under_xvfb  # noqa: E402

NAME_FIELD = "document.querySelector('.project-panel label.field input[type=text]')"
SAVE_STATE = "(document.querySelector('.project-panel .save-state')?.textContent ?? null)"
TYPED = "renamed"


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


class XImage(ctypes.Structure):  # the leading members of Xlib's XImage
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def library(name, package):
    try:
        return ctypes.CDLL(ctypes.util.find_library(name) or f"lib{name}.so.6")
    except OSError:
        raise RuntimeError(f"lib{name} is not installed (Debian package {package}; run scripts/setup.sh)") from None


class X11:
    """What the test does over X: find the program's window by its title,
    send it a close request, click and type as a user, and read its pixels."""

    def __init__(self):
        x, xt = library("X11", "libx11-6"), library("Xtst", "libxtst6")
        ul, vp, i, ui, p = ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.POINTER
        x.XOpenDisplay.restype, x.XOpenDisplay.argtypes = vp, [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [vp]
        x.XDefaultRootWindow.restype, x.XDefaultRootWindow.argtypes = ul, [vp]
        x.XInternAtom.restype, x.XInternAtom.argtypes = ul, [vp, ctypes.c_char_p, i]
        x.XQueryTree.argtypes = [vp, ul, p(ul), p(ul), p(vp), p(ui)]
        x.XFetchName.argtypes = [vp, ul, p(vp)]
        x.XGetWindowProperty.argtypes = [vp, ul, ul, ctypes.c_long, ctypes.c_long, i, ul, p(ul), p(i), p(ul), p(ul),
                                         p(vp)]
        x.XGetGeometry.argtypes = [vp, ul, p(ul), p(i), p(i), p(ui), p(ui), p(ui), p(ui)]
        x.XTranslateCoordinates.argtypes = [vp, ul, ul, i, i, p(i), p(i), p(ul)]
        x.XGetImage.restype, x.XGetImage.argtypes = p(XImage), [vp, ul, i, i, ui, ui, ul, i]
        x.XDestroyImage.argtypes = [p(XImage)]
        x.XSendEvent.argtypes = [vp, ul, i, ctypes.c_long, p(XEvent)]
        x.XStringToKeysym.restype, x.XStringToKeysym.argtypes = ul, [ctypes.c_char_p]
        x.XKeysymToKeycode.restype, x.XKeysymToKeycode.argtypes = ctypes.c_ubyte, [vp, ul]
        x.XSync.argtypes = [vp, i]
        x.XFree.argtypes = [vp]
        xt.XTestFakeMotionEvent.argtypes = [vp, i, i, i, ul]
        xt.XTestFakeButtonEvent.argtypes = [vp, ui, i, ul]
        xt.XTestFakeKeyEvent.argtypes = [vp, ui, i, ul]
        self.x, self.xt = x, xt
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError(f"cannot open the X display {os.environ.get('DISPLAY')!r}")

    def close(self):
        self.x.XCloseDisplay(self.display)

    def atom(self, name):
        return self.x.XInternAtom(self.display, name.encode(), 0)

    def windows(self, title):
        """The top-level windows named `title`."""
        root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p(), ctypes.c_uint()
        self.x.XSync(self.display, 0)
        if not self.x.XQueryTree(self.display, self.x.XDefaultRootWindow(self.display), ctypes.byref(root),
                                 ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return []
        ids = list(ctypes.cast(children, ctypes.POINTER(ctypes.c_ulong))[:count.value]) if count.value else []
        if children:
            self.x.XFree(children)
        found = []
        for w in ids:
            name = ctypes.c_void_p()
            if self.x.XFetchName(self.display, w, ctypes.byref(name)) and name:
                if ctypes.string_at(name) == title.encode():
                    found.append(w)
                self.x.XFree(name)
        return found

    def pid(self, window):
        """The process that owns `window` (its _NET_WM_PID), or None."""
        kind, fmt, items, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                         ctypes.c_void_p())
        if self.x.XGetWindowProperty(self.display, window, self.atom("_NET_WM_PID"), 0, 1, 0, 6,  # CARDINAL
                                     ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if items.value == 1 and fmt.value == 32 else None
        self.x.XFree(data)
        return pid

    def request_close(self, window):
        """Sends the window manager's close request (WM_DELETE_WINDOW) to `window`."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = self.atom("WM_DELETE_WINDOW")
        event.xclient.data[1] = 0  # CurrentTime
        if not self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("the close request could not be sent")
        self.x.XSync(self.display, 0)

    def click(self, window, x, y):
        """A left click at (x, y) of `window`, through the pointer."""
        sx, sy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.display, window, self.x.XDefaultRootWindow(self.display), int(x), int(y),
                                     ctypes.byref(sx), ctypes.byref(sy), ctypes.byref(child))
        self.xt.XTestFakeMotionEvent(self.display, -1, sx.value, sy.value, 0)
        self.x.XSync(self.display, 0)
        time.sleep(0.1)  # the pointer's arrival handled first, as when a user moves it
        self.xt.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xt.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x.XSync(self.display, 0)

    def key(self, name, down):
        code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))
        self.xt.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)

    def press(self, *keys, held=None):
        """Presses and releases each key (an X key name: "a", "Escape",
        "Return"), with the key `held` ("Control_L") down meanwhile."""
        if held:
            self.key(held, True)
        for key in keys:
            self.key(key, True)
            self.key(key, False)
        if held:
            self.key(held, False)
        self.x.XSync(self.display, 0)

    def pixels(self, window):
        """(width, height, rows of RGB bytes) of what `window` shows."""
        root, gx, gy, w, h, border, depth = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(),
                                             ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint())
        self.x.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy),
                            ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
        image = self.x.XGetImage(self.display, window, 0, 0, w.value, h.value, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("the window's pixels could not be read")
        im = image.contents
        if im.bits_per_pixel != 32:
            raise RuntimeError(f"unexpected pixel format: {im.bits_per_pixel} bits")
        width, height, stride = im.width, im.height, im.bytes_per_line
        raw = ctypes.string_at(im.data, stride * height)
        self.x.XDestroyImage(image)
        rows = []
        for y in range(height):
            line = raw[y * stride:y * stride + 4 * width]
            rgb = bytearray(3 * width)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(rgb))
        return width, height, rows


def changed_share(before, after):
    """The share of pixels that differ between two pictures of one window."""
    (w, h, a), (w2, h2, b) = before, after
    if (w, h) != (w2, h2):
        return 1.0
    changed = total = 0
    for y in range(0, h, 4):
        ra, rb = a[y], b[y]
        for x in range(0, 3 * w, 12):
            total += 1
            changed += ra[x:x + 3] != rb[x:x + 3]
    return changed / total


def write_png(picture, path):
    w, h, rows = picture
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    data = zlib.compress(b"".join(b"\0" + row for row in rows))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def alive(pid):
    """Whether the process runs (one that ended but was not yet reaped does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Program:
    """The end-to-end host started as a user starts the program, with its page
    read through --probe."""

    def __init__(self, app, home):
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   HOME=home, LANG="C.UTF-8")
        self.log_path = os.path.join(home, "program.log")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen([app, "--probe"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=log)
        self.tag = 0
        self.pending = b""

    def page(self, script, timeout=10):
        """The value of `script` in the page (JSON-decoded); raises on an error or no answer."""
        self.tag += 1
        self.proc.stdin.write(f"{self.tag} {script}\n".encode())
        self.proc.stdin.flush()
        deadline = time.time() + timeout
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                tag, _, answer = line.decode().partition(" ")
                if tag == str(self.tag):  # an earlier script's late answer is passed over
                    if answer.startswith("!"):
                        raise RuntimeError(f"page script {script!r} failed: {answer[1:]}")
                    return json.loads(answer)
            left = deadline - time.time()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise TimeoutError(f"no answer from the page to {script!r}")
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("the program ended")
            self.pending += chunk

    def wait_for(self, script, what, timeout=30):
        deadline = time.time() + timeout
        value = None
        while time.time() < deadline:
            with contextlib.suppress(RuntimeError, TimeoutError):
                value = self.page(script)
                if value:
                    return value
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}: last {value!r}")

    def ended_within(self, seconds):
        try:
            self.proc.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def program_window(x, program):
    deadline = time.time() + 30
    while not (windows := x.windows(PRODUCT)) and time.time() < deadline:
        time.sleep(0.1)
    check(len(windows) == 1 and x.pid(windows[0]) == program.proc.pid,
          f"the program shows one window titled {PRODUCT!r}")
    return windows[0]


def click_name_field(x, window, program):
    """Clicks into the project name field as a user does (a real pointer click)."""
    focused = f"document.activeElement === {NAME_FIELD}"
    for attempt in range(3):
        box = program.wait_for(f"(() => {{ const r = {NAME_FIELD}?.getBoundingClientRect();"
                               " return r && r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null; })()",
                               "the project name field")
        x.click(window, *box)
        with contextlib.suppress(AssertionError):  # a click while the page was still settling: once more
            program.wait_for(focused, "the name field to take the focus", timeout=3)
            return
    raise AssertionError("the name field does not take the focus from a click")


def close_when_saved(x, program):
    """First start: the sample order saved; a close request ends the program at once."""
    program.wait_for("document.querySelector('.agreement-gate input[type=checkbox]') !== null", "the agreement gate")
    program.page("document.querySelector('.agreement-gate input[type=checkbox]').click()")
    program.page("document.querySelector('.agreement-gate button.primary').click()")
    program.wait_for("document.querySelector('.service-status.online') !== null", "the solver to be ready")
    program.page("document.querySelector('.project-panel .button-row button.primary').click()")  # "Save"
    program.wait_for(f"{SAVE_STATE} === 'Saved'", "the saved project")
    window = program_window(x, program)
    click_name_field(x, window, program)  # the user has been at the page, and changed nothing
    check(program.page(SAVE_STATE) == "Saved", "the project shows no unsaved changes")
    began = time.time()
    x.request_close(window)
    check(program.ended_within(10) and not x.windows(PRODUCT),
          f"with nothing unsaved, a close request ends the program without asking ({time.time() - began:.2f} s)")


def wait_for_confirmation(x, window, program, before, shown=True):
    """Waits until the confirmation covers the page (most of the window looks
    other than `before`, the page dims behind it), or with shown=False until
    it is gone (the window looks as before); returns a picture of the window."""
    deadline = time.time() + 10
    share = None
    while time.time() < deadline and program.proc.poll() is None:
        picture = x.pixels(window)
        share = changed_share(before, picture)
        if (share > 0.5) if shown else (share < 0.02):
            return picture
        time.sleep(0.1)
    raise AssertionError(f"the confirmation {'does not come' if shown else 'stays'} (program running:"
                         f" {program.proc.poll() is None}, {share if share is None else f'{share:.1%}'} of the"
                         " window changed)")


def close_with_unsaved_changes(x, program, artifacts):
    """Second start: the saved order, renamed by typing; a close request asks first."""
    program.wait_for(f"{SAVE_STATE} === 'Saved'", "the saved project")
    window = program_window(x, program)
    click_name_field(x, window, program)
    x.press("a", held="Control_L")  # types over the name shown
    x.press(*TYPED)
    program.wait_for(f"{NAME_FIELD}.value === {json.dumps(TYPED)} && {SAVE_STATE} === 'Unsaved changes'",
                     "the typed name and the unsaved changes")
    time.sleep(0.3)
    before = x.pixels(window)

    x.request_close(window)
    shown = wait_for_confirmation(x, window, program, before)
    if artifacts:
        os.makedirs(artifacts, exist_ok=True)
        write_png(shown, os.path.join(artifacts, "close-confirmation.png"))
    check(program.proc.poll() is None and x.windows(PRODUCT) == [window],
          "with unsaved changes, a close request brings up the before-unload confirmation, and the program waits")

    x.press("Escape")  # "Stay on Page"
    wait_for_confirmation(x, window, program, before, shown=False)
    check(program.page(f"{NAME_FIELD}.value === {json.dumps(TYPED)} && {SAVE_STATE} === 'Unsaved changes'")
          and program.proc.poll() is None and x.windows(PRODUCT) == [window],
          "dismissed, the confirmation is gone and the program keeps running with the edits")

    x.request_close(window)
    wait_for_confirmation(x, window, program, before)
    x.press("Return")  # "Leave Page"
    check(program.ended_within(10) and not x.windows(PRODUCT), "accepted, the program ends")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the end-to-end host (it has the --probe switch)")
    ap.add_argument("--artifacts", help="folder for a picture of the before-unload confirmation")
    args = ap.parse_args()
    try:
        rerun = rerun_under_xvfb("1600x1000")
        if rerun is not None:
            return rerun
        began = time.time()
        x = X11()
        try:
            with tempfile.TemporaryDirectory() as home:
                for step in (close_when_saved, lambda x, p: close_with_unsaved_changes(x, p, args.artifacts)):
                    program = Program(os.path.abspath(args.app), home)
                    try:
                        step(x, program)
                    except Exception:
                        with open(program.log_path) as log:
                            sys.stdout.write(log.read()[-3000:])
                        raise
                    finally:
                        program.stop()
        finally:
            x.close()
        print(f"PASSED: close requests to the window ({time.time() - began:.1f} s)")
        return 0
    except Exception as e:  # noqa: BLE001
        print(f"FAILED: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
