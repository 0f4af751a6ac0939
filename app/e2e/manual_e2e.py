#!/usr/bin/env python3
"""The user manual in the real program's window, driven as a user drives it
(WebKitWebDriver under Xvfb).

English: the manual is opened from the "System" card with the keyboard, the
application behind it is inert and hidden from assistive technology, Tab
and Shift+Tab stay inside the manual, its pictures load from the asset
table, the search narrows the sections and reports a text found only in a
caption or a warning as no match, a contents link scrolls its section to
the top without changing the address, Escape closes it and focus returns
to the link; reopened, it starts with an empty search and all fifteen
sections. Slovak: switched inside the open manual, the sections, the search
field and the pictures are Slovak at once, the search text stays, a Slovak
word finds its section, no English text of the translation table is shown,
and "Close" closes it (a picture of it is kept for review). The standalone
pages of both languages are served with no script, their pictures load and
their language links lead to each other.

Exit status 77 (skipped) only when WebKitWebDriver is not installed.
"""
import argparse
import base64
import os
import sys
import time

sys.dont_write_bytecode = True  # importing the window tests leaves no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import check  # noqa: E402
from app_session import run_window_test  # noqa: E402
from workflow_e2e import VISIBLE_TEXTS, EnglishTexts, User, english_table, xpath_text  # noqa: E402

TAB, ESCAPE, ENTER, SHIFT = "\ue004", "\ue00c", "\ue007", "\ue008"
SECTIONS = 15
DIALOG = "//div[@role='dialog']"

# Visible texts inside the open manual only: the workspace behind it shows
# project data that no translation covers.
DIALOG_TEXTS = VISIBLE_TEXTS.replace("document.createTreeWalker(document.body,",
                                     "document.createTreeWalker(document.querySelector('[role=dialog]'),")

STATE = """
const dialog = document.querySelector('[role=dialog]');
return {
  open: dialog !== null,
  marked: document.body.getAttribute('data-manual-open'),
  shells: [...document.querySelectorAll('.app-shell')].map((s) => [s.inert, s.getAttribute('aria-hidden')]),
  sections: [...document.querySelectorAll('.manual-content section')].map((s) => s.id),
  search: document.querySelector('.manual-search')?.value ?? null,
  title: dialog ? document.getElementById(dialog.getAttribute('aria-labelledby'))?.textContent : null,
};
"""


def press(d, key, shift=False):
    keys = [{"type": "keyDown", "value": SHIFT}] if shift else []
    keys += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
    if shift:
        keys.append({"type": "keyUp", "value": SHIFT})
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    d.s("DELETE", "/actions")


def clear(d, u, xpath):
    element = u.element(xpath)
    d.s("POST", f"/element/{element}/value", {"text": "\ue009a\ue000\ue003"})  # Ctrl+A, Backspace
    d.wait_for(f"return document.evaluate({xpath!r}, document, null, 9, null).singleNodeValue?.value === '';", "an empty search")


def loaded_figures(d):
    """Makes every picture of the page load and waits until each has shown a WebP source; returns their fallbacks."""
    return d.wait_for("""
const images = [...document.querySelectorAll('.manual-figure img')];
images.forEach((image) => { image.loading = 'eager'; });
// The browser picks one of the WebP sources (768 or 1280 wide, 4:3) by the shown width; its
// natural size is that of the chosen source scaled to the width the sizes attribute gives.
const loaded = (image) => image.complete && /-(768|1280)[.]webp$/.test(image.currentSrc) &&
  image.naturalWidth > 0 && image.naturalHeight * 4 === image.naturalWidth * 3;
if (!images.every(loaded)) return null;
return images.map((image) => image.getAttribute('src'));
""", "the manual's pictures to load")


