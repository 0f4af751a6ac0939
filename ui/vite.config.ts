// Build of the embedded front end. The desktop window serves these files from
// an asset table under a content-security policy that forbids inline and
// evaluated scripts, so the build emits one module script and one stylesheet,
// references them from index.html, and inlines nothing as script.
import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import { standaloneManualPage } from "./src/manual/standalonePage";

declare const process: { env: Record<string, string | undefined> };

// The CMake build writes the output into its build tree; a plain
// "npm run build" writes ui/dist.
const outDir = process.env.VELTRIX_UI_DIST ?? "dist";

// Vite puts the bundle tags at the end of <head>; the page names them right
// after the title, before the meta tags that identify the build.
const bundleAfterTitle: Plugin = {
  name: "veltrix-bundle-after-title",
  enforce: "post",
  transformIndexHtml: {
    order: "post",
    handler(html) {
      const tags = html.match(/\s*<script type="module"[^>]*><\/script>|\s*<link rel="stylesheet" crossorigin[^>]*>/g) ?? [];
      let page = html;
      for (const tag of tags) page = page.replace(tag, "");
      return page.replace("</title>", `</title>${tags.join("")}`);
    },
  },
};

// The manual's standalone pages and their stylesheet, written from the same
// content as the in-app manual; its screenshots come from public/manual.
const manualPages: Plugin = {
  name: "veltrix-manual-pages",
  apply: "build",
  generateBundle() {
    for (const language of ["en", "sk"] as const) {
      this.emitFile({ type: "asset", fileName: `manual/${language}/index.html`, source: standaloneManualPage(language) });
    }
    this.emitFile({ type: "asset", fileName: "manual/manual.css", source: readFileSync(new URL("./src/manual/manual.css", import.meta.url), "utf8") });
  },
};

export default defineConfig({
  base: "/",
  plugins: [bundleAfterTitle, manualPages],
  esbuild: { jsx: "automatic" },
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: false,
    // Small files stay files: nothing turns into a data: script.
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  // The unit tests read the bridge script that the desktop window injects
  // (app/window) to check that both sides speak the same protocol.
  server: { fs: { allow: [".", "../app/window"] } },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Generous limits: the tests wait for behaviour, not for speed, and CI
    // machines may be busy.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
