import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The page runs under a strict content security policy (scripts, styles and images from its
// own origin only), so the build must not inline anything: no module-preload polyfill, no
// assets turned into data: addresses.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  worker: { format: 'es' },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    // The first import of the whole frame takes seconds on a busy machine, and a test may wait
    // several times.
    testTimeout: 60_000,
    // The test files share their workers' module graph: importing the frame anew for each of
    // the hundred files took most of the suite's time on two cores. Every file resets what it
    // touches in its own set-up (see src/test/setup.ts).
    isolate: false,
  },
});
