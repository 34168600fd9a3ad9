/// <reference types="vitest/config" />
// Build and unit-test configuration of the launcher page.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The file server's address is a build setting: the host's CMake passes the same
// value it compiles into the executable, so page and host never disagree.
const fileServerBaseUrl = process.env.LUNVAR_FILE_SERVER_BASE_URL ?? 'https://127.0.0.1:8443';

export default defineConfig({
  plugins: [react()],
  // The host serves the page from its embedded file table at absolute paths
  // ("/index.html", "/assets/...").
  base: '/',
  define: {
    __LUNVAR_FILE_SERVER_BASE_URL__: JSON.stringify(fileServerBaseUrl),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The logo must keep its own hashed file rather than become a data: URL,
    // so the CSP needs no data: images.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
  },
});
