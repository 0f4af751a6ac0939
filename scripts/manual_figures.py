#!/usr/bin/env python3
"""Takes the user manual's screenshots from the running application.

Starts the real program (build/app/veltrix by default) on an empty data
directory through WebKitWebDriver under Xvfb, with the window's inner size
set to 1280 x 960, and drives it as a user does: accepts the agreement,
saves the sample order, runs one short calculation, and then, in English and
in Slovak, shows each screen the manual pictures and saves the window as
ui/public/manual/assets/{language}-{topic}.jpg (1280 x 960) and as
{language}-{topic}-768.webp and -1280.webp (768 and 1280 wide). Writes the
manifest ui/public/manual/assets/manifest.json listing every file with its
size and the time its picture was taken.

Run it after a change of the screens it pictures (it needs Debian's
python3-pil, which scripts/setup.sh installs):
    cmake --build build --target veltrix && /usr/bin/python3 scripts/manual_figures.py
"""
import argparse
import base64
import datetime
import io
import json
import os
import struct
import sys
import time

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "app", "e2e"))
from app_session import app_session, rerun_under_xvfb  # noqa: E402
from workflow_e2e import User, english_table, xpath_text  # noqa: E402

WIDTH, HEIGHT = 1280, 960
LANGUAGES = ("en", "sk")
# What each picture shows; the screens of a topic that is not listed here are
# not in the window yet.
TOPICS = {
    "workspace": "The rectangle workspace in the order view with the sample order.",
    "projects": "The saved projects dialog of the rectangle workspace.",
    "history": "The calculation history of the rectangle workspace after one calculation.",
    "factory": "The Random Factory dialog of the rectangle workspace.",
}


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("the screenshot is not a PNG")
    return struct.unpack(">II", data[16:24])


# The sizes of the files written from one screenshot: the JPEG fallback at the
# full size and the WebP sources the browser chooses from.
WEBP_WIDTHS = (768, 1280)


def write_outputs(png, out, language, topic):
    """Writes the picture's JPEG and WebP files; returns their manifest entries."""
    try:
        from PIL import Image
    except ImportError:
        raise SystemExit("manual_figures.py needs Pillow (Debian: python3-pil; run it with /usr/bin/python3)")
    picture = Image.open(io.BytesIO(png)).convert("RGB")
    files = [(f"{language}-{topic}.jpg", picture, "JPEG", {"quality": 82, "optimize": True, "progressive": True})]
    for width in WEBP_WIDTHS:
        scaled = picture if width == picture.width else picture.resize(
            (width, round(picture.height * width / picture.width)), Image.LANCZOS)
        files.append((f"{language}-{topic}-{width}.webp", scaled, "WEBP", {"quality": 80, "method": 6}))
    outputs = []
    for name, image, kind, options in files:
        path = os.path.join(out, name)
        image.save(path, kind, **options)
        outputs.append({"file": name, "bytes": os.path.getsize(path), "width": image.width})
    return outputs


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z")