def english_manual(d, u, table):
    # Opened with the keyboard from the System card's "Manual" link.
    u.click("//details[contains(@class,'system-card')]/summary")
    u.element("//details[contains(@class,'system-card')]//a[normalize-space()='Manual']")
    d.run("document.querySelector('.system-card .button-link').focus(); return null;")
    press(d, ENTER)
    state = d.wait_for(f"const s = (() => {{{STATE}}})(); return s.sections.length === {SECTIONS} ? s : null;", "the manual")
    check(state["title"] == "User manual", f"the manual opens with its heading: {state['title']!r}")
    check(state["marked"] == "true", "the page is marked as showing the manual")
    check(state["shells"] and all(s == [True, "true"] for s in state["shells"]),
          f"the workspaces are inert and hidden from assistive technology: {state['shells']}")
    shown = {k for k in (EnglishTexts(table, ()).english(t) for t in d.run(DIALOG_TEXTS)) if k}
    check({"Print manual", "Contents", "Search manual"} <= shown, f"the check below recognises the English manual: {sorted(shown)}")

    # Tab and Shift+Tab never leave the manual.
    outside = []
    for step in range(45):
        press(d, TAB, shift=step >= 35)
        if not d.run("return document.querySelector('[role=dialog]').contains(document.activeElement);"):
            outside.append(d.run("return document.activeElement?.outerHTML.slice(0, 80) ?? null;"))
    check(not outside, f"no control behind the manual is reached with Tab: {outside[:3]}")

    figures = loaded_figures(d)
    check(figures and all(src.startswith("/manual/assets/en-") for src in figures),
          f"the English pictures load from the asset table: {figures}")

    search = f"{DIALOG}//input[@type='search']"
    u.replace_text(search, "random seed")
    d.wait_for("return [...document.querySelectorAll('.manual-content section')].map((s) => s.id).join() === 'manual-algorithms';",
               "the search to leave the algorithms section")
    check(d.run("return [...document.querySelectorAll('.manual-contents a')].map((a) => a.textContent);")
          == ["9. Algorithms, profiles and time limits"], "the contents list only the matching section")
    u.replace_text(search, "qualified assessment of load securing")  # words of the support warning only
    d.wait_for("return document.querySelector('.manual-content [role=status]')?.textContent === 'No matching sections'"
               " && document.querySelectorAll('.manual-content section').length === 0;", "no matching sections")

    # A contents link scrolls its section to the top of the manual, the address stays.
    clear(d, u, search)
    d.wait_for(f"return document.querySelectorAll('.manual-content section').length === {SECTIONS};", "every section")
    address = d.run("return location.href;")
    u.click(f"{DIALOG}//nav[contains(@class,'manual-contents')]//a[@href='#manual-results']")
    offset = d.wait_for("""
const dialog = document.querySelector('[role=dialog]');
const header = dialog.querySelector('.manual-header').getBoundingClientRect();
const top = document.getElementById('manual-results').getBoundingClientRect().top;
return top >= header.bottom - 2 && top < header.bottom + 120 ? top - header.bottom : null;
""", "the section at the top")
    check(d.run("return location.href;") == address, f"the contents link scrolled {offset:.0f} px under the header, address unchanged")

    u.replace_text(search, "kerf")
    press(d, ESCAPE)  # from the search field, with a search text
    state = d.wait_for(f"const s = (() => {{{STATE}}})(); return s.open ? null : s;", "the manual to close")
    check(state["marked"] is None, "the page is no longer marked as showing the manual")
    check(all(s == [False, None] for s in state["shells"]), f"the workspaces are usable again: {state['shells']}")
    check(d.run("return document.activeElement?.classList.contains('button-link') && document.activeElement.textContent === 'Manual';"),
          "focus returns to the Manual link")

    d.run("document.querySelector('.system-card .button-link').click(); return null;")
    state = d.wait_for(f"const s = (() => {{{STATE}}})(); return s.open ? s : null;", "the manual to reopen")
    check(state["search"] == "" and len(state["sections"]) == SECTIONS, "reopened, the manual starts with an empty search and all sections")


