// Build of the embedded front end. The desktop window serves these files from
// an asset table under a content-security policy that forbids inline and
// evaluated scripts, so the build emits one module script and one stylesheet,
// references them from index.html, and inlines nothing as script.
import { defineConfig } from "vitest/config";

declare const process: { env: Record<string, string | undefined> };

// The CMake build writes the output into its build tree; a plain
// "npm run build" writes ui/dist.
const outDir = process.env.VELTRIX_UI_DIST ?? "dist";

export default defineConfig({
  base: "/",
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
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
