// Checks the built front end against the window's content-security policy:
// no inline script, no inline event handler, no evaluated code, and exactly
// the files the asset table expects (one module bundle, one stylesheet, the
// manual's pages and pictures).
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { join } from "node:path";

const dist = process.env.VELTRIX_UI_DIST ?? new URL("../dist/", import.meta.url).pathname;
const problems = [];
const html = readFileSync(join(dist, "index.html"), "utf8");

for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
  const [, attributes, body] = match;
  if (!/\bsrc\s*=/.test(attributes)) problems.push("inline script in index.html");
  if (body.trim() !== "") problems.push("script element with content in index.html");
}
if (/\son[a-z]+\s*=/i.test(html)) problems.push("inline event handler in index.html");
if (/javascript:/i.test(html)) problems.push("javascript: address in index.html");

const assets = readdirSync(join(dist, "assets"));
const scripts = assets.filter((name) => name.endsWith(".js"));
const styles = assets.filter((name) => name.endsWith(".css"));
if (scripts.length !== 1) problems.push(`expected one script bundle, found ${scripts.length}`);
if (styles.length !== 1) problems.push(`expected one stylesheet, found ${styles.length}`);
for (const name of scripts) {
  const code = readFileSync(join(dist, "assets", name), "utf8");
  if (/\beval\s*\(/.test(code)) problems.push(`${name} calls eval`);
  if (/\bnew\s+Function\s*\(/.test(code)) problems.push(`${name} constructs a Function`);
  if (!html.includes(`/assets/${name}`)) problems.push(`index.html does not name ${name}`);
}
for (const name of styles) {
  if (!html.includes(`/assets/${name}`)) problems.push(`index.html does not name ${name}`);
}
for (const file of ["theme-init.js", "theme-init.css", "favicon.svg"]) {
  if (!existsSync(join(dist, file))) problems.push(`missing ${file}`);
}

// The manual's standalone pages carry no script at all; its pictures are
// the ones its manifest lists.
for (const language of ["en", "sk"]) {
  const page = join(dist, "manual", language, "index.html");
  if (!existsSync(page)) {
    problems.push(`missing manual/${language}/index.html`);
    continue;
  }
  const text = readFileSync(page, "utf8");
  if (/<script\b/i.test(text) || /\son[a-z]+\s*=/i.test(text)) problems.push(`manual/${language}/index.html carries a script`);
}
if (!existsSync(join(dist, "manual", "manual.css"))) problems.push("missing manual/manual.css");
const manifestPath = join(dist, "manual", "assets", "manifest.json");
if (!existsSync(manifestPath)) {
  problems.push("missing manual/assets/manifest.json");
} else {
  for (const image of JSON.parse(readFileSync(manifestPath, "utf8")).images) {
    for (const output of image.outputs) {
      if (!existsSync(join(dist, "manual", "assets", output.file))) problems.push(`missing manual/assets/${output.file}`);
    }
  }
}

if (problems.length > 0) {
  for (const problem of problems) console.error(`dist check: ${problem}`);
  process.exit(1);
}
console.log(`dist check: ${scripts.length} script, ${styles.length} stylesheet, no inline or evaluated code`);
