#!/usr/bin/env python3
"""Takes the user manual's screenshots from the running application.

Starts the real program (build/app/veltrix by default) on an empty data
directory through WebKitWebDriver under Xvfb, with the window's inner size
set to 1280 x 960, and drives it as a user does: accepts the agreement; in the rectangle
workspace saves the sample order and runs one short calculation; in the
polygon workspace imports an SVG drawing, adds its contours and has a DXF
drawing reviewed; in the box workspace packs the sample order under a partial
base-support rule. Then, in English and in Slovak, it shows each screen the
manual pictures and saves the window as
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
import re
import struct
import sys
import time

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "app", "e2e"))
from app_session import app_session, rerun_under_xvfb  # noqa: E402
from workflow_e2e import User, english_table, xpath_text  # noqa: E402
from box_workflow_e2e import choose  # noqa: E402
from polygon_workflow_e2e import write_drawings  # noqa: E402

WIDTH, HEIGHT = 1280, 960
LANGUAGES = ("en", "sk")
# What each picture shows.
TOPICS = {
    "workspace": "The rectangle workspace in the order view with the sample order.",
    "projects": "The saved projects dialog of the rectangle workspace.",
    "history": "The calculation history of the rectangle workspace after one calculation.",
    "factory": "The Random Factory dialog of the rectangle workspace.",
    "polygons": "The polygon workspace's order view: the review of a DXF drawing beside the parts imported from an SVG drawing.",
    "packing": "The box workspace's results view: a packed container of the sample order in the 3D viewer.",
    "support": "The box workspace's viewer under a partial base-support rule, one layer shown and a stacked box inspected.",
}
# The workspace each topic is pictured in.
TOPIC_WORKSPACE = {"polygons": "polygons", "packing": "boxes", "support": "boxes"}

# The shown workspace: the hidden ones hold controls of the same names.
SHOWN = "//div[contains(@class,'workspace-host') and not(@hidden)]"

# A drawing of five cut parts in millimetres, imported into the polygon order.
SVG_DRAWING = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 300" width="600mm" height="300mm">
  <polygon id="bracket" points="0,0 120,0 120,40 40,40 40,90 0,90"/>
  <polygon id="gusset" points="150,0 240,0 150,70"/>
  <polygon id="flange" points="300,20 340,0 380,20 380,60 340,80 300,60"/>
  <polygon id="clip" points="420,0 520,0 520,30 490,30 490,60 450,60 450,30 420,30"/>
  <polygon id="ramp" points="0,150 160,150 160,190 60,230 0,230"/>
</svg>
"""
# The box order is packed under this rule, with this share of each base supported.
MINIMUM_SUPPORT = "60"


