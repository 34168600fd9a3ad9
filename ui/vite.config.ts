/// <reference types="vitest/config" />
// Build and unit-test configuration of the launcher page.
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { firstFrame } from './src/firstFrame/plugin.ts';

// The launcher's facts and the defaults of its build settings are typed once, in the top-level
// CMakeLists.txt, which the host's build compiles in; the page reads them from there, so page and
// host never disagree (and vitest sees the same values as a build).
const cmakeLists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
function cmakeFact(pattern: RegExp, what: string): string {
  const found = pattern.exec(cmakeLists);
  if (!found) throw new Error(`CMakeLists.txt does not state ${what} (${pattern})`);
  return found[1];
}
const version = cmakeFact(/^project\(LunvarLauncher VERSION ([0-9.]+)/m, 'the version');
const documentsPath = cmakeFact(/^set\(LUNVAR_DOCUMENTS_PATH "([^"]+)"\)/m, "the documents' path");
const appLocalDataDirectory = Number(
  cmakeFact(/^set\(LUNVAR_APP_LOCAL_DATA_DIRECTORY (\d+)\)/m, 'the data folder code'),
);
// A build setting: the value CMake was configured with when it runs this build, else its default.
function setting(name: string): string {
  return process.env[name] ?? cmakeFact(new RegExp(`^set\\(${name} "([^"]*)" CACHE`, 'm'), `${name}'s default`);
}

const define = {
  __LUNVAR_VERSION__: JSON.stringify(version),
  __LUNVAR_DOCUMENTS_PATH__: JSON.stringify(documentsPath),
  __LUNVAR_APP_LOCAL_DATA_DIRECTORY__: JSON.stringify(appLocalDataDirectory),
  __LUNVAR_FILE_SERVER_BASE_URL__: JSON.stringify(setting('LUNVAR_FILE_SERVER_BASE_URL')),
  __LUNVAR_FONT_CSS_ORIGIN__: JSON.stringify(setting('LUNVAR_FONT_CSS_ORIGIN')),
  __LUNVAR_FONT_FILE_ORIGIN__: JSON.stringify(setting('LUNVAR_FONT_FILE_ORIGIN')),
};

export default defineConfig({
  plugins: [
    react(),
    // The first frame comes from index.html itself; the file server's connection (the version
    // check is the first thing the page waits for) opens while the document is still loading.
    firstFrame({
      define,
      plugins: () => [react()],
      preconnect: [new URL(setting('LUNVAR_FILE_SERVER_BASE_URL')).origin],
    }),
  ],
  // The host serves the page from its embedded file table at absolute paths
  // ("/index.html", "/assets/...").
  base: '/',
  define,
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