class Screens:
    """The screens of the manual's pictures, reached as a user reaches them."""

    def __init__(self, d, table):
        self.d = d
        self.u = User(d)
        self.table = table
        self.language = "en"

    def text(self, key):
        return key if self.language == "en" else self.table[key]

    def button(self, key, within="//"):
        self.u.button(self.text(key), within)

    def close_dialog(self, label_key):
        self.u.click(f"//div[@role='dialog']//button[@aria-label={xpath_text(self.text(label_key))}]")
        self.d.wait_for("return document.querySelector('[role=dialog]') === null;", "the dialog to close")

    def prepare(self):
        """Agreement, a saved sample order and one finished calculation."""
        d = self.d
        d.wait_for("return document.title.length > 0;", "the window's page")
        self.u.click("//*[contains(@class,'agreement-gate')]//input[@type='checkbox']")
        self.u.click("//*[contains(@class,'agreement-gate')]//button[contains(@class,'primary')]")
        d.wait_for("return document.querySelector('.service-status.online') !== null;", "the solver to be ready")
        d.wait_for("return document.querySelector('.project-ref')?.textContent === 'sample-order';", "the sample order")
        self.button("Save")
        d.wait_for("return document.body.textContent.includes('Project sample-order saved');", "the save")
        self.u.replace_text("//label[span[normalize-space()='Time limit (seconds)']]/input", "2")
        self.button("Start optimization")
        d.wait_for("return document.querySelector('.layout-card svg.sheet-view .placement') !== null;",
                   "the finished calculation", timeout=120)
        self.dismiss_notice()

    def dismiss_notice(self):
        self.d.run("document.querySelector('.notice-line button')?.click(); return null;")

    def set_language(self, language):
        self.language = language
        label = "English" if language == "en" else "Slovenčina"
        self.u.click(f"//header//div[contains(@class,'language-switch')]/button[@aria-label='{label}']")
        self.d.wait_for(f"return document.documentElement.lang === '{language}';", f"the {language} interface")

    def order_view(self):
        self.u.click(f"//nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),{xpath_text(self.text('Order'))})]")
        self.d.wait_for("return document.querySelector('.dataset-summary') !== null;", "the order view")

    def show(self, topic):
        """Shows the topic's screen; returns the clean-up that leaves it."""
        d = self.d
        if topic == "workspace":
            self.order_view()
            return lambda: None
        if topic == "projects":
            self.button("Manage projects")
            d.wait_for("return document.querySelectorAll('[role=dialog] .project-list li').length > 0;", "the project list")
            return lambda: self.close_dialog("Close project manager")
        if topic == "history":
            self.button("Calculation history")
            d.wait_for("return document.querySelectorAll('[role=dialog] .history-table tbody tr').length > 0;", "the history rows")
            return lambda: self.close_dialog("Close history")
        if topic == "factory":
            self.button("Random Factory", "//*[@data-sidebar-section='dataset']//")
            self.u.element("//div[@role='dialog']//form")
            return lambda: self.close_dialog("Close Random Factory")
        raise AssertionError(f"no screen for {topic}")

    def capture(self):
        # Let the layout and any transition settle, with no control focused by the pointer.
        self.d.run("document.activeElement?.blur?.(); return null;")
        time.sleep(0.6)
        data = base64.b64decode(self.d.s("GET", "/screenshot"))
        size = png_size(data)
        if size != (WIDTH, HEIGHT):
            raise AssertionError(f"the screenshot is {size[0]} x {size[1]}, not {WIDTH} x {HEIGHT}")
        return data


def take(app, out):
    table = english_table()
    images = []
    with app_session(app) as d:
        d.s("POST", "/window/rect", {"width": WIDTH, "height": HEIGHT})
        d.wait_for(f"return innerWidth === {WIDTH} && innerHeight === {HEIGHT};", "the window size")
        screens = Screens(d, table)
        screens.prepare()
        os.makedirs(out, exist_ok=True)
        for language in LANGUAGES:
            screens.set_language(language)
            for topic, description in TOPICS.items():
                leave = screens.show(topic)
                data = screens.capture()
                leave()
                outputs = write_outputs(data, out, language, topic)
                images.append({"name": topic, "language": language, "width": WIDTH, "height": HEIGHT,
                               "outputs": outputs, "captured": now_iso(), "source": description})
                for output in outputs:
                    print(f"{output['file']}: {output['bytes']} bytes")
    manifest = {
        "generated": now_iso(),
        "source": "Screenshots of the running application at a window size of 1280 x 960, taken through "
                  "its window test harness by scripts/manual_figures.py.",
        "images": images,
    }
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--app", default=os.path.join(ROOT, "build", "app", "veltrix"), help="the program to picture")
    ap.add_argument("--out", default=os.path.join(ROOT, "ui", "public", "manual", "assets"), help="folder of the pictures")
    args = ap.parse_args()
    rerun = rerun_under_xvfb()
    if rerun is not None:
        return rerun
    take(args.app, os.path.abspath(args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
