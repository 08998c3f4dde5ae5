/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Build settings come from the environment (VITE_SUPABASE_URL,
// VITE_SUPABASE_ANON_KEY), which CMake sets from its cache variables.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The policy admits only hashed script files: no inline module preload polyfill.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // The bundle is compiled into the executable and served from memory, never downloaded, so one
    // chunk of about 560 kB costs nothing; the size warning for web sites does not apply.
    chunkSizeWarningLimit: 1024,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/testing/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'lint/**/*.test.js'],
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});
