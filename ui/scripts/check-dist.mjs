// Checks the built front end against the window's content-security policy:
// no inline script, no inline event handler, no evaluated code, and exactly
// the files the asset table expects (one module bundle, one stylesheet).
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

if (problems.length > 0) {
  for (const problem of problems) console.error(`dist check: ${problem}`);
  process.exit(1);
}
console.log(`dist check: ${scripts.length} script, ${styles.length} stylesheet, no inline or evaluated code`);
