// Drives the scripted host of launcher-host.js from Node: waits for the page's calls
// and answers them one at a time. Shared by the browser roads and the page benchmark.

/** Waits until a call of `name` is waiting for its answer. */
export async function waitForCall(page, name) {
  await page.waitForFunction((n) => window.__fakeHost.waiting().includes(n), name);
}

/** Answers the oldest waiting call of `name` with `value`. */
export async function answer(page, name, value) {
  await waitForCall(page, name);
  if (!(await page.evaluate(([n, v]) => window.__fakeHost.answer(n, v), [name, value]))) {
    throw new Error(`no call of ${name} to answer`);
  }
}

/** Fails the oldest waiting call of `name` with the error text `error`. */
export async function fail(page, name, error) {
  await waitForCall(page, name);
  if (!(await page.evaluate(([n, e]) => window.__fakeHost.fail(n, e), [name, error]))) {
    throw new Error(`no call of ${name} to fail`);
  }
}

/**
 * Answers the game update's steps up to the download: the data folder, the two paths
 * under it and the removal of the old game folder; returns once the download is asked for.
 */
export async function answerUpdateUpToDownload(page, appData) {
  await answer(page, 'plugin:path|resolve_directory', appData);
  await answer(page, 'plugin:path|join', `${appData}/cliente`);
  await answer(page, 'plugin:path|join', `${appData}/game.zip`);
  await answer(page, 'delete_game_folder', null);
  await waitForCall(page, 'download_game_update');
}
