import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import { createLogger } from "vite";
import { defineConfig, type Plugin } from "vitest/config";

// The three Inter weights and the font licence are carried under fixed names
// in /fonts/, outside the hashed assets, so that the style sheet can name them
// directly and the application can serve them at stable paths.
const require = createRequire(import.meta.url);
const interDir = dirname(require.resolve("@fontsource/inter/package.json"));
const fontFiles: Record<string, string> = {
  "fonts/inter-latin-400-normal.woff2": join(interDir, "files/inter-latin-400-normal.woff2"),
  "fonts/inter-latin-500-normal.woff2": join(interDir, "files/inter-latin-500-normal.woff2"),
  "fonts/inter-latin-600-normal.woff2": join(interDir, "files/inter-latin-600-normal.woff2"),
  "fonts/OFL.txt": join(interDir, "LICENSE"),
};

function interFonts(): Plugin {
  return {
    name: "orvanta-inter-fonts",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? "").split("?")[0].replace(/^\//, "");
        const file = fontFiles[path];
        if (!file) return next();
        res.setHeader("Content-Type", path.endsWith(".txt") ? "text/plain; charset=utf-8" : "font/woff2");
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      for (const [fileName, file] of Object.entries(fontFiles)) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(file) });
      }
    },
  };
}

// The style sheet names the fonts by their served paths, which exist only once
// the bundle is emitted; the build need not warn about them.
const logger = createLogger();
const warnOnce = logger.warnOnce.bind(logger);
logger.warnOnce = (msg, options) => {
  if (/\/fonts\/inter-latin-\d+-normal\.woff2 referenced/.test(msg)) return;
  warnOnce(msg, options);
};

export default defineConfig({
  customLogger: logger,
  plugins: [tailwindcss(), interFonts()],
  base: "./",
  build: {
    target: "safari16",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    reportCompressedSize: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // Libraries mark their modules "use client"; that means nothing here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    // A test's whole time, several waits of up to 30 s each included
    // (src/test/setup.ts): the suite also runs beside the GUI tests on a
    // loaded two-core machine, where one test may take tens of seconds.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    // The icon set is one module per icon; bundling it once keeps every test file quick to load.
    deps: { optimizer: { web: { enabled: true, include: ["lucide-react"] } } },
  },
});