# The values, and the values with texts, of the options of the select at an XPath.
XPATH_OPTIONS = """
const select = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
return [...select.options].map((o) => o.value);
"""
XPATH_OPTION_TEXTS = """
const select = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
return [...select.options].map((o) => [o.value, o.textContent]);
"""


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

    def button(self, key, within=SHOWN + "//"):
        self.u.button(self.text(key), within)

    def choose(self, select_xpath, value):
        choose(self.u, select_xpath, value)

    def notice(self, text, what):
        self.d.wait_for(f"return [...document.querySelectorAll('.workspace-host:not([hidden]) .notice-line')]"
                        f".some((line) => line.textContent.includes({json.dumps(text)}));", what)

    def workspace(self, family):
        """Switches to the workspace in the top bar, as a user does."""
        bar = f"{SHOWN}//header"
        if family == "boxes":
            self.u.click(f"{bar}//div[@role='group']/button[normalize-space()={xpath_text(self.text('Packing'))}]")
            main = "box-workspace"
        else:
            self.u.click(f"{bar}//div[@role='group']/button[normalize-space()={xpath_text(self.text('Nesting'))}]")
            mode = "Polygons" if family == "polygons" else "Rectangles"
            self.u.click(f"{SHOWN}//header//div[@role='group']/button[normalize-space()={xpath_text(self.text(mode))}]")
            main = "irregular-workspace" if family == "polygons" else "rectangular-workspace"
        self.d.wait_for(f"const m = document.getElementById('{main}'); return m !== null && m.getClientRects().length > 0;",
                        f"the {family} workspace")

    def close_dialog(self, label_key):
        self.u.click(f"//div[@role='dialog']//button[@aria-label={xpath_text(self.text(label_key))}]")
        self.d.wait_for("return document.querySelector('[role=dialog]') === null;", "the dialog to close")

    def prepare(self, home):
        """Agreement, the rectangle sample order saved and calculated, a polygon
        order with imported parts and a drawing under review, and a box order
        packed under a partial base-support rule."""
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
        self.prepare_polygons(home)
        self.prepare_boxes()
        self.workspace("rectangles")

    def choose_drawing(self, path):
        chooser = self.u.element(f"{SHOWN}//input[@type='file' and contains(@accept,'.dxf')]")
        self.d.s("POST", f"/element/{chooser}/value", {"text": path})
        self.notice(f"{os.path.basename(path)} loaded", "the drawing loaded")

    def prepare_polygons(self, home):
        """The SVG drawing's contours added to the sample order; the DXF drawing left in review."""
        self.workspace("polygons")
        self.d.wait_for("return document.querySelector('#irregular-workspace .project-ref')?.textContent"
                        " === 'sample-irregular-order';", "the polygon sample order")
        svg_path, dxf_path = write_drawings(home, SVG_DRAWING, "plates.dxf")
        self.choose_drawing(svg_path)
        self.button("Review geometry")
        self.notice("5 contours normalized by geometry service", "the SVG review")
        self.button("Add 5 accepted")
        self.notice("5 reviewed contours added to the project", "the contours added")
        self.choose_drawing(dxf_path)
        self.button("Review geometry")
        self.notice("2 contours normalized by geometry service", "the DXF review")
        self.u.click(f"({SHOWN}//ul[contains(@class,'contour-list')]/li)[2]//input[@type='checkbox']")
        self.dismiss_notice()

    def prepare_boxes(self):
        """The box sample order packed by Refined under a partial base-support rule."""
        self.workspace("boxes")
        self.d.wait_for("return document.querySelector('#box-workspace .project-ref')?.textContent === 'packing-demo';",
                        "the box sample order")
        sidebar = "//main[@id='box-workspace']/preceding-sibling::aside"
        self.choose(f"{sidebar}//select[@aria-label='Packing base support']", "partial_base")
        self.u.replace_text(f"{sidebar}//input[@aria-label='Minimum supported base area']", MINIMUM_SUPPORT)
        self.u.replace_text(f"{sidebar}//label[span[normalize-space()='Time limit (seconds)']]/input", "3")
        self.button("Start optimization", f"{sidebar}//")
        self.d.wait_for("return document.querySelector('#box-workspace .box-result svg.packing-scene') !== null;",
                        "the packed layout", timeout=120)
        self.dismiss_notice()

    def dismiss_notice(self):
        self.d.run("document.querySelectorAll('.notice-line button').forEach((b) => b.click()); return null;")

    def set_language(self, language):
        self.language = language
        label = "English" if language == "en" else "Slovenčina"
        self.u.click(f"{SHOWN}//header//div[contains(@class,'language-switch')]/button[@aria-label='{label}']")
        self.d.wait_for(f"return document.documentElement.lang === '{language}';", f"the {language} interface")

    def view(self, name):
        """Shows the shown workspace's "Order" or "Results" view."""
        self.u.click(f"{SHOWN}//nav[contains(@class,'workspace-nav')]/button[contains(normalize-space(),{xpath_text(self.text(name))})]")

    def scroll_to(self, css, block="start"):
        """Scrolls the workspace so that the element's top (or centre) is in view."""
        self.d.wait_for(f"const e = document.querySelector({json.dumps(css)});"
                        f" if (!e) return null; e.scrollIntoView({{block: {json.dumps(block)}}}); return true;", css)

    def show(self, topic):
        """Shows the topic's screen; returns the clean-up that leaves it."""
        d = self.d
        self.workspace(TOPIC_WORKSPACE.get(topic, "rectangles"))
        if topic == "workspace":
            self.view("Order")
            d.wait_for("return document.querySelector('#rectangular-workspace .dataset-summary') !== null;", "the order view")
            return lambda: None
        if topic == "polygons":
            self.view("Order")
            self.scroll_to("#irregular-workspace .polygon-order")
            return lambda: None
        if topic in ("packing", "support"):
            self.view("Results")
            viewer = "#box-workspace .packing-viewer"
            layers = f"{SHOWN}//select[@aria-label={xpath_text(self.text('Packing layers'))}]"
            inspect = f"{SHOWN}//select[@aria-label={xpath_text(self.text('Inspect packed box'))}]"
            if topic == "packing":
                self.choose(layers, "all")
                self.choose(inspect, "")
                self.scroll_to("#box-workspace .box-result")
                return lambda: None
            # Of the boxes that stand on others, the one with the least of its base
            # supported, inspected with the layers up to its own shown.
            def height(text):
                return int("".join(ch for ch in text.rsplit("z", 1)[1] if ch.isdigit()))
            standing = [(value, height(text)) for value, text in d.run(XPATH_OPTION_TEXTS, inspect)
                        if value and height(text) > 0]
            least = None
            for value, z in standing:
                self.choose(inspect, value)
                shown = d.wait_for("return document.querySelector('#box-workspace .box-inspection')?.textContent ?? null;",
                                   "the box inspection")
                share = float(re.search(r"(\d+(?:[.,]\d+)?)\s*%", shown).group(1).replace(",", "."))
                if least is None or share < least[0]:
                    least = (share, value, z)
            self.choose(layers, least[2])
            self.choose(inspect, least[1])
            self.scroll_to(viewer)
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
            self.button("Random Factory", f"{SHOWN}//*[@data-sidebar-section='dataset']//")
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
        screens.prepare(d.home)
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
