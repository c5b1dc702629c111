/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build settings' defaults, shared with CMake. The program's build passes
// the values it was configured with; tests and the development server take
// the defaults.
const defaults = JSON.parse(
  readFileSync(new URL("../config/page_defaults.json", import.meta.url), "utf8"),
) as { relayAddr: string; directoryUrl: string };

// The native side embeds exactly three files under fixed names, so no hashes and
// one style sheet. `vite build --outDir DIR` still overrides outDir.
export default defineConfig({
  base: "/",
  plugins: [react()],
  define: {
    __PELLOX_DEFAULT_RELAY_ADDR__: JSON.stringify(process.env.PELLOX_DEFAULT_RELAY_ADDR || defaults.relayAddr),
    __PELLOX_DEFAULT_DIRECTORY_URL__: JSON.stringify(
      process.env.PELLOX_DEFAULT_DIRECTORY_URL || defaults.directoryUrl,
    ),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    // The JPEG decoder's WebAssembly goes inside the script, as the worker does.
    assetsInlineLimit: (file) => file.endsWith(".wasm"),
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith(".css")) || info.name?.endsWith(".css")
            ? "assets/index.css"
            : "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // The page tests run whole flows on a machine shared with other builds.
    testTimeout: 30_000,
  },
});
