// The page loads from the embedded files and reaches the host through the bridge.
const failures = [];
const expect = (cond, what) => { if (!cond) failures.push(what); };
const out = {};

expect(location.href === "app://launcher/index.html", "page served at app://launcher/index.html: " + location.href);
expect(document.title === "Lunvar Launcher", "document title");
// React draws in a task of its own after the load; give it a moment.
for (let i = 0; i < 50 && !document.querySelector("#root .launcher"); i++) await new Promise((r) => setTimeout(r, 100));
expect(document.querySelector("#root .launcher") !== null, "the page drew its root");
// The page's style rules come inside its document (no sheet is fetched before the first paint).
const sheets = [...document.styleSheets];
expect(sheets.some((s) => !s.href) && !sheets.some((s) => s.href?.startsWith("app://")), "style rules in the document");
expect(getComputedStyle(document.body).backgroundColor === "rgb(7, 11, 18)", "the page's rules apply");

out.version = await window.__lunvar.invoke("plugin:app|version");
expect(out.version === "0.1.3", "version through the bridge");

const refusal = async (name, args) => {
  try { await window.__lunvar.invoke(name, args); return "resolved"; } catch (e) { return e; }
};
expect(await refusal("plugin:dialog|confirm", {}) === "Command plugin:dialog|confirm not allowed by ACL", "ACL text");
expect(await refusal("launch_Game", {}) === "Command launch_Game not found", "not-found text");
expect(await refusal("delete_game_folder", { path: null }) ===
  "invalid args `path` for command `delete_game_folder`: invalid type: null, expected a string", "type mismatch");
expect(await refusal("delete_game_folder", { path: undefined, extra: 1 }) ===
  "invalid args `path` for command `delete_game_folder`: command delete_game_folder missing required key path",
  "undefined counts as absent");
expect((await refusal("delete_game_folder", new Uint8Array([1, 2]))).endsWith(
  "expected a value for key path but the IPC call used a bytes payload"), "raw bytes");
const odd = "@ODD_PATH@";
expect(await refusal("delete_game_folder", { path: odd }) === `O caminho '${odd}' não é um diretório.`,
  "an error text with quotes and a line break arrives unchanged");

// What JSON cannot carry is refused before it is sent, with a text; so is a message the host
// cannot read (sent past the injected script, with the right secret it never sees here).
const refusals = {
  loneSurrogate: await refusal("delete_game_folder", { path: "a\ud800b" }),
  loneLowSurrogate: await refusal("delete_game_folder", { path: "\udc00" }),
  nan: await refusal("plugin:path|join", { paths: ["a", NaN] }),
  infinity: await refusal("plugin:path|resolve_directory", { directory: Infinity }),
  bigint: await refusal("plugin:path|resolve_directory", { directory: 15n }),
};
const cyclic = { a: 1 };
cyclic.self = cyclic;
refusals.cyclic = await refusal("plugin:path|join", { paths: cyclic });
out.refusals = refusals;
for (const [what, value] of Object.entries(refusals)) {
  expect(typeof value === "string" && value.startsWith("invalid args `"), `${what} refused with a text: ${value}`);
}
expect(refusals.loneSurrogate === "invalid args `path` for command `delete_game_folder`: a text with a lone surrogate cannot be sent",
  "lone surrogate text");
// A well-formed pair still travels.
expect(await window.__lunvar.invoke("plugin:path|join", { paths: ["a", "\ud83c\udfae"] }) === "a/\ud83c\udfae",
  "a surrogate pair travels");

// Events: one emitted before listening is never delivered; unlisten stops delivery.
await window.__lunvar.invoke("plugin:event|emit", { event: "probe-early", payload: 1 });
const seen = [];
const stopEarly = await window.__lunvar.listen("probe-early", (e) => seen.push(["early", e.payload]));
const stop = await window.__lunvar.listen("probe", (e) => seen.push([e.event, e.payload, typeof e.id]));
await window.__lunvar.invoke("plugin:event|emit", { event: "probe", payload: { n: 1 } });
await new Promise((r) => setTimeout(r, 300));
await stop();
await window.__lunvar.invoke("plugin:event|emit", { event: "probe", payload: { n: 2 } });
await new Promise((r) => setTimeout(r, 300));
await stopEarly();
out.seen = seen;
expect(JSON.stringify(seen) === JSON.stringify([["probe", { n: 1 }, "number"]]), "event delivery and removal");

// The content security policy refuses any origin but the file server's.
try { await fetch("https://example.invalid/x"); failures.push("foreign fetch allowed"); } catch (e) { out.fetch = String(e); }

return { failures, ...out };
