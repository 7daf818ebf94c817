/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The host embeds dist/ as it is: index.html plus index-{hash}.js, .css,
// .js.map and icon-{hash}.png under /assets/, served both from the window's
// own scheme and from loopback HTTP, so paths are absolute and nothing is
// inlined or fetched from the network.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // The shops are in India: dates are tested on its calendar, where an
    // instant's UTC day and local day part at 05:30.
    env: { TZ: "Asia/Kolkata" },
  },
});
