// Closing the window while a download runs ends the process at once with 0: the download to a
// server that never answers must neither keep it alive nor run on into freed state.
const failures = [];
const download = window.__lunvar.invoke("download_game_update", {
  url: "@HANG_URL@", destPath: "@DEST@/game.zip", expectedSha256: "a".repeat(64) });
download.then(() => failures.push("the download finished"), () => undefined);
// The main thread answers while the download runs.
const version = await window.__lunvar.invoke("plugin:app|version");
if (version !== "0.1.3") failures.push("version: " + version);
return { failures };