def slovak_manual(d, u, table, artifacts):
    search = f"{DIALOG}//input[@type='search']"
    u.replace_text(search, "seed")
    u.click(f"{DIALOG}//div[contains(@class,'language-switch')]/button[@aria-label='Slovenčina']")
    state = d.wait_for(f"const s = (() => {{{STATE}}})(); return s.title === 'Používateľská príručka' ? s : null;",
                       "the Slovak manual")
    check(state["search"] == "seed", "the search text stays when the language changes")
    check({"manual-algorithms", "manual-factory"} <= set(state["sections"]) and len(state["sections"]) < SECTIONS,
          f"the Slovak sections are searched: {state['sections']}")
    check(d.run("return document.querySelector('.manual-search').getAttribute('aria-label');") == table["Search manual"],
          "the search field is labelled in Slovak")
    u.replace_text(search, "podopretia")
    d.wait_for("return [...document.querySelectorAll('.manual-content section')].some((s) => s.id === 'manual-support');",
               "a Slovak word to find its section")
    clear(d, u, search)
    d.wait_for(f"return document.querySelectorAll('.manual-content section').length === {SECTIONS};", "every section")
    figures = loaded_figures(d)
    check(figures and all(src.startswith("/manual/assets/sk-") for src in figures), f"the Slovak pictures load: {figures}")

    english = EnglishTexts(table, {"Veltrix Nesting & Packing Desktop"})
    texts = d.run(DIALOG_TEXTS)
    left = sorted({k for k in (english.english(t) for t in texts) if k})
    check(len(texts) > 100 and not left, f"the Slovak manual shows no English text of the table ({len(texts)} texts; English: {left})")

    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, "manual-sk.png"), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))
    u.click(f"{DIALOG}//button[normalize-space()={xpath_text(table['Close'])}]")
    state = d.wait_for(f"const s = (() => {{{STATE}}})(); return s.open ? null : s;", "the Slovak manual to close")
    check(all(s == [False, None] for s in state["shells"]), "closed with Zavrieť, the workspaces are usable again")


def wait_across_navigation(d, script, what, timeout=30):
    """wait_for while the window navigates: a poll that reaches a page as it
    unloads fails with "no such frame" and is tried again."""
    deadline = time.time() + timeout
    while True:
        try:
            return d.wait_for(script, what, timeout=max(1.0, deadline - time.time()))
        except RuntimeError as e:
            if "no such frame" not in str(e) or time.time() >= deadline:
                raise
            time.sleep(0.1)


def standalone_pages(d):
    for language, other in (("en", "sk"), ("sk", "en")):
        d.s("POST", "/url", {"url": f"veltrix://app/manual/{language}/index.html"})
        page = d.wait_for(f"""
if (document.documentElement.lang !== '{language}' || document.readyState !== 'complete') return null;
return {{
  title: document.title,
  scripts: document.scripts.length,
  styled: getComputedStyle(document.body).lineHeight,
  sections: document.querySelectorAll('main section').length,
  languages: [...document.querySelectorAll('.manual-languages a')].map((a) => [a.textContent, a.getAttribute('aria-current')]),
}};
""", f"the {language} manual page")
        check(page["scripts"] == 0 and page["sections"] == SECTIONS,
              f"/manual/{language}/index.html: {page['title']!r}, {page['sections']} sections, no script")
        check(page["styled"] == "26.4px", f"the page takes its stylesheet (line height {page['styled']})")
        check(page["languages"] == [["EN", "page" if language == "en" else None], ["SK", "page" if language == "sk" else None]],
              f"the language links mark the current page: {page['languages']}")
        figures = loaded_figures(d)
        check(figures and all(src.startswith(f"../assets/{language}-") for src in figures), f"the page's pictures load: {figures}")
        # The click navigates: it runs after the script has answered, and the
        # page is polled until the other one has loaded (a poll that meets the
        # old page unloading is answered "no such frame" and is repeated).
        d.run(f"const a = document.querySelector('.manual-languages a[href=\"../{other}/index.html\"]');"
              " setTimeout(() => a.click(), 0); return null;")
        wait_across_navigation(d, f"return document.documentElement.lang === '{other}';", f"the link to the {other} page")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True, help="the program the driver starts")
    ap.add_argument("--artifacts", required=True, help="folder for a picture of the open Slovak manual")
    args = ap.parse_args()

    def body(d):
        d.open_session()
        u = User(d)
        u.accept_agreement()
        table = english_table()
        english_manual(d, u, table)
        slovak_manual(d, u, table, args.artifacts)
        standalone_pages(d)
    return run_window_test(args.app, "the manual in the window", body)


if __name__ == "__main__":
    sys.exit(main())
