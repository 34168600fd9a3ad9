// The view never leaves the app, and only the app's top frame is answered.
const failures = [];
const expect = (cond, what) => { if (!cond) failures.push(what); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A plain navigation to another origin is refused.
location.href = "https://example.invalid/";
await sleep(1000);
expect(location.href === "app://launcher/index.html", "navigated away: " + location.href);

// window.open makes no second window and leaves the page in place.
expect(window.open("https://example.invalid/") === null, "window.open returned a window");

// A call without the secret is dropped: nothing runs, and WebKit answers the unhandled
// message with undefined rather than one of our envelopes.
const intrusions = [];
const stopListening = await window.__lunvar.listen("intruder", (e) => intrusions.push(e.payload));
const bare = (target) => Promise.race([
  target.webkit.messageHandlers.lunvar.postMessage(JSON.stringify({
    secret: "guess", name: "plugin:event|emit", args: { event: "intruder", payload: 1 } }))
    .then((v) => (v === undefined ? "dropped" : "answered " + v), () => "refused"),
  sleep(1500).then(() => "dropped"),
]);
const top = await bare(window);
expect(top === "dropped" || top === "refused", "secretless call answered: " + top);
const frame = document.createElement("iframe");
frame.src = "/index.html";
document.body.appendChild(frame);
await new Promise((r) => frame.addEventListener("load", r));
expect(frame.contentWindow.__lunvar === undefined, "the bridge was injected into a frame");
const fromFrame = await bare(frame.contentWindow);
expect(fromFrame === "dropped" || fromFrame === "refused", "frame call answered: " + fromFrame);
frame.remove();
await sleep(300);
await stopListening();
expect(intrusions.length === 0, "a secretless call ran: " + JSON.stringify(intrusions));
return { failures, top, fromFrame };
